// QR code (Model 2) symbol builder after ISO/IEC 18004: byte mode, level L,
// versions 1 to 10. The phases follow the standard's order: version choice,
// bit stream, Reed-Solomon blocks, interleaving, function patterns, zigzag
// placement, mask choice by penalty score, format information.
//
// Representation: the symbol is a BitGrid of 0/1 modules with a second
// BitGrid marking function modules (finders, separators, timing, alignment,
// format and version areas, dark module), which masks never touch.
#include "engine/QrMatrix.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>

#include "engine/ReedSolomon.h"

namespace tarnik {

namespace {

constexpr int kMaxVersion = 10;
// The side of the largest symbol built, and so of the largest grid QrPenaltyScore reads.
constexpr int kMaxPenaltySize = 4 * kMaxVersion + 17;
// From version 10 on the byte-mode character count takes 16 bits instead of 8.
constexpr int kLongCountVersion = 10;
constexpr int kModeIndicatorBits = 4;
constexpr unsigned kByteModeIndicator = 0b0100;
constexpr int kTerminatorBits = 4;
constexpr std::array<std::uint8_t, 2> kPadCodewords = {236, 17};
constexpr int kFormatLevelL = 0b01;
constexpr int kFormatGenerator = 0x537;
constexpr int kFormatXorMask = 0x5412;
constexpr int kVersionGenerator = 0x1F25;  // 7973
constexpr int kFirstVersionWithInformation = 7;

// Error-correction block structure of level L. The long blocks, when there
// are any, hold one data codeword more than the short ones and follow them.
struct LevelLBlocks {
    int dataCodewords;       // whole symbol
    int checkPerBlock;       // error-correction codewords of every block
    int shortBlocks;
    int shortBlockData;      // data codewords of a short block
    int longBlocks;
};

constexpr std::array<LevelLBlocks, kMaxVersion> kLevelL = {{
    {19, 7, 1, 19, 0},
    {34, 10, 1, 34, 0},
    {55, 15, 1, 55, 0},
    {80, 20, 1, 80, 0},
    {108, 26, 1, 108, 0},
    {136, 18, 2, 68, 0},
    {156, 20, 2, 78, 0},
    {194, 24, 2, 97, 0},
    {232, 30, 2, 116, 0},
    {274, 18, 2, 68, 2},
}};

// Row/column coordinates of the alignment pattern centres, per version.
constexpr std::array<std::array<int, 3>, kMaxVersion> kAlignmentCentres = {{
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
}};

constexpr int AlignmentCentreCount(int version) {
    return version == 1 ? 0 : (version < 7 ? 2 : 3);
}

constexpr int SymbolSize(int version) { return 4 * version + 17; }

constexpr GaloisField256 kField(285);

// ---- Version choice ----

int CountBits(int version) { return version >= kLongCountVersion ? 16 : 8; }

// The smallest version whose data capacity holds the mode indicator, the
// character count and the bytes; 0 when none does.
int ChooseVersion(std::size_t byteCount) {
    for (int version = 1; version <= kMaxVersion; ++version) {
        const std::size_t needed = kModeIndicatorBits + static_cast<std::size_t>(CountBits(version)) + 8 * byteCount;
        const auto capacity = static_cast<std::size_t>(kLevelL[static_cast<std::size_t>(version - 1)].dataCodewords) * 8;
        if (needed <= capacity) return version;
    }
    return 0;
}

// ---- Bit stream ----

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    void Append(unsigned value, int bitCount) {
        for (int i = bitCount - 1; i >= 0; --i) {
            if (bitLength_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1U) bytes_.back() |= static_cast<std::uint8_t>(0x80U >> (bitLength_ % 8));
            ++bitLength_;
        }
    }

