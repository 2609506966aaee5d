// JSON decoding and encoding (RFC 8259 syntax), both without recursion on the machine stack.
//
// The decoder keeps the containers it has opened on an explicit stack. A container joins its
// parent only once it is complete, so on malformed input the outermost container comes back
// holding exactly the members and elements that were completed before the fault.
//
// JsonReader runs the same decoder on the part of a text it has read so far, one step (a key, a
// value, the blanks before a byte) at a time. A step that stops too near the end of that part to
// be sure of its outcome runs again once more of the text is read.
#include "core/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/datetime.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

// Keys repeat throughout a document: the decoder shares one string per distinct key (with its
// hash code computed once) through a small direct-mapped cache. The cache slot comes from a
// cheap mix of the key's length and end bytes, so a repeated key costs no full hash.
class KeyCache {
public:
    Value Get(std::string_view key) {
        Value& slot = slots_[SlotOf(key)];
        if (slot.IsString() && slot.Str() == key) return slot;
        slot = Value(key);
        slot.SetCachedHash(KeyHash(key));
        return slot;
    }

private:
    static constexpr int kSlotBits = 9;

    static size_t SlotOf(std::string_view key) {
        const char* p = key.data();
        const size_t n = key.size();
        uint64_t ends = 0;
        if (n >= 4) {
            uint32_t first;
            uint32_t last;
            std::memcpy(&first, p, 4);
            std::memcpy(&last, p + n - 4, 4);
            ends = first | static_cast<uint64_t>(last) << 32;
        } else if (n > 0) {
            ends = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                   static_cast<unsigned char>(p[n - 1]) << 16;
        }
        return static_cast<size_t>(((ends ^ n) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    }

    Value slots_[size_t(1) << kSlotBits];
};

// ---- Byte scanning, eight bytes at a time ----

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The high bit of every byte of word that equals c, and of no other byte.
uint64_t ByteMatches(uint64_t word, char c) {
    uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    uint64_t low7 = (x & ~kHighs) + ~kHighs;  // high bit set where the low seven bits are not all 0
    return ~(low7 | x | ~kHighs);
}

// How many bytes a mask of high bits marks (a multiply sums the eight bits into the top byte).
size_t CountMarkedBytes(uint64_t mask) {
    return static_cast<size_t>(((mask >> 7) * kOnes) >> 56);
}

// True when some byte of word is zero (which one is not told).
bool HasZeroByte(uint64_t word) {
    return ((word - kOnes) & ~word & kHighs) != 0;
}

bool HasByte(uint64_t word, char c) {
    return HasZeroByte(word ^ (kOnes * static_cast<unsigned char>(c)));
}

// A quotation mark or a bracket or brace that opens or closes.
bool HasStructuralByte(uint64_t word) {
    return HasByte(word, '"') || HasByte(word, '[') || HasByte(word, ']') || HasByte(word, '{') ||
           HasByte(word, '}');
}

// The high bit of every byte of word that is a quotation mark, a backslash or a control byte:
// the bytes a string's scan stops at.
uint64_t StringStops(uint64_t word) {
    uint64_t below20 = ~(((word & ~kHighs) + kOnes * 0x60) | word) & kHighs;
    return ByteMatches(word, '"') | ByteMatches(word, '\\') | below20;
}

// The memory position (0 to 7) of the first byte whose high bit a mask marks.
int FirstMarkedByte(uint64_t mask) {
    return (std::endian::native == std::endian::little ? std::countr_zero(mask) : std::countl_zero(mask)) / 8;
}

bool IsStringStop(char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// The first quotation mark, backslash or control byte from p on, or end.
const char* FindStringStop(const char* p, const char* end) {
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (uint64_t stops = StringStops(word)) return p + FirstMarkedByte(stops);
    }
    while (p < end && !IsStringStop(*p)) ++p;
    return p;
}

// The closing quotation mark of a string whose content begins at p, or end.
const char* StringEnd(const char* p, const char* end) {
    for (;;) {
        p = FindStringStop(p, end);
        if (p == end || *p == '"') return p;
        p += (*p == '\\' && end - p >= 2) ? 2 : 1;
    }
}

// Decodes one value from a text it is given whole, or from a window on a text that arrives in
// parts (JsonReader): there each step runs on the bytes at hand and is run again on more of them
// when it stopped within kLookahead bytes of the window's end.
class Decoder {
public:
    // No check looks further than this many bytes past the place where it stops the decoder (a
    // literal's length), so a step that stops this far from the end of the text it was given
    // has the outcome it would have on the whole text.
    static constexpr size_t kLookahead = 8;

    Decoder() = default;
    explicit Decoder(std::string_view text) { Restart(text, kMaxJsonDepth); }

    // Starts over on a new text, nothing open, allowing maxDepth nested containers.
    void Restart(std::string_view text, size_t maxDepth);
    // Leading blanks (and byte-order marks), then one value.
    Value Run();
    // After Run: true when one whole value was read and only blanks follow it.
    bool Complete() {
        if (!done_) return false;
        SkipBlanks();
        return AtEnd();
    }
    // The steps of a reader: each starts at the text's beginning and leaves the decoder where
    // it stopped. One value (no leading byte-order mark), false when malformed.
    bool ReadValue(Value& out) {
        out = Decode();
        return done_;
    }
    // `"key" :`, after blanks.
    bool ReadMemberKey(Value& key);
    // Blanks; false when nothing else follows.
    bool SkipToByte() {
        SkipBlanks();
        return !AtEnd();
    }
    bool SkipLeadingBlanksToByte() {
        SkipLeadingBlanks();
        return !AtEnd();
    }
    size_t Consumed() const { return static_cast<size_t>(p_ - begin_); }
    size_t Remaining() const { return static_cast<size_t>(end_ - p_); }

private:
    // An open container. Its completed members (hashes) or elements (arrays) wait in a shared
    // scratch list from `memberStart` or `elementStart` on, so it is built once, at its full size,
    // when it closes. The first array to grow long goes `direct` instead (see GoDirect).
    struct Frame {
        bool isHash;
        bool direct;
        size_t memberStart;
        size_t elementStart;
        Value array;  // direct array frames: the array being filled
        Value key;    // hash frames: the key whose value is being decoded
    };

    static constexpr size_t kNoFrame = SIZE_MAX;
    // Elements an array may keep in the scratch list before it counts the rest and goes direct.
    static constexpr size_t kCountAheadFrom = size_t(1) << 16;

    bool AtEnd() const { return p_ >= end_; }
    Value Decode();
    void SkipBlanks();
    void SkipLeadingBlanks();
    bool ReadScalar(Value& out);
    bool ReadString(Value& out, bool isKey = false);
    bool ReadEscapedString(const char* start, Value& out);
    bool ReadNumber(Value& out);
    bool ReadPlainInteger(Value& out);
    bool ReadLiteral(std::string_view word, Value v, Value& out);
    bool ReadKey(Frame& frame);
    bool ReadEscape(std::string& out);
    bool ReadHex4(uint32_t& code);
    void Attach(Value&& v);
    void SetSink();
    void GoDirect(Frame& frame);
    size_t CountElementsAhead() const;
    void Open(bool isHash);
    void Close();
    Value BuildHash(const Frame& frame, size_t end);
    Value BuildArray(Frame& frame, size_t end);

    const char* begin_ = nullptr;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    size_t maxDepth_ = kMaxJsonDepth;
    std::vector<Frame> stack_;
    std::vector<Hash::Entry> members_;
    std::vector<Value> elements_;
    KeyCache keys_;
    Value root_;
    std::string escaped_;  // the text of a string with escapes, as it is read
    // Where the innermost open array puts its elements (null when a hash is innermost), and the
    // size of that list at which it goes direct.
    std::vector<Value>* sink_ = nullptr;
    size_t goDirectAt_ = SIZE_MAX;
    size_t countingFrame_ = kNoFrame;  // the frame whose array counted ahead, if any
    bool done_ = false;
};

void Decoder::SkipBlanks() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;  // the usual case: no blank
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

// Before the value, a UTF-8 byte-order mark counts as a blank.
void Decoder::SkipLeadingBlanks() {
    for (;;) {
        SkipBlanks();
        if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF")
            p_ += 3;
        else
            return;
    }
}

// A completed value joins the innermost open container, or becomes the result.
void Decoder::Attach(Value&& v) {
    if (sink_) {
        sink_->push_back(std::move(v));
        if (sink_->size() >= goDirectAt_) GoDirect(stack_.back());
        return;
    }
    if (stack_.empty()) {
        root_ = std::move(v);
        done_ = true;
        return;
    }
    members_.push_back({std::move(stack_.back().key), std::move(v)});
}

// Points the sink at the innermost frame's list (after it opened, closed or went direct).
void Decoder::SetSink() {
    sink_ = nullptr;
    goDirectAt_ = SIZE_MAX;
    if (stack_.empty() || stack_.back().isHash) return;
    Frame& top = stack_.back();
    if (top.direct) {
        sink_ = &top.array.AsArray().Items();
        return;
    }
    sink_ = &elements_;
    if (countingFrame_ == kNoFrame) goDirectAt_ = top.elementStart + kCountAheadFrom;
}

// A long array built through the scratch list would hold the list's doubled storage and its
// own at once, so the first long array counts its remaining elements once, takes exactly the
// room they need and receives them directly. Arrays inside it stay on the scratch list, which
// keeps the counting linear in the text.
void Decoder::GoDirect(Frame& frame) {
    countingFrame_ = static_cast<size_t>(&frame - stack_.data());
    frame.direct = true;
    frame.array = Value::NewArray();
    std::vector<Value>& items = frame.array.AsArray().Items();
    auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frame.elementStart);
    items.reserve(static_cast<size_t>(elements_.end() - first) + CountElementsAhead());
    items.insert(items.end(), std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    SetSink();
}

// The commas at the current level from here to the array's end (or the text's end). Eight bytes
// at a time where none of them opens or closes anything.
size_t Decoder::CountElementsAhead() const {
    size_t commas = 0;
    size_t depth = 0;
    const char* p = p_;
    while (p < end_) {
        if (end_ - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (!HasStructuralByte(word)) {
                if (depth == 0) commas += CountMarkedBytes(ByteMatches(word, ','));
                p += 8;
                continue;
            }
        }
        switch (*p) {
        case '"':
            p = StringEnd(p + 1, end_);
            if (p == end_) return commas;
            break;
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            if (depth == 0) return commas;
            --depth;
            break;
        case ',': commas += depth == 0; break;
        default: break;
        }
        ++p;
    }
    return commas;
}

void Decoder::Open(bool isHash) {
    stack_.push_back({isHash, false, members_.size(), elements_.size(), Value(), Value()});
    SetSink();
}

// The hash of a frame, holding its members up to scratch position `end`.
Value Decoder::BuildHash(const Frame& frame, size_t end) {
    auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.memberStart);
    auto last = members_.begin() + static_cast<std::ptrdiff_t>(end);
    Value h = Value::NewHash();
    h.AsHash().Adopt(std::vector<Hash::Entry>(std::make_move_iterator(first), std::make_move_iterator(last)));
    return h;
}

// The array of a frame, holding its elements up to scratch position `end`.
Value Decoder::BuildArray(Frame& frame, size_t end) {
    if (frame.direct) return std::move(frame.array);
    auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frame.elementStart);
    auto last = elements_.begin() + static_cast<std::ptrdiff_t>(end);
    Value a = Value::NewArray();
    a.AsArray().Items().assign(std::make_move_iterator(first), std::make_move_iterator(last));
    return a;
}

