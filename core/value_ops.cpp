// Operations on whole values: emptiness, equality and ordering, deep copy, the text and
// expression renderings, the array and hash library operations, and serialisation.
//
// Nested values are walked on explicit work lists, never by recursion on the machine stack, so
// a value of any depth can be copied, compared, rendered and serialised.
//
// Repeats. The renderings and Serialize mark the containers on their current path (PathMark) and
// write "{...}" (rendering) or nil (serialising) where one recurs inside itself; a container that
// merely appears twice side by side is written out twice, so equal values render identically.
// A container can only be met twice in one walk (a cycle, or one container held in several
// places) when its reference count is above one: every container on a cycle that is reachable
// from the root is held both by its predecessor on the cycle and by whoever leads into it (or by
// the caller, for the root). DeepCopy and DeepEqual therefore remember only such shared
// containers:
// - DeepCopy maps each shared original to its copy, so a cycle is copied as a cycle and a
//   container held in two places is copied once and held in both places of the copy;
// - DeepEqual remembers every shared pair it has started comparing and treats a pair met again as
//   equal, so cycles end and shared parts are compared once.
//
// Serialised form, version 1: one format byte (1), then the value. Each value starts with a tag
// byte; unsigned integers are LEB128 varints and signed ones are zigzag-coded varints.
//   nil 0 | false 1 | true 2
//   integer 3, decimals byte, signed varint      double 4, decimals byte, 8 bytes IEEE 754 LE
//   string 5, varint length, bytes              date 6, varint Julian day
//   timestamp 7, signed varint milliseconds
//   array 8, varint count, count values          hash 9, varint count, count times
//                                                (varint key length, key bytes, value)
// Objects and code blocks cannot be serialised and are written as nil.
#include "core/value_ops.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/datetime.h"
#include "core/number.h"
#include "core/text.h"

namespace tarnik {

namespace {

bool IsContainer(const Value& v) noexcept {
    return v.IsArray() || v.IsHash();
}

// A container that may recur within a value (see the file comment).
bool IsShared(const Value& v) noexcept {
    if (v.IsArray()) return v.AsArray().refs > 1;
    if (v.IsHash()) return v.AsHash().refs > 1;
    return false;
}

size_t ContainerLength(const Value& v) noexcept {
    return v.IsArray() ? v.AsArray().Len() : v.AsHash().Len();
}

int Order(int64_t a, int64_t b) noexcept {
    return (a > b) - (a < b);
}

// Exact order of an integer and a double; NaN sorts after every number.
int CompareIntDouble(int64_t i, double d) noexcept {
    if (std::isnan(d) || d >= 0x1p63) return -1;
    if (d < -0x1p63) return 1;
    double whole = std::trunc(d);
    auto wholeInt = static_cast<int64_t>(whole);
    if (i != wholeInt) return i < wholeInt ? -1 : 1;
    return whole < d ? -1 : (whole > d ? 1 : 0);
}

int CompareDoubles(double a, double b) noexcept {
    bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB) return nanA - nanB;
    return (a > b) - (a < b);
}

// Numbers by value, exact across the integer and double forms (display decimals play no part).
int CompareNumbers(const Value& a, const Value& b) noexcept {
    if (!a.IsDouble() && !b.IsDouble()) return Order(a.Int(), b.Int());
    if (a.IsDouble() && b.IsDouble()) return CompareDoubles(a.Dbl(), b.Dbl());
    return a.IsDouble() ? -CompareIntDouble(b.Int(), a.Dbl()) : CompareIntDouble(a.Int(), b.Dbl());
}

struct PairHash {
    size_t operator()(const std::pair<const void*, const void*>& p) const noexcept {
        auto h = std::hash<const void*>{};
        return h(p.first) * 31 + h(p.second);
    }
};

}  // namespace

// ---- Emptiness, equality and order ----

