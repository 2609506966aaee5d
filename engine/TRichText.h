// TRichText: the template's rich-text box (cType "richText"). Its content formula gives HTML, RTF
// or plain text; expressions written between double braces in it are evaluated and their values
// inserted in the content's format. The object does not lay the text out: its record of "tipo"
// "texto_enriquecido" carries the content in its own format, the same content as RTF and as plain
// text, and the box style. Also exports the free functions that choose the content formula from
// the template keys (with the older keys) and normalise the vertical alignment.
//
// Only the author's text is read for expressions: the "{{ }}" pass runs when the content formula
// is one string literal (what the author wrote, and what a migrated "cHtml" gives). A content
// computed by any other formula may carry data, so it is used as it is evaluated and a "{{" in it
// stays text; choices belong inside the expressions ("{{ IIf(...) }}"). Values inserted by the
// pass are never read for expressions either.
//
// Record keys, in order: "id", "tipo", "x", "y", "ancho", "alto", "contentFormat", "content",
// "plainContent", "hasVisibleContent", "rtfContent", "alineacionVertical", "overflow",
// "colorFondo", "colorBorde", "grosorBorde", "bordeSuperior", "bordeDerecho", "bordeInferior",
// "bordeIzquierdo", "redondeo", "rotacionOriginal", "rotacion", "opacidad", "sombraTamano",
// "sombraTransparencia", "sombraColor", "paddingSuperior", "paddingDerecho", "paddingInferior",
// "paddingIzquierdo", "ordenOriginal", "capa", "zIndex".
//
// Failure channel: values only. Content is never rejected: the conversions drop what they do not
// know, an unterminated "{{" stays in the text, and a failing expression inserts the text of what
// the evaluator returns (the context records the warning).
#pragma once

#include <string>

#include "engine/TObjectBase.h"

namespace tarnik {

class TRichText : public TObjectBase {
public:
    // ---- Own fields, after the shared ones ----
    Value cContent;        // the content formula; a literal HTML paragraph by default
    Value cVerticalAlign;  // "top" (default), "center" or "bottom"
    Value cOverflow;       // "hidden" (default) or "visible"

    static Ref<TRichText> New(const Value& parent = Value());
    // The shared fields, name "Texto enriquecido", and the own fields' defaults.
    TRichText& Init(const Value& parent) override;
    // The shared keys; then, for a hash, cType "richText", the content formula chosen by
    // QVRICHTEXTMIGRATECONTENT, the vertical alignment normalised ("top" when absent) and the
    // overflow ("visible" only when so given, in any case; else "hidden").
    TRichText& Load(const Value& hash) override;
    // The shared keys with "cType" "richText", then "cContent", "cVerticalAlign" and "cOverflow",
    // the last two normalised.
    Value Save() override;
    // The rich text's record, or nil when the object does not take part in the run.
    Value GenerarRenderizable(const Value& context) override;
    // Empties the content formula, then ends as the base.
    void End() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TRichText"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TRichText() = default;
};

// The content formula of a template hash, from the current key or the older ones, in this order:
// "cContent"; "content"; the formula ("cContentFormula", else "contentFormula") when the mode
// ("cContentMode", "contentOrigin", "origin", or "contentSource" when it says "fixed" or
// "formula"; any case) is "formula" and the formula is not blank; the HTML ("cHtml", else
// "htmlContent") as a string literal when not blank; a formula that is not blank; "contentSource"
// holding a formula itself; else the empty string literal. Values are returned as given.
Value QVRICHTEXTMIGRATECONTENT(const Value& hash);
// "center" or "bottom" when the value, trimmed and lower-cased, is one of them; else "top" (also
// for a value that is not a string).
std::string QVRICHTEXTVERTICALALIGN(const Value& value);

}  // namespace tarnik
