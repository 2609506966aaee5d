// The value model: kinds, sharing, arrays, ordered hashes, deep destruction and run-time faults.
#include "core/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/value_ops.h"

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
    EXPECT_FALSE(a.IsShared());
    Value b = a;
    EXPECT_TRUE(a.IsShared());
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

// A hash that adopts pairs under the keys of a model, small (scanned) or indexed, finds every key
// through its copy of the model's index, and grows, loses keys and changes values on its own.
TEST(ValueTest, AdoptingTheKeysOfAModelFindsEveryKeyAndChangesAlone) {
    for (int size : {2, 8, 9, 40}) {
        SCOPED_TRACE(size);
        Value model = Value::NewHash();
        std::vector<Hash::Entry> pairs;
        for (int i = 0; i < size; ++i) {
            const std::string key = "campo_" + std::to_string(i);
            model.AsHash().Set(key, Value(i));
            pairs.push_back({Value(key), Value(100 + i)});  // equal keys, no hash code cached
        }
        Value adopted = Value::NewHash();
        adopted.AsHash().AdoptWithKeysOf(std::move(pairs), model.AsHash());
        Hash& h = adopted.AsHash();
        ASSERT_EQ(h.Len(), static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) {
            const std::string key = "campo_" + std::to_string(i);
            EXPECT_EQ(h.Entries()[i].key.Str(), key);
            ASSERT_NE(h.Find(key), nullptr) << key;
            EXPECT_EQ(h.Find(key)->Int(), 100 + i);
            ASSERT_NE(h.Find(key, KeyHash(key)), nullptr) << key;
        }
        EXPECT_FALSE(h.Has("campo_" + std::to_string(size)));

        h.Set("nuevo", Value(1));
        EXPECT_TRUE(h.Delete("campo_0"));
        h.Set("campo_" + std::to_string(size - 1), Value(-1));
        EXPECT_TRUE(h.Has("nuevo"));
        EXPECT_FALSE(h.Has("campo_0"));
        EXPECT_EQ(h.Find("campo_" + std::to_string(size - 1))->Int(), -1);
        const Hash& m = model.AsHash();
        EXPECT_EQ(m.Len(), static_cast<size_t>(size));
        EXPECT_FALSE(m.Has("nuevo"));
        for (int i = 0; i < size; ++i) EXPECT_EQ(m.Find("campo_" + std::to_string(i))->Int(), i);
    }
}

namespace {

// `count` keys of the form "k<n>" whose codes under `seed` all fall in one slot of an index of
// `slots` slots: what a sender who knew the seed could build.
std::vector<std::string> CollidingKeys(uint64_t seed, size_t count, size_t slots) {
    std::vector<std::string> keys;
    const uint32_t target = KeyHashWithSeed("k0", seed) & (slots - 1);
    char key[24] = "k";
    for (uint64_t n = 0; keys.size() < count; ++n) {
        const std::string_view text(key, static_cast<size_t>(std::to_chars(key + 1, key + sizeof key, n).ptr - key));
        if ((KeyHashWithSeed(text, seed) & (slots - 1)) == target) keys.emplace_back(text);
    }
    return keys;
}

// The index work of decoding a JSON object with the given keys.
uint64_t DecodeProbes(const std::vector<std::string>& keys) {
    std::string json = "{";
    for (const std::string& key : keys) json += (json.size() > 1 ? ",\"" : "\"") + key + "\":1";
    json += "}";
    Value decoded = JsonDecode(json);
    EXPECT_EQ(decoded.AsHash().Len(), keys.size());
    return decoded.AsHash().Probes();
}

}  // namespace

TEST(ValueTest, KeysChosenToCollideUnderAnotherSeedCostLinearWork) {
    // 1,000 keys get an index of 2,048 slots; keys that share a slot under the process's seed
    // cost quadratic probing, the same keys under any other seed spread out.
    const size_t count = 1000;
    const size_t slots = 2048;
    const uint64_t ownSeed = KeyHashSeed();
    const uint64_t otherSeed = ownSeed ^ 0x5DEECE66Dull;
    const uint64_t flooded = DecodeProbes(CollidingKeys(ownSeed, count, slots));
    const uint64_t guessed = DecodeProbes(CollidingKeys(otherSeed, count, slots));
    EXPECT_GT(flooded, uint64_t{count} * count / 4);  // the statistic sees a flood
    EXPECT_LT(guessed, uint64_t{count} * 8);
    EXPECT_EQ(KeyHash("k17"), KeyHashWithSeed("k17", ownSeed));
    EXPECT_NE(KeyHashWithSeed("k17", ownSeed), KeyHashWithSeed("k17", otherSeed));
}

