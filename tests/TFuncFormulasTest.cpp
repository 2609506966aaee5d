// The formula function library: dispatch, every function with good and bad arguments, pictures,
// date reading and writing, and file loading. The wall clock is fixed at 2024-03-15 14:30:00.
#include "engine/TFuncFormulas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "core/datetime.h"
#include "core/error.h"
#include "core/file.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"

using namespace tarnik;

namespace {

// Milliseconds counted from Julian day 0: the day times 86,400,000, plus (14*3600 + 30*60) * 1000
// = 52,200,000 for the time of day. The int64_t factor keeps the product 64-bit.
const int64_t kFixedClock = JulianDay(2024, 3, 15) * 86400000 + (14 * 3600 + 30 * 60) * int64_t(1000);

// A number as written: "2.50" is a double with two decimals, "3" an integer.
Value N(std::string_view text) { return TextToNumber(text); }

// Builds an array Value from its items in order. It is used for argument lists passed as a single
// value and for list arguments.
Value List(std::initializer_list<Value> items) {
    Value list = Value::NewArray();
    for (const Value& item : items) list.AsArray().Append(item);
    return list;
}

// Kind, integer or double form, and the literal rendering with display decimals.
std::string Describe(const Value& v) {
    // The type letter, then "d" or "i" for numbers, then the literal form. So a double "2.00" and
    // an integer "2" describe differently even though they are equal in value, and a failed
    // EXPECT_EQ prints both sides readably.
    std::string out(1, v.TypeLetter());
    if (v.IsNumber()) out += v.IsDouble() ? "d" : "i";
    return out + " " + ValueToExpression(v);
}

// One table case. id labels the trace, name is the formula name given to Ejecutar, and expected is
// compared through Describe.
struct Call {
    const char* id;
    const char* name;
    std::vector<Value> args;
    Value expected;
};

class TFuncFormulasTest : public ::testing::Test {
protected:
    // Every test sees the same wall clock, so DATE, NOW and a bare HOUR give fixed answers.
    void SetUp() override { SetWallClockForTesting(kFixedClock); }
    void TearDown() override {
        // Puts the clock back with 0 and ends the library, which empties its function map and plan
        // cache as the lifecycle test shows.
        SetWallClockForTesting(0);
        library->End();
    }

    // Packs the arguments into one array Value and dispatches by formula name, the same path a
    // formula takes.
    Value Run(const char* name, const std::vector<Value>& args) {
        Value list = Value::NewArray();
        for (const Value& arg : args) list.AsArray().Append(arg);
        return library->Ejecutar(Value(name), list);
    }

    // Compares through Describe, so a case fails on a wrong kind, integer/double form or decimals,
    // not only on a wrong value.
    void ExpectCalls(const std::vector<Call>& calls) {
        for (const Call& call : calls) {
            SCOPED_TRACE(call.id);
            EXPECT_EQ(Describe(Run(call.name, call.args)), Describe(call.expected));
        }
    }

    // A new library per test, made through New, the only way to build one.
    Ref<TFuncFormulas> library = TFuncFormulas::New();
};

// A default-constructed Value is nil. It stands for an argument passed explicitly as nil, as
// against one left out.
const Value kNil;

}  // namespace

// ---- Lifecycle and dispatch ----

TEST_F(TFuncFormulasTest, LifecycleFillsAndEmptiesTheMaps) {
    // 42 formula names, stored upper case as keys. Each value is the display name of the method
    // that implements it, e.g. STRPOS to StrPos.
    const Hash& names = library->hFunciones.AsHash();
    EXPECT_EQ(names.Len(), 42u);
    EXPECT_EQ(Describe(HGet(library->hFunciones, "STRPOS")), Describe(Value("StrPos")));
    EXPECT_EQ(Describe(HGet(library->hFunciones, "HB_MEMOREAD")), Describe(Value("hb_MemoRead")));
    EXPECT_EQ(Describe(HGet(library->hFunciones, "NULL")), Describe(Value("NULL")));
    EXPECT_EQ(Describe(HGet(library->hFunciones, "VAL")), Describe(Value("Val")));
    EXPECT_EQ(Describe(names.Entries().front().key), Describe(Value("ABS")));
    EXPECT_EQ(Describe(names.Entries().back().key), Describe(Value("YEAR")));
    // A new library has its names filled but is not yet created, and it has no cached Transform
    // plan.
    EXPECT_FALSE(library->lCreated);
    EXPECT_TRUE(library->hTransformPlanCache.AsHash().Empty());

    // Create returns the library itself, so the flag can be read from the call's result.
    EXPECT_TRUE(library->Create().lCreated);
    Run("TRANSFORM", {N("1"), Value("999")});
    // One Transform with one picture leaves exactly one plan in the cache.
    EXPECT_EQ(library->hTransformPlanCache.AsHash().Len(), 1u);

    // End undoes both: it clears the created flag and empties the name map and the plan cache.
    library->End();
    EXPECT_FALSE(library->lCreated);
    EXPECT_TRUE(library->hFunciones.AsHash().Empty());
    EXPECT_TRUE(library->hTransformPlanCache.AsHash().Empty());
}

TEST_F(TFuncFormulasTest, TravelsAsAValueAndOffersItsMethods) {
    // A Ref converts to a Value, and ObjectAs gets back the very same object, not a copy.
    Value held = library;
    TFuncFormulas* back = ObjectAs<TFuncFormulas>(held);
    ASSERT_EQ(back, library.get());
    EXPECT_EQ(back->ClassName(), "TFuncFormulas");
    // Methods are found by display name. MID is neither a method nor one of the formula names.
    for (const char* method : {"End", "Ejecutar", "Transform", "MaxArray", "hb_MemoRead"}) {
        SCOPED_TRACE(method);
        EXPECT_TRUE(back->HasMethod(method));
    }
    EXPECT_FALSE(back->HasMethod("MID"));
}

// Without a default constructor, libraries can only come from New.
static_assert(!std::is_default_constructible_v<TFuncFormulas>, "a library is made by New only");

