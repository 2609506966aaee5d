// TObjectBase: the base of every template object (texts, rich texts, tables, images, lines,
// rectangles, ellipses, charts, barcodes). It holds the fields all objects share, reads and
// writes them under their template keys, decides whether the object takes part in a run (its
// visibility flag, its layer's condition, its own condition, the layer's visibility in design
// mode), evaluates colour formulas, and fills the record keys every object shares.
//
// Exports TObjectBase, FieldDefault (the initial value of a template field, for the constant
// field tables of subclasses), AssignInitialValues (a table's initial values into an object's
// fields), SharedText (a constant text value shared by every object that sets it), OwnKeyReader
// (a subclass's reader of its own template keys, offered them while the base loads) and
// CommonRecordKeys (the shared record keys a subclass writes).
//
// Representation:
// - Every shared field is a Value stored as the template gave it; code converts it where it uses
//   it (ValorAString, ValorANumero, ValorAEntero, ValorALogico), so a bad template value never
//   fails a load. One constant table (key, field, initial value) drives Init, Load and Save.
// - The parent (the document, or the table that owns the object) is a non-owning link: the
//   document holds its objects and the objects point back through a WeakRef, so a document and
//   its objects free each other once the document is dropped.
// - The document is found by walking up the parent chain to the first object that answers to both
//   "GetLayerCondition" and "IsLayerVisibleInDesign"; objects in a table reach the table's document.
// - The execution context is any object: each of its operations is probed by name and called only
//   when offered; a missing one takes its default (visible, active layer, no warning, no value).
//
// Lengths are millimetres, rotations degrees.
//
// Failure channel: values only. Bad template values are converted where used; an invalid colour
// falls back (with a warning when a formula gave it); an invalid condition hides the object with a
// warning. Nothing here throws, except what the context or the document throw.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "core/value.h"

namespace tarnik {

// The initial value of a template field, written as a constant: a text, an integer, a number with
// display decimals or a logical.
struct FieldDefault {
    enum class Kind : uint8_t { Text, Integer, Real, Flag };
    Kind kind = Kind::Text;
    std::string_view text;
    int64_t integer = 0;
    double real = 0;
    int decimals = 0;
    bool flag = false;

    static constexpr FieldDefault Text(std::string_view s) { return {Kind::Text, s}; }
    static constexpr FieldDefault Integer(int64_t n) { return {Kind::Integer, {}, n}; }
    static constexpr FieldDefault Real(double d, int places) { return {Kind::Real, {}, 0, d, places}; }
    static constexpr FieldDefault Flag(bool b) { return {Kind::Flag, {}, 0, 0, 0, b}; }
    Value ToValue() const;
};

// The initial values of a constant field table (rows with an `initial` FieldDefault), in table
// order, built once per thread: an object's Init copies them instead of building each value anew.
// Per thread because a value's count is not atomic.
template <auto& Table>
const std::array<Value, std::size(Table)>& InitialValues() {
    thread_local const std::array<Value, std::size(Table)> values = [] {
        std::array<Value, std::size(Table)> out;
        for (size_t i = 0; i < out.size(); ++i) out[i] = Table[i].initial.ToValue();
        return out;
    }();
    return values;
}

// A constant text as a value built once per thread: the objects that set the same text longer than
// a value holds inline share one copy instead of allocating their own. Per thread for the same
// reason as InitialValues.
//   constexpr std::string_view kType = "TRectangle";  ...  cType = SharedText<kType>();
template <const std::string_view& Text>
const Value& SharedText() {
    thread_local const Value value(Text);
    return value;
}

// Sets every field of a constant field table (rows with `field` and `initial`) to its initial
// value. The table is a template argument, so each assignment names its field at compile time:
// Init costs no walk over the table.
template <auto& Table, typename Class>
void AssignInitialValues(Class& object) {
    const auto& initial = InitialValues<Table>();
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((object.*(Table[I].field) = initial[I]), ...);
    }(std::make_index_sequence<std::size(Table)>());
}