TEST(ValueTest, KeyHashSpreadsNearKeysOfEveryLength) {
    // Keys that differ in one byte, at every length the hash reads differently (1-3, 4-7, 8-16,
    // longer), land in different slots of a small index about as often as random codes would.
    const uint64_t seed = 12345;
    for (size_t length : {size_t{1}, size_t{3}, size_t{5}, size_t{8}, size_t{13}, size_t{16}, size_t{40}}) {
        SCOPED_TRACE(length);
        std::vector<int> hits(64, 0);
        std::string key(length, 'a');
        for (int c = 0; c < 256; ++c) {
            key[length / 2] = static_cast<char>(c);
            ++hits[KeyHashWithSeed(key, seed) & 63];
        }
        EXPECT_LE(*std::max_element(hits.begin(), hits.end()), 14);
    }
    EXPECT_NE(KeyHashWithSeed("ab", seed), KeyHashWithSeed(std::string_view("ab\0", 3), seed));
    EXPECT_NE(KeyHashWithSeed("", seed), 0u);
}

TEST(ValueTest, DeletingHalfOfManyKeysKeepsOrderAndLinearWork) {
    Value v = Value::NewHash();
    Hash& h = v.AsHash();
    const int n = 100000;
    for (int i = 0; i < n; ++i) h.Set("key" + std::to_string(i), Value(i));
    const uint64_t probesBefore = h.Probes();
    for (int i = 0; i < n; i += 2) ASSERT_TRUE(h.Delete("key" + std::to_string(i)));
    EXPECT_FALSE(h.Delete("key0"));
    EXPECT_LT(h.Probes() - probesBefore, uint64_t{n} * 8);  // no index rebuilt per deletion
    ASSERT_EQ(h.Len(), static_cast<size_t>(n / 2));
    int64_t expected = 1;
    for (const Hash::Entry& e : h) {
        ASSERT_EQ(e.value.Int(), expected);
        ASSERT_EQ(e.key.Str(), "key" + std::to_string(expected));
        expected += 2;
    }
    EXPECT_EQ(expected, n + 1);
    EXPECT_EQ(h.Find("key99999")->Int(), 99999);
    EXPECT_FALSE(h.Has("key2"));
    h.Set("key2", Value(-2));  // a deleted key comes back at the end
    EXPECT_EQ(h.Entries().back().key.Str(), "key2");
}

// "k" followed by the number, built by appending (a concatenation here trips a false
// -Wrestrict in optimised builds).
namespace {
std::string NumberedKey(int k) {
    std::string key = "k";
    key += std::to_string(k);
    return key;
}
}  // namespace

TEST(ValueTest, DeletesBetweenLookUpsAndAppendsKeepEveryKeyFindable) {
    // Deletions leave gaps that later appends, look-ups and growth must see through.
    Value v = Value::NewHash();
    Hash& h = v.AsHash();
    std::vector<int> live;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 50; ++i) {
            int k = round * 50 + i;
            h.Set(NumberedKey(k), Value(k));
            live.push_back(k);
        }
        for (size_t i = 0; i < live.size(); i += 3) ASSERT_TRUE(h.Delete(NumberedKey(live[i])));
        std::erase_if(live, [&](int k) { return !h.Has(NumberedKey(k)); });
        ASSERT_EQ(h.Len(), live.size());
        for (int k : live) ASSERT_EQ(h.Get(NumberedKey(k)).Int(), k);
    }
    std::vector<int> order;
    for (const Hash::Entry& e : h) order.push_back(static_cast<int>(e.value.Int()));
    EXPECT_EQ(order, live);
    while (h.Len() > 3) h.Delete(h.Entries().front().key.Str());  // back to a small, scanned hash
    EXPECT_EQ(h.Entries().front().value.Int(), live[live.size() - 3]);
    EXPECT_TRUE(h.Has(NumberedKey(live.back())));
}

// A look-up with the key's code known finds what a plain look-up finds, in scanned and indexed
// hashes alike and across the gaps deletions leave.
TEST(ValueTest, LookUpByAKnownCodeFindsWhatFindFinds) {
    for (int size : {3, 8, 9, 200}) {
        SCOPED_TRACE(size);
        Value v = Value::NewHash();
        Hash& h = v.AsHash();
        for (int k = 0; k < size; ++k) h.Set(NumberedKey(k), Value(k));
        for (int k = 0; k < size; k += 4) h.Delete(NumberedKey(k));
        for (int k = 0; k < size + 3; ++k) {
            const std::string key = NumberedKey(k);
            EXPECT_EQ(h.Find(key, KeyHash(key)), h.Find(key));
            EXPECT_EQ(h.Find(key, KeyHash(key)) != nullptr, k < size && k % 4 != 0);
        }
    }
}

