// Number rules: arithmetic, display decimals, rounding and the text forms.
#include "core/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"

using namespace tarnik;

namespace {

// Builds a double that carries its own count of display decimals, the form each row below checks
// through IsDouble and Decimals.
Value D(double x, int decimals) { return Value::Double(x, decimals); }

}  // namespace

TEST(NumberTest, ArithmeticKeepsFormsAndDecimals) {
    struct Row {
        const char* id;
        Value result;
        bool isDouble;
        double value;
        int decimals;
    };
    // Each result is computed while the array is built, so a call that throws fails the whole test
    // before any row is checked. Decimals follow the operation: a sum takes the larger count (1.5
    // with 1 and 1.25 with 2 give 2.75 with 2), and a product adds them (1 + 2 gives 3.375 with
    // 3). Integer results that overflow int64 become doubles with 0 decimals. INT64_MIN modulus -1
    // stays the integer 0. Rounding -2.5 to 0 places gives the integer -3.
    const Row rows[] = {
        {"int+int", Add(Value(2), Value(3)), false, 5, 0},
        {"int+double", Add(Value(2), D(0.25, 2)), true, 2.25, 2},
        {"sum takes larger decimals", Add(D(1.5, 1), D(1.25, 2)), true, 2.75, 2},
        {"difference", Subtract(D(5.5, 1), Value(2)), true, 3.5, 1},
        {"product adds decimals", Multiply(D(1.5, 1), D(2.25, 2)), true, 3.375, 3},
        {"exact division is a double with 2 decimals", Divide(Value(10), Value(2)), true, 5, 2},
        {"overflowing sum becomes a double", Add(Value(INT64_MAX), Value(1)), true, 9223372036854775808.0, 0},
        {"overflowing product becomes a double", Multiply(Value(INT64_MAX), Value(2)), true, 18446744073709551614.0, 0},
        {"negating the smallest integer", Negate(Value(INT64_MIN)), true, 9223372036854775808.0, 0},
        {"modulus of the smallest integer by -1", Modulus(Value(INT64_MIN), Value(-1)), false, 0, 0},
        {"round half away", Round(D(2.345, 3), 2), true, 2.35, 2},
        {"round negative half away", Round(D(-2.5, 1), 0), false, -3, 0},
        {"integer part", IntegerPart(D(-7.9, 1)), false, -7, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // Form, value and decimals are checked separately, because a value can be right in the
        // wrong form, such as 5 held as an integer instead of 5.00.
        ASSERT_TRUE(row.result.IsNumber());
        EXPECT_EQ(row.result.IsDouble(), row.isDouble);
        EXPECT_DOUBLE_EQ(row.result.AsDouble(), row.value);
        EXPECT_EQ(row.result.Decimals(), row.decimals);
    }
}

TEST(NumberTest, DivisionByZeroAndWrongKindsRaise) {
    // An integer zero and a double zero both raise, and so does mixing a number with a text.
    EXPECT_THROW(Divide(Value(1), Value(0)), RuntimeError);
    EXPECT_THROW(Divide(Value(1), D(0.0, 2)), RuntimeError);
    EXPECT_THROW(Modulus(Value(1), Value(0)), RuntimeError);
    EXPECT_THROW(Add(Value(1), Value("1")), RuntimeError);
    // The throwing call is repeated only to inspect the error: its subcode, the operator text "/"
    // and at least one named frame. The EXPECT_THROW above already fails if nothing is thrown.
    try {
        Divide(Value(1), Value(0));
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.Subcode(), static_cast<int>(ErrorCode::DivisionByZero));
        EXPECT_EQ(e.Operation(), "/");
        ASSERT_FALSE(e.Frames().empty());
        EXPECT_FALSE(e.Frames()[0].name.empty());
    }
}

