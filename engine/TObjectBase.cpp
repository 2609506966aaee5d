// TObjectBase: the shared fields and their table, load and save, visibility in a run, colour
// evaluation, paddings and the shared record keys.
#include "engine/TObjectBase.h"

#include <cassert>
#include <cmath>
#include <utility>

#include "core/helpers.h"
#include "core/name_index.h"
#include "core/number.h"
#include "core/text.h"

namespace tarnik {

namespace {

using B = TObjectBase;
using D = FieldDefault;

// One shared template field: its key (also the field's name), the field and its initial value.
struct SharedField {
    std::string_view key;
    // Init (through AssignInitialValues), LoadKeys and Save all reach the field through this
    // member pointer, so a new row is initialised, read and written with no further code.
    Value TObjectBase::*field;
    // InitialValues turns this into a Value once per thread, and every Init copies that Value into
    // the field.
    FieldDefault initial;
};

// The row order is the order Save writes keys in and the 1-based position SharedKeys gives each
// key. For example, "nLeft" is row 4, so LoadKeys stores it through kSharedFields[3].field.
constexpr SharedField kSharedFields[] = {
    {"cId", &B::cId, D::Text("")},
    {"cName", &B::cName, D::Text("Objeto")},
    {"cType", &B::cType, D::Text("TObjectBase")},
    {"nLeft", &B::nLeft, D::Integer(0)},
    {"nTop", &B::nTop, D::Integer(0)},
    {"nWidth", &B::nWidth, D::Integer(0)},
    {"nHeight", &B::nHeight, D::Integer(0)},
    {"lVisible", &B::lVisible, D::Flag(true)},
    {"lLocked", &B::lLocked, D::Flag(false)},
    {"lSelected", &B::lSelected, D::Flag(false)},
    {"nLayerId", &B::nLayerId, D::Integer(0)},
    {"nZIndex", &B::nZIndex, D::Integer(1)},
    {"cBorderColor", &B::cBorderColor, D::Text("#000000")},
    {"cBorderColorFormula", &B::cBorderColorFormula, D::Text("")},
    {"nBorderWidth", &B::nBorderWidth, D::Real(0.1, 1)},
    {"lBorderTop", &B::lBorderTop, D::Flag(true)},
    {"lBorderRight", &B::lBorderRight, D::Flag(true)},
    {"lBorderBottom", &B::lBorderBottom, D::Flag(true)},
    {"lBorderLeft", &B::lBorderLeft, D::Flag(true)},
    {"cBackgroundColor", &B::cBackgroundColor, D::Text("#ffffff")},
    {"cBackgroundColorFormula", &B::cBackgroundColorFormula, D::Text("")},
    {"cFillStyle", &B::cFillStyle, D::Text("solid")},
    {"nPattern", &B::nPattern, D::Integer(1)},
    {"cFillColor2", &B::cFillColor2, D::Text("#ffffff")},
    {"cFillColor2Formula", &B::cFillColor2Formula, D::Text("")},
    {"cFillColor3", &B::cFillColor3, D::Text("#ffffff")},
    {"cFillColor3Formula", &B::cFillColor3Formula, D::Text("")},
    {"nFillOpacity", &B::nFillOpacity, D::Integer(1)},
    {"nFillGradientFactor", &B::nFillGradientFactor, D::Integer(50)},
    {"nRounded", &B::nRounded, D::Integer(0)},
    {"nShadowSize", &B::nShadowSize, D::Integer(0)},
    {"nShadowTransparency", &B::nShadowTransparency, D::Integer(50)},
    {"cShadowColor", &B::cShadowColor, D::Text("#000000")},
    {"cShadowColorFormula", &B::cShadowColorFormula, D::Text("")},
    {"nRotation", &B::nRotation, D::Integer(0)},
    {"nOpacity", &B::nOpacity, D::Integer(1)},
    {"cCondition", &B::cCondition, D::Text("")},
    {"nPaddingTop", &B::nPaddingTop, D::Integer(0)},
    {"nPaddingRight", &B::nPaddingRight, D::Integer(0)},
    {"nPaddingBottom", &B::nPaddingBottom, D::Integer(0)},
    {"nPaddingLeft", &B::nPaddingLeft, D::Integer(0)},
    {"nQv12LinkID", &B::nQv12LinkID, D::Integer(0)},
    {"nQv12LinkToID", &B::nQv12LinkToID, D::Integer(0)},
    {"nQv12LinkMode", &B::nQv12LinkMode, D::Integer(0)},
    {"nQv12GroupId", &B::nQv12GroupId, D::Integer(0)},
    {"lQv12WrapBefore", &B::lQv12WrapBefore, D::Flag(false)},
};
// Ties the table to its expected row count, so adding or removing a shared field without changing
// the count does not compile.
static_assert(std::size(kSharedFields) == 46);

// The shared keys, built once; the keys differ even ignoring case, so a key's position is its
// row of kSharedFields (1-based).
const NameIndex& SharedKeys() {
    // A function-local static is initialised once even when several threads reach it first; after
    // that the index is only read.
    static const NameIndex keys = [] {
        NameIndex index;
        for (const SharedField& f : kSharedFields) {
            [[maybe_unused]] const size_t at = index.Add(f.key);
            // Add returns the key's 1-based position. The assertion checks that each key lands at
            // a fresh position equal to its row, which LoadKeys relies on when it subtracts one.
            assert(at == index.Size());
        }
        return index;
    }();
    return keys;
}

// Where a shared record key takes its value from.
enum class Source : uint8_t { Text, Number, Flag, Colour, Padding };

// One shared record key: its source, the field, and for colours the formula field.
struct CommonKey {
    std::string_view name;
    Source source;
    Value TObjectBase::*field;
    // Only Colour rows set this. SetCommonRecordKeys dereferences it only for Source::Colour, so
    // the null default in other rows is never read.
    Value TObjectBase::*formula = nullptr;
};

// Row i answers to the index that CommonRecordKeys yields for kCommonRecordKeyNames[i]. Some keys
// share a field: "rotacionOriginal" and "rotacion" both read nRotation, and "ordenOriginal",
// "capa" and "zIndex" all read nZIndex.
constexpr CommonKey kCommonKeys[] = {
    {"id", Source::Text, &B::cId},
    {"x", Source::Number, &B::nLeft},
    {"y", Source::Number, &B::nTop},
    {"ancho", Source::Number, &B::nWidth},
    {"alto", Source::Number, &B::nHeight},
    {"colorFondo", Source::Colour, &B::cBackgroundColor, &B::cBackgroundColorFormula},
    {"colorBorde", Source::Colour, &B::cBorderColor, &B::cBorderColorFormula},
    {"grosorBorde", Source::Number, &B::nBorderWidth},
    {"bordeSuperior", Source::Flag, &B::lBorderTop},
    {"bordeDerecho", Source::Flag, &B::lBorderRight},
    {"bordeInferior", Source::Flag, &B::lBorderBottom},
    {"bordeIzquierdo", Source::Flag, &B::lBorderLeft},
    {"estiloRelleno", Source::Text, &B::cFillStyle},
    {"patronRelleno", Source::Number, &B::nPattern},
    {"colorRelleno2", Source::Colour, &B::cFillColor2, &B::cFillColor2Formula},
    {"colorRelleno3", Source::Colour, &B::cFillColor3, &B::cFillColor3Formula},
    {"opacidadRelleno", Source::Number, &B::nFillOpacity},
    {"factorGradienteRelleno", Source::Number, &B::nFillGradientFactor},
    {"redondeo", Source::Number, &B::nRounded},
    {"rotacionOriginal", Source::Number, &B::nRotation},
    {"rotacion", Source::Number, &B::nRotation},
    {"opacidad", Source::Number, &B::nOpacity},
    {"sombraTamano", Source::Number, &B::nShadowSize},
    {"sombraTransparencia", Source::Number, &B::nShadowTransparency},
    {"sombraColor", Source::Colour, &B::cShadowColor, &B::cShadowColorFormula},
    {"paddingSuperior", Source::Padding, &B::nPaddingTop},
    {"paddingDerecho", Source::Padding, &B::nPaddingRight},
    {"paddingInferior", Source::Padding, &B::nPaddingBottom},
    {"paddingIzquierdo", Source::Padding, &B::nPaddingLeft},
    {"ordenOriginal", Source::Number, &B::nZIndex},
    {"capa", Source::Number, &B::nZIndex},
    {"zIndex", Source::Number, &B::nZIndex},
};

// The header's name list and this table describe the same keys in the same order.
consteval bool CommonKeysMatchNames() {
    // Evaluated at compile time by the static_assert below. CommonRecordKeys resolves positions
    // against the header's list, but SetCommonRecordKeys indexes this table, so any reorder,
    // rename or added key in only one of them stops the build.
    if (std::size(kCommonKeys) != std::size(kCommonRecordKeyNames)) return false;
    for (size_t i = 0; i < std::size(kCommonKeys); ++i)
        if (kCommonKeys[i].name != kCommonRecordKeyNames[i]) return false;
    return true;
}
static_assert(CommonKeysMatchNames());

// CheckCondition compares the context's reason with this exact text to decide whether to add a
// warning before discarding.
constexpr std::string_view kInvalidCondition = "condicion no valida";

// The shared record keys as text values with their hash codes, built once per thread (a value's
// count is not atomic): every record takes its keys shared instead of copying and hashing each.
const std::array<Value, std::size(kCommonKeys)>& CommonKeyValues() {
    thread_local const std::array<Value, std::size(kCommonKeys)> keys = [] {
        std::array<Value, std::size(kCommonKeys)> out;
        // Each key goes through RecordKey, so the shared values already carry their hash code.
        for (size_t i = 0; i < out.size(); ++i) out[i] = TObjectBase::RecordKey(kCommonKeys[i].name);
        return out;
    }();
    return keys;
}

// The position of a shared record key in kCommonKeys.
consteval uint8_t CommonKeyPosition(std::string_view name) {
    // Resolved during compilation, so each lookup in NewRecord and SetPlacementKeys is a plain
    // array index. A misspelt name fails the build because CommonRecordKeys throws during constant
    // evaluation.
    return CommonRecordKeys({name})[0];
}

// Accepts ASCII hex digits only. For example, "#12345G" fails EsColorHexValido at its last
// character.
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The padding value of a record: the number, raised to at least 0.0.
Value NonNegative(Value n) {
    // The comparison goes through AsDouble. A negative padding such as -2 becomes 0.0 with one
    // display decimal; 0 and positive numbers pass through unchanged in their own type.
    return n.AsDouble() < 0 ? Value::Double(0.0, 1) : n;
}

// "New" has no invoker, so reaching it through CallContext yields nil.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&B::Init>},
    {"Create", InvokeMember<&B::Create>},
    {"NRight", InvokeMember<&B::NRight>},
    {"NBottom", InvokeMember<&B::NBottom>},
    {"Save", InvokeMember<&B::Save>},
    {"Load", InvokeMember<&B::Load>},
    {"ToJSON", InvokeMember<&B::ToJSON>},
    {"FromJSON", InvokeMember<&B::FromJSON>},
    {"GenerarRenderizable", InvokeMember<&B::GenerarRenderizable>},
    {"EvaluarColor", InvokeMember<&B::EvaluarColor>},
    {"EsVisibleEnEjecucion", InvokeMember<&B::EsVisibleEnEjecucion>},
};
// A repeated method name in this table does not compile.
static_assert(DistinctNames(kOwnMethods));

}  // namespace

