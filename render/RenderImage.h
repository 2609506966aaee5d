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
// Within a document, a picture is decoded once: the page's drawing context carries an ImageCache
// (see below), and a data URI met again draws from the surface kept for it (so a PDF also holds
// the picture once).
//
// Failure channel: values only. An image record with an error, without a data URI, with a MIME
// type no decoder takes, or whose bytes do not decode is drawn as a placeholder box (light grey,
// crossed) and adds a warning naming the record (each time it is met); nothing here throws.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/value.h"
#include "render/RenderSupport.h"

namespace tarnik::render {

// The largest picture decoded, in pixels (a 8192 x 8192 picture).
constexpr int64_t kMaxImagePixels = int64_t(8192) * 8192;

// The most a cache keeps: its pictures' pixel bytes plus their data URIs. A picture past it is
// decoded each time it is met.
constexpr int64_t kMaxCachedImageBytes = int64_t(128) << 20;

// The pictures of one document by data URI: each decoded once, those that failed with their reason.
class ImageCache {
public:
    ImageCache() = default;
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The picture of a data URI as a reference the caller destroys, or null with the reason in
    // error: the kept result when the URI was met before, else the URI decoded (and kept while
    // the cache has room).
    cairo_surface_t* Picture(std::string_view dataUri, std::string& error);
    // The data URIs decoded so far.
    int64_t Decodes() const { return decodes_; }

private:
    struct Entry {
        cairo_surface_t* surface;  // null when the URI does not decode
        std::string error;
    };
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
    };
    std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries_;
    int64_t bytes_ = 0;
    int64_t decodes_ = 0;
};

// Draws the picture, through dc.images when the context has a cache.
void DrawImagen(const DrawContext& dc, const Value& record, const Box& box);

// The picture of image bytes of the MIME type as a Cairo image surface, or null with the reason in
// error. The caller destroys the surface.
cairo_surface_t* DecodeImage(std::string_view bytes, std::string_view mime, std::string& error);

// The crossed grey box that stands for a picture that cannot be drawn.
void DrawPlaceholder(cairo_t* cr, const Box& box);

}  // namespace tarnik::render
