// TMotorPaginacion: the pagination engine. It turns the flat list of renderable records of one
// execution into pages and exports Paginar (a whole output document) and DividirObjetos (the pages
// as lists of records).
//
// - Height mode "content": one page holding every record, as tall as the content plus a bottom
//   margin. Nothing is split.
// - Any other mode is "fixed": records of type "texto" or "texto_formateado" whose
//   "permiteSaltoPagina" is exactly true are cut into page fragments; fragment k goes to page k at
//   the text's own position, every other record stays on page 1.
//
// Measuring model (no font metrics): a character is 0.52 of the font size wide, a line is the font
// size plus the line or paragraph spacing high (points, 1 pt = 0.352777777777778 mm). A paragraph
// wraps after the last blank (space or TAB) among the characters that fit, or is cut at the width
// when it has none. Lengths are counted in UTF-8 characters; a byte outside a well-formed sequence
// counts as one character.
//
// Representation: a text is measured in one pass. Visual lines are byte ranges of the text (never
// copies); each paragraph is walked forward once, so the cost of cutting a text grows linearly
// with its length whatever its paragraphs look like. A formatted text's style runs are cut with a
// cursor into the source runs that carries over from one fragment to the next.
//
// Failure channel: values only. Pagination does not fail: missing or malformed keys take their
// defaults, non-lists and non-hashes are treated as empty or dropped, and a box without usable
// width or height disables the cutting that depends on it. Nothing here throws.
#pragma once

#include <string_view>

#include "core/value.h"
#include "engine/TDocumentoRenderizable.h"

namespace tarnik {

class TMotorPaginacion : public Object {
public:
    // ---- Instance variables (all public), in order ----
    Value hOpciones = Value::NewHash();  // kept for callers; pagination does not read it
    bool lCreated = false;               // true between Create and End
    bool lIgnorarSaltosPagina = false;   // true: no record is split

    static Ref<TMotorPaginacion> New(const Value& options = Value());
    // hOpciones := the options when a hash, else empty; both flags false.
    TMotorPaginacion& Init(const Value& options);
    TMotorPaginacion& Create();
    TMotorPaginacion& SetOpciones(const Value& options);
    // lIgnorarSaltosPagina := (flag is exactly true); it stays until End or the next call.
    TMotorPaginacion& SetIgnorarSaltosPagina(const Value& flag);

    // A new document of the page description's size ("ancho", "alto", "modoAlto",
    // "margenInferiorContinuo"): in content mode one page holding the records (an empty page when
    // they are no list), else the pages of DividirObjetos. The caller owns and ends the document.
    Ref<TDocumentoRenderizable> Paginar(const Value& page, const Value& records);
    // The pages, each an array of records: page 1 holds every record that does not split and the
    // first fragment of each that does; page k the k-th fragments. Elements that are not hashes
    // are dropped; a value that is not a list gives one empty page.
    Value DividirObjetos(const Value& records);

    // hOpciones := empty; both flags false.
    void End() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TMotorPaginacion"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TMotorPaginacion() = default;
};

}  // namespace tarnik