void Decoder::Close() {
    Frame& top = stack_.back();
    Value done;
    if (top.isHash) {
        done = BuildHash(top, members_.size());
        members_.resize(top.memberStart);
    } else {
        done = BuildArray(top, elements_.size());
        elements_.resize(top.elementStart);
    }
    if (countingFrame_ == stack_.size() - 1) countingFrame_ = kNoFrame;
    stack_.pop_back();
    SetSink();
    Attach(std::move(done));
}

void Decoder::Restart(std::string_view text, size_t maxDepth) {
    begin_ = p_ = text.data();
    end_ = text.data() + text.size();
    maxDepth_ = maxDepth;
    stack_.clear();
    members_.clear();
    elements_.clear();
    root_ = Value();
    sink_ = nullptr;
    goDirectAt_ = SIZE_MAX;
    countingFrame_ = kNoFrame;
    done_ = false;
}

Value Decoder::Run() {
    SkipLeadingBlanks();
    return Decode();
}

Value Decoder::Decode() {
    // Each turn reads one value (scalar or container opening) and then any closings and commas.
    while (!done_) {
        SkipBlanks();
        if (AtEnd()) break;
        char c = *p_;
        if (c == '{' || c == '[') {
            if (stack_.size() >= maxDepth_) break;
            ++p_;
            Open(c == '{');
            SkipBlanks();
            if (!AtEnd() && *p_ == (c == '{' ? '}' : ']')) {
                ++p_;
                Close();
            } else if (c == '{') {
                if (!ReadKey(stack_.back())) break;
                continue;
            } else {
                continue;
            }
        } else {
            Value v;
            if (!ReadScalar(v)) break;
            Attach(std::move(v));
        }
        // After a completed value: commas lead to the next one, closings complete containers.
        bool fault = false;
        while (!done_ && !stack_.empty()) {
            SkipBlanks();
            if (AtEnd()) {
                fault = true;
                break;
            }
            Frame& top = stack_.back();
            if (*p_ == ',') {
                ++p_;
                if (top.isHash && !ReadKey(top)) fault = true;
                break;
            }
            if (*p_ != (top.isHash ? '}' : ']')) {
                fault = true;
                break;
            }
            ++p_;
            Close();
        }
        if (fault) break;
    }
    if (done_) return std::move(root_);
    if (stack_.empty()) return Value();
    // Malformed: the outermost container with the members it completed.
    Frame& outer = stack_.front();
    if (outer.isHash) return BuildHash(outer, stack_.size() > 1 ? stack_[1].memberStart : members_.size());
    return BuildArray(outer, stack_.size() > 1 ? stack_[1].elementStart : elements_.size());
}

