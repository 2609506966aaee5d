// Tests of the QR code symbol builder: version choice at every capacity
// boundary, the fixed patterns, format and version information against the
// standard's code tables, the masks, the penalty score, and decoding of the
// symbols by an independent reader.
#include "engine/QrMatrix.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "tests/BarcodeScan.h"

namespace tarnik {
namespace {

// `length` bytes running through every byte value.
std::string ByteRun(std::size_t length) {
    std::string text;
    // 37 is odd, so (i * 37 + 11) % 256 takes each byte value once in any 256 consecutive i. For
    // example, i = 0 gives 11 and i = 1 gives 48.
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>((i * 37 + 11) % 256));
    return text;
}

bool Dark(const std::vector<std::string>& rows, int row, int column) {
    // Rows are strings of '0' and '1', with '1' dark. There is no bounds check, so callers keep
    // row and column inside the symbol.
    return rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == '1';
}

void ExpectWellFormed(const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
        // Every symbol must be square and hold only '0' and '1'. A failed ASSERT here returns only
        // from this helper.
        ASSERT_EQ(row.size(), rows.size());
        ASSERT_EQ(row.find_first_not_of("01"), std::string::npos);
    }
}

// The format bits as the two copies carry them, most significant bit first
// in the standard's reading order.
int FormatAroundTopLeft(const std::vector<std::string>& rows) {
    // The first copy runs along row 8, columns 0 to 5, skipping the timing column 6, then columns
    // 7 and 8. It then climbs column 8 through row 7 and rows 5 to 0, skipping row 6: 15 modules
    // in all. The first position read becomes bit 14.
    constexpr std::array<std::array<int, 2>, 15> kPositions = {{
        {8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
        {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8},
    }};
    int bits = 0;
    for (const auto& [row, column] : kPositions) bits = bits << 1 | (Dark(rows, row, column) ? 1 : 0);
    return bits;
}

int FormatBesideOtherFinders(const std::vector<std::string>& rows) {
    const int n = static_cast<int>(rows.size());
    int bits = 0;
    // The second copy is 7 modules up column 8 from the bottom row, then 8 along row 8 to the
    // right edge. The dark module at (n - 8, 8) sits just above and is not read.
    for (int row = n - 1; row >= n - 7; --row) bits = bits << 1 | (Dark(rows, row, 8) ? 1 : 0);
    for (int column = n - 8; column < n; ++column) bits = bits << 1 | (Dark(rows, 8, column) ? 1 : 0);
    return bits;
}

// Version information, bit 17 first: the block left of the top-right finder
// read row by row from the bottom right, and its transpose.
int VersionTopRight(const std::vector<std::string>& rows) {
    const int n = static_cast<int>(rows.size());
    int bits = 0;
    // For i = 17 the module is row 5, column n - 9; for i = 0 it is row 0, column n - 11. So the
    // 18 bits fill a 6 x 3 block and the first module read is bit 17.
    for (int i = 17; i >= 0; --i) bits = bits << 1 | (Dark(rows, i / 3, n - 11 + i % 3) ? 1 : 0);
    return bits;
}

int VersionBottomLeft(const std::vector<std::string>& rows) {
    const int n = static_cast<int>(rows.size());
    int bits = 0;
    // Same bit order with row and column swapped, the 3 x 6 block above the bottom-left finder.
    for (int i = 17; i >= 0; --i) bits = bits << 1 | (Dark(rows, n - 11 + i % 3, i / 3) ? 1 : 0);
    return bits;
}

TEST(QrMatrixTest, VersionFollowsByteCountAtEveryBoundary) {
    struct Case {
        std::size_t bytes;
        int size;
    };
    // The largest text of each version and the first text of the next.
    const Case cases[] = {
        {0, 21},   {17, 21},  {18, 25},  {32, 25},  {33, 29},  {53, 29},  {54, 33},
        {78, 33},  {79, 37},  {106, 37}, {107, 41}, {134, 41}, {135, 45}, {154, 45},
        {155, 49}, {192, 49}, {193, 53}, {230, 53}, {231, 57}, {271, 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::vector<std::string> rows = QVMIRQRMATRIX(ByteRun(c.bytes));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.size));
        ExpectWellFormed(rows);
    }
}