// The kind chooses which member is read. For example, Real(0.1, 1) becomes the double 0.1 with one
// display decimal.
Value FieldDefault::ToValue() const {
    switch (kind) {
    case Kind::Text: return Value(text);
    case Kind::Integer: return Value(integer);
    case Kind::Real: return Value::Double(real, decimals);
    case Kind::Flag: return Value(flag);
    }
    // Reached only for a kind outside the four enumerators.
    return Value();
}

// Built at compile time and linked to Object's table.
constinit const MethodTable TObjectBase::kMethods{kOwnMethods, &Object::kMethods};

// ---- Lifecycle ----

Ref<TObjectBase> TObjectBase::New(const Value& parent) {
    // Init runs before the reference is handed out, so callers never see a field in its
    // default-constructed state.
    Ref<TObjectBase> object(new TObjectBase());
    object->Init(parent);
    return object;
}

TObjectBase& TObjectBase::Init(const Value& parent) {
    // Overwrites every shared field, including any a previous Load set, so Init must come before
    // Load.
    AssignInitialValues<kSharedFields>(*this);
    // A parent that is not an object leaves the link empty, so Parent() is null and Documento
    // finds no document.
    oParent = WeakRef<Object>(parent.IsObject() ? parent.AsObject() : nullptr);
    return *this;
}

