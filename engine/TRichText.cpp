// TRichText: defaults, content migration from the older keys, load and save, and the rich-text
// record built from the evaluated, interpolated content.
#include "engine/TRichText.h"

#include <initializer_list>
#include <string_view>

#include "core/helpers.h"
#include "core/text.h"
#include "engine/RichTextConversion.h"
#include "engine/TEvaluadorFormulas.h"

namespace tarnik {

namespace {

// Defines the rich-text box: Init sets its defaults, Load rebuilds the fields from a template hash
// through the migration and alignment helpers, and Save writes them back normalised.
// GenerarRenderizable asks the context's "EvaluarFormula" for the content formula's value. Only
// when the stored formula is one string literal does it evaluate each inner expression the same
// way and insert it. The format is detected again on the final text, and that format drives the
// plain-text and RTF conversions. End empties the content before the base ends.
constexpr std::string_view kType = "richText";
constexpr std::string_view kName = "Texto enriquecido";
// The default is itself a formula, a quoted literal, so IsStringLiteral accepts it and the
// interpolation pass runs on it.
constexpr std::string_view kDefaultContent = "\"<p>Texto enriquecido</p>\"";
constexpr std::string_view kContent = "cContent";
constexpr std::string_view kVerticalAlign = "cVerticalAlign";
constexpr std::string_view kOverflow = "cOverflow";
constexpr std::string_view kVisible = "visible";
// The empty string literal, returned by the migration when no key supplies content.
constexpr std::string_view kEmptyLiteral = "\"\"";

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
};
// Checked at compile time, so the table never holds two entries with one name.
static_assert(DistinctNames(kOwnMethods));

// The value of the first of the keys present in the hash, or null.
const Value* FirstPresent(const Hash& h, std::initializer_list<std::string_view> keys) {
    // Keys are tried in the order given, so a present key wins even when its value is blank or not
    // a string.
    for (std::string_view key : keys)
        if (const Value* v = h.Find(key)) return v;
    return nullptr;
}

// The text of the value, lower-cased; "" when absent.
std::string LowerText(const Value* v) {
    return v ? Lower(ValueString(*v)) : std::string();
}

// "visible" when the value, lower-cased, is exactly that; "hidden" otherwise (also when absent).
Value OverflowOf(const Value* v) {
    // The comparison goes through LowerText, so "VISIBLE" gives "visible" while "auto", a number
    // or nil gives "hidden".
    return Value(LowerText(v) == kVisible ? kVisible : "hidden");
}

// Whether the formula is one string literal (outer parentheses aside): text the author wrote,
// whose value holds no data.
bool IsStringLiteral(const Value& formula) {
    if (!formula.IsString()) return false;
    return TEvaluadorFormulas::EsLiteralTextoCompleto(TEvaluadorFormulas::QuitarParentesisExternos(Trim(formula.Str())));
}

}  // namespace

// TObjectBase's table is linked as the parent of this class's own entries.
constinit const MethodTable TRichText::kMethods{kOwnMethods, &TObjectBase::kMethods};

Ref<TRichText> TRichText::New(const Value& parent) {
    Ref<TRichText> text(new TRichText());
    text->Init(parent);
    return text;
}

TRichText& TRichText::Init(const Value& parent) {
    TObjectBase::Init(parent);
    cName = SharedText<kName>();
    cType = Value(kType);
    cContent = SharedText<kDefaultContent>();
    cVerticalAlign = Value("top");
    cOverflow = Value("hidden");
    return *this;
}

TRichText& TRichText::Load(const Value& hash) {
    TObjectBase::Load(hash);
    // For a non-hash the fields keep what Init or an earlier load set, after the base has read
    // what it could.
    if (!hash.IsHash()) return *this;
    const Hash& h = hash.AsHash();
    cType = Value(kType);
    // The whole value is passed because the migration repeats the hash check itself.
    cContent = QVRICHTEXTMIGRATECONTENT(hash);
    const Value* align = h.Find(kVerticalAlign);
    // Absent gives "top"; a present value that is unknown or not a string also ends as "top"
    // through the normaliser.
    cVerticalAlign = Value(QVRICHTEXTVERTICALALIGN(align ? *align : Value("top")));
    cOverflow = OverflowOf(h.Find(kOverflow));
    return *this;
}

Value TRichText::Save() {
    Value saved = TObjectBase::Save();
    Hash& h = saved.AsHash();
    h.Set("cType", Value(kType));
    h.Set(kContent, cContent);
    // Normalised again here, so a field set directly to " Center" is written as "center".
    h.Set(kVerticalAlign, Value(QVRICHTEXTVERTICALALIGN(cVerticalAlign)));
    h.Set(kOverflow, OverflowOf(&cOverflow));
    return saved;
}

