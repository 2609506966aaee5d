// Number rules: arithmetic with integer/double forms and display decimals, rounding half away
// from zero, the text forms of numbers and reading numbers from text.
//
// Integer operands combined by +, - or * give an integer (a double when the result would leave
// the 64-bit range); a double operand gives a double. Division always gives a double with 2
// display decimals. Decimals: a sum or difference takes the larger count of its operands, a
// product the sum of both counts, a rounded value the places it was rounded to, an integer part 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"

namespace tarnik {

// Arithmetic on two numbers. Non-number operands raise ArgumentKinds; Divide raises
// DivisionByZero when the divisor is 0.
Value Add(const Value& a, const Value& b);
Value Subtract(const Value& a, const Value& b);
Value Multiply(const Value& a, const Value& b);
Value Divide(const Value& a, const Value& b);
Value Modulus(const Value& a, const Value& b);   // sign of the dividend; raises on 0
Value Negate(const Value& a);
Value Absolute(const Value& a);

// Round half away from zero to `places` display decimals (negative places round to tens, ...).
Value Round(const Value& a, int places);
double RoundHalfAway(double x, int places);
// Integer part, truncated toward zero, 0 display decimals.
Value IntegerPart(const Value& a);
// The integer part of a double, saturated to the int64 range; NaN gives 0.
int64_t SaturatingInt64(double x) noexcept;
// The integer part of a number as an int64, saturated (see SaturatingInt64); 0 for a non-number.
int64_t IntegerValue(const Value& n) noexcept;
// Clamps x to [lo, hi]; NaN gives lo.
double Clamp(double x, double lo, double hi) noexcept;

// A number from a double, integral when it is a whole number in the int64 range.
Value NumberFromDouble(double x, int decimals);

// The number with its display decimals right-aligned in its width (widened by the decimals and
// the point when it has decimals).
std::string NumberText(const Value& n);
// The same with the given width and decimals, rounded half away from zero.
std::string NumberText(const Value& n, int width, int decimals);
// NumberText without the leading blanks: 12, 2.50.
std::string PlainNumberText(const Value& n);
// Appends PlainNumberText(n) to out, without building it apart when no rounding is needed.
void AppendPlainNumberText(const Value& n, std::string& out);
// Reads an optional sign, digits and one decimal point with digits after leading blanks; stops at
// the first other byte. Display decimals are the digits read after the point. 0 when no digits.
Value TextToNumber(std::string_view s);

// Fixed-width upper-case hexadecimal digits of n (at least `width` digits) / value of hex digits.
std::string HexText(int64_t n, int width);
int64_t HexToNumber(std::string_view s);

}  // namespace tarnik
