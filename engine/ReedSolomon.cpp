// Reed-Solomon check codewords over GF(256): generator construction and the
// polynomial division that yields the check codewords.
#include "engine/ReedSolomon.h"

#include <algorithm>

namespace tarnik {

ReedSolomonCode::ReedSolomonCode(const GaloisField256& field, int firstRoot, int checkCount)
    : field_(field) {
    // Coefficients of the monic generator, highest degree first; multiplied by
    // (x + alpha^root) once per root.
    std::vector<std::uint8_t> generator{1};
    for (int i = 0; i < checkCount; ++i) {
        const std::uint8_t root = field.Exp((firstRoot + i) % 255);
        generator.push_back(0);
        for (std::size_t j = generator.size() - 1; j > 0; --j) {
            generator[j] ^= field.Multiply(generator[j - 1], root);
        }
    }
    generatorLogs_.reserve(static_cast<std::size_t>(checkCount));
    for (std::size_t j = 1; j < generator.size(); ++j) {
        generatorLogs_.push_back(generator[j] == 0 ? kZeroCoefficient : field.Log(generator[j]));
    }
}

void ReedSolomonCode::Encode(const std::uint8_t* data, std::size_t count, std::uint8_t* check) const {
    const std::size_t k = generatorLogs_.size();
    std::fill(check, check + k, std::uint8_t{0});
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t factor = data[i] ^ check[0];
        std::copy(check + 1, check + k, check);
        check[k - 1] = 0;
        if (factor == 0) continue;
        const int factorLog = field_.Log(factor);
        for (std::size_t j = 0; j < k; ++j) {
            if (generatorLogs_[j] != kZeroCoefficient) check[j] ^= field_.Exp(factorLog + generatorLogs_[j]);
        }
    }
}

}  // namespace tarnik