// A timestamp of 0 milliseconds counts as empty, like the empty date.
bool IsEmpty(const Value& v) noexcept {
    switch (v.kind()) {
    case Kind::Nil: return true;
    case Kind::Logical: return !v.Logical();
    case Kind::Number: return v.IsDouble() ? v.Dbl() == 0 : v.Int() == 0;
    case Kind::String: return IsBlank(v.Str());
    case Kind::Date: return v.Day() == 0;
    case Kind::Timestamp: return v.Millis() == 0;
    case Kind::Array: return v.AsArray().Empty();
    case Kind::Hash: return v.AsHash().Empty();
    case Kind::Object:
    case Kind::Block: return false;
    }
    return false;
}

// Numbers compare by value (5 equals 5.00); NaN equals NaN so that every value equals itself.
bool ExactEqual(const Value& a, const Value& b) noexcept {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Kind::Nil: return true;
    case Kind::Logical: return a.Logical() == b.Logical();
    case Kind::Number: return CompareNumbers(a, b) == 0;
    case Kind::String: return a.Str() == b.Str();
    case Kind::Date: return a.Day() == b.Day();
    case Kind::Timestamp: return a.Millis() == b.Millis();
    default: return a.ContainerId() == b.ContainerId();
    }
}

// Arrays, hashes, objects and blocks of one kind are unordered among themselves (0), which keeps
// them in place in a stable sort.
int CompareValues(const Value& a, const Value& b) noexcept {
    if (a.kind() != b.kind()) return a.kind() < b.kind() ? -1 : 1;
    switch (a.kind()) {
    case Kind::Logical: return static_cast<int>(a.Logical()) - static_cast<int>(b.Logical());
    case Kind::Number: return CompareNumbers(a, b);
    case Kind::String: return Collate(a.Str(), b.Str());
    case Kind::Date: return Order(a.Day(), b.Day());
    case Kind::Timestamp: return Order(a.Millis(), b.Millis());
    default: return 0;
    }
}

// Hashes are equal when they hold equal values under the same keys in the same order.
bool DeepEqual(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
    std::unordered_set<std::pair<const void*, const void*>, PairHash> started;
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (!IsContainer(*x) || x->kind() != y->kind()) {
            if (!ExactEqual(*x, *y)) return false;
            continue;
        }
        if (x->ContainerId() == y->ContainerId()) continue;
        if ((IsShared(*x) || IsShared(*y)) && !started.insert({x->ContainerId(), y->ContainerId()}).second) continue;
        if (ContainerLength(*x) != ContainerLength(*y)) return false;
        if (x->IsArray()) {
            const auto& xs = x->AsArray().Items();
            const auto& ys = y->AsArray().Items();
            for (size_t i = 0; i < xs.size(); ++i) work.emplace_back(&xs[i], &ys[i]);
        } else {
            const auto& xs = x->AsHash().Entries();
            const auto& ys = y->AsHash().Entries();
            for (size_t i = 0; i < xs.size(); ++i) {
                if (xs[i].key.Str() != ys[i].key.Str()) return false;
                work.emplace_back(&xs[i].value, &ys[i].value);
            }
        }
    }
    return true;
}

// ---- Deep copy ----

namespace {

class DeepCopier {
public:
    Value Copy(const Value& root) {
        Value copy = CopyOf(root);
        while (!work_.empty()) {
            auto [source, target] = work_.back();
            work_.pop_back();
            Fill(*source, target);
        }
        return copy;
    }

private:
    // The copy of a value: scalars, objects and blocks as they are; a container as a new, still
    // empty container queued for filling, or the copy already made of a shared one.
    Value CopyOf(const Value& v) {
        if (!IsContainer(v)) return v;
        bool shared = IsShared(v);
        if (shared) {
            auto found = copies_.find(v.ContainerId());
            if (found != copies_.end()) return found->second;
        }
        Value shell = v.IsArray() ? Value::NewArray() : Value::NewHash();
        if (shared) copies_.emplace(v.ContainerId(), shell);
        work_.emplace_back(&v, shell);
        return shell;
    }

