// Chart records: their data read into categories and series, and the bar, line and pie plots with
// their axes, labels and legends.
#include "render/RenderChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/text.h"
#include "render/RenderMarkup.h"

namespace tarnik::render {

namespace {

// The plot drawn for a chart; PlotOf falls back to Bar for any kind that kChartPlots does not
// list.
enum class Plot { Bar, Line, Pie };

// One entry of kChartPlots; kind is compared with the record's kind after trimming and ASCII
// lowercasing, so entries must be written in lower case.
struct PlotName {
    std::string_view kind;
    Plot plot;
};

// The kinds that pick a plot other than bars.
constexpr PlotName kChartPlots[] = {
    {"line", Plot::Line}, {"lineas", Plot::Line}, {"pie", Plot::Pie}, {"tarta", Plot::Pie}, {"sectores", Plot::Pie},
};

// Hash keys starting with these prefixes are dropped by LabelledKeys; the match is by prefix, so
// any number may follow.
constexpr std::string_view kSummaryRowPrefix = "__summary_row_";
constexpr std::string_view kSummaryColumnPrefix = "__summary_col_";
constexpr const char* kFontFamily = "Sans";
// Bounds that FontPoints clamps the box-derived size to, so text stays readable in tiny boxes and
// modest in large ones.
constexpr double kMinFontPoints = 4, kMaxFontPoints = 9;
constexpr double kGapMm = 1;            // between the plot, its labels and the legend
// With 0.8, a tenth of each category slot stays empty on either side, and all the series' bars
// share the middle 80%.
constexpr double kBarShare = 0.8;       // of a category's width taken by its bars
constexpr double kTargetTicks = 5;      // value-axis ticks aimed at
constexpr double kMarkerRadiusMm = 0.6;
constexpr double kPieLegendShare = 0.4;  // of the box's width kept for a pie's legend
constexpr Rgba kAxisColor{0.25, 0.25, 0.25, 1};
constexpr Rgba kGridColor{0.85, 0.85, 0.85, 1};
constexpr Rgba kTextColor{0.1, 0.1, 0.1, 1};

// A chart's data: categories along the axis, each series a value per category.
struct ChartData {
    // Invariant kept by both readers: values has one vector per entry of series, each with exactly
    // categories.size() numbers, which DrawBars, DrawLines and DrawPie index without checks.
    std::vector<std::string> categories;
    std::vector<std::string> series;         // names ("" for the one series of points)
    std::vector<std::vector<double>> values;  // [series][category]
};

// Trims and lowercases before the lookup, so " Tarta " picks the pie; an empty or unknown kind
// gives bars.
Plot PlotOf(std::string_view kind) {
    const std::string lower = AsciiLower(Trim(kind));
    for (const PlotName& entry : kChartPlots)
        if (entry.kind == lower) return entry.plot;
    return Plot::Bar;
}

// Wraps around the palette: with eight colours, series 9 takes the same colour as series 1.
const Rgba& SeriesColor(size_t i) {
    return kChartColors[i % std::size(kChartColors)];
}

// Nil reads as 0, and a NaN or infinite result is also turned into 0, so every value stored in
// ChartData is finite.
double ReadNumber(const Value& v) {
    const double d = v.IsNil() ? 0 : ValueNumber(v).AsDouble();
    return std::isfinite(d) ? d : 0;
}

// Entries that are not hashes are skipped entirely, so each category pushed has its value pushed
// alongside and the two stay the same length.
ChartData PointsData(const Value& points) {
    ChartData data;
    data.series.emplace_back();
    data.values.emplace_back();
    for (const Value& point : points.AsArray()) {
        if (!point.IsHash()) continue;
        data.categories.push_back(ValidUtf8(RecordText(point, "label")));
        data.values[0].push_back(ReadNumber(HGet(point, "value")));
    }
    return data;
}

// The keys of a hash that are not summaries, with their labels.
std::vector<std::pair<std::string, std::string>> LabelledKeys(const Value& labels, std::string_view summaryPrefix) {
    // A labels value that is not a hash yields no keys, which leads to a chart with no categories
    // or series that DrawChart then skips.
    std::vector<std::pair<std::string, std::string>> keys;
    if (!labels.IsHash()) return keys;
    for (const Hash::Entry& entry : labels.AsHash()) {
        std::string key = ValueString(entry.key);
        if (key.starts_with(summaryPrefix)) continue;
        keys.emplace_back(std::move(key), ValidUtf8(ValueString(entry.value)));
    }
    return keys;
}

// Each row becomes a category and each column a series; the cell is looked up as
// celdas[rowKey][columnKey], and a row missing from celdas (or not a hash) gives 0 for every
// column. Rows {a, b} and columns {x, y} give two series of two values each.
ChartData CrosstabData(const Value& record) {
    ChartData data;
    const auto rows = LabelledKeys(HGet(record, "filas"), kSummaryRowPrefix);
    const auto columns = LabelledKeys(HGet(record, "columnas"), kSummaryColumnPrefix);
    const Value cells = HGet(record, "celdas");
    for (const auto& row : rows) data.categories.push_back(row.second);
    for (const auto& [columnKey, columnLabel] : columns) {
        data.series.push_back(columnLabel);
        std::vector<double>& values = data.values.emplace_back();
        for (const auto& row : rows) {
            const Value line = HGet(cells, row.first);
            values.push_back(line.IsHash() ? ReadNumber(HGet(line, columnKey)) : 0);
        }
    }
    return data;
}

// A "puntos" array takes precedence: when it is present, any crosstab fields on the same record
// are ignored.
ChartData ReadChartData(const Value& record) {
    const Value points = HGet(record, "puntos");
    return points.IsArray() ? PointsData(points) : CrosstabData(record);
}

// ---- Text ----

struct LayoutDeleter {
    // Drops the layout's reference when a LayoutPtr goes out of scope, so the temporary layouts
    // made for measuring are released.
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// A one-line layout of text at the chart's font size; ellipsized to maxWidth mm when above 0.
LayoutPtr TextLayout(const DrawContext& dc, std::string_view text, double points, double maxWidth = 0) {
    LayoutPtr layout(NewLayout(dc));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFontFamily);
    // Pango sizes are in Pango units, so points are scaled by PANGO_SCALE; the fractional part
    // below one unit is truncated.
    pango_font_description_set_size(font, static_cast<gint>(points * PANGO_SCALE));
    pango_layout_set_font_description(layout.get(), font);
    // The layout keeps its own copy of the description, so it can be freed at this point.
    pango_font_description_free(font);
    // The length is passed explicitly because a string_view need not end in a null character.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    if (maxWidth > 0) {
        // Without a width the layout is a single unbounded line; with one, text longer than
        // maxWidth is cut and ends in an ellipsis.
        pango_layout_set_width(layout.get(), static_cast<int>(maxWidth * PANGO_SCALE));
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
    return layout;
}

struct Extent {
    double width, height;  // mm
};

// Reads the layout's logical size in Pango units and divides by PANGO_SCALE to get user-space
// units.
Extent LayoutExtent(PangoLayout* layout) {
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    return {static_cast<double>(width) / PANGO_SCALE, static_cast<double>(height) / PANGO_SCALE};
}

enum class Anchor { Left, Centre, Right };

// Draws the text with its vertical middle at y, placed at x by the anchor.
void DrawLabel(const DrawContext& dc, std::string_view text, double points, double x, double y, Anchor anchor,
               double maxWidth = 0) {
    LayoutPtr layout = TextLayout(dc, text, points, maxWidth);
    const Extent extent = LayoutExtent(layout.get());
    // Centre moves the left edge back by half the width: a label 10 wide centred at x = 50 starts
    // at 45.
    const double left = anchor == Anchor::Left ? x : anchor == Anchor::Centre ? x - extent.width / 2 : x - extent.width;
    // The top of the layout is placed half its height above y, so the line's middle sits on y.
    cairo_move_to(dc.cr, left, y - extent.height / 2);
    SetSource(dc.cr, kTextColor);
    pango_cairo_show_layout(dc.cr, layout.get());
}

// Measures with no width limit, so the result is the full, unellipsized width.
double TextWidth(const DrawContext& dc, std::string_view text, double points) {
    return LayoutExtent(TextLayout(dc, text, points).get()).width;
}

// ---- Value axis ----

struct Axis {
    double low, step;
    int ticks;     // intervals from low to the top of the axis
    int decimals;  // of the tick labels

