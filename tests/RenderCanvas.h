// Test support for the page-renderer suites: an in-memory white page drawn at a chosen number of
// pixels per millimetre, with readers of its pixels by millimetre or pixel position, and records
// and documents built from JSON.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "render/RenderPage.h"
#include "render/RenderSupport.h"

namespace tarnik::test {

struct Pixel {
    int r, g, b;
    bool operator==(const Pixel&) const = default;
    // Each channel within tolerance of the other's.
    bool Near(const Pixel& o, int tolerance = 8) const {
        return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
    }
    bool IsWhite() const { return Near({255, 255, 255}, 2); }
};

inline std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "rgb(" << p.r << "," << p.g << "," << p.b << ")";
}

inline constexpr Pixel kWhite{255, 255, 255};
inline constexpr Pixel kBlack{0, 0, 0};
inline constexpr Pixel kRed{255, 0, 0};
inline constexpr Pixel kBlue{0, 0, 255};

// The 32-bit word of pixel (x, y) of an RGB24 or ARGB32 image surface.
inline uint32_t SurfaceWord(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    return *reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4);
}

// The colour of pixel (x, y) of an RGB24 or ARGB32 image surface (premultiplication undone).
inline Pixel SurfacePixel(cairo_surface_t* surface, int x, int y) {
    const uint32_t v = SurfaceWord(surface, x, y);
    int a = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 ? int(v >> 24) : 255;
    auto channel = [a](uint32_t c) { return a == 0 ? 255 : static_cast<int>(c * 255 / a); };
    return Pixel{channel((v >> 16) & 0xff), channel((v >> 8) & 0xff), channel(v & 0xff)};
}

// The opacity (0-255) of pixel (x, y) of an ARGB32 image surface.
inline int SurfaceAlpha(cairo_surface_t* surface, int x, int y) {
    return static_cast<int>(SurfaceWord(surface, x, y) >> 24);
}

// A white page in memory, user space in millimetres.
class Canvas {
public:
    Canvas(double widthMm, double heightMm, double pixelsPerMm = 10)
        : pixelsPerMm_(pixelsPerMm),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::lround(widthMm * pixelsPerMm)),
                                              static_cast<int>(std::lround(heightMm * pixelsPerMm)))),
          cr_(cairo_create(surface_)) {
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
        cairo_scale(cr_, pixelsPerMm, pixelsPerMm);
        pango_ = render::NewPangoContext(cr_);
    }
    ~Canvas() {
        g_object_unref(pango_);
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // The drawing context; vector drawing (no device grid) when raster is false.
    render::DrawContext Context(bool raster = true) {
        return {cr_, pango_, raster ? pixelsPerMm_ : 0, &log_, nullptr, layouts_};
    }
    // Texts drawn from now on are laid out through the cache (null: each laid out anew).
    void UseLayouts(render::LayoutCache* layouts) { layouts_ = layouts; }
    void Draw(std::string_view recordJson, bool raster = true) { render::DrawRecord(Context(raster), JsonDecode(recordJson)); }

    Pixel At(int x, int y) const { return SurfacePixel(surface_, x, y); }
    // The pixel whose area holds the point (x, y) mm.
    Pixel AtMm(double x, double y) const {
        return At(static_cast<int>(std::floor(x * pixelsPerMm_)), static_cast<int>(std::floor(y * pixelsPerMm_)));
    }
    int Width() const { return cairo_image_surface_get_width(surface_); }
    int Height() const { return cairo_image_surface_get_height(surface_); }
    // Whether any pixel of the rectangle (mm) is not white.
    bool InkIn(double x, double y, double width, double height) const {
        int x1 = static_cast<int>(std::floor(x * pixelsPerMm_)), y1 = static_cast<int>(std::floor(y * pixelsPerMm_));
        int x2 = std::min(Width(), static_cast<int>(std::ceil((x + width) * pixelsPerMm_)));
        int y2 = std::min(Height(), static_cast<int>(std::ceil((y + height) * pixelsPerMm_)));
        for (int py = std::max(0, y1); py < y2; ++py)
            for (int px = std::max(0, x1); px < x2; ++px)
                if (!At(px, py).IsWhite()) return true;
        return false;
    }
    // Whether any pixel of the rectangle (mm) is near the colour.
    bool ColourIn(const Pixel& colour, double x, double y, double width, double height, int tolerance = 40) const {
        int x1 = static_cast<int>(std::floor(x * pixelsPerMm_)), y1 = static_cast<int>(std::floor(y * pixelsPerMm_));
        int x2 = std::min(Width(), static_cast<int>(std::ceil((x + width) * pixelsPerMm_)));
        int y2 = std::min(Height(), static_cast<int>(std::ceil((y + height) * pixelsPerMm_)));
        for (int py = std::max(0, y1); py < y2; ++py)
            for (int px = std::max(0, x1); px < x2; ++px)
                if (At(px, py).Near(colour, tolerance)) return true;
        return false;
    }
    const std::vector<std::string>& Warnings() const { return log_.warnings; }
    // Whether every pixel equals the other canvas's (of the same size).
    bool SamePixels(const Canvas& other) const {
        for (int y = 0; y < Height(); ++y)
            for (int x = 0; x < Width(); ++x)
                if (At(x, y) != other.At(x, y)) return false;
        return true;
    }

private:
    double pixelsPerMm_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    PangoContext* pango_;
    render::RenderLog log_;
    render::LayoutCache* layouts_ = nullptr;
};

// A fresh, empty folder under the system's temporary folder, removed with its files at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnik-render-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

}  // namespace tarnik::test