    void Fill(const Value& source, const Value& target) {
        if (source.IsArray()) {
            Array& out = target.AsArray();
            out.Reserve(source.AsArray().Len());
            for (const Value& item : source.AsArray()) out.Append(CopyOf(item));
        } else {
            Hash& out = target.AsHash();
            out.Reserve(source.AsHash().Len());
            for (const Hash::Entry& entry : source.AsHash()) out.Set(entry.key, CopyOf(entry.value));
        }
    }

    std::vector<std::pair<const Value*, Value>> work_;  // original container, its empty copy
    std::unordered_map<const void*, Value> copies_;     // shared original -> its copy
};

}  // namespace

Value DeepCopy(const Value& v) {
    return DeepCopier().Copy(v);
}

Value ShallowCopy(const Value& hash) {
    if (!hash.IsHash()) return Value();
    Value copy = Value::NewHash();
    copy.AsHash().CopyPairs(hash.AsHash());
    return copy;
}

// ---- Rendering ----

namespace {

constexpr int64_t kMillisPerDay = 86400000;

// "YYYY-MM-DD HH:MM:SS.mmm"; a day without calendar fields shows as 0000-00-00. The day and the
// time of day are the floored quotient and remainder, so every int64 has its text.
std::string TimestampText(const Value& ts) {
    int64_t millis = ts.Millis();
    int64_t ofDay = millis % kMillisPerDay;
    int64_t day = millis / kMillisPerDay;
    if (ofDay < 0) {
        ofDay += kMillisPerDay;
        --day;
    }
    CivilDate date = CivilFromJulian(day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year, date.month, date.day,
                  static_cast<int>(ofDay / 3600000), static_cast<int>(ofDay / 60000 % 60),
                  static_cast<int>(ofDay / 1000 % 60), static_cast<int>(ofDay % 1000));
    return text;
}

// MM/DD/YY; "  /  /  " for the empty date.
std::string DateDisplayText(const Value& date) {
    if (Year(date) == 0) return "  /  /  ";
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", Month(date), Day(date), Year(date) % 100);
    return text;
}

std::string QuotedString(std::string_view s) {
    char quote = s.find('"') == std::string_view::npos ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out += quote;
    out.append(s);
    out += quote;
    return out;
}

// The expression of a value that is not an array or hash.
void AppendScalarExpression(const Value& v, std::string& out) {
    switch (v.kind()) {
    case Kind::Nil: out += "NIL"; break;
    case Kind::Logical: out += v.Logical() ? ".T." : ".F."; break;
    case Kind::Number: out += PlainNumberText(v); break;
    case Kind::String: out += QuotedString(v.Str()); break;
    case Kind::Date: out += "0d" + (v.Day() == 0 ? std::string("00000000") : DateToText(v)); break;
    case Kind::Timestamp: out += "t\"" + TimestampText(v) + "\""; break;
    default: out += ValueToText(v); break;
    }
}

// The expression of a value; a container met again inside itself is written "{...}".
struct ExpressionWriter {
    std::string& out;

    void Scalar(const Value& v) { AppendScalarExpression(v, out); }
    void Repeat(const Value&) { out += "{...}"; }
    void Open(const Value& c) { out += (c.IsHash() && c.AsHash().Empty()) ? "{=>" : "{"; }
    void Close(const Value&) { out += '}'; }
    void Element(const Value& c, size_t i) {
        if (i > 0) out += ", ";
        if (c.IsHash()) {
            AppendScalarExpression(c.AsHash().Entries()[i].key, out);
            out += "=>";
        }
    }
};

}  // namespace

std::string ValueToText(const Value& v) {
    switch (v.kind()) {
    case Kind::Nil: return "NIL";
    case Kind::Logical: return v.Logical() ? ".T." : ".F.";
    case Kind::Number: return NumberText(v);
    case Kind::String: return std::string(v.Str());
    case Kind::Date: return DateDisplayText(v);
    case Kind::Timestamp: return TimestampText(v);
    case Kind::Array: return "{ Array(" + std::to_string(v.AsArray().Len()) + ") }";
    case Kind::Hash: return "{ Hash(" + std::to_string(v.AsHash().Len()) + ") }";
    case Kind::Object: return "Object " + std::string(v.AsObject()->ClassName());
    case Kind::Block: return "{|| ... }";
    }
    return {};
}