    // The value at the top tick; for example low 0, step 20 and 5 ticks give 100.
    double High() const { return low + step * ticks; }
    double Tick(int i) const { return low + step * i; }
};

// Round ticks (1, 2 or 5 times a power of ten) from a value at or below the lowest value (and 0)
// to one at or above the highest; nothing when the values span more than a double holds.
std::optional<Axis> ValueAxis(const ChartData& data) {
    // Both bounds start at 0, so the axis always spans 0 even when every value is positive or
    // every value is negative.
    double low = 0, high = 0;
    for (const auto& values : data.values)
        for (double v : values) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    // Gives equal values a span of 1 (all zeros give 0..1), so rough below is never 0 for finite
    // values.
    if (high == low) high = low + 1;
    const double rough = (high - low) / kTargetTicks;
    // rough becomes infinite when high − low overflows a double; in that case there is no axis and
    // nothing is drawn.
    if (!std::isfinite(rough) || !(rough > 0)) return std::nullopt;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double fraction = rough / power;
    // Worked example with values 0..87: rough is 17.4, power is 10 and fraction is 1.74, which
    // rounds up to 2, so the step is 20.
    const double step = (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * power;
    // The 1e-9 nudges keep a value lying on a tick, such as 100/20 = 5, from gaining an extra tick
    // through rounding error; with 87 the result is first 0 and last 5, giving an axis from 0 to
    // 100.
    const double first = std::floor(low / step + 1e-9), last = std::ceil(high / step - 1e-9);
    if (!std::isfinite(step) || !std::isfinite(first * step) || !std::isfinite(last * step)) return std::nullopt;
    // The number of decimals shows one significant digit of the step: a step of 0.05 gives 2,
    // while a step of 20 gives −1, which is clamped to 0.
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
    return Axis{first * step, step, static_cast<int>(last - first), decimals};
}

std::string TickLabel(double value, int decimals) {
    char buffer[64];
    // Values within 1e-12 of zero are printed as 0, so rounding residue never shows as "-0.00".
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::abs(value) < 1e-12 ? 0.0 : value);
    return buffer;
}

// ---- Layout ----

// Where the parts of a bar or line chart go.
struct AxesLayout {
    Box plot;         // the area inside the axes
    double points;    // font size
    Axis axis;
    double legendX;   // left edge of the legend (when there is one)
};

// Takes the box's shorter side divided by 14, converts it to points and clamps it to 4–9, so
// larger boxes get larger text up to the cap.
double FontPoints(const Box& box) {
    return std::clamp(std::min(box.width, box.height) / 14 / kMmPerPoint, kMinFontPoints, kMaxFontPoints);
}

double LineHeight(double points) {
    return points * kMmPerPoint * 1.3;
}

// The width of the legend of the series (0 for a single series).
double LegendWidth(const DrawContext& dc, const std::vector<std::string>& names, double points, double limit) {
    // A single series gets no legend, leaving the full width to the plot.
    if (names.size() < 2) return 0;
    double widest = 0;
    for (const std::string& name : names) widest = std::max(widest, TextWidth(dc, name, points));
    const double swatch = LineHeight(points);
    // The swatch column takes 1.5 line heights; the total is capped by limit, which LayoutAxes
    // sets to a third of the box.
    return std::min(limit, swatch * 1.5 + widest);
}

// Maps High to the plot's top edge and low to its bottom, linearly in between; the divisor is step
// × ticks, which is positive for any axis ValueAxis returns.
double ValueY(const AxesLayout& layout, double value) {
    const Axis& a = layout.axis;
    return layout.plot.y + layout.plot.height * (a.High() - value) / (a.High() - a.low);
}

std::optional<AxesLayout> LayoutAxes(const DrawContext& dc, const ChartData& data, const Box& box) {
    AxesLayout layout{};
    layout.points = FontPoints(box);
    const std::optional<Axis> axis = ValueAxis(data);
    if (!axis) return std::nullopt;
    layout.axis = *axis;
    double tickWidth = 0;
    for (int i = 0; i <= layout.axis.ticks; ++i)
        tickWidth = std::max(tickWidth, TextWidth(dc, TickLabel(layout.axis.Tick(i), layout.axis.decimals), layout.points));
    const double legend = LegendWidth(dc, data.series, layout.points, box.width / 3);
    const double line = LineHeight(layout.points);
    const double left = box.x + tickWidth + kGapMm;
    // Space for the legend and a gap when there are several series; otherwise only half a line of
    // padding.
    const double right = box.x + box.width - (legend > 0 ? legend + kGapMm : line / 2);
    // Half a line at the top keeps the top tick label inside the box; the bottom keeps one line
    // and a gap for the category labels.
    const double top = box.y + line / 2, bottom = box.y + box.height - line - kGapMm;
    layout.plot = Box{left, top, right - left, bottom - top};
    layout.legendX = right + kGapMm;
    // A box too small for its labels leaves an empty plot, and the chart then draws nothing.
    if (layout.plot.Empty()) return std::nullopt;
    return layout;
}

// The grid lines, tick labels and axes; the category axis along the value 0.
void DrawAxes(const DrawContext& dc, const AxesLayout& layout) {
    cairo_t* cr = dc.cr;
    const Box& plot = layout.plot;
    const double hairline = 0.15;
    cairo_set_line_width(cr, hairline);
    for (int i = 0; i <= layout.axis.ticks; ++i) {
        const double v = layout.axis.Tick(i);
        const double y = ValueY(layout, v);
        SetSource(cr, kGridColor);
        cairo_move_to(cr, plot.x, y);
        cairo_line_to(cr, plot.x + plot.width, y);
        cairo_stroke(cr);
        // Right-anchored just left of the plot, inside the margin reserved from tickWidth.
        DrawLabel(dc, TickLabel(v, layout.axis.decimals), layout.points, plot.x - kGapMm, y, Anchor::Right);
    }
    SetSource(cr, kAxisColor);
    cairo_set_line_width(cr, hairline * 2);
    cairo_move_to(cr, plot.x, plot.y);
    cairo_line_to(cr, plot.x, plot.y + plot.height);
    // The category axis is drawn at value 0, which always lies within low..High.
    cairo_move_to(cr, plot.x, ValueY(layout, 0));
    cairo_line_to(cr, plot.x + plot.width, ValueY(layout, 0));
    cairo_stroke(cr);
}

// The category labels under the plot, every k-th one when they would overlap.
void DrawCategoryLabels(const DrawContext& dc, const AxesLayout& layout, const std::vector<std::string>& categories) {
    const size_t n = categories.size();
    const double slot = layout.plot.width / static_cast<double>(n);
    const double minSlot = 3 * LineHeight(layout.points);
    // Thins the labels when slots are narrow: a 4 mm slot against a 12 mm minimum labels every
    // third category.
    const size_t every = slot >= minSlot ? 1 : static_cast<size_t>(std::ceil(minSlot / slot));
    const double y = layout.plot.y + layout.plot.height + kGapMm + LineHeight(layout.points) / 2;
    // Each label may use the width of the slots skipped after it before it is ellipsized.
    for (size_t i = 0; i < n; i += every)
        DrawLabel(dc, categories[i], layout.points, layout.plot.x + slot * (static_cast<double>(i) + 0.5), y,
                  Anchor::Centre, slot * static_cast<double>(every));
}

// A swatch and a name per entry, from (x, top) down, as far as the box reaches.
void DrawLegend(const DrawContext& dc, const std::vector<std::string>& names, double points, double x, double top,
                double width, double bottom) {
    const double line = LineHeight(points), swatch = line * 0.7;
    for (size_t i = 0; i < names.size(); ++i) {
        const double y = top + line * (static_cast<double>(i) + 0.5);
        // Entries that would run past bottom are left out, together with every entry after them.
        if (y + line / 2 > bottom) break;
        SetSource(dc.cr, SeriesColor(i));
        cairo_rectangle(dc.cr, x, y - swatch / 2, swatch, swatch);
        cairo_fill(dc.cr);
        DrawLabel(dc, names[i], points, x + swatch * 1.5, y, Anchor::Left, std::max(0.0, width - swatch * 1.5));
    }
}

// ---- Plots ----

void DrawBars(const DrawContext& dc, const ChartData& data, const AxesLayout& layout) {
    const double slot = layout.plot.width / static_cast<double>(data.categories.size());
    const double barWidth = slot * kBarShare / static_cast<double>(data.series.size());
    const double zero = ValueY(layout, 0);
    for (size_t s = 0; s < data.series.size(); ++s) {
        SetSource(dc.cr, SeriesColor(s));
        for (size_t c = 0; c < data.categories.size(); ++c) {
            // With two series in a 10 mm slot, each bar is 4 mm wide; the first starts 1 mm into
            // the slot and the second starts at 5 mm.
            const double x = layout.plot.x + slot * (static_cast<double>(c) + (1 - kBarShare) / 2) + barWidth * static_cast<double>(s);
            const double y = ValueY(layout, data.values[s][c]);
            // Spans from the zero line to the value, so negative values give bars hanging below
            // the category axis.
            cairo_rectangle(dc.cr, x, std::min(y, zero), barWidth, std::abs(zero - y));
        }
        // A single fill per series paints all of that series' rectangles in its colour.
        cairo_fill(dc.cr);
    }
}

void DrawLines(const DrawContext& dc, const ChartData& data, const AxesLayout& layout) {
    const double slot = layout.plot.width / static_cast<double>(data.categories.size());
    cairo_t* cr = dc.cr;
    for (size_t s = 0; s < data.series.size(); ++s) {
        SetSource(cr, SeriesColor(s));
        cairo_set_line_width(cr, 0.4);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        // With no current point, the first line_to acts as a move_to, which starts the polyline at
        // the first category.
        for (size_t c = 0; c < data.categories.size(); ++c)
            cairo_line_to(cr, layout.plot.x + slot * (static_cast<double>(c) + 0.5), ValueY(layout, data.values[s][c]));
        cairo_stroke(cr);
        for (size_t c = 0; c < data.categories.size(); ++c) {
            // Starting a new sub-path keeps each marker from being joined to the previous one by a
            // line.
            cairo_new_sub_path(cr);
            cairo_arc(cr, layout.plot.x + slot * (static_cast<double>(c) + 0.5), ValueY(layout, data.values[s][c]),
                      kMarkerRadiusMm, 0, 2 * M_PI);
        }
        cairo_fill(cr);
    }
}

void DrawAxesChart(const DrawContext& dc, const ChartData& data, const Box& box, Plot plot) {
    const std::optional<AxesLayout> layout = LayoutAxes(dc, data, box);
    if (!layout) return;
    // The axes are drawn first, so bars and lines paint over the grid lines.
    DrawAxes(dc, *layout);
    if (plot == Plot::Line)
        DrawLines(dc, data, *layout);
    else
        DrawBars(dc, data, *layout);
    DrawCategoryLabels(dc, *layout, data.categories);
    // Matches LegendWidth, which reserves room only when there are at least two series.
    if (data.series.size() > 1)
        DrawLegend(dc, data.series, layout->points, layout->legendX, box.y, box.x + box.width - layout->legendX,
                   box.y + box.height);
}

void DrawPie(const DrawContext& dc, const ChartData& data, const Box& box) {
    std::vector<double> totals(data.categories.size(), 0);
    for (const auto& values : data.values)
        for (size_t c = 0; c < values.size(); ++c) totals[c] += values[c];
    double sum = 0;
    // Negative totals are left out of the sum, just as their slices are skipped below.
    for (double t : totals) sum += std::max(0.0, t);
    if (!(sum > 0) || !std::isfinite(sum)) return;
    const double points = FontPoints(box);
    const double legendWidth = box.width * kPieLegendShare;
    // The pie's diameter fits both the width left after the legend share and gap, and the height:
    // a 100 × 50 box gives min(59, 50) / 2 = 25.
    const double radius = std::min(box.width - legendWidth - kGapMm, box.height) / 2;
    if (!(radius > 0)) return;
    const double cx = box.x + radius, cy = box.y + box.height / 2;
    double angle = -M_PI / 2;  // from twelve o'clock, clockwise
    for (size_t c = 0; c < totals.size(); ++c) {
        if (!(totals[c] > 0)) continue;
        // The sweep is the category's share of a full turn: 25 out of a sum of 100 gives a quarter
        // turn.
        const double sweep = 2 * M_PI * totals[c] / sum;
        // The colour is chosen by category index, so legend swatch i matches slice i even when
        // earlier slices are skipped.
        SetSource(dc.cr, SeriesColor(c));
        cairo_move_to(dc.cr, cx, cy);
        cairo_arc(dc.cr, cx, cy, radius, angle, angle + sweep);
        cairo_close_path(dc.cr);
        cairo_fill(dc.cr);
        angle += sweep;
    }
    // The legend starts just right of the circle and lists every category, including those whose
    // slice was skipped.
    const double legendX = box.x + 2 * radius + kGapMm;
    DrawLegend(dc, data.categories, points, legendX, box.y, box.x + box.width - legendX, box.y + box.height);
}

}  // namespace

bool IsChartRecord(const Value& record) {
    // A "celdas" hash alone is enough here; without rows, ReadChartData returns no categories and
    // DrawChart draws nothing.
    return HGet(record, "puntos").IsArray() || HGet(record, "celdas").IsHash();
}

void DrawChart(const DrawContext& dc, const Value& record, const Box& box) {
    const ChartData data = ReadChartData(record);
    // Returning here ensures the plots never divide by a zero category count.
    if (data.categories.empty() || data.series.empty() || box.Empty()) return;
    const Plot plot = PlotOf(RecordText(record, "tipo"));
    if (plot == Plot::Pie)
        DrawPie(dc, data, box);
    else
        DrawAxesChart(dc, data, box, plot);
}

}  // namespace tarnik::render
