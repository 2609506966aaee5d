// Image records: data URIs decoded into Cairo surfaces (PNG by Cairo, other formats by
// gdk-pixbuf), fitted into their boxes, and the placeholder of images that cannot be drawn.
#include "render/RenderImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "core/helpers.h"
#include "core/text.h"
#include "engine/TImageUtil.h"
#include "render/RenderShapes.h"

namespace tarnik::render {

namespace {

// The types gdk-pixbuf decodes for us; its other loaders (SVG among them) are not used.
constexpr std::string_view kPixbufTypes[] = {"image/jpeg", "image/gif", "image/webp"};

// Bytes 0 to 7 of a PNG must equal this; DecodePng compares them before reading any size field.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// With the 8-byte signature and the IHDR chunk's 4-byte length and 4-byte type, width sits at
// offset 16 and height at 20, both big-endian.
constexpr size_t kPngSizeEnd = 24;  // the signature, the IHDR chunk's length and type, width, height

// The MIME type and bytes of a base64 data URI, or nothing.
struct DataUri {
    // Lowercased text between "data:" and ";base64,", parameters included:
    // "data:Image/PNG;base64," gives "image/png", while "data:image/png;x;base64," gives
    // "image/png;x", which no decoder takes.
    std::string mime;
    std::string bytes;
};

// Only the first 256 characters are lowercased to find the marker, so a marker further in is not
// found; the payload is taken from uri in its own case, because base64 is case-sensitive.
std::optional<DataUri> ParseDataUri(std::string_view uri) {
    constexpr std::string_view kMarker = ";base64,";
    if (AsciiLower(uri.substr(0, 5)) != "data:") return std::nullopt;
    std::string lower = AsciiLower(uri.substr(0, std::min<size_t>(uri.size(), 256)));
    size_t marker = lower.find(kMarker);
    if (marker == std::string::npos) return std::nullopt;
    std::optional<std::string> bytes = DecodeBase64Estricto(uri.substr(marker + kMarker.size()));
    if (!bytes) return std::nullopt;
    return DataUri{lower.substr(5, marker - 5), std::move(*bytes)};
}

// Reads four bytes from at as an unsigned big-endian number, so bytes 00 00 01 00 give 256; the
// caller must ensure at + 4 is within bytes.
uint32_t BigEndian32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Reads a byte string for Cairo's PNG reader.
struct ByteReader {
    std::string_view bytes;
    // Bytes already handed to Cairo; it only grows after the length check in Read, so it never
    // passes bytes.size() and the subtraction there cannot wrap.
    size_t at = 0;