TEST_F(TFuncFormulasTest, FunctionsAnswerByTheirDisplayNames) {
    struct Row {
        const char* name;
        std::vector<Value> args;
        Value expected;
    };
    // hb_MemoRead with no argument gives "". MaxArray takes its arguments as separate values.
    // Ejecutar called as a method takes a name, here lower case, and an argument list.
    const Row rows[] = {
        {"Upper", {Value("abc")}, Value("ABC")},
        {"Left", {Value("abc"), Value(2)}, Value("ab")},
        {"hb_MemoRead", {}, Value("")},  // a missing argument takes the function's default
        {"MaxArray", {Value(2), Value(7), Value(5)}, Value(7)},
        {"Ejecutar", {Value("left"), List({Value("abc"), Value(2)})}, Value("ab")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Describe(library->Invoke(row.name, row.args)), Describe(row.expected));
    }
    // Create invoked by name returns the library wrapped as a Value.
    EXPECT_EQ(ObjectAs<TFuncFormulas>(library->Invoke("Create")), library.get());
    // Invoke matches display names such as "Upper", so the formula name UPPER is no method and the
    // call throws instead of answering with an error text.
    EXPECT_THROW(library->Invoke("UPPER"), RuntimeError);  // the formula name is no method name
}

TEST_F(TFuncFormulasTest, DispatchNormalisesTheNameAndTheArgumentList) {
    // An unknown name is not an exception: it answers with a text naming it. A nil name leaves
    // nothing after the colon.
    EXPECT_EQ(Describe(library->Ejecutar(Value("FOO"), List({}))), Describe(Value("[Funcion no implementada: FOO]")));
    EXPECT_EQ(Describe(library->Ejecutar(Value("MID"), List({}))), Describe(Value("[Funcion no implementada: MID]")));
    EXPECT_EQ(Describe(library->Ejecutar(kNil, List({}))), Describe(Value("[Funcion no implementada: ]")));
    // The name is trimmed and upper-cased before lookup, so "  upper " finds UPPER.
    EXPECT_EQ(Describe(library->Ejecutar(Value("  upper "), List({Value("abc")}))), Describe(Value("ABC")));
    // A list that is not an array counts as empty: Len of the default "".
    EXPECT_EQ(Describe(library->Ejecutar(Value("LEN"), Value("abcdef"))), Describe(N("0")));
    // Ejecutar also accepts a C string name and a plain array of Values.
    const Value args[] = {Value("abc"), N("2")};
    EXPECT_EQ(Describe(library->Ejecutar("LEFT", args)), Describe(Value("ab")));
}

// A position FunctionIndex gives calls the very function Ejecutar finds by that name, however the
// name is written; a name outside the table has none, and a position outside it calls nothing.
TEST_F(TFuncFormulasTest, FunctionsAreCalledByTheirPositions) {
    // One text with inner spaces and two numbers, so functions of one, two or three arguments all
    // get something to work on.
    const Value args[] = {Value(" a\xC3\xB1o "), N("2"), N("1")};
    std::vector<int> positions;
    for (const Hash::Entry& entry : library->hFunciones.AsHash()) {
        const std::string name(entry.key.Str());
        if (name == "LOADFILE" || name == "HB_MEMOREAD" || name == "DATE" || name == "NOW") continue;
        // Three spellings of each name: the stored upper-case key, lower case padded with spaces,
        // and the display name. All must give the same position.
        for (const std::string& written : {name, " " + Lower(name) + " ", std::string(entry.value.Str())}) {
            SCOPED_TRACE(written);
            const int position = TFuncFormulas::FunctionIndex(written);
            ASSERT_GE(position, 0);
            EXPECT_EQ(position, TFuncFormulas::FunctionIndex(name));
            // Calling by position must answer exactly as calling by name does, kind and decimals
            // included.
            EXPECT_EQ(Describe(library->EjecutarEn(position, args)), Describe(library->Ejecutar(written, args)));
        }
        positions.push_back(TFuncFormulas::FunctionIndex(name));
    }
    std::sort(positions.begin(), positions.end());
    // After sorting, no two neighbours are equal, so no two formula names share a position.
    EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
    // Only an exact name after trimming and case folding has a position. The empty name, MID, and
    // near misses with a suffix all give -1.
    for (std::string_view unknown : {"", "MID", "UPPER$", "UPPERX"}) EXPECT_EQ(TFuncFormulas::FunctionIndex(unknown), -1);
    EXPECT_TRUE(library->EjecutarEn(-1, args).IsNil());
    // A position equal to the number of functions, like -1, calls nothing and gives nil.
    EXPECT_TRUE(library->EjecutarEn(static_cast<int>(library->hFunciones.AsHash().Len()), args).IsNil());
}

// Every function, under many odd argument lists, answers with a value and never throws.
TEST_F(TFuncFormulasTest, EveryFunctionIsTotal) {
    Value hash = Value::NewHash();
    hash.AsHash().Set("a", N("1"));
    // Each list probes one edge for every function: nothing, nils, logicals, letters, empty texts,
    // containers and the library object, the int64 extremes, huge and fractional numbers, double
    // extremes, edge dates and timestamps, NUL and broken UTF-8 bytes, picture-like texts, and
    // counts of a trillion.
    const std::vector<std::vector<Value>> argumentLists = {
        {},
        {kNil, kNil, kNil, kNil, kNil},
        {Value(true), Value(false), Value(true), Value(false), Value(true)},
        {Value("x"), Value("y"), Value("z"), Value("w"), Value("v")},
        {Value(""), Value(""), Value(""), Value(""), Value("")},
        {List({N("1")}), hash, List({}), Value::NewHash(), library},
        {Value(INT64_MIN), Value(INT64_MIN), Value(INT64_MIN), Value(INT64_MIN), Value(INT64_MIN)},
        {Value(INT64_MAX), Value(INT64_MAX), Value(INT64_MAX), Value(INT64_MAX), Value(INT64_MAX)},
        {N("1e308"), N("-99999999999999999999999"), N("99999999999999999999.5"), N("-.5"), N("0")},
        {Value::Double(1e300, 2), Value::Double(-1e300, 2), Value::Double(1e-300, 2), N("3"), N("2")},
        {Value::Date(0), Value::Date(JulianDay(2024, 2, 29)), Value::Timestamp(-1), Value::Timestamp(INT64_MAX), N("1")},
        {Value(std::string("a\0b/c:d", 7)), Value("\xC3"), Value("\xE1\xE9"), Value("/ / /"), Value(":")},
        {Value("99/99/9999"), Value("@E"), Value("@e 9,999.99"), Value("."), Value(",")},
        {Value("x"), Value("-"), Value("-"), Value("1000000000000"), Value("1000000000000")},
    };
    for (const Hash::Entry& entry : library->hFunciones.AsHash()) {
        std::string name(entry.key.Str());
        if (name == "LOADFILE" || name == "HB_MEMOREAD") continue;  // the file tests cover them
        for (size_t i = 0; i < argumentLists.size(); ++i) {
            SCOPED_TRACE(name + " argument list " + std::to_string(i));
            // Only the absence of exceptions is checked here; the results are left unchecked.
            EXPECT_NO_THROW(Run(name.c_str(), argumentLists[i]));
        }
    }
}

