// Barcode records: module grids fitted to the box (snapped to device pixels in raster output),
// bars and matrix modules drawn as runs, the human-readable text and the error placeholder.
#include "render/RenderBarcode.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "render/RenderImage.h"
#include "render/RenderText.h"

namespace tarnik::render {

namespace {

constexpr double kCaptionLineFactor = 1.25;  // a text line's height per font size

// Where the modules fall: the top-left corner of the first module and one module's size, in the
// units of the space drawn in (device pixels when snapped, millimetres otherwise).
struct ModuleGrid {
    double x, y, moduleWidth, moduleHeight;
};

// The symbol area of columns x rows modules in the box: modules of equal width moduleWidth (and
// height moduleHeight, or the box's height for a linear symbol when rows is 0), centred.
// In raster output without rotation, switches cr to device space (the caller saved it) and
// gives whole-pixel modules on pixel edges.
ModuleGrid FitModules(const DrawContext& dc, Box box, double columns, double rows) {
    cairo_t* cr = dc.cr;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const bool snap = dc.devicePixelsPerMm > 0 && m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0;
    if (snap) {
        double x1 = box.x, y1 = box.y, x2 = box.x + box.width, y2 = box.y + box.height;
        cairo_user_to_device(cr, &x1, &y1);
        cairo_user_to_device(cr, &x2, &y2);
        box = Box{x1, y1, x2 - x1, y2 - y1};
    }
    double width = box.width / columns;
    double height = rows > 0 ? box.height / rows : box.height;
    if (rows > 0) width = height = std::min(width, height);
    if (snap) {
        cairo_identity_matrix(cr);
        width = std::max(1.0, std::floor(width));
        if (rows > 0) height = width;
    }
    double x = box.x + (box.width - width * columns) / 2;
    double y = rows > 0 ? box.y + (box.height - height * rows) / 2 : box.y;
    if (snap) {
        x = std::round(x);
        y = std::round(y);
        if (rows == 0) height = std::round(box.y + height) - y;
    }
    return ModuleGrid{x, y, width, height};
}

// Adds a rectangle for every run of '1' in row, modules shifted by `offset` columns.
void AddRuns(cairo_t* cr, std::string_view row, const ModuleGrid& grid, double offset, double y, double height) {
    size_t i = 0;
    while (i < row.size()) {
        if (row[i] != '1') {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < row.size() && row[i] == '1') ++i;
        cairo_rectangle(cr, grid.x + (offset + static_cast<double>(start)) * grid.moduleWidth, y,
                        static_cast<double>(i - start) * grid.moduleWidth, height);
    }
}

// The height of the human-readable text line under a symbol; 0 when none is shown or it would
// leave no room for the symbol.
double CaptionHeight(const Value& record, const std::string& text, const Box& box) {
    if (!RecordFlag(record, "mostrarTexto", true) || text.empty()) return 0;
    double height = RecordNumber(record, "tamano", 12) * kMmPerPoint * kCaptionLineFactor;
    return height < box.height ? height : 0;
}

void DrawLinear(const DrawContext& dc, const Value& record, const std::string& bits, const Box& box, const Rgba& ink) {
    const double left = std::max(0.0, RecordNumber(record, "margenIzquierdoModulos", 0));
    const double right = std::max(0.0, RecordNumber(record, "margenDerechoModulos", 0));
    std::string text = RecordText(record, "texto");
    double caption = CaptionHeight(record, text, box);
    Box bars{box.x, box.y, box.width, box.height - caption};
    cairo_t* cr = dc.cr;
    cairo_save(cr);
    ModuleGrid grid = FitModules(dc, bars, left + static_cast<double>(bits.size()) + right, 0);
    AddRuns(cr, bits, grid, left, grid.y, grid.moduleHeight);
    SetSource(cr, ink);
    cairo_fill(cr);
    cairo_restore(cr);
    if (caption > 0) DrawCaption(dc, record, text, Box{box.x, box.y + bars.height, box.width, caption}, ink);
}

void DrawMatrix(const DrawContext& dc, const Value& record, const Array& rows, const Box& box, const Rgba& ink) {
    const double margin = std::max(0.0, RecordNumber(record, "margenModulos", 0));
    std::vector<std::string> lines;
    size_t columns = 0;
    for (const Value& row : rows) {
        lines.push_back(ValueString(row));
        columns = std::max(columns, lines.back().size());
    }
    std::string text = RecordText(record, "texto");
    double caption = CaptionHeight(record, text, box);
    Box area{box.x, box.y, box.width, box.height - caption};
    cairo_t* cr = dc.cr;
    cairo_save(cr);
    const double side = static_cast<double>(columns) + 2 * margin, height = static_cast<double>(lines.size()) + 2 * margin;
    ModuleGrid grid = FitModules(dc, area, side, height);
    for (size_t r = 0; r < lines.size(); ++r)
        AddRuns(cr, lines[r], grid, margin, grid.y + (margin + static_cast<double>(r)) * grid.moduleHeight, grid.moduleHeight);
    SetSource(cr, ink);
    cairo_fill(cr);
    cairo_restore(cr);
    if (caption > 0) DrawCaption(dc, record, text, Box{box.x, box.y + area.height, box.width, caption}, ink);
}

}  // namespace

void DrawBarcode(const DrawContext& dc, const Value& record, const Box& box) {
    if (box.Empty()) return;
    if (std::optional<Rgba> background = RecordColor(record, "colorFondo")) {
        cairo_rectangle(dc.cr, box.x, box.y, box.width, box.height);
        SetSource(dc.cr, *background);
        cairo_fill(dc.cr);
    }
    const Box content = ContentBox(record, box);
    const Rgba ink = ParseColor(RecordText(record, "color", "#000000")).value_or(Rgba{});
    std::string error = RecordText(record, "error");
    Value bits = HGet(record, "bits");
    Value matrix = HGet(record, "matriz");
    if (error.empty() && bits.IsString() && !bits.Str().empty()) {
        if (!content.Empty()) DrawLinear(dc, record, std::string(bits.Str()), content, ink);
    } else if (error.empty() && matrix.IsArray() && !matrix.AsArray().Empty()) {
        if (!content.Empty()) DrawMatrix(dc, record, matrix.AsArray(), content, ink);
    } else {
        dc.Warn("Codigo de barras no dibujado en " + RecordId(record) + ": " + (error.empty() ? "sin barras ni matriz" : error));
        DrawPlaceholder(dc.cr, content.Empty() ? box : content);
    }
}

}  // namespace tarnik::render
