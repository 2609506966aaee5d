// TFuncFormulas: the formula function library (see TFuncFormulas.h).
//
// kFunctions is the one table of the library: upper-case name, display name and the adapter that
// takes the positional arguments (with the defaults of each function) to the method. It fills
// hFunciones, drives Ejecutar through a name index sorted at compile time, makes the class's method
// table (each function callable by its display name) and gives each method its error text. An argument default applies only when the call gave fewer arguments; a nil
// that was passed stays nil.
//
// Texts built from arguments are capped at kMaxTextBytes and files read at kMaxFileBytes, so no
// formula can make the library allocate without bound; beyond the cap a function gives its error
// text (or, for files, the default).
#include "engine/TFuncFormulas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "core/file.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TBarcodeUtil.h"

namespace tarnik {

namespace {

constexpr size_t kMaxFileBytes = size_t(64) << 20;

// The positional arguments of one call.
class Arguments {
public:
    explicit Arguments(std::span<const Value> values) noexcept : values_(values) {}
    // The argument at the 0-based index, or fallback when the call gave fewer arguments.
    Value At(size_t index, Value fallback = Value()) const {
        if (index < values_.size()) return values_[index];
        return fallback;
    }
    std::span<const Value> All() const noexcept { return values_; }

private:
    std::span<const Value> values_;
};

using Handler = Value (*)(TFuncFormulas&, const Arguments&);

struct FunctionEntry {
    std::string_view name;     // upper-case, as formulas call it
    std::string_view display;  // as error texts and hFunciones show it
    Handler call;
};

using F = TFuncFormulas;
using A = Arguments;

constexpr FunctionEntry kFunctions[] = {
    {"ABS", "Abs", [](F& f, const A& a) { return f.Abs(a.At(0)); }},
    {"ADDDAYS", "AddDays", [](F& f, const A& a) { return f.AddDays(a.At(0), a.At(1)); }},
    {"ALLTRIM", "AllTrim", [](F& f, const A& a) { return f.AllTrim(a.At(0, "")); }},
    {"AT", "At", [](F& f, const A& a) { return f.At(a.At(0, ""), a.At(1)); }},
    {"BARCODE", "Barcode", [](F& f, const A& a) { return f.Barcode(a.At(0), a.At(1)); }},
    {"CHR", "Chr", [](F& f, const A& a) { return f.Chr(a.At(0)); }},
    {"CONTAINS", "Contains", [](F& f, const A& a) { return f.Contains(a.At(0, ""), a.At(1)); }},
    {"CTOD", "CToD", [](F& f, const A& a) { return f.CToD(a.At(0, "")); }},
    {"DATE", "Date", [](F& f, const A&) { return f.Date(); }},
    {"DATEYMD", "DateYMD", [](F& f, const A& a) { return f.DateYMD(a.At(0), a.At(1), a.At(2)); }},
    {"DOW", "Dow", [](F& f, const A& a) { return f.Dow(a.At(0)); }},
    {"DTOC", "DToC", [](F& f, const A& a) { return f.DToC(a.At(0)); }},
    {"DTOS", "DToS", [](F& f, const A& a) { return f.DToS(a.At(0)); }},
    {"EMPTY", "Empty", [](F& f, const A& a) { return f.Empty(a.At(0)); }},
    {"EXP10", "Exp10", [](F& f, const A& a) { return f.Exp10(a.At(0)); }},
    {"HB_MEMOREAD", "hb_MemoRead", [](F& f, const A& a) { return f.hb_MemoRead(a.At(0, "")); }},
    {"HOUR", "Hour", [](F& f, const A& a) { return f.Hour(a.At(0)); }},
    {"INT", "Int", [](F& f, const A& a) { return f.Int(a.At(0)); }},
    {"ISNULL", "IsNull", [](F& f, const A& a) { return f.IsNull(a.At(0)); }},
    {"LEFT", "Left", [](F& f, const A& a) { return f.Left(a.At(0, ""), a.At(1)); }},
    {"LEN", "Len", [](F& f, const A& a) { return f.Len(a.At(0, "")); }},
    {"LOADFILE", "LoadFile", [](F& f, const A& a) { return f.LoadFile(a.At(0, ""), a.At(1)); }},
    {"LOWER", "Lower", [](F& f, const A& a) { return f.Lower(a.At(0, "")); }},
    {"LTRIM", "LTrim", [](F& f, const A& a) { return f.LTrim(a.At(0, "")); }},
    {"MAX", "Max", [](F& f, const A& a) { return f.MaxArray(a.All()); }},
    {"MONTH", "Month", [](F& f, const A& a) { return f.Month(a.At(0)); }},
    {"NOW", "Now", [](F& f, const A&) { return f.Now(); }},
    {"NULL", "NULL", [](F& f, const A&) { return f.Null(); }},
    {"RAT", "RAt", [](F& f, const A& a) { return f.RAt(a.At(0, ""), a.At(1)); }},
    {"STRPOS", "StrPos", [](F& f, const A& a) { return f.StrPos(a.At(0, ""), a.At(1), a.At(2, 1)); }},
    {"RIGHT", "Right", [](F& f, const A& a) { return f.Right(a.At(0, ""), a.At(1)); }},
    {"RGB", "RGB", [](F& f, const A& a) { return f.RGB(a.At(0), a.At(1), a.At(2)); }},
    {"ROUND", "Round", [](F& f, const A& a) { return f.Round(a.At(0), a.At(1, 0)); }},
    {"RTRIM", "RTrim", [](F& f, const A& a) { return f.RTrim(a.At(0, "")); }},
    {"STOD", "SToD", [](F& f, const A& a) { return f.SToD(a.At(0, "")); }},
    {"STR", "Str", [](F& f, const A& a) { return f.Str(a.At(0), a.At(1), a.At(2)); }},
    {"STRTRAN", "StrTran",
     [](F& f, const A& a) { return f.StrTran(a.At(0, ""), a.At(1), a.At(2, ""), a.At(3, 1), a.At(4)); }},
    {"SUBSTR", "SubStr", [](F& f, const A& a) { return f.SubStr(a.At(0, ""), a.At(1), a.At(2)); }},
    {"TRANSFORM", "Transform", [](F& f, const A& a) { return f.Transform(a.At(0), a.At(1)); }},
    {"UPPER", "Upper", [](F& f, const A& a) { return f.Upper(a.At(0, "")); }},
    {"VAL", "Val", [](F& f, const A& a) { return f.Val(a.At(0, "")); }},
    {"YEAR", "Year", [](F& f, const A& a) { return f.Year(a.At(0)); }},
};
constexpr size_t kFunctionCount = std::size(kFunctions);

// Positions of kFunctions ordered by name, for the binary search of Ejecutar.
constexpr auto kByName = [] {
    std::array<uint8_t, kFunctionCount> order{};
    std::iota(order.begin(), order.end(), uint8_t{0});
    std::sort(order.begin(), order.end(),
              [](uint8_t a, uint8_t b) { return kFunctions[a].name < kFunctions[b].name; });
    return order;
}();
static_assert(std::adjacent_find(kByName.begin(), kByName.end(), [](uint8_t a, uint8_t b) {
                  return kFunctions[a].name == kFunctions[b].name;
              }) == kByName.end(),
              "function names are unique");

// Calls the function at position I of kFunctions: the invoker of its method entry.
template <size_t I>
Value CallFunction(Object& o, std::span<const Value> args) {
    return kFunctions[I].call(static_cast<TFuncFormulas&>(o), Arguments(args));
}

// The methods a caller may probe for or call by name: the lifecycle, the dispatcher and every
// function under its display name.
constexpr MethodEntry kLifecycleMethods[] = {
    {"New"},
    {"Init", InvokeMember<&F::Init>},
    {"Create", InvokeMember<&F::Create>},
    {"Ejecutar", InvokeMember<static_cast<Value (F::*)(const Value&, const Value&)>(&F::Ejecutar)>},
    {"MaxArray", [](Object& o, std::span<const Value> a) { return static_cast<F&>(o).MaxArray(a); }},
};
constexpr auto kOwnMethods = [] {
    std::array<MethodEntry, std::size(kLifecycleMethods) + kFunctionCount> entries{};
    auto next = std::copy(std::begin(kLifecycleMethods), std::end(kLifecycleMethods), entries.begin());
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((*next++ = MethodEntry{kFunctions[I].display, &CallFunction<I>}), ...);
    }(std::make_index_sequence<kFunctionCount>());
    return entries;
}();
static_assert(DistinctNames(kOwnMethods));

const FunctionEntry* FindFunction(std::string_view name) {
    auto it = std::lower_bound(kByName.begin(), kByName.end(), name,
                               [](uint8_t i, std::string_view n) { return kFunctions[i].name < n; });
    return it != kByName.end() && kFunctions[*it].name == name ? &kFunctions[*it] : nullptr;
}

// The display name of a function of the table; a name outside it does not compile.
consteval std::string_view DisplayOf(std::string_view name) {
    for (const FunctionEntry& entry : kFunctions)
        if (entry.name == name) return entry.display;
    throw "not a library function";
}

// "[Funcion <display> no valida]".
Value Invalid(std::string_view display) {
    std::string text = "[Funcion ";
    text += display;
    text += " no valida]";
    return Value(text);
}

bool IsValidDate(const Value& date);
Value DateFromParts(int64_t year, int64_t month, int64_t day);
int64_t WholeNumberOf(const Value& v);
std::string PictureMask(std::string_view picture);
int ContarDecimalesMascara(std::string_view mask);
bool MascaraUsaMiles(std::string_view mask);
bool EsMascaraFecha(std::string_view picture);
std::string FormatearFechaConMascara(const Value& date, std::string_view picture);
std::string AplicarSeparadorMiles(std::string_view text, std::string_view decimal, std::string_view thousands);
std::string AjustarAnchoMascaraNumerica(std::string_view text, std::string_view mask);
Value SignificantNumber(double x);
std::string LowerHexByte(int64_t n);

}  // namespace