// ---- Text functions ----

TEST_F(TFuncFormulasTest, TrimAndCaseFunctions) {
    // A number is first turned into its text without display decimals, so 5.00 trims to "5". The
    // logical true becomes "1", and nil becomes "".
    ExpectCalls({
        {"AllTrim both sides", "ALLTRIM", {Value("  a b  ")}, Value("a b")},
        {"AllTrim number", "ALLTRIM", {N("5.00")}, Value("5")},
        {"AllTrim default", "ALLTRIM", {}, Value("")},
        {"LTrim leading only", "LTRIM", {Value(" \tx ")}, Value("x ")},
        {"RTrim trailing blanks", "RTRIM", {Value(" x  ")}, Value(" x")},
        {"Upper ASCII", "UPPER", {Value("abc1")}, Value("ABC1")},
        {"Upper true is 1", "UPPER", {Value(true)}, Value("1")},
        {"Lower", "LOWER", {Value("ÀB")}, Value("àb")},
        {"Lower nil", "LOWER", {kNil}, Value("")},
    });
}

TEST_F(TFuncFormulasTest, LengthAndCutsCountUtf8Characters) {
    const Value word("Hello");
    const Value accented("añoé");  // four characters, six bytes
    // Counts and positions are in characters, not bytes. A numeric count may be given as text,
    // while a missing or non-numeric count gives the error text. SubStr reads a start of 0 as 1,
    // counts a negative start back from the end, clamps -99 to the first character, and truncates
    // 2.9 to 2.
    ExpectCalls({
        {"Len ASCII", "LEN", {word}, N("5")},
        {"Len UTF-8", "LEN", {accented}, N("4")},
        {"Len number", "LEN", {N("12.50")}, N("5")},
        {"Len default", "LEN", {}, N("0")},
        {"Left 2", "LEFT", {word, N("2")}, Value("He")},
        {"Left 0", "LEFT", {word, N("0")}, Value("")},
        {"Left negative", "LEFT", {word, N("-1")}, Value("")},
        {"Left past the end", "LEFT", {word, N("99")}, word},
        {"Left UTF-8", "LEFT", {accented, N("2")}, Value("añ")},
        {"Left count text", "LEFT", {word, Value("3")}, Value("Hel")},
        {"Left bad count", "LEFT", {word, Value("x")}, Value("[Funcion Left no valida]")},
        {"Left missing count", "LEFT", {word}, Value("[Funcion Left no valida]")},
        {"Right 2", "RIGHT", {word, N("2")}, Value("lo")},
        {"Right 0", "RIGHT", {word, N("0")}, Value("")},
        {"Right whole", "RIGHT", {word, N("5")}, word},
        {"Right UTF-8", "RIGHT", {accented, N("3")}, Value("ñoé")},
        {"Right bad count", "RIGHT", {word, kNil}, Value("[Funcion Right no valida]")},
        {"SubStr 2 for 3", "SUBSTR", {word, N("2"), N("3")}, Value("ell")},
        {"SubStr from -3", "SUBSTR", {word, N("-3")}, Value("llo")},
        {"SubStr from 0", "SUBSTR", {word, N("0")}, word},
        {"SubStr from 9", "SUBSTR", {word, N("9")}, Value("")},
        {"SubStr from -99", "SUBSTR", {word, N("-99"), N("2")}, Value("He")},
        {"SubStr length 0", "SUBSTR", {word, N("2"), N("0")}, Value("")},
        {"SubStr past the end", "SUBSTR", {word, N("4"), N("10")}, Value("lo")},
        {"SubStr UTF-8", "SUBSTR", {accented, N("2"), N("2")}, Value("ño")},
        {"SubStr UTF-8 from the end", "SUBSTR", {accented, N("-1")}, Value("é")},
        {"SubStr bad start", "SUBSTR", {word, Value("a")}, Value("[Funcion SubStr no valida]")},
        {"SubStr missing start", "SUBSTR", {word}, Value("[Funcion SubStr no valida]")},
        {"SubStr bad length", "SUBSTR", {word, N("1"), Value("a")}, Value("[Funcion SubStr no valida]")},
        {"SubStr decimal start", "SUBSTR", {word, N("2.9"), N("1")}, Value("e")},
    });
}

TEST_F(TFuncFormulasTest, SearchesCountBytes) {
    const Value dashed("a-b-c");
    // At and RAt take the search first and give 1-based byte positions, e.g. "-" in "a-b-c" at 2.
    // StrPos takes the text first and an occurrence number, and gives a 0-based byte offset, so 1
    // for the first dash and 3 for the second. It gives -1 when there is no such occurrence. After
    // a match, the search resumes past its end, so "aa" occurs only twice in "aaaa", at offsets 0
    // and 2.
    ExpectCalls({
        {"At first", "AT", {Value("-"), dashed}, N("2")},
        {"At absent", "AT", {Value("x"), dashed}, N("0")},
        {"At empty search", "AT", {Value(""), dashed}, N("0")},
        {"At bytes after UTF-8", "AT", {Value("b"), Value("ñb")}, N("3")},
        {"RAt last", "RAT", {Value("-"), dashed}, N("4")},
        {"RAt absent", "RAT", {Value("x"), dashed}, N("0")},
        {"RAt default search", "RAT", {}, N("0")},
        {"StrPos first", "STRPOS", {dashed, Value("-")}, N("1")},
        {"StrPos second", "STRPOS", {dashed, Value("-"), N("2")}, N("3")},
        {"StrPos third missing", "STRPOS", {dashed, Value("-"), N("3")}, N("-1")},
        {"StrPos absent", "STRPOS", {dashed, Value("x")}, N("-1")},
        {"StrPos empty search", "STRPOS", {dashed, Value("")}, N("-1")},
        {"StrPos occurrence 0", "STRPOS", {dashed, Value("-"), N("0")}, N("-1")},
        {"StrPos occurrence not numeric", "STRPOS", {dashed, Value("-"), Value("x")}, N("-1")},
        {"StrPos passed nil occurrence", "STRPOS", {dashed, Value("-"), kNil}, N("-1")},
        {"StrPos no overlap", "STRPOS", {Value("aaaa"), Value("aa"), N("2")}, N("2")},
        {"StrPos no third", "STRPOS", {Value("aaaa"), Value("aa"), N("3")}, N("-1")},
        {"Contains", "CONTAINS", {dashed, Value("b-")}, Value(true)},
        {"Contains absent", "CONTAINS", {dashed, Value("x")}, Value(false)},
        {"Contains empty search", "CONTAINS", {dashed, Value("")}, Value(true)},
        {"Contains nil text", "CONTAINS", {kNil, Value("")}, Value(false)},
        {"Contains nil search", "CONTAINS", {dashed, kNil}, Value(false)},
        {"Contains number", "CONTAINS", {N("12.50"), Value("2.5")}, Value(true)},
        {"Contains is exact", "CONTAINS", {dashed, Value("B")}, Value(false)},
    });
}

