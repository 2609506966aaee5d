// The barcode record ("barcode"): bars from its "bits" or modules from its "matriz", with their
// quiet zones, in "color" on "colorFondo", and the human-readable "texto" under them when
// "mostrarTexto" is set.
//
// Geometry: a linear symbol's modules ("margenIzquierdoModulos" + bits + "margenDerechoModulos")
// share the padded box's width equally, the bars taking its height less one text line; a
// two-dimensional symbol's square modules (with "margenModulos" on every side) take the largest
// size that fits, centred. Every module has the same width: in raster output drawn without
// rotation, the module size is a whole number of device pixels (the largest that fits, at least
// one) and module edges fall on pixel edges, so no module is wider than another; in vector output
// it is the exact fraction of the box. Runs of dark modules are drawn as one rectangle.
//
// Failure channel: values only. A record with "error", or with neither bits nor matrix, is drawn
// as a placeholder box and adds a warning naming the record.
#pragma once

#include "core/value.h"
#include "render/RenderSupport.h"

namespace tarnik::render {

void DrawBarcode(const DrawContext& dc, const Value& record, const Box& box);

}  // namespace tarnik::render
