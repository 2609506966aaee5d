// The page renderer's speed in pages per second, for three page shapes drawn to PDF and to PNG
// (150 dpi), ten pages a document:
// - Text: an A4 invoice-like page of 300 text records (60 lines of five cells, 9 pt, the amounts
//   right-aligned) with a rectangle behind every other line; each page of a document has texts of
//   its own (codes, descriptions, amounts), as an invoice's lines do;
// - Barcode: an A4 label sheet of 24 barcode records (EAN-13, Code 128, QR code, DataMatrix in turn)
//   with their human-readable text;
// - Repeated: the text page's lines with every cell text from a few short ones (units, quantities,
//   rates, a status), as the columns of a long table repeat them from page to page.
// Reference, in the same run: Bare draws the shape's first page ten times straight with Cairo and
// Pango (one new layout per text, one rectangle per bar or module run, no records read) to the
// same PDF or PNG surface, so Render / Bare is the cost of reading and dispatching records on top
// of the drawing, less what the renderer saves by keeping the layouts of texts it meets again.
// GlyphsPdf is the floor under both for the text page: every text shaped once beforehand, so each
// page only fills its rectangles and places ready glyphs (cairo_show_glyphs); what it costs is
// Cairo's own work of writing a PDF page of that many glyphs.
#include <benchmark/benchmark.h>

#include <cairo-pdf.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "engine/TBarcodeUtil.h"
#include "render/RenderDocument.h"
#include "render/RenderPage.h"

using namespace tarnik;