TEST_F(TFuncFormulasTest, StrTranReplacesWithinRange) {
    const Value dashed("a-b-c");
    const Value plus("+");
    // The fourth argument is a 1-based character position, not an occurrence: from position 3 only
    // the dash at position 4 is replaced. A start below 1 counts as 1. A count of 0 or below
    // replaces nothing, while a nil count replaces all. With no replacement given, the matches are
    // removed.
    ExpectCalls({
        {"all", "STRTRAN", {dashed, Value("-"), plus}, Value("a+b+c")},
        {"count 1", "STRTRAN", {dashed, Value("-"), plus, N("1"), N("1")}, Value("a+b-c")},
        {"start 3", "STRTRAN", {dashed, Value("-"), plus, N("3")}, Value("a-b+c")},
        {"count 0", "STRTRAN", {dashed, Value("-"), plus, N("1"), N("0")}, dashed},
        {"negative count", "STRTRAN", {dashed, Value("-"), plus, N("1"), N("-2")}, dashed},
        {"start past the end", "STRTRAN", {dashed, Value("-"), plus, N("99")}, dashed},
        {"start below 1", "STRTRAN", {dashed, Value("-"), plus, N("-5")}, Value("a+b+c")},
        {"default replacement", "STRTRAN", {dashed, Value("-")}, Value("abc")},
        {"empty search", "STRTRAN", {dashed, Value("")}, dashed},
        {"longer replacement", "STRTRAN", {Value("aXa"), Value("a"), Value("bb")}, Value("bbXbb")},
        {"no overlap", "STRTRAN", {Value("aaa"), Value("aa"), Value("b")}, Value("ba")},
        {"nil count means all", "STRTRAN", {dashed, Value("-"), plus, N("1"), kNil}, Value("a+b+c")},
    });
}

TEST_F(TFuncFormulasTest, StrTranRefusesAnUnboundedResult) {
    Value big(std::string(size_t(1) << 10, 'a'));
    // The result would be 1,024 × 65,536 = 67,108,864 bytes. The call answers with the error text
    // instead of building it.
    Value replacement(std::string(size_t(1) << 16, 'b'));  // 1024 x 64 KB exceeds 64 MB
    EXPECT_EQ(Describe(Run("STRTRAN", {big, Value("a"), replacement})), Describe(Value("[Funcion StrTran no valida]")));
}

TEST_F(TFuncFormulasTest, ChrTakesTheIntegerPartModulo256) {
    // The code is truncated, then reduced modulo 256, so 321 gives 65 and the text "66.9" gives
    // 66. A negative, non-numeric or missing code gives the error text.
    ExpectCalls({
        {"A", "CHR", {N("65")}, Value("A")},
        {"text code", "CHR", {Value("66.9")}, Value("B")},
        {"wraps", "CHR", {N("321")}, Value("A")},
        {"zero", "CHR", {N("0")}, Value(std::string(1, '\0'))},
        {"negative", "CHR", {N("-1")}, Value("[Funcion Chr no valida]")},
        {"word", "CHR", {Value("x")}, Value("[Funcion Chr no valida]")},
        {"nil", "CHR", {}, Value("[Funcion Chr no valida]")},
    });
}

// ---- Number functions ----

TEST_F(TFuncFormulasTest, NumberFunctions) {
    // Round goes half away from zero. Negative places round to tens and beyond, so 1255 gives
    // 1260. Extra places pad the decimals: 1.5 to 3 places gives 1.500. Val reads only the leading
    // number and keeps its written decimals. A comma or a second point ends it, so " -3,5" gives
    // -3. A text with no number gives 0, not the error text.
    ExpectCalls({
        {"Abs text", "ABS", {Value("-2.5")}, N("2.5")},
        {"Abs integer", "ABS", {N("-7")}, N("7")},
        {"Abs word", "ABS", {Value("abc")}, Value("[Funcion Abs no valida]")},
        {"Abs nil", "ABS", {}, Value("[Funcion Abs no valida]")},
        {"Int", "INT", {N("-7.9")}, N("-7")},
        {"Int text", "INT", {Value("3,9")}, N("3")},
        {"Int word", "INT", {Value("x")}, Value("[Funcion Int no valida]")},
        {"Round half up", "ROUND", {N("2.5")}, N("3")},
        {"Round half away", "ROUND", {N("-2.5")}, N("-3")},
        {"Round 2 places", "ROUND", {N("2.345"), N("2")}, N("2.35")},
        {"Round to tens", "ROUND", {N("1255"), N("-1")}, N("1260")},
        {"Round up to more places", "ROUND", {N("1.5"), N("3")}, N("1.500")},
        {"Round word", "ROUND", {Value("abc")}, Value("[Funcion Round no valida]")},
        {"Round bad places", "ROUND", {N("1"), Value("x")}, Value("[Funcion Round no valida]")},
        {"Round passed nil places", "ROUND", {N("1"), kNil}, Value("[Funcion Round no valida]")},
        {"Exp10 integral", "EXP10", {N("3")}, N("1000")},
        {"Exp10 negative", "EXP10", {N("-2")}, N("0.01")},
        {"Exp10 zero", "EXP10", {Value("0")}, N("1")},
        {"Exp10 word", "EXP10", {Value("x")}, Value("[Funcion Exp10 no valida]")},
        {"Exp10 overflow", "EXP10", {N("400")}, Value("[Funcion Exp10 no valida]")},
        {"Val kg", "VAL", {Value("12.50 kg")}, N("12.50")},
        {"Val word", "VAL", {Value("abc")}, N("0")},
        {"Val comma", "VAL", {Value(" -3,5")}, N("-3")},
        {"Val plus", "VAL", {Value("+4")}, N("4")},
        {"Val second point stops", "VAL", {Value("1.2.3")}, N("1.2")},
        {"Val leading point", "VAL", {Value(".5")}, N(".5")},
        {"Val default", "VAL", {}, N("0")},
        {"Val number", "VAL", {N("2.50")}, N("2.50")},
    });
}

