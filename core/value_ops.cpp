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
#include <bit>
#include <cmath>
#include <cstdio>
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

void PutVarint(std::string& out, uint64_t n) {
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

void PutTag(std::string& out, Tag tag) {
    out += static_cast<char>(tag);
}

void PutBytes(std::string& out, std::string_view bytes) {
    PutVarint(out, bytes.size());
    out.append(bytes);
}

void PutScalar(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::Logical: PutTag(out, v.Logical() ? Tag::True : Tag::False); break;
    case Kind::Number:
        PutTag(out, v.IsDouble() ? Tag::Double : Tag::Integer);
        out += static_cast<char>(v.Decimals());
        if (v.IsDouble()) {
            uint64_t bits = std::bit_cast<uint64_t>(v.Dbl());
            for (int i = 0; i < 8; ++i) out += static_cast<char>(bits >> (8 * i));
        } else {
            PutVarint(out, ZigZag(v.Int()));
        }
        break;
    case Kind::String: PutTag(out, Tag::String); PutBytes(out, v.Str()); break;
    case Kind::Date: PutTag(out, Tag::Date); PutVarint(out, static_cast<uint64_t>(v.Day())); break;
    case Kind::Timestamp: PutTag(out, Tag::Timestamp); PutVarint(out, ZigZag(v.Millis())); break;
    default: PutTag(out, Tag::Nil); break;  // nil, objects and code blocks
    }
}

// Writes a value; a container met again inside itself is written as nil.
struct Serializer {
    std::string& out;

    void Scalar(const Value& v) { PutScalar(out, v); }
    void Repeat(const Value&) { PutTag(out, Tag::Nil); }
    void Open(const Value& c) {
        PutTag(out, c.IsArray() ? Tag::Array : Tag::Hash);
        PutVarint(out, ContainerLength(c));
    }
    void Close(const Value&) {}
    void Element(const Value& c, size_t i) {
        if (c.IsHash()) PutBytes(out, c.AsHash().Entries()[i].key.Str());
    }
};

// Bounds-checked reading of serialised bytes; every read fails instead of passing the end.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    bool AtEnd() const noexcept { return pos_ == bytes_.size(); }
    size_t Remaining() const noexcept { return bytes_.size() - pos_; }

    bool Byte(uint8_t& b) noexcept {
        if (AtEnd()) return false;
        b = static_cast<uint8_t>(bytes_[pos_++]);
        return true;
    }

    bool Varint(uint64_t& n) noexcept {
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

    bool Bytes(std::string_view& out) noexcept {
        uint64_t length = 0;
        if (!Varint(length) || length > Remaining()) return false;
        out = bytes_.substr(pos_, static_cast<size_t>(length));
        pos_ += static_cast<size_t>(length);
        return true;
    }

    bool Fixed64(uint64_t& n) noexcept {
        if (Remaining() < 8) return false;
        n = 0;
        for (int i = 0; i < 8; ++i) n |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
        pos_ += 8;
        return true;
    }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

// The strings of one input, each made once and shared by every place it recurs: a page's records
// repeat their keys and most of their texts (fonts, colours, formulas). Keys come with their hash
// cached. The table is open-addressed and at most half full; it holds views into the input.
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

// The scalar of a tag read on from `in`; false for a corrupt or cut scalar or a container tag. The
// pool, when given, makes each text once for the whole input.
bool ReadScalar(ByteReader& in, Tag tag, Value& out, StringPool* strings) {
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
        out = strings ? strings->Get(bytes) : Value(bytes);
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
class Deserializer {
public:
    explicit Deserializer(std::string_view bytes) : in_(bytes) {}

    bool AtEnd() const noexcept { return in_.AtEnd(); }

    // The next serialised value: its format byte, then the value.
    bool Read(Value& result) {
        uint8_t version = 0;
        if (!in_.Byte(version) || version != kFormatVersion) return false;
        if (!Item(result)) return false;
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
    // which indexes each key once with the hash its pooled string carries.
    struct Frame {
        Value container;
        uint64_t remaining;
        uint64_t count;
        std::vector<Hash::Entry> pairs;
    };

    // The next element of the container of frame `at`: a value, preceded by its key in a hash.
    // The frame is found again after the element: reading it may grow the stack.
    bool Element(size_t at) {
        if (stack_[at].container.IsArray()) {
            Value item;
            if (!Item(item)) return false;
            stack_[at].container.AsArray().Append(std::move(item));
            return true;
        }
        std::string_view key;
        if (!in_.Bytes(key)) return false;
        Value item;
        if (!Item(item)) return false;
        stack_[at].pairs.push_back({strings_.Get(key), std::move(item)});
        return true;
    }

    // A hash takes its pairs; false when a key came twice (keys are unique).
    static bool Complete(Frame& frame) {
        if (!frame.container.IsHash()) return true;
        Hash& hash = frame.container.AsHash();
        hash.Adopt(std::move(frame.pairs));
        return hash.Len() == frame.count;
    }

    // One tagged value; a container comes back empty with its elements queued.
    bool Item(Value& out) {
        uint8_t tag = 0;
        if (!in_.Byte(tag)) return false;
        switch (static_cast<Tag>(tag)) {
        case Tag::Array: return Container(out, Value::NewArray(), 1);
        case Tag::Hash: return Container(out, Value::NewHash(), 2);
        default: return ReadScalar(in_, static_cast<Tag>(tag), out, &strings_);
        }
    }

    // Each element takes at least minElementBytes, so a count beyond the remaining input is corrupt.
    bool Container(Value& out, Value container, size_t minElementBytes) {
        uint64_t count = 0;
        if (!in_.Varint(count) || count > in_.Remaining() / minElementBytes) return false;
        size_t reserve = static_cast<size_t>(std::min<uint64_t>(count, kMaxReserve));
        out = container;
        if (count == 0) return true;
        Frame frame{std::move(container), count, count, {}};
        if (frame.container.IsArray())
            frame.container.AsArray().Reserve(reserve);
        else
            frame.pairs.reserve(reserve);
        stack_.push_back(std::move(frame));
        return true;
    }

    static constexpr uint64_t kMaxReserve = 65536;

    ByteReader in_;
    std::vector<Frame> stack_;
    StringPool strings_;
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

void SerializeInto(const Value& v, std::string& out) {
    out += static_cast<char>(kFormatVersion);
    WalkNested(v, Serializer{out});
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
        if (!in.Byte(tag) || !ReadScalar(in, static_cast<Tag>(tag), item, nullptr)) return {};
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