// ---- Lifecycle ----

constinit const MethodTable TFuncFormulas::kMethods{kOwnMethods, &Object::kMethods};

Ref<TFuncFormulas> TFuncFormulas::New() {
    Ref<TFuncFormulas> library(new TFuncFormulas());
    library->Init();
    return library;
}

TFuncFormulas& TFuncFormulas::Init() {
    hFunciones = Value::NewHash();
    Hash& names = hFunciones.AsHash();
    names.Reserve(kFunctionCount);
    for (const FunctionEntry& entry : kFunctions) names.Set(entry.name, Value(entry.display));
    hTransformPlanCache = Value::NewHash();
    lCreated = false;
    return *this;
}

TFuncFormulas& TFuncFormulas::Create() {
    lCreated = true;
    return *this;
}

// ---- Dispatch ----

Value TFuncFormulas::Ejecutar(const Value& cName, const Value& aArguments) {
    std::span<const Value> arguments;
    if (aArguments.IsArray()) arguments = aArguments.AsArray().Items();
    return Ejecutar(ValorAString(cName), arguments);
}

Value TFuncFormulas::Ejecutar(std::string_view cName, std::span<const Value> aArguments) {
    const int index = FunctionIndex(cName);
    if (index < 0) return Value("[Funcion no implementada: " + std::string(cName) + "]");
    return EjecutarEn(index, aArguments);
}