// The record keys every object shares, each with one source among the shared fields (see
// TObjectBase::SetCommonRecordKeys). "tipo" is not among them: each class names its own type.
inline constexpr std::string_view kCommonRecordKeyNames[] = {
    "id", "x", "y", "ancho", "alto",
    "colorFondo", "colorBorde", "grosorBorde",
    "bordeSuperior", "bordeDerecho", "bordeInferior", "bordeIzquierdo",
    "estiloRelleno", "patronRelleno", "colorRelleno2", "colorRelleno3", "opacidadRelleno",
    "factorGradienteRelleno", "redondeo", "rotacionOriginal", "rotacion", "opacidad",
    "sombraTamano", "sombraTransparencia", "sombraColor",
    "paddingSuperior", "paddingDerecho", "paddingInferior", "paddingIzquierdo",
    "ordenOriginal", "capa", "zIndex",
};

// A list of shared record keys resolved at compile time, in the order a record writes them:
//   static constexpr auto kBoxKeys = CommonRecordKeys({"colorFondo", "colorBorde"});
// An unknown name does not compile.
template <size_t N>
consteval std::array<uint8_t, N> CommonRecordKeys(const std::string_view (&names)[N]) {
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        size_t k = 0;
        while (k < std::size(kCommonRecordKeyNames) && kCommonRecordKeyNames[k] != names[i]) ++k;
        if (k == std::size(kCommonRecordKeyNames)) throw "unknown common record key";
        out[i] = static_cast<uint8_t>(k);
    }
    return out;
}

// Reads the template keys a class adds to the shared ones. TObjectBase::LoadKeys offers it each key
// the shared fields do not take, in the same pass over the object's keys that reads the shared ones.
class OwnKeyReader {
public:
    virtual void Read(const Hash::Entry& entry) = 0;

protected:
    ~OwnKeyReader() = default;
};

class TObjectBase : public Object {
public:
    // ---- Shared fields, in template order (each saved under its own name) ----
    Value cId, cName, cType;
    Value nLeft, nTop, nWidth, nHeight;
    Value lVisible, lLocked, lSelected;
    Value nLayerId, nZIndex;
    Value cBorderColor, cBorderColorFormula, nBorderWidth;
    Value lBorderTop, lBorderRight, lBorderBottom, lBorderLeft;
    Value cBackgroundColor, cBackgroundColorFormula;
    Value cFillStyle, nPattern, cFillColor2, cFillColor2Formula, cFillColor3, cFillColor3Formula;
    Value nFillOpacity, nFillGradientFactor, nRounded;
    Value nShadowSize, nShadowTransparency, cShadowColor, cShadowColorFormula;
    Value nRotation, nOpacity, cCondition;
    Value nPaddingTop, nPaddingRight, nPaddingBottom, nPaddingLeft;
    Value nQv12LinkID, nQv12LinkToID, nQv12LinkMode, nQv12GroupId, lQv12WrapBefore;
    // The document or the owning table; never saved.
    WeakRef<Object> oParent;

    // ---- Lifecycle (the object contract) ----
    // A new object of this class whose Init has run with the parent (an object, or none).
    static Ref<TObjectBase> New(const Value& parent = Value());
    // Every shared field to its initial value, and the parent link to the parent when it is an
    // object. A subclass runs its base's Init first, then sets its cName, cType and own fields.
    virtual TObjectBase& Init(const Value& parent);
    virtual TObjectBase& Create() { return *this; }
    // Clears the parent link; a subclass also drops what it caches. Template fields stay.
    void End() override;

    // ---- Template ----
    // Reads every shared key present in the hash into its field, unchanged; a non-hash changes
    // nothing. A subclass reads the shared keys through this, then its own.
    virtual TObjectBase& Load(const Value& hash);
    // A new hash with the shared keys in template order; a subclass appends its own after them.
    virtual Value Save();
    Value ToJSON() { return Save(); }
    TObjectBase& FromJSON(const Value& hash) { return Load(hash); }

    // ---- Run ----
    // Nothing, one renderable record or a list of them; the base contributes nothing.
    virtual Value GenerarRenderizable(const Value& context);
    // Whether the object takes part in the run; a discarded object is reported to the context's
    // DescartarObjeto with the reason (visibility flag, design-mode layer, layer condition,
    // object condition, active layer, in that order).
    bool EsVisibleEnEjecucion(const Value& context);
    // A colour: the formula's result when valid, else the fallback (with a warning naming the
    // object when the formula gave an invalid result). With the text-colour flag a result must be
    // "#" and six hex digits and the fallback is normalised; otherwise "transparent" is valid too
    // and the fallback is returned as it stands. An empty formula does not touch the context.
    std::string EvaluarColor(const Value& context, const Value& formula, const Value& fallback,
                             const Value& textColour = Value());

