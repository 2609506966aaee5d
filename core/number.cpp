// Number rules: arithmetic, rounding and the text forms of numbers.
//
// Rounding works on the shortest decimal text that reads back as the same double, so a value
// written as 2.345 rounds to 2.35 as its reader expects, although the nearest double lies below.
#include "core/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/error.h"

namespace tarnik {

namespace {

// 2^63 is exact as a double. A double of that magnitude or more cannot be cast to int64, so the
// saturation and integral-form checks below compare against it.
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63

// Either operand being a non-number raises, with the operator's text such as "+" passed along.
void RequireNumbers(const Value& a, const Value& b, const char* op) {
    if (!a.IsNumber() || !b.IsNumber()) RaiseError(ErrorCode::ArgumentKinds, op);
}

// The decimals of a sum, difference or remainder are the larger count, capped at 255. For example,
// 1.5 (1) plus 2.25 (2) shows 2 decimals.
int CombinedDecimals(int a, int b) { return std::min(std::max(a, b), 255); }

// Decimal digits of x rounded half away from zero to `decimals` places, with a leading "-"
// for negative results ("-0" never appears). Non-finite values give "nan", "inf" or "-inf".
std::string FixedDigits(double x, int decimals) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // A negative count acts as 0, giving whole digits and no point.
    decimals = std::clamp(decimals, 0, 255);
    char buf[400];
    // With no precision given, to_chars writes the shortest fixed digits that read back as the
    // same double. The sign is dropped here and restored at the end.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed);
    std::string_view shortest(buf, static_cast<size_t>(res.ptr - buf));
    size_t point = shortest.find('.');
    std::string intPart(shortest.substr(0, point));
    std::string frac = point == std::string_view::npos ? "" : std::string(shortest.substr(point + 1));
    // Only the first dropped digit of the magnitude decides, so ties go away from zero. For 2.345
    // at 2 decimals, the fraction is "345" and the deciding digit is "5", so "34" becomes "35".
    bool roundUp = frac.size() > static_cast<size_t>(decimals) && frac[decimals] >= '5';
    frac.resize(decimals, '0');
    if (roundUp) {
        // Carry through the fraction, then the integer digits.
        std::string digits = intPart + frac;
        // The carry runs back from the last kept digit, turning nines into zeros and adding a
        // leading 1 when it passes the first digit. For 9.995 at 2 decimals, "999" becomes "1000",
        // which splits into "10" and "00", giving "10.00".
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0)
            ++digits[i];
        else
            digits.insert(digits.begin(), '1');
        intPart = digits.substr(0, digits.size() - frac.size());
        frac = digits.substr(digits.size() - frac.size());
    }
    // A value that rounds to all zeros, such as -0.001 at 2 decimals, gets no minus sign.
    bool isZero = std::all_of(intPart.begin(), intPart.end(), [](char c) { return c == '0'; }) &&
                  std::all_of(frac.begin(), frac.end(), [](char c) { return c == '0'; });
    std::string out = (x < 0 && !isZero) ? "-" : "";
    out += intPart;
    if (decimals > 0) {
        out += '.';
        out += frac;
    }
    return out;
}

std::string IntegerDigits(int64_t n, int decimals) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    std::string out(buf, res.ptr);
    // An integer has nothing to round, so decimals only add a point and zeros: 12 at 2 gives
    // "12.00".
    if (decimals > 0) {
        out += '.';
        out.append(static_cast<size_t>(std::min(decimals, 255)), '0');
    }
    return out;
}

// The digits of a number with the given decimals, rounded half away from zero.
std::string Digits(const Value& n, int decimals) {
    return n.IsDouble() ? FixedDigits(n.Dbl(), decimals) : IntegerDigits(n.Int(), decimals);
}

std::string RightAlign(std::string digits, int width) {
    // A width of 0 or less leaves the digits as they are. Digits too long for the width become
    // that many asterisks, so "12345" in width 3 gives "***".
    if (width <= 0) return digits;
    if (digits.size() > static_cast<size_t>(width)) return std::string(static_cast<size_t>(width), '*');
    return std::string(static_cast<size_t>(width) - digits.size(), ' ') + digits;
}

}  // namespace

