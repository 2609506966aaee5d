// Operations on whole values: emptiness, equality and ordering, deep copy, the text and
// expression renderings, the array and hash library operations, and serialisation.
//
// Traversals of nested values run on an explicit work list and stop at a container already on
// the path being visited: deep copy keeps such a cycle as a cycle; rendering writes "{...}" for the
// repeat, serialising writes nil, comparing treats the repeat as equal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace tarnik {

// Walks a value depth first on an explicit stack, calling the visitor's
//   Scalar(v)           for a value that is no array or hash,
//   Repeat(v)           for a container met again inside itself (a cycle),
//   Open(c), Close(c)   around the elements of an array or hash,
//   Element(c, i)       before the i-th element (0-based) of c; a hash's key is
//                       c.AsHash().Entries()[i].key.
// The renderings, the serialiser and the JSON encoder are such walks.
template <typename Visitor>
void WalkNested(const Value& root, Visitor&& visitor) {
    // A container being walked. Its elements are taken once, on entry (a hash's without gaps):
    // visitors read what they walk and never change it.
    struct Frame {
        const Value* container;
        const Value* items;           // an array's elements; null for a hash
        const Hash::Entry* entries;   // a hash's pairs
        size_t length;
        size_t next;
        PathMark mark;
    };
    std::vector<Frame> stack;
    const Value* v = &root;
    for (;;) {
        if (!v->IsArray() && !v->IsHash()) {
            visitor.Scalar(*v);
        } else if (PathMark::IsOnPath(*v)) {
            visitor.Repeat(*v);
        } else {
            visitor.Open(*v);
            if (v->IsArray())
                stack.push_back({v, v->AsArray().Items().data(), nullptr, v->AsArray().Len(), 0, PathMark(*v)});
            else
                stack.push_back({v, nullptr, v->AsHash().Entries().data(), v->AsHash().Len(), 0, PathMark(*v)});
        }
        while (!stack.empty() && stack.back().next == stack.back().length) {
            visitor.Close(*stack.back().container);
            stack.pop_back();
        }
        if (stack.empty()) return;
        Frame& top = stack.back();
        const size_t i = top.next++;
        visitor.Element(*top.container, i);
        v = top.items ? &top.items[i] : &top.entries[i].value;
    }
}

// Empty: nil, false, 0, blank text, the empty date, an array or hash without elements.
bool IsEmpty(const Value& v) noexcept;
// Exact equality of scalars (strings byte for byte); containers by identity.
bool ExactEqual(const Value& a, const Value& b) noexcept;
// Order of two values of the same kind: strings by the active collation, numbers by value,
// dates and logicals naturally. Mixed kinds order by kind. <0, 0, >0.
int CompareValues(const Value& a, const Value& b) noexcept;
// Structural equality: same kinds and equal content, containers compared element by element.
bool DeepEqual(const Value& a, const Value& b);

// A new container whose nested arrays and hashes are copied; objects and blocks are shared.
Value DeepCopy(const Value& v);
// A new hash with the pairs of a hash, in order, the values shared (nested containers are not
// copied); the keys keep their hash codes and the index is copied. Nil for a non-hash.
Value ShallowCopy(const Value& hash);

// "value to text": nil "NIL", strings unchanged, numbers as NumberText, ".T."/".F.", dates as
// MM/DD/YY, other kinds a descriptive text. Callers trim the result.
std::string ValueToText(const Value& v);
// "value to expression": the literal-like rendering used for record keys and messages.
std::string ValueToExpression(const Value& v);

// Array operations (1-based). Search gives the first exactly equal element's position, 0 if none.
int64_t ArraySearch(const Array& a, const Value& v) noexcept;
void ArraySort(Array& a);     // ascending, strings by collation, numbers by value
Value HashKeys(const Hash& h);
Value HashValues(const Hash& h);
// Length of a string, array or hash; 0 otherwise.
int64_t Length(const Value& v) noexcept;

// Serialise nested arrays and hashes of scalars to bytes and back, exactly (kinds and display
// decimals included). Deserialise gives ok false (and nil) on corrupted or truncated bytes.
std::string Serialize(const Value& v);
// Serialize's bytes appended to out: a caller that serialises many values reuses one buffer.
void SerializeInto(const Value& v, std::string& out);
// Whether Deserialize gives v back exactly: nested arrays and hashes of scalars, without objects,
// code blocks or a container inside itself (those would come back as nil).
bool SerializesExactly(const Value& v);
// SerializeInto for a value that SerializesExactly, in one walk: true when v was appended to out;
// false, with out as it was, for a value that would not read back exactly.
bool SerializeExactlyInto(const Value& v, std::string& out);
struct Deserialized {
    Value value;
    bool ok = false;
};
Deserialized Deserialize(std::string_view bytes);
// The same for what Serialize makes of a list of scalars (a record's fields), read without the
// table of recurring texts and the work list a nested value needs; ok false (and nil) for the
// bytes of anything else.
Deserialized DeserializeFlatList(std::string_view bytes);
// The values of bytes that hold Serialize outputs one after another (values appended to a file
// one at a time), as an array in order; ok false (and nil) when any of them is corrupted or the
// last is cut short. A string that recurs across the values is made once.
Deserialized DeserializeSequence(std::string_view bytes);

}  // namespace tarnik