// Reads `"key" :` into the frame; false on malformed input.
bool Decoder::ReadKey(Frame& frame) {
    return ReadMemberKey(frame.key);
}

// Inline: the decoder's loop reads every key through it.
inline bool Decoder::ReadMemberKey(Value& key) {
    SkipBlanks();
    if (AtEnd() || *p_ != '"') return false;
    if (!ReadString(key, true)) return false;
    SkipBlanks();
    if (AtEnd() || *p_ != ':') return false;
    ++p_;
    return true;
}

bool Decoder::ReadScalar(Value& out) {
    switch (*p_) {
    case '"': return ReadString(out);
    case 't': return ReadLiteral("true", Value(true), out);
    case 'f': return ReadLiteral("false", Value(false), out);
    case 'n': return ReadLiteral("null", Value(), out);
    default: return ReadNumber(out);
    }
}

bool Decoder::ReadLiteral(std::string_view word, Value v, Value& out) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
        return false;
    p_ += word.size();
    out = std::move(v);
    return true;
}

bool Decoder::ReadHex4(uint32_t& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
        char c = *p_++;
        int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        code = code * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// After the backslash. A \u escape gives the UTF-8 form of its character; a surrogate pair
// gives one character and a lone surrogate U+FFFD.
bool Decoder::ReadEscape(std::string& out) {
    if (AtEnd()) return false;
    char c = *p_++;
    switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
    }
    uint32_t code;
    if (!ReadHex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        const char* save = p_;
        p_ += 2;
        uint32_t low;
        if (ReadHex4(low) && low >= 0xDC00 && low <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        else
            p_ = save;  // the next escape is read on its own
    }
    out += Utf8Encode(code);  // lone surrogates come out as U+FFFD
    return true;
}

bool Decoder::ReadString(Value& out, bool isKey) {
    ++p_;  // opening quote
    const char* start = p_;
    // Fast path: a string without escapes is taken as it stands.
    p_ = FindStringStop(p_, end_);
    if (AtEnd()) return false;
    if (*p_ != '"') return ReadEscapedString(start, out);
    std::string_view text(start, static_cast<size_t>(p_ - start));
    out = isKey ? keys_.Get(text) : Value(text);
    ++p_;
    return true;
}

// From the first escape or control byte of a string that began at `start`.
bool Decoder::ReadEscapedString(const char* start, Value& out) {
    std::string& text = escaped_;  // reused, so long strings do not regrow it each time
    text.assign(start, p_);
    while (p_ < end_) {
        char c = *p_;
        if (c == '"') {
            ++p_;
            out = Value(text);
            return true;
        }
        if (c != '\\') return false;  // a raw control byte
        ++p_;
        if (!ReadEscape(text)) return false;
        const char* run = p_;
        p_ = FindStringStop(p_, end_);
        text.append(run, p_);
    }
    return false;
}

// Display decimals of a number with a fraction or an exponent: the fraction digits plus the
// size of a negative exponent, capped at the last digit a double can hold.
// `writtenMagnitude` is the power of ten of the written number's first significant digit; the
// double may round up to the next power, so only a number clear of the cap by one skips log10.
int DisplayDecimals(double x, int fractionDigits, long exponent, long writtenMagnitude) {
    long decimals = fractionDigits + (exponent < 0 ? -exponent : 0);
    if (decimals <= 15 - writtenMagnitude) return static_cast<int>(decimals);
    if (x != 0 && std::isfinite(x)) {
        long magnitude = static_cast<long>(std::floor(std::log10(std::fabs(x))));
        decimals = std::min(decimals, std::max(0L, 16 - magnitude));
    }
    return static_cast<int>(std::min(decimals, 255L));
}

// The power of ten of the first significant digit of a number's digits (integer part, then
// fraction), before its exponent; 0 when every digit is 0.
long LeadingMagnitude(std::string_view integer, std::string_view fraction) {
    size_t first = integer.find_first_not_of('0');
    if (first != std::string_view::npos) return static_cast<long>(integer.size() - first) - 1;
    first = fraction.find_first_not_of('0');
    return first == std::string_view::npos ? 0 : -static_cast<long>(first) - 1;
}

// The common case: at most 18 digits without fraction or exponent, which always fit an int64.
bool Decoder::ReadPlainInteger(Value& out) {
    bool negative = *p_ == '-';
    const char* digits = p_ + negative;
    const char* p = digits;
    uint64_t n = 0;
    while (p < end_ && p - digits < 19 && static_cast<unsigned>(*p - '0') < 10) n = n * 10 + static_cast<unsigned>(*p++ - '0');
    if (p == digits || p - digits > 18) return false;
    if (p < end_ && (*p == '.' || *p == 'e' || *p == 'E' || static_cast<unsigned>(*p - '0') < 10)) return false;
    p_ = p;
    auto value = static_cast<int64_t>(n);
    out = Value(negative ? -value : value);
    return true;
}

// Integers that fit 64 bits stay integers; every other number is a double, and one beyond the
// double range is an infinity (or a zero when too small) with its sign, however it is spelled.
bool Decoder::ReadNumber(Value& out) {
    const char* start = p_;
    if (ReadPlainInteger(out)) return true;
    p_ = start;
    auto digits = [&] {
        const char* s = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return std::string_view(s, static_cast<size_t>(p_ - s));
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    std::string_view integer = digits();
    if (integer.empty()) return false;
    std::string_view fraction;
    bool isDouble = false;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        fraction = digits();
        if (fraction.empty()) return false;
        isDouble = true;
    }
    long exponent = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        bool negative = p_ < end_ && *p_ == '-';
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        std::string_view written = digits();
        if (written.empty()) return false;
        // Leading zeros add nothing: "1e-0000000001" is 0.1, not a number beyond any double.
        written.remove_prefix(std::min(written.find_first_not_of('0'), written.size() - 1));
        if (written.size() > 6)
            exponent = 999999;  // beyond any double: only its sign matters
        else
            std::from_chars(written.data(), written.data() + written.size(), exponent);
        if (negative) exponent = -exponent;
        isDouble = true;
    }
    if (!isDouble) {
        int64_t n;
        auto res = std::from_chars(start, p_, n);
        if (res.ec == std::errc() && res.ptr == p_) {
            out = Value(n);
            return true;
        }
    }
    double x = 0;
    const long magnitude = LeadingMagnitude(integer, fraction) + exponent;
    if (std::from_chars(start, p_, x).ec == std::errc::result_out_of_range) {
        double sign = *start == '-' ? -1.0 : 1.0;
        x = magnitude > 0 ? sign * HUGE_VAL : sign * 0.0;
    }
    int fractionDigits = static_cast<int>(std::min<size_t>(fraction.size(), 255));
    out = Value::Double(x, isDouble ? DisplayDecimals(x, fractionDigits, exponent, magnitude) : 0);
    return true;
}

