// Fuzz harness: the JSON decoder and encoder. Any input decodes to some value (nothing throws);
// the encoding of that value is well-formed JSON that decodes, strictly, to a value with the very
// same encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tarnik::Value decoded = tarnik::JsonDecode(text);
    const std::string encoded = tarnik::JsonEncode(decoded);
    tarnik::Value again;
    if (!tarnik::JsonDecodeStrict(encoded, again)) __builtin_trap();
    if (tarnik::JsonEncode(again) != encoded) __builtin_trap();
    tarnik::Value strict;
    if (tarnik::JsonDecodeStrict(text, strict) && tarnik::JsonEncode(strict) != encoded) __builtin_trap();
    return 0;
}