int TFuncFormulas::FunctionIndex(std::string_view cName) {
    const FunctionEntry* entry = FindFunction(tarnik::Upper(Trim(cName)));
    return entry ? static_cast<int>(entry - kFunctions) : -1;
}

Value TFuncFormulas::EjecutarEn(int index, std::span<const Value> aArguments) {
    if (index < 0 || static_cast<size_t>(index) >= kFunctionCount) return Value();
    return kFunctions[index].call(*this, Arguments(aArguments));
}

// ---- Text functions ----

Value TFuncFormulas::AllTrim(const Value& text) { return Value(Trim(ValorAString(text))); }
Value TFuncFormulas::LTrim(const Value& text) { return Value(LeftTrim(ValorAString(text))); }
Value TFuncFormulas::RTrim(const Value& text) { return Value(RightTrim(ValorAString(text))); }
Value TFuncFormulas::Upper(const Value& text) { return Value(tarnik::Upper(ValorAString(text))); }
Value TFuncFormulas::Lower(const Value& text) { return Value(tarnik::Lower(ValorAString(text))); }
Value TFuncFormulas::Len(const Value& text) { return Value(Utf8Length(ValorAString(text))); }

Value TFuncFormulas::At(const Value& search, const Value& text) {
    return Value(Find(ValorAString(search), ValorAString(text)));
}

Value TFuncFormulas::RAt(const Value& search, const Value& text) {
    return Value(FindLast(ValorAString(search), ValorAString(text)));
}

Value TFuncFormulas::Contains(const Value& text, const Value& search) {
    if (text.IsNil() || search.IsNil()) return Value(false);
    std::string needle = ValorAString(search);
    return Value(needle.empty() || tarnik::Contains(needle, ValorAString(text)));
}

// The first n characters; "" when n is 0 or less.
Value TFuncFormulas::Left(const Value& text, const Value& count) {
    if (!EsNumerico(count)) return Invalid(DisplayOf("LEFT"));
    int64_t n = WholeNumberOf(count);
    if (n <= 0) return Value("");
    return Value(Utf8Substring(ValorAString(text), 1, n));
}

