// The small value helpers that nearly every class uses.
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"

namespace tarnik {

// The value of key when h is a hash that has it; otherwise fallback (also when h is no hash).
Value HGet(const Value& h, std::string_view key, Value fallback = Value());
inline Value HashGet(const Value& h, std::string_view key, Value fallback = Value()) {
    return HGet(h, key, std::move(fallback));
}

// Any value as text: nil "", strings unchanged, numbers as plain number text with their display
// decimals, true "1" and false "", dates as value-to-text (MM/DD/YY), others value-to-text trimmed.
std::string ValueString(const Value& v);
// The engine's variant: dates as their canonical eight digits (YYYYMMDD).
std::string EngineValueString(const Value& v);
// As ValueString, except that an integral number drops its decimals (5.00 gives 5).
std::string ValorAString(const Value& v);
// Everything but nil and strings as trimmed value-to-text.
std::string ImageValorAString(const Value& v);
// A number unchanged; a string read as a number after replacing "," by "."; a logical 1 or 0;
// anything else 0.
Value ValueNumber(const Value& v);
// A logical unchanged; a number true when not 0; a text true when, trimmed and lower-cased, it is
// one of 1, true, t, si, y, yes; anything else false.
bool ValueBool(const Value& v);

// The formula language's conversions. Numeric-looking: a number, or a text that, trimmed, is not
// empty, holds only digits, "." and "," (a "+" or "-" allowed first) and at least one digit.
bool EsNumerico(const Value& v);
// The number of a value: its leading number read from its text form (ValorAString).
Value NumeroDeValor(const Value& v);

}  // namespace tarnik