TEST(QrMatrixTest, TextBeyondVersion10GivesEmptyMatrix) {
    // One byte past version 10's capacity gives an empty vector, with no larger version to fall
    // back on.
    EXPECT_TRUE(QVMIRQRMATRIX(ByteRun(272)).empty());
    EXPECT_TRUE(QVMIRQRMATRIX(ByteRun(5000)).empty());
}

TEST(QrMatrixTest, FinderPatternsStandInThreeCorners) {
    const std::array<std::string, 7> finder = {"1111111", "1000001", "1011101", "1011101",
                                               "1011101", "1000001", "1111111"};
    // The smallest and the largest symbol are both checked.
    for (const std::size_t bytes : {std::size_t{5}, std::size_t{271}}) {
        SCOPED_TRACE(bytes);
        const std::vector<std::string> rows = QVMIRQRMATRIX(ByteRun(bytes));
        const std::size_t n = rows.size();
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(rows[i].substr(0, 7), finder[i]);
            EXPECT_EQ(rows[i].substr(n - 7), finder[i]);
            EXPECT_EQ(rows[n - 7 + i].substr(0, 7), finder[i]);
            // Light separators beside them.
            EXPECT_EQ(rows[i][7], '0');
            EXPECT_EQ(rows[i][n - 8], '0');
            EXPECT_EQ(rows[n - 7 + i][7], '0');
        }
        EXPECT_EQ(rows[7].substr(0, 8), "00000000");
        EXPECT_EQ(rows[n - 8].substr(0, 8), "00000000");
        // Timing patterns between the finders.
        for (std::size_t i = 8; i < n - 8; ++i) {
            EXPECT_EQ(rows[6][i], i % 2 == 0 ? '1' : '0');
            EXPECT_EQ(rows[i][6], i % 2 == 0 ? '1' : '0');
        }
    }
}

TEST(QrMatrixTest, FormatInformationIsLevelLWithTheMaskUsed) {
    // The standard's format information codes for level L, masks 0 to 7.
    constexpr std::array<int, 8> kLevelLFormat = {0x77C4, 0x72F3, 0x7DAA, 0x789D,
                                                  0x662F, 0x6318, 0x6C41, 0x6976};
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        // QrMatrixWithMask forces the mask, so each entry of the table can be checked. Both copies
        // must match it, and the module at (n - 8, 8) is always dark.
        const std::vector<std::string> rows = QrMatrixWithMask("TARNIK", mask);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(FormatAroundTopLeft(rows), kLevelLFormat[static_cast<std::size_t>(mask)]);
        EXPECT_EQ(FormatBesideOtherFinders(rows), kLevelLFormat[static_cast<std::size_t>(mask)]);
        EXPECT_TRUE(Dark(rows, static_cast<int>(rows.size()) - 8, 8));
    }
    // The chosen mask's code, whatever it is, says level L.
    const std::vector<std::string> chosen = QVMIRQRMATRIX(ByteRun(200));
    // XOR with 0x5412 then a shift by 13 leaves the top two of the 15 bits, which must be 01
    // whichever mask the chooser took.
    EXPECT_EQ((FormatAroundTopLeft(chosen) ^ 0x5412) >> 13, 0b01);
}

TEST(QrMatrixTest, InvalidMaskGivesEmptyMatrix) {
    // Masks outside 0 to 7 give an empty matrix, not a symbol.
    EXPECT_TRUE(QrMatrixWithMask("x", 8).empty());
    EXPECT_TRUE(QrMatrixWithMask("x", -2).empty());
}

TEST(QrMatrixTest, VersionInformationFromVersion7) {
    // The standard's version information codes for versions 7 to 10.
    const std::array<std::pair<std::size_t, int>, 4> cases = {{
        {135, 0x07C94}, {155, 0x085BC}, {193, 0x09A99}, {231, 0x0A4D3},
    }};
    for (const auto& [bytes, code] : cases) {
        SCOPED_TRACE(bytes);
        const std::vector<std::string> rows = QVMIRQRMATRIX(ByteRun(bytes));
        EXPECT_EQ(VersionTopRight(rows), code);
        EXPECT_EQ(VersionBottomLeft(rows), code);
    }
}

