// Operations on whole values: emptiness, equality and order, sorting, deep copy, the renderings,
// serialisation, and the handling of very deep and of cyclic values.
#include "core/value_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/number.h"
#include "core/text.h"

using namespace tarnik;

namespace {

// An engine object that counts its own destruction.
class Probe : public Object {
public:
    // New is the only way to build a probe because the constructor is private. The destructor
    // bumps the caller's counter, so a test can tell whether the probe was freed exactly once.
    static Ref<Probe> New(int& destroyed) { return Ref<Probe>(new Probe(destroyed)); }
    ~Probe() override { ++destroyed_; }
    std::string_view ClassName() const override { return "TProbe"; }

private:
    // destroyed_ refers to the caller's int, so that int must outlive every value that holds the
    // probe. Each test declares it before those values.
    explicit Probe(int& destroyed) : destroyed_(destroyed) {}
    int& destroyed_;
};

// Items are appended in order, and the array reads back 1-based through At.
Value ArrayOf(std::initializer_list<Value> items) {
    Value a = Value::NewArray();
    for (const Value& item : items) a.AsArray().Append(item);
    return a;
}

// Pairs are set in order, and a hash keeps insertion order. A repeated key in the list would
// replace the earlier value at the earlier key's position.
Value HashOf(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
    Value h = Value::NewHash();
    for (const auto& [key, value] : pairs) h.AsHash().Set(key, value);
    return h;
}

// `depth` containers nested around `innermost`, alternately arrays and hashes (key "k").
Value Nest(size_t depth, Value innermost) {
    // Level 0 wraps in an array, level 1 in a hash, and so on alternately. Nest(2, x) gives
    // {"k"=>{x}}, and with an even depth the outermost container is a hash.
    Value v = std::move(innermost);
    for (size_t level = 0; level < depth; ++level) {
        Value outer = level % 2 ? Value::NewHash() : Value::NewArray();
        if (outer.IsArray())
            outer.AsArray().Append(std::move(v));
        else
            outer.AsHash().Set("k", std::move(v));
        v = std::move(outer);
    }
    return v;
}

// The only element of a container built by Nest.
Value& Inner(const Value& container) {
    // Index 1 because arrays are 1-based.
    return container.IsArray() ? container.AsArray().At(1) : container.AsHash().Get("k");
}

// The innermost value of a Nest and the number of containers around it.
std::pair<Value*, size_t> Bottom(Value& v) {
    Value* at = &v;
    size_t depth = 0;
    // The descent is a loop, not recursion, so it can reach the bottom of a million-level value
    // without deep calls. It stops at the first value that is neither an array nor a hash.
    for (; at->IsArray() || at->IsHash(); ++depth) at = &Inner(*at);
    return {at, depth};
}

// Doubles are compared by bit pattern, so 0.0 and -0.0 count as different, and a NaN only matches
// a NaN with the same bits.
uint64_t Bits(const Value& number) {
    return number.IsDouble() ? std::bit_cast<uint64_t>(number.Dbl()) : static_cast<uint64_t>(number.Int());
}

// Same kind and the same content, number form and display decimals included.
void ExpectIdenticalScalars(const Value& a, const Value& b) {
    // Kinds are asserted equal first, so the switch only reads accessors that fit both values.
    ASSERT_EQ(a.kind(), b.kind());
    switch (a.kind()) {
    case Kind::Logical: EXPECT_EQ(a.Logical(), b.Logical()); break;
    case Kind::Number:
        EXPECT_EQ(a.IsDouble(), b.IsDouble());
        EXPECT_EQ(a.Decimals(), b.Decimals());
        EXPECT_EQ(Bits(a), Bits(b));
        break;
    case Kind::String: EXPECT_EQ(a.Str(), b.Str()); break;
    case Kind::Date: EXPECT_EQ(a.Day(), b.Day()); break;
    case Kind::Timestamp: EXPECT_EQ(a.Millis(), b.Millis()); break;
    default: break;
    }
}

// The list covers boundary cases that serialisation must keep exactly. It includes integer
// extremes, integers and doubles carrying display decimals, negative zero, infinity, NaN, the
// smallest subnormal, strings holding NUL and a 1000-byte run, the empty date and the earliest
// timestamp.
std::vector<Value> EveryScalarKind() {
    return {
        Value(),
        Value(true),
        Value(false),
        Value(0),
        Value(-7),
        Value(std::numeric_limits<int64_t>::max()),
        Value(std::numeric_limits<int64_t>::min()),
        Value::Integer(5, 2),
        Value::Integer(-12, 255),
        Value::Double(2.5, 3),
        Value::Double(0.1, 1),
        Value::Double(-0.0, 1),
        Value::Double(1e300, 0),
        Value::Double(std::numeric_limits<double>::infinity(), 2),
        Value::Double(std::numeric_limits<double>::quiet_NaN(), 2),
        Value::Double(5e-324, 10),
        Value(""),
        Value("exactly8"),
        Value(std::string_view("nul\0inside and longer than eight", 32)),
        Value(std::string(1000, '\xE1')),
        Value::Date(0),
        MakeDate(2024, 2, 29),
        MakeDate(1, 1, 1),
        Value::Timestamp(0),
        Value::Timestamp(-5),
        Value::Timestamp(std::numeric_limits<int64_t>::min()),
        TimestampFromParts(JulianDay(2024, 3, 5), 47045678),
    };
}

}  // namespace

