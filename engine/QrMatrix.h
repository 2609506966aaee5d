// QR code (Model 2) symbol builder after ISO/IEC 18004, for a fixed subset of
// the standard: byte mode, error-correction level L, versions 1 to 10.
//
// QVMIRQRMATRIX turns a byte string into the symbol's module rows ("1" dark,
// "0" light, top row first, no quiet zone). qvmir_qr_format and qvmir_qr_mask
// are the steps of the mask choice; QrPenaltyScore is the score it minimises;
// QrMatrixWithMask builds the symbol under a given mask.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/BitGrid.h"

namespace tarnik {

// The symbol's rows, N = 4 * version + 17 strings of N characters, or an
// empty vector when the text is longer than 271 bytes (failure as a value).
// The bytes are encoded as they are, without any character-set header.
std::vector<std::string> QVMIRQRMATRIX(std::string_view text);

// As QVMIRQRMATRIX, with the given data mask (0 to 7) instead of the one of
// lowest penalty, or with the chosen one for kChooseMask; an empty vector
// for a text that does not fit or a mask out of range.
inline constexpr int kChooseMask = -1;
std::vector<std::string> QrMatrixWithMask(std::string_view text, int mask);

// Writes the 15 format-information bits for level L and the given mask
// (0 to 7) into both format areas of matrix, marks those modules in
// functionFlags, and sets the dark module at row size - 8, column 8.
void qvmir_qr_format(BitGrid& matrix, BitGrid& functionFlags, int size, int mask);

// Inverts every module not marked in functionFlags where the condition of
// data mask `mask` (0 to 7) holds. Applying the same mask twice restores the
// matrix.
void qvmir_qr_mask(BitGrid& matrix, const BitGrid& functionFlags, int size, int mask);

// The penalty of a finished symbol under the four rules of the mask choice
// (see QrMatrix.cpp for the exact reading). A grid that is not square, is
// empty or is larger than the largest symbol built (57 x 57) is refused with
// -1 (failure as a value).
int QrPenaltyScore(const BitGrid& matrix);

}  // namespace tarnik