namespace {

constexpr int kPagesPerDocument = 10;
constexpr double kA4Width = 210, kA4Height = 297;
constexpr double kDpi = 150;
constexpr double kPointsPerMm = 72 / 25.4;

enum Shape { kText = 0, kBarcode = 1, kRepeated = 2 };

const char* const kShapeLabels[] = {"text page", "barcode page", "repeated texts page"};

Value TextRecord(double x, double y, double width, const std::string& text, const char* align) {
    Value record = JsonDecode(R"({"tipo":"texto","alto":4,"fuente":"DejaVu Sans","tamano":9,"color":"#000000",)"
                              R"("colorFondo":"transparent","modoAjusteTexto":"truncate"})");
    Hash& h = record.AsHash();
    h.Set("x", Value::Double(x, 1));
    h.Set("y", Value::Double(y, 1));
    h.Set("ancho", Value::Double(width, 1));
    h.Set("texto", Value(text));
    h.Set("alineacion", Value(align));
    return record;
}

// The texts of a line's five cells.
using LineTexts = std::array<std::string, 5>;

// Page n (from 0) of 60 lines of five cells (the last three right-aligned) with a rectangle behind
// every other line.
Value CellPage(LineTexts (*texts)(int line), int page) {
    Value records = Value::NewArray();
    for (int line = 0; line < 60; ++line) {
        double y = 20 + line * 4.2;
        if (line % 2 == 0)
            records.AsArray().Append(JsonDecode(R"({"tipo":"rectangulo","x":10,"y":)" + std::to_string(y) +
                                                R"(,"ancho":190,"alto":4.2,"colorFondo":"#eeeeee","grosorBorde":0})"));
        const LineTexts cells = texts(page * 60 + line);
        records.AsArray().Append(TextRecord(10, y, 25, cells[0], "left"));
        records.AsArray().Append(TextRecord(36, y, 90, cells[1], "left"));
        records.AsArray().Append(TextRecord(127, y, 20, cells[2], "right"));
        records.AsArray().Append(TextRecord(148, y, 25, cells[3], "right"));
        records.AsArray().Append(TextRecord(174, y, 26, cells[4], "right"));
    }
    return records;
}

LineTexts UniqueTexts(int line) {
    return {"ART-" + std::to_string(10000 + line), "Artículo de prueba número " + std::to_string(line),
            std::to_string(line % 9 + 1), std::to_string(line * 3) + ",50", std::to_string(line * 7) + ",25 €"};
}

LineTexts RepeatedTexts(int line) {
    const char* units[] = {"ud", "kg", "m", "caja"};
    const char* rates[] = {"21 %", "10 %", "4 %"};
    const char* states[] = {"Servido", "Pendiente"};
    return {units[line % 4], "Material de ferretería", std::to_string(line % 9 + 1), rates[line % 3], states[line % 2]};
}

Value BarcodePage() {
    const char* symbologies[] = {"EAN13", "CODE128", "QR", "DATAMATRIX"};
    Ref<TBarcodeUtil> util = TBarcodeUtil::New();
    Value records = Value::NewArray();
    for (int label = 0; label < 24; ++label) {
        int column = label % 3, row = label / 3;
        const char* symbology = symbologies[label % 4];
        std::string text = label % 4 == 0 ? "5901234123" + std::to_string(10 + label) : "LOTE-" + std::to_string(1000 + label);
        Value record = util->Crear(Value(text), Value(symbology));
        Hash& h = record.AsHash();
        h.Set("x", Value(10 + column * 65));
        h.Set("y", Value(10 + row * 35));
        h.Set("ancho", Value(60));
        h.Set("alto", Value(30));
        h.Set("color", Value("#000000"));
        h.Set("colorFondo", Value("#ffffff"));
        h.Set("tamano", Value(8));
        h.Set("fuente", Value("DejaVu Sans"));
        records.AsArray().Append(record);
    }
    return records;
}

// Page n (from 0) of a document of the shape.
Value PageOf(Shape shape, int page = 0) {
    static const std::array<std::vector<Value>, 3> documents = [] {
        std::array<std::vector<Value>, 3> pages;
        for (int n = 0; n < kPagesPerDocument; ++n) {
            pages[kText].push_back(CellPage(UniqueTexts, n));
            pages[kBarcode].push_back(BarcodePage());
            pages[kRepeated].push_back(CellPage(RepeatedTexts, n));
        }
        return pages;
    }();
    return documents[shape][page];
}

std::string TempName(const char* suffix) {
    return "/tmp/tarnik-bench-render-" + std::to_string(getpid()) + suffix;
}

void Render(benchmark::State& state, render::OutputFormat format) {
    Shape shape = static_cast<Shape>(state.range(0));
    Ref<TDocumentoRenderizable> document = TDocumentoRenderizable::New(Value(210), Value(297));
    for (int i = 0; i < kPagesPerDocument; ++i) document->AddPagina(PageOf(shape, i));
    const std::string out = TempName(format == render::OutputFormat::Pdf ? ".pdf" : "-%d.png");
    for (auto _ : state) {
        render::RenderResult result = render::RenderDocument(*document, {format, out, kDpi});
        if (!result.ok) state.SkipWithError(result.error.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kPagesPerDocument);
    state.SetLabel(kShapeLabels[shape]);
    for (int i = 1; i <= kPagesPerDocument; ++i) std::remove(render::PageFileName(out, i, kPagesPerDocument).c_str());
    std::remove(out.c_str());
}

// The reference drawing of one page, straight from the page's values read once beforehand.
struct BareText {
    double x, y, width;
    std::string text;
    bool right;
};
struct BareRect {
    double x, y, width, height;
};

struct BarePage {
    std::vector<BareText> texts;
    std::vector<BareRect> grey, black;
};

BarePage BareOf(Shape shape) {
    BarePage page;
    for (const Value& r : PageOf(shape).AsArray()) {
        const Hash& h = r.AsHash();
        double x = h.Get("x").AsDouble(), y = h.Get("y").AsDouble(), w = h.Get("ancho").AsDouble(), ht = h.Get("alto").AsDouble();
        std::string tipo(h.Get("tipo").Str());
        if (tipo == "rectangulo") page.grey.push_back({x, y, w, ht});
        if (tipo == "texto") page.texts.push_back({x, y, w, std::string(h.Get("texto").Str()), h.Get("alineacion").Str() == "right"});
        if (tipo != "barcode") continue;
        page.texts.push_back({x, y + ht - 4, w, std::string(h.Get("texto").Str()), false});
        if (h.Has("bits")) {
            std::string_view bits = h.Get("bits").Str();
            double module = w / static_cast<double>(bits.size() + 20);
            for (size_t i = 0; i < bits.size(); ++i)
                if (bits[i] == '1') page.black.push_back({x + (10 + static_cast<double>(i)) * module, y, module, ht - 4});
        } else {
            const Array& rows = h.Get("matriz").AsArray();
            double module = (ht - 4) / static_cast<double>(rows.Len() + 2);
            for (size_t r = 0; r < rows.Len(); ++r) {
                std::string_view row = rows.Items()[r].Str();
                for (size_t c = 0; c < row.size(); ++c)
                    if (row[c] == '1')
                        page.black.push_back({x + (1 + static_cast<double>(c)) * module, y + (1 + static_cast<double>(r)) * module, module, module});
            }
        }
    }
    return page;
}

// A bare text laid out in the font, and the x where it starts (a right-aligned text ends at its
// box's right edge). The caller unrefs the layout.
std::pair<PangoLayout*, double> LayOut(PangoContext* pango, const PangoFontDescription* font, const BareText& t) {
    PangoLayout* layout = pango_layout_new(pango);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, t.text.data(), static_cast<int>(t.text.size()));
    int width = 0;
    pango_layout_get_size(layout, &width, nullptr);
    return {layout, t.right ? t.x + t.width - static_cast<double>(width) / PANGO_SCALE : t.x};
}

void DrawBare(cairo_t* cr, PangoContext* pango, const BarePage& page) {
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
    for (const BareRect& r : page.grey) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const BareRect& r : page.black) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 9");
    for (const BareText& t : page.texts) {
        const auto [layout, x] = LayOut(pango, font, t);
        cairo_move_to(cr, x, t.y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    pango_font_description_free(font);
}

void Bare(benchmark::State& state, render::OutputFormat format) {
    Shape shape = static_cast<Shape>(state.range(0));
    const BarePage page = BareOf(shape);
    const std::string out = TempName(format == render::OutputFormat::Pdf ? ".pdf" : ".png");
    for (auto _ : state) {
        if (format == render::OutputFormat::Pdf) {
            cairo_surface_t* surface = cairo_pdf_surface_create(out.c_str(), kA4Width * kPointsPerMm, kA4Height * kPointsPerMm);
            cairo_t* cr = cairo_create(surface);
            cairo_scale(cr, kPointsPerMm, kPointsPerMm);
            PangoContext* pango = render::NewPangoContext(cr);
            for (int i = 0; i < kPagesPerDocument; ++i) {
                DrawBare(cr, pango, page);
                cairo_show_page(cr);
            }
            g_object_unref(pango);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        } else {
            const double scale = kDpi / 25.4;
            for (int i = 0; i < kPagesPerDocument; ++i) {
                cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kA4Width * scale + 0.5),
                                                                      static_cast<int>(kA4Height * scale + 0.5));
                cairo_t* cr = cairo_create(surface);
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_paint(cr);
                cairo_scale(cr, scale, scale);
                PangoContext* pango = render::NewPangoContext(cr);
                DrawBare(cr, pango, page);
                g_object_unref(pango);
                cairo_destroy(cr);
                cairo_surface_write_to_png(surface, out.c_str());
                cairo_surface_destroy(surface);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kPagesPerDocument);
    state.SetLabel(kShapeLabels[shape]);
    std::remove(out.c_str());
}

// A text of the page as glyph runs placed at its position, each run in its own font.
struct PlacedRun {
    cairo_scaled_font_t* font;  // a reference of its own
    std::vector<cairo_glyph_t> glyphs;
};

// The text page's texts shaped once with the same fonts the bare drawing uses.
std::vector<PlacedRun> ShapedTextPage(PangoContext* pango) {
    std::vector<PlacedRun> runs;
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 9");
    for (const BareText& t : BareOf(kText).texts) {
        auto [layout, x] = LayOut(pango, font, t);
        const double baseline = t.y + static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        for (GSList* item = pango_layout_get_line_readonly(layout, 0)->runs; item; item = item->next) {
            auto* run = static_cast<PangoGlyphItem*>(item->data);
            PlacedRun placed{
                cairo_scaled_font_reference(pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font))),
                {}};
            for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
                const PangoGlyphInfo& info = run->glyphs->glyphs[g];
                placed.glyphs.push_back({info.glyph, x + static_cast<double>(info.geometry.x_offset) / PANGO_SCALE,
                                         baseline + static_cast<double>(info.geometry.y_offset) / PANGO_SCALE});
                x += static_cast<double>(info.geometry.width) / PANGO_SCALE;
            }
            runs.push_back(std::move(placed));
        }
        g_object_unref(layout);
    }
    pango_font_description_free(font);
    return runs;
}

void BM_GlyphsPdf(benchmark::State& state) {
    const BarePage page = BareOf(kText);
    const std::string out = TempName("-glyphs.pdf");
    size_t glyphs = 0;
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_pdf_surface_create(out.c_str(), kA4Width * kPointsPerMm, kA4Height * kPointsPerMm);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, kPointsPerMm, kPointsPerMm);
        PangoContext* pango = render::NewPangoContext(cr);
        state.PauseTiming();
        const std::vector<PlacedRun> runs = ShapedTextPage(pango);
        glyphs = 0;
        for (const PlacedRun& run : runs) glyphs += run.glyphs.size();
        state.ResumeTiming();
        for (int i = 0; i < kPagesPerDocument; ++i) {
            cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
            for (const BareRect& r : page.grey) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            for (const PlacedRun& run : runs) {
                cairo_set_scaled_font(cr, run.font);
                cairo_show_glyphs(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
            }
            cairo_show_page(cr);
        }
        for (const PlacedRun& run : runs) cairo_scaled_font_destroy(run.font);
        g_object_unref(pango);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    state.SetItemsProcessed(state.iterations() * kPagesPerDocument);
    state.counters["glyphsPerPage"] = static_cast<double>(glyphs);
    state.SetLabel("text page, glyphs shaped beforehand");
    std::remove(out.c_str());
}

void BM_RenderPdf(benchmark::State& state) { Render(state, render::OutputFormat::Pdf); }
void BM_BarePdf(benchmark::State& state) { Bare(state, render::OutputFormat::Pdf); }
void BM_RenderPng(benchmark::State& state) { Render(state, render::OutputFormat::Png); }
void BM_BarePng(benchmark::State& state) { Bare(state, render::OutputFormat::Png); }

}  // namespace

BENCHMARK(BM_RenderPdf)->Arg(kText)->Arg(kBarcode)->Arg(kRepeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePdf)->Arg(kText)->Arg(kBarcode)->Arg(kRepeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlyphsPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPng)->Arg(kText)->Arg(kBarcode)->Arg(kRepeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePng)->Arg(kText)->Arg(kBarcode)->Arg(kRepeated)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
