// NameIndex: order, positions found without regard to ASCII case, growth, and the near guess.
#include "core/name_index.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tarnik