// ---- Encoding ----

// memcpy with the short sizes of keys and numbers done in two fixed-size moves each.
void CopySmall(char* to, std::string_view s) {
    const char* from = s.data();
    const size_t n = s.size();
    if (n >= 8 && n <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 16) {
        std::memcpy(to, from, n);
    } else {
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// Collects the text in a fixed buffer and hands it to the output string a buffer at a time, so
// each small piece costs a store instead of a string append. The owner flushes at the end.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void Put(char c) {
        if (used_ == kSize) Flush();
        buffer_[used_++] = c;
    }
    void Put(std::string_view s) {
        if (s.size() > kSize - used_) {
            Flush();
            if (s.size() > kSize / 2) {
                out_.append(s);
                return;
            }
        }
        CopySmall(buffer_ + used_, s);
        used_ += s.size();
    }
    void PutInteger(int64_t n) {
        if (kSize - used_ < 24) Flush();
        used_ = static_cast<size_t>(std::to_chars(buffer_ + used_, buffer_ + kSize, n).ptr - buffer_);
    }
    void PutPlainNumber(const Value& n) {
        number_.clear();
        AppendPlainNumberText(n, number_);
        Put(number_);
    }
    void Flush() {
        out_.append(buffer_, used_);
        used_ = 0;
    }

private:
    static constexpr size_t kSize = 16384;
    std::string& out_;
    std::string number_;  // reused for the numbers that need the general text
    size_t used_ = 0;
    char buffer_[kSize];
};