// The last n characters; "" when n is 0 or less, the whole text when n reaches its length.
Value TFuncFormulas::Right(const Value& text, const Value& count) {
    if (!EsNumerico(count)) return Invalid(DisplayOf("RIGHT"));
    int64_t n = WholeNumberOf(count);
    if (n <= 0) return Value("");
    std::string s = ValorAString(text);
    int64_t length = Utf8Length(s);
    if (n >= length) return Value(s);
    return Value(Utf8Substring(s, length - n + 1));
}

// Characters from start (counted from the end when negative), to the end or length of them.
Value TFuncFormulas::SubStr(const Value& text, const Value& start, const Value& length) {
    if (!EsNumerico(start)) return Invalid(DisplayOf("SUBSTR"));
    std::string s = ValorAString(text);
    int64_t characters = Utf8Length(s);
    int64_t first = WholeNumberOf(start);
    int64_t offset = std::max<int64_t>(first >= 0 ? first - 1 : characters + first, 0);
    if (offset >= characters) return Value("");
    if (length.IsNil()) return Value(Utf8Substring(s, offset + 1));
    if (!EsNumerico(length)) return Invalid(DisplayOf("SUBSTR"));
    int64_t count = WholeNumberOf(length);
    if (count <= 0) return Value("");
    return Value(Utf8Substring(s, offset + 1, count));
}

// 0-based byte offset of the requested non-overlapping occurrence; -1 when there is none.
Value TFuncFormulas::StrPos(const Value& text, const Value& search, const Value& occurrence) {
    std::string s = ValorAString(text);
    std::string needle = ValorAString(search);
    if (needle.empty() || !EsNumerico(occurrence)) return Value(-1);
    int64_t wanted = WholeNumberOf(occurrence);
    if (wanted < 1) return Value(-1);
    size_t from = 0;
    size_t found = std::string::npos;
    for (int64_t n = 0; n < wanted; ++n) {
        found = s.find(needle, from);
        if (found == std::string::npos) return Value(-1);
        from = found + needle.size();
    }
    return Value(static_cast<int64_t>(found));
}

// Replaces occurrences of search after the first start - 1 bytes: all of them, or the first count.
Value TFuncFormulas::StrTran(const Value& text, const Value& search, const Value& replacement,
                             const Value& start, const Value& count) {
    std::string s = ValorAString(text);
    std::string needle = ValorAString(search);
    std::string with = ValorAString(replacement);
    if (needle.empty()) return Value(s);
    int64_t limit = count.IsNil() ? std::numeric_limits<int64_t>::max() : std::max<int64_t>(WholeNumberOf(count), 0);
    size_t skipped = static_cast<size_t>(
        std::min<int64_t>(std::max<int64_t>(WholeNumberOf(start), 1) - 1, static_cast<int64_t>(s.size())));
    std::vector<size_t> matches;
    for (size_t from = s.find(needle, skipped); from != std::string::npos && static_cast<int64_t>(matches.size()) < limit;
         from = s.find(needle, from + needle.size()))
        matches.push_back(from);
    // Each replacement grows the text by at most with.size(), so this bounds the result.
    if (s.size() + matches.size() * with.size() > kMaxTextBytes) return Invalid(DisplayOf("STRTRAN"));
    std::string out;
    size_t copied = 0;
    for (size_t match : matches) {
        out.append(s, copied, match - copied);
        out += with;
        copied = match + needle.size();
    }
    out.append(s, copied);
    return Value(out);
}

// The one-byte text of the code's integer part, modulo 256.
Value TFuncFormulas::Chr(const Value& code) {
    if (!EsNumerico(code) || NumeroDeValor(code).AsDouble() < 0) return Invalid(DisplayOf("CHR"));
    return Value(Character(WholeNumberOf(code) % 256));
}

// ---- Number functions ----

Value TFuncFormulas::Abs(const Value& x) {
    if (!EsNumerico(x)) return Invalid(DisplayOf("ABS"));
    return Absolute(NumeroDeValor(x));
}

Value TFuncFormulas::Int(const Value& x) {
    if (!EsNumerico(x)) return Invalid(DisplayOf("INT"));
    return IntegerPart(NumeroDeValor(x));
}

// Rounded half away from zero to the given places; an integer when places is 0 or less.
Value TFuncFormulas::Round(const Value& x, const Value& decimals) {
    if (!EsNumerico(x) || !EsNumerico(decimals)) return Invalid(DisplayOf("ROUND"));
    // Beyond these bounds rounding changes nothing or overflows the scale.
    int places = static_cast<int>(std::clamp<int64_t>(WholeNumberOf(decimals), -300, 255));
    Value rounded = tarnik::Round(NumeroDeValor(x), places);
    return places <= 0 ? IntegerPart(rounded) : rounded;
}

