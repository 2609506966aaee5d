// NameIndex: order, positions found without regard to ASCII case, growth, and the near guess;
// KeyPositions, the memo of hash keys' positions, answering as the index does.
#include "core/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value.h"

namespace tarnik {
namespace {

TEST(NameIndexTest, KeepsFirstSpellingAndFindsNamesIgnoringAsciiCase) {
    NameIndex index;
    EXPECT_EQ(index.Position("x"), 0u);
    EXPECT_EQ(index.Name(1), "");
    EXPECT_EQ(index.Add("cText"), 1u);
    EXPECT_EQ(index.Add("nLeft"), 2u);
    EXPECT_EQ(index.Add("CTEXT"), 1u);
    EXPECT_EQ(index.Add(""), 3u);
    ASSERT_EQ(index.Size(), 3u);
    EXPECT_EQ(index.Name(1), "cText");
    EXPECT_EQ(index.Name(2), "nLeft");
    EXPECT_EQ(index.Name(3), "");
    EXPECT_EQ(index.Name(0), "");
    EXPECT_EQ(index.Name(4), "");
    struct Row {
        const char* name;
        size_t position;
    };
    const Row rows[] = {
        {"ctext", 1}, {"CtExT", 1}, {"NLEFT", 2}, {"", 3}, {"cTex", 0}, {"cTextt", 0},
        // Only ASCII letters fold: other bytes must match exactly.
        {"c\xC3\x89xt", 0}, {"c\xC3\xA9xt", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(index.Position(row.name), row.position);
    }
    EXPECT_EQ(index.Position(std::string("cText\0", 6)), 0u);
}

TEST(NameIndexTest, GrowsAndTriesTheNearPositionsFirst) {
    NameIndex index;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 5000; ++i) index.Add((round ? "FONT" : "Font") + std::to_string(i));
    ASSERT_EQ(index.Size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        const size_t position = static_cast<size_t>(i) + 1;
        EXPECT_EQ(index.Name(position), "Font" + std::to_string(i));
        EXPECT_EQ(index.Position("fOnT" + std::to_string(i)), position);
        // Right guess, the one before it, and a guess far off all give the same answer.
        EXPECT_EQ(index.PositionNear("font" + std::to_string(i), position), position);
        EXPECT_EQ(index.PositionNear("font" + std::to_string(i), position - 1), position);
        EXPECT_EQ(index.PositionNear("font" + std::to_string(i), 7), position);
    }
    EXPECT_EQ(index.Position("Font5000"), 0u);
    EXPECT_EQ(index.PositionNear("Font5000", 5000), 0u);
    EXPECT_EQ(index.PositionNear("Font0", 0), 1u);
}

// The memo must give the index's answer whatever the keys share: a slot (far more keys than slots,
// and keys with one forced hash code), a spelling ignoring case, or no hash code at all; and it
// tells the name as added (case included) from another spelling of it.
TEST(NameIndexTest, KeyPositionsAnswerAsTheIndex) {
    NameIndex index;
    for (int i = 0; i < 300; ++i) index.Add("Campo" + std::to_string(i));
    KeyPositions positions(index);
    Value keys = Value::NewHash();  // keys of a hash carry their hash codes
    for (int i = 0; i < 3000; ++i) keys.AsHash().Set((i % 2 ? "CAMPO" : "campo") + std::to_string(i % 1800), Value(i));
    keys.AsHash().Set("Campo7", Value(0));
    for (int round = 0; round < 2; ++round)
        for (const Hash::Entry& entry : keys.AsHash()) {
            SCOPED_TRACE(entry.key.Str());
            const KeyPositions::Match match = positions.Find(entry.key);
            EXPECT_EQ(match.position, index.Position(entry.key.Str()));
            EXPECT_EQ(match.exact, entry.key.Str() == "Campo7");
        }
    Value first("Campo1");
    Value second("Campo2");
    Value absent("Campo300");
    Value upper("CAMPO1");
    for (Value* key : {&first, &second, &absent, &upper}) key->SetCachedHash(7);
    struct Row {
        Value key;
        size_t position;
        bool exact;
    };
    const Row rows[] = {{first, 2, true},          {second, 3, true},         {first, 2, true},
                        {upper, 2, false},         {first, 2, true},          {absent, 0, false},
                        {Value("campo0"), 1, false}, {Value("Campo0"), 1, true}, {Value("x"), 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key.Str());
        EXPECT_EQ(positions.Position(row.key), row.position);
        EXPECT_EQ(positions.Find(row.key).exact, row.exact);
    }
}

}  // namespace
}  // namespace tarnik