void TObjectBase::End() {
    oParent.reset();
}

// ---- Template ----

TObjectBase& TObjectBase::Load(const Value& hash) {
    // Load has no keys of its own. A reader that ignores every entry makes LoadKeys store the
    // shared keys and drop all others.
    struct NoOwnKeys final : OwnKeyReader {
        void Read(const Hash::Entry&) override {}
    } none;
    if (hash.IsHash()) LoadKeys(hash.AsHash(), none);
    return *this;
}

// A pass over the object's keys rather than over the table: a template object usually holds far
// fewer keys than the table.
void TObjectBase::LoadKeys(const Hash& hash, OwnKeyReader& own) {
    // Only an exact match stores the value; every other key, including one the index matches only
    // inexactly, is offered to own.Read.
    thread_local KeyPositions positions(SharedKeys());
    for (const Hash::Entry& entry : hash) {
        const KeyPositions::Match match = positions.Find(entry.key);
        if (match.exact)
            this->*kSharedFields[match.position - 1].field = entry.value;
        else
            own.Read(entry);
    }
}

// Reserving the row count up front avoids regrowth while all 46 keys are set.
Value TObjectBase::Save() {
    Value out = Value::NewHash();
    Hash& h = out.AsHash();
    h.Reserve(std::size(kSharedFields));
    // Fields are written as they stand, without conversion, so a Load followed by Save gives back
    // the template's values.
    for (const SharedField& f : kSharedFields) h.Set(f.key, this->*f.field);
    return out;
}

