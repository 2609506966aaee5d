// TText: the plain text object. Its content is a formula evaluated against the run's data; it is
// drawn in one font, colour and alignment, and yields one renderable record of type "texto" that
// carries the font, colour, alignment, wrapping and fitting mode, spacing, text-flow data and the
// shared box keys.
//
// Representation:
// - Fields are Values. Load converts most keys (text, number, integer, logical, colour, opacity,
//   alignment and fit-mode normalisations) and matches key names without regard to case ("cFormula"
//   excepted); one constant table (key, alternative key, field, conversion, initial value) drives
//   Init, Load and Save, in save order.
// - The compiled plan of the content formula is cached with the text it belongs to. A plan is a
//   self-contained value (it holds no pointer into the evaluator that compiled it), so the cache
//   outlives the run's evaluator and serves the next run. A constant plan gives its value without
//   any evaluation.
// - A text inside a table whose styles need no formula keeps a prebuilt record and copies it for
//   each row, setting only the keys that change.
// Both caches are cleared by Load and End and never saved.
//
// Failure channel: values only. A failed content formula gives the text of whatever the
// evaluator returned, with "formulaError" and its message; bad colours fall back with a warning;
// unknown fit modes, alignments and opacities are normalised.
#pragma once

#include <string>
#include <vector>

#include "engine/TObjectBase.h"

namespace tarnik {

class TText : public TObjectBase {
public:
    // ---- Fields, in declaration order ----
    Value cText;                 // the content formula
    Value cFontFamily, nFontSize, cFontSizeFormula, nFontOutPrecision, nFontPitchAndFamily;
    Value lFontBold, lFontItalic, lFontUnderline, lFontStrikeout;
    Value cFontBoldFormula, cFontItalicFormula, cFontUnderlineFormula, cFontStrikeoutFormula;
    Value cTextFitMode;          // "truncate", "wrap", "shrink" or "condense"
    Value lTextWrap;             // true exactly when the fit mode is "wrap"
    Value lForceWrap, lAllowPageBreak, nLineSpacing, nParagraphSpacing;
    Value lKeepEmptyParagraphs, lTextAdjusted, lTrimSpaces;
    Value cTextFlowGroup, nTextFlowOrder, nTextFlowLineHeight;
    Value cTextColor, cTextColorFormula, nTextOpacity, cTextAlign, nTextDecimalPosition, cTextVerticalAlign;
    Value cQv12SourceType, cQv12SourceJson;
    // ---- Caches (never saved) ----
    Value uTextFormulaPlan;        // plan of cText, false when none could be made, nil before
    Value cTextFormulaPlanSource;  // the cText the cached plan belongs to
    Value hStaticRenderPrototype;  // prebuilt record of a table cell text, nil before

    static Ref<TText> New(const Value& parent = Value());
    TText& Init(const Value& parent) override;
    // Clears both caches, then ends as the base.
    void End() override;
    // The shared keys and the text keys, in one pass over the hash (a non-hash only clears the
    // caches).
    TText& Load(const Value& hash) override;
    // The shared keys, then the text keys with fit mode, colour, opacity and alignment normalised.
    Value Save() override;
    // Nothing when the object does not take part; otherwise the "texto" record.
    Value GenerarRenderizable(const Value& context) override;
    // The text without its blank paragraphs, the others joined by LF (CR LF and CR read as LF):
    // what a text that does not keep empty paragraphs shows.
    static std::string SinParrafosVacios(std::string_view text);

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TText"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TText() = default;

private:
    // The evaluated content: its text and the evaluator's error report.
    struct Content {
        std::string text;
        bool error = false;
        std::string message;
    };
    Content EvaluateContent(const Value& context);
    Value SuppressedHeight(int64_t blankParagraphs) const;
    Value FullRecord(const Value& context, const Content& content, const Value& suppressed);
    bool CanUseStaticRenderPrototype() const;
    Value BuildStaticRenderPrototype();
    // Where the prototype holds each key a row changes, in the order of the row's values (found
    // when the prototype is built; a copy of it holds its keys in the same places).
    std::vector<uint32_t> staticRenderSlots_;
    // Normalises the fit mode and stores it and the derived wrap flag back.
    void NormalizeFitModeFields(const Value& mode);
    void ClearCaches();
};

}  // namespace tarnik
