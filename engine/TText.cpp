// TText: the field table, load and save with their normalisations, the content formula through the
// plan cache, blank-paragraph handling and text-flow heights, the record and the prebuilt record.
#include "engine/TText.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <vector>

#include "core/helpers.h"
#include "core/name_index.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

using T = TText;
using D = FieldDefault;

// How a template key becomes its field.
enum class Conversion : uint8_t {
    Unchanged, Text, Number, Integer, Logical,
    ExactTrue,     // true only for the logical true
    TextColour,    // NormalizarTextColor (also on save)
    Opacity,       // NormalizarOpacity (also on save)
    VerticalAlign, // NormalizarTextVerticalAlign (also on save)
    Special,       // read by its own step (content formula, fit mode)
};

// One text template key. `alternative` is read when `key` is absent; `always` assigns the initial
// value when both are absent.
struct TextField {
    std::string_view key;
    std::string_view alternative;
    Value TText::*field;
    Conversion conversion;
    bool always;
    FieldDefault initial;
};

// In save order.
constexpr TextField kTextFields[] = {
    {"cText", "", &T::cText, Conversion::Special, false, D::Text("\"Texto\"")},
    {"cFontFamily", "cFontName", &T::cFontFamily, Conversion::Text, false, D::Text("Arial")},
    {"nFontSize", "", &T::nFontSize, Conversion::Unchanged, false, D::Integer(12)},
    {"cFontSizeFormula", "", &T::cFontSizeFormula, Conversion::Text, true, D::Text("")},
    {"nFontOutPrecision", "", &T::nFontOutPrecision, Conversion::Integer, true, D::Integer(0)},
    {"nFontPitchAndFamily", "", &T::nFontPitchAndFamily, Conversion::Integer, true, D::Integer(0)},
    {"lFontBold", "", &T::lFontBold, Conversion::Logical, false, D::Flag(false)},
    {"cFontBoldFormula", "", &T::cFontBoldFormula, Conversion::Text, true, D::Text("")},
    {"lFontItalic", "", &T::lFontItalic, Conversion::Logical, false, D::Flag(false)},
    {"cFontItalicFormula", "", &T::cFontItalicFormula, Conversion::Text, true, D::Text("")},
    {"lFontUnderline", "", &T::lFontUnderline, Conversion::Logical, false, D::Flag(false)},
    {"cFontUnderlineFormula", "", &T::cFontUnderlineFormula, Conversion::Text, true, D::Text("")},
    {"lFontStrikeout", "", &T::lFontStrikeout, Conversion::Logical, false, D::Flag(false)},
    {"cFontStrikeoutFormula", "", &T::cFontStrikeoutFormula, Conversion::Text, true, D::Text("")},
    {"cTextFitMode", "", &T::cTextFitMode, Conversion::Special, true, D::Text("wrap")},
    {"lTextWrap", "", &T::lTextWrap, Conversion::ExactTrue, false, D::Flag(true)},
    {"lForceWrap", "", &T::lForceWrap, Conversion::Logical, false, D::Flag(false)},
    {"lAllowPageBreak", "", &T::lAllowPageBreak, Conversion::Logical, false, D::Flag(false)},
    {"nLineSpacing", "", &T::nLineSpacing, Conversion::Number, false, D::Integer(0)},
    {"nParagraphSpacing", "", &T::nParagraphSpacing, Conversion::Number, false, D::Integer(0)},
    {"lKeepEmptyParagraphs", "", &T::lKeepEmptyParagraphs, Conversion::Logical, false, D::Flag(true)},
    {"lTextAdjusted", "", &T::lTextAdjusted, Conversion::Logical, false, D::Flag(false)},
    {"lTrimSpaces", "", &T::lTrimSpaces, Conversion::Logical, false, D::Flag(false)},
    {"cTextFlowGroup", "", &T::cTextFlowGroup, Conversion::Text, false, D::Text("")},
    {"nTextFlowOrder", "", &T::nTextFlowOrder, Conversion::Integer, false, D::Integer(0)},
    {"nTextFlowLineHeight", "", &T::nTextFlowLineHeight, Conversion::Number, false, D::Integer(0)},
    {"cTextColor", "", &T::cTextColor, Conversion::TextColour, false, D::Text("#000000")},
    {"cTextColorFormula", "", &T::cTextColorFormula, Conversion::Text, false, D::Text("")},
    {"nTextOpacity", "", &T::nTextOpacity, Conversion::Opacity, false, D::Integer(1)},
    {"cTextAlign", "", &T::cTextAlign, Conversion::Text, false, D::Text("left")},
    {"nTextDecimalPosition", "", &T::nTextDecimalPosition, Conversion::Number, false, D::Integer(-10)},
    {"cTextVerticalAlign", "cVerticalAlign", &T::cTextVerticalAlign, Conversion::VerticalAlign, false,
     D::Text("top")},
    {"cQv12SourceType", "", &T::cQv12SourceType, Conversion::Text, true, D::Text("")},
    {"cQv12SourceJson", "", &T::cQv12SourceJson, Conversion::Text, true, D::Text("")},
};

