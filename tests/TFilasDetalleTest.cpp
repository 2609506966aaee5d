// Tests of TFilasDetalle: rows of scalars read back as new lists identical to the ones stored,
// rows holding containers (or that cannot be serialised exactly) stay the very values sent, the
// list handed out becomes the store, and slices are deep copies.
#include "engine/TFilasDetalle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/number.h"
#include "core/value_ops.h"

namespace tarnik {
namespace {

// Same kind and the same bits: numbers of the same form, value and decimals, texts byte for byte.
bool Identical(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Kind::Nil: return true;
    case Kind::Logical: return a.Logical() == b.Logical();
    case Kind::Number:
        return a.IsDouble() == b.IsDouble() && a.Decimals() == b.Decimals() &&
               (a.IsDouble() ? std::bit_cast<uint64_t>(a.Dbl()) == std::bit_cast<uint64_t>(b.Dbl()) : a.Int() == b.Int());
    case Kind::String: return a.Str() == b.Str();
    case Kind::Date: return a.Day() == b.Day();
    case Kind::Timestamp: return a.Millis() == b.Millis();
    case Kind::Array:
        if (a.AsArray().Len() != b.AsArray().Len()) return false;
        for (size_t i = 0; i < a.AsArray().Len(); ++i)
            if (!Identical(a.AsArray().Items()[i], b.AsArray().Items()[i])) return false;
        return true;
    default: return ExactEqual(a, b);
    }
}

Value Row(std::initializer_list<Value> fields) {
    Value row = Value::NewArray();
    for (const Value& field : fields) row.AsArray().Append(field);
    return row;
}

// One row per kind of field value a host sends, with the extremes of each.
std::vector<Value> ScalarRows() {
    const double kInf = std::numeric_limits<double>::infinity();
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    return {
        Row({}),
        Row({Value(), Value(), Value()}),  // nil gaps up to a record's last field
        Row({Value(true), Value(false), Value()}),
        Row({Value(0), Value(-1), Value(std::numeric_limits<int64_t>::min()), Value(std::numeric_limits<int64_t>::max())}),
        Row({Value::Integer(1250, 2), Value::Integer(-7, 255), Value::Integer(3, 0)}),
        Row({Value::Double(0.1, 1), Value::Double(-0.0, 0), Value::Double(1e308, 2), Value::Double(5e-324, 10),
             Value::Double(kInf, 0), Value::Double(-kInf, 3), Value::Double(2.5, 2)}),
        Row({Value(""), Value("12345678"), Value("123456789"), Value(std::string(1000, 'x')), Value(allBytes)}),
        Row({Value("Ferreter\xC3\xAD" "a \xE2\x82\xAC \xF0\x9F\x93\xA6 \xC3\x91" "and\xC3\xBA"), Value(std::string("a\0b", 3))}),
        Row({Value::Date(0), Value::Date(2460477), Value::Date(std::numeric_limits<int64_t>::max())}),
        Row({Value::Timestamp(0), Value::Timestamp(-86400000), Value::Timestamp(std::numeric_limits<int64_t>::min())}),
        Row({Value(), Value("ART-000001"), Value(45), Value::Double(402.7, 2), Value(), Value()}),
    };
}

TEST(TFilasDetalleTest, RowsOfScalarsReadBackAsNewListsIdenticalToTheOnesStored) {
    Ref<TFilasDetalle> rows = TFilasDetalle::New();
    const std::vector<Value> sent = ScalarRows();
    for (const Value& row : sent) rows->Append(DeepCopy(row));
    ASSERT_EQ(rows->Len(), static_cast<int64_t>(sent.size()));
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const Value first = rows->Row(static_cast<int64_t>(i));
        EXPECT_TRUE(Identical(first, sent[i])) << ValueToExpression(first);
        // Each read is a list of its own: changing it changes neither the store nor a later read.
        const Value second = rows->Row(static_cast<int64_t>(i));
        EXPECT_FALSE(ExactEqual(first, second));
        first.AsArray().Append(Value("changed"));
        EXPECT_TRUE(Identical(rows->Row(static_cast<int64_t>(i)), sent[i]));
    }
    // NaN has no equal: compare its bits through a row of its own.
    rows->Append(Row({Value::Double(std::nan(""), 4)}));
    const Value nan = rows->Row(rows->Len() - 1).AsArray().At(1);
    EXPECT_TRUE(std::isnan(nan.Dbl()));
    EXPECT_EQ(nan.Decimals(), 4);
    EXPECT_TRUE(rows->Row(-1).IsNil());
    EXPECT_TRUE(rows->Row(rows->Len()).IsNil());
    EXPECT_TRUE(rows->HoldsOnlyLists());
    EXPECT_EQ(JsonEncode(rows->Invoke("GetFila", std::vector<Value>{Value(3)})), "[0,-1,-9223372036854775808,9223372036854775807]");
    EXPECT_EQ(IntegerValue(rows->Invoke("GetTotal")), rows->Len());
}

TEST(TFilasDetalleTest, ManyRowsAcrossBlocksKeepTheirOrder) {
    Ref<TFilasDetalle> rows = TFilasDetalle::New();
    constexpr int kRows = 5000;  // about five blocks of serialised rows
    auto row = [](int i) {
        return Row({Value("ART-" + std::to_string(i)), Value("Cable mural ciega macho metal ref" + std::to_string(i)),
                    Value(i % 50), Value::Double(i * 1.25, 2)});
    };
    for (int i = 0; i < kRows; ++i) rows->Append(row(i));
    for (int i : {0, 1, 1023, 1024, 1700, 2500, 4998, kRows - 1}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Identical(rows->Row(i), row(i)));
    }
}

