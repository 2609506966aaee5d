// The shared value helpers.
#include "core/helpers.h"

#include <gtest/gtest.h>

#include "core/datetime.h"
#include "core/number.h"

using namespace tarnik;

// Keys compare case-sensitively, so "A" misses "a". The default is also returned when the
// container is not a hash at all.
TEST(HelpersTest, HGetReadsWithDefault) {
    Value h = Value::NewHash();
    h.AsHash().Set("a", Value(1));
    EXPECT_EQ(HGet(h, "a", Value(0)).Int(), 1);
    EXPECT_EQ(HGet(h, "A", Value(9)).Int(), 9);
    EXPECT_EQ(HGet(Value("not a hash"), "a", Value(5)).Int(), 5);
    EXPECT_TRUE(HashGet(h, "b").IsNil());
}

// The two text forms differ only for a quotient: 10/2 shows "5.00" through ValueString but "5"
// through ValorAString. False and nil give empty text, true gives "1", and a date gives MM/DD/YY.
TEST(HelpersTest, TextForms) {
    struct Row {
        const char* id;
        Value v;
        std::string valueString;
        std::string valorAString;
    };
    const Row rows[] = {
        {"nil", Value(), "", ""},
        {"string", Value(" x "), " x ", " x "},
        {"quotient", Divide(Value(10), Value(2)), "5.00", "5"},
        {"decimal", Value::Double(2.5, 2), "2.50", "2.50"},
        {"integer", Value(-7), "-7", "-7"},
        {"true", Value(true), "1", "1"},
        {"false", Value(false), "", ""},
        {"date", MakeDate(2024, 3, 5), "03/05/24", "03/05/24"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(ValueString(row.v), row.valueString);
        EXPECT_EQ(ValorAString(row.v), row.valorAString);
    }
    EXPECT_EQ(EngineValueString(MakeDate(2024, 3, 5)), "20240305");
    EXPECT_EQ(ImageValorAString(Value(true)), ".T.");
    EXPECT_EQ(ImageValorAString(Value()), "");
}

TEST(HelpersTest, NumbersOfValues) {
    // A comma is read as the decimal separator, true counts as 1 and an array counts as 0.
    EXPECT_DOUBLE_EQ(ValueNumber(Value("1,5")).AsDouble(), 1.5);
    EXPECT_EQ(ValueNumber(Value(true)).Int(), 1);
    EXPECT_EQ(ValueNumber(Value::NewArray()).Int(), 0);
    // A quotient carries only the decimals its text form shows.
    EXPECT_DOUBLE_EQ(NumeroDeValor(Divide(Value(1), Value(3))).AsDouble(), 0.33);
    // Only the leading number is read, and the trailing " kg" is ignored.
    EXPECT_DOUBLE_EQ(NumeroDeValor(Value("12.50 kg")).AsDouble(), 12.5);
}

TEST(HelpersTest, NumericLooking) {
    struct Row {
        Value v;
        bool numeric;
    };
    // Digits with any number of dots or commas, a leading minus and surrounding blanks count as
    // numeric, even "1.2.3". An exponent, a trailing minus, an inner blank, empty text, a lone
    // plus, booleans and nil do not.
    const Row rows[] = {
        {Value("1.2.3"), true}, {Value("1,5"), true}, {Value("-,5"), true}, {Value(" 42 "), true},
        {Value("1e5"), false},  {Value("5-"), false}, {Value("1 000"), false}, {Value(""), false},
        {Value("+"), false},    {Value(3), true},     {Value(true), false},   {Value(), false},
    };
    for (const Row& row : rows) {
        // Strings are traced by their text, and other kinds by their type letter.
        SCOPED_TRACE(row.v.IsString() ? std::string(row.v.Str()) : std::string(1, row.v.TypeLetter()));
        EXPECT_EQ(EsNumerico(row.v), row.numeric);
    }
}
