// Data Matrix ECC 200 symbol builder after ISO/IEC 16022: ASCII encodation,
// square symbols 10 x 10 to 44 x 44. The phases follow the standard's order:
// encodation, symbol size, padding, Reed-Solomon check codewords, diagonal
// placement in the mapping matrix, finder and alignment patterns.
//
// Representation: the mapping matrix is a BitGrid whose modules are 0, 1 or
// kDmUnplaced; the symbol is a BitGrid of 0/1 modules.
#include "engine/DataMatrix.h"

#include <array>

#include "engine/ReedSolomon.h"

namespace tarnik {

namespace {

struct SymbolSize {
    int size;             // modules per side, finder and alignment included
    int dataCodewords;
    int checkCodewords;
    int regionSize;       // data modules per side of one data region
    int regionsPerSide;
};

// Square ECC 200 sizes in order of preference.
constexpr std::array<SymbolSize, 13> kSymbolSizes = {{
    {10, 3, 5, 8, 1},
    {12, 5, 7, 10, 1},
    {14, 8, 10, 12, 1},
    {16, 12, 12, 14, 1},
    {18, 18, 14, 16, 1},
    {20, 22, 18, 18, 1},
    {22, 30, 20, 20, 1},
    {24, 36, 24, 22, 1},
    {26, 44, 28, 24, 1},
    {32, 62, 36, 14, 2},
    {36, 86, 42, 16, 2},
    {40, 114, 48, 18, 2},
    {44, 144, 56, 20, 2},
}};

constexpr std::size_t kMaxDataCodewords = 144;

// ASCII encodation codeword values.
constexpr int kDigitPairBase = 130;
constexpr std::uint8_t kUpperShift = 235;
constexpr int kUpperShiftOffset = 127;
constexpr std::uint8_t kPad = 129;

constexpr GaloisField256 kField(301);

// ---- Encodation ----

bool IsAsciiDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// ASCII encodation; stops early once the codewords exceed the largest
// symbol, since such a text is rejected anyway.
std::vector<std::uint8_t> AsciiCodewords(std::string_view text) {
    std::vector<std::uint8_t> codewords;
    codewords.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size() && codewords.size() <= kMaxDataCodewords; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (IsAsciiDigit(byte) && i + 1 < text.size() && IsAsciiDigit(static_cast<unsigned char>(text[i + 1]))) {
            const int pair = (byte - '0') * 10 + (text[i + 1] - '0');
            codewords.push_back(static_cast<std::uint8_t>(kDigitPairBase + pair));
            ++i;
        } else if (byte < 128) {
            codewords.push_back(static_cast<std::uint8_t>(byte + 1));
        } else {
            codewords.push_back(kUpperShift);
            codewords.push_back(static_cast<std::uint8_t>(byte - kUpperShiftOffset));
        }
    }
    return codewords;
}

const SymbolSize* ChooseSize(std::size_t codewordCount) {
    for (const SymbolSize& size : kSymbolSizes) {
        if (codewordCount <= static_cast<std::size_t>(size.dataCodewords)) return &size;
    }
    return nullptr;
}

// The first pad is 129; later pads are randomised by their 1-based position
// in the data codewords (253-state algorithm).
void Pad(std::vector<std::uint8_t>& codewords, std::size_t capacity) {
    if (codewords.size() < capacity) codewords.push_back(kPad);
    while (codewords.size() < capacity) {
        const std::size_t position = codewords.size() + 1;
        int value = kPad + static_cast<int>((149 * position) % 253) + 1;
        if (value > 254) value -= 254;
        codewords.push_back(static_cast<std::uint8_t>(value));
    }
}

// ---- Placement ----

struct Offset {
    int row;
    int column;
};

// The codeword shape, bit 1 (most significant) first, relative to its
// lower-right module.
constexpr std::array<Offset, 8> kUtahShape = {{
    {-2, -2}, {-2, -1}, {-1, -2}, {-1, -1}, {-1, 0}, {0, -2}, {0, -1}, {0, 0},
}};

// The four corner shapes; a negative coordinate counts from the far edge
// (-1 is the last row or column).
constexpr std::array<std::array<Offset, 8>, 4> kCornerShapes = {{
    {{{-1, 0}, {-1, 1}, {-1, 2}, {0, -2}, {0, -1}, {1, -1}, {2, -1}, {3, -1}}},
    {{{-3, 0}, {-2, 0}, {-1, 0}, {0, -4}, {0, -3}, {0, -2}, {0, -1}, {1, -1}}},
    {{{-3, 0}, {-2, 0}, {-1, 0}, {0, -2}, {0, -1}, {1, -1}, {2, -1}, {3, -1}}},
    {{{-1, 0}, {-1, -1}, {0, -3}, {0, -2}, {0, -1}, {1, -3}, {1, -2}, {1, -1}}},
}};

std::uint8_t CodewordBit(const std::vector<std::uint8_t>& codewords, std::size_t index, int bit) {
    return static_cast<std::uint8_t>((codewords[index] >> (7 - bit)) & 1U);
}

void PlaceCorner(BitGrid& mapping, int rows, int columns, const std::vector<std::uint8_t>& codewords,
                 std::size_t index, int corner) {
    for (int bit = 0; bit < 8; ++bit) {
        const Offset at = kCornerShapes[static_cast<std::size_t>(corner)][static_cast<std::size_t>(bit)];
        mapping.Set(at.row < 0 ? rows + at.row : at.row, at.column < 0 ? columns + at.column : at.column,
                    CodewordBit(codewords, index, bit));
    }
}

bool Unplaced(const BitGrid& mapping, int row, int column) { return mapping.Get(row, column) == kDmUnplaced; }

// The standard's diagonal sweep: codewords go up-right and down-left in
// alternate diagonals starting at row 4, column 0, with the four corner
// shapes where the sweep meets the corners of certain matrix sizes.
void PlaceAll(BitGrid& mapping, const std::vector<std::uint8_t>& codewords) {
    const int rows = mapping.Rows();
    const int columns = mapping.Columns();
    std::size_t index = 0;
    int row = 4;
    int column = 0;
    do {
        if (row == rows && column == 0) PlaceCorner(mapping, rows, columns, codewords, index++, 0);
        if (row == rows - 2 && column == 0 && columns % 4 != 0) PlaceCorner(mapping, rows, columns, codewords, index++, 1);
        if (row == rows - 2 && column == 0 && columns % 8 == 4) PlaceCorner(mapping, rows, columns, codewords, index++, 2);
        if (row == rows + 4 && column == 2 && columns % 8 == 0) PlaceCorner(mapping, rows, columns, codewords, index++, 3);
        do {  // up and to the right
            if (row < rows && column >= 0 && Unplaced(mapping, row, column)) {
                qvmir_dm_utah(mapping, rows, columns, codewords, index++, row, column);
            }
            row -= 2;
            column += 2;
        } while (row >= 0 && column < columns);
        row += 1;
        column += 3;
        do {  // down and to the left
            if (row >= 0 && column < columns && Unplaced(mapping, row, column)) {
                qvmir_dm_utah(mapping, rows, columns, codewords, index++, row, column);
            }
            row += 2;
            column -= 2;
        } while (row < rows && column >= 0);
        row += 3;
        column += 1;
    } while (row < rows || column < columns);

    // Sizes whose codewords leave the lower-right 2 x 2 corner free fill it
    // with a fixed pattern.
    if (Unplaced(mapping, rows - 1, columns - 1)) {
        mapping.Set(rows - 1, columns - 1, 1);
        mapping.Set(rows - 2, columns - 2, 1);
        mapping.Set(rows - 1, columns - 2, 0);
        mapping.Set(rows - 2, columns - 1, 0);
    }
}

// ---- Finder and alignment patterns ----

// Every data region framed: solid dark left column and bottom row, top row
// alternating from dark at its left, right column alternating from light at
// its top. The mapping matrix is cut into the regions.
BitGrid ComposeSymbol(const BitGrid& mapping, const SymbolSize& size) {
    BitGrid symbol(size.size, size.size);
    const int region = size.regionSize;
    const int block = region + 2;
    for (int blockRow = 0; blockRow < size.regionsPerSide; ++blockRow) {
        for (int blockColumn = 0; blockColumn < size.regionsPerSide; ++blockColumn) {
            const int top = blockRow * block;
            const int left = blockColumn * block;
            for (int i = 0; i < block; ++i) {
                symbol.Set(top, left + i, i % 2 == 0 ? 1 : 0);
                symbol.Set(top + i, left + block - 1, i % 2 == 1 ? 1 : 0);
                symbol.Set(top + i, left, 1);
                symbol.Set(top + block - 1, left + i, 1);
            }
            for (int r = 0; r < region; ++r) {
                for (int c = 0; c < region; ++c) {
                    const bool dark = mapping.Get(blockRow * region + r, blockColumn * region + c) == 1;
                    symbol.Set(top + 1 + r, left + 1 + c, dark ? 1 : 0);
                }
            }
        }
    }
    return symbol;
}

}  // namespace