// Containers are shared by reference: a row holding one is the row sent, and a later change to
// the container shows in every read. So are rows too long to serialise into one block.
TEST(TFilasDetalleTest, RowsThatAreNotPlainScalarsStayTheValuesSent) {
    Ref<TFilasDetalle> rows = TFilasDetalle::New();
    const Value nested = JsonDecode(R"({"a":[1,2]})");
    const Value withHash = Row({Value("x"), nested});
    const Value withList = Row({Value::NewArray()});
    const Value withObject = Row({Value(rows), Value(1)});
    const Value tooLong = Row({Value(std::string(70000, 'y'))});
    const Value notAList = Value("no row");
    for (const Value& row : {withHash, Row({Value(1)}), withList, withObject, tooLong, notAList})
        rows->Append(row);
    EXPECT_TRUE(ExactEqual(rows->Row(0), withHash));
    EXPECT_TRUE(ExactEqual(rows->Row(0).AsArray().At(2), nested));
    nested.AsHash().Set("b", Value(3));
    EXPECT_EQ(JsonEncode(rows->Row(0)), R"(["x",{"a":[1,2],"b":3}])");
    EXPECT_EQ(JsonEncode(rows->Row(1)), "[1]");
    for (const auto& [at, row] : {std::pair{2, withList}, {3, withObject}, {4, tooLong}, {5, notAList}}) {
        SCOPED_TRACE(at);
        EXPECT_TRUE(ExactEqual(rows->Row(at), row));
    }
    EXPECT_FALSE(rows->HoldsOnlyLists());
    rows->End();  // the row holding the store itself
}

// Handed out whole, the rows become one list that is the store from then on.
TEST(TFilasDetalleTest, TheListHandedOutIsTheStoreFromThenOn) {
    Ref<TFilasDetalle> rows = TFilasDetalle::New();
    const Value nested = Value::NewHash();
    rows->Append(Row({Value("a"), Value::Double(1.5, 1)}));
    rows->Append(Row({nested}));
    const Value list = rows->Shared();
    EXPECT_TRUE(ExactEqual(rows->Shared(), list));
    EXPECT_EQ(JsonEncode(list), R"([["a",1.5],[{}]])");
    EXPECT_TRUE(ExactEqual(list.AsArray().At(2).AsArray().At(1), nested));
    // Rows read now are the list's own elements; rows appended go to the list.
    EXPECT_TRUE(ExactEqual(rows->Row(0), list.AsArray().At(1)));
    rows->Append(Row({Value(3)}));
    EXPECT_EQ(list.AsArray().Len(), 3u);
    list.AsArray().Append(Value("host"));
    EXPECT_EQ(rows->Len(), 4);
    EXPECT_FALSE(rows->HoldsOnlyLists());
    rows->End();
    EXPECT_EQ(rows->Len(), 0);
    EXPECT_EQ(list.AsArray().Len(), 4u);  // ending the store never clears the list it handed out
}

// The list handed out is packed again only once the store alone holds it; a row someone still
// holds stays that very value, and every row reads as before.
TEST(TFilasDetalleTest, RepackWaitsForTheListToBeDroppedAndKeepsRowsHeldElsewhere) {
    Ref<TFilasDetalle> rows = TFilasDetalle::New();
    const Value nested = Value::NewHash();
    rows->Append(Row({Value("a"), Value::Double(1.5, 1)}));
    rows->Append(Row({nested}));
    rows->Append(Row({Value(7), Value()}));
    rows->Append(Row({Value("kept")}));
    Value list = rows->Shared();
    const std::string before = JsonEncode(list);
    rows->Repack();  // still held: nothing changes
    EXPECT_TRUE(ExactEqual(rows->Row(0), list.AsArray().At(1)));
    const Value held = rows->Row(3);
    list = Value();
    rows->Repack();
    ASSERT_EQ(rows->Len(), 4);
    EXPECT_FALSE(ExactEqual(rows->Row(0), rows->Row(0)));  // packed: each read is a new list
    EXPECT_TRUE(ExactEqual(rows->Row(1).AsArray().At(1), nested));
    EXPECT_TRUE(ExactEqual(rows->Row(3), held));
    EXPECT_EQ(JsonEncode(rows->Shared()), before);
    rows->End();
}

TEST(TFilasDetalleTest, ASliceHoldsCopiesOfTheRowsInRange) {
    for (bool handedOut : {false, true}) {
        SCOPED_TRACE(handedOut);
        Ref<TFilasDetalle> rows = TFilasDetalle::New();
        const Value nested = JsonDecode(R"([1,{"k":"v"}])");
        for (int i = 0; i < 6; ++i) rows->Append(i == 3 ? Row({Value(i), nested}) : Row({Value(i), Value("t")}));
        if (handedOut) rows->Shared();
        Ref<TFilasDetalle> slice = rows->Slice(2, 4);
        ASSERT_EQ(slice->Len(), 3);
        for (int64_t i = 0; i < 3; ++i) EXPECT_TRUE(DeepEqual(slice->Row(i), rows->Row(i + 2)));
        EXPECT_FALSE(ExactEqual(slice->Row(1).AsArray().At(2), nested));  // a deep copy
        EXPECT_EQ(rows->Slice(-3, 0)->Len(), 1);
        EXPECT_EQ(rows->Slice(5, 99)->Len(), 1);
        EXPECT_EQ(rows->Slice(4, 3)->Len(), 0);
    }
}

}  // namespace
}  // namespace tarnik