// The position of a key in kTextFields (a key that is not there does not compile).
consteval size_t TextFieldIndex(std::string_view key) {
    for (size_t i = 0; i < std::size(kTextFields); ++i)
        if (kTextFields[i].key == key) return i;
    throw "not a text key";
}
constexpr size_t kContentField = TextFieldIndex("cText");
constexpr size_t kFitModeField = TextFieldIndex("cTextFitMode");

// The context's evaluations of the content, in order of preference: the first one offered is used.
// Those that report errors answer {"valor", "lError", "cError"}; the others the value.
struct ContentEvaluation {
    std::string_view method;
    bool withPlan;
    bool reportsErrors;
};
constexpr ContentEvaluation kContentEvaluations[] = {
    {"EvaluarPlanFormulaConEstado", true, true},
    {"EvaluarFormulaConEstado", false, true},
    {"EvaluarPlanFormula", true, false},
    {"EvaluarFormula", false, false},
};

constexpr std::string_view kFitModes[] = {"truncate", "wrap", "shrink", "condense"};

// The record keys the base fills after the text keys, in record order.
constexpr auto kBoxKeys = CommonRecordKeys(
    {"colorFondo", "colorBorde", "grosorBorde", "bordeSuperior", "bordeDerecho", "bordeInferior", "bordeIzquierdo",
     "redondeo", "rotacionOriginal", "rotacion", "opacidad", "sombraTamano", "sombraTransparencia", "sombraColor",
     "ordenOriginal", "capa", "zIndex", "paddingSuperior", "paddingDerecho", "paddingInferior", "paddingIzquierdo"});

// The key that gives the content ahead of "cText" (exact key only).
constexpr std::string_view kFormulaKey = "cFormula";

// The fields a load sets to their initial value when the template gives neither key (the
// content and the fit mode excepted: their own steps set them), as a table of initial values.
struct InitialField {
    Value TText::*field;
    FieldDefault initial;
};

consteval size_t CountAlwaysSet() {
    size_t n = 0;
    for (const TextField& f : kTextFields) n += f.always && f.conversion != Conversion::Special;
    return n;
}

constexpr auto kAlwaysSetFields = [] {
    std::array<InitialField, CountAlwaysSet()> out{};
    size_t n = 0;
    for (const TextField& f : kTextFields)
        if (f.always && f.conversion != Conversion::Special) out[n++] = {f.field, f.initial};
    return out;
}();

// Every name a text object reads: at most one alternative per field, and the formula key.
constexpr size_t kTextKeyNames = 2 * std::size(kTextFields) + 1;

// The names a text object reads (every key and alternative key of kTextFields, and the formula
// key), built once, with each field's positions in it and the field each name gives.
struct TextKeyNames {
    // What a name gives: a field by its key or by its alternative key, or the content formula.
    struct Meaning {
        size_t field = 0;
        bool alternative = false;
        bool formula = false;
    };

    NameIndex names;
    size_t key[std::size(kTextFields)];
    size_t alternative[std::size(kTextFields)];  // 0 for a field without one
    size_t formula;
    Meaning meaning[kTextKeyNames];  // by position - 1