void qvmir_dm_utah(BitGrid& mapping, int rows, int columns, const std::vector<std::uint8_t>& codewords,
                   std::size_t index, int row, int column) {
    for (int bit = 0; bit < 8; ++bit) {
        int r = row + kUtahShape[static_cast<std::size_t>(bit)].row;
        int c = column + kUtahShape[static_cast<std::size_t>(bit)].column;
        if (r < 0) {
            r += rows;
            c += 4 - ((rows + 4) % 8);
        }
        if (c < 0) {
            c += columns;
            r += 4 - ((columns + 4) % 8);
        }
        mapping.Set(r, c, CodewordBit(codewords, index, bit));
    }
}

std::vector<std::string> QVMIRDATAMATRIX(std::string_view text) {
    std::vector<std::uint8_t> codewords = AsciiCodewords(text);
    const SymbolSize* size = ChooseSize(codewords.size());
    if (size == nullptr) return {};

    const auto dataCount = static_cast<std::size_t>(size->dataCodewords);
    Pad(codewords, dataCount);
    codewords.resize(dataCount + static_cast<std::size_t>(size->checkCodewords));
    const ReedSolomonCode code(kField, 1, size->checkCodewords);
    code.Encode(codewords.data(), dataCount, codewords.data() + dataCount);

    const int mappingSide = size->regionSize * size->regionsPerSide;
    BitGrid mapping(mappingSide, mappingSide, kDmUnplaced);
    PlaceAll(mapping, codewords);
    return ComposeSymbol(mapping, *size).ToRowStrings();
}

}  // namespace tarnik