// 10 raised to x: an integer when integral, else with its significant decimals (up to 10).
Value TFuncFormulas::Exp10(const Value& x) {
    if (!EsNumerico(x)) return Invalid(DisplayOf("EXP10"));
    double power = std::pow(10.0, NumeroDeValor(x).AsDouble());
    if (!std::isfinite(power)) return Invalid(DisplayOf("EXP10"));
    return SignificantNumber(power);
}

// The number of the leading number of the text form, with the decimals written.
Value TFuncFormulas::Val(const Value& x) {
    return TextToNumber(ExtraerNumeroInicial(ValorAString(x)));
}

// The number right-aligned in width (10 when nil) with decimals (0 when nil); width asterisks
// when it does not fit; width blanks for nil or a blank text.
Value TFuncFormulas::Str(const Value& x, const Value& width, const Value& decimals) {
    int64_t size = width.IsNil() ? 10 : WholeNumberOf(width);
    int64_t places = decimals.IsNil() ? 0 : std::max<int64_t>(WholeNumberOf(decimals), 0);
    if (size <= 0) return Value("");
    if (static_cast<uint64_t>(size) > kMaxTextBytes) return Invalid(DisplayOf("STR"));
    if (x.IsNil() || (x.IsString() && IsBlank(x.Str()))) return Value(Blanks(size));
    if (!EsNumerico(x)) return Invalid(DisplayOf("STR"));
    // Decimals need at least "0." and the digits, so more places than the width cannot fit.
    std::string digits = places < size ? NumeroATexto(NumeroDeValor(x), static_cast<int>(places)) : "";
    if (digits.empty() || static_cast<int64_t>(digits.size()) > size) return Value(std::string(size, '*'));
    return Value(PadLeft(digits, size, ' '));
}

// "#rrggbb": each component's integer part limited to 0..255, in lower-case hexadecimal.
Value TFuncFormulas::RGB(const Value& red, const Value& green, const Value& blue) {
    if (red.IsNil() || green.IsNil() || blue.IsNil()) return Invalid(DisplayOf("RGB"));
    std::string color = "#";
    for (const Value* component : {&red, &green, &blue}) color += LowerHexByte(WholeNumberOf(*component));
    return Value(color);
}

// The greatest value by the value ordering, the first of equal ones. Values of different kinds
// order by kind, so a mixed list still gives one of its values.
Value TFuncFormulas::MaxArray(std::span<const Value> values) {
    if (values.empty()) return Value();
    const Value* greatest = &values.front();
    for (const Value& v : values.subspan(1))
        if (CompareValues(v, *greatest) > 0) greatest = &v;
    return *greatest;
}

// ---- Value tests ----

// nil, false, a blank text, 0 and an empty array or hash are empty; dates never are.
Value TFuncFormulas::Empty(const Value& x) {
    switch (x.kind()) {
    case Kind::Nil: return Value(true);
    case Kind::Logical: return Value(!x.Logical());
    case Kind::String: return Value(IsBlank(x.Str()));
    case Kind::Number: return Value(x.AsDouble() == 0);
    case Kind::Array:
    case Kind::Hash: return Value(Length(x) == 0);
    default: return Value(false);
    }
}

Value TFuncFormulas::IsNull(const Value& x) { return Value(x.IsNil()); }
Value TFuncFormulas::Null() { return Value(); }

// ---- Date functions ----

Value TFuncFormulas::Date() { return Value(FormatearFechaVisible(Today())); }
Value TFuncFormulas::Now() { return Value(FormatearFechaVisible(Today())); }

// A date value is itself, so its month/day/year text form is never misread as day/month/year.
Value TFuncFormulas::CToD(const Value& text) {
    Value date = text.IsDate() ? text : FechaDesdeTextoVisible(Trim(ValorAString(text)));
    if (!IsValidDate(date)) return Invalid(DisplayOf("CTOD"));
    return Value(FormatearFechaVisible(date));
}

Value TFuncFormulas::SToD(const Value& text) {
    Value date = text.IsDate() ? text : FechaDesdeTextoSerial(Trim(ValorAString(text)));
    if (!IsValidDate(date)) return Invalid(DisplayOf("STOD"));
    return Value(FormatearFechaVisible(date));
}