TEST(ValueTest, ContainersHeldInStaticsAreReleasedSafelyAtExit) {
    // A host may keep values in statics; they are released after this thread's own storage.
    EXPECT_EXIT(
        {
            static Value held = Value::NewHash();
            Value inner = Value::NewArray();
            inner.AsArray().Append(Value::NewHash());
            held.AsHash().Set("inner", inner);
            Value passing = Value::NewArray();
            passing.AsArray().Append(Value::NewArray());  // the release work list has been used
            passing = Value();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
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
    static constexpr MethodEntry kOwn[] = {{"GetData"}};
    static constexpr MethodTable kMethods{kOwn, &Object::kMethods};

    static Ref<Probe> New(int* destroyed) { return Ref<Probe>(new Probe(destroyed)); }
    ~Probe() override { ++*destroyed_; }
    std::string_view ClassName() const override { return "Probe"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    explicit Probe(int* destroyed) : destroyed_(destroyed) {}
    int* destroyed_;
};

}  // namespace

TEST(ValueTest, ObjectsAnswerMethodProbesAndFreeWithTheirLastHolder) {
    int destroyed = 0;
    {
        Ref<Probe> probe = Probe::New(&destroyed);
        Value held = probe;
        EXPECT_TRUE(held.AsObject()->HasMethod("GetData"));
        EXPECT_FALSE(held.AsObject()->HasMethod("SetDataTables"));
        EXPECT_EQ(ObjectAs<Probe>(held), probe.get());
        probe.reset();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

namespace {

// An owner and its parts, shaped as a document and its objects: the sheet holds its parts, each
// part links back to the sheet without owning it. `alive` counts the objects not yet freed.
class Sheet;

class Part : public Object {
public:
    static Ref<Part> New(Sheet* parent, int* alive);
    ~Part() override { --*alive_; }
    std::string_view ClassName() const override { return "Part"; }
    void End() override { oParent.reset(); }

    WeakRef<Sheet> oParent;

private:
    Part(Sheet* parent, int* alive);
    int* alive_;
};

class Sheet : public Object {
public:
    static const MethodTable kMethods;
    static Ref<Sheet> New(int* alive) { return Ref<Sheet>(new Sheet(alive)); }
    ~Sheet() override {
        for (const Value& v : aParts.AsArray()) ObjectAs<Part>(v)->oParent.reset();
        --*alive_;
    }
    std::string_view ClassName() const override { return "Sheet"; }
    const MethodTable& Methods() const override { return kMethods; }
    // Ends every part (which clears its link) and lets go of the list.
    void End() override {
        for (const Value& v : aParts.AsArray()) v.AsObject()->End();
        aParts = Value::NewArray();
    }
    Ref<Part> AddPart() {
        Ref<Part> part = Part::New(this, alive_);
        aParts.AsArray().Append(part);
        return part;
    }
    virtual int64_t Count() const { return static_cast<int64_t>(aParts.AsArray().Len()); }

    Value aParts = Value::NewArray();
    Value bCallback;  // a host's code block that calls back into the sheet

protected:
    explicit Sheet(int* alive) : alive_(alive) { ++*alive_; }
    int* alive_;
};

// A sheet whose count is that of its label slots: a subclass that extends the table.
class LabelSheet : public Sheet {
public:
    static const MethodTable kMethods;
    static Ref<LabelSheet> New(int* alive) { return Ref<LabelSheet>(new LabelSheet(alive)); }
    std::string_view ClassName() const override { return "LabelSheet"; }
    const MethodTable& Methods() const override { return kMethods; }
    int64_t Count() const override { return nSlots; }

    int64_t nSlots = 24;

private:
    using Sheet::Sheet;
};

Part::Part(Sheet* parent, int* alive) : oParent(parent), alive_(alive) { ++*alive_; }
Ref<Part> Part::New(Sheet* parent, int* alive) { return Ref<Part>(new Part(parent, alive)); }

constexpr MethodEntry kSheetMethods[] = {
    {"New"},
    {"AddPart", [](Object& o, std::span<const Value>) { return Value(static_cast<Sheet&>(o).AddPart()); }},
    {"Count", [](Object& o, std::span<const Value>) { return Value(static_cast<Sheet&>(o).Count()); }},
};
constexpr MethodEntry kLabelSheetMethods[] = {
    {"SetSlots",
     [](Object& o, std::span<const Value> a) {
         static_cast<LabelSheet&>(o).nSlots = Object::Arg(a, 0).Int();
         return Value();
     }},
};

static_assert(!std::is_convertible_v<Sheet*, Ref<Sheet>>, "a raw pointer becomes a Ref only explicitly");

}  // namespace

constinit const MethodTable Sheet::kMethods{kSheetMethods, &Object::kMethods};
constinit const MethodTable LabelSheet::kMethods{kLabelSheetMethods, &Sheet::kMethods};

TEST(ValueTest, MethodTablesExtendTheirBaseAndDispatchByName) {
    int alive = 0;
    Ref<Sheet> sheet = Sheet::New(&alive);
    Ref<LabelSheet> labels = LabelSheet::New(&alive);
    struct Row {
        Object* object;
        std::string_view name;
        bool answers;
    };
    const Row rows[] = {
        {sheet.get(), "AddPart", true},  {sheet.get(), "End", true},        {sheet.get(), "SetSlots", false},
        {labels.get(), "SetSlots", true}, {labels.get(), "AddPart", true},  {labels.get(), "End", true},
        {labels.get(), "count", false},   {labels.get(), "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.object->ClassName()) + ":" + std::string(row.name));
        EXPECT_EQ(row.object->HasMethod(row.name), row.answers);
    }

    Value part = sheet->Invoke("AddPart");
    EXPECT_EQ(ObjectAs<Part>(part)->oParent.get(), sheet.get());
    EXPECT_EQ(sheet->Invoke("Count").Int(), 1);
    labels->Invoke("AddPart");
    const Value slots[] = {Value(8)};
    EXPECT_TRUE(labels->Invoke("SetSlots", slots).IsNil());
    EXPECT_EQ(labels->Invoke("Count").Int(), 8);  // the base's entry calls the subclass's override

    labels->Invoke("End");
    EXPECT_TRUE(labels->aParts.AsArray().Empty());
    EXPECT_THROW(labels->Invoke("Slots"), RuntimeError);
    EXPECT_THROW(sheet->Invoke("New"), RuntimeError);  // named for probing, not callable by name
}

// A remembered look-up answers for each class it meets, asked in turn, and calls
// through Object::Invoke's rules.
TEST(ValueTest, MethodMemoAnswersPerClassAsTheTableWould) {
    int alive = 0;
    Ref<Sheet> sheet = Sheet::New(&alive);
    Ref<LabelSheet> labels = LabelSheet::New(&alive);
    Ref<Part> part = sheet->AddPart();
    MethodMemo count("Count"), slots("SetSlots");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (Object* object : {static_cast<Object*>(sheet.get()), static_cast<Object*>(labels.get()),
                               static_cast<Object*>(part.get())}) {
            EXPECT_EQ(count.In(*object), object->Methods().Find("Count"));
            EXPECT_EQ(slots.In(*object), object->Methods().Find("SetSlots"));
        }
        EXPECT_EQ(count.Invoke(*labels).Int(), 24);
        EXPECT_EQ(count.Invoke(*sheet).Int(), 1);
        EXPECT_THROW(count.Invoke(*part), RuntimeError);
    }
    MethodMemo probeOnly("New");
    EXPECT_NE(probeOnly.In(*sheet), nullptr);
    EXPECT_THROW(probeOnly.Invoke(*sheet), RuntimeError);  // named for probing, not callable by name
}

TEST(ValueTest, OwnerAndPartsFreeEachOther) {
    int alive = 0;
    {
        Ref<Sheet> sheet = Sheet::New(&alive);
        for (int i = 0; i < 3; ++i) sheet->AddPart();
        // The sheet holds a callback that calls back into it, capturing it weakly.
        sheet->bCallback = Value::NewBlock([owner = WeakRef<Sheet>(sheet.get())](std::span<const Value>) {
            Ref<Sheet> held = owner.Lock();
            return held ? Value(held->Count()) : Value();
        });
        EXPECT_EQ(sheet->bCallback.AsBlock()().Int(), 3);
        EXPECT_EQ(alive, 4);
    }
    EXPECT_EQ(alive, 0);  // LeakSanitizer checks the rest at exit
}

TEST(ValueTest, APartThatOutlivesItsOwnerSeesNoParent) {
    int alive = 0;
    Ref<Sheet> sheet = Sheet::New(&alive);
    Ref<Part> kept = sheet->AddPart();
    Value sharedList = sheet->aParts;

    sheet->End();  // ends the parts and lets go of the list; the sheet stays usable
    EXPECT_FALSE(kept->oParent);
    EXPECT_EQ(sharedList.AsArray().Len(), 1u);  // a holder of the old list keeps it as it was
    Ref<Part> again = sheet->AddPart();
    EXPECT_EQ(again->oParent.get(), sheet.get());
    EXPECT_EQ(sheet->Count(), 1);

    sheet.reset();
    EXPECT_EQ(alive, 2);  // the sheet is gone; its two parts live on in their holders
    EXPECT_EQ(again->oParent.get(), nullptr);
    EXPECT_EQ(again->oParent.Lock().get(), nullptr);
    sharedList = Value();
    kept.reset();
    again.reset();
    EXPECT_EQ(alive, 0);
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
