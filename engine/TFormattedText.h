// TFormattedText: a text object whose content is made of style runs. It behaves as TText for
// visibility, content, box style and layout, and adds the evaluated runs to its record, whose type
// is "texto_formateado".
//
// A run is a hash: "cExpression" holds the formula of its text; every other key is style data for
// the renderer, passed through unchanged. In the record each run is a copy holding "cText", the
// evaluated text of its formula.
//
// Failure channel: values only. A run formula that fails gives the text of whatever the evaluator
// returned; runs that are not hashes are skipped.
#pragma once

#include "engine/TText.h"

namespace tarnik {

class TFormattedText : public TText {
public:
    Value aRichTextRuns;  // the style runs, in order

    static Ref<TFormattedText> New(const Value& parent = Value());
    TFormattedText& Init(const Value& parent) override;
    // Drops the run list, then ends as TText.
    void End() override;
    // The TText keys, then "aRichTextRuns" (an array taken as it is, anything else an empty list);
    // the type stays "TFormattedText" whatever the template says.
    TFormattedText& Load(const Value& hash) override;
    // The TText keys, then "aRichTextRuns".
    Value Save() override;
    // The TText record with "tipo" "texto_formateado" and the evaluated "runs".
    Value GenerarRenderizable(const Value& context) override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TFormattedText"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TFormattedText() = default;
};

}  // namespace tarnik
