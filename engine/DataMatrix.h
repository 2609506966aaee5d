// Data Matrix ECC 200 symbol builder after ISO/IEC 16022, for a fixed subset
// of the standard: ASCII encodation and the thirteen square sizes from
// 10 x 10 to 44 x 44 (each a single Reed-Solomon block).
//
// QVMIRDATAMATRIX turns a byte string into the symbol's module rows ("1"
// dark, "0" light, top row first, no quiet zone). qvmir_dm_utah places one
// codeword of the diagonal placement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/BitGrid.h"

namespace tarnik {

// The symbol's rows, or an empty vector when the text needs more than 144
// codewords (failure as a value).
std::vector<std::string> QVMIRDATAMATRIX(std::string_view text);

// Value of a mapping-matrix module that no codeword has reached yet.
inline constexpr std::uint8_t kDmUnplaced = 2;

// Writes the eight bits of codewords[index], most significant first, into
// the standard codeword shape whose lower-right module is (row, column) of
// the mapping matrix (rows x columns modules), wrapping positions that fall
// outside the matrix to the opposite edge as the standard prescribes.
void qvmir_dm_utah(BitGrid& mapping, int rows, int columns, const std::vector<std::uint8_t>& codewords,
                   std::size_t index, int row, int column);

}  // namespace tarnik
