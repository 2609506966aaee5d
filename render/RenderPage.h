// One page of an output document drawn on a Cairo context: its renderable records in page order,
// each through the drawing of its "tipo", found in one table (kRecordDrawers in RenderPage.cpp;
// a new record type joins it with one line). A chart's "tipo" is the kind its template names, so
// a record of another type that carries chart data is drawn as a chart (RenderChart.h).
//
// Every record is drawn in its own state: "rotacion" turns it by that many degrees clockwise about
// the centre of its box, and "opacidad" below 1 composites the whole record at that opacity
// (0 draws nothing). Records are hashes of the keys their object writes; see the drawing units
// (RenderText.h, RenderShapes.h, RenderImage.h, RenderBarcode.h) for what each reads.
//
// Failure channel: values only. A record that is no hash is skipped; a type without a drawing is
// skipped with one warning per type; nothing here throws.
#pragma once

#include <string_view>

#include "core/value.h"
#include "render/RenderSupport.h"

namespace tarnik::render {

// Draws a record with its rotation and opacity.
void DrawRecord(const DrawContext& dc, const Value& record);
// Draws every record of a page record {"objetos": [...]}, in order.
void DrawPage(const DrawContext& dc, const Value& page);
// True when records of the type have a drawing (charts, whose type is free, aside).
bool HasRecordDrawer(std::string_view tipo);

// A Pango context for drawing on cr: sizes in points give millimetres in cr's user space (which
// must be millimetres), glyph metrics unhinted and glyph positions unrounded so a page lays out
// alike at every resolution. The caller unrefs it.
PangoContext* NewPangoContext(cairo_t* cr);

}  // namespace tarnik::render