TEST_F(TFuncFormulasTest, StrPadsToWidth) {
    // The default width is 10. A number too wide for the width fills it with asterisks, as do more
    // decimals than the width allows. Negative decimals count as none, and 2.5 rounds half away to
    // 3. An absurd width is refused with the error text.
    ExpectCalls({
        {"pi", "STR", {N("3.14159"), N("8"), N("2")}, Value("    3.14")},
        {"too wide", "STR", {N("123456"), N("4")}, Value("****")},
        {"nil", "STR", {}, Value("          ")},
        {"blank text", "STR", {Value(" "), N("3")}, Value("   ")},
        {"word", "STR", {Value("abc")}, Value("[Funcion Str no valida]")},
        {"default width", "STR", {N("42")}, Value("        42")},
        {"text number", "STR", {Value("7.5"), N("5"), N("1")}, Value("  7.5")},
        {"rounds half away", "STR", {N("2.5"), N("3")}, Value("  3")},
        {"negative decimals", "STR", {N("2.25"), N("5"), N("-1")}, Value("    2")},
        {"width 0", "STR", {N("1"), N("0")}, Value("")},
        {"more decimals than width", "STR", {N("1"), N("3"), N("5")}, Value("***")},
        {"exact fit", "STR", {N("-1.5"), N("4"), N("1")}, Value("-1.5")},
        {"huge width", "STR", {N("1"), N("1000000000000")}, Value("[Funcion Str no valida]")},
    });
}

TEST_F(TFuncFormulasTest, RgbClampsComponents) {
    // Each component is truncated and clamped to 0..255, then written as two lower-case hex
    // digits: 300 gives ff, -5 gives 00. A non-numeric text counts as 0, but a missing or nil
    // component gives the error text.
    ExpectCalls({
        {"orange", "RGB", {N("255"), N("128"), N("0")}, Value("#ff8000")},
        {"clamped", "RGB", {N("300"), N("-5"), N("16")}, Value("#ff0010")},
        {"texts", "RGB", {Value("10"), Value("x"), Value("255.9")}, Value("#0a00ff")},
        {"missing blue", "RGB", {N("1"), N("2")}, Value("[Funcion RGB no valida]")},
        {"nil red", "RGB", {kNil, N("2"), N("3")}, Value("[Funcion RGB no valida]")},
    });
}

TEST_F(TFuncFormulasTest, MaxGivesTheFirstGreatest) {
    // "first of equal" shows that the earlier value is kept on a tie: the integer 2 wins over the
    // double 2.00. Texts compare by collation, so "ABC" beats "AB".
    ExpectCalls({
        {"numbers", "MAX", {N("3"), N("10"), N("2")}, N("10")},
        {"texts by collation", "MAX", {Value("AB"), Value("ABC"), Value("A")}, Value("ABC")},
        {"dates", "MAX", {Value::Date(JulianDay(2024, 1, 1)), Value::Date(JulianDay(2023, 12, 31))},
         Value::Date(JulianDay(2024, 1, 1))},
        {"first of equal", "MAX", {N("2"), N("2.00")}, N("2")},
        {"none", "MAX", {}, kNil},
    });
    // Max can also be called directly with any number of values. With none it gives nil.
    EXPECT_EQ(Describe(library->Max(N("1"), N("4.5"), N("4"))), Describe(N("4.5")));
    EXPECT_EQ(Describe(library->Max()), Describe(kNil));
}

TEST_F(TFuncFormulasTest, EmptinessAndNil) {
    Value hash = Value::NewHash();
    hash.AsHash().Set("k", kNil);
    // A text holding only whitespace, zero whatever its decimals, and an empty list are empty. A
    // hash with one nil-valued key is not, and neither is the empty date Date(0). NULL ignores its
    // argument.
    ExpectCalls({
        {"nil", "EMPTY", {}, Value(true)},
        {"false", "EMPTY", {Value(false)}, Value(true)},
        {"true", "EMPTY", {Value(true)}, Value(false)},
        {"blank text", "EMPTY", {Value(" \t\r\n")}, Value(true)},
        {"text", "EMPTY", {Value(" x")}, Value(false)},
        {"zero", "EMPTY", {N("0.00")}, Value(true)},
        {"number", "EMPTY", {N("0.01")}, Value(false)},
        {"empty list", "EMPTY", {List({})}, Value(true)},
        {"map with a key", "EMPTY", {hash}, Value(false)},
        {"empty date", "EMPTY", {Value::Date(0)}, Value(false)},
        {"IsNull nil", "ISNULL", {kNil}, Value(true)},
        {"IsNull text", "ISNULL", {Value("")}, Value(false)},
        {"NULL", "NULL", {Value("ignored")}, kNil},
    });
}

// ---- Dates ----

