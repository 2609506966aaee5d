// Lines, rectangles, ellipses and the shadow, background and borders of boxed records.
#include "render/RenderShapes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/text.h"

namespace tarnik::render {

namespace {

// A line style's dash lengths as multiples of the line width; an empty list draws solid.
struct DashStyle {
    std::string_view name;
    std::array<double, 2> dashes;  // {0, 0}: solid
};

constexpr DashStyle kDashStyles[] = {
    {"dashed", {4, 2}}, {"dash", {4, 2}}, {"discontinua", {4, 2}},
    {"dotted", {1, 1.5}}, {"dot", {1, 1.5}}, {"punteada", {1, 1.5}},
};

// Looks the trimmed, lower-cased style up in kDashStyles and scales its pair by the line width, so
// "dotted" at width 0.5 dashes 0.5 on and 0.75 off; any other name, the empty one included, sets a
// solid line.
void SetDash(cairo_t* cr, std::string_view style, double width) {
    std::string lower = AsciiLower(Trim(style));
    for (const DashStyle& entry : kDashStyles) {
        if (entry.name != lower) continue;
        double dashes[2] = {entry.dashes[0] * width, entry.dashes[1] * width};
        cairo_set_dash(cr, dashes, 2, 0);
        return;
    }
    // Clearing the dash is needed because the dash stays in the Cairo state until it is restored
    // or reset.
    cairo_set_dash(cr, nullptr, 0, 0);
}

// The ellipse inscribed in the box as a closed path.
void EllipsePath(cairo_t* cr, const Box& box) {
    // The scale turns a unit circle into the box's ellipse; restoring afterwards keeps the path
    // already built but stops the scale from reaching a later stroke's line width.
    cairo_save(cr);
    cairo_translate(cr, box.x + box.width / 2, box.y + box.height / 2);
    cairo_scale(cr, box.width / 2, box.height / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

Box Offset(const Box& box, double by) {
    return Box{box.x + by, box.y + by, box.width, box.height};
}

// The fill of a rectangle or ellipse whose path is current: solid or a vertical gradient.
void FillShape(cairo_t* cr, const Value& record, const Box& box) {
    // The fill opacity multiplies into both gradient colours and is clamped to 0..1.
    double alpha = std::clamp(RecordNumber(record, "opacidadRelleno", 1), 0.0, 1.0);
    std::optional<Rgba> top = RecordColor(record, "colorFondo", alpha);
    std::string style = AsciiLower(Trim(RecordText(record, "estiloRelleno", "solid")));
    if (style == "gradient" || style == "degradado") {
        std::optional<Rgba> bottom = RecordColor(record, "colorRelleno2", alpha);
        if (top || bottom) {
            // A missing end colour fades to transparent: with only colorFondo set, the gradient
            // runs from it at the box top to nothing at the bottom.
            Rgba from = top.value_or(Rgba{1, 1, 1, 0}), to = bottom.value_or(Rgba{1, 1, 1, 0});
            // Both points share x, so the colour changes only with y, from the box's top edge to
            // its bottom edge.
            cairo_pattern_t* gradient = cairo_pattern_create_linear(0, box.y, 0, box.y + box.height);
            cairo_pattern_add_color_stop_rgba(gradient, 0, from.r, from.g, from.b, from.a);
            cairo_pattern_add_color_stop_rgba(gradient, 1, to.r, to.g, to.b, to.a);
            cairo_set_source(cr, gradient);
            // The path is kept after filling so that DrawElipse can stroke its border along the
            // same path.
            cairo_fill_preserve(cr);
            cairo_pattern_destroy(gradient);
        }
        // A gradient style returns here even with no colour, so it never falls through to the
        // solid fill.
        return;
    }
    if (style == "none" || !top) return;
    SetSource(cr, *top);
    cairo_fill_preserve(cr);
}

// The border width and colour of a record, or nothing when it draws no border.
struct Stroke {
    double width;
    Rgba color;
};

std::optional<Stroke> BorderStroke(const Value& record, std::string_view widthKey, std::string_view colorKey) {
    double width = RecordNumber(record, widthKey, 0);
    // Written as a negated comparison so that zero, negative and NaN widths all draw nothing.
    if (!(width > 0)) return std::nullopt;
    std::optional<Rgba> color = RecordColor(record, colorKey);
    if (!color) return std::nullopt;
    return Stroke{width, *color};
}

}  // namespace

void DrawLinea(const DrawContext& dc, const Value& record, const Box& box) {
    std::optional<Stroke> stroke = BorderStroke(record, "grosor", "color");
    if (!stroke) return;
    std::string orientation = AsciiLower(Trim(RecordText(record, "orientacion", "horizontal")));
    // Horizontal is the default: a line across the middle of the box; vertical runs down its
    // centre, and diagonal from the top left to the bottom right corner.
    double x1 = box.x, y1 = box.y + box.height / 2, x2 = box.x + box.width, y2 = y1;
    if (orientation == "vertical") {
        x1 = x2 = box.x + box.width / 2;
        y1 = box.y;
        y2 = box.y + box.height;
    } else if (orientation == "diagonal") {
        y1 = box.y;
        y2 = box.y + box.height;
    }
    cairo_t* cr = dc.cr;
    cairo_save(cr);
    cairo_set_line_width(cr, stroke->width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    SetDash(cr, RecordText(record, "estilo"), stroke->width);
    // The shadow is the same line moved right and down by sombraTamano, stroked first so the line
    // covers it.
    if (std::optional<Rgba> shadow = ShadowColor(record)) {
        double by = RecordNumber(record, "sombraTamano", 0);
        cairo_move_to(cr, x1 + by, y1 + by);
        cairo_line_to(cr, x2 + by, y2 + by);
        SetSource(cr, *shadow);
        cairo_stroke(cr);
    }
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    SetSource(cr, stroke->color);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawRectangulo(const DrawContext& dc, const Value& record, const Box& box) {
    // An empty box draws nothing at all, shadow included.
    if (box.Empty()) return;
    DrawBoxShadow(dc, record, box);
    cairo_t* cr = dc.cr;
    RoundedBoxPath(cr, box, CornerRadius(record, box));
    FillShape(cr, record, box);
    // The fill kept its path; it is cleared because DrawBoxBorders builds its own path.
    cairo_new_path(cr);
    DrawBoxBorders(dc, record, box);
}

void DrawElipse(const DrawContext& dc, const Value& record, const Box& box) {
    if (box.Empty()) return;
    cairo_t* cr = dc.cr;
    // The ellipse's shadow is filled before the ellipse, offset by sombraTamano on both axes.
    if (std::optional<Rgba> shadow = ShadowColor(record)) {
        EllipsePath(cr, Offset(box, RecordNumber(record, "sombraTamano", 0)));
        SetSource(cr, *shadow);
        cairo_fill(cr);
    }
    EllipsePath(cr, box);
    FillShape(cr, record, box);
    // Unlike the rectangle, the ellipse's border has no per-side flags: it strokes the whole
    // outline or nothing.
    if (std::optional<Stroke> stroke = BorderStroke(record, "grosorBorde", "colorBorde")) {
        cairo_set_line_width(cr, stroke->width);
        SetSource(cr, stroke->color);
        cairo_stroke_preserve(cr);
    }
    // Ends with no current path, since FillShape and the border stroke both keep theirs.
    cairo_new_path(cr);
}

// Draws the box's rounded outline, moved right and down by sombraTamano, in the shadow colour;
// callers draw it before the background so the box covers all but the offset edge.
void DrawBoxShadow(const DrawContext& dc, const Value& record, const Box& box) {
    std::optional<Rgba> shadow = ShadowColor(record);
    if (!shadow || box.Empty()) return;
    RoundedBoxPath(dc.cr, Offset(box, RecordNumber(record, "sombraTamano", 0)), CornerRadius(record, box));
    SetSource(dc.cr, *shadow);
    cairo_fill(dc.cr);
}

void DrawBoxBackground(const DrawContext& dc, const Value& record, const Box& box) {
    std::optional<Rgba> fill = RecordColor(record, "colorFondo");
    if (!fill || box.Empty()) return;
    RoundedBoxPath(dc.cr, box, CornerRadius(record, box));
    SetSource(dc.cr, *fill);
    cairo_fill(dc.cr);
}

void DrawBoxBorders(const DrawContext& dc, const Value& record, const Box& box) {
    const bool top = RecordFlag(record, "bordeSuperior", true), right = RecordFlag(record, "bordeDerecho", true);
    const bool bottom = RecordFlag(record, "bordeInferior", true), left = RecordFlag(record, "bordeIzquierdo", true);
    // Most boxes of a table keep a border width and colour with every side off.
    if (!(top || right || bottom || left)) return;
    std::optional<Stroke> stroke = BorderStroke(record, "grosorBorde", "colorBorde");
    if (!stroke) return;
    cairo_t* cr = dc.cr;
    cairo_save(cr);
    cairo_set_line_width(cr, stroke->width);
    SetSource(cr, stroke->color);
    // With every side on, the border follows the rounded outline; otherwise only straight sides
    // are drawn and corner rounding is not used.
    if (top && right && bottom && left) {
        RoundedBoxPath(cr, box, CornerRadius(record, box));
    } else {
        const double x2 = box.x + box.width, y2 = box.y + box.height;
        // Square caps extend each side by half the line width, so two adjacent sides meet in a
        // filled corner instead of leaving a notch.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        auto side = [cr](bool on, double ax, double ay, double bx, double by) {
            if (!on) return;
            cairo_move_to(cr, ax, ay);
            cairo_line_to(cr, bx, by);
        };
        side(top, box.x, box.y, x2, box.y);
        side(right, x2, box.y, x2, y2);
        side(bottom, x2, y2, box.x, y2);
        side(left, box.x, y2, box.x, box.y);
    }
    // All sides drawn are stroked together in one call, with the same width and colour.
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace tarnik::render