    std::size_t BitLength() const { return bitLength_; }

private:
    std::vector<std::uint8_t>& bytes_;
    std::size_t bitLength_ = 0;
};

// Mode indicator, count, bytes, terminator, byte boundary, pad codewords.
std::vector<std::uint8_t> DataCodewords(std::string_view text, int version) {
    const auto capacity = static_cast<std::size_t>(kLevelL[static_cast<std::size_t>(version - 1)].dataCodewords);
    std::vector<std::uint8_t> codewords;
    codewords.reserve(capacity);
    BitWriter writer(codewords);
    writer.Append(kByteModeIndicator, kModeIndicatorBits);
    writer.Append(static_cast<unsigned>(text.size()), CountBits(version));
    for (const char byte : text) writer.Append(static_cast<unsigned char>(byte), 8);
    const std::size_t room = capacity * 8 - writer.BitLength();
    writer.Append(0, static_cast<int>(room < kTerminatorBits ? room : kTerminatorBits));
    // Append() opens a new byte only when a bit lands in it, so the last
    // partial byte is already zero-filled to the boundary.
    for (std::size_t i = 0; codewords.size() < capacity; ++i) codewords.push_back(kPadCodewords[i % 2]);
    return codewords;
}

// ---- Error correction and interleaving ----

// Data codewords column by column across the blocks (short blocks end one
// column earlier), then the check codewords the same way.
std::vector<std::uint8_t> InterleavedCodewords(const std::vector<std::uint8_t>& data, int version) {
    const LevelLBlocks& layout = kLevelL[static_cast<std::size_t>(version - 1)];
    const int blockCount = layout.shortBlocks + layout.longBlocks;
    const auto checkCount = static_cast<std::size_t>(layout.checkPerBlock);
    const ReedSolomonCode code(kField, 0, layout.checkPerBlock);

    std::vector<std::size_t> blockStart;
    std::vector<std::size_t> blockLength;
    std::vector<std::uint8_t> checks(checkCount * static_cast<std::size_t>(blockCount));
    std::size_t offset = 0;
    for (int b = 0; b < blockCount; ++b) {
        const auto length = static_cast<std::size_t>(layout.shortBlockData + (b < layout.shortBlocks ? 0 : 1));
        blockStart.push_back(offset);
        blockLength.push_back(length);
        code.Encode(data.data() + offset, length, checks.data() + checkCount * static_cast<std::size_t>(b));
        offset += length;
    }

    std::vector<std::uint8_t> result;
    result.reserve(data.size() + checks.size());
    const auto longest = static_cast<std::size_t>(layout.shortBlockData + (layout.longBlocks > 0 ? 1 : 0));
    for (std::size_t column = 0; column < longest; ++column) {
        for (std::size_t b = 0; b < blockStart.size(); ++b) {
            if (column < blockLength[b]) result.push_back(data[blockStart[b] + column]);
        }
    }
    for (std::size_t column = 0; column < checkCount; ++column) {
        for (std::size_t b = 0; b < blockStart.size(); ++b) result.push_back(checks[checkCount * b + column]);
    }
    return result;
}

// ---- Function patterns ----

struct Symbol {
    explicit Symbol(int version)
        : version(version), size(SymbolSize(version)), modules(size, size), functions(size, size) {}

    void SetFunction(int row, int column, bool dark) {
        modules.Set(row, column, dark ? 1 : 0);
        functions.Set(row, column, 1);
    }