// ---- Run ----

Value TObjectBase::GenerarRenderizable(const Value&) {
    // Nil means the object adds no record to the run.
    return Value();
}

bool TObjectBase::EsVisibleEnEjecucion(const Value& context) {
    thread_local MethodMemo designMode("EsModoDisenador");
    // The visibility flag is checked first. A hidden object is discarded with "visible=false"
    // before design mode or any condition is consulted.
    if (!ValorALogico(lVisible)) return Discard(context, "visible=false");
    // In design mode no condition is evaluated; only the layer's design visibility and the active
    // layer decide.
    if (ValorALogico(CallContext(context, designMode, {}))) {
        if (!EsVisiblePorCapaEnDisenador()) return Discard(context, "capa no visible en diseno");
        if (!CapaActiva(context)) return Discard(context, "capa no activa");
        return true;
    }
    // The layer condition is checked before the object's own condition. An empty text, as when
    // there is no document, skips it. CheckCondition has already reported the discard, so this
    // branch just returns false.
    std::string layerCondition = CondicionCapa();
    if (!layerCondition.empty() &&
        !CheckCondition(context, Value(layerCondition), "capa: ", "condicion de capa falsa",
                        "Condicion de capa no valida en "))
        return false;
    // A blank condition is never sent to the context.
    if (!IsBlankText(cCondition) &&
        !CheckCondition(context, cCondition, "", "condicion falsa", "Condicion no valida en "))
        return false;
    // The active-layer check comes last, after both conditions hold.
    if (!CapaActiva(context)) return Discard(context, "capa no activa");
    return true;
}

