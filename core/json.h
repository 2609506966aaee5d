// JSON decoding and encoding.
//
// Decoding skips leading blanks (and a UTF-8 byte-order mark) and decodes exactly one value;
// what follows it is ignored. Malformed input gives what had been built when the fault was found:
// an object or array already begun comes back holding its completed members, a malformed scalar
// gives nil. Nesting deeper than kMaxJsonDepth counts as malformed at that point. Numbers without
// fraction or exponent are integers (doubles when beyond 64 bits); others are doubles whose display
// decimals are the fraction digits less a negative exponent. "\u" escapes give UTF-8.
//
// Encoding is compact and deterministic: hashes as objects in insertion order, nil as null,
// numbers with their display decimals, strings with JSON escapes and their bytes unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"

namespace tarnik {

inline constexpr int kMaxJsonDepth = 10000;

Value JsonDecode(std::string_view text);
// Decodes a text that must be exactly one well-formed value, with nothing but blanks (and a
// leading byte-order mark) around it. False, with out nil, for any other text.
bool JsonDecodeStrict(std::string_view text, Value& out);
std::string JsonEncode(const Value& v);
void JsonEncode(const Value& v, std::string& out);

}  // namespace tarnik