TEST(QrMatrixTest, MaskTwiceRestoresAndSparesFunctionModules) {
    std::mt19937 random(7);
    const int n = 25;
    BitGrid matrix(n, n);
    BitGrid functions(n, n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            matrix.Set(r, c, static_cast<std::uint8_t>(random() % 2));
            // Roughly a third of the modules are marked as function modules, by a fixed seed.
            functions.Set(r, c, static_cast<std::uint8_t>(random() % 3 == 0));
        }
    }
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        BitGrid masked = matrix;
        qvmir_qr_mask(masked, functions, n, mask);
        int flipped = 0;
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                if (functions.Get(r, c) != 0) {
                    // Function modules must pass through untouched, at least one data module must
                    // flip, and a second pass must restore the grid exactly.
                    EXPECT_EQ(masked.Get(r, c), matrix.Get(r, c));
                }
                flipped += masked.Get(r, c) != matrix.Get(r, c);
            }
        }
        EXPECT_GT(flipped, 0);
        qvmir_qr_mask(masked, functions, n, mask);
        EXPECT_EQ(masked.ToRowStrings(), matrix.ToRowStrings());
    }
}

TEST(QrMatrixTest, FormatWriterMarksItsModulesAsFunction) {
    const int n = 21;
    BitGrid matrix(n, n);
    BitGrid functions(n, n);
    qvmir_qr_format(matrix, functions, n, 3);
    int marked = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) marked += functions.Get(r, c);
    }
    // Marking an empty 21 x 21 grid with mask 3 shows which modules the writer claims, and that it
    // sets the dark module itself.
    EXPECT_EQ(marked, 31);  // two copies of 15 bits and the dark module
    EXPECT_EQ(matrix.Get(n - 8, 8), 1);
}

// ---- Penalty score ----

BitGrid GridFromRows(const std::vector<std::string>& rows) {
    const int n = static_cast<int>(rows.size());
    BitGrid grid(n, n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) grid.Set(r, c, Dark(rows, r, c) ? 1 : 0);
    }
    return grid;
}

// The four rules counted directly, module by module. Rule 3 counts a
// 1011101 that has four light modules before it or four after it, once, with
// modules beyond the edge light.
int DirectPenalty(const BitGrid& grid) {
    const int n = grid.Rows();
    // Positions beyond the edge read as light (0), which lets the rule 3 check count edge space as
    // its four light modules.
    auto module = [&](bool byRow, int line, int i) {
        if (i < 0 || i >= n) return 0;
        return static_cast<int>(byRow ? grid.Get(line, i) : grid.Get(i, line));
    };
    int score = 0;
    for (const bool byRow : {true, false}) {
        for (int line = 0; line < n; ++line) {
            for (int start = 0; start < n;) {
                int end = start;
                while (end < n && module(byRow, line, end) == module(byRow, line, start)) ++end;
                // A run of length L of one color, at least 5, scores 3 + (L - 5); a full line of
                // 21 scores 19.
                if (end - start >= 5) score += 3 + (end - start - 5);
                start = end;
            }
            for (int start = 0; start + 7 <= n; ++start) {
                const int pattern[] = {1, 0, 1, 1, 1, 0, 1};
                bool matches = true;
                for (int k = 0; k < 7; ++k) matches = matches && module(byRow, line, start + k) == pattern[k];
                bool lightBefore = true;
                bool lightAfter = true;
                for (int k = 1; k <= 4; ++k) {
                    lightBefore = lightBefore && module(byRow, line, start - k) == 0;
                    lightAfter = lightAfter && module(byRow, line, start + 6 + k) == 0;
                }
                // Each start position is checked on its own and scores 40 at most once, even with
                // light on both sides.
                if (matches && (lightBefore || lightAfter)) score += 40;
            }
        }
    }
    int dark = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            dark += grid.Get(r, c);
            // Each 2 x 2 block of one color scores 3, with blocks overlapping.
            if (r + 1 < n && c + 1 < n && grid.Get(r, c) == grid.Get(r + 1, c) &&
                grid.Get(r, c) == grid.Get(r, c + 1) && grid.Get(r, c) == grid.Get(r + 1, c + 1)) {
                score += 3;
            }
        }
    }
    // Adds 10 for each full 5% step that dark modules stray from half. For all light on 21 x 21,
    // |0 - 4410| / 441 = 10 gives 100.
    return score + 10 * (std::abs(20 * dark - 10 * n * n) / (n * n));
}