std::string TObjectBase::EvaluarColor(const Value& context, const Value& formula, const Value& fallback,
                                      const Value& textColour) {
    // The formula is trimmed, so one holding only blanks counts as empty and never reaches the
    // context.
    const std::string formulaText(Trim(ValorAString(formula)));
    const bool isText = ValorALogico(textColour);
    if (formulaText.empty()) return isText ? NormalizarColorTexto(fallback) : ValorAString(fallback);
    // A context without EvaluarFormula answers nil, which becomes "" and fails validation, so the
    // fallback is returned with a warning.
    const std::string result(Trim(ValorAString(CallContext(context, "EvaluarFormula", {Value(formulaText)}))));
    const std::string lowered = AsciiLower(result);
    // The result is returned lower-cased: "#ABCDEF" gives "#abcdef", and " Transparent " gives
    // "transparent" when the flag is not set.
    if (EsColorHexValido(Value(result)) || (!isText && lowered == "transparent")) return lowered;
    Warn(context, "Color no valido en " + ValorAString(cId) + ": " + formulaText);
    return isText ? NormalizarColorTexto(fallback) : ValorAString(fallback);
}

Value TObjectBase::NRight() const {
    // Text fields are converted first, so nLeft "10,5" with nWidth 20 gives 30.5.
    return Add(ValorANumero(nLeft), ValorANumero(nWidth));
}

Value TObjectBase::NBottom() const {
    return Add(ValorANumero(nTop), ValorANumero(nHeight));
}

// ---- Record keys ----

Value TObjectBase::PaddingRenderizable() const {
    // Each side is converted and clamped on its own, so one negative padding does not affect the
    // others.
    Value out = Value::NewHash();
    Hash& h = out.AsHash();
    h.Set("paddingSuperior", NonNegative(ValorANumero(nPaddingTop)));
    h.Set("paddingDerecho", NonNegative(ValorANumero(nPaddingRight)));
    h.Set("paddingInferior", NonNegative(ValorANumero(nPaddingBottom)));
    h.Set("paddingIzquierdo", NonNegative(ValorANumero(nPaddingLeft)));
    return out;
}

Value TObjectBase::NewRecord(std::string_view tipo) const {
    const auto& keys = CommonKeyValues();
    Value record = Value::NewHash();
    Hash& h = record.AsHash();
    h.Set(keys[CommonKeyPosition("id")], Value(ValorAString(cId)));
    // "tipo" is a plain text key because the shared key list has no entry for it.
    h.Set("tipo", Value(tipo));
    h.Set(keys[CommonKeyPosition("x")], ValorANumero(nLeft));
    h.Set(keys[CommonKeyPosition("y")], ValorANumero(nTop));
    h.Set(keys[CommonKeyPosition("ancho")], ValorANumero(nWidth));
    h.Set(keys[CommonKeyPosition("alto")], ValorANumero(nHeight));
    return record;
}

// Overwrites the keys in place through the same shared key values, so the record is neither
// rebuilt nor rehashed.
void TObjectBase::SetPlacementKeys(Hash& record) const {
    const auto& keys = CommonKeyValues();
    record.Set(keys[CommonKeyPosition("id")], Value(ValorAString(cId)));
    record.Set(keys[CommonKeyPosition("x")], ValorANumero(nLeft));
    record.Set(keys[CommonKeyPosition("y")], ValorANumero(nTop));
    record.Set(keys[CommonKeyPosition("ancho")], ValorANumero(nWidth));
    record.Set(keys[CommonKeyPosition("alto")], ValorANumero(nHeight));
}

