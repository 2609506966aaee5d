// TFormattedText: the run list through load and save, and the evaluated runs of the record.
#include "engine/TFormattedText.h"

#include "core/helpers.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

using F = TFormattedText;

constexpr std::string_view kName = "Texto formateado";
constexpr std::string_view kType = "TFormattedText";
// The formula of a run without "cExpression": an empty text literal.
constexpr std::string_view kEmptyTextFormula = "\"\"";

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&F::Init>},
    {"Load", InvokeMember<&F::Load>},
    {"Save", InvokeMember<&F::Save>},
    {"GenerarRenderizable", InvokeMember<&F::GenerarRenderizable>},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

// The table chains to TText's, so every TText method stays callable by name as well.
constinit const MethodTable TFormattedText::kMethods{kOwnMethods, &TText::kMethods};

Ref<TFormattedText> TFormattedText::New(const Value& parent) {
    Ref<TFormattedText> text(new TFormattedText());
    text->Init(parent);
    return text;
}

TFormattedText& TFormattedText::Init(const Value& parent) {
    // TText::Init runs first; the name and type it sets are then replaced with this class's own.
    TText::Init(parent);
    cName = SharedText<kName>();
    cType = SharedText<kType>();
    aRichTextRuns = Value::NewArray();
    return *this;
}

void TFormattedText::End() {
    // The runs are dropped before TText::End runs.
    aRichTextRuns = Value::NewArray();
    TText::End();
}

TFormattedText& TFormattedText::Load(const Value& hash) {
    TText::Load(hash);
    // The type is forced back after TText::Load, so the template's value is never kept.
    cType = SharedText<kType>();
    // For a non-hash input the run list is left as it was before Load.
    if (!hash.IsHash()) return *this;
    Value runs = HGet(hash, "aRichTextRuns");
    aRichTextRuns = runs.IsArray() ? runs : Value::NewArray();
    return *this;
}

Value TFormattedText::Save() {
    // The type is restored before TText::Save, so the saved hash always says TFormattedText.
    cType = SharedText<kType>();
    Value out = TText::Save();
    out.AsHash().Set("aRichTextRuns", aRichTextRuns);
    return out;
}

Value TFormattedText::GenerarRenderizable(const Value& context) {
    Value record = TText::GenerarRenderizable(context);
    // A record that is not a hash is returned as TText gave it, without runs.
    if (!record.IsHash()) return record;
    Value runs = Value::NewArray();
    if (aRichTextRuns.IsArray()) {
        for (const Value& run : aRichTextRuns.AsArray()) {
            if (!run.IsHash()) continue;
            // The run is copied, so evaluating never writes "cText" into the stored run; its style
            // keys pass through.
            Value copy = ShallowCopy(run);
            const Value* expression = run.AsHash().Find("cExpression");
            // A run without "cExpression" evaluates the empty text literal and so gets "".
            Value formula = expression ? Value(ValorAString(*expression)) : Value(kEmptyTextFormula);
            // Whatever the context's EvaluarFormula returns, including an error text, is stored in
            // its text form.
            copy.AsHash().Set("cText", Value(ValorAString(CallContext(context, "EvaluarFormula", {formula}))));
            runs.AsArray().Append(std::move(copy));
        }
    }
    record.AsHash().Set("tipo", Value("texto_formateado"));
    record.AsHash().Set("runs", std::move(runs));
    return record;
}

}  // namespace tarnik
