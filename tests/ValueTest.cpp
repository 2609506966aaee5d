// The value model: kinds, sharing, arrays, ordered hashes, deep destruction and run-time faults.
#include "core/value.h"

#include <gtest/gtest.h>

#include "core/value_ops.h"

#include "core/error.h"

using namespace tarnik;

TEST(ValueTest, KindsAndTypeLetters) {
    struct Row {
        Value v;
        char letter;
    };
    const Row rows[] = {
        {Value(), 'U'},
        {Value(true), 'L'},
        {Value(42), 'N'},
        {Value::Double(2.5, 1), 'N'},
        {Value("short"), 'C'},
        {Value("a string longer than eight bytes"), 'C'},
        {Value::Date(2451545), 'D'},
        {Value::Timestamp(1), 'T'},
        {Value::NewArray(), 'A'},
        {Value::NewHash(), 'H'},
        {Value::NewBlock([](std::span<const Value>) { return Value(); }), 'B'},
    };
    for (const Row& row : rows) EXPECT_EQ(row.v.TypeLetter(), row.letter);
    static_assert(sizeof(Value) <= 16);
}

TEST(ValueTest, StringsKeepEveryByte) {
    const std::string withNul("a\0b\0c\xFF", 6);
    for (std::string_view s : {std::string_view(withNul), std::string_view("exactly8"),
                               std::string_view("nine byte"), std::string_view("")}) {
        Value v(s);
        EXPECT_EQ(v.Str(), s);
        Value copy = v;
        EXPECT_EQ(copy.Str(), s);
    }
}

TEST(ValueTest, ContainersAreSharedByReference) {
    Value a = Value::NewArray();
    Value b = a;
    b.AsArray().Append(Value(1));
    EXPECT_EQ(a.AsArray().Len(), 1u);
    EXPECT_TRUE(ExactEqual(a, b));
    EXPECT_FALSE(ExactEqual(a, Value::NewArray()));

    Value h = Value::NewHash();
    Value outer = Value::NewHash();
    outer.AsHash().Set("inner", h);
    h.AsHash().Set("k", Value("v"));
    EXPECT_EQ(outer.AsHash().Get("inner").AsHash().Get("k").Str(), "v");
}

TEST(ValueTest, ArrayPositionsAreOneBased) {
    Value v = Value::NewArray(3);
    Array& a = v.AsArray();
    a.At(1) = Value(10);
    a.At(3) = Value(30);
    EXPECT_EQ(a.At(1).Int(), 10);
    EXPECT_TRUE(a.At(2).IsNil());
    EXPECT_TRUE(a.Get(0).IsNil());
    EXPECT_TRUE(a.Get(4).IsNil());
    for (int64_t bad : {int64_t(0), int64_t(4), int64_t(-1), INT64_MIN}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(a.At(bad), RuntimeError);
    }
}

TEST(ValueTest, InsertDropsTheLastElementUnlessOneWasAppended) {
    Value v = Value::NewArray();
    Array& a = v.AsArray();
    for (int i : {1, 2, 3}) a.Append(Value(i));
    a.Insert(2, Value(9));
    ASSERT_EQ(a.Len(), 3u);
    EXPECT_EQ(a.At(1).Int(), 1);
    EXPECT_EQ(a.At(2).Int(), 9);
    EXPECT_EQ(a.At(3).Int(), 2);
    a.Append(Value());
    a.Insert(1, Value(0));
    EXPECT_EQ(a.Len(), 4u);
    EXPECT_EQ(a.At(4).Int(), 2);
}