Value TObjectBase::RecordKey(std::string_view name) {
    Value key(name);
    key.SetCachedHash(KeyHash(name));
    return key;
}

void TObjectBase::SetCommonRecordKeys(Hash& record, const Value& context, std::span<const uint8_t> keys) {
    const auto& names = CommonKeyValues();
    // The indices come from CommonRecordKeys, so each one is below the table size by construction.
    for (uint8_t index : keys) {
        const CommonKey& key = kCommonKeys[index];
        const Value& name = names[index];
        const Value& field = this->*key.field;
        switch (key.source) {
        case Source::Text: record.Set(name, Value(ValorAString(field))); break;
        case Source::Number: record.Set(name, ValorANumero(field)); break;
        case Source::Flag: record.Set(name, Value(ValorALogico(field))); break;
        // No text-colour flag is passed, so "transparent" is a valid result here and the fallback
        // is the raw colour field.
        case Source::Colour: record.Set(name, Value(EvaluarColor(context, this->*key.formula, field))); break;
        // For example, a padding of "-1,5" reads as -1.5 and is written as 0.0.
        case Source::Padding: record.Set(name, NonNegative(ValorANumero(field))); break;
        }
    }
}

// ---- Conversions ----

bool TObjectBase::EsColorHexValido(const Value& v) {
    const std::string text = ValorAString(v);
    std::string_view s = Trim(text);
    // The value is trimmed first, so " #a1B2c3 " passes, while "#abc" fails the length test.
    if (s.size() != 7 || s[0] != '#') return false;
    for (char c : s.substr(1))
        if (!IsHexDigit(c)) return false;
    return true;
}

std::string TObjectBase::NormalizarColorTexto(const Value& v) {
    // Invalid text, including an empty value, becomes black.
    if (!EsColorHexValido(v)) return "#000000";
    return AsciiLower(Trim(ValorAString(v)));
}

std::string TObjectBase::ValorAString(const Value& v) {
    return ValueString(v);
}

bool TObjectBase::ValorALogico(const Value& v) {
    return ValueBool(v);
}

Value TObjectBase::ValorANumero(const Value& v) {
    if (v.IsNumber()) return v;
    // Comma becomes dot before parsing, so "1,5" gives 1.5. Nil and logicals give 0.
    if (v.IsString()) return TextToNumber(ReplaceAll(v.Str(), ",", "."));
    return Value(0);
}

int64_t TObjectBase::ValorAEntero(const Value& v) {
    // For example, "-2,7" gives -2.
    return IntegerValue(ValorANumero(v));
}

// ---- The execution context ----

bool TObjectBase::Offers(const Value& context, std::string_view method) {
    // False for nil, hashes and any other non-object context.
    return context.IsObject() && context.AsObject()->HasMethod(method);
}

namespace {

// The call through the entry found, or nil when there is none to call.
Value CallEntry(Object& target, const MethodEntry* entry, std::initializer_list<Value> args) {
    // A missing entry and an entry without an invoker both give nil, so callers treat the
    // operation as not offered.
    if (!entry || !entry->invoke) return Value();
    return entry->invoke(target, std::span<const Value>(args.begin(), args.size()));
}

}  // namespace

// One look-up in the method table, for the probe and the call.
Value TObjectBase::CallContext(const Value& context, std::string_view method, std::initializer_list<Value> args) {
    // A context that is not an object answers nil to every call.
    if (!context.IsObject()) return Value();
    Object& target = *context.AsObject();
    return CallEntry(target, target.Methods().Find(method), args);
}

Value TObjectBase::CallContext(const Value& context, MethodMemo& method, std::initializer_list<Value> args) {
    if (!context.IsObject()) return Value();
    Object& target = *context.AsObject();
    // The memo finds the entry for this particular target, so one memo serves contexts of
    // different classes.
    return CallEntry(target, method.In(target), args);
}

