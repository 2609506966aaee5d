// The shared drawing state, record readers, colours and box paths of the page renderer.
#include "render/RenderSupport.h"

#include <algorithm>
#include <cmath>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "engine/RichTextConversion.h"

namespace tarnik::render {

// Syncing first makes the new layout measure and shape text under the current transformation of
// cr.
PangoLayout* NewLayout(const DrawContext& dc) {
    SyncContext(dc.cr, dc.pango);
    return pango_layout_new(dc.pango);
}

// The matrices are compared on their four linear entries only, so moving between records on a page
// never triggers an update.
void SyncContext(cairo_t* cr, PangoContext* pango) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const PangoMatrix* current = pango_context_get_matrix(pango);
    const PangoMatrix identity = PANGO_MATRIX_INIT;
    // A context without a matrix counts as the identity, so an untransformed cr leaves it alone.
    if (!current) current = &identity;
    // The context keeps the linear part alone: translations never lay text out differently.
    if (current->xx == m.xx && current->xy == m.xy && current->yx == m.yx && current->yy == m.yy) return;
    pango_cairo_update_context(cr, pango);
}

// ---- Record readers ----

const Value* RecordField(const Value& record, std::string_view key) {
    // A record that is not a hash reads as having no keys, so every reader built on this falls
    // back.
    return record.IsHash() ? record.AsHash().Find(key) : nullptr;
}

double FieldNumber(const Value* field, double fallback) {
    if (!field || field->IsNil()) return fallback;
    // Texts and other non-numbers go through ValueNumber; a NaN or infinite result falls back too,
    // so callers never get a non-finite length.
    double d = field->IsNumber() ? field->AsDouble() : ValueNumber(*field).AsDouble();
    return std::isfinite(d) ? d : fallback;
}

double RecordNumber(const Value& record, std::string_view key, double fallback) {
    return FieldNumber(RecordField(record, key), fallback);
}

bool RecordFlag(const Value& record, std::string_view key, bool fallback) {
    const Value* v = RecordField(record, key);
    // Only a missing or nil key takes the fallback; any other value goes through ValueBool.
    return !v || v->IsNil() ? fallback : ValueBool(*v);
}

std::string RecordText(const Value& record, std::string_view key, std::string_view fallback) {
    const Value* v = RecordField(record, key);
    // A present non-nil value of any type is turned into text by ValueString.
    return !v || v->IsNil() ? std::string(fallback) : ValueString(*v);
}

std::string RecordId(const Value& record) {
    return RecordText(record, "id");
}

// ---- Colours ----

namespace {

// Only lowercase letters count as digits: every caller lowercases its text first, and an uppercase
// letter gives -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hexadecimal digits at text[at] as 0..1, or a negative number.
double HexByte(std::string_view text, size_t at) {
    int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
    // For example "80" gives 128 / 255, about 0.502; any non-digit makes the whole byte negative.
    return hi < 0 || lo < 0 ? -1.0 : (hi * 16 + lo) / 255.0;
}

// The alpha of an "rgba(...)" text: its last comma-separated component, 1 when unreadable.
double RgbaAlpha(std::string_view text) {
    // The caller only passes texts ending in ")"; the "- 2" drops that bracket, so
    // "rgba(1,2,3,0.5)" yields "0.5".
    size_t comma = text.rfind(',');
    if (comma == std::string_view::npos) return 1.0;
    std::string_view last = Trim(text.substr(comma + 1, text.size() - comma - 2));
    if (last.empty()) return 1.0;
    // An alpha outside 0..1, such as 2, is clamped, here to 1.
    return Clamp(TextToNumber(last).AsDouble(), 0.0, 1.0);
}

}  // namespace

namespace {

// "#rrggbb" in either case: the form records carry almost always, read without the general path.
std::optional<Rgba> PlainHexColor(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    double channels[3];
    for (size_t i = 0; i < 3; ++i) {
        // The two digits are lowercased into a local pair because HexDigit reads lowercase only.
        const char pair[2] = {AsciiLower(text[1 + 2 * i]), AsciiLower(text[2 + 2 * i])};
        channels[i] = HexByte(std::string_view(pair, 2), 0);
        if (channels[i] < 0) return std::nullopt;
    }
    return Rgba{channels[0], channels[1], channels[2], 1.0};
}

}  // namespace