    TextKeyNames() {
        for (size_t i = 0; i < std::size(kTextFields); ++i) {
            key[i] = names.Add(kTextFields[i].key);
            meaning[key[i] - 1] = {i, false, false};
            alternative[i] = kTextFields[i].alternative.empty() ? 0 : names.Add(kTextFields[i].alternative);
            if (alternative[i] != 0) meaning[alternative[i] - 1] = {i, true, false};
        }
        formula = names.Add(kFormulaKey);
        meaning[formula - 1] = {0, false, true};
    }
};

const TextKeyNames& TextKeys() {
    static const TextKeyNames keys;
    return keys;
}

// True when s has no lower-case ASCII letter: a key equal to a table key ignoring case is then
// that key in upper case.
bool HasNoLowerCase(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The values of the text keys in one template object, found as a text object reads them: the
// exact key, else the key in upper case, else the first key equal to it ignoring case. The base's
// pass over the object's keys offers each key that is not a shared one, and Read sorts it into its
// name's slot, so a key never costs a copy or a second look-up, however many the table has. The
// names met are listed as they come, so what follows the pass costs nothing per name not met.
class TextKeyValues final : public OwnKeyReader {
public:
    void Read(const Hash::Entry& entry) override {
        thread_local KeyPositions positions(keys_.names);
        const KeyPositions::Match match = positions.Find(entry.key);
        if (match.position == 0) return;
        const size_t slot = match.position - 1;
        // A hash holds a key once, so the exact key and the upper-case one each come at most once.
        const Spelling spelling = match.exact                     ? Spelling::Exact
                                  : HasNoLowerCase(entry.key.Str()) ? Spelling::Upper
                                                                    : Spelling::Folded;
        if (spelling_[slot] >= spelling) return;
        if (spelling_[slot] == Spelling::None) met_[metCount_++] = static_cast<uint8_t>(slot);
        spelling_[slot] = spelling;
        value_[slot] = &entry.value;
    }

    // The value of field i of kTextFields: its key, else its alternative key; null when neither.
    const Value* Field(size_t i) const {
        const Value* v = At(keys_.key[i]);
        return v || keys_.alternative[i] == 0 ? v : At(keys_.alternative[i]);
    }
    // The value of the formula key spelt exactly, or null.
    const Value* Formula() const {
        const size_t slot = keys_.formula - 1;
        return spelling_[slot] == Spelling::Exact ? value_[slot] : nullptr;
    }
    // Calls give(i, value) for each field of kTextFields that has a value, with Field(i)'s value.
    template <typename Give>
    void ForEachField(Give&& give) const {
        for (size_t n = 0; n < metCount_; ++n) {
            const size_t slot = met_[n];
            const TextKeyNames::Meaning& meaning = keys_.meaning[slot];
            if (meaning.formula) continue;
            if (meaning.alternative && At(keys_.key[meaning.field])) continue;
            give(meaning.field, *value_[slot]);
        }
    }

private:
    // How a key matched its name, the preferred last.
    enum class Spelling : uint8_t { None, Folded, Upper, Exact };
    static constexpr size_t kNames = kTextKeyNames;  // one slot per name
    static_assert(kNames <= 256, "a slot fits in a byte");

    // The value of the name at a position of TextKeyNames::names, or null.
    const Value* At(size_t position) const {
        return spelling_[position - 1] == Spelling::None ? nullptr : value_[position - 1];
    }

    const TextKeyNames& keys_ = TextKeys();
    std::array<Spelling, kNames> spelling_{};
    std::array<const Value*, kNames> value_;  // read only where spelling_ is set
    std::array<uint8_t, kNames> met_;         // the slots met, in order; the first metCount_ hold
    size_t metCount_ = 0;
};

std::string TrimmedLower(const Value& v) {
    return Lower(Trim(ValueString(v)));
}

bool IsLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "#rrggbb" stays, "#rgb" becomes "#rrggbb"; everything else (empty, "transparent", a colour with
// a zero alpha, any other text) gives black.
std::string NormalizarTextColor(const Value& v) {
    const std::string s = TrimmedLower(v);
    if (s.size() == 7 && s[0] == '#' && IsLowerHex(std::string_view(s).substr(1))) return s;
    if (s.size() == 4 && s[0] == '#' && IsLowerHex(std::string_view(s).substr(1)))
        return {'#', s[1], s[1], s[2], s[2], s[3], s[3]};
    return "#000000";
}

std::string NormalizarTextVerticalAlign(const Value& v) {
    const std::string s = TrimmedLower(v);
    if (s == "bottom" || s == "inferior") return "bottom";
    if (s == "center" || s == "middle" || s == "centro") return "center";
    return "top";
}

bool IsFitMode(std::string_view s) {
    return std::find(std::begin(kFitModes), std::end(kFitModes), s) != std::end(kFitModes);
}

// A mode already in its normal form as it stands; a known mode trimmed and lower-cased; anything
// else (no mode included) "wrap" or "truncate" after the wrap flag.
Value NormalizarTextFitMode(const Value& mode, bool wrap) {
    if (mode.IsString() && IsFitMode(mode.Str())) return mode;
    if (!mode.IsNil()) {
        const std::string s = TrimmedLower(mode);
        if (IsFitMode(s)) return Value(s);
    }
    return Value(wrap ? "wrap" : "truncate");
}

// A number from 0 to 1: texts read with "," as ".", numbers as they are, anything else from its text.
Value NormalizarOpacity(const Value& v) {
    Value n = v.IsNumber() ? v : TextToNumber(ReplaceAll(ValueString(v), ",", "."));
    if (n.AsDouble() > 1) return Value::Double(1.0, 1);
    if (!(n.AsDouble() >= 0)) return Value::Double(0.0, 1);
    return n;
}

// The paragraphs of a text: CR LF and lone CR count as LF; the piece after the last LF counts too.
std::vector<std::string_view> Paragraphs(std::string_view text, std::string& buffer) {
    buffer = ReplaceAll(ReplaceAll(text, "\r\n", "\n"), "\r", "\n");
    std::vector<std::string_view> pieces;
    std::string_view rest(buffer);
    for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1))
        pieces.push_back(rest.substr(0, lf));
    pieces.push_back(rest);
    return pieces;
}