void EncodeString(std::string_view s, JsonWriter& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.Put('"');
    const char* p = s.data();
    const char* end = p + s.size();
    for (;;) {
        const char* run = p;
        p = FindStringStop(p, end);
        out.Put(std::string_view(run, static_cast<size_t>(p - run)));
        if (p == end) break;
        auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out.Put("\\\""); break;
        case '\\': out.Put("\\\\"); break;
        case '\b': out.Put("\\b"); break;
        case '\f': out.Put("\\f"); break;
        case '\n': out.Put("\\n"); break;
        case '\r': out.Put("\\r"); break;
        case '\t': out.Put("\\t"); break;
        default:
            out.Put("\\u00");
            out.Put(kHex[c >> 4]);
            out.Put(kHex[c & 15]);
        }
    }
    out.Put('"');
}

void EncodeNumber(const Value& n, JsonWriter& out) {
    if (n.IsDouble() && !std::isfinite(n.Dbl())) {
        out.Put("null");  // JSON has no form for NaN or infinities
        return;
    }
    if (!n.IsDouble() && n.Decimals() == 0) {
        out.PutInteger(n.Int());
        return;
    }
    out.PutPlainNumber(n);
}

// Scalars and the kinds JSON has no form for.
void EncodeScalar(const Value& v, JsonWriter& out) {
    switch (v.kind()) {
    case Kind::Logical: out.Put(v.Logical() ? "true" : "false"); break;
    case Kind::Number: EncodeNumber(v, out); break;
    case Kind::String: EncodeString(v.Str(), out); break;
    case Kind::Date: EncodeString(DateToText(v), out); break;
    case Kind::Timestamp: EncodeString(Trim(ValueToText(v)), out); break;
    default: out.Put("null"); break;  // nil, objects and code blocks
    }
}