    int version;
    int size;
    BitGrid modules;
    BitGrid functions;
};

// Finder pattern centred at (row, column) with its light separator ring,
// clipped to the symbol.
void DrawFinder(Symbol& symbol, int centreRow, int centreColumn) {
    for (int dr = -4; dr <= 4; ++dr) {
        for (int dc = -4; dc <= 4; ++dc) {
            const int row = centreRow + dr;
            const int column = centreColumn + dc;
            if (row < 0 || row >= symbol.size || column < 0 || column >= symbol.size) continue;
            const int ring = std::max(std::abs(dr), std::abs(dc));
            symbol.SetFunction(row, column, ring != 2 && ring != 4);
        }
    }
}

void DrawAlignment(Symbol& symbol, int centreRow, int centreColumn) {
    for (int dr = -2; dr <= 2; ++dr) {
        for (int dc = -2; dc <= 2; ++dc) {
            symbol.SetFunction(centreRow + dr, centreColumn + dc, std::max(std::abs(dr), std::abs(dc)) != 1);
        }
    }
}

void DrawAlignmentPatterns(Symbol& symbol) {
    const int count = AlignmentCentreCount(symbol.version);
    const auto& centres = kAlignmentCentres[static_cast<std::size_t>(symbol.version - 1)];
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            const bool besideFinder = (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
            if (!besideFinder) {
                DrawAlignment(symbol, centres[static_cast<std::size_t>(i)], centres[static_cast<std::size_t>(j)]);
            }
        }
    }
}

// 18 bits: the version in 6 bits followed by its BCH(18,6) remainder.
int VersionInformationBits(int version) {
    int remainder = version;
    for (int i = 0; i < 12; ++i) remainder = (remainder << 1) ^ ((remainder >> 11) * kVersionGenerator);
    return version << 12 | remainder;
}

// The 6 x 3 block above the bottom-left finder and its transpose left of the
// top-right finder; bit 0 (least significant) first.
void DrawVersionInformation(Symbol& symbol) {
    if (symbol.version < kFirstVersionWithInformation) return;
    const int bits = VersionInformationBits(symbol.version);
    for (int i = 0; i < 18; ++i) {
        const bool dark = ((bits >> i) & 1) != 0;
        const int near = i / 3;
        const int far = symbol.size - 11 + i % 3;
        symbol.SetFunction(near, far, dark);
        symbol.SetFunction(far, near, dark);
    }
}

void DrawFunctionPatterns(Symbol& symbol) {
    for (int i = 0; i < symbol.size; ++i) {
        symbol.SetFunction(6, i, i % 2 == 0);
        symbol.SetFunction(i, 6, i % 2 == 0);
    }
    DrawFinder(symbol, 3, 3);
    DrawFinder(symbol, 3, symbol.size - 4);
    DrawFinder(symbol, symbol.size - 4, 3);
    DrawAlignmentPatterns(symbol);
    DrawVersionInformation(symbol);
    // Reserves the format areas and the dark module; rewritten per mask.
    qvmir_qr_format(symbol.modules, symbol.functions, symbol.size, 0);
}

// ---- Data placement ----

// Two-column zigzag from the bottom-right corner, alternately upward and
// downward, skipping the vertical timing column; bits most significant first.
void PlaceCodewords(Symbol& symbol, const std::vector<std::uint8_t>& codewords) {
    const std::size_t totalBits = codewords.size() * 8;
    std::size_t bitIndex = 0;
    const int n = symbol.size;
    for (int right = n - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;
        const bool upward = ((right + 1) & 2) == 0;
        for (int step = 0; step < n; ++step) {
            const int row = upward ? n - 1 - step : step;
            for (int column = right; column >= right - 1; --column) {
                if (symbol.functions.Get(row, column) != 0) continue;
                if (bitIndex < totalBits) {
                    const bool dark = ((codewords[bitIndex / 8] >> (7 - bitIndex % 8)) & 1) != 0;
                    symbol.modules.Set(row, column, dark ? 1 : 0);
                    ++bitIndex;
                }
            }
        }
    }
}

// ---- Masks ----

template <typename Condition>
void FlipWhere(BitGrid& matrix, const BitGrid& functionFlags, int size, Condition condition) {
    for (int row = 0; row < size; ++row) {
        std::uint8_t* cells = matrix.RowData(row);
        const std::uint8_t* reserved = functionFlags.RowData(row);
        for (int column = 0; column < size; ++column) {
            if (reserved[column] == 0 && condition(row, column)) cells[column] ^= 1;
        }
    }
}

// ---- Penalty score ----

int PopCount(std::uint64_t bits) { return std::popcount(bits); }

