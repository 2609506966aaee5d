// TFuncFormulas: the built-in functions that formulas call by name (text, number, date, colour,
// file and barcode functions), dispatched by `Ejecutar` through one constexpr table.
//
// Every function is total and fails as a value: a bad argument gives the text
// "[Funcion <display name> no valida]" or the function's documented default, a name outside the
// table gives "[Funcion no implementada: <name>]"; nothing throws. Dates handed back to formulas
// are visible texts: dd/mm/yy, or dd/mm/yyyy for DToC and the long date picture of Transform.
//
// Shared conversions: a value's text form is ValorAString, numeric-looking is EsNumerico and the
// number of a value is NumeroDeValor (core/helpers.h). Positions are 1-based; Left, Right, SubStr
// and Len count UTF-8 characters, At, RAt, StrPos and StrTran count bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/value.h"

namespace tarnik {

class TFuncFormulas : public Object {
public:
    // The longest text a function builds from its arguments; the formula evaluator's own texts
    // obey the same cap.
    static constexpr size_t kMaxTextBytes = size_t(64) << 20;

    // Instance variables.
    Value hFunciones = Value::NewHash();           // upper-case function name -> display name
    Value hTransformPlanCache = Value::NewHash();  // trimmed picture text -> picture plan
    bool lCreated = false;

    // Lifecycle: New runs Init; Create marks the library ready; End empties both maps (hFunciones
    // too, which Init fills: it only lists the names) and the library stays usable.
    static Ref<TFuncFormulas> New();
    TFuncFormulas& Init();
    TFuncFormulas& Create();
    void End() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TFuncFormulas"; }
    const MethodTable& Methods() const override { return kMethods; }

    // Calls the function named by cName's text form (trimmed, upper-cased) with the arguments;
    // a non-array argument list counts as empty. Missing arguments take the function's default.
    Value Ejecutar(const Value& cName, const Value& aArguments);
    Value Ejecutar(std::string_view cName, std::span<const Value> aArguments);
    // The position of the function Ejecutar would call for cName, or -1 when there is none. The
    // library's table is fixed, so a position holds for the whole process and may be kept.
    static int FunctionIndex(std::string_view cName);
    // Ejecutar of the function at a position FunctionIndex gave, without looking its name up.
    Value EjecutarEn(int index, std::span<const Value> aArguments);

    // The functions, under their display names. Each returns its result or its error text.
    Value Abs(const Value& x);
    Value AddDays(const Value& date, const Value& days);
    Value AllTrim(const Value& text);
    Value At(const Value& search, const Value& text);
    Value Barcode(const Value& value, const Value& type);
    Value Chr(const Value& code);
    Value Contains(const Value& text, const Value& search);
    Value CToD(const Value& text);
    Value Date();
    Value DateYMD(const Value& year, const Value& month, const Value& day);
    Value Dow(const Value& date);
    Value DToC(const Value& date);
    Value DToS(const Value& date);
    Value Empty(const Value& x);
    Value Exp10(const Value& x);
    Value hb_MemoRead(const Value& path);
    Value Hour(const Value& x);
    Value Int(const Value& x);
    Value IsNull(const Value& x);
    Value Left(const Value& text, const Value& count);
    Value Len(const Value& text);
    Value LoadFile(const Value& path, const Value& fallback);
    Value Lower(const Value& text);
    Value LTrim(const Value& text);
    // The greatest value of the list (the first of equal ones); nil for an empty list.
    Value MaxArray(std::span<const Value> values);
    template <typename... V>
    Value Max(const V&... values) {
        const Value list[] = {Value(values)..., Value()};
        return MaxArray(std::span<const Value>(list, sizeof...(V)));
    }
    Value Month(const Value& date);
    Value Now();
    Value Null();  // "NULL"
    Value RAt(const Value& search, const Value& text);
    Value StrPos(const Value& text, const Value& search, const Value& occurrence);
    Value Right(const Value& text, const Value& count);
    Value RGB(const Value& red, const Value& green, const Value& blue);
    Value Round(const Value& x, const Value& decimals);
    Value RTrim(const Value& text);
    Value SToD(const Value& text);
    Value Str(const Value& x, const Value& width, const Value& decimals);
    Value StrTran(const Value& text, const Value& search, const Value& replacement, const Value& start,
                  const Value& count);
    Value SubStr(const Value& text, const Value& start, const Value& length);
    Value Transform(const Value& x, const Value& picture);
    Value Upper(const Value& text);
    Value Val(const Value& x);
    Value Year(const Value& date);

    // Date reading: a date is itself; otherwise the trimmed text form, read as yyyymmdd when it has
    // eight characters, a number above 0 and no "/", else as day/month/year. The empty date when
    // neither gives a valid date. The formula evaluator reads dates for subtraction through it.
    static Value FechaDesdeValor(const Value& v);
    // Eight characters yyyymmdd; the empty date when they give no valid date.
    static Value FechaDesdeTextoSerial(std::string_view text);
    // day/month/year, each the number of its part, a year below 100 taken as 20yy; the empty date
    // for a text without "/", with other than three parts, or naming no valid date.
    static Value FechaDesdeTextoVisible(std::string_view text);
    // dd/mm/yy and dd/mm/yyyy; "" for the empty date.
    static std::string FormatearFechaVisible(const Value& date);
    static std::string FormatearFechaVisibleLarga(const Value& date);
    // The number with exactly `decimals` decimals, rounded half away from zero, trimmed.
    static std::string NumeroATexto(const Value& number, int decimals);
    // After leading blanks: an optional sign, digits and at most one "."; "0" when no digit.
    static std::string ExtraerNumeroInicial(std::string_view text);
    // The first of the path, public/path and (for a path starting "public/" in any letter case)
    // public/rest that is a regular file, separators made native; "" when none is.
    static std::string ResolverRutaFichero(std::string_view path);

private:
    TFuncFormulas() = default;

    // The picture plan of a trimmed, non-empty picture text, built once and cached.
    Value PlanTransform(std::string_view picture);
};

}  // namespace tarnik