Value TRichText::GenerarRenderizable(const Value& context) {
    // Returns before any evaluation, so a box that takes no part in the run evaluates nothing.
    if (!EsVisibleEnEjecucion(context)) return Value();
    std::string content = QVRICHTEXTNORMALIZEINPUT(CallContext(context, "EvaluarFormula", {cContent}));
    // The decision rests on the stored formula, not on its value, so computed content containing
    // "{{" is left as text.
    if (IsStringLiteral(cContent)) {
        // Captures the context by reference; it is only called during the interpolation below,
        // while the context is alive.
        const RichTextEvaluator evaluate = [&context](std::string_view expression) {
            return CallContext(context, "EvaluarFormula", {Value(expression)});
        };
        // The format comes from the evaluated text before insertion, so inserted values are
        // written for that format.
        content = QVRICHTEXTINTERPOLATE(content, QVRICHTEXTDETECTFORMAT(content), evaluate);
    }
    // Detected after the insertions, which may have made the content RTF or HTML.
    const std::string_view format = QVRICHTEXTDETECTFORMAT(content);
    std::string plain = QVRICHTEXTPLAINTEXT(content, format);
    // Visibility is judged on the plain text, not on the content in its own format.
    const bool visible = !IsBlank(plain);

    Value record = NewRecord("texto_enriquecido");
    Hash& h = record.AsHash();
    h.Set("contentFormat", Value(format));
    h.Set("content", Value(content));
    h.Set("plainContent", Value(std::move(plain)));
    h.Set("hasVisibleContent", Value(visible));
    h.Set("rtfContent", Value(QVRICHTEXTTORTF(content, format)));
    h.Set("alineacionVertical", Value(QVRICHTEXTVERTICALALIGN(cVerticalAlign)));
    // Written as the stored text, without the "visible"/"hidden" normalisation Save applies.
    h.Set("overflow", Value(ValorAString(cOverflow)));
    static constexpr auto kStyleKeys = CommonRecordKeys(
        {"colorFondo", "colorBorde", "grosorBorde", "bordeSuperior", "bordeDerecho", "bordeInferior", "bordeIzquierdo",
         "redondeo", "rotacionOriginal", "rotacion", "opacidad", "sombraTamano", "sombraTransparencia", "sombraColor",
         "paddingSuperior", "paddingDerecho", "paddingInferior", "paddingIzquierdo", "ordenOriginal", "capa",
         "zIndex"});
    SetCommonRecordKeys(h, context, kStyleKeys);
    return record;
}

void TRichText::End() {
    cContent = Value("");
    TObjectBase::End();
}

// ---- Free functions ----

Value QVRICHTEXTMIGRATECONTENT(const Value& hash) {
    // A non-hash gives the same result as a hash with no usable key.
    if (!hash.IsHash()) return Value(kEmptyLiteral);
    const Hash& h = hash.AsHash();
    if (const Value* content = FirstPresent(h, {kContent, "content"})) return *content;

    const Value* source = h.Find("contentSource");
    const std::string sourceText = LowerText(source);
    // "contentSource" is a mode word only when it says "fixed" or "formula"; any other value may
    // be a formula itself, used as the last fallback.
    const bool sourceIsMode = sourceText == "fixed" || sourceText == "formula";
    const Value* modeValue = FirstPresent(h, {"cContentMode", "contentOrigin", "origin"});
    // An explicit mode key beats "contentSource": {"origin": "Fixed", "contentSource": "formula"}
    // gives the mode "fixed".
    const std::string mode = modeValue ? LowerText(modeValue) : sourceIsMode ? sourceText : std::string();
    const Value* formula = FirstPresent(h, {"cContentFormula", "contentFormula"});
    const bool hasFormula = formula && !IsBlank(ValueString(*formula));

    // Example: {"cContentMode": "formula", "cContentFormula": "A+B", "cHtml": "<b>x</b>"} returns
    // "A+B"; with mode "fixed" the HTML literal is returned instead.
    if (mode == "formula" && hasFormula) return *formula;
    const Value* html = FirstPresent(h, {"cHtml", "htmlContent"});
    if (html) {
        const std::string htmlText = ValueString(*html);
        if (!IsBlank(htmlText)) return Value(QVRICHTEXTENCODELITERAL(htmlText));
    }
    if (hasFormula) return *formula;
    // A mode word in "contentSource" is never returned as content.
    if (source && !sourceIsMode) return *source;
    return Value(kEmptyLiteral);
}

std::string QVRICHTEXTVERTICALALIGN(const Value& value) {
    const std::string align = value.IsString() ? Lower(Trim(value.Str())) : std::string();
    // " Bottom " gives "bottom"; "middle", "" or a number gives "top".
    return align == "center" || align == "bottom" ? align : "top";
}

}  // namespace tarnik