int64_t ContarParrafosVacios(std::string_view text) {
    std::string buffer;
    std::vector<std::string_view> pieces = Paragraphs(text, buffer);
    return std::count_if(pieces.begin(), pieces.end(), [](std::string_view p) { return IsBlank(p); });
}

// The text without its blank paragraphs, the others joined by LF.
std::string DropBlankParagraphs(std::string_view text) {
    std::string buffer;
    std::string out;
    bool first = true;
    for (std::string_view piece : Paragraphs(text, buffer)) {
        if (IsBlank(piece)) continue;
        if (!first) out += '\n';
        out.append(piece);
        first = false;
    }
    return out;
}

// The keys a row changes in a copy of the prebuilt record, and their values in that order.
constexpr std::string_view kDynamicKeys[] = {"id",    "x",       "y",
                                             "ancho", "alto",    "texto",
                                             "formula", "alturaSuprimidaFlujoTexto", "ordenOriginal",
                                             "capa",  "zIndex",  "formulaError",
                                             "formulaErrorMessage"};
using DynamicValues = std::array<Value, std::size(kDynamicKeys)>;

DynamicValues RowValues(Value id, Value x, Value y, Value ancho, Value alto, Value texto, Value formula,
                        Value suppressed, const Value& z, bool error, std::string_view message) {
    return {std::move(id),      std::move(x),    std::move(y), std::move(ancho), std::move(alto),
            std::move(texto),   std::move(formula), std::move(suppressed), z, z, z, Value(error), Value(message)};
}

void ApplyDynamicRenderValues(Hash& record, DynamicValues values) {
    for (size_t k = 0; k < values.size(); ++k) record.Set(kDynamicKeys[k], std::move(values[k]));
}

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&T::Init>},
    {"Load", InvokeMember<&T::Load>},
    {"Save", InvokeMember<&T::Save>},
    {"GenerarRenderizable", InvokeMember<&T::GenerarRenderizable>},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

constinit const MethodTable TText::kMethods{kOwnMethods, &TObjectBase::kMethods};

