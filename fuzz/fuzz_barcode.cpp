// Fuzz harness: the barcode builders. The first byte picks the symbology, the rest is the content.
// Every answer is a barcode record; a matrix has rows of one length, made of "0" and "1" only,
// and so are the bits of a linear symbol.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/helpers.h"
#include "core/value.h"
#include "engine/TBarcodeUtil.h"

namespace {

constexpr std::string_view kSymbologies[] = {"EAN13", "EAN8", "CODE128", "EAN128", "DATAMATRIX", "QR"};

bool Binary(std::string_view s) { return s.find_first_not_of("01") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tarnik::Value;
    if (size == 0) return 0;
    const std::string_view type = kSymbologies[data[0] % std::size(kSymbologies)];
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    tarnik::Ref<tarnik::TBarcodeUtil> util = tarnik::TBarcodeUtil::New();
    const Value record = util->Crear(Value(content), Value(type));
    if (!record.IsHash()) __builtin_trap();
    if (const Value bits = tarnik::HGet(record, "bits"); bits.IsString() && !Binary(bits.Str())) __builtin_trap();
    if (const Value matrix = tarnik::HGet(record, "matriz"); matrix.IsArray()) {
        const tarnik::Array& rows = matrix.AsArray();
        if (rows.Len() == 0) __builtin_trap();
        for (const Value& row : rows) {
            if (!row.IsString() || !Binary(row.Str()) || row.Str().size() != rows.Get(1).Str().size()) __builtin_trap();
        }
    }
    return 0;
}