// Nil, false, zero in either number form (negative zero too), whitespace-only text, the empty date
// and empty containers count as empty. A NUL byte is not whitespace. An array holding a nil has an
// element, so it is not empty. Objects and blocks are not empty.
TEST(ValueOpsTest, Emptiness) {
    int destroyed = 0;
    struct Row {
        const char* id;
        Value v;
        bool empty;
    };
    const Row rows[] = {
        {"nil", Value(), true},
        {"false", Value(false), true},
        {"true", Value(true), false},
        {"zero", Value(0), true},
        {"zero double", Value::Double(0.0, 2), true},
        {"negative zero", Value::Double(-0.0, 2), true},
        {"small double", Value::Double(0.001, 3), false},
        {"blank text", Value(" \t\r\n"), true},
        {"no text", Value(""), true},
        {"text", Value(" x"), false},
        {"NUL text", Value(std::string_view("\0", 1)), false},
        {"empty date", Value::Date(0), true},
        {"date", MakeDate(2024, 1, 1), false},
        {"empty array", Value::NewArray(), true},
        {"array of nil", Value::NewArray(1), false},
        {"empty hash", Value::NewHash(), true},
        {"hash", HashOf({{"a", Value()}}), false},
        {"object", Probe::New(destroyed), false},
        {"block", Value::NewBlock([](std::span<const Value>) { return Value(); }), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(IsEmpty(row.v), row.empty);
    }
}

// ArraySearch returns the 1-based index of the first exact match, or 0. Strings match only as
// whole strings, numbers match by value across integer and double forms, and containers match only
// by identity, so a fresh empty array is not found. Nil is found at 5, and false does not match
// nil.
TEST(ValueOpsTest, ExactEqualityAndSearch) {
    Value shared = Value::NewArray();
    Value a = ArrayOf({Value("abc"), Value("ab"), Value::Double(5.0, 2), shared, Value()});
    const Array& items = a.AsArray();
    EXPECT_EQ(ArraySearch(items, Value("ab")), 2);  // "abc" starts with "ab" but is not equal
    EXPECT_EQ(ArraySearch(items, Value("a")), 0);
    EXPECT_EQ(ArraySearch(items, Value(5)), 3);     // numbers by value
    EXPECT_EQ(ArraySearch(items, shared), 4);       // containers by identity
    EXPECT_EQ(ArraySearch(items, Value::NewArray()), 0);
    EXPECT_EQ(ArraySearch(items, Value()), 5);
    EXPECT_EQ(ArraySearch(items, Value(false)), 0);

    // Exact equality never converts between kinds. The text "1" is not the number 1, and a date is
    // not the timestamp at midnight of that day.
    EXPECT_FALSE(ExactEqual(Value("1"), Value(1)));
    EXPECT_FALSE(ExactEqual(MakeDate(2024, 1, 1), Value::Timestamp(MakeDate(2024, 1, 1).Day() * 86400000)));
    // Unlike IEEE comparison, NaN equals NaN whatever the decimals, and zeros of either sign are
    // equal.
    EXPECT_TRUE(ExactEqual(Value::Double(0.0, 0), Value::Double(-0.0, 0)));
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(ExactEqual(Value::Double(nan, 0), Value::Double(nan, 2)));
}

TEST(ValueOpsTest, NumbersCompareExactlyAcrossForms) {
    // 2^53 is where doubles stop holding every integer, so converting the integer to a double
    // would round 2^53+1 down and wrongly call them equal. The rows demand an exact comparison:
    // int64 max, which is 2^63-1, lies below the double 2^63, and NaN sorts after every number,
    // infinity included. Each row also checks antisymmetry and that ExactEqual agrees with order
    // 0.
    const int64_t big = int64_t(1) << 53;
    struct Row {
        const char* id;
        Value a, b;
        int order;
    };
    const Row rows[] = {
        {"2^53+1 above the double 2^53", Value(big + 1), Value::Double(static_cast<double>(big), 0), 1},
        {"int64 max below the double 2^63", Value(std::numeric_limits<int64_t>::max()), Value::Double(0x1p63, 0), -1},
        {"int64 min equals the double -2^63", Value(std::numeric_limits<int64_t>::min()), Value::Double(-0x1p63, 0), 0},
        {"-3 above -3.5", Value(-3), Value::Double(-3.5, 1), 1},
        {"3 below 3.5", Value(3), Value::Double(3.5, 1), -1},
        {"5 equals 5.00", Value(5), Value::Double(5.0, 2), 0},
        {"NaN after every number", Value::Double(std::numeric_limits<double>::quiet_NaN(), 0),
         Value::Double(std::numeric_limits<double>::infinity(), 0), 1},
        {"NaN after integers", Value::Double(std::numeric_limits<double>::quiet_NaN(), 0), Value(1), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(CompareValues(row.a, row.b), row.order);
        EXPECT_EQ(CompareValues(row.b, row.a), -row.order);
        EXPECT_EQ(ExactEqual(row.a, row.b), row.order == 0);
    }
}

// Kinds sort as nil, then logicals (false first), then numbers, then strings by collation, then
// dates. The second array shows capitals before small letters, with each accented letter next to
// its base letter.
TEST(ValueOpsTest, SortOrdersByKindThenValueAndIsStable) {
    Value mixed = ArrayOf({Value("b"), MakeDate(2024, 1, 1), Value(3), Value("a"), Value::Double(2.5, 1),
                           Value(), Value(true), Value(false), MakeDate(2000, 1, 1)});
    ArraySort(mixed.AsArray());
    EXPECT_EQ(ValueToExpression(mixed), "{NIL, .F., .T., 2.5, 3, \"a\", \"b\", 0d20000101, 0d20240101}");

    Value words = ArrayOf({Value("b"), Value("\xC3\xA1"), Value("a"), Value("B"), Value("\xC3\x81"), Value("A"),
                           Value("\xC3\xB1"), Value("o"), Value("n")});
    ArraySort(words.AsArray());
    EXPECT_EQ(ValueToExpression(words),
              "{\"A\", \"\xC3\x81\", \"B\", \"a\", \"\xC3\xA1\", \"b\", \"n\", \"\xC3\xB1\", \"o\"}");

    // Equal numbers keep their order: the decimals tell them apart.
    Value numbers = ArrayOf({Value::Integer(5, 0), Value::Double(5.0, 2), Value(1), Value::Integer(5, 1)});
    ArraySort(numbers.AsArray());
    std::vector<int> decimals;
    for (const Value& n : numbers.AsArray()) decimals.push_back(n.Decimals());
    EXPECT_EQ(decimals, (std::vector<int>{0, 0, 2, 1}));
    EXPECT_EQ(numbers.AsArray().At(1).Int(), 1);
}

TEST(ValueOpsTest, KeysValuesAndLength) {
    // Setting an existing key replaces its value in place, so "b" stays first with the new value
    // 3.
    Value h = HashOf({{"b", Value(1)}, {"a", Value(2)}});
    h.AsHash().Set("b", Value(3));
    EXPECT_EQ(ValueToExpression(HashKeys(h.AsHash())), "{\"b\", \"a\"}");
    EXPECT_EQ(ValueToExpression(HashValues(h.AsHash())), "{3, 2}");
    EXPECT_EQ(Length(h), 2);
    // Length of a string counts bytes: "abc" plus the two bytes of á gives 5, not 4 characters.
    // Arrays report their element count, including nil elements. Numbers and nil report 0.
    EXPECT_EQ(Length(Value("abc\xC3\xA1")), 5);
    EXPECT_EQ(Length(Value::NewArray(4)), 4);
    EXPECT_EQ(Length(Value(12345)), 0);
    EXPECT_EQ(Length(Value()), 0);
}

// DeepCopy builds new containers, so the copy is deep-equal but not identical, and changes to it
// stay out of the original. Objects are not copied: the copy holds the same probe. After the
// scope, the counter is 1, because the probe was shared rather than duplicated.
TEST(ValueOpsTest, DeepCopyIsIndependentButSharesObjects) {
    int destroyed = 0;
    {
        Value object = Probe::New(destroyed);
        Value original = HashOf({{"list", ArrayOf({Value(1), Value(2)})}, {"object", object}, {"text", Value("t")}});
        Value copy = DeepCopy(original);
        ASSERT_TRUE(copy.IsHash());
        EXPECT_FALSE(ExactEqual(copy, original));
        EXPECT_TRUE(DeepEqual(copy, original));

        copy.AsHash().Get("list").AsArray().Append(Value(3));
        copy.AsHash().Set("text", Value("changed"));
        EXPECT_EQ(ValueToExpression(original), "{\"list\"=>{1, 2}, \"object\"=>Object TProbe, \"text\"=>\"t\"}");
        EXPECT_FALSE(DeepEqual(copy, original));
        EXPECT_TRUE(ExactEqual(copy.AsHash().Get("object"), object));

        // A container held twice is copied once and held twice in the copy.
        Value inner = ArrayOf({Value(1)});
        Value twice = ArrayOf({inner, inner});
        Value twiceCopy = DeepCopy(twice);
        EXPECT_TRUE(ExactEqual(twiceCopy.AsArray().At(1), twiceCopy.AsArray().At(2)));
        EXPECT_FALSE(ExactEqual(twiceCopy.AsArray().At(1), inner));

        // Scalars and objects come back as they went in.
        EXPECT_TRUE(ExactEqual(DeepCopy(Value("s")), Value("s")));
        EXPECT_TRUE(ExactEqual(DeepCopy(object), object));
    }
    EXPECT_EQ(destroyed, 1);
}

// The one shallow copy that records, options and variable maps are copied with.
TEST(ValueOpsTest, ShallowCopySharesTheValuesUnderNewPairs) {
    // Twenty keys make the copy rebuild a lookup index ("k19" is found through it). The deleted
    // "k3" leaves a gap that the copy must skip.
    Value original = Value::NewHash();
    for (int k = 0; k < 20; ++k) original.AsHash().Set("k" + std::to_string(k), ArrayOf({Value(k)}));
    original.AsHash().Delete("k3");  // a gap the copy does not carry
    Value copy = ShallowCopy(original);
    ASSERT_TRUE(copy.IsHash());
    EXPECT_FALSE(ExactEqual(copy, original));
    EXPECT_EQ(ValueToExpression(copy), ValueToExpression(original));
    EXPECT_TRUE(ExactEqual(copy.AsHash().Get("k19"), original.AsHash().Get("k19")));  // found through the index

    // The copy owns new pairs: setting, adding and deleting there leave the original's keys alone.
    // The arrays stored as values are shared, though, so appending through the copy shows in both.
    copy.AsHash().Set("k0", Value("changed"));
    copy.AsHash().Set("new", Value(1));
    copy.AsHash().Delete("k1");
    copy.AsHash().Get("k2").AsArray().Append(Value(2));  // shared: seen through both
    EXPECT_EQ(ValueToExpression(original.AsHash().Get("k0")), "{0}");
    EXPECT_TRUE(original.AsHash().Has("k1"));
    EXPECT_FALSE(original.AsHash().Has("new"));
    EXPECT_EQ(ValueToExpression(original.AsHash().Get("k2")), "{2, 2}");

    EXPECT_TRUE(ShallowCopy(Value::NewHash()).AsHash().Empty());
    // Only a hash is copied. Any other value, an array included, gives nil.
    for (const Value& other : {Value(), Value("text"), ArrayOf({Value(1)})}) EXPECT_TRUE(ShallowCopy(other).IsNil());
}

// Dates render as MM/DD/YY, and the empty date as blanks. Timestamps render as year-month-day with
// milliseconds: 47045678 ms splits into 13 h (46800000), 4 min (240000), 5 s and 678 ms, giving
// 13:04:05.678. Outside the calendar, the date fields print as zeros, while the time of day is
// still taken within its day, so -1 ms is 23:59:59.999.
TEST(ValueOpsTest, ValueToText) {
    int destroyed = 0;
    struct Row {
        const char* id;
        Value v;
        std::string text;
    };
    const Row rows[] = {
        {"nil", Value(), "NIL"},
        {"string", Value(" as is "), " as is "},
        {"true", Value(true), ".T."},
        {"false", Value(false), ".F."},
        {"date", MakeDate(2024, 3, 5), "03/05/24"},
        {"old date", MakeDate(1999, 12, 31), "12/31/99"},
        {"empty date", Value::Date(0), "  /  /  "},
        {"timestamp", TimestampFromParts(JulianDay(2024, 3, 5), 47045678), "2024-03-05 13:04:05.678"},
        // Outside the calendar the day has no fields; the time of day stays exact at both ends.
        {"timestamp before day 0", Value::Timestamp(-1), "0000-00-00 23:59:59.999"},
        {"earliest timestamp", Value::Timestamp(INT64_MIN), "0000-00-00 16:47:04.192"},
        {"saturated timestamp", TimestampFromParts(INT64_MIN / 2, 0), "0000-00-00 16:47:04.192"},
        {"latest timestamp", Value::Timestamp(INT64_MAX), "0000-00-00 07:12:55.807"},
        {"array", Value::NewArray(3), "{ Array(3) }"},
        {"hash", HashOf({{"a", Value(1)}}), "{ Hash(1) }"},
        {"object", Probe::New(destroyed), "Object TProbe"},
        {"block", Value::NewBlock([](std::span<const Value>) { return Value(); }), "{|| ... }"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(ValueToText(row.v), row.text);
    }
    // Numbers render exactly as NumberText renders them, whatever their form.
    for (const Value& n : {Value(5), Value::Double(2.5, 2), Value(-12345678901LL)}) EXPECT_EQ(ValueToText(n), NumberText(n));
}

// Strings are written in double quotes, or in single quotes when they contain a double quote.
// Numbers show their display decimals (2.50), dates show as 0dYYYYMMDD, timestamps as t"...", and
// an empty hash as {=>}, so it reads apart from an empty array.
TEST(ValueOpsTest, ValueToExpression) {
    struct Row {
        const char* id;
        Value v;
        std::string expression;
    };
    const Row rows[] = {
        {"nil", Value(), "NIL"},
        {"string", Value("abc"), "\"abc\""},
        {"string with double quote", Value("say \"hi\""), "'say \"hi\"'"},
        {"empty string", Value(""), "\"\""},
        {"integer", Value(12), "12"},
        {"decimals", Value::Double(2.5, 2), "2.50"},
        {"logicals", ArrayOf({Value(true), Value(false)}), "{.T., .F.}"},
        {"date", MakeDate(2024, 3, 5), "0d20240305"},
        {"empty date", Value::Date(0), "0d00000000"},
        {"timestamp", TimestampFromParts(JulianDay(2024, 3, 5), 47045678), "t\"2024-03-05 13:04:05.678\""},
        {"empty array", Value::NewArray(), "{}"},
        {"empty hash", Value::NewHash(), "{=>}"},
        {"array", ArrayOf({Value(1), Value("a"), Value::NewArray(), Value()}), "{1, \"a\", {}, NIL}"},
        {"hash", HashOf({{"a", Value(1)}, {"b", Value::NewHash()}, {"c", ArrayOf({Value(2)})}}),
         "{\"a\"=>1, \"b\"=>{=>}, \"c\"=>{2}}"},
        {"nested", ArrayOf({HashOf({{"k", ArrayOf({HashOf({})})}})}), "{{\"k\"=>{{=>}}}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(ValueToExpression(row.v), row.expression);
    }
}

// The renderings, the serialised bytes and deep equality must not depend on whether a container
// was reached twice or built twice. Only a container on the current path, a real cycle, is cut
// short.
TEST(ValueOpsTest, EqualValuesRenderIdentically) {
    // A container that appears twice is no cycle: both places show it in full.
    Value inner = ArrayOf({Value(1), HashOf({{"x", Value("y")}})});
    Value twice = ArrayOf({inner, inner});
    Value fresh = ArrayOf({ArrayOf({Value(1), HashOf({{"x", Value("y")}})}),
                           ArrayOf({Value(1), HashOf({{"x", Value("y")}})})});
    EXPECT_EQ(ValueToExpression(twice), ValueToExpression(fresh));
    EXPECT_EQ(ValueToExpression(twice), "{{1, {\"x\"=>\"y\"}}, {1, {\"x\"=>\"y\"}}}");
    EXPECT_EQ(Serialize(twice), Serialize(fresh));
    EXPECT_TRUE(DeepEqual(twice, fresh));
    EXPECT_EQ(ValueToExpression(Value::Double(5.0, 2)), ValueToExpression(Value::Integer(5, 2)));
}

// The self-reference renders as {...} where the walk meets the array again. DeepCopy keeps the
// copy's last element pointing at the copy itself.
TEST(ValueOpsTest, ArrayHoldingItself) {
    Value a = ArrayOf({Value(1)});
    a.AsArray().Append(a);
    EXPECT_EQ(ValueToExpression(a), "{1, {...}}");

    Value copy = DeepCopy(a);
    EXPECT_FALSE(ExactEqual(copy, a));
    EXPECT_TRUE(ExactEqual(copy.AsArray().At(2), copy));  // the cycle stays a cycle
    EXPECT_TRUE(DeepEqual(a, copy));

    // Unfolded, [1, [1, B]] with B inside itself is the same infinite value; [1, [2, C]] is not.
    Value b = ArrayOf({Value(1)});
    Value bInner = ArrayOf({Value(1), b});
    b.AsArray().Append(bInner);
    EXPECT_TRUE(DeepEqual(a, b));
    Value c = ArrayOf({Value(1)});
    Value cInner = ArrayOf({Value(2), c});
    c.AsArray().Append(cInner);
    EXPECT_FALSE(DeepEqual(a, c));

    // Serialising writes the back-reference as NIL, so the restored value is finite.
    Deserialized back = Deserialize(Serialize(a));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(ValueToExpression(back.value), "{1, NIL}");

    // Counts never reclaim a cycle: break each one so that everything is freed.
    for (Value* cyclic : {&a, &copy, &b, &c}) cyclic->AsArray().Last() = Value();
}

// Each rendering starts from its own root. A container shows as {...} only when it is already open
// higher up on the path, so the parent shows in full inside the child when the child is rendered
// first.
TEST(ValueOpsTest, HashHoldingItsParent) {
    Value parent = HashOf({{"name", Value("p")}});
    Value child = HashOf({{"parent", parent}, {"x", Value(1)}});
    parent.AsHash().Set("child", child);
    EXPECT_EQ(ValueToExpression(parent), "{\"name\"=>\"p\", \"child\"=>{\"parent\"=>{...}, \"x\"=>1}}");
    EXPECT_EQ(ValueToExpression(child), "{\"parent\"=>{\"name\"=>\"p\", \"child\"=>{...}}, \"x\"=>1}");

    // The copy's child points back to the copy, not to the original parent. Changing the copied
    // child alters the copy alone.
    Value copy = DeepCopy(parent);
    const Value& copiedChild = copy.AsHash().Get("child");
    EXPECT_TRUE(ExactEqual(copiedChild.AsHash().Get("parent"), copy));
    EXPECT_FALSE(ExactEqual(copiedChild, child));
    EXPECT_TRUE(DeepEqual(copy, parent));
    copiedChild.AsHash().Set("x", Value(2));
    EXPECT_FALSE(DeepEqual(copy, parent));
    EXPECT_EQ(child.AsHash().Get("x").Int(), 1);

    Deserialized back = Deserialize(Serialize(parent));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(ValueToExpression(back.value), "{\"name\"=>\"p\", \"child\"=>{\"parent\"=>NIL, \"x\"=>1}}");

    // Deleting the back-links breaks both cycles, so the parent, the child and their copies can
    // all be freed.
    child.AsHash().Delete("parent");
    copiedChild.AsHash().Delete("parent");
}

// A million levels would overflow the stack in any recursive walk. Copying, comparing, rendering,
// serialising, freeing and restoring must all finish and give exact results at this depth.
TEST(ValueOpsTest, MillionLevelValuesAreHandledWithoutRecursionAndFreed) {
    constexpr size_t kDepth = 1'000'000;
    int destroyed = 0;
    {
        Value deep = Nest(kDepth, Probe::New(destroyed));
        {
            Value copy = DeepCopy(deep);
            EXPECT_FALSE(ExactEqual(copy, deep));
            EXPECT_TRUE(DeepEqual(deep, copy));
            auto [bottom, depth] = Bottom(copy);
            EXPECT_EQ(depth, kDepth);
            EXPECT_TRUE(bottom->IsObject());
            *bottom = Value(1);
            EXPECT_FALSE(DeepEqual(deep, copy));
        }
        {
            std::string expression = ValueToExpression(deep);
            const std::string array = "{", hash = "{\"k\"=>", bottom = "Object TProbe";
            // Each pair of levels adds "{" and the 6 characters of {"k"=> plus two closing braces,
            // which is 9 characters. That gives 500000 × 9 plus the 13 characters of "Object
            // TProbe", or 4500013 in all.
            EXPECT_EQ(expression.size(), kDepth / 2 * (array.size() + hash.size() + 2) + bottom.size());
            EXPECT_TRUE(expression.starts_with("{\"k\"=>{{\"k\"=>{"));
            EXPECT_TRUE(expression.ends_with("=>{Object TProbe" + std::string(kDepth, '}')));
        }
        std::string bytes = Serialize(deep);
        deep = Value();  // frees a million containers without recursion
        // The copy had already dropped its reference when its bottom was replaced, and the bytes
        // hold no object. Freeing the original therefore destroys the probe once.
        EXPECT_EQ(destroyed, 1);

        Deserialized back = Deserialize(bytes);
        ASSERT_TRUE(back.ok);
        auto [bottom, depth] = Bottom(back.value);
        EXPECT_EQ(depth, kDepth);
        EXPECT_TRUE(bottom->IsNil());  // an object serialises as nil
        // Re-serialising the restored value gives the same bytes, so the encoding has a single
        // form for a given value.
        EXPECT_EQ(Serialize(back.value), bytes);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(ValueOpsTest, SerialiseRestoresEveryScalarExactly) {
    std::vector<Value> scalars = EveryScalarKind();
    for (size_t i = 0; i < scalars.size(); ++i) {
        SCOPED_TRACE(i);
        Deserialized back = Deserialize(Serialize(scalars[i]));
        ASSERT_TRUE(back.ok);
        ExpectIdenticalScalars(back.value, scalars[i]);
    }

    Value all = Value::NewArray();
    Value keyed = Value::NewHash();
    for (size_t i = 0; i < scalars.size(); ++i) {
        all.AsArray().Append(scalars[i]);
        // Key i is i copies of 'k', so the first value sits under the empty key.
        keyed.AsHash().Set(std::string(i, 'k'), scalars[i]);  // the empty key included
    }
    keyed.AsHash().Set(std::string_view("nul\0key", 7), all);
    // all is already stored in keyed, and containers are shared, so the hash appended here also
    // shows up inside keyed.
    all.AsArray().Append(Value::NewHash());
    Deserialized back = Deserialize(Serialize(keyed));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(DeepEqual(back.value, keyed));
    EXPECT_EQ(Serialize(back.value), Serialize(keyed));
    const Array& restored = back.value.AsHash().Get(std::string_view("nul\0key", 7)).AsArray();
    for (size_t i = 0; i < scalars.size(); ++i) {
        SCOPED_TRACE(i);
        // i + 1 because At is 1-based.
        ExpectIdenticalScalars(restored.At(static_cast<int64_t>(i) + 1), scalars[i]);
    }
}

// Pages of records repeat keys and texts many times over; what comes back shares them, and must
// still read and change as values of its own.
TEST(ValueOpsTest, SerialiseRestoresRecordsThatRepeatKeysAndTexts) {
    // 1500 records repeat 12 keys and one text. The restored values may share that data
    // internally, yet changing or adding a key in record 1 must not reach record 2.
    Value records = Value::NewArray();
    for (int i = 0; i < 1500; ++i) {
        Value record = Value::NewHash();
        for (int k = 0; k < 12; ++k) record.AsHash().Set("clave_larga_" + std::to_string(k), Value("fuente compartida"));
        record.AsHash().Set("texto", Value("texto propio de la fila " + std::to_string(i)));
        record.AsHash().Set("formula", Value(std::string(170, 'f')));
        records.AsArray().Append(record);
    }
    Deserialized back = Deserialize(Serialize(records));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(DeepEqual(back.value, records));
    const Array& restored = back.value.AsArray();
    restored.At(1).AsHash().Set("clave_larga_3", Value("cambiada"));
    restored.At(1).AsHash().Set("nueva", Value(1));
    EXPECT_EQ(restored.At(2).AsHash().Get("clave_larga_3").Str(), "fuente compartida");
    EXPECT_FALSE(restored.At(2).AsHash().Has("nueva"));
    EXPECT_EQ(restored.At(1500).AsHash().Get("texto").Str(), "texto propio de la fila 1499");
    EXPECT_EQ(restored.At(1500).AsHash().Get("clave_larga_11").Str(), "fuente compartida");
    // A single restored record serialises alone to the same bytes as the original record.
    EXPECT_EQ(Serialize(back.value.AsArray().At(3)), Serialize(records.AsArray().At(3)));
}

// Records are read against the record before them with as many keys: keys and long texts that
// come close to what was read before (a last byte, a length, a word in the middle) come back as
// written, each record finds all of its keys, and records stay independent of one another.
TEST(ValueOpsTest, SerialiseRestoresRecordsThatNearlyRepeatTheOneBefore) {
    const std::string formula(40, 'f');
    struct Case {
        const char* id;
        std::vector<std::string> firstKeys, secondKeys;
        Value firstText, secondText;
    };
    const Case cases[] = {
        {"last byte of a key", {"clave_a", "b", "c"}, {"clave_b", "b", "c"}, Value(formula), Value(formula)},
        {"length of a key", {"ab", "c", "d"}, {"abc", "c", "d"}, Value(formula), Value(formula)},
        {"word inside a long key",
         {"alturaSuprimidaFlujoTexto", "b"},
         {"alturaSuprimidaFlujoTextO", "b"},
         Value(formula),
         Value(formula)},
        {"one key of many",
         {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"},
         {"k0", "k1", "k2", "k3", "k4", "kx", "k6", "k7", "k8", "k9"},
         Value(formula),
         Value(formula)},
        {"last byte of a text", {"a", "b"}, {"a", "b"}, Value(formula), Value(formula.substr(1) + "g")},
        {"length of a text", {"a", "b"}, {"a", "b"}, Value(formula), Value(formula + "f")},
        {"text where a number was", {"a", "b"}, {"a", "b"}, Value(7), Value(formula)},
        {"text where a hash was", {"a", "b"}, {"a", "b"}, HashOf({{"a", Value(formula)}}), Value(formula)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The value under the last key is replaced by the case's text, so the text always sits at
        // the position that the next record's last key takes.
        auto record = [](const std::vector<std::string>& keys, const Value& text) {
            Value h = Value::NewHash();
            for (const std::string& key : keys) h.AsHash().Set(key, Value(key + " " + std::string(20, 'v')));
            h.AsHash().Set(keys.back(), text);
            return h;
        };
        const Value records =
            ArrayOf({record(c.firstKeys, c.firstText), record(c.secondKeys, c.secondText), record(c.firstKeys, c.firstText)});
        const std::string bytes = Serialize(records);
        Deserialized back = Deserialize(bytes);
        ASSERT_TRUE(back.ok);
        EXPECT_TRUE(DeepEqual(back.value, records));
        EXPECT_EQ(Serialize(back.value), bytes);
        const Array& restored = back.value.AsArray();
        for (int i = 1; i <= 3; ++i) {
            const Hash& h = restored.At(i).AsHash();
            // Each key must lead Find to that entry's own value slot, which proves the lookup
            // index of every restored hash matches its entries.
            for (const Hash::Entry& entry : h) EXPECT_EQ(h.Find(entry.key.Str()), &entry.value) << entry.key.Str();
        }
        // Adding to record 1 and deleting from record 3 must leave record 2 exactly as written,
        // even though the three were read against one another.
        restored.At(1).AsHash().Set("nueva", Value(1));
        restored.At(3).AsHash().Delete(c.firstKeys.front());
        EXPECT_FALSE(restored.At(2).AsHash().Has("nueva"));
        EXPECT_TRUE(restored.At(1).AsHash().Has(c.firstKeys.front()));
        EXPECT_TRUE(DeepEqual(restored.At(2), records.AsArray().At(2)));
    }
}

// Bytes that repeat a key within one hash fail, also where the rest of the hash matches the one
// before it; the same bytes with the key put right read back.
TEST(ValueOpsTest, DeserialiseRejectsARepeatedKeyAmongKeysSeenBefore) {
    struct Case {
        const char* id;
        size_t keys;
        size_t replaced;  // the key of the second record that takes the first key's name
        bool repeated;
    };
    const Case cases[] = {
        {"small hash, last key", 3, 2, true},
        {"small hash, middle key", 3, 1, true},
        {"indexed hash, last key", 12, 11, true},
        {"indexed hash, own key", 12, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Value first = Value::NewHash();
        Value second = Value::NewHash();
        for (size_t i = 0; i < c.keys; ++i) {
            first.AsHash().Set("k" + std::to_string(i + 10), Value(1));
            // All keys are three characters long ("k10" to "k21", and one "x" key), so swapping in
            // "k10" keeps the byte length. With 3 keys and replaced 2, the second record reads
            // k10, k11, x12, and the rewrite repeats k10. With replaced 0, the result equals the
            // first record, which must read back.
            second.AsHash().Set((i == c.replaced ? "x" : "k") + std::to_string(i + 10), Value(1));
        }
        std::string bytes = Serialize(ArrayOf({first, second}));
        // rfind finds the replaced key in the second record, the only place that key was written.
        const size_t at = bytes.rfind("x" + std::to_string(c.replaced + 10));
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 3, "k10");
        Deserialized back = Deserialize(bytes);
        EXPECT_EQ(back.ok, !c.repeated);
        if (back.ok) {
            EXPECT_TRUE(DeepEqual(back.value, ArrayOf({first, first})));
        }
    }
}

// A hash inside a record may have as many keys as the record, and siblings may change the kind of
// what they hold at one key: the models of one size follow each other without mixing them up.
TEST(ValueOpsTest, SerialiseRestoresSiblingsWhoseNestingChangesShape) {
    // The records have the same key counts but differ in nesting and in the kind of value held at
    // each key, and the last one reverses the key order. All of this must come back unchanged and
    // in order.
    const Value records = ArrayOf({
        HashOf({{"a", Value(1)}, {"b", HashOf({{"x", Value(1)}, {"y", Value(2)}, {"z", Value(3)}})}, {"c", Value(3)}}),
        HashOf({{"a", Value(1)}, {"b", HashOf({{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}})}, {"c", Value(3)}}),
        HashOf({{"a", HashOf({{"a", Value(1)}, {"b", Value("texto más largo que ocho")}, {"c", Value(3)}})},
                {"b", Value("texto más largo que ocho")},
                {"c", ArrayOf({Value(1), HashOf({{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}})})}}),
        HashOf({{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}),
        HashOf({{"a", Value(1)}, {"b", Value(2)}}),
        HashOf({{"c", Value(1)}, {"b", Value(2)}, {"a", Value(3)}}),
    });
    const std::string bytes = Serialize(records);
    Deserialized back = Deserialize(bytes);
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(DeepEqual(back.value, records));
    EXPECT_EQ(Serialize(back.value), bytes);
    EXPECT_EQ(ValueToExpression(back.value), ValueToExpression(records));
}

// One walk writes and checks: what SerializeInto appends for a value that reads back exactly, and
// nothing at all (the buffer as it was) for one that would not.
TEST(ValueOpsTest, SerializeExactlyIntoAppendsOnlyWhatReadsBackExactly) {
    int destroyed = 0;
    Value cyclic = ArrayOf({Value(1)});
    cyclic.AsArray().Append(cyclic);
    const Value block = Value::NewBlock([](std::span<const Value>) { return Value(); });
    struct Case {
        const char* id;
        Value value;
    };
    const Case cases[] = {
        {"scalar", Value(std::string(5000, 't'))},
        {"records", ArrayOf({HashOf({{"a", Value(1)}, {"b", Value(std::string(9000, 'b'))}}), Value::NewHash()})},
        {"object", HashOf({{"a", Value(1)}, {"o", Probe::New(destroyed)}})},
        {"block", ArrayOf({Value(1), block})},
        {"cycle", cyclic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string expected = "previous bytes";
        // SerializeInto appends to what the buffer already holds and must add exactly the bytes
        // that Serialize returns.
        SerializeInto(c.value, expected);
        EXPECT_EQ(expected, "previous bytes" + Serialize(c.value));
        std::string out = "previous bytes";
        // SerializeExactlyInto must agree with SerializesExactly. When the answer is false, as for
        // objects, blocks and cycles, it leaves the buffer untouched.
        const bool exact = SerializeExactlyInto(c.value, out);
        EXPECT_EQ(exact, SerializesExactly(c.value));
        EXPECT_EQ(out, exact ? expected : "previous bytes");
    }
    // Clearing the self-reference breaks the cycle so the array can be freed.
    cyclic.AsArray().Last() = Value();
}

// A hash that lost keys is walked without the gaps: it renders, encodes and serialises as a hash
// built with the keys that remain.
TEST(ValueOpsTest, HashWithDeletedKeysWalksLikeOneBuiltWithoutThem) {
    Value thinned = Value::NewHash();
    Value built = Value::NewHash();
    for (int i = 0; i < 40; ++i) thinned.AsHash().Set("k" + std::to_string(i), ArrayOf({Value(i)}));
    for (int i = 0; i < 40; ++i) {
        // Every third key is deleted from thinned and never added to built, leaving the same keys
        // in the same order in both.
        if (i % 3 == 0)
            thinned.AsHash().Delete("k" + std::to_string(i));
        else
            built.AsHash().Set("k" + std::to_string(i), ArrayOf({Value(i)}));
    }
    EXPECT_EQ(ValueToExpression(thinned), ValueToExpression(built));
    EXPECT_EQ(Serialize(thinned), Serialize(built));
    EXPECT_TRUE(SerializesExactly(thinned));
}

TEST(ValueOpsTest, SerialiseWritesObjectsAndBlocksAsNil) {
    int destroyed = 0;
    // Objects and blocks have no serialised form, so each reads back as NIL and its slot is kept.
    Value v = ArrayOf({Probe::New(destroyed), Value::NewBlock([](std::span<const Value>) { return Value(); })});
    Deserialized back = Deserialize(Serialize(v));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(ValueToExpression(back.value), "{NIL, NIL}");
}

TEST(ValueOpsTest, DeserialiseRejectsEveryTruncation) {
    std::vector<Value> scalars = EveryScalarKind();
    // The value mixes every scalar kind with a nested container and an empty hash, so the cuts
    // fall inside every kind of encoding.
    Value v = HashOf({{"list", Value::NewArray()}, {"nested", Nest(6, Value("bottom"))}, {"empty", Value::NewHash()}});
    for (const Value& s : scalars) v.AsHash().Get("list").AsArray().Append(s);
    const std::string bytes = Serialize(v);
    // Every proper prefix, the empty one included, must fail with a nil value, and not yield a
    // shorter value.
    for (size_t length = 0; length < bytes.size(); ++length) {
        Deserialized cut = Deserialize(std::string_view(bytes).substr(0, length));
        ASSERT_FALSE(cut.ok) << length;
        ASSERT_TRUE(cut.value.IsNil());
    }
    EXPECT_TRUE(Deserialize(bytes).ok);
    // Bytes after a complete value also fail the whole read.
    EXPECT_FALSE(Deserialize(bytes + '\0').ok);  // trailing bytes
}

// A list of scalars reads back alike without the string table; a cut, bytes after it, a nested
// container or a value that is no list fail.
TEST(ValueOpsTest, DeserialiseFlatListRestoresAListOfScalarsExactly) {
    const std::vector<Value> scalars = EveryScalarKind();
    Value list = Value::NewArray();
    for (const Value& s : scalars) list.AsArray().Append(s);
    const std::string bytes = Serialize(list);
    Deserialized back = DeserializeFlatList(bytes);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.value.AsArray().Len(), scalars.size());
    for (size_t i = 0; i < scalars.size(); ++i) {
        SCOPED_TRACE(i);
        // Items() is 0-based, while At is 1-based.
        ExpectIdenticalScalars(back.value.AsArray().Items()[i], scalars[i]);
    }
    const Deserialized empty = DeserializeFlatList(Serialize(Value::NewArray()));
    EXPECT_TRUE(empty.ok && empty.value.IsArray() && empty.value.AsArray().Empty());
    for (size_t length = 0; length < bytes.size(); ++length) {
        Deserialized cut = DeserializeFlatList(std::string_view(bytes).substr(0, length));
        ASSERT_FALSE(cut.ok) << length;
        ASSERT_TRUE(cut.value.IsNil());
    }
    EXPECT_FALSE(DeserializeFlatList(bytes + '\0').ok);
    // These values are valid in general but are no flat list: they nest containers, or are not
    // arrays at all.
    for (const Value& other : {ArrayOf({Value(1), Value::NewArray()}), ArrayOf({HashOf({{"k", Value(1)}})}),
                               HashOf({{"k", Value(1)}}), Value("text")}) {
        SCOPED_TRACE(ValueToExpression(other));
        EXPECT_TRUE(Deserialize(Serialize(other)).ok);
        EXPECT_FALSE(DeserializeFlatList(Serialize(other)).ok);
    }
}

// Values appended one after another (a file written value by value) come back in order; a cut
// inside any of them, or bytes after the last, fail the whole sequence.
TEST(ValueOpsTest, DeserialiseSequenceRestoresValuesWrittenOneAfterAnother) {
    std::vector<Value> values = EveryScalarKind();
    values.push_back(HashOf({{"nested", Nest(4, Value("bottom"))}, {"empty", Value::NewArray()}}));
    values.push_back(ArrayOf({Value("shared text"), Value("shared text")}));
    std::string bytes;
    std::vector<size_t> ends;
    // ends keeps the byte offset where each value stops, so the cuts below can tell a value
    // boundary from a cut inside a value.
    for (const Value& v : values) {
        SerializeInto(v, bytes);
        ends.push_back(bytes.size());
    }
    Deserialized back = DeserializeSequence(bytes);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.value.AsArray().Len(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Serialize(back.value.AsArray().Items()[i]), Serialize(values[i]));
    }

    for (size_t length = 0; length < bytes.size(); ++length) {
        Deserialized cut = DeserializeSequence(std::string_view(bytes).substr(0, length));
        const auto whole = std::find(ends.begin(), ends.end(), length);
        if (length == 0 || whole != ends.end()) {
            // At a value's end: the values before it, no more.
            ASSERT_TRUE(cut.ok) << length;
            // A cut exactly at ends[k] holds the first k + 1 values. For example, cutting at
            // ends[2] gives three values.
            ASSERT_EQ(cut.value.AsArray().Len(), length == 0 ? 0 : static_cast<size_t>(whole - ends.begin()) + 1);
        } else {
            ASSERT_FALSE(cut.ok) << length;
            ASSERT_TRUE(cut.value.IsNil());
        }
    }
    EXPECT_FALSE(DeserializeSequence(bytes + '\x01').ok);
    EXPECT_FALSE(DeserializeSequence(bytes + "garbage").ok);
}

TEST(ValueOpsTest, DeserialiseRejectsMalformedInput) {
    struct Row {
        const char* id;
        std::string bytes;
    };
    // Each row is malformed in the way its id names, and none may produce a value.
    const Row rows[] = {
        {"empty", ""},
        {"unknown version", std::string("\x02\x00", 2)},
        {"unknown tag", "\x01\x0A"},
        {"array count beyond the input", "\x01\x08\xFF\xFF\xFF\xFF\x0F"},
        {"hash count beyond the input", "\x01\x09\x02\x00\x00"},
        {"string length beyond the input", "\x01\x05\x09" "abc"},
        {"varint beyond 64 bits", "\x01\x03\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"},
        {"date beyond the day range", "\x01\x06\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"duplicate hash key", std::string("\x01\x09\x02\x01" "a\x00\x01" "a\x00", 9)},
        {"double cut short", std::string("\x01\x04\x02\x00\x00\x00", 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Deserialized result = Deserialize(row.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.value.IsNil());
    }
}

TEST(ValueOpsTest, DeserialiseSurvivesRandomCorruption) {
    std::vector<Value> scalars = EveryScalarKind();
    Value v = Value::NewArray();
    for (const Value& s : scalars) v.AsArray().Append(HashOf({{"s", s}, {"n", Nest(3, s)}}));
    const std::string bytes = Serialize(v);
    // A fixed seed makes each run overwrite the same positions with the same bytes, so a failure
    // can be reproduced.
    std::mt19937 random(20240305);
    std::uniform_int_distribution<size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255), flips(1, 4);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string corrupt = bytes;
        // One to four positions get random bytes. A position can be hit twice.
        for (int f = flips(random); f > 0; --f) corrupt[position(random)] = static_cast<char>(byte(random));
        Deserialized result = Deserialize(corrupt);
        if (!result.ok) {
            ASSERT_TRUE(result.value.IsNil());
            continue;
        }
        // Whatever is accepted is a value that serialises and restores again.
        ++accepted;
        // Whatever the reader accepts must be a well-formed value that survives another round
        // trip.
        ASSERT_TRUE(Deserialize(Serialize(result.value)).ok);
    }
    // Random bytes behind a valid format byte.
    std::uniform_int_distribution<size_t> length(0, 64);
    for (int round = 0; round < 3000; ++round) {
        std::string garbage(1, '\x01');
        for (size_t n = length(random); n > 0; --n) garbage += static_cast<char>(byte(random));
        Deserialized result = Deserialize(garbage);
        if (result.ok) {
            ASSERT_TRUE(Deserialize(Serialize(result.value)).ok);
        }
    }
    // At least one of the 3000 corrupted inputs must be rejected.
    EXPECT_LT(accepted, 3000);
}