// ---- Lifecycle ----

Ref<TText> TText::New(const Value& parent) {
    Ref<TText> text(new TText());
    text->Init(parent);
    return text;
}

TText& TText::Init(const Value& parent) {
    TObjectBase::Init(parent);
    cName = Value("Texto");
    cType = Value("TText");
    lBorderTop = lBorderRight = lBorderBottom = lBorderLeft = Value(false);
    AssignInitialValues<kTextFields>(*this);
    ClearCaches();
    return *this;
}

void TText::End() {
    ClearCaches();
    TObjectBase::End();
}

// ---- Template ----

TText& TText::Load(const Value& hash) {
    ClearCaches();
    if (!hash.IsHash()) return *this;
    TextKeyValues keys;
    LoadKeys(hash.AsHash(), keys);
    // The fields that are always set start from their initial value; those the template gives
    // take it over.
    AssignInitialValues<kAlwaysSetFields>(*this);
    keys.ForEachField([this](size_t i, const Value& v) {
        const TextField& f = kTextFields[i];
        Value& field = this->*f.field;
        switch (f.conversion) {
        case Conversion::Unchanged: field = v; break;
        case Conversion::Text: field = ValorAStringValue(v); break;
        case Conversion::Number: field = ValorANumero(v); break;
        case Conversion::Integer: field = Value(ValorAEntero(v)); break;
        case Conversion::Logical: field = Value(ValorALogico(v)); break;
        case Conversion::ExactTrue: field = Value(v.IsLogical() && v.Logical()); break;
        case Conversion::TextColour: field = Value(NormalizarTextColor(v)); break;
        case Conversion::Opacity: field = NormalizarOpacity(v); break;
        case Conversion::VerticalAlign: field = Value(NormalizarTextVerticalAlign(v)); break;
        case Conversion::Special: break;
        }
    });
    // The content: "cFormula" (exact key only) when it is not blank, else "cText".
    const Value* formula = keys.Formula();
    if (formula && !IsBlank(ValorAString(*formula)))
        cText = ValorAStringValue(*formula);
    else if (const Value* text = keys.Field(kContentField))
        cText = ValorAStringValue(*text);
    const Value* mode = keys.Field(kFitModeField);
    NormalizeFitModeFields(mode ? *mode : Value());
    return *this;
}

Value TText::Save() {
    NormalizeFitModeFields(cTextFitMode);
    Value out = TObjectBase::Save();
    Hash& h = out.AsHash();
    for (const TextField& f : kTextFields) {
        const Value& field = this->*f.field;
        switch (f.conversion) {
        case Conversion::TextColour: h.Set(f.key, Value(NormalizarTextColor(field))); break;
        case Conversion::Opacity: h.Set(f.key, NormalizarOpacity(field)); break;
        case Conversion::VerticalAlign: h.Set(f.key, Value(NormalizarTextVerticalAlign(field))); break;
        default: h.Set(f.key, field); break;
        }
    }
    return out;
}

// ---- Run ----

Value TText::GenerarRenderizable(const Value& context) {
    if (!EsVisibleEnEjecucion(context)) return Value();
    Content content = EvaluateContent(context);
    if (ValorALogico(lTrimSpaces)) content.text = std::string(Trim(content.text));
    const bool dropBlank = !ValorALogico(lKeepEmptyParagraphs);
    const int64_t blankParagraphs =
        (dropBlank && !ValorAString(cTextFlowGroup).empty()) ? ContarParrafosVacios(content.text) : 0;
    if (dropBlank) content.text = DropBlankParagraphs(content.text);
    const Value suppressed = SuppressedHeight(blankParagraphs);

    if (!CanUseStaticRenderPrototype()) return FullRecord(context, content, suppressed);
    if (!hStaticRenderPrototype.IsHash()) hStaticRenderPrototype = BuildStaticRenderPrototype();
    // The copy keeps the prototype's keys in their places, so each row value goes straight there.
    Value record = ShallowCopy(hStaticRenderPrototype);
    std::vector<Hash::Entry>& entries = record.AsHash().Entries();
    DynamicValues values = RowValues(Value(ValorAString(cId)), ValorANumero(nLeft), ValorANumero(nTop),
                                     ValorANumero(nWidth), ValorANumero(nHeight), Value(content.text),
                                     Value(ValorAString(cText)), suppressed, ValorANumero(nZIndex), content.error,
                                     content.message);
    for (size_t k = 0; k < values.size(); ++k) entries[staticRenderSlots_[k]].value = std::move(values[k]);
    return record;
}