Value TFuncFormulas::DateYMD(const Value& year, const Value& month, const Value& day) {
    if (!EsNumerico(year) || !EsNumerico(month) || !EsNumerico(day)) return Invalid(DisplayOf("DATEYMD"));
    Value date = DateFromParts(WholeNumberOf(year), WholeNumberOf(month), WholeNumberOf(day));
    if (!IsValidDate(date)) return Invalid(DisplayOf("DATEYMD"));
    return Value(FormatearFechaVisible(date));
}

// The date moved by the integer part of days; invalid when it leaves the calendar.
Value TFuncFormulas::AddDays(const Value& date, const Value& days) {
    Value from = FechaDesdeValor(date);
    if (!EsNumerico(days) || !IsValidDate(from)) return Invalid(DisplayOf("ADDDAYS"));
    // The calendar spans fewer than 4 million days, so a larger shift always leaves it.
    int64_t shift = std::clamp<int64_t>(WholeNumberOf(days), -4000000, 4000000);
    Value moved = Value::Date(from.Day() + shift);
    if (!IsValidDate(moved)) return Invalid(DisplayOf("ADDDAYS"));
    return Value(FormatearFechaVisible(moved));
}

Value TFuncFormulas::Dow(const Value& date) {
    Value d = FechaDesdeValor(date);
    if (!IsValidDate(d)) return Invalid(DisplayOf("DOW"));
    return Value(DayOfWeek(d));
}

Value TFuncFormulas::Month(const Value& date) {
    Value d = FechaDesdeValor(date);
    if (!IsValidDate(d)) return Invalid(DisplayOf("MONTH"));
    return Value(tarnik::Month(d));
}

Value TFuncFormulas::Year(const Value& date) {
    Value d = FechaDesdeValor(date);
    if (!IsValidDate(d)) return Invalid(DisplayOf("YEAR"));
    return Value(tarnik::Year(d));
}

Value TFuncFormulas::DToC(const Value& date) {
    Value d = FechaDesdeValor(date);
    if (!IsValidDate(d)) return Invalid(DisplayOf("DTOC"));
    return Value(FormatearFechaVisibleLarga(d));
}

Value TFuncFormulas::DToS(const Value& date) {
    Value d = FechaDesdeValor(date);
    if (!IsValidDate(d)) return Invalid(DisplayOf("DTOS"));
    return Value(DateToText(d));
}

// The hour (0 to 23) of the current time (nil or a blank text), of a timestamp, 0 for a date, or
// of a text whose last blank-separated word is hh:mm[...].
Value TFuncFormulas::Hour(const Value& x) {
    if (x.IsNil() || (x.IsString() && IsBlank(x.Str()))) return TextToNumber(TimeOfDay().substr(0, 2));
    if (x.IsTimestamp()) {
        double days = TimestampDays(x);
        return Value(SaturatingInt64((days - std::floor(days)) * 24 + 0.0000001));
    }
    if (x.IsDate()) return Value(0);
    std::string text(Trim(ValorAString(x)));
    size_t blank = text.rfind(' ');
    std::vector<std::string> parts = Split(blank == std::string::npos ? text : text.substr(blank + 1), ":");
    if (parts.size() < 2 || !EsNumerico(Value(parts[0]))) return Invalid(DisplayOf("HOUR"));
    double hour = TextToNumber(parts[0]).AsDouble();
    if (hour < 0 || hour > 23) return Invalid(DisplayOf("HOUR"));
    return Value(SaturatingInt64(hour));
}

// ---- Pictures ----

// Formats x by a picture: date pictures for values that read as dates, number pictures
// ("@E" for decimal comma and point grouping) for numeric-looking values; other texts unchanged.
Value TFuncFormulas::Transform(const Value& x, const Value& picture) {
    if (x.IsNil() || picture.IsNil()) return Invalid(DisplayOf("TRANSFORM"));
    std::string pictureText(Trim(ValorAString(picture)));
    if (pictureText.empty()) return Value(ValorAString(x));
    Value plan = PlanTransform(pictureText);
    if (HGet(plan, "lDateMask").ToLogical()) {
        Value date = FechaDesdeValor(x);
        if (IsValidDate(date)) return Value(FormatearFechaConMascara(date, pictureText));
    }
    if (!EsNumerico(x)) return Value(ValorAString(x));
    Value number = x.IsNumber() ? x : NumeroDeValor(x);
    Value planDecimals = HGet(plan, "nDecimals", 0);
    int decimals = static_cast<int>(planDecimals.Int());
    std::string text = NumeroATexto(number, decimals);
    if (decimals <= 0 && text.size() > 12) text = std::string(12, '*');
    std::string decimal(HGet(plan, "cDecimal").ToStr("."));
    std::string thousands(HGet(plan, "cThousands").ToStr());
    if (decimal == ",") std::replace(text.begin(), text.end(), '.', ',');
    if (!thousands.empty()) text = AplicarSeparadorMiles(text, decimal, thousands);
    return Value(AjustarAnchoMascaraNumerica(text, HGet(plan, "cMask").ToStr()));
}

