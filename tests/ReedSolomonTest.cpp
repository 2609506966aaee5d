// Tests of the GF(256) Reed-Solomon check codewords against the worked
// examples of the QR code and Data Matrix standards.
#include "engine/ReedSolomon.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnik {
namespace {

std::vector<std::uint8_t> Check(const GaloisField256& field, int firstRoot, const std::vector<std::uint8_t>& data,
                                int checkCount) {
    const ReedSolomonCode code(field, firstRoot, checkCount);
    std::vector<std::uint8_t> check(static_cast<std::size_t>(checkCount));
    code.Encode(data.data(), data.size(), check.data());
    return check;
}

TEST(ReedSolomonTest, QrCodeWorkedExample) {
    // Version 1-M, "01234567" in numeric mode: 16 data codewords, 10 check codewords.
    const GaloisField256 field(285);
    const std::vector<std::uint8_t> data = {16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17};
    EXPECT_EQ(Check(field, 0, data, 10), (std::vector<std::uint8_t>{165, 36, 212, 193, 237, 54, 199, 135, 44, 85}));
}

TEST(ReedSolomonTest, DataMatrixWorkedExample) {
    // "123456" in a 10 x 10 symbol: three digit-pair codewords, five check codewords.
    const GaloisField256 field(301);
    EXPECT_EQ(Check(field, 1, {142, 164, 186}, 5), (std::vector<std::uint8_t>{114, 25, 5, 88, 102}));
}

TEST(ReedSolomonTest, FieldTablesAreInverse) {
    for (const int polynomial : {285, 301}) {
        SCOPED_TRACE(polynomial);
        const GaloisField256 field(polynomial);
        for (int value = 1; value < 256; ++value) {
            ASSERT_EQ(field.Exp(field.Log(static_cast<std::uint8_t>(value))), value);
        }
        EXPECT_EQ(field.Multiply(0, 7), 0);
        EXPECT_EQ(field.Multiply(1, 7), 7);
    }
}

}  // namespace
}  // namespace tarnik