std::string TText::SinParrafosVacios(std::string_view text) {
    return DropBlankParagraphs(text);
}

// ---- Internal ----

// The plan is compiled once per content text; a constant plan is read, not evaluated. Otherwise
// the first evaluation the context offers (kContentEvaluations); none gives the empty text.
TText::Content TText::EvaluateContent(const Value& context) {
    const Value formula(ValorAString(cText));
    if (ValorAString(cTextFormulaPlanSource) != formula.Str()) {
        Value plan = CallContext(context, "CompilarPlanFormula", {formula});
        uTextFormulaPlan = plan.IsHash() ? plan : Value(false);
        cTextFormulaPlanSource = formula;
    }
    const Value& plan = uTextFormulaPlan;
    if (plan.IsHash() && ValueString(HGet(plan, "tipo")) == "value")
        return {ValorAString(HGet(plan, "valor")), false, ""};

    for (const ContentEvaluation& evaluation : kContentEvaluations) {
        if (!Offers(context, evaluation.method)) continue;
        Value answer = evaluation.withPlan ? CallContext(context, evaluation.method, {plan, formula})
                                           : CallContext(context, evaluation.method, {formula});
        if (!evaluation.reportsErrors) return {ValorAString(answer), false, ""};
        return {ValorAString(HGet(answer, "valor")), ValorALogico(HGet(answer, "lError")),
                ValorAString(HGet(answer, "cError"))};
    }
    return {"", false, ""};
}

// min(extent, count x line height); the extent is the width when the text is turned a quarter.
Value TText::SuppressedHeight(int64_t blankParagraphs) const {
    const double turn = std::fmod(std::fmod(ValorANumeroDouble(nRotation), 360.0) + 360.0, 360.0);
    const Value extent = ValorANumero(turn == 90 || turn == 270 ? nWidth : nHeight);
    const Value lineHeight = ValorANumero(nTextFlowLineHeight);
    const Value height = Multiply(Value(blankParagraphs), lineHeight.AsDouble() > 0 ? lineHeight : Value(0));
    return height.AsDouble() < extent.AsDouble() ? height : extent;
}

