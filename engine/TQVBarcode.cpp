// TQVBarcode: its field table (defaults, load rules and save order), content evaluation and
// trimming, and the barcode record with the object's keys.
#include "engine/TQVBarcode.h"

#include "core/helpers.h"
#include "core/text.h"
#include "engine/TBarcodeUtil.h"

namespace tarnik {

namespace {

using B = TQVBarcode;
using D = FieldDefault;

// How Load reads an own key.
enum class LoadRule : uint8_t {
    AsGiven,      // when present, stored unchanged
    Logical,      // when present, stored as its logical reading
    FormulaText,  // always set: the key's text when present, else ""
    FontFamily,   // "cFontFamily" when present, else "cFontName" when present
};

// Each row ties a save key to the member it fills, the default that Init gives it and the rule
// that Load applies, so the three methods walk the same table in the same order.
struct OwnField {
    std::string_view key;
    Value TQVBarcode::*field;
    FieldDefault initial;
    LoadRule rule;
};

// In save order.
constexpr OwnField kOwnFields[] = {
    {"cContent", &B::cContent, D::Text("\"123456789012\""), LoadRule::AsGiven},
    {"cBarcodeType", &B::cBarcodeType, D::Text("EAN13"), LoadRule::AsGiven},
    {"lShowText", &B::lShowText, D::Flag(true), LoadRule::Logical},
    {"lTrimSpaces", &B::lTrimSpaces, D::Flag(false), LoadRule::Logical},
    {"cColor", &B::cColor, D::Text("#000000"), LoadRule::AsGiven},
    {"cColorFormula", &B::cColorFormula, D::Text(""), LoadRule::AsGiven},
    {"cFontFamily", &B::cFontFamily, D::Text("Arial"), LoadRule::FontFamily},
    {"nFontSize", &B::nFontSize, D::Integer(12), LoadRule::AsGiven},
    {"cFontSizeFormula", &B::cFontSizeFormula, D::Text(""), LoadRule::FormulaText},
    {"lFontBold", &B::lFontBold, D::Flag(false), LoadRule::Logical},
    {"cFontBoldFormula", &B::cFontBoldFormula, D::Text(""), LoadRule::FormulaText},
    {"lFontItalic", &B::lFontItalic, D::Flag(false), LoadRule::Logical},
    {"cFontItalicFormula", &B::cFontItalicFormula, D::Text(""), LoadRule::FormulaText},
    {"lFontUnderline", &B::lFontUnderline, D::Flag(false), LoadRule::Logical},
    {"cFontUnderlineFormula", &B::cFontUnderlineFormula, D::Text(""), LoadRule::FormulaText},
    {"lFontStrikeout", &B::lFontStrikeout, D::Flag(false), LoadRule::Logical},
    {"cFontStrikeoutFormula", &B::cFontStrikeoutFormula, D::Text(""), LoadRule::FormulaText},
};

// Load reads this key only when "cFontFamily" is absent, and Save never writes it, so a template
// loaded with "cFontName" is saved back under "cFontFamily".
constexpr std::string_view kFontNameKey = "cFontName";

constexpr std::string_view kName = "C\xC3\xB3" "digo de barras";
constexpr std::string_view kType = "TBarcode";

// The record's text-style flags, each with its flag and formula fields.
struct StyleKey {
    std::string_view name;
    Value TQVBarcode::*flag;
    Value TQVBarcode::*formula;
};

// The order of these rows is the order in which the style keys are added to the record; each key
// is taken from the formula when that is not blank, else from the flag.
constexpr StyleKey kStyleKeys[] = {
    {"negrita", &B::lFontBold, &B::cFontBoldFormula},
    {"cursiva", &B::lFontItalic, &B::cFontItalicFormula},
    {"subrayado", &B::lFontUnderline, &B::cFontUnderlineFormula},
    {"tachado", &B::lFontStrikeout, &B::cFontStrikeoutFormula},
};

// The keys that make a barcode record complete: it needs no encoding.
constexpr std::string_view kEncodedKeys[] = {"bits", "matriz", "error"};

// A content value counts as an existing barcode record only when it is a hash whose "tipo" text
// equals this.
constexpr std::string_view kBarcodeTipo = "barcode";
// Only a size that comes from a formula is raised to this floor: 0.5 gives 1. The stored nFontSize
// is used as it stands.
constexpr int kMinFontSize = 1;

// A new hash with the same entries (the values shared).
Value CopyHash(const Value& h) {
    // Expects a hash. Only the top level is new, so setting a key on the copy leaves the source
    // hash unchanged, while nested values stay shared.
    Value copy = Value::NewHash();
    Hash& out = copy.AsHash();
    out.Reserve(h.AsHash().Len());
    for (const Hash::Entry& entry : h.AsHash()) out.Set(entry.key, entry.value);
    return copy;
}

bool IsBarcodeRecord(const Value& v) {
    return v.IsHash() && HGet(v, "tipo").ToStr() == kBarcodeTipo;
}

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

constinit const MethodTable TQVBarcode::kMethods{kOwnMethods, &TObjectBase::kMethods};

Ref<TQVBarcode> TQVBarcode::New(const Value& parent) {
    Ref<TQVBarcode> barcode(new TQVBarcode());
    barcode->Init(parent);
    return barcode;
}

TQVBarcode& TQVBarcode::Init(const Value& parent) {
    TObjectBase::Init(parent);
    cName = SharedText<kName>();
    cType = SharedText<kType>();
    // Set after the base Init so that these values replace whatever the base gave; a barcode
    // starts with no borders.
    lBorderTop = lBorderRight = lBorderBottom = lBorderLeft = Value(false);
    AssignInitialValues<kOwnFields>(*this);
    return *this;
}

// The base keys are read first. AsGiven, Logical and FontFamily fields keep their current value
// when the key is absent, but FormulaText fields always reset: loading {} keeps cContent and sets
// cFontSizeFormula to "".
TQVBarcode& TQVBarcode::Load(const Value& hash) {
    TObjectBase::Load(hash);
    if (!hash.IsHash()) return *this;
    const Hash& h = hash.AsHash();
    for (const OwnField& f : kOwnFields) {
        const Value* v = h.Find(f.key);
        switch (f.rule) {
        case LoadRule::AsGiven:
            if (v) this->*f.field = *v;
            break;
        case LoadRule::Logical:
            if (v) this->*f.field = Value(ValorALogico(*v));
            break;
        case LoadRule::FormulaText: this->*f.field = Value(v ? ValorAString(*v) : std::string()); break;
        case LoadRule::FontFamily:
            if (!v) v = h.Find(kFontNameKey);
            if (v) this->*f.field = *v;
            break;
        }
    }
    return *this;
}

// Own keys are added after the base keys, in kOwnFields order; this relies on the base Save
// returning a hash.
Value TQVBarcode::Save() {
    Value saved = TObjectBase::Save();
    Hash& h = saved.AsHash();
    for (const OwnField& f : kOwnFields) h.Set(f.key, this->*f.field);
    return saved;
}

// Gives a nil Value when the object is hidden in this run. Otherwise the content is evaluated,
// trimmed and encoded into a record, and the remaining keys are added in a fixed order: id,
// formula state, frame, colour, background, text options, styles, then tail keys.
Value TQVBarcode::GenerarRenderizable(const Value& context) {
    if (!EsVisibleEnEjecucion(context)) return Value();
    const Content content = EvaluateContent(context);
    Value record = BarcodeRecord(TrimmedContent(content.value));

    Hash& h = record.AsHash();
    // Static, so each key list is built once for all calls.
    static constexpr auto kIdKey = CommonRecordKeys({"id"});
    static constexpr auto kFrameKeys = CommonRecordKeys({"x", "y", "ancho", "alto"});
    static constexpr auto kBackgroundKey = CommonRecordKeys({"colorFondo"});
    static constexpr auto kTailKeys = CommonRecordKeys(
        {"rotacion", "opacidad", "zIndex", "paddingSuperior", "paddingDerecho", "paddingInferior", "paddingIzquierdo"});
    SetCommonRecordKeys(h, context, kIdKey);
    // The unevaluated content text, alongside the error state of its evaluation.
    h.Set("formula", Value(ValorAString(cContent)));
    h.Set("formulaError", Value(content.error));
    h.Set("formulaErrorMessage", Value(content.message));
    SetCommonRecordKeys(h, context, kFrameKeys);
    h.Set("color", Value(EvaluarColor(context, cColorFormula, cColor, Value(true))));
    SetCommonRecordKeys(h, context, kBackgroundKey);
    h.Set("mostrarTexto", Value(ValorALogico(lShowText)));
    h.Set("optimizarEspacios", Value(ValorALogico(lTrimSpaces)));
    h.Set("fuente", Value(ValorAString(cFontFamily)));
    h.Set("tamano", FontSize(context));
    for (const StyleKey& style : kStyleKeys) h.Set(style.name, Value(StyleFlag(context, this->*style.flag, this->*style.formula)));
    SetCommonRecordKeys(h, context, kTailKeys);
    return record;
}

// A context that reports formula errors is asked through EvaluarFormulaConEstado; any other
// gives the plain value, without error.
TQVBarcode::Content TQVBarcode::EvaluateContent(const Value& context) const {
    if (!Offers(context, "EvaluarFormulaConEstado")) return {CallContext(context, "EvaluarFormula", {cContent}), false, ""};
    const Value state = CallContext(context, "EvaluarFormulaConEstado", {cContent});
    return {HGet(state, "valor"), ValorALogico(HGet(state, "lError")), ValorAString(HGet(state, "cError"))};
}

// Trims only when lTrimSpaces is true: "  123 " gives "123". A hash with "texto" is copied before
// its text is trimmed, so the context's value is never changed; any other value passes through
// unchanged.
Value TQVBarcode::TrimmedContent(const Value& value) const {
    if (!ValorALogico(lTrimSpaces)) return value;
    if (value.IsString()) return Value(Trim(value.Str()));
    if (!value.IsHash() || !value.AsHash().Has("texto")) return value;
    Value copy = CopyHash(value);
    copy.AsHash().Set("texto", Value(Trim(ValorAString(HGet(value, "texto")))));
    return copy;
}

// A record holding any of "bits", "matriz" or "error" is copied rather than returned, because
// GenerarRenderizable then writes keys into the result. Any other record is encoded again from its
// "texto", using its own "barcodeTipo" or else cBarcodeType.
Value TQVBarcode::BarcodeRecord(const Value& value) const {
    const Ref<TBarcodeUtil> encoder = TBarcodeUtil::New();
    if (!IsBarcodeRecord(value)) return encoder->Crear(value, cBarcodeType);
    for (const std::string_view key : kEncodedKeys) {
        if (value.AsHash().Has(key)) return CopyHash(value);
    }
    return encoder->Crear(HGet(value, "texto", Value("")), HGet(value, "barcodeTipo", cBarcodeType));
}

Value TQVBarcode::FontSize(const Value& context) const {
    // A blank formula gives the stored size converted to a number, with no floor applied.
    if (IsBlank(ValorAString(cFontSizeFormula))) return ValorANumero(nFontSize);
    Value size = ValorANumero(CallContext(context, "EvaluarFormula", {cFontSizeFormula}));
    return size.AsDouble() < kMinFontSize ? Value(kMinFontSize) : size;
}

// A non-blank formula overrides the stored flag entirely; its result is read as a logical value.
bool TQVBarcode::StyleFlag(const Value& context, const Value& flag, const Value& formula) const {
    if (IsBlank(ValorAString(formula))) return ValorALogico(flag);
    return ValorALogico(CallContext(context, "EvaluarFormula", {formula}));
}

}  // namespace tarnik
