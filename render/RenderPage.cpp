// The record-type table, the per-record rotation and opacity, and the page's Pango context.
#include "render/RenderPage.h"

#include <cmath>

#include "core/helpers.h"
#include "core/number.h"
#include "render/RenderBarcode.h"
#include "render/RenderChart.h"
#include "render/RenderImage.h"
#include "render/RenderShapes.h"
#include "render/RenderText.h"

namespace tarnik::render {

namespace {

using RecordDrawer = void (*)(const DrawContext&, const Value&, const Box&);

struct RecordKind {
    std::string_view tipo;
    RecordDrawer draw;
};

// Every record type with a drawing.
constexpr RecordKind kRecordDrawers[] = {
    {"texto", DrawTexto},
    {"texto_formateado", DrawTextoFormateado},
    {"texto_enriquecido", DrawTextoEnriquecido},
    {"linea", DrawLinea},
    {"rectangulo", DrawRectangulo},
    {"elipse", DrawElipse},
    {"imagen", DrawImagen},
    {"barcode", DrawBarcode},
};

RecordDrawer FindDrawer(std::string_view tipo) {
    for (const RecordKind& kind : kRecordDrawers)
        if (kind.tipo == tipo) return kind.draw;
    return nullptr;
}

// The drawing of a record: its type's, or the chart drawing for a record of any other type that
// carries chart data (a chart's type is its kind, named by the template).
RecordDrawer DrawerFor(std::string_view tipo, const Value& record) {
    if (RecordDrawer draw = FindDrawer(tipo)) return draw;
    return IsChartRecord(record) ? DrawChart : nullptr;
}

constexpr double kDegreesPerTurn = 360;

}  // namespace

bool HasRecordDrawer(std::string_view tipo) {
    return FindDrawer(tipo) != nullptr;
}

void DrawRecord(const DrawContext& dc, const Value& record) {
    if (!record.IsHash()) return;
    const std::string tipo = RecordText(record, "tipo");
    RecordDrawer draw = DrawerFor(tipo, record);
    if (!draw) {
        if (dc.log && dc.log->unknownTypes.insert(tipo).second)
            dc.Warn("Registros de tipo \"" + tipo + "\" sin dibujo: no se dibujan.");
        return;
    }
    const double opacity = Clamp(RecordNumber(record, "opacidad", 1), 0.0, 1.0);
    if (opacity <= 0) return;
    const Box box = RecordBox(record);
    const double turn = std::fmod(RecordNumber(record, "rotacion", 0), kDegreesPerTurn);
    cairo_t* cr = dc.cr;
    cairo_save(cr);
    if (turn != 0) {
        const double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        cairo_translate(cr, cx, cy);
        cairo_rotate(cr, turn * M_PI / 180);
        cairo_translate(cr, -cx, -cy);
    }
    if (opacity < 1) cairo_push_group(cr);
    draw(dc, record, box);
    if (opacity < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opacity);
    }
    cairo_restore(cr);
}

void DrawPage(const DrawContext& dc, const Value& page) {
    Value records = HGet(page, "objetos");
    if (!records.IsArray()) return;
    for (const Value& record : records.AsArray()) DrawRecord(dc, record);
}

PangoContext* NewPangoContext(cairo_t* cr) {
    PangoContext* context = pango_cairo_create_context(cr);
    pango_cairo_context_set_resolution(context, kMmPerInch);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // A unit of user space is a millimetre: glyph positions rounded to whole units would open
    // gaps inside words (and PDF text extraction would read them as spaces).
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

}  // namespace tarnik::render