// An all-light n x n grid with one row replaced.
BitGrid LightGridWithRow(int n, int row, const std::string& line) {
    std::vector<std::string> rows(static_cast<std::size_t>(n), std::string(static_cast<std::size_t>(n), '0'));
    rows[static_cast<std::size_t>(row)] = line;
    return GridFromRows(rows);
}

TEST(QrMatrixTest, PenaltyOfHandCountedGrids) {
    struct Case {
        const char* id;
        BitGrid grid;
        int score;
    };
    std::vector<std::string> checkerboard(21, std::string(21, '0'));
    for (std::size_t r = 0; r < 21; ++r) {
        for (std::size_t c = 0; c < 21; ++c) checkerboard[r][c] = (r + c) % 2 == 0 ? '1' : '0';
    }
    const Case cases[] = {
        // 42 runs of 21 (19 each), 400 blocks, 0 % dark (10 steps).
        {"all light", BitGrid(21, 21, 0), 798 + 1200 + 100},
        {"all dark", BitGrid(21, 21, 1), 798 + 1200 + 100},
        {"checkerboard", GridFromRows(checkerboard), 0},
        // Light before and beyond the edge after: counted once.
        {"finder-like, light both sides", LightGridWithRow(11, 5, "00001011101"), 90 + 54 + 30 + 40 + 258 + 90},
        // Light only beyond the edge before it.
        {"finder-like at left edge", LightGridWithRow(12, 5, "010111010010"), 110 + 42 + 60 + 40 + 303 + 90},
        // Light only beyond the edge after it.
        {"finder-like at right edge", LightGridWithRow(12, 5, "010010111010"), 110 + 42 + 60 + 40 + 303 + 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QrPenaltyScore(c.grid), c.score);
        EXPECT_EQ(DirectPenalty(c.grid), c.score);
    }
}

TEST(QrMatrixTest, PenaltyRefusesGridsNoSymbolHas) {
    struct Case {
        const char* id;
        BitGrid grid;
        int score;
    };
    const Case cases[] = {
        {"empty", BitGrid(), -1},
        {"not square", BitGrid(21, 25), -1},
        {"larger than version 10", BitGrid(61, 61), -1},
        {"past the row bits", BitGrid(65, 65), -1},
        // Lines too short for a 5-module run score blocks and balance only.
        {"3 x 3", BitGrid(3, 3), 4 * 3 + 100},
        {"largest symbol", BitGrid(57, 57), 114 * 55 + 56 * 56 * 3 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QrPenaltyScore(c.grid), c.score);
    }
}

TEST(QrMatrixTest, PenaltyMatchesDirectCountOnRandomAndRealSymbols) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        // Sizes cycle through every version from 21 to 57 and dark shares through 20% to 80%, by a
        // fixed seed.
        const int n = 21 + 4 * (trial % 10);
        const unsigned darkPercent = 20 + static_cast<unsigned>(trial % 7) * 10;
        BitGrid grid(n, n);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) grid.Set(r, c, random() % 100 < darkPercent ? 1 : 0);
        }
        SCOPED_TRACE(trial);
        ASSERT_EQ(QrPenaltyScore(grid), DirectPenalty(grid));
    }
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{60}, std::size_t{271}}) {
        SCOPED_TRACE(bytes);
        const BitGrid symbol = GridFromRows(QVMIRQRMATRIX(ByteRun(bytes)));
        EXPECT_EQ(QrPenaltyScore(symbol), DirectPenalty(symbol));
    }
}

