// Output documents to PDF, PNG and SVG files: page sizes, surfaces per format, page file names
// and the checks that turn Cairo's states into the result.
#include "render/RenderDocument.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <cmath>
#include <cstdio>

#include "core/helpers.h"
#include "core/text.h"
#include "render/RenderImage.h"
#include "render/RenderLayoutCache.h"
#include "render/RenderPage.h"

namespace tarnik::render {

namespace {

constexpr double kPointsPerMm = kPointsPerInch / kMmPerInch;
constexpr double kMaxPageMm = 100000;  // 100 m: far past any paper, well inside Cairo's range

struct FormatName {
    std::string_view name;
    OutputFormat format;
};

constexpr FormatName kFormatNames[] = {
    {"pdf", OutputFormat::Pdf},
    {"png", OutputFormat::Png},
    {"svg", OutputFormat::Svg},
};

struct PageSize {
    double width, height;  // mm
};

// Draws every page of a document on surfaces a format makes, one page at a time.
class DocumentDrawer {
public:
    DocumentDrawer(TDocumentoRenderizable& document, RenderResult& result)
        : document_(document), result_(result), spoolErrorBefore_(document.cSpoolError) {}
    ~DocumentDrawer() {
        if (pango_) g_object_unref(pango_);
    }
    DocumentDrawer(const DocumentDrawer&) = delete;
    DocumentDrawer& operator=(const DocumentDrawer&) = delete;

    // The number of pages to draw (at least one).
    int64_t PageCount() const { return std::max<int64_t>(1, document_.TotalPaginas()); }

    // Draws page n on cr, whose user space the caller has scaled to millimetres. False, with the
    // result's error set, when the page cannot be read back or Cairo fails.
    bool DrawPageOn(cairo_t* cr, int64_t n, double devicePixelsPerMm) {
        if (pango_) {
            SyncContext(cr, pango_);
        } else {
            pango_ = NewPangoContext(cr);
        }
        DrawContext dc{cr, pango_, devicePixelsPerMm, &log_, &images_, &layouts_};
        if (n <= document_.TotalPaginas()) DrawPage(dc, document_.GetPagina(Value(n)));
        if (document_.cSpoolError != spoolErrorBefore_)
            return Fail("Pagina " + std::to_string(n) + ": " + document_.cSpoolError);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            return Fail("Pagina " + std::to_string(n) + ": " + cairo_status_to_string(cairo_status(cr)));
        ++result_.pages;
        return true;
    }

    bool Fail(std::string error) {
        result_.ok = false;
        result_.error = std::move(error);
        return false;
    }

    // Hands the warnings over to the result.
    void Finish() { result_.warnings = std::move(log_.warnings); }

private:
    TDocumentoRenderizable& document_;
    RenderResult& result_;
    std::string spoolErrorBefore_;
    RenderLog log_;
    ImageCache images_;  // pictures decoded once for the whole document
    // One Pango context for every page (each page's surface is of the same kind), so that the
    // texts laid out on one page are drawn again on the next from the cache.
    PangoContext* pango_ = nullptr;
    LayoutCache layouts_;
};

std::optional<PageSize> DocumentSize(const TDocumentoRenderizable& document) {
    double width = ValueNumber(document.nAncho).AsDouble(), height = ValueNumber(document.nAlto).AsDouble();
    auto valid = [](double mm) { return std::isfinite(mm) && mm > 0 && mm <= kMaxPageMm; };
    if (!valid(width) || !valid(height)) return std::nullopt;
    return PageSize{width, height};
}

// Fills the whole surface with white, as paper.
void PaintPaper(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
}

std::string WriteError(const std::string& file, cairo_status_t status) {
    return "No se ha podido escribir " + file + ": " + cairo_status_to_string(status);
}

// The pages into one PDF file.
void RenderPdf(DocumentDrawer& drawer, const PageSize& size, const std::string& file, RenderResult& result) {
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), size.width * kPointsPerMm, size.height * kPointsPerMm);
    if (cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        drawer.Fail(WriteError(file, status));
        return;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kPointsPerMm, kPointsPerMm);
    bool drawn = true;
    for (int64_t n = 1; drawn && n <= drawer.PageCount(); ++n) {
        drawn = drawer.DrawPageOn(cr, n, 0);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (drawn && status != CAIRO_STATUS_SUCCESS) drawn = drawer.Fail(WriteError(file, status));
    if (!drawn) {
        std::remove(file.c_str());
        return;
    }
    result.files.push_back(file);
}

// One SVG file per page.
void RenderSvg(DocumentDrawer& drawer, const PageSize& size, const std::string& pattern, RenderResult& result) {
    for (int64_t n = 1; n <= drawer.PageCount(); ++n) {
        std::string file = PageFileName(pattern, n, drawer.PageCount());
        cairo_surface_t* surface =
            cairo_svg_surface_create(file.c_str(), size.width * kPointsPerMm, size.height * kPointsPerMm);
        if (cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            drawer.Fail(WriteError(file, status));
            return;
        }
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, kPointsPerMm, kPointsPerMm);
        bool drawn = drawer.DrawPageOn(cr, n, 0);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_status_t status = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        if (drawn && status != CAIRO_STATUS_SUCCESS) drawn = drawer.Fail(WriteError(file, status));
        if (!drawn) return;
        result.files.push_back(file);
    }
}