TEST(ValueTest, HashKeepsInsertionOrderAndReplacesInPlace) {
    Value v = Value::NewHash();
    Hash& h = v.AsHash();
    h.Set("b", Value(1));
    h.Set("a", Value(2));
    h.Set("b", Value(3));
    ASSERT_EQ(h.Len(), 2u);
    EXPECT_EQ(h.Entries()[0].key.Str(), "b");
    EXPECT_EQ(h.Entries()[0].value.Int(), 3);
    EXPECT_EQ(h.Entries()[1].key.Str(), "a");
    EXPECT_FALSE(h.Has("B"));  // keys are case-sensitive
    uint64_t version = h.KeyVersion();
    h.Set("a", Value(4));  // a replaced value leaves the keys as they were
    EXPECT_EQ(h.KeyVersion(), version);
    h.Set("c", Value(5));
    EXPECT_NE(h.KeyVersion(), version);
    version = h.KeyVersion();
    h.Delete("c");
    EXPECT_NE(h.KeyVersion(), version);
    EXPECT_THROW(h.Get("missing"), RuntimeError);
    EXPECT_EQ(h.GetOr("missing", Value(7)).Int(), 7);
}

TEST(ValueTest, LargeHashLooksUpEveryKeyAndKeepsOrderThroughDeletes) {
    Value v = Value::NewHash();
    Hash& h = v.AsHash();
    const int n = 10000;
    for (int i = 0; i < n; ++i) h.Set("key" + std::to_string(i), Value(i));
    for (int i = 0; i < n; i += 7) {
        const Value* found = h.Find("key" + std::to_string(i));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Int(), i);
    }
    EXPECT_FALSE(h.Has("key10000"));
    for (int i = 0; i < n; i += 2) EXPECT_TRUE(h.Delete("key" + std::to_string(i)));
    ASSERT_EQ(h.Len(), static_cast<size_t>(n / 2));
    for (size_t i = 0; i < h.Len(); ++i) EXPECT_EQ(h.Entries()[i].value.Int(), static_cast<int64_t>(2 * i + 1));
    EXPECT_EQ(h.Find("key9999")->Int(), 9999);
    EXPECT_FALSE(h.Has("key0"));
}

TEST(ValueTest, DeeplyNestedValuesAreFreedWithoutRecursion) {
    // A million levels would overflow the machine stack if freeing recursed.
    Value root = Value::NewArray();
    Value cur = root;
    for (int i = 0; i < 1000000; ++i) {
        Value next = (i % 2) ? Value::NewArray() : Value::NewHash();
        if (cur.IsArray())
            cur.AsArray().Append(next);
        else
            cur.AsHash().Set("k", next);
        cur = next;
    }
    cur = Value();
    root = Value();
    SUCCEED();
}

TEST(ValueTest, AssigningAContainerItsOwnElementIsSafe) {
    Value outer = Value::NewArray();
    outer.AsArray().Append(Value::NewArray());
    outer.AsArray().At(1).AsArray().Append(Value("inner"));
    outer = outer.AsArray().At(1);  // the old container frees while its element moves in
    ASSERT_TRUE(outer.IsArray());
    EXPECT_EQ(outer.AsArray().At(1).Str(), "inner");
}

namespace {

class Probe : public Object {
public:
    explicit Probe(int* destroyed) : destroyed_(destroyed) {}
    ~Probe() override { ++*destroyed_; }
    std::string_view ClassName() const override { return "Probe"; }
    std::span<const std::string_view> MethodNames() const override {
        static constexpr std::string_view kNames[] = {"End", "GetData"};
        return kNames;
    }

private:
    int* destroyed_;
};

}  // namespace

TEST(ValueTest, ObjectsAnswerMethodProbesAndFreeWithTheirLastHolder) {
    int destroyed = 0;
    {
        Ref<Probe> probe = MakeRef<Probe>(&destroyed);
        Value held = probe;
        EXPECT_TRUE(held.AsObject()->HasMethod("GetData"));
        EXPECT_FALSE(held.AsObject()->HasMethod("SetDataTables"));
        EXPECT_EQ(ObjectAs<Probe>(held), probe.get());
        probe.reset();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(ValueTest, CodeBlocksCaptureByReference) {
    int calls = 0;
    Value block = Value::NewBlock([&calls](std::span<const Value> args) {
        ++calls;
        return Value(static_cast<int64_t>(args.size()));
    });
    EXPECT_EQ(block.AsBlock()(Value(1), Value("x")).Int(), 2);
    EXPECT_EQ(calls, 1);
}
