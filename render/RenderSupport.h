// What the drawing units of the page renderer share: the drawing state of one page (the Cairo
// context in millimetres, the Pango context, the device grid of raster output, the warnings),
// readers of renderable-record keys, colours, boxes and the paths of boxes and rounded corners.
//
// Units: the Cairo user space of a page is millimetres, y growing downwards; font sizes are
// points, and the Pango context's resolution is set so that a point size gives its length in
// millimetres. Record values are read leniently: a missing or unreadable key gives the fallback.
//
// Failure channel: values only. Nothing here throws; drawing problems become warnings.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/value.h"

namespace tarnik::render {

constexpr double kMmPerInch = 25.4;
constexpr double kPointsPerInch = 72.0;
constexpr double kMmPerPoint = kMmPerInch / kPointsPerInch;

// What drawing a document reports: its warnings, and the record types met that have no drawing
// (each warned about once).
struct RenderLog {
    std::vector<std::string> warnings;
    std::unordered_set<std::string> unknownTypes;
};

class ImageCache;
class LayoutCache;

// The drawing state of one page.
struct DrawContext {
    cairo_t* cr = nullptr;
    PangoContext* pango = nullptr;   // follows cr's transformation (see NewLayout)
    double devicePixelsPerMm = 0;    // raster output: device pixels per millimetre; 0 for vector
    RenderLog* log = nullptr;
    ImageCache* images = nullptr;    // the document's decoded pictures; null decodes each time
    LayoutCache* layouts = nullptr;  // the document's laid-out texts (in pango); null lays out each time

    void Warn(std::string message) const {
        if (log) log->warnings.push_back(std::move(message));
    }
};

// A Pango layout in the context's current transformation; the caller unrefs it.
PangoLayout* NewLayout(const DrawContext& dc);
// Brings the Pango context to cr's transformation when that differs from the context's. Every
// update lays out again each layout of the context on its next use, so an unchanged
// transformation (the common case: one per page) leaves the context alone.
void SyncContext(cairo_t* cr, PangoContext* pango);

// ---- Record readers ----

// The value of key read in place, or null when the record is no hash or has no such key.
const Value* RecordField(const Value& record, std::string_view key);
// The number of a field (numbers, and texts read as numbers), or fallback when missing, nil or not
// finite.
double FieldNumber(const Value* field, double fallback);
// The number of key (numbers, and texts read as numbers), or fallback when missing or not finite.
double RecordNumber(const Value& record, std::string_view key, double fallback);
// The logical reading of key, or fallback when missing.
bool RecordFlag(const Value& record, std::string_view key, bool fallback);
// The text of key, or fallback when missing.
std::string RecordText(const Value& record, std::string_view key, std::string_view fallback = {});
// "id" of the record, for warnings.
std::string RecordId(const Value& record);

// ---- Colours ----

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

// A colour as records write it: "#rgb", "#rrggbb", "#rrggbbaa", "rgb(...)", "rgba(...)" or a CSS
// colour name, in any case and with blanks around; nothing for "", "transparent", a fully
// transparent colour and anything unreadable.
std::optional<Rgba> ParseColor(std::string_view text);
// The colour of key with its alpha multiplied by alpha; nothing when absent or transparent.
std::optional<Rgba> RecordColor(const Value& record, std::string_view key, double alpha = 1.0);
void SetSource(cairo_t* cr, const Rgba& color);

// ---- Boxes ----

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return !(width > 0) || !(height > 0); }
};

// "x", "y", "ancho", "alto" of the record.
Box RecordBox(const Value& record);
// The box less the record's four paddings (never negative).
Box ContentBox(const Value& record, const Box& box);
// The corner radius of a record's box: "redondeoMm" in millimetres when above 0 (as table lines
// give it), else "redondeo" as a percentage of its shorter side; at most half that side.
double CornerRadius(const Value& record, const Box& box);
// A closed path of the box with rounded corners of the radius (plain corners for 0).
void RoundedBoxPath(cairo_t* cr, const Box& box, double radius);

// The record's shadow colour, or nothing when it casts none: "sombraTamano" > 0 and a colour whose
// alpha is 1 - "sombraTransparencia" / 100.
std::optional<Rgba> ShadowColor(const Value& record);

}  // namespace tarnik::render