// Rules 1 and 3 for one row or column of `length` modules, bit j = module j.
//
// Rule 1: a run of L >= 5 equal modules scores L - 2 (3, plus 1 per module
// beyond five), counted here as one per 5-module window inside the run plus
// 2 per run.
// Rule 3: 40 for every occurrence of dark-light-dark-dark-dark-light-dark
// (1011101) that has four light modules immediately before it or four light
// modules immediately after it; an occurrence with light on both sides counts
// once. Modules beyond the symbol's edge count as light, so a pattern ending
// at the edge has light after it.
int LinePenalty(std::uint64_t dark, int length) {
    const std::uint64_t light = ~dark;  // bits at and beyond `length` are light
    const std::uint64_t equalNext = ~(dark ^ (dark >> 1));
    // A line shorter than five modules has no 5-module window.
    const std::uint64_t windowStarts = length < 5 ? 0 : (std::uint64_t{1} << (length - 4)) - 1;
    const std::uint64_t window5 = equalNext & (equalNext >> 1) & (equalNext >> 2) & (equalNext >> 3) & windowStarts;
    const std::uint64_t runStarts = window5 & ~(window5 << 1);
    const int runs = PopCount(window5) + 2 * PopCount(runStarts);

    const std::uint64_t finderLike = dark & (light >> 1) & (dark >> 2) & (dark >> 3) & (dark >> 4) &
                                     (light >> 5) & (dark >> 6);
    const std::uint64_t lightBefore = ((light << 1) | 0x1) & ((light << 2) | 0x3) & ((light << 3) | 0x7) &
                                      ((light << 4) | 0xF);
    const std::uint64_t lightAfter = (light >> 7) & (light >> 8) & (light >> 9) & (light >> 10);
    return runs + 40 * PopCount(finderLike & (lightBefore | lightAfter));
}

// Tries every mask with its format information; the lowest penalty wins and
// on equal scores the lower mask number. Leaves the symbol unmasked.
int LowestPenaltyMask(Symbol& symbol) {
    int bestMask = 0;
    int bestScore = 0;
    for (int mask = 0; mask < 8; ++mask) {
        qvmir_qr_mask(symbol.modules, symbol.functions, symbol.size, mask);
        qvmir_qr_format(symbol.modules, symbol.functions, symbol.size, mask);
        const int score = QrPenaltyScore(symbol.modules);
        if (mask == 0 || score < bestScore) {
            bestMask = mask;
            bestScore = score;
        }
        qvmir_qr_mask(symbol.modules, symbol.functions, symbol.size, mask);
    }
    return bestMask;
}

}  // namespace

void qvmir_qr_format(BitGrid& matrix, BitGrid& functionFlags, int size, int mask) {
    const int data = kFormatLevelL << 3 | mask;
    int remainder = data;
    for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * kFormatGenerator);
    const int bits = (data << 10 | remainder) ^ kFormatXorMask;

    auto put = [&](int row, int column, bool dark) {
        matrix.Set(row, column, dark ? 1 : 0);
        functionFlags.Set(row, column, 1);
    };
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    // Around the top-left finder: bits 0-7 down column 8 (skipping the timing
    // row), bits 8-14 leftward along row 8 (skipping the timing column).
    for (int i = 0; i <= 5; ++i) put(i, 8, bit(i));
    put(7, 8, bit(6));
    put(8, 8, bit(7));
    put(8, 7, bit(8));
    for (int i = 9; i < 15; ++i) put(8, 14 - i, bit(i));
    // Second copy: bits 0-7 along row 8 from the right edge, bits 8-14 down
    // column 8 beside the bottom-left finder.
    for (int i = 0; i < 8; ++i) put(8, size - 1 - i, bit(i));
    for (int i = 8; i < 15; ++i) put(size - 15 + i, 8, bit(i));
    put(size - 8, 8, true);
}

