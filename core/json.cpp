// JSON decoding and encoding (RFC 8259 syntax), both without recursion on the machine stack.
//
// The decoder keeps the containers it has opened on an explicit stack. A container joins its
// parent only once it is complete, so on malformed input the outermost container comes back
// holding exactly the members and elements that were completed before the fault.
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <vector>

#include "core/datetime.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

// Keys repeat throughout a document: the decoder shares one string per distinct key (with its
// hash code computed once) through a small direct-mapped cache.
class KeyCache {
public:
    Value Get(std::string_view key) {
        uint32_t code = KeyHash(key);
        Value& slot = slots_[code & (kSlots - 1)];
        if (slot.IsString() && slot.CachedHash() == code && slot.Str() == key) return slot;
        slot = Value(key);
        slot.SetCachedHash(code);
        return slot;
    }

private:
    static constexpr size_t kSlots = 512;
    Value slots_[kSlots];
};

class Decoder {
public:
    explicit Decoder(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    Value Run();

private:
    // An open container. Its completed members wait in the shared scratch list from `start` on,
    // so each container is built once, at its full size, when it closes.
    struct Frame {
        bool isHash;
        size_t start;
        Value key;  // hash frames: the key whose value is being decoded
    };

    bool AtEnd() const { return p_ >= end_; }
    void SkipBlanks();
    void SkipLeadingBlanks();
    bool ReadScalar(Value& out);
    bool ReadString(Value& out, bool isKey = false);
    bool ReadNumber(Value& out);
    bool ReadLiteral(std::string_view word, Value v, Value& out);
    bool ReadKey(Frame& frame);
    bool ReadEscape(std::string& out);
    bool ReadHex4(uint32_t& code);
    void Attach(Value v);
    void Open(bool isHash);
    void Close();
    Value Build(const Frame& frame, size_t end);

    const char* p_;
    const char* end_;
    std::vector<Frame> stack_;
    std::vector<Hash::Entry> scratch_;
    KeyCache keys_;
    Value root_;
    bool done_ = false;
};

void Decoder::SkipBlanks() {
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
void Decoder::Attach(Value v) {
    if (stack_.empty()) {
        root_ = std::move(v);
        done_ = true;
        return;
    }
    Frame& top = stack_.back();
    scratch_.push_back({top.isHash ? std::move(top.key) : Value(), std::move(v)});
}

void Decoder::Open(bool isHash) {
    stack_.push_back({isHash, scratch_.size(), Value()});
}

// The container of a frame, holding its members up to scratch position `end`.
Value Decoder::Build(const Frame& frame, size_t end) {
    auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(frame.start);
    auto last = scratch_.begin() + static_cast<std::ptrdiff_t>(end);
    if (frame.isHash) {
        Value h = Value::NewHash();
        h.AsHash().Adopt(std::vector<Hash::Entry>(std::make_move_iterator(first), std::make_move_iterator(last)));
        return h;
    }
    Value a = Value::NewArray();
    std::vector<Value>& items = a.AsArray().Items();
    items.reserve(end - frame.start);
    for (auto it = first; it != last; ++it) items.push_back(std::move(it->value));
    return a;
}

void Decoder::Close() {
    Value done = Build(stack_.back(), scratch_.size());
    scratch_.resize(stack_.back().start);
    stack_.pop_back();
    Attach(std::move(done));
}

Value Decoder::Run() {
    SkipLeadingBlanks();
    // Each turn reads one value (scalar or container opening) and then any closings and commas.
    while (!done_) {
        SkipBlanks();
        if (AtEnd()) break;
        char c = *p_;
        if (c == '{' || c == '[') {
            if (stack_.size() >= static_cast<size_t>(kMaxJsonDepth)) break;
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
    return Build(stack_.front(), stack_.size() > 1 ? stack_[1].start : scratch_.size());
}

// Reads `"key" :` into the frame; false on malformed input.
bool Decoder::ReadKey(Frame& frame) {
    SkipBlanks();
    if (AtEnd() || *p_ != '"') return false;
    if (!ReadString(frame.key, true)) return false;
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
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    if (AtEnd()) return false;
    if (*p_ == '"') {
        std::string_view text(start, static_cast<size_t>(p_ - start));
        out = isKey ? keys_.Get(text) : Value(text);
        ++p_;
        return true;
    }
    std::string text(start, p_);
    while (p_ < end_) {
        char c = *p_;
        if (c == '"') {
            ++p_;
            out = Value(text);
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20) return false;
        ++p_;
        if (c == '\\') {
            if (!ReadEscape(text)) return false;
        } else {
            text += c;
        }
    }
    return false;
}

// Display decimals of a number with a fraction or an exponent: the fraction digits plus the
// size of a negative exponent, capped at the last digit a double can hold.
int DisplayDecimals(double x, int fractionDigits, long exponent) {
    long decimals = fractionDigits + (exponent < 0 ? -exponent : 0);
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

// Integers that fit 64 bits stay integers; every other number is a double, and one beyond the
// double range is an infinity (or a zero when too small) with its sign, however it is spelled.
bool Decoder::ReadNumber(Value& out) {
    const char* start = p_;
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
    if (std::from_chars(start, p_, x).ec == std::errc::result_out_of_range) {
        double sign = *start == '-' ? -1.0 : 1.0;
        x = LeadingMagnitude(integer, fraction) + exponent > 0 ? sign * HUGE_VAL : sign * 0.0;
    }
    int fractionDigits = static_cast<int>(std::min<size_t>(fraction.size(), 255));
    out = Value::Double(x, isDouble ? DisplayDecimals(x, fractionDigits, exponent) : 0);
    return true;
}

// ---- Encoding ----

void EncodeString(std::string_view s, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void EncodeNumber(const Value& n, std::string& out) {
    if (n.IsDouble() && !std::isfinite(n.Dbl())) {
        out += "null";  // JSON has no form for NaN or infinities
        return;
    }
    if (!n.IsDouble() && n.Decimals() == 0) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, n.Int());
        out.append(buf, res.ptr);
        return;
    }
    out += PlainNumberText(n);
}

// Scalars and the kinds JSON has no form for.
void EncodeScalar(const Value& v, std::string& out) {
    switch (v.kind()) {
    case Kind::Logical: out += v.Logical() ? "true" : "false"; break;
    case Kind::Number: EncodeNumber(v, out); break;
    case Kind::String: EncodeString(v.Str(), out); break;
    case Kind::Date: EncodeString(DateToText(v), out); break;
    case Kind::Timestamp: EncodeString(Trim(ValueToText(v)), out); break;
    default: out += "null"; break;  // nil, objects and code blocks
    }
}

// Writes compact JSON; a container met again inside itself is written as null.
struct Encoder {
    std::string& out;

    void Scalar(const Value& v) { EncodeScalar(v, out); }
    void Repeat(const Value&) { out += "null"; }
    void Open(const Value& c) { out += c.IsArray() ? '[' : '{'; }
    void Close(const Value& c) { out += c.IsArray() ? ']' : '}'; }
    void Element(const Value& c, size_t i) {
        if (i > 0) out += ',';
        if (c.IsHash()) {
            EncodeString(c.AsHash().Entries()[i].key.Str(), out);
            out += ':';
        }
    }
};

}  // namespace

Value JsonDecode(std::string_view text) {
    return Decoder(text).Run();
}

std::string JsonEncode(const Value& v) {
    std::string out;
    JsonEncode(v, out);
    return out;
}

void JsonEncode(const Value& v, std::string& out) {
    WalkNested(v, Encoder{out});
}

}  // namespace tarnik