TEST(QrMatrixTest, ChosenMaskHasLowestPenaltyAndLowestNumberOnTies) {
    for (const std::size_t bytes : {std::size_t{3}, std::size_t{40}, std::size_t{150}, std::size_t{271}}) {
        SCOPED_TRACE(bytes);
        const std::string text = ByteRun(bytes);
        std::array<int, 8> scores{};
        for (int mask = 0; mask < 8; ++mask) {
            scores[static_cast<std::size_t>(mask)] = QrPenaltyScore(GridFromRows(QrMatrixWithMask(text, mask)));
        }
        // min_element returns the first lowest score, so a tie goes to the lowest mask number, and
        // the chooser must give that mask's symbol.
        const auto best = std::min_element(scores.begin(), scores.end()) - scores.begin();
        EXPECT_EQ(QVMIRQRMATRIX(text), QrMatrixWithMask(text, static_cast<int>(best)));
    }
}

// ---- Decoding by an independent reader ----

class QrMatrixScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Decoding needs the external zbarimg program, so without it these tests are skipped, not
        // failed.
        if (!test::HaveProgram("zbarimg")) GTEST_SKIP() << "zbarimg (package zbar-tools) is not installed";
    }

    // Each symbol, with its 4-module quiet zone, reads back as the text of the same index.
    static void ExpectReads(const std::vector<std::vector<std::string>>& symbols, const std::vector<std::string>& texts) {
        std::vector<std::string> images;
        for (const std::vector<std::string>& rows : symbols) {
            ASSERT_FALSE(rows.empty());
            // Each symbol is drawn as an image with a 4-module quiet zone before it is read.
            images.push_back(test::MatrixPgm(rows, 4));
        }
        // ReadEach gives one result per image; an empty result means the reader found no symbol.
        const std::vector<std::optional<std::string>> reads = test::ReadEach(test::kZbarRaw, images, texts);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE("symbol " + std::to_string(i) + ", " + std::to_string(texts[i].size()) + " bytes");
            ASSERT_TRUE(reads[i].has_value()) << "no symbol found";
            EXPECT_EQ(*reads[i], texts[i]);
        }
    }
};

TEST_F(QrMatrixScanTest, EveryVersionBoundaryScans) {
    std::vector<std::vector<std::string>> symbols;
    std::vector<std::string> texts;
    // These are the boundary byte counts of the version table, starting from 1.
    for (const std::size_t bytes : {1, 17, 18, 32, 33, 53, 54, 78, 79, 106, 107, 134, 135, 154, 155, 192, 193, 230, 231, 271}) {
        texts.push_back(ByteRun(bytes));
        symbols.push_back(QVMIRQRMATRIX(texts.back()));
    }
    ExpectReads(symbols, texts);
}

TEST_F(QrMatrixScanTest, EveryMaskScans) {
    std::vector<std::vector<std::string>> symbols;
    std::vector<std::string> texts;
    for (int mask = 0; mask < 8; ++mask) {
        // Every forced mask is read with a short text and a 250-byte run, 16 symbols in all.
        for (const std::string& text : {std::string("Albaran 2024/117: 3 x tornillo M6"), ByteRun(250)}) {
            texts.push_back(text);
            symbols.push_back(QrMatrixWithMask(text, mask));
        }
    }
    ExpectReads(symbols, texts);
}

TEST_F(QrMatrixScanTest, Utf8AndHighBytesScanUnchanged) {
    // The byte string is built with its length so the NUL and the bytes after it stay in the text.
    // Every text must come back byte for byte.
    const std::vector<std::string> texts = {"Año €uro — ñandú 日本", std::string("\x80\x81\xfe\xff\x00\x01", 6),
                                            ByteRun(256), "line\nbreak\n"};
    std::vector<std::vector<std::string>> symbols;
    for (const std::string& text : texts) symbols.push_back(QVMIRQRMATRIX(text));
    ExpectReads(symbols, texts);
}

}  // namespace
}  // namespace tarnik