Value TText::FullRecord(const Value& context, const Content& content, const Value& suppressed) {
    Value record = NewRecord("texto");
    Hash& h = record.AsHash();
    h.Set("texto", Value(content.text));
    h.Set("formula", Value(ValorAString(cText)));
    h.Set("formulaError", Value(content.error));
    h.Set("formulaErrorMessage", Value(content.message));
    h.Set("fuente", Value(ValorAString(cFontFamily)));
    Value size = ValorANumero(nFontSize);
    if (!IsBlank(ValorAString(cFontSizeFormula))) {
        size = ValorANumero(CallContext(context, "EvaluarFormula", {cFontSizeFormula}));
        if (!(size.AsDouble() >= 1)) size = Value(1);
    }
    h.Set("tamano", size);
    h.Set("precisionFuente", Value(ValorAEntero(nFontOutPrecision)));
    h.Set("familiaPitchFuente", Value(ValorAEntero(nFontPitchAndFamily)));
    const std::string colour = EvaluarColor(context, cTextColorFormula, cTextColor, Value(true));
    h.Set("color", Value(NormalizarTextColor(Value(colour))));
    h.Set("opacidadTexto", NormalizarOpacity(nTextOpacity));
    h.Set("alineacion", Value(ValorAString(cTextAlign)));
    h.Set("posicionDecimal", ValorANumero(nTextDecimalPosition));
    h.Set("alineacionVertical", Value(NormalizarTextVerticalAlign(cTextVerticalAlign)));
    // Each style flag, or the logical of its formula's result when that formula is not blank.
    struct Style {
        std::string_view key;
        const Value& flag;
        const Value& formula;
    };
    const Style styles[] = {
        {"negrita", lFontBold, cFontBoldFormula},
        {"cursiva", lFontItalic, cFontItalicFormula},
        {"subrayado", lFontUnderline, cFontUnderlineFormula},
        {"tachado", lFontStrikeout, cFontStrikeoutFormula},
    };
    for (const Style& style : styles) {
        const bool byFormula = !IsBlank(ValorAString(style.formula));
        h.Set(style.key, Value(ValorALogico(byFormula ? CallContext(context, "EvaluarFormula", {style.formula})
                                                        : style.flag)));
    }
    h.Set("modoAjusteTexto", Value(ValorAString(cTextFitMode)));
    h.Set("ajusteLinea", Value(ValorALogico(lTextWrap)));
    h.Set("forzarParticionPalabra", Value(ValorALogico(lForceWrap)));
    h.Set("permiteSaltoPagina", Value(ValorALogico(lAllowPageBreak)));
    h.Set("interlineado", ValorANumero(nLineSpacing));
    h.Set("espaciadoParrafo", ValorANumero(nParagraphSpacing));
    h.Set("conservarParrafosVacios", Value(ValorALogico(lKeepEmptyParagraphs)));
    h.Set("ajustado", Value(ValorALogico(lTextAdjusted)));
    h.Set("optimizarEspacios", Value(ValorALogico(lTrimSpaces)));
    h.Set("grupoFlujoTexto", Value(ValorAString(cTextFlowGroup)));
    h.Set("ordenFlujoTexto", Value(ValorAEntero(nTextFlowOrder)));
    h.Set("alturaLineaFlujoTexto", ValorANumero(nTextFlowLineHeight));
    h.Set("alturaSuprimidaFlujoTexto", suppressed);
    SetCommonRecordKeys(h, context, kBoxKeys);
    return record;
}

// A text in a table whose nine style formulas are all blank.
bool TText::CanUseStaticRenderPrototype() const {
    auto* parent = dynamic_cast<TObjectBase*>(Parent());
    if (!parent) return false;
    const Value& type = parent->cType;
    if (type.IsString() ? type.Str() != "TTable" : ValorAString(type) != "TTable") return false;
    return IsBlankText(cTextColorFormula) && IsBlankText(cFontSizeFormula) && IsBlankText(cBackgroundColorFormula) &&
           IsBlankText(cBorderColorFormula) && IsBlankText(cShadowColorFormula) && IsBlankText(cFontBoldFormula) &&
           IsBlankText(cFontItalicFormula) && IsBlankText(cFontUnderlineFormula) && IsBlankText(cFontStrikeoutFormula);
}

// The full record without a context (every colour from its fallback), with the keys a row changes
// zeroed and without the error keys, which a copy appends last.
Value TText::BuildStaticRenderPrototype() {
    Value record = FullRecord(Value(), Content{}, Value(0));
    Hash& h = record.AsHash();
    ApplyDynamicRenderValues(h, RowValues(Value(""), Value(0), Value(0), Value(0), Value(0), Value(""), Value(""),
                                          Value(0), Value(0), false, ""));
    // The error keys go last, where each record sets them: in place, without growing the copy.
    h.Delete("formulaError");
    h.Delete("formulaErrorMessage");
    h.Set("formulaError", Value(false));
    h.Set("formulaErrorMessage", Value(""));
    const std::vector<Hash::Entry>& entries = h.Entries();
    staticRenderSlots_.clear();
    for (std::string_view key : kDynamicKeys) {
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const Hash::Entry& entry) { return entry.key.Str() == key; });
        staticRenderSlots_.push_back(static_cast<uint32_t>(at - entries.begin()));
    }
    return record;
}

void TText::NormalizeFitModeFields(const Value& mode) {
    cTextFitMode = NormalizarTextFitMode(mode, ValorALogico(lTextWrap));
    lTextWrap = Value(cTextFitMode.Str() == "wrap");
}

void TText::ClearCaches() {
    uTextFormulaPlan = Value();
    cTextFormulaPlanSource = Value("");
    hStaticRenderPrototype = Value();
}

}  // namespace tarnik