// Writes compact JSON; a container met again inside itself is written as null.
struct Encoder {
    JsonWriter& out;

    void Scalar(const Value& v) { EncodeScalar(v, out); }
    void Repeat(const Value&) { out.Put("null"); }
    void Open(const Value& c) { out.Put(c.IsArray() ? '[' : '{'); }
    void Close(const Value& c) { out.Put(c.IsArray() ? ']' : '}'); }
    void Element(const Value& c, size_t i) {
        if (i > 0) out.Put(',');
        if (c.IsHash()) {
            EncodeString(c.AsHash().Entries()[i].key.Str(), out);
            out.Put(':');
        }
    }
};

}  // namespace

// The decoder behind JsonReader (named in the header). Its base stays local to this unit, where
// the compiler inlines the decoder's members freely.
class JsonDecoder final : public Decoder {};

Value JsonDecode(std::string_view text) {
    return Decoder(text).Run();
}

bool JsonDecodeStrict(std::string_view text, Value& out) {
    Decoder decoder(text);
    out = decoder.Run();
    if (decoder.Complete()) return true;
    out = Value();
    return false;
}

JsonReader::JsonReader(ReadAt source, size_t chunkSize)
    : source_(std::move(source)), chunkSize_(std::max<size_t>(chunkSize, 1)), decoder_(std::make_unique<JsonDecoder>()) {}

JsonReader::~JsonReader() = default;

bool JsonReader::Fail() {
    failed_ = true;
    return false;
}