std::string ValueToExpression(const Value& v) {
    std::string out;
    WalkNested(v, ExpressionWriter{out});
    return out;
}

// ---- Arrays and hashes ----

int64_t ArraySearch(const Array& a, const Value& v) noexcept {
    auto found = std::find_if(a.begin(), a.end(), [&](const Value& item) { return ExactEqual(item, v); });
    return found == a.end() ? 0 : (found - a.begin()) + 1;
}

void ArraySort(Array& a) {
    std::stable_sort(a.begin(), a.end(), [](const Value& x, const Value& y) { return CompareValues(x, y) < 0; });
}

Value HashKeys(const Hash& h) {
    Value keys = Value::NewArray();
    keys.AsArray().Reserve(h.Len());
    for (const Hash::Entry& entry : h) keys.AsArray().Append(entry.key);
    return keys;
}

Value HashValues(const Hash& h) {
    Value values = Value::NewArray();
    values.AsArray().Reserve(h.Len());
    for (const Hash::Entry& entry : h) values.AsArray().Append(entry.value);
    return values;
}

int64_t Length(const Value& v) noexcept {
    switch (v.kind()) {
    case Kind::String: return static_cast<int64_t>(v.Str().size());
    case Kind::Array: return static_cast<int64_t>(v.AsArray().Len());
    case Kind::Hash: return static_cast<int64_t>(v.AsHash().Len());
    default: return 0;
    }
}

// ---- Serialisation ----