std::optional<Rgba> ParseColor(std::string_view text) {
    // The fast path takes only an exact seven-character text; anything else, including blanks
    // around it, continues below.
    if (std::optional<Rgba> hex = PlainHexColor(text)) return hex;
    if (text == "transparent") return std::nullopt;
    std::string lower = AsciiLower(Trim(text));
    while (!lower.empty() && lower.back() == '\t') lower.pop_back();
    double alpha = 1.0;
    // For "#rrggbbaa" the alpha comes from the last pair and the text is cut to "#rrggbb" before
    // the normaliser sees it.
    if (lower.size() == 9 && lower[0] == '#') {
        alpha = HexByte(lower, 7);
        if (alpha < 0) return std::nullopt;
        lower.resize(7);
    } else if (lower.starts_with("rgba(") && lower.ends_with(")")) {
        alpha = RgbaAlpha(lower);
    }
    // A zero alpha, from "#rrggbb00" or "rgba(...,0)", gives nothing rather than an invisible
    // colour.
    if (alpha <= 0) return std::nullopt;
    // The rich-text colour reader knows the hexadecimal, rgb() and named forms.
    std::string hex = QVRICHTEXTNORMALIZECOLOR(lower);
    // The normaliser's answer must be a "#rrggbb" text; any other length means it could not read
    // the colour.
    if (hex.size() != 7) return std::nullopt;
    Rgba color{HexByte(hex, 1), HexByte(hex, 3), HexByte(hex, 5), alpha};
    if (color.r < 0 || color.g < 0 || color.b < 0) return std::nullopt;
    return color;
}

std::optional<Rgba> RecordColor(const Value& record, std::string_view key, double alpha) {
    const Value* v = RecordField(record, key);
    // Only string values are colours; a number or hash under the key gives nothing.
    if (!v || !v->IsString()) return std::nullopt;
    std::optional<Rgba> color = ParseColor(v->Str());
    if (!color) return std::nullopt;
    // The extra alpha is clamped first, so a factor above 1 never brightens and one at or below 0
    // makes the colour absent.
    color->a *= Clamp(alpha, 0.0, 1.0);
    if (color->a <= 0) return std::nullopt;
    return color;
}

void SetSource(cairo_t* cr, const Rgba& color) {
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
}

// ---- Boxes ----

Box RecordBox(const Value& record) {
    return Box{RecordNumber(record, "x", 0), RecordNumber(record, "y", 0), RecordNumber(record, "ancho", 0),
               RecordNumber(record, "alto", 0)};
}

Box ContentBox(const Value& record, const Box& box) {
    // Negative paddings count as 0, and the width and height floor at 0: width 10 with paddings 3
    // and 8 gives width 0.
    double top = std::max(0.0, RecordNumber(record, "paddingSuperior", 0));
    double right = std::max(0.0, RecordNumber(record, "paddingDerecho", 0));
    double bottom = std::max(0.0, RecordNumber(record, "paddingInferior", 0));
    double left = std::max(0.0, RecordNumber(record, "paddingIzquierdo", 0));
    return Box{box.x + left, box.y + top, std::max(0.0, box.width - left - right),
               std::max(0.0, box.height - top - bottom)};
}

double CornerRadius(const Value& record, const Box& box) {
    const double half = std::min(box.width, box.height) / 2;
    // For a 20 x 10 box, "redondeoMm" 8 is cut to 5; without it, "redondeo" 50 gives 10 * 50 / 100
    // = 5 as well.
    if (double mm = RecordNumber(record, "redondeoMm", 0); mm > 0) return std::min(mm, half);
    double percent = Clamp(RecordNumber(record, "redondeo", 0), 0.0, 50.0);
    return std::min(box.width, box.height) * percent / 100.0;
}

void RoundedBoxPath(cairo_t* cr, const Box& box, double radius) {
    // Written as !(radius > 0) so a NaN radius also takes the plain rectangle.
    if (!(radius > 0)) {
        cairo_rectangle(cr, box.x, box.y, box.width, box.height);
        return;
    }
    const double right = box.x + box.width, bottom = box.y + box.height;
    // A new sub-path keeps the first arc from being joined by a line to any current point; the
    // corners go top-right, bottom-right, bottom-left, top-left.
    cairo_new_sub_path(cr);
    cairo_arc(cr, right - radius, box.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, right - radius, bottom - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, box.x + radius, bottom - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, box.x + radius, box.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

std::optional<Rgba> ShadowColor(const Value& record) {
    // A missing, zero or negative size casts no shadow whatever the colour.
    if (!(RecordNumber(record, "sombraTamano", 0) > 0)) return std::nullopt;
    // The default transparency 50 gives alpha 0.5; 100 gives alpha 0, for which RecordColor
    // returns nothing.
    double transparency = Clamp(RecordNumber(record, "sombraTransparencia", 50), 0.0, 100.0);
    return RecordColor(record, "sombraColor", 1.0 - transparency / 100.0);
}

}  // namespace tarnik::render