void JsonReader::ReadMore() {
    buffer_.erase(0, pos_);
    bufferOffset_ += pos_;
    pos_ = 0;
    const size_t had = buffer_.size();
    const size_t want = std::max(chunkSize_, had);
    buffer_.resize(had + want);
    size_t got = 0;
    while (got < want) {
        const std::ptrdiff_t n = source_(bufferOffset_ + had + got, std::span<char>(buffer_.data() + had + got, want - got));
        if (n <= 0) {
            (n < 0 ? readFailed_ : atTextEnd_) = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    buffer_.resize(had + got);
}

template <typename DecoderStep>
bool JsonReader::RunStep(DecoderStep step) {
    if (failed_) return false;
    for (;;) {
        decoder_->Restart(std::string_view(buffer_).substr(pos_), static_cast<size_t>(kMaxJsonDepth) - open_.size());
        const bool ok = step(*decoder_);
        if (atTextEnd_ || decoder_->Remaining() >= Decoder::kLookahead) {
            pos_ += decoder_->Consumed();
            return ok;
        }
        ReadMore();
        if (readFailed_) return Fail();
    }
}

void JsonReader::SkipLeadingBlanks() {
    RunStep([](JsonDecoder& d) { return d.SkipLeadingBlanksToByte(); });
}

char JsonReader::Peek() {
    return RunStep([](JsonDecoder& d) { return d.SkipToByte(); }) ? buffer_[pos_] : '\0';
}

bool JsonReader::Begin(char opener) {
    if (Peek() != opener || open_.size() >= static_cast<size_t>(kMaxJsonDepth)) return Fail();
    ++pos_;
    open_.push_back({opener == '{', true});
    return true;
}

bool JsonReader::BeginObject() {
    return Begin('{');
}

bool JsonReader::BeginArray() {
    return Begin('[');
}

bool JsonReader::Next(char closer) {
    if (failed_ || open_.empty() || open_.back().isObject != (closer == '}')) return Fail();
    Container& top = open_.back();
    const char c = Peek();
    if (c == closer) {
        ++pos_;
        open_.pop_back();
        return false;
    }
    if (!top.first) {
        if (c != ',') return Fail();
        ++pos_;
    }
    top.first = false;
    return true;
}

bool JsonReader::NextMember(Value& key) {
    if (!Next('}')) return false;
    return RunStep([&](JsonDecoder& d) { return d.ReadMemberKey(key); }) || Fail();
}

bool JsonReader::NextElement() {
    return Next(']');
}

bool JsonReader::NextInInnermost() {
    Value key;
    return open_.back().isObject ? NextMember(key) : NextElement();
}

bool JsonReader::ReadValue(Value& out) {
    if (RunStep([&](JsonDecoder& d) { return d.ReadValue(out); })) return true;
    out = Value();
    return Fail();
}

bool JsonReader::SkipValue() {
    const size_t depth = open_.size();
    do {
        const char c = Peek();
        if (c == '{' || c == '[') {
            if (!Begin(c)) return false;
        } else if (Value scalar; !ReadValue(scalar)) {
            return false;
        }
        // Leave the containers that end here, up to one whose next member or element follows.
        while (open_.size() > depth && !NextInInnermost())
            if (failed_) return false;
    } while (open_.size() > depth);
    return true;
}

bool JsonReader::AtEnd() {
    Peek();
    return !failed_ && atTextEnd_ && pos_ == buffer_.size();
}

void JsonReader::Seek(uint64_t offset) {
    open_.clear();
    if (offset >= bufferOffset_ && offset - bufferOffset_ <= buffer_.size()) {
        pos_ = static_cast<size_t>(offset - bufferOffset_);
        return;
    }
    buffer_.clear();
    bufferOffset_ = offset;
    pos_ = 0;
    atTextEnd_ = false;
}

JsonReader::ReadAt JsonTextSource(std::string_view text) {
    return [text](uint64_t offset, std::span<char> out) -> std::ptrdiff_t {
        if (offset >= text.size()) return 0;
        return static_cast<std::ptrdiff_t>(text.copy(out.data(), out.size(), static_cast<size_t>(offset)));
    };
}

std::string JsonEncode(const Value& v) {
    std::string out;
    JsonEncode(v, out);
    return out;
}

void JsonEncode(const Value& v, std::string& out) {
    JsonWriter writer(out);
    WalkNested(v, Encoder{writer});
    writer.Flush();
}

}  // namespace tarnik