Value TFuncFormulas::PlanTransform(std::string_view picture) {
    Hash& cache = hTransformPlanCache.AsHash();
    if (const Value* plan = cache.Find(picture)) return *plan;
    bool european = tarnik::Contains("@E", tarnik::Upper(picture));
    std::string mask = PictureMask(picture);
    Value plan = Value::NewHash();
    Hash& fields = plan.AsHash();
    fields.Set("cMask", Value(mask));
    fields.Set("nDecimals", Value(ContarDecimalesMascara(mask)));
    fields.Set("cDecimal", Value(european ? "," : "."));
    fields.Set("cThousands", Value(european ? "." : MascaraUsaMiles(mask) ? "," : ""));
    fields.Set("lDateMask", Value(EsMascaraFecha(picture)));
    cache.Set(picture, plan);
    return plan;
}

// ---- Files ----

// The content of the file the path resolves to; the default's text form when none is found or
// it cannot be read.
Value TFuncFormulas::LoadFile(const Value& path, const Value& fallback) {
    std::string found = ResolverRutaFichero(ValorAString(path));
    if (!found.empty()) {
        if (std::optional<std::string> content = TryReadFile(found, kMaxFileBytes)) return Value(*content);
    }
    return Value(ValorAString(fallback));
}

Value TFuncFormulas::hb_MemoRead(const Value& path) { return LoadFile(path, Value("")); }

// ---- Barcodes ----

// The barcode record of the value in the given symbology (bits, matrix or an encoder error);
// the error record of this function when either argument is nil.
Value TFuncFormulas::Barcode(const Value& value, const Value& type) {
    if (value.IsNil() || type.IsNil()) {
        Value record = Value::NewHash();
        record.AsHash().Set("tipo", Value("barcode"));
        record.AsHash().Set("error", Value("Funcion Barcode no valida"));
        return record;
    }
    Ref<TBarcodeUtil> encoder = TBarcodeUtil::New();
    Value record = encoder->Crear(value, type);
    encoder->End();
    return record;
}

// ---- End ----

void TFuncFormulas::End() {
    hFunciones = Value::NewHash();
    hTransformPlanCache = Value::NewHash();
    lCreated = false;
}

// ---- Shared conversions ----

Value TFuncFormulas::FechaDesdeValor(const Value& v) {
    if (v.IsDate()) return v;
    std::string text(Trim(ValorAString(v)));
    if (text.size() == 8 && TextToNumber(text).AsDouble() > 0 && text.find('/') == std::string::npos) {
        Value date = FechaDesdeTextoSerial(text);
        if (IsValidDate(date)) return date;
    }
    return FechaDesdeTextoVisible(text);
}

Value TFuncFormulas::FechaDesdeTextoSerial(std::string_view text) {
    return TextToDate(text);
}

Value TFuncFormulas::FechaDesdeTextoVisible(std::string_view text) {
    if (text.find('/') == std::string_view::npos) return Value::Date(0);
    std::vector<std::string> parts = Split(text, "/");
    if (parts.size() != 3) return Value::Date(0);
    int64_t day = IntegerValue(TextToNumber(parts[0]));
    int64_t month = IntegerValue(TextToNumber(parts[1]));
    int64_t year = IntegerValue(TextToNumber(parts[2]));
    if (year < 100) year += 2000;
    return DateFromParts(year, month, day);
}

std::string TFuncFormulas::FormatearFechaVisible(const Value& date) {
    std::string text = FormatearFechaVisibleLarga(date);
    return text.empty() ? text : text.erase(6, 2);  // dd/mm/yyyy without the century
}

std::string TFuncFormulas::FormatearFechaVisibleLarga(const Value& date) {
    if (!IsValidDate(date)) return "";
    std::string canonical = DateToText(date);  // yyyymmdd
    return canonical.substr(6, 2) + "/" + canonical.substr(4, 2) + "/" + canonical.substr(0, 4);
}

std::string TFuncFormulas::NumeroATexto(const Value& number, int decimals) {
    return std::string(Trim(NumberText(number, 0, decimals)));
}

