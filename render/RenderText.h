// The text records: "texto", "texto_formateado" and "texto_enriquecido", laid out with Pango.
//
// A text box draws its shadow, background and borders, then its text inside the padded box:
// - font "fuente" at "tamano" points, "negrita", "cursiva", "subrayado", "tachado", in "color"
//   times "opacidadTexto";
// - "alineacion" left/center/right/justify (also izquierda/centro/derecha/justificado, and
//   "ajustado" justifies), "alineacionVertical" top/center/bottom;
// - "modoAjusteTexto": "wrap" wraps at words ("forzarParticionPalabra" also inside words);
//   "truncate" keeps lines unwrapped and clips them to the box; "shrink" wraps and scales the font
//   down until the text fits the box height; "condense" keeps lines unwrapped and narrows them
//   to the box width; text that does not fit in wrap mode runs past the box rather than being lost;
// - "interlineado" adds points between lines, "espaciadoParrafo" points after each paragraph;
// - a shadow behind a box without background falls behind the glyphs instead.
// A formatted text styles the bytes of "texto" by its "runs" in order, as the pagination cuts
// them: run k covers the bytes its "cText" covers in the runs' concatenation, and text past the
// last run takes the last run's style. A run's style keys are read under the record's names
// ("fuente", "tamano", "negrita", "cursiva", "subrayado", "tachado", "color") or the text
// object's template names ("cFontFamily", "nFontSize", "lFontBold", ...); a run without one keeps
// the record's.
// A rich text draws its "content" in its "contentFormat" through Pango markup (RenderMarkup.h)
// in Arial 12 pt, wrapped at the box width, clipped to the box unless "overflow" is "visible".
// Within a document, a plain or formatted text met again with the same fonts and settings is
// drawn from what the drawing context's LayoutCache kept for it (RenderLayoutCache.h), and a
// text of one line in one font (Latin letters, digits, punctuation) is shaped straight into one
// glyph run placed as a Pango layout would place it, without the layout's itemizing and line
// breaking (not when condensing narrows it: Pango lays narrowed text out slightly differently).
//
// Failure channel: values only; text that is not well-formed UTF-8 is drawn with U+FFFD for the
// bad bytes, and markup Pango refuses is drawn as plain text with a warning.
#pragma once

#include "core/value.h"
#include "render/RenderSupport.h"

namespace tarnik::render {

void DrawTexto(const DrawContext& dc, const Value& record, const Box& box);
void DrawTextoFormateado(const DrawContext& dc, const Value& record, const Box& box);
void DrawTextoEnriquecido(const DrawContext& dc, const Value& record, const Box& box);

// Text in the record's font and style (not wrapped), centred in the box horizontally with its top
// at the box's top, in the colour given: barcodes show their human-readable text with it.
void DrawCaption(const DrawContext& dc, const Value& record, std::string_view text, const Box& box, const Rgba& color);

}  // namespace tarnik::render
