// Tests of the Data Matrix symbol builder: ASCII encodation costs, every
// symbol size and its capacity limit, the finder and alignment patterns, the
// codeword placement, and decoding by an independent reader with error
// correction switched off (so every module must be right).
#include "engine/DataMatrix.h"

#include <gtest/gtest.h>

#include "tests/BarcodeScan.h"

namespace tarnik {
namespace {

std::string Letters(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('A' + (i * 7) % 26));
    return text;
}

std::string Digits(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + (i * 3) % 10));
    return text;
}

struct SizeCase {
    const char* id;
    std::string text;
    std::size_t size;  // 0: does not fit
};

// Each size's capacity in letters (one codeword each) and one letter more.
std::vector<SizeCase> SizeCases() {
    return {
        {"123456", "123456", 10},
        {"ABC", "ABC", 10},
        {"ABCD", "ABCD", 12},
        {"A + one high byte", "A\xC3", 10},
        {"AB + one high byte", "AB\xC3", 12},
        {"digit, letter, digit", "1A2", 10},
        {"5 letters", Letters(5), 12},
        {"6 letters", Letters(6), 14},
        {"8 letters", Letters(8), 14},
        {"9 letters", Letters(9), 16},
        {"12 letters", Letters(12), 16},
        {"13 letters", Letters(13), 18},
        {"18 letters", Letters(18), 18},
        {"19 letters", Letters(19), 20},
        {"22 letters", Letters(22), 20},
        {"23 letters", Letters(23), 22},
        {"30 letters", Letters(30), 22},
        {"31 letters", Letters(31), 24},
        {"36 letters", Letters(36), 24},
        {"37 letters", Letters(37), 26},
        {"44 letters", Letters(44), 26},
        {"45 letters", Letters(45), 32},
        {"62 letters", Letters(62), 32},
        {"63 letters", Letters(63), 36},
        {"86 letters", Letters(86), 36},
        {"87 letters", Letters(87), 40},
        {"114 letters", Letters(114), 40},
        {"115 letters", Letters(115), 44},
        {"144 letters", Letters(144), 44},
        {"145 letters", Letters(145), 0},
        {"288 digits", Digits(288), 44},
        {"289 digits", Digits(289), 0},
        {"72 high bytes", std::string(72, '\xE9'), 44},
        {"73 high bytes", std::string(73, '\xE9'), 0},
    };
}

TEST(DataMatrixTest, SizeFollowsCodewordCount) {
    for (const SizeCase& c : SizeCases()) {
        SCOPED_TRACE(c.id);
        const std::vector<std::string> rows = QVMIRDATAMATRIX(c.text);
        ASSERT_EQ(rows.size(), c.size);
        for (const std::string& row : rows) {
            ASSERT_EQ(row.size(), c.size);
            ASSERT_EQ(row.find_first_not_of("01"), std::string::npos);
        }
    }
}

TEST(DataMatrixTest, EmptyTextGivesSmallestSymbol) {
    EXPECT_EQ(QVMIRDATAMATRIX("").size(), 10U);
}

// Every data region framed: solid left column and bottom row, top row and
// right column alternating (dark first at the top left, light first at the
// top right).
TEST(DataMatrixTest, FinderAndAlignmentPatternsFrameEveryRegion) {
    struct Case {
        std::size_t letters;
        std::size_t block;  // region plus its two pattern modules
    };
    const Case cases[] = {{3, 10}, {44, 26}, {62, 16}, {86, 18}, {114, 20}, {144, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        const std::vector<std::string> rows = QVMIRDATAMATRIX(Letters(c.letters));
        const std::size_t n = rows.size();
        for (std::size_t top = 0; top < n; top += c.block) {
            for (std::size_t left = 0; left < n; left += c.block) {
                for (std::size_t i = 0; i < c.block; ++i) {
                    EXPECT_EQ(rows[top + i][left], '1');
                    EXPECT_EQ(rows[top + c.block - 1][left + i], '1');
                    EXPECT_EQ(rows[top][left + i], i % 2 == 0 ? '1' : '0');
                    EXPECT_EQ(rows[top + i][left + c.block - 1], i % 2 == 0 ? '0' : '1');
                }
            }
        }
    }
}

TEST(DataMatrixTest, WorkedExample123456) {
    // Codewords 142 164 186 and check codewords 114 25 5 88 102 placed in the
    // 8 x 8 mapping matrix, whose unfilled lower-right corner gets its fixed
    // pattern.
    const std::vector<std::string> expected = {
        "1010101010", "1100101101", "1100000100", "1100011101", "1100001000",
        "1000001111", "1110110000", "1111011001", "1001110100", "1111111111",
    };
    EXPECT_EQ(QVMIRDATAMATRIX("123456"), expected);
}

TEST(DataMatrixTest, UtahShapeWrapsAtTheEdges) {
    // A shape anchored in the top-left corner wraps its upper rows to the
    // bottom and its left columns to the right, as the standard prescribes.
    const int side = 8;
    BitGrid mapping(side, side, kDmUnplaced);
    qvmir_dm_utah(mapping, side, side, {0xFF}, 0, 0, 0);
    int placed = 0;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) placed += mapping.Get(r, c) == 1;
    }
    EXPECT_EQ(placed, 8);
    EXPECT_EQ(mapping.Get(0, 0), 1);
    EXPECT_EQ(mapping.Get(6, 6), 1);  // row -2, column -2
    EXPECT_EQ(mapping.Get(7, 0), 1);  // row -1, column 0
    EXPECT_EQ(mapping.Get(0, 7), 1);  // row 0, column -1

    BitGrid bits(side, side, kDmUnplaced);
    qvmir_dm_utah(bits, side, side, {0b10000001}, 0, 4, 4);
    EXPECT_EQ(bits.Get(2, 2), 1);  // bit 1, most significant
    EXPECT_EQ(bits.Get(4, 4), 1);  // bit 8
    EXPECT_EQ(bits.Get(3, 3), 0);
}

// ---- Decoding by an independent reader ----

class DataMatrixScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveProgram("dmtxread")) GTEST_SKIP() << "dmtxread (package dmtx-utils) is not installed";
    }

    // The symbol of each text, with its 1-module quiet zone, reads back unchanged.
    static void ExpectReads(const std::vector<std::string>& texts) {
        std::vector<std::string> images;
        for (const std::string& text : texts) {
            const std::vector<std::string> rows = QVMIRDATAMATRIX(text);
            ASSERT_FALSE(rows.empty()) << text;
            images.push_back(test::MatrixPgm(rows, 1));
        }
        const std::vector<std::optional<std::string>> reads = test::ReadEach(test::kDmtxRaw, images, texts);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i]);
            ASSERT_TRUE(reads[i].has_value()) << "no symbol found";
            EXPECT_EQ(*reads[i], texts[i]);
        }
    }
};

TEST_F(DataMatrixScanTest, EverySizeScans) {
    std::vector<std::string> texts;
    for (const SizeCase& c : SizeCases()) {
        if (c.size != 0) texts.push_back(c.text);
    }
    ExpectReads(texts);
}

TEST_F(DataMatrixScanTest, Utf8AndMixedTextScansUnchanged) {
    ExpectReads({"Año €uro — ñandú", "Ref 0012345678 lote A-77\x01\x7F", "1", "12345678901", "line\nbreak\n"});
}

}  // namespace
}  // namespace tarnik