int64_t SaturatingInt64(double x) noexcept {
    // NaN compares false with everything, so it is caught first. In-range values are truncated
    // toward zero by the cast, which is undefined for out-of-range doubles.
    if (std::isnan(x)) return 0;
    if (x >= kInt64Limit) return std::numeric_limits<int64_t>::max();
    if (x <= -kInt64Limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

int64_t IntegerValue(const Value& n) noexcept {
    if (!n.IsNumber()) return 0;
    return n.IsDouble() ? SaturatingInt64(n.Dbl()) : n.Int();
}

double Clamp(double x, double lo, double hi) noexcept {
    // NaN fails both comparisons, so it is tested apart.
    if (std::isnan(x) || x < lo) return lo;
    return x > hi ? hi : x;
}

Value NumberFromDouble(double x, int decimals) {
    // NaN fails the trunc test, and the strict bounds reject infinities and -2^63, so these stay
    // doubles. For example, 3.0 becomes the integer 3.
    if (std::trunc(x) == x && x > -kInt64Limit && x < kInt64Limit)
        return Value::Integer(static_cast<int64_t>(x), decimals);
    return Value::Double(x, decimals);
}

Value Add(const Value& a, const Value& b) {
    RequireNumbers(a, b, "+");
    int dec = CombinedDecimals(a.Decimals(), b.Decimals());
    int64_t r;
    // On overflow the sum is redone in double, so INT64_MAX + 1 gives the double 2^63.
    if (!a.IsDouble() && !b.IsDouble() && !__builtin_add_overflow(a.Int(), b.Int(), &r))
        return Value::Integer(r, dec);
    return Value::Double(a.AsDouble() + b.AsDouble(), dec);
}

Value Subtract(const Value& a, const Value& b) {
    RequireNumbers(a, b, "-");
    int dec = CombinedDecimals(a.Decimals(), b.Decimals());
    int64_t r;
    if (!a.IsDouble() && !b.IsDouble() && !__builtin_sub_overflow(a.Int(), b.Int(), &r))
        return Value::Integer(r, dec);
    return Value::Double(a.AsDouble() - b.AsDouble(), dec);
}

Value Multiply(const Value& a, const Value& b) {
    RequireNumbers(a, b, "*");
    // Product decimals add, capped at 255: 1.5 (1) times 2.25 (2) shows 3 decimals.
    int dec = std::min(a.Decimals() + b.Decimals(), 255);
    int64_t r;
    if (!a.IsDouble() && !b.IsDouble() && !__builtin_mul_overflow(a.Int(), b.Int(), &r))
        return Value::Integer(r, dec);
    return Value::Double(a.AsDouble() * b.AsDouble(), dec);
}

Value Divide(const Value& a, const Value& b) {
    RequireNumbers(a, b, "/");
    // Testing the divisor as a double catches 0, 0.0 and -0.0 alike.
    if (b.AsDouble() == 0) RaiseError(ErrorCode::DivisionByZero, "/");
    // Even 6 / 3 gives a double, 2 with 2 decimals.
    return Value::Double(a.AsDouble() / b.AsDouble(), 2);
}

Value Modulus(const Value& a, const Value& b) {
    RequireNumbers(a, b, "%");
    if (b.AsDouble() == 0) RaiseError(ErrorCode::DivisionByZero, "%");
    int dec = CombinedDecimals(a.Decimals(), b.Decimals());
    if (!a.IsDouble() && !b.IsDouble())
        return Value::Integer(b.Int() == -1 ? 0 : a.Int() % b.Int(), dec);
    return Value::Double(std::fmod(a.AsDouble(), b.AsDouble()), dec);
}

Value Negate(const Value& a) {
    if (!a.IsNumber()) RaiseError(ErrorCode::ArgumentKinds, "-");
    // INT64_MIN has no int64 negation, so it is negated as a double, giving 2^63.
    if (!a.IsDouble() && a.Int() != std::numeric_limits<int64_t>::min())
        return Value::Integer(-a.Int(), a.Decimals());
    return Value::Double(-a.AsDouble(), a.Decimals());
}

Value Absolute(const Value& a) {
    if (!a.IsNumber()) RaiseError(ErrorCode::ArgumentKinds, "abs");
    // Negatives go through Negate, so display decimals and the integer or double form are kept.
    return a.AsDouble() < 0 ? Negate(a) : a;
}

double RoundHalfAway(double x, int places) {
    if (!std::isfinite(x)) return x;
    if (places < 0) {
        // 1250 at -2 places is 12.5 hundreds, which rounds to 13, giving 1300.
        double scale = std::pow(10.0, -places);
        return std::round(x / scale) * scale;  // std::round rounds half away from zero
    }
    // Places from 256 to 300 reach FixedDigits and are rounded at its clamp of 255.
    if (places > 300) return x;
    // Rounding acts on the decimal text, not the binary value: 2.345 becomes "2.35", then the
    // double nearest 2.35.
    std::string digits = FixedDigits(x, places);
    double out = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return out;
}

Value Round(const Value& a, int places) {
    if (!a.IsNumber()) RaiseError(ErrorCode::ArgumentKinds, "round");
    int dec = std::max(places, 0);
    // An integer has no fraction, so non-negative places only set its decimals.
    if (!a.IsDouble() && places >= 0) return Value::Integer(a.Int(), dec);
    double r = RoundHalfAway(a.AsDouble(), places);
    // Places of 0 or fewer give a whole number, kept as an integer when it fits: 1234.5 at -2
    // places gives the integer 1200.
    if (places <= 0) return NumberFromDouble(r, 0);
    return Value::Double(r, dec);
}

Value IntegerPart(const Value& a) {
    if (!a.IsNumber()) RaiseError(ErrorCode::ArgumentKinds, "int");
    if (!a.IsDouble()) return Value::Integer(a.Int(), 0);
    // A truncated double outside the int64 range, or NaN, stays a double.
    return NumberFromDouble(std::trunc(a.Dbl()), 0);
}

std::string NumberText(const Value& n) {
    int width = n.Width();
    // Width 5 with 2 decimals becomes 8, so 3.14159 is written "    3.14".
    if (n.Decimals() > 0) width += n.Decimals() + 1;
    return NumberText(n, width, n.Decimals());
}

std::string NumberText(const Value& n, int width, int decimals) {
    if (!n.IsNumber()) return std::string(static_cast<size_t>(std::max(width, 0)), ' ');
    return RightAlign(Digits(n, decimals), width);
}

std::string PlainNumberText(const Value& n) {
    if (!n.IsNumber()) return "";
    return Digits(n, n.Decimals());
}

namespace {

// The text of a double through its scaled integer: when r = x * 10^decimals rounds back to x
// exactly and |r| < 2^50, the doubles near x lie closer than half a unit of the last decimal, so
// r is the only decimal of that many places that reads as x, and its digits are the text.
bool AppendScaledDouble(double x, int decimals, std::string& out) {
    // Powers of ten up to 1e15 are exact doubles, which the division check below relies on.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                         1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (decimals < 0 || decimals > 15) return false;
    const double power = kPowers[decimals];
    const double scaled = std::round(x * power);
    // The negated test also rejects NaN. False sends the caller to the shortest-digits path.
    if (!(std::fabs(scaled) < 0x1p50) || scaled / power != x) return false;
    auto r = static_cast<int64_t>(scaled);
    if (r < 0) out += '-';
    // The magnitude is taken in unsigned arithmetic, so negation cannot overflow.
    const uint64_t magnitude = r < 0 ? 0 - static_cast<uint64_t>(r) : static_cast<uint64_t>(r);
    const auto unit = static_cast<uint64_t>(power);
    char buf[24];
    // For 2.5 at 2 decimals, scaled is 250: 250 / 100 gives "2" and 250 % 100 gives "50", so the
    // text is "2.50". For 0.05, the fraction "5" is zero-padded to "05".
    out.append(buf, std::to_chars(buf, buf + sizeof buf, magnitude / unit).ptr);
    if (decimals == 0) return true;
    out += '.';
    char* fractionEnd = std::to_chars(buf, buf + sizeof buf, magnitude % unit).ptr;
    out.append(static_cast<size_t>(decimals - (fractionEnd - buf)), '0');
    out.append(buf, fractionEnd);
    return true;
}

}  // namespace

// A finite double whose shortest digits have no more fraction digits than its display decimals
// needs no rounding: its digits, padded with zeros, are the text.
void AppendPlainNumberText(const Value& n, std::string& out) {
    if (n.IsNumber() && n.IsDouble() && std::isfinite(n.Dbl())) {
        if (AppendScaledDouble(n.Dbl(), n.Decimals(), out)) return;
        // -0.0 equals 0, so every zero is written unsigned.
        const double x = n.Dbl() == 0 ? 0.0 : n.Dbl();  // "-0" never appears
        char buf[400];
        auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
        std::string_view shortest(buf, static_cast<size_t>(res.ptr - buf));
        size_t point = shortest.find('.');
        size_t fraction = point == std::string_view::npos ? 0 : shortest.size() - point - 1;
        // Shortest text is used only when it has no more fraction digits than the decimals. For
        // 2.345 with 2 decimals it has 3, so PlainNumberText rounds it to "2.35". Integers and
        // non-numbers also go there.
        if (res.ec == std::errc() && fraction <= static_cast<size_t>(n.Decimals())) {
            out += shortest;
            if (n.Decimals() > 0) {
                // Shortest text "3" with 2 decimals becomes "3.00".
                if (fraction == 0) out += '.';
                out.append(static_cast<size_t>(n.Decimals()) - fraction, '0');
            }
            return;
        }
    }
    out += PlainNumberText(n);
}

Value TextToNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    size_t intDigits = i - intStart;
    size_t fracDigits = 0;
    bool hasPoint = i < s.size() && s[i] == '.';
    if (hasPoint) {
        size_t fracStart = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        fracDigits = i - fracStart;
    }
    // Text with no digits, such as "", "-" or ".", gives the integer 0.
    if (intDigits + fracDigits == 0) return Value(0);
    int decimals = static_cast<int>(std::min<size_t>(fracDigits, 255));
    if (!hasPoint) {
        int64_t n = 0;
        // Without a point the digits are read as an int64. Too many digits make from_chars fail,
        // so they are read as a double below. A successful read is at most INT64_MAX, so negating
        // it cannot overflow.
        auto res = std::from_chars(s.data() + intStart, s.data() + i, n);
        if (res.ec == std::errc()) return Value::Integer(negative ? -n : n, 0);
    }
    // from_chars wants at least one integer digit and no "+"; the text is rebuilt for it.
    std::string text = negative ? "-" : "";
    // ".5" gains a leading "0". So " -.5x" reads as -0.5 with 1 decimal, and "12." reads as a
    // double 12 with 0 decimals.
    text += intDigits ? std::string(s.substr(intStart, intDigits)) : "0";
    if (fracDigits) {
        text += '.';
        text += s.substr(i - fracDigits, fracDigits);
    }
    double x = 0;
    std::from_chars(text.data(), text.data() + text.size(), x);
    return Value::Double(x, decimals);
}

std::string HexText(int64_t n, int width) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Through the unsigned copy, negatives print in two's complement: -1 gives sixteen F's. The
    // do-while writes at least one digit, so 0 gives "0".
    auto u = static_cast<uint64_t>(n);
    std::string out;
    do {
        out.insert(out.begin(), kHex[u & 15]);
        u >>= 4;
    } while (u);
    // Longer results are never cut: 255 in width 4 gives "00FF".
    if (static_cast<int>(out.size()) < width) out.insert(0, static_cast<size_t>(width) - out.size(), '0');
    return out;
}

int64_t HexToNumber(std::string_view s) {
    uint64_t u = 0;
    // Reading stops at the first non-hex byte, so "1Ag" gives 26 and "0x1A" gives 0. Beyond 16
    // digits the earlier ones shift out, and only the last 16 count.
    for (char c : s) {
        int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) break;
        u = (u << 4) | static_cast<uint64_t>(d);
    }
    return static_cast<int64_t>(u);
}

}  // namespace tarnik
