// The shared value helpers.
#include "core/helpers.h"

#include <cmath>

#include "core/datetime.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

// Callers pass numbers only. A number that is not a double always counts as integral. A double
// counts only when truncating it changes nothing: 5.0 is integral and 5.5 is not.
bool IsIntegral(const Value& n) {
    return !n.IsDouble() || std::trunc(n.Dbl()) == n.Dbl();
}

std::string TrimmedText(const Value& v) {
    return std::string(Trim(ValueToText(v)));
}

}  // namespace

// A found value is copied out. On a miss, or when h is no hash, the caller's fallback is handed
// back by move.
Value HGet(const Value& h, std::string_view key, Value fallback) {
    if (!h.IsHash()) return fallback;
    const Value* v = h.AsHash().Find(key);
    return v ? *v : std::move(fallback);
}

std::string ValueString(const Value& v) {
    switch (v.kind()) {
    case Kind::Nil: return "";
    case Kind::String: return std::string(v.Str());
    case Kind::Number: return PlainNumberText(v);
    // False becomes the empty text, so it reads back as false through ValueBool.
    case Kind::Logical: return v.Logical() ? "1" : "";
    default: return TrimmedText(v);
    }
}

std::string EngineValueString(const Value& v) {
    return v.IsDate() ? DateToText(v) : ValueString(v);
}

std::string ValorAString(const Value& v) {
    // Integral numbers, doubles such as 5.0 included, go through NumberText with 0 decimals and
    // are then trimmed, so 5.00 gives "5". Any other value falls through to ValueString.
    if (v.IsNumber() && IsIntegral(v)) return std::string(Trim(NumberText(v, 20, 0)));
    return ValueString(v);
}

std::string ImageValorAString(const Value& v) {
    if (v.IsNil()) return "";
    if (v.IsString()) return std::string(v.Str());
    return TrimmedText(v);
}

Value ValueNumber(const Value& v) {
    switch (v.kind()) {
    case Kind::Number: return v;
    // Every comma becomes a dot before parsing, so "1,5" is read as "1.5".
    case Kind::String: return TextToNumber(ReplaceAll(v.Str(), ",", "."));
    case Kind::Logical: return Value(v.Logical() ? 1 : 0);
    default: return Value(0);
    }
}

bool ValueBool(const Value& v) {
    static constexpr std::string_view kTrueWords[] = {"1", "true", "t", "si", "y", "yes"};
    switch (v.kind()) {
    case Kind::Logical: return v.Logical();
    case Kind::Number: return v.AsDouble() != 0;
    case Kind::String: {
        // " YES " becomes "yes" and is true. "no", "0" and the empty text match no word and are
        // false.
        const std::string word = Lower(Trim(v.Str()));
        for (std::string_view w : kTrueWords)
            if (word == w) return true;
        return false;
    }
    default: return false;
    }
}

bool EsNumerico(const Value& v) {
    if (v.IsNumber()) return true;
    if (!v.IsString()) return false;
    std::string_view s = Trim(v.Str());
    bool digit = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Digits, dots and commas may appear anywhere and any number of times, so "1.2.3" passes.
        // A sign passes only as the first byte after trimming. "-" and "" have no digit and fail.
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != ',' && !(i == 0 && (c == '+' || c == '-')))
            return false;
    }
    return digit;
}

Value NumeroDeValor(const Value& v) {
    // An integer's text form holds all its digits and no decimals: it is its own number.
    if (v.IsNumber() && !v.IsDouble()) return Value::Integer(v.Int());
    return TextToNumber(ValorAString(v));
}

}  // namespace tarnik