std::string TFuncFormulas::ExtraerNumeroInicial(std::string_view text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return "0";
    size_t start = i;
    if (text[i] == '+' || text[i] == '-') ++i;
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            break;
    }
    return digit ? std::string(text.substr(start, i - start)) : "0";
}

std::string TFuncFormulas::ResolverRutaFichero(std::string_view path) {
    std::string_view trimmed = Trim(path);
    if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return "";
    const std::string publicDir = std::string("public") + kPathSeparator;
    std::vector<std::string> candidates = {std::string(trimmed), publicDir + std::string(trimmed)};
    if (tarnik::Lower(tarnik::Left(trimmed, 7)) == "public/") candidates.push_back(publicDir + std::string(trimmed.substr(7)));
    for (std::string& candidate : candidates) {
        std::replace(candidate.begin(), candidate.end(), '/', kPathSeparator);
        if (FileExists(candidate)) return candidate;
    }
    return "";
}

namespace {

// A date of the supported calendar (the empty date and anything but a date are not).
bool IsValidDate(const Value& date) {
    return date.IsDate() && CivilFromJulian(date.Day()).year != 0;
}

// The date of the given fields, or the empty date when they name none.
Value DateFromParts(int64_t year, int64_t month, int64_t day) {
    // Fields far outside the calendar are clamped to values that are still invalid, so they
    // cannot wrap into valid ones on the way to int.
    auto field = [](int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, -1, 100000)); };
    return MakeDate(field(year), field(month), field(day));
}

// The integer part of a value's number (its leading number read from its text form).
int64_t WholeNumberOf(const Value& v) {
    return IntegerValue(NumeroDeValor(v));
}

// The picture without a leading "@E" (any letter case), trimmed.
std::string PictureMask(std::string_view picture) {
    if (tarnik::Upper(tarnik::Left(picture, 2)) == "@E") picture.remove_prefix(2);
    return std::string(Trim(picture));
}

// The "0", "#" and "9" characters after the last "." or ","; 0 without either.
int ContarDecimalesMascara(std::string_view mask) {
    size_t separator = mask.find_last_of(".,");
    if (separator == std::string_view::npos) return 0;
    std::string_view tail = mask.substr(separator + 1);
    return static_cast<int>(std::count_if(tail.begin(), tail.end(), [](char c) {
        return c == '0' || c == '#' || c == '9';
    }));
}

// A mask holding both "." and "," groups thousands with ",".
bool MascaraUsaMiles(std::string_view mask) {
    return mask.find('.') != std::string_view::npos && mask.find(',') != std::string_view::npos;
}

bool EsMascaraFecha(std::string_view picture) {
    return picture == "99/99/99" || picture == "99/99/9999";
}

std::string FormatearFechaConMascara(const Value& date, std::string_view picture) {
    return picture == "99/99/9999" ? TFuncFormulas::FormatearFechaVisibleLarga(date)
                                   : TFuncFormulas::FormatearFechaVisible(date);
}

// Inserts the thousands separator into the digits before the decimal separator, counting groups
// of three from the right; a leading sign stays in front.
std::string AplicarSeparadorMiles(std::string_view text, std::string_view decimal, std::string_view thousands) {
    std::string out;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        out += text.front();
        text.remove_prefix(1);
    }
    std::string_view integer = text.substr(0, text.find(decimal));
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto digitsLeft = std::count_if(integer.begin(), integer.end(), isDigit);
    bool first = true;
    for (char c : integer) {
        if (isDigit(c)) {
            if (!first && digitsLeft % 3 == 0) out += thousands;
            first = false;
            --digitsLeft;
        }
        out += c;
    }
    out += text.substr(integer.size());
    return out;
}

std::string AjustarAnchoMascaraNumerica(std::string_view text, std::string_view mask) {
    return PadLeft(text, static_cast<int64_t>(mask.size()), ' ');
}

// x as a number: an integer when integral, otherwise with its significant decimals, up to 10.
Value SignificantNumber(double x) {
    std::string digits = NumberText(Value::Double(x, 10), 0, 10);
    size_t point = digits.find('.');
    size_t last = digits.find_last_not_of('0');
    int decimals = point == std::string::npos || last <= point ? 0 : static_cast<int>(last - point);
    return NumberFromDouble(x, decimals);
}

// Two lower-case hexadecimal digits of n limited to 0..255.
std::string LowerHexByte(int64_t n) {
    return tarnik::Lower(HexText(std::clamp<int64_t>(n, 0, 255), 2));
}

}  // namespace

}  // namespace tarnik