TEST_F(TFuncFormulasTest, DateFunctions) {
    const Value leapDay = Value::Date(JulianDay(2024, 2, 29));
    // DATE and NOW both give only the fixed clock's day, in the short visible form with a
    // two-digit year. DateYMD truncates texts like "31.9" and rejects year 0 and impossible days.
    // 4294969320 is 2^32 + 2024, which is refused rather than wrapped. AddDays reads visible or
    // serial texts and truncates days, so 2.9 adds 2. CToD needs slashes and SToD needs the
    // eight-digit serial. Dow numbers Sunday 1. A two-digit year 99 reads as 2099.
    ExpectCalls({
        {"Date", "DATE", {}, Value("15/03/24")},
        {"Now", "NOW", {}, Value("15/03/24")},
        {"DateYMD leap day", "DATEYMD", {N("2024"), N("2"), N("29")}, Value("29/02/24")},
        {"DateYMD texts", "DATEYMD", {Value("2024"), Value("12"), Value("31.9")}, Value("31/12/24")},
        {"DateYMD impossible", "DATEYMD", {N("2024"), N("2"), N("30")}, Value("[Funcion DateYMD no valida]")},
        {"DateYMD not numeric", "DATEYMD", {N("2024"), Value("feb"), N("1")}, Value("[Funcion DateYMD no valida]")},
        {"DateYMD year 0", "DATEYMD", {N("0"), N("1"), N("1")}, Value("[Funcion DateYMD no valida]")},
        {"DateYMD wrapping year", "DATEYMD", {N("4294969320"), N("1"), N("1")}, Value("[Funcion DateYMD no valida]")},
        {"AddDays into the leap day", "ADDDAYS", {Value("28/02/2024"), N("1")}, Value("29/02/24")},
        {"AddDays back over a year", "ADDDAYS", {leapDay, N("-366")}, Value("28/02/23")},
        {"AddDays decimal days", "ADDDAYS", {Value("20240228"), Value("2.9")}, Value("01/03/24")},
        {"AddDays bad days", "ADDDAYS", {leapDay, Value("x")}, Value("[Funcion AddDays no valida]")},
        {"AddDays bad date", "ADDDAYS", {Value("soon"), N("1")}, Value("[Funcion AddDays no valida]")},
        {"AddDays off the calendar", "ADDDAYS", {leapDay, N("99999999999")}, Value("[Funcion AddDays no valida]")},
        {"CToD", "CTOD", {Value("31/01/24")}, Value("31/01/24")},
        {"CToD four-digit year", "CTOD", {Value(" 5/6/2031 ")}, Value("05/06/31")},
        {"CToD without slash", "CTOD", {Value("20240131")}, Value("[Funcion CToD no valida]")},
        {"CToD two parts", "CTOD", {Value("31/01")}, Value("[Funcion CToD no valida]")},
        {"CToD impossible", "CTOD", {Value("31/02/24")}, Value("[Funcion CToD no valida]")},
        {"CToD of a date value", "CTOD", {leapDay}, Value("29/02/24")},
        {"SToD", "STOD", {Value(" 20240131 ")}, Value("31/01/24")},
        {"SToD number", "STOD", {N("20240131")}, Value("31/01/24")},
        {"SToD visible form", "STOD", {Value("31/01/24")}, Value("[Funcion SToD no valida]")},
        {"SToD impossible", "STOD", {Value("20241301")}, Value("[Funcion SToD no valida]")},
        {"DToS visible", "DTOS", {Value("31/01/24")}, Value("20240131")},
        {"DToS date", "DTOS", {leapDay}, Value("20240229")},
        {"DToS empty date", "DTOS", {Value::Date(0)}, Value("[Funcion DToS no valida]")},
        {"DToC long", "DTOC", {Value("20240131")}, Value("31/01/2024")},
        {"DToC bad", "DTOC", {Value("x")}, Value("[Funcion DToC no valida]")},
        {"Dow Thursday", "DOW", {leapDay}, N("5")},
        {"Dow Sunday", "DOW", {Value("3/3/24")}, N("1")},
        {"Dow bad", "DOW", {}, Value("[Funcion Dow no valida]")},
        {"Month", "MONTH", {Value("15/08/1999")}, N("8")},
        {"Month bad", "MONTH", {Value("15/13/1999")}, Value("[Funcion Month no valida]")},
        {"Year", "YEAR", {Value("15/08/99")}, N("2099")},
        {"Year serial", "YEAR", {Value("19990815")}, N("1999")},
        {"Year bad", "YEAR", {Value("")}, Value("[Funcion Year no valida]")},
    });
}

TEST_F(TFuncFormulasTest, HourReadsClockTimestampsAndTexts) {
    const Value afternoon = TimestampFromParts(JulianDay(2024, 1, 2), (13 * 3600 + 59 * 60) * int64_t(1000));
    // With no argument, or a blank text, HOUR gives the fixed clock's hour, 14. A date value has
    // hour 0. A text needs a colon, and it may follow a date. An hour above 23, a negative hour,
    // or letters before the colon give the error text.
    ExpectCalls({
        {"current", "HOUR", {}, N("14")},
        {"blank text", "HOUR", {Value("  ")}, N("14")},
        {"timestamp", "HOUR", {afternoon}, N("13")},
        {"date", "HOUR", {Value::Date(JulianDay(2024, 1, 2))}, N("0")},
        {"text", "HOUR", {Value("10:30")}, N("10")},
        {"after a date", "HOUR", {Value("31/01/24 07:05:00")}, N("7")},
        {"out of range", "HOUR", {Value("31/01/24 25:00")}, Value("[Funcion Hour no valida]")},
        {"no colon", "HOUR", {Value("10")}, Value("[Funcion Hour no valida]")},
        {"word hour", "HOUR", {Value("ab:30")}, Value("[Funcion Hour no valida]")},
        {"negative", "HOUR", {Value("-1:00")}, Value("[Funcion Hour no valida]")},
    });
}

