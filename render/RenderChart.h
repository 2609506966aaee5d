// Chart records drawn as simple bar, line and pie plots from the data the chart object computed.
//
// A chart record's "tipo" is the chart's kind, whatever the template called it, so a record is a
// chart by its data: a "puntos" array (one {"label", "value"} per detail record) or a crosstab
// ("filas", "columnas", "celdas"). The kind picks the plot (kChartPlots in RenderChart.cpp, any
// letter case): "line"/"lineas" a line per series, "pie"/"tarta"/"sectores" a pie, anything else
// ("chart", "bar", "crosstab", ...) bars.
//
// Series: points give one series, a bar (or point, or slice) per record, labelled by "label".
// A crosstab gives a category per row ("filas" labels) and a series per column ("columnas"
// labels), each value the cell's sum (0 for a missing cell); summary rows and columns (keys
// "__summary_row_N", "__summary_col_N") are left out, as they would dwarf what they sum. A pie
// plots each category's total over the series; slices below or at 0 are left out.
//
// Layout inside the record's box (mm): bars and lines get a value axis from 0 (or the lowest
// value, when below 0) to the highest value on round ticks, with light grid lines, and the
// category labels under the plot (every k-th one when they would overlap); a legend of the series
// goes on the right when there are several. A pie fills the left of the box with its legend on the
// right. Text is the chart's sans-serif at a size that follows the box. Series and slices take
// the colours of kChartColors in order, starting again after the last.
//
// Failure channel: values only. Unreadable values count as 0; a chart without data, values whose
// range or sum a double cannot hold, or a box too small to hold a plot, draws nothing. Nothing
// here throws.
#pragma once

#include "core/value.h"
#include "render/RenderSupport.h"

namespace tarnik::render {

// The colours series and slices take, in order.
constexpr Rgba kChartColors[] = {
    {0.122, 0.400, 0.678, 1},  // blue
    {0.898, 0.451, 0.094, 1},  // orange
    {0.255, 0.627, 0.275, 1},  // green
    {0.776, 0.157, 0.157, 1},  // red
    {0.510, 0.353, 0.710, 1},  // purple
    {0.518, 0.361, 0.294, 1},  // brown
    {0.847, 0.451, 0.718, 1},  // pink
    {0.478, 0.478, 0.478, 1},  // grey
};

// True when the record carries chart data ("puntos" as an array, or "celdas" as a hash).
bool IsChartRecord(const Value& record);
// Draws the chart record inside its box (rotation and opacity are applied by the caller).
void DrawChart(const DrawContext& dc, const Value& record, const Box& box);

}  // namespace tarnik::render