    // A request for more bytes than remain fails whole rather than returning a short read, which
    // Cairo then reports as a bad surface status.
    static cairo_status_t Read(void* closure, unsigned char* data, unsigned int length) {
        auto* reader = static_cast<ByteReader*>(closure);
        if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, reader->bytes.data() + reader->at, length);
        reader->at += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

cairo_surface_t* DecodePng(std::string_view bytes, std::string& error) {
    if (bytes.size() < kPngSizeEnd || bytes.substr(0, kPngSignature.size()) != kPngSignature) {
        error = "PNG danado";
        return nullptr;
    }
    // The size comes from the header before Cairo allocates anything: 10000 x 10000 is 100,000,000
    // pixels, past the limit of 67,108,864, and is refused.
    int64_t pixels = int64_t(BigEndian32(bytes, 16)) * BigEndian32(bytes, 20);
    if (pixels > kMaxImagePixels) {
        error = "imagen demasiado grande";
        return nullptr;
    }
    ByteReader reader{bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&ByteReader::Read, &reader);
    // On failure Cairo returns an error surface, not null, so it is destroyed here before
    // returning null.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        error = "PNG danado";
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// Refuses, before decoding, a picture larger than the limit (the loader then decodes a tiny one).
void CheckSize(GdkPixbufLoader* loader, int width, int height, gpointer tooLarge) {
    // gdk-pixbuf emits size-prepared with the announced size before allocating; shrinking to 1 x 1
    // keeps memory small, and the flag makes DecodeWithPixbuf reject the result.
    if (int64_t(width) * height > kMaxImagePixels) {
        *static_cast<bool*>(tooLarge) = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

// The pixbuf's pixels as a premultiplied ARGB surface.
cairo_surface_t* SurfaceOfPixbuf(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // A failed surface is returned as it is; the caller checks its status and destroys it.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    // Cairo requires flush before its pixel data is written directly, and mark_dirty afterwards.
    cairo_surface_flush(surface);
    unsigned char* out = cairo_image_surface_get_data(surface);
    const int outStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are addressed through each buffer's own stride, since either may be padded past
        // width times pixel size.
        const guchar* in = pixels + static_cast<size_t>(y) * stride;
        auto* row = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * outStride);
        for (int x = 0; x < width; ++x, in += channels) {
            uint32_t a = alpha ? in[3] : 255;
            // Rounds to nearest: a = 128 and c = 255 give (32640 + 127) / 255 = 128; with a = 255
            // every channel is unchanged.
            auto premultiplied = [a](guchar c) { return (uint32_t(c) * a + 127) / 255; };
            row[x] = (a << 24) | (premultiplied(in[0]) << 16) | (premultiplied(in[1]) << 8) | premultiplied(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Expects mime already lowercased; a type outside kPixbufTypes is reported as unsupported without
// creating any gdk-pixbuf loader.
cairo_surface_t* DecodeWithPixbuf(std::string_view bytes, std::string_view mime, std::string& error) {
    GError* gerror = nullptr;
    const bool known = std::find(std::begin(kPixbufTypes), std::end(kPixbufTypes), mime) != std::end(kPixbufTypes);
    GdkPixbufLoader* loader = known ? gdk_pixbuf_loader_new_with_mime_type(std::string(mime).c_str(), &gerror) : nullptr;
    if (!loader) {
        g_clear_error(&gerror);
        error = "formato no soportado (" + std::string(mime) + ")";
        return nullptr;
    }
    bool tooLarge = false;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(CheckSize), &tooLarge);
    // Close runs even when write failed; gdk-pixbuf's messages are dropped, and the reason becomes
    // the generic damaged or too-large text.
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &gerror);
    g_clear_error(&gerror);
    bool closed = gdk_pixbuf_loader_close(loader, &gerror);
    g_clear_error(&gerror);
    GdkPixbuf* pixbuf = written && closed && !tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    cairo_surface_t* surface = pixbuf ? SurfaceOfPixbuf(pixbuf) : nullptr;
    // The pixbuf belongs to the loader, so its pixels are copied into the surface before the
    // loader is released.
    g_object_unref(loader);
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        if (surface) cairo_surface_destroy(surface);
        error = tooLarge ? "imagen demasiado grande" : "imagen danada (" + std::string(mime) + ")";
        return nullptr;
    }
    return surface;
}

// The scale factors and offset of a picture of width x height in the box.
struct Placement {
    double scaleX, scaleY, x, y;
};

Placement Fit(const Value& record, const Box& box, double width, double height) {
    std::string fit = AsciiLower(Trim(RecordText(record, "ajuste", "contain")));
    // "mantenerProporcion" false stretches even when "ajuste" is "cover".
    if (!RecordFlag(record, "mantenerProporcion", true) || fit == "fill" || fit == "stretch")
        return {box.width / width, box.height / height, box.x, box.y};
    double sx = box.width / width, sy = box.height / height;
    double scale = fit == "cover" ? std::max(sx, sy) : std::min(sx, sy);
    return {scale, scale, box.x + (box.width - width * scale) / 2, box.y + (box.height - height * scale) / 2};
}

// The picture of a data URI, or null with the reason in error.
cairo_surface_t* DecodeDataUri(std::string_view dataUri, std::string& error) {
    // An empty URI, a missing ";base64," or bad base64 all give the same reason; decoding reasons
    // come from DecodeImage.
    std::optional<DataUri> uri = ParseDataUri(dataUri);
    if (!uri) {
        error = "sin datos de imagen";
        return nullptr;
    }
    return DecodeImage(uri->bytes, uri->mime, error);
}

// The reason an image record cannot be drawn, or "" when it can: its picture in surface.
std::string LoadPicture(const DrawContext& dc, const Value& record, cairo_surface_t*& surface) {
    // A record's own error wins: no decoding is tried and surface stays as the caller set it.
    std::string recordError = RecordText(record, "error");
    if (!recordError.empty()) return recordError;
    const std::string dataUri = RecordText(record, "dataUri");
    std::string error;
    // Both paths hand back a reference the caller owns and must destroy.
    surface = dc.images ? dc.images->Picture(dataUri, error) : DecodeDataUri(dataUri, error);
    return surface ? "" : error;
}

}  // namespace

// PNG goes to Cairo; every other type goes to DecodeWithPixbuf, which takes only its listed types.
cairo_surface_t* DecodeImage(std::string_view bytes, std::string_view mime, std::string& error) {
    if (AsciiLower(mime) == "image/png") return DecodePng(bytes, error);
    return DecodeWithPixbuf(bytes, AsciiLower(mime), error);
}

// Each kept surface holds the one reference the cache took in Picture; failed entries hold null.
ImageCache::~ImageCache() {
    for (auto& [uri, entry] : entries_)
        if (entry.surface) cairo_surface_destroy(entry.surface);
}

cairo_surface_t* ImageCache::Picture(std::string_view dataUri, std::string& error) {
    if (auto kept = entries_.find(dataUri); kept != entries_.end()) {
        error = kept->second.error;
        return kept->second.surface ? cairo_surface_reference(kept->second.surface) : nullptr;
    }
    // Counts every miss, including pictures too large to keep.
    ++decodes_;
    cairo_surface_t* surface = DecodeDataUri(dataUri, error);
    int64_t size = static_cast<int64_t>(dataUri.size());
    // Cost is the URI length plus the pixel bytes: a 1000 x 1000 ARGB picture adds a stride of
    // 4000 times 1000 rows, 4,000,000 bytes. A failed decode costs only the URI length.
    if (surface) size += int64_t(cairo_image_surface_get_stride(surface)) * cairo_image_surface_get_height(surface);
    // Past the limit the result is not kept: the caller gets the only reference, and the URI is
    // decoded again next time.
    if (bytes_ + size > kMaxCachedImageBytes) return surface;
    bytes_ += size;
    // The cache takes its own reference, so the caller's destroy leaves the kept surface alive.
    entries_.emplace(std::string(dataUri), Entry{surface ? cairo_surface_reference(surface) : nullptr, error});
    return surface;
}

void DrawPlaceholder(cairo_t* cr, const Box& box) {
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    // The rectangle stays on the path, so the stroke below outlines the box as well as drawing
    // both diagonals.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    // At most 0.3 user units and a tenth of either side: a 2 x 1 box gets 0.1, so the lines do not
    // cover a small box.
    cairo_set_line_width(cr, std::min({0.3, box.width / 10, box.height / 10}));
    cairo_move_to(cr, box.x, box.y);
    cairo_line_to(cr, box.x + box.width, box.y + box.height);
    cairo_move_to(cr, box.x + box.width, box.y);
    cairo_line_to(cr, box.x, box.y + box.height);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawImagen(const DrawContext& dc, const Value& record, const Box& box) {
    // Order matters: shadow and background go under the picture, borders over it.
    if (box.Empty()) return;
    DrawBoxShadow(dc, record, box);
    DrawBoxBackground(dc, record, box);
    cairo_surface_t* surface = nullptr;
    std::string problem = LoadPicture(dc, record, surface);
    const Box inner = ContentBox(record, box);
    cairo_t* cr = dc.cr;
    if (!surface) {
        dc.Warn("Imagen no dibujada en " + RecordId(record) + ": " + problem);
        DrawPlaceholder(cr, inner);
    } else {
        const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
        // A zero-sized picture or an empty content box draws nothing, but the reference is still
        // released below.
        if (width > 0 && height > 0 && !inner.Empty()) {
            Placement place = Fit(record, inner, width, height);
            cairo_save(cr);
            // Clipping to the rounded content box cuts the overflow of "cover" and the picture's
            // corners.
            RoundedBoxPath(cr, inner, CornerRadius(record, box));
            cairo_clip(cr);
            cairo_translate(cr, place.x, place.y);
            cairo_scale(cr, place.scaleX, place.scaleY);
            cairo_set_source_surface(cr, surface, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        // Releases only this call's reference; a cached picture stays in the cache.
        cairo_surface_destroy(surface);
    }
    DrawBoxBorders(dc, record, box);
}

}  // namespace tarnik::render