namespace {

constexpr uint8_t kFormatVersion = 1;

enum class Tag : uint8_t { Nil, False, True, Integer, Double, String, Date, Timestamp, Array, Hash };

constexpr uint64_t ZigZag(int64_t n) noexcept {
    return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}

constexpr int64_t UnZigZag(uint64_t n) noexcept {
    return static_cast<int64_t>(n >> 1) ^ -static_cast<int64_t>(n & 1);
}

constexpr size_t kMaxVarintBytes = 10;
// The most any scalar but a string takes: tag, decimals and a varint.
constexpr size_t kMaxScalarBytes = 2 + kMaxVarintBytes;

char* PutVarint(char* at, uint64_t n) noexcept {
    while (n >= 0x80) {
        *at++ = static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    *at++ = static_cast<char>(n);
    return at;
}

char* PutTag(char* at, Tag tag) noexcept {
    *at++ = static_cast<char>(tag);
    return at;
}

// Little-endian on every host (compilers merge the byte stores into one).
char* PutFixed64(char* at, uint64_t n) noexcept {
    for (int i = 0; i < 8; ++i) *at++ = static_cast<char>(n >> (8 * i));
    return at;
}

// Short byte strings (keys, most texts) are copied and compared a word at a time instead of through
// a call; the words overlap, so no byte outside either string is touched.
constexpr size_t kShortBytes = 16;

template <typename Word>
Word LoadWord(const char* at) noexcept {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

template <typename Word>
void StoreWord(char* at, Word w) noexcept {
    std::memcpy(at, &w, sizeof w);
}

// The first and last words of n bytes (4 <= n <= 16), which together cover them all.
template <typename Word>
void CopyEnds(char* to, const char* from, size_t n) noexcept {
    const Word first = LoadWord<Word>(from);
    const Word last = LoadWord<Word>(from + n - sizeof(Word));
    StoreWord(to, first);
    StoreWord(to + n - sizeof(Word), last);
}

void CopyBytes(char* to, std::string_view from) noexcept {
    const size_t n = from.size();
    if (n > kShortBytes) {
        std::memcpy(to, from.data(), n);
    } else if (n >= 8) {
        CopyEnds<uint64_t>(to, from.data(), n);
    } else if (n >= 4) {
        CopyEnds<uint32_t>(to, from.data(), n);
    } else {
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// Word by word; the last word may overlap the one before.
inline bool SameBytes(std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size();
    if (n != b.size()) return false;
    if (n < 8) return std::equal(a.begin(), a.end(), b.begin());
    for (size_t i = 0; i + 8 < n; i += 8)
        if (LoadWord<uint64_t>(a.data() + i) != LoadWord<uint64_t>(b.data() + i)) return false;
    return LoadWord<uint64_t>(a.data() + n - 8) == LoadWord<uint64_t>(b.data() + n - 8);
}

// Appends to a string through a buffer of its own: a scalar or a key's length is written with
// plain stores after one check for room, and the buffer goes to the string a few kilobytes at a
// time. Finish hands over what is left.
class ByteWriter {
public:
    explicit ByteWriter(std::string& out) noexcept : out_(out) {}

    // Room for n bytes (at most kBufferBytes) at the returned cursor; Commit takes the cursor past
    // what was written.
    char* Room(size_t n) {
        if (kBufferBytes - used_ < n) Flush();
        return buffer_ + used_;
    }
    void Commit(char* end) noexcept { used_ = Used(end); }

    void Byte(uint8_t b) {
        char* at = Room(1);
        *at = static_cast<char>(b);
        Commit(at + 1);
    }
    void Tagged(Tag tag) { Byte(static_cast<uint8_t>(tag)); }
    void Count(Tag tag, uint64_t n) { Commit(PutVarint(PutTag(Room(kMaxScalarBytes), tag), n)); }

    // A length and its bytes: a key, or a string behind its tag.
    void Text(std::string_view bytes) {
        char* at = PutVarint(Room(kMaxVarintBytes + kShortBytes), bytes.size());
        if (bytes.size() <= kShortBytes || bytes.size() <= kBufferBytes - Used(at)) {
            CopyBytes(at, bytes);
            Commit(at + bytes.size());
        } else {
            Commit(at);
            Flush();
            out_.append(bytes);
        }
    }

    void Finish() { Flush(); }

private:
    static constexpr size_t kBufferBytes = 4096;

    size_t Used(const char* at) const noexcept { return static_cast<size_t>(at - buffer_); }

    void Flush() {
        out_.append(buffer_, used_);
        used_ = 0;
    }

    std::string& out_;
    size_t used_ = 0;
    char buffer_[kBufferBytes];
};

void PutScalar(ByteWriter& out, const Value& v) {
    if (v.IsString()) {
        out.Tagged(Tag::String);
        out.Text(v.Str());
        return;
    }
    char* at = out.Room(kMaxScalarBytes);
    switch (v.kind()) {
    case Kind::Logical: at = PutTag(at, v.Logical() ? Tag::True : Tag::False); break;
    case Kind::Number:
        at = PutTag(at, v.IsDouble() ? Tag::Double : Tag::Integer);
        *at++ = static_cast<char>(v.Decimals());
        at = v.IsDouble() ? PutFixed64(at, std::bit_cast<uint64_t>(v.Dbl())) : PutVarint(at, ZigZag(v.Int()));
        break;
    case Kind::Date: at = PutVarint(PutTag(at, Tag::Date), static_cast<uint64_t>(v.Day())); break;
    case Kind::Timestamp: at = PutVarint(PutTag(at, Tag::Timestamp), ZigZag(v.Millis())); break;
    default: at = PutTag(at, Tag::Nil); break;  // nil, objects and code blocks
    }
    out.Commit(at);
}

// Writes a value; a container met again inside itself is written as nil. `exact` turns false at
// whatever would not read back as it is (see SerializesExactly).
struct Serializer {
    ByteWriter& out;
    bool exact = true;

    void Scalar(const Value& v) {
        exact = exact && !v.IsObject() && !v.IsBlock();
        PutScalar(out, v);
    }
    void Repeat(const Value&) {
        exact = false;
        out.Tagged(Tag::Nil);
    }
    void Open(const Value& c) { out.Count(c.IsArray() ? Tag::Array : Tag::Hash, ContainerLength(c)); }
    void Close(const Value&) {}
    void Element(const Value& c, size_t i) {
        if (c.IsHash()) out.Text(c.AsHash().Entries()[i].key.Str());
    }
};

// Bounds-checked reading of serialised bytes; every read fails instead of passing the end.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) noexcept
        : at_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(at_ + bytes.size()) {}

    bool AtEnd() const noexcept { return at_ == end_; }
    size_t Remaining() const noexcept { return static_cast<size_t>(end_ - at_); }

    bool Byte(uint8_t& b) noexcept {
        if (AtEnd()) return false;
        b = *at_++;
        return true;
    }

    // Lengths, counts and most numbers take one byte.
    bool Varint(uint64_t& n) noexcept {
        if (!AtEnd() && *at_ < 0x80) {
            n = *at_++;
            return true;
        }
        return LongVarint(n);
    }

    bool Bytes(std::string_view& out) noexcept {
        uint64_t length = 0;
        if (!Varint(length) || length > Remaining()) return false;
        out = {reinterpret_cast<const char*>(at_), static_cast<size_t>(length)};
        at_ += length;
        return true;
    }

    bool Fixed64(uint64_t& n) noexcept {
        if (Remaining() < 8) return false;
        n = 0;
        for (int i = 0; i < 8; ++i) n |= static_cast<uint64_t>(at_[i]) << (8 * i);
        at_ += 8;
        return true;
    }

private:
    bool LongVarint(uint64_t& n) noexcept {
        n = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b = 0;
            if (!Byte(b)) return false;
            if (shift == 63 && b > 1) return false;  // beyond 64 bits
            n |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }

    const uint8_t* at_;
    const uint8_t* end_;
};

// The longer strings of one input, each made once and shared by every place it recurs: a page's
// records repeat their keys and many of their texts (fonts, colours, formulas). Keys come with
// their hash cached. The table is open-addressed and at most half full; it holds views into the
// input.
class StringPool {
public:
    Value Get(std::string_view bytes) {
        if (slots_.empty()) slots_.resize(kInitialSlots);
        const uint32_t code = KeyHash(bytes);
        size_t mask = slots_.size() - 1;
        size_t at = code & mask;
        for (; !slots_[at].value.IsNil(); at = (at + 1) & mask)
            if (slots_[at].code == code && slots_[at].bytes == bytes) return slots_[at].value;
        Value made(bytes);
        made.SetCachedHash(code);
        slots_[at] = {bytes, code, made};
        if (++used_ * 2 > slots_.size()) Grow();
        return made;
    }

private:
    struct Slot {
        std::string_view bytes;
        uint32_t code = 0;
        Value value;
    };
    static constexpr size_t kInitialSlots = 256;

    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (Slot& slot : old) {
            if (slot.value.IsNil()) continue;
            size_t at = slot.code & mask;
            while (!slots_[at].value.IsNil()) at = (at + 1) & mask;
            slots_[at] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// The scalar of a tag read on from `in`; false for a corrupt or cut scalar or a container tag.
bool ReadScalar(ByteReader& in, Tag tag, Value& out) {
    switch (tag) {
    case Tag::Nil: out = Value(); return true;
    case Tag::False: out = Value(false); return true;
    case Tag::True: out = Value(true); return true;
    case Tag::Integer: {
        uint8_t decimals = 0;
        uint64_t n = 0;
        if (!in.Byte(decimals) || !in.Varint(n)) return false;
        out = Value::Integer(UnZigZag(n), decimals);
        return true;
    }
    case Tag::Double: {
        uint8_t decimals = 0;
        uint64_t bits = 0;
        if (!in.Byte(decimals) || !in.Fixed64(bits)) return false;
        out = Value::Double(std::bit_cast<double>(bits), decimals);
        return true;
    }
    case Tag::String: {
        std::string_view bytes;
        if (!in.Bytes(bytes)) return false;
        out = Value(bytes);
        return true;
    }
    case Tag::Date: {
        uint64_t day = 0;
        if (!in.Varint(day) || day > static_cast<uint64_t>(INT64_MAX)) return false;
        out = Value::Date(static_cast<int64_t>(day));
        return true;
    }
    case Tag::Timestamp: {
        uint64_t millis = 0;
        if (!in.Varint(millis)) return false;
        out = Value::Timestamp(UnZigZag(millis));
        return true;
    }
    default: return false;
    }
}

// Rebuilds a value, nested containers on an explicit stack (its depth is bounded by the input,
// since every container takes at least two bytes).
//
// Records repeat their keys in the same order: each hash is read against a model, the last hash
// built with as many keys. A key whose bytes equal the model's key at its position is that key
// (hash code cached), found without hashing or probing; a hash whose keys all matched takes a copy
// of the model's index. A text equal to the model's value at its position is shared with it. What
// differs goes through the pool, and a hash that differed becomes the model for its size.
class Deserializer {
public:
    explicit Deserializer(std::string_view bytes) : in_(bytes) {}

    bool AtEnd() const noexcept { return in_.AtEnd(); }

    // The next serialised value: its format byte, then the value.
    bool Read(Value& result) {
        uint8_t version = 0;
        if (!in_.Byte(version) || version != kFormatVersion) return false;
        if (!Item(result, nullptr)) return false;
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.remaining == 0) {
                if (!Complete(top)) return false;
                stack_.pop_back();
                continue;
            }
            --top.remaining;
            if (!Element(stack_.size() - 1)) return false;
        }
        return true;
    }

private:
    // A container under construction; a hash gathers its pairs and takes them whole at the end,
    // with the model's index or by indexing each key once with the hash its pooled string carries.
    struct Frame {
        Value container;
        uint64_t remaining;
        uint64_t count;
        std::vector<Hash::Entry> pairs;
        Value model;                       // a hash of `count` keys, or nil
        const Hash::Entry* modelEntries;   // its pairs (it has no gaps and does not change)
        bool followsModel;                 // every key so far is the model's key at its position
    };

    // The next element of the container of frame `at`: a value, preceded by its key in a hash.
    // The element is added first and read in place: reading it may grow the stack, which moves
    // the frames but neither their containers nor the buffers of their pairs.
    bool Element(size_t at) {
        Frame& frame = stack_[at];
        if (frame.container.IsArray()) return Item(frame.container.AsArray().Items().emplace_back(), nullptr);
        std::string_view key;
        if (!in_.Bytes(key)) return false;
        const Hash::Entry* guess = frame.modelEntries ? &frame.modelEntries[frame.pairs.size()] : nullptr;
        const bool predicted = guess && SameBytes(guess->key.Str(), key);
        frame.followsModel = frame.followsModel && predicted;
        Hash::Entry& entry = frame.pairs.emplace_back(Hash::Entry{predicted ? guess->key : strings_.Get(key), Value()});
        return Item(entry.value, guess ? &guess->value : nullptr);
    }

    // A hash takes its pairs; false when a key came twice (keys are unique). A hash that matched
    // its model has the model's distinct keys.
    bool Complete(Frame& frame) {
        if (!frame.container.IsHash()) return true;
        Hash& hash = frame.container.AsHash();
        if (frame.followsModel) {
            hash.AdoptWithKeysOf(std::move(frame.pairs), frame.model.AsHash());
            return true;
        }
        hash.Adopt(std::move(frame.pairs));
        if (hash.Len() != frame.count) return false;
        ModelSlot(frame.count) = frame.container;
        return true;
    }

    // One tagged value; a container comes back empty with its elements queued. `guess` is the
    // model's value at this place, if any.
    bool Item(Value& out, const Value* guess) {
        uint8_t tag = 0;
        if (!in_.Byte(tag)) return false;
        switch (static_cast<Tag>(tag)) {
        case Tag::Array: return Container(out, Value::NewArray(), 1);
        case Tag::Hash: return Container(out, Value::NewHash(), 2);
        case Tag::String: return Text(out, guess);
        default: return ReadScalar(in_, static_cast<Tag>(tag), out);
        }
    }

    // A short text is made where it stands; a longer one is the guess's when their bytes are
    // equal, otherwise the pool's.
    bool Text(Value& out, const Value* guess) {
        std::string_view bytes;
        if (!in_.Bytes(bytes)) return false;
        if (bytes.size() <= Value::kInlineMax)
            out = Value(bytes);
        else if (guess && guess->IsString() && SameBytes(guess->Str(), bytes))
            out = *guess;
        else
            out = strings_.Get(bytes);
        return true;
    }

    // Each element takes at least minElementBytes, so a count beyond the remaining input is corrupt.
    bool Container(Value& out, Value container, size_t minElementBytes) {
        uint64_t count = 0;
        if (!in_.Varint(count) || count > in_.Remaining() / minElementBytes) return false;
        size_t reserve = static_cast<size_t>(std::min<uint64_t>(count, kMaxReserve));
        out = container;
        if (count == 0) return true;
        Frame frame{std::move(container), count, count, {}, {}, nullptr, false};
        if (frame.container.IsArray()) {
            frame.container.AsArray().Reserve(reserve);
        } else {
            frame.pairs.reserve(reserve);
            const Value& model = ModelSlot(count);
            if (model.IsHash() && model.AsHash().Len() == count) {
                frame.model = model;
                frame.modelEntries = model.AsHash().Entries().data();
                frame.followsModel = true;
            }
        }
        stack_.push_back(std::move(frame));
        return true;
    }

    // Where the model for hashes of `count` keys is kept (a slot other sizes may share).
    Value& ModelSlot(uint64_t count) noexcept { return models_[count % models_.size()]; }

    static constexpr uint64_t kMaxReserve = 65536;

    ByteReader in_;
    std::vector<Frame> stack_;
    StringPool strings_;
    std::array<Value, 32> models_;
};

}  // namespace

std::string Serialize(const Value& v) {
    std::string out;
    SerializeInto(v, out);
    return out;
}

bool SerializesExactly(const Value& v) {
    struct Check {
        bool ok = true;
        void Scalar(const Value& v) { ok = ok && !v.IsObject() && !v.IsBlock(); }
        void Repeat(const Value&) { ok = false; }
        void Open(const Value&) {}
        void Close(const Value&) {}
        void Element(const Value&, size_t) {}
    };
    Check check;
    WalkNested(v, check);
    return check.ok;
}

namespace {

// Writes v after out's bytes; whether it reads back exactly.
bool WriteSerialized(const Value& v, std::string& out) {
    ByteWriter writer(out);
    writer.Byte(kFormatVersion);
    Serializer serializer{writer};
    WalkNested(v, serializer);
    writer.Finish();
    return serializer.exact;
}

}  // namespace

void SerializeInto(const Value& v, std::string& out) {
    WriteSerialized(v, out);
}

bool SerializeExactlyInto(const Value& v, std::string& out) {
    const size_t before = out.size();
    if (WriteSerialized(v, out)) return true;
    out.resize(before);
    return false;
}

Deserialized Deserialize(std::string_view bytes) {
    Deserializer in(bytes);
    Value value;
    if (!in.Read(value) || !in.AtEnd()) return {};
    return {std::move(value), true};
}

Deserialized DeserializeFlatList(std::string_view bytes) {
    ByteReader in(bytes);
    uint8_t version = 0;
    uint8_t tag = 0;
    uint64_t count = 0;
    if (!in.Byte(version) || version != kFormatVersion || !in.Byte(tag) || static_cast<Tag>(tag) != Tag::Array ||
        !in.Varint(count) || count > in.Remaining())
        return {};
    Value list = Value::NewArray(static_cast<size_t>(count));
    for (Value& item : list.AsArray()) {
        if (!in.Byte(tag) || !ReadScalar(in, static_cast<Tag>(tag), item)) return {};
    }
    if (!in.AtEnd()) return {};
    return {std::move(list), true};
}

Deserialized DeserializeSequence(std::string_view bytes) {
    Deserializer in(bytes);
    Value values = Value::NewArray();
    while (!in.AtEnd()) {
        Value value;
        if (!in.Read(value)) return {};
        values.AsArray().Append(std::move(value));
    }
    return {std::move(values), true};
}

}  // namespace tarnik