void TObjectBase::Warn(const Value& context, std::string warning) {
    // The answer is ignored; a context without AddAviso drops the warning without notice.
    CallContext(context, "AddAviso", {Value(std::move(warning))});
}

// ---- Internal ----

Object* TObjectBase::Documento() const {
    thread_local MethodMemo layerCondition("GetLayerCondition"), designVisible("IsLayerVisibleInDesign");
    Object* candidate = oParent.get();
    while (candidate) {
        // Both operations must be offered by the same object for it to count as the document.
        if (layerCondition.In(*candidate) && designVisible.In(*candidate)) return candidate;
        auto* object = dynamic_cast<TObjectBase*>(candidate);
        // The walk climbs only through TObjectBase parents. A parent of any other class that is
        // not the document ends the search with null.
        candidate = object ? object->oParent.get() : nullptr;
    }
    return nullptr;
}

std::string TObjectBase::CondicionCapa() const {
    Object* document = Documento();
    if (!document) return "";
    thread_local MethodMemo layerCondition("GetLayerCondition");
    // The layer id is converted to an integer first, so "2" asks for layer 2.
    Value layer(ValorAEntero(nLayerId));
    return ValorAString(layerCondition.Invoke(*document, std::span<const Value>(&layer, 1)));
}

bool TObjectBase::EsVisiblePorCapaEnDisenador() const {
    Object* document = Documento();
    // With no document the layer counts as visible in design mode, so an object without a parent
    // passes this check.
    if (!document) return true;
    Value layer(ValorAEntero(nLayerId));
    return ValorALogico(document->Invoke("IsLayerVisibleInDesign", std::span<const Value>(&layer, 1)));
}

bool TObjectBase::Discard(const Value& context, std::string_view reason) {
    // Always returns false, so callers can return its result directly. The object is passed as a
    // new share of itself.
    CallContext(context, "DescartarObjeto", {Self(), Value(reason)});
    return false;
}

// A context without the operation (or one that answers nothing) counts every layer as active.
bool TObjectBase::CapaActiva(const Value& context) {
    thread_local MethodMemo activeLayer("CapaActiva");
    Value answer = CallContext(context, activeLayer, {Self()});
    // Nil counts as active; any other answer is read as a logical, so "no" or 0 make the layer
    // inactive.
    return answer.IsNil() || ValorALogico(answer);
}

// A context that cannot evaluate conditions lets every condition hold.
bool TObjectBase::CheckCondition(const Value& context, const Value& condition, std::string_view prefix,
                                 std::string_view falseReason, std::string_view warning) {
    thread_local MethodMemo evaluate("EvaluarCondicion");
    // Without EvaluarCondicion the condition holds and nothing is discarded.
    if (!context.IsObject() || !evaluate.In(*context.AsObject())) return true;
    Value answer = CallContext(context, evaluate, {condition});
    // Only a hash whose "lVisible" reads true keeps the object; nil or any non-hash answer counts
    // as failing.
    if (HashVisible(answer)) return true;
    std::string reason = ValorAString(HGet(answer, "cMotivo"));
    // An empty or missing "cMotivo" falls back to the caller's reason.
    if (reason.empty()) reason = falseReason;
    // Only the exact invalid-condition text adds a warning. The discard reason carries the prefix,
    // e.g. "capa: condicion de capa falsa".
    if (reason == kInvalidCondition)
        Warn(context, std::string(warning) + ValorAString(cId) + ": " + ValorAString(condition));
    return Discard(context, std::string(prefix) + reason);
}

bool TObjectBase::HashVisible(const Value& h) {
    // Looks up "lVisible" by its exact spelling; a missing key means not visible.
    const Value* visible = h.IsHash() ? h.AsHash().Find("lVisible") : nullptr;
    return visible && ValorALogico(*visible);
}

}  // namespace tarnik