void qvmir_qr_mask(BitGrid& matrix, const BitGrid& functionFlags, int size, int mask) {
    switch (mask) {
        case 0: FlipWhere(matrix, functionFlags, size, [](int i, int j) { return (i + j) % 2 == 0; }); break;
        case 1: FlipWhere(matrix, functionFlags, size, [](int i, int) { return i % 2 == 0; }); break;
        case 2: FlipWhere(matrix, functionFlags, size, [](int, int j) { return j % 3 == 0; }); break;
        case 3: FlipWhere(matrix, functionFlags, size, [](int i, int j) { return (i + j) % 3 == 0; }); break;
        case 4: FlipWhere(matrix, functionFlags, size, [](int i, int j) { return (i / 2 + j / 3) % 2 == 0; }); break;
        case 5: FlipWhere(matrix, functionFlags, size, [](int i, int j) { return (i * j) % 2 + (i * j) % 3 == 0; }); break;
        case 6: FlipWhere(matrix, functionFlags, size, [](int i, int j) { return ((i * j) % 2 + (i * j) % 3) % 2 == 0; }); break;
        case 7: FlipWhere(matrix, functionFlags, size, [](int i, int j) { return ((i + j) % 2 + (i * j) % 3) % 2 == 0; }); break;
        default: break;
    }
}

int QrPenaltyScore(const BitGrid& matrix) {
    const int n = matrix.Rows();
    if (n < 1 || n > kMaxPenaltySize || matrix.Columns() != n) return -1;
    std::array<std::uint64_t, 64> rows{};
    std::array<std::uint64_t, 64> columns{};
    for (int r = 0; r < n; ++r) {
        const std::uint8_t* cells = matrix.RowData(r);
        for (int c = 0; c < n; ++c) {
            const std::uint64_t dark = cells[c] & 1U;
            rows[static_cast<std::size_t>(r)] |= dark << c;
            columns[static_cast<std::size_t>(c)] |= dark << r;
        }
    }

    int score = 0;
    int darkCount = 0;
    for (int i = 0; i < n; ++i) {
        score += LinePenalty(rows[static_cast<std::size_t>(i)], n) + LinePenalty(columns[static_cast<std::size_t>(i)], n);
        darkCount += PopCount(rows[static_cast<std::size_t>(i)]);
    }
    // Rule 2: 3 for every 2 x 2 block of equal modules (blocks may overlap).
    const std::uint64_t blockStarts = (std::uint64_t{1} << (n - 1)) - 1;
    for (int r = 0; r + 1 < n; ++r) {
        const std::uint64_t upper = rows[static_cast<std::size_t>(r)];
        const std::uint64_t equalBelow = ~(upper ^ rows[static_cast<std::size_t>(r + 1)]);
        const std::uint64_t equalRight = ~(upper ^ (upper >> 1));
        score += 3 * PopCount(equalBelow & (equalBelow >> 1) & equalRight & blockStarts);
    }
    // Rule 4: 10 per full 5 % of deviation of the dark proportion from 50 %.
    const int total = n * n;
    score += 10 * (std::abs(20 * darkCount - 10 * total) / total);
    return score;
}

std::vector<std::string> QVMIRQRMATRIX(std::string_view text) {
    return QrMatrixWithMask(text, kChooseMask);
}

std::vector<std::string> QrMatrixWithMask(std::string_view text, int mask) {
    const int version = ChooseVersion(text.size());
    if (version == 0 || mask < kChooseMask || mask > 7) return {};

    Symbol symbol(version);
    DrawFunctionPatterns(symbol);
    PlaceCodewords(symbol, InterleavedCodewords(DataCodewords(text, version), version));
    if (mask == kChooseMask) mask = LowestPenaltyMask(symbol);
    qvmir_qr_mask(symbol.modules, symbol.functions, symbol.size, mask);
    qvmir_qr_format(symbol.modules, symbol.functions, symbol.size, mask);
    return symbol.modules.ToRowStrings();
}

}  // namespace tarnik