// One PNG file per page, at the resolution given.
void RenderPng(DocumentDrawer& drawer, const PageSize& size, const std::string& pattern, double dpi, RenderResult& result) {
    const double pixelsPerMm = dpi / kMmPerInch;
    const int64_t width = std::llround(size.width * pixelsPerMm), height = std::llround(size.height * pixelsPerMm);
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePagePixels) {
        drawer.Fail("La pagina no cabe en una imagen a " + std::to_string(std::lround(dpi)) + " ppp.");
        return;
    }
    for (int64_t n = 1; n <= drawer.PageCount(); ++n) {
        std::string file = PageFileName(pattern, n, drawer.PageCount());
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
        cairo_t* cr = cairo_create(surface);
        PaintPaper(cr);
        cairo_scale(cr, pixelsPerMm, pixelsPerMm);
        bool drawn = drawer.DrawPageOn(cr, n, pixelsPerMm);
        cairo_destroy(cr);
        cairo_status_t status = drawn ? cairo_surface_write_to_png(surface, file.c_str()) : CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        if (drawn && status != CAIRO_STATUS_SUCCESS) drawn = drawer.Fail(WriteError(file, status));
        if (!drawn) return;
        result.files.push_back(file);
    }
}

}  // namespace

std::optional<OutputFormat> OutputFormatNamed(std::string_view name) {
    std::string lower = AsciiLower(name);
    for (const FormatName& entry : kFormatNames)
        if (entry.name == lower) return entry.format;
    return std::nullopt;
}

std::string PageFileName(std::string_view pattern, int64_t page, int64_t pages) {
    const std::string number = std::to_string(page);
    if (pattern.find("%d") != std::string_view::npos) return ReplaceAll(pattern, "%d", number);
    if (pages <= 1) return std::string(pattern);
    size_t slash = pattern.find_last_of('/');
    size_t dot = pattern.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) || dot == slash + 1)
        return std::string(pattern) + "-" + number;
    return std::string(pattern.substr(0, dot)) + "-" + number + std::string(pattern.substr(dot));
}

RenderResult RenderDocument(TDocumentoRenderizable& document, const RenderOptions& options) {
    RenderResult result;
    result.ok = true;
    std::optional<PageSize> size = DocumentSize(document);
    DocumentDrawer drawer(document, result);
    if (!size) {
        drawer.Fail("Tamano de pagina no valido.");
    } else if (options.out.empty()) {
        drawer.Fail("Falta el nombre del archivo de salida.");
    } else if (options.format == OutputFormat::Png && !(options.dpi >= 1 && options.dpi <= kMaxDpi)) {
        drawer.Fail("Resolucion no valida: debe estar entre 1 y " + std::to_string(static_cast<int>(kMaxDpi)) + " ppp.");
    } else {
        switch (options.format) {
            case OutputFormat::Pdf: RenderPdf(drawer, *size, options.out, result); break;
            case OutputFormat::Png: RenderPng(drawer, *size, options.out, options.dpi, result); break;
            case OutputFormat::Svg: RenderSvg(drawer, *size, options.out, result); break;
        }
    }
    drawer.Finish();
    return result;
}

}  // namespace tarnik::render