TEST(NumberTest, NumberText) {
    // The field is 10 wide (20 for large magnitudes), widened by the point and the decimals.
    auto field = [](size_t width, std::string digits) { return std::string(width - digits.size(), ' ') + digits; };
    struct Row {
        Value n;
        std::string text;
        std::string plain;
    };
    const Row rows[] = {
        {Value(12), field(10, "12"), "12"},
        {D(2.5, 2), field(13, "2.50"), "2.50"},
        {Divide(Value(10), Value(2)), field(13, "5.00"), "5.00"},
        {Value(-3), field(10, "-3"), "-3"},
        {Value(12345678901LL), field(20, "12345678901"), "12345678901"},
        {Value(-1000000000), field(20, "-1000000000"), "-1000000000"},
        {D(-0.001, 2), field(13, "0.00"), "0.00"},
        {D(0.125, 2), field(13, "0.13"), "0.13"},
        {Value::Integer(5, 2), field(13, "5.00"), "5.00"},
        // Too wide for its field: the field fills with asterisks, the plain text has no field.
        {D(1e20, 0), std::string(20, '*'), "100000000000000000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plain);
        EXPECT_EQ(NumberText(row.n), row.text);
        EXPECT_EQ(PlainNumberText(row.n), row.plain);
    }
    // An explicit width and count of decimals override the value's own. The double 2.675, stored
    // just below 2.675, still shows as 2.68.
    EXPECT_EQ(NumberText(D(3.14159, 5), 8, 2), "    3.14");
    EXPECT_EQ(NumberText(Value(123456), 4, 0), "****");
    EXPECT_EQ(NumberText(D(2.675, 3), 20, 2), field(20, "2.68"));
}

TEST(NumberTest, AppendedPlainTextMatchesPlainTextForEveryDouble) {
    // The appending form takes shortcuts for decimal-looking doubles; it must never differ.
    std::vector<double> samples = {0.0, -0.0, 0.5, -0.5, 0.125, 2.675, 1e15, 1.5e16, 123456789.123,
                                   -0.001, 0.1 + 0.2, 1e-7, 9007199254740993.0, 5e-324, 1e300};
    // A fixed seed keeps the 6000 random samples the same on every run. Half of them are
    // decimal-looking (an integer in [-1000000, 999999] over 10^0 to 10^11). The other half are
    // binary fractions, a mantissa under 1000000 scaled by 2^-60 to 2^19.
    std::mt19937_64 random(5);
    for (int i = 0; i < 3000; ++i) {
        const double scale = std::pow(10.0, static_cast<int>(random() % 12));
        samples.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000000) - 1000000) / scale);
        samples.push_back(std::ldexp(static_cast<double>(random() % 1000000), static_cast<int>(random() % 80) - 60));
    }
    for (double x : samples) {
        for (int decimals : {0, 1, 2, 3, 5, 8, 15, 16, 20}) {
            const Value n = Value::Double(x, decimals);
            // The prefix checks that appending keeps what the string already holds. The ASSERT
            // stops at the first mismatch and reports its x and decimals.
            std::string appended = "prefix:";
            AppendPlainNumberText(n, appended);
            ASSERT_EQ(appended, "prefix:" + PlainNumberText(n)) << x << " with " << decimals;
        }
    }
}

TEST(NumberTest, TextToNumber) {
    struct Row {
        const char* text;
        double value;
        int decimals;
        bool isDouble;
    };
    // Only the leading number is read and the rest is ignored. A comma is not a point, so "1,5"
    // gives 1. Decimals count every digit after the point, trailing zeros included ("-3.250" has
    // 3). Empty text, letters or a lone sign give the integer 0. Twenty nines do not fit int64 and
    // give a double with 0 decimals.
    const Row rows[] = {
        {"12abc", 12, 0, false},
        {"-3.250", -3.25, 3, true},
        {"1,5", 1, 0, false},
        {"  +7", 7, 0, false},
        {"", 0, 0, false},
        {"abc", 0, 0, false},
        {".5", 0.5, 1, true},
        {"-", 0, 0, false},
        {"99999999999999999999", 1e20, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Value n = TextToNumber(row.text);
        EXPECT_DOUBLE_EQ(n.AsDouble(), row.value);
        EXPECT_EQ(n.Decimals(), row.decimals);
        EXPECT_EQ(n.IsDouble(), row.isDouble);
    }
}

TEST(NumberTest, SaturationAndClampHandleEveryDouble) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN saturates to 0 and out-of-range values to the int64 ends. In-range values truncate
    // toward zero (-2.9 gives -2). Clamp sends NaN to the lower bound, and IntegerPart keeps NaN.
    EXPECT_EQ(SaturatingInt64(nan), 0);
    EXPECT_EQ(SaturatingInt64(inf), INT64_MAX);
    EXPECT_EQ(SaturatingInt64(-inf), INT64_MIN);
    EXPECT_EQ(SaturatingInt64(1e300), INT64_MAX);
    EXPECT_EQ(SaturatingInt64(-2.9), -2);
    EXPECT_EQ(Clamp(nan, 0, 255), 0);
    EXPECT_EQ(Clamp(300, 0, 255), 255);
    EXPECT_EQ(Clamp(-inf, 0, 255), 0);
    EXPECT_TRUE(std::isnan(IntegerPart(D(nan, 0)).AsDouble()));
}

TEST(NumberTest, HexText) {
    // Output is zero-padded to the width with uppercase digits, and input is accepted in either
    // case.
    EXPECT_EQ(HexText(255, 4), "00FF");
    EXPECT_EQ(HexText(0, 1), "0");
    EXPECT_EQ(HexToNumber("ff"), 255);
    EXPECT_EQ(HexToNumber("1A2b"), 0x1A2B);
}