TEST_F(TFuncFormulasTest, DateReadingAndWriting) {
    struct Row {
        const char* id;
        Value input;
        int64_t day;  // Julian day, 0 for the empty date
    };
    // Unreadable input never fails here: it yields the empty date, day 0. "01/02/03" has eight
    // characters but contains slashes, so it is read in the visible form and not as a serial. A
    // year of five digits is refused.
    const Row rows[] = {
        {"date value", Value::Date(JulianDay(2020, 5, 6)), JulianDay(2020, 5, 6)},
        {"serial", Value(" 20240131 "), JulianDay(2024, 1, 31)},
        {"serial number", N("20240131"), JulianDay(2024, 1, 31)},
        {"visible short", Value("31/1/24"), JulianDay(2024, 1, 31)},
        {"visible long", Value("01/02/1999"), JulianDay(1999, 2, 1)},
        {"eight characters with slashes", Value("01/02/03"), JulianDay(2003, 2, 1)},
        {"bad serial, no slash", Value("20241399"), 0},
        {"zero serial", Value("00000000"), 0},
        {"four parts", Value("1/2/3/4"), 0},
        {"impossible", Value("30/02/2024"), 0},
        {"year too long", Value("01/01/12345"), 0},
        {"empty", Value(""), 0},
        {"nil", kNil, 0},
        {"word", Value("hoy"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Value date = TFuncFormulas::FechaDesdeValor(row.input);
        ASSERT_TRUE(date.IsDate());
        EXPECT_EQ(date.Day(), row.day);
    }
    Value date = Value::Date(JulianDay(2005, 7, 4));
    // The short form writes a two-digit year and the long form four. The empty date writes as "".
    EXPECT_EQ(TFuncFormulas::FormatearFechaVisible(date), "04/07/05");
    EXPECT_EQ(TFuncFormulas::FormatearFechaVisibleLarga(date), "04/07/2005");
    EXPECT_EQ(TFuncFormulas::FormatearFechaVisible(Value::Date(0)), "");
}

TEST_F(TFuncFormulasTest, SharedNumberConversions) {
    struct Row {
        const char* text;
        const char* leading;
    };
    // The leading number is returned as written, sign and decimals included, and "0" when there is
    // none. Leading spaces are skipped but a tab is not, so "\t5" gives "0". A lone sign also
    // gives "0".
    const Row rows[] = {
        {"12.50 kg", "12.50"}, {"  -3,5", "-3"}, {"+.5x", "+.5"}, {"1.2.3", "1.2"},
        {"abc", "0"},          {"-", "0"},       {"", "0"},       {"\t5", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TFuncFormulas::ExtraerNumeroInicial(row.text), row.leading);
    }
    // Rounds half away and pads to the requested decimals. -0.4 to none gives "0", without a sign.
    EXPECT_EQ(TFuncFormulas::NumeroATexto(N("2.345"), 2), "2.35");
    EXPECT_EQ(TFuncFormulas::NumeroATexto(N("-0.4"), 0), "0");
    EXPECT_EQ(TFuncFormulas::NumeroATexto(N("7"), 3), "7.000");
}

// ---- Transform ----

TEST_F(TFuncFormulasTest, TransformFormatsNumbersAndDates) {
    const Value amount = N("1234.5");
    const Value date = Value::Date(JulianDay(2024, 3, 9));
    // "@E" swaps the separators, so "." groups thousands and "," marks decimals, and the result is
    // padded to the mask width: "999.999,99" is 10 wide, giving "  1.234,50". An amount of more
    // than twelve digits gives twelve asterisks whatever the mask. A date picture formats dates
    // and serial texts, while a number under it is rounded and padded to the picture's 8
    // characters. Other texts pass through unchanged, and a nil value or picture gives the error
    // text.
    ExpectCalls({
        {"european", "TRANSFORM", {amount, Value("@E 999.999,99")}, Value("  1.234,50")},
        {"grouped", "TRANSFORM", {amount, Value("9,999.99")}, Value("1,234.50")},
        {"empty picture", "TRANSFORM", {amount, Value("  ")}, Value("1234.5")},
        {"european decimals after the point", "TRANSFORM", {N("1234"), Value("@E 9.999")}, Value("1.234,000")},
        {"comma alone groups nothing", "TRANSFORM", {N("1234"), Value("9,999")}, Value("1234.000")},
        {"lower-case @e", "TRANSFORM", {N("1234567.891"), Value("@e 9.999.999,99")}, Value("1.234.567,89")},
        {"no decimals rounds", "TRANSFORM", {N("2.5"), Value("999")}, Value("  3")},
        {"negative grouped", "TRANSFORM", {N("-1234567"), Value("@E 9.999.999")}, Value("-1.234.567,000")},
        {"negative no decimals", "TRANSFORM", {N("-1234567"), Value("9999999999")}, Value("  -1234567")},
        {"more than twelve digits", "TRANSFORM", {N("1234567890123"), Value("999")}, Value("************")},
        {"numeric text", "TRANSFORM", {Value("1234.5"), Value("9,999.99")}, Value("1,234.50")},
        {"text unchanged", "TRANSFORM", {Value("abc"), Value("@E 999.999,99")}, Value("abc")},
        {"date long", "TRANSFORM", {date, Value("99/99/9999")}, Value("09/03/2024")},
        {"date short", "TRANSFORM", {date, Value("99/99/99")}, Value("09/03/24")},
        {"serial text as date", "TRANSFORM", {Value("20240309"), Value("99/99/99")}, Value("09/03/24")},
        {"number with date picture", "TRANSFORM", {amount, Value("99/99/99")}, Value("    1235")},
        {"text with date picture", "TRANSFORM", {Value("abc"), Value("99/99/9999")}, Value("abc")},
        {"nil value", "TRANSFORM", {kNil, Value("999")}, Value("[Funcion Transform no valida]")},
        {"nil picture", "TRANSFORM", {amount}, Value("[Funcion Transform no valida]")},
    });
}

TEST_F(TFuncFormulasTest, TransformCachesOnePlanPerPicture) {
    // The padded and unpadded pictures share one plan, so the cache key is the trimmed picture.
    Run("TRANSFORM", {N("1"), Value(" @E 999.999,99 ")});
    Run("TRANSFORM", {N("2"), Value("@E 999.999,99")});
    Run("TRANSFORM", {N("3"), Value("99/99/9999")});
    const Hash& cache = library->hTransformPlanCache.AsHash();
    ASSERT_EQ(cache.Len(), 2u);
    // The plan keeps the mask without its "@E " prefix, the decimals counted after the decimal
    // sign, both separators, and whether it is a date mask.
    Value plan = HGet(library->hTransformPlanCache, "@E 999.999,99");
    EXPECT_EQ(Describe(HGet(plan, "cMask")), Describe(Value("999.999,99")));
    EXPECT_EQ(Describe(HGet(plan, "nDecimals")), Describe(N("2")));
    EXPECT_EQ(Describe(HGet(plan, "cDecimal")), Describe(Value(",")));
    EXPECT_EQ(Describe(HGet(plan, "cThousands")), Describe(Value(".")));
    EXPECT_EQ(Describe(HGet(plan, "lDateMask")), Describe(Value(false)));
    Value datePlan = HGet(library->hTransformPlanCache, "99/99/9999");
    EXPECT_EQ(Describe(HGet(datePlan, "lDateMask")), Describe(Value(true)));
    // A date mask has no thousands separator.
    EXPECT_EQ(Describe(HGet(datePlan, "cThousands")), Describe(Value("")));
}

// ---- Barcode ----

TEST_F(TFuncFormulasTest, BarcodeWithoutArgumentsGivesTheErrorRecord) {
    // With no arguments, or a nil symbology, the answer is still a barcode hash, carrying an error
    // text without brackets rather than the plain error text other functions give.
    for (const auto& args : {std::vector<Value>{}, std::vector<Value>{Value("123"), kNil}}) {
        Value record = Run("BARCODE", args);
        ASSERT_TRUE(record.IsHash());
        EXPECT_EQ(Describe(HGet(record, "tipo")), Describe(Value("barcode")));
        EXPECT_EQ(Describe(HGet(record, "error")), Describe(Value("Funcion Barcode no valida")));
    }
}

TEST_F(TFuncFormulasTest, BarcodeBuildsTheEncoderRecord) {
    Value ean = Run("BARCODE", {Value("5901234123457"), Value("EAN13")});
    ASSERT_TRUE(ean.IsHash());
    EXPECT_EQ(Describe(HGet(ean, "tipo")), Describe(Value("barcode")));
    Value bits = HGet(ean, "bits");
    ASSERT_TRUE(bits.IsString());
    EXPECT_EQ(bits.Str().size(), 95u);  // guards, 12 digits of 7 modules and the centre pattern
    // The leading start guard pattern.
    EXPECT_EQ(bits.Str().substr(0, 3), "101");
    EXPECT_FALSE(ean.AsHash().Has("error"));

    // Non-digit data gives a hash with an error and no bits to draw.
    Value wrong = Run("BARCODE", {Value("12AB"), Value("EAN13")});
    ASSERT_TRUE(wrong.IsHash());
    EXPECT_TRUE(wrong.AsHash().Has("error"));
    EXPECT_FALSE(wrong.AsHash().Has("bits"));
}

// ---- Files ----

namespace {

// A scratch directory that is also the working directory for the test's lifetime.
class ScratchDirectory {
public:
    // Leaving the working directory inside a fresh directory lets the tests use relative names,
    // and lets LOADFILE resolve them without seeing files from elsewhere.
    ScratchDirectory() {
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/tfuncformulas-XXXXXX";
        // mkdtemp fills in the X characters in place and returns pattern, whose text path_ copies
        // before pattern goes out of scope.
        path_ = mkdtemp(pattern);
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        // The old working directory is restored before the removal, so later tests do not run
        // inside a deleted directory.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace

TEST_F(TFuncFormulasTest, LoadFileResolvesAndFallsBack) {
    ScratchDirectory scratch;
    std::filesystem::create_directories("public/img");
    ASSERT_TRUE(WriteFile("here.txt", "local"));
    ASSERT_TRUE(WriteFile("public/logo.txt", "from public"));
    ASSERT_TRUE(WriteFile("public/img/a.svg", "<svg/>"));
    ASSERT_TRUE(WriteFile("empty.txt", ""));
    ASSERT_TRUE(WriteFile(std::string(std::filesystem::path("public") / "bin.dat"), std::string("a\0b", 3)));
    std::filesystem::create_directory("folder");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_TRUE(WriteFile("huge.bin", "x"));
    // The sparse file takes no real disk space, yet its size is checked against the 64 MiB cap.
    std::filesystem::resize_file("huge.bin", (uintmax_t(64) << 20) + 1);  // sparse, one byte over the cap
    const std::string absolute = (scratch.path() / "here.txt").string();
    const Value fallback("none");
    // The name is trimmed, and a name not found where given is looked for under public/, even with
    // a "PUBLIC/" prefix in capitals. Anything that is not a regular, readable file within the cap
    // gives the default: a directory, a fifo, an endless device, an oversized file, a name holding
    // NUL, or an empty name. A numeric default comes back as text without decimals, "5". With no
    // default, the result is "".
    ExpectCalls({
        {"relative", "LOADFILE", {Value(" here.txt "), fallback}, Value("local")},
        {"absolute", "LOADFILE", {Value(absolute), fallback}, Value("local")},
        {"public fallback", "LOADFILE", {Value("logo.txt"), fallback}, Value("from public")},
        {"public prefix in capitals", "LOADFILE", {Value("PUBLIC/logo.txt"), fallback}, Value("from public")},
        {"public subfolder", "LOADFILE", {Value("img/a.svg"), fallback}, Value("<svg/>")},
        {"binary content", "LOADFILE", {Value("bin.dat"), fallback}, Value(std::string("a\0b", 3))},
        {"empty file", "LOADFILE", {Value("empty.txt"), fallback}, Value("")},
        {"missing", "LOADFILE", {Value("nothing.txt"), fallback}, fallback},
        {"missing, number default", "LOADFILE", {Value("nothing.txt"), N("5.00")}, Value("5")},
        {"missing, no default", "LOADFILE", {Value("nothing.txt")}, Value("")},
        {"directory", "LOADFILE", {Value("folder"), fallback}, fallback},
        {"fifo", "LOADFILE", {Value("pipe"), fallback}, fallback},
        {"endless device", "LOADFILE", {Value("/dev/zero"), fallback}, fallback},
        {"oversized", "LOADFILE", {Value("huge.bin"), fallback}, fallback},
        {"name with NUL", "LOADFILE", {Value(std::string("here.txt\0x", 10)), fallback}, fallback},
        {"empty name", "LOADFILE", {Value(""), fallback}, fallback},
        {"no arguments", "LOADFILE", {}, Value("")},
        {"hb_MemoRead", "HB_MEMOREAD", {Value("logo.txt")}, Value("from public")},
        {"hb_MemoRead missing", "HB_MEMOREAD", {Value("nothing.txt")}, Value("")},
    });
    // The resolver gives the path found, relative to the working directory, and "" for a
    // directory.
    EXPECT_EQ(TFuncFormulas::ResolverRutaFichero("logo.txt"), "public/logo.txt");
    EXPECT_EQ(TFuncFormulas::ResolverRutaFichero("folder"), "");
}

TEST_F(TFuncFormulasTest, LoadFileOfAnUnreadableFileGivesTheDefault) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteFile("secret.txt", "hidden"));
    // With no permission bits, the file exists but cannot be opened for reading, so the default
    // comes back.
    ASSERT_EQ(chmod("secret.txt", 0), 0);
    EXPECT_EQ(Describe(Run("LOADFILE", {Value("secret.txt"), Value("none")})), Describe(Value("none")));
}
