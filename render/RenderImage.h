// The image record ("imagen"): the picture of its data URI inside its box, and a placeholder for
// an image that cannot be drawn.
//
// PNG is decoded by Cairo; JPEG, GIF and WebP by gdk-pixbuf, each with the loader of its own MIME
// type only (WebP draws when a WebP loader is installed); other types, SVG among them, are not
// decoded. Fit: "ajuste" "contain" (the default)
// scales the picture to fit the box keeping its proportions, centred; "cover" fills the box
// keeping its proportions and crops; "fill" or "stretch", or "mantenerProporcion" false, stretch
// it to the box. Decoding stops before allocating a picture larger than kMaxImagePixels.
//
// Failure channel: values only. An image record with an error, without a data URI, with a MIME
// type no decoder takes, or whose bytes do not decode is drawn as a placeholder box (light grey,
// crossed) and adds a warning naming the record; nothing here throws.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"
#include "render/RenderSupport.h"

namespace tarnik::render {

// The largest picture decoded, in pixels (a 8192 x 8192 picture).
constexpr int64_t kMaxImagePixels = int64_t(8192) * 8192;

void DrawImagen(const DrawContext& dc, const Value& record, const Box& box);

// The picture of image bytes of the MIME type as a Cairo image surface, or null with the reason in
// error. The caller destroys the surface.
cairo_surface_t* DecodeImage(std::string_view bytes, std::string_view mime, std::string& error);

// The crossed grey box that stands for a picture that cannot be drawn.
void DrawPlaceholder(cairo_t* cr, const Box& box);

}  // namespace tarnik::render
