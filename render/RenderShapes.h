// The shape records ("linea", "rectangulo", "elipse") and the box decoration that boxed records
// (texts, images, barcodes) share: shadow, background and borders.
//
// Conventions: lengths in millimetres; "grosorBorde" and "grosor" are line widths in millimetres,
// stroked centred on the edge; "redondeo" is the corner radius as a percentage of the shorter side
// (50 rounds fully); "sombraTamano" offsets the shadow right and down; "sombraTransparencia" is a
// percentage (0 opaque, 100 invisible). A rectangle fills with "colorFondo" times
// "opacidadRelleno"; "estiloRelleno" "gradient" (or "degradado") fades from "colorFondo" at the
// top to "colorRelleno2" at the bottom.
//
// Failure channel: values only; nothing here throws.
#pragma once

#include "core/value.h"
#include "render/RenderSupport.h"

namespace tarnik::render {

// Each draws its record inside the record's box (rotation and opacity are applied by the caller).
void DrawLinea(const DrawContext& dc, const Value& record, const Box& box);
void DrawRectangulo(const DrawContext& dc, const Value& record, const Box& box);
void DrawElipse(const DrawContext& dc, const Value& record, const Box& box);

// The box's shadow: its silhouette (rounded as the record says) offset by the shadow size.
void DrawBoxShadow(const DrawContext& dc, const Value& record, const Box& box);
// The box's "colorFondo" fill, rounded as the record says.
void DrawBoxBackground(const DrawContext& dc, const Value& record, const Box& box);
// The box's borders: those whose flags ("bordeSuperior", ...) are set, in "colorBorde" and
// "grosorBorde"; a rounded box with all four borders is stroked along its rounded outline.
void DrawBoxBorders(const DrawContext& dc, const Value& record, const Box& box);

}  // namespace tarnik::render