    Value NRight() const;   // nLeft + nWidth
    Value NBottom() const;  // nTop + nHeight

    // The parent object, or null.
    Object* Parent() const noexcept { return oParent.get(); }
    // A record key as a text value carrying its hash code: a key made once per thread and shared by
    // every record is neither copied nor hashed again.
    static Value RecordKey(std::string_view name);

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TObjectBase"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TObjectBase() = default;

    // {"paddingSuperior", "paddingDerecho", "paddingInferior", "paddingIzquierdo"}: the four
    // paddings as numbers, at least 0.
    Value PaddingRenderizable() const;
    // One pass over the keys of a template object: each shared key spelt exactly goes into its
    // field, unchanged, and every other key is offered to `own`. Load is this with no own keys; a
    // subclass whose keys never equal a shared key reads its own through this in the same pass.
    void LoadKeys(const Hash& hash, OwnKeyReader& own);
    // A new record holding "id", "tipo", "x", "y", "ancho" and "alto", in that order.
    Value NewRecord(std::string_view tipo) const;
    // Sets "id", "x", "y", "ancho" and "alto" from the fields, in place in a record that holds them:
    // what a table changes in its cell objects on every row.
    void SetPlacementKeys(Hash& record) const;
    // Sets the shared record keys, in the given order, from the shared fields: numbers, logicals
    // and texts converted, colours through EvaluarColor (warnings in key order), paddings through
    // PaddingRenderizable, "ordenOriginal", "capa" and "zIndex" from nZIndex. Every object writes
    // its shared keys through this one place.
    void SetCommonRecordKeys(Hash& record, const Value& context, std::span<const uint8_t> keys);

    // ---- Conversions at the point of use ----
    static bool EsColorHexValido(const Value& v);
    // The colour trimmed and lower-cased when valid, else "#000000".
    static std::string NormalizarColorTexto(const Value& v);
    // nil "", strings unchanged, numbers as plain number text, true "1", false "", others as text.
    static std::string ValorAString(const Value& v);
    // The same as a value; a string value is shared, not copied.
    static Value ValorAStringValue(const Value& v) { return v.IsString() ? v : Value(ValorAString(v)); }
    // IsBlank of ValorAString(v), without a copy of a text.
    static bool IsBlankText(const Value& v) { return v.IsString() ? IsBlank(v.Str()) : IsBlank(ValorAString(v)); }
    // Logicals unchanged; numbers true when not 0; texts true when, trimmed and lower-cased, one of
    // 1, true, t, si, y, yes; anything else false.
    static bool ValorALogico(const Value& v);
    // Numbers unchanged; texts read as numbers after "," becomes "."; anything else 0.
    static Value ValorANumero(const Value& v);
    static double ValorANumeroDouble(const Value& v) { return ValorANumero(v).AsDouble(); }
    // The integer part of ValorANumero, toward zero (saturated).
    static int64_t ValorAEntero(const Value& v);

    // ---- The execution context, probed by name ----
    // Whether the context is an object that answers to the method.
    static bool Offers(const Value& context, std::string_view method);
    // The method's result, or nil when the context does not offer it (or offers it for probing only).
    static Value CallContext(const Value& context, std::string_view method, std::initializer_list<Value> args);
    // The same through a remembered look-up, for operations asked on every record.
    static Value CallContext(const Value& context, MethodMemo& method, std::initializer_list<Value> args);
    // Appends a warning to the context, when it takes warnings.
    static void Warn(const Value& context, std::string warning);

    // This object as a value (a new share).
    Value Self() { return Value::FromObject(this); }

private:
    Object* Documento() const;
    std::string CondicionCapa() const;
    bool EsVisiblePorCapaEnDisenador() const;
    bool Discard(const Value& context, std::string_view reason);
    bool CapaActiva(const Value& context);
    // False (after discarding with its reason) when the condition fails; true when it holds.
    bool CheckCondition(const Value& context, const Value& condition, std::string_view prefix,
                        std::string_view falseReason, std::string_view warning);
    static bool HashVisible(const Value& h);
};

}  // namespace tarnik
