// Tests of the chart records: bars as tall as their values (below the axis for negative ones),
// lines through their values, pie slices in the share of their values, crosstabs as a series per
// column without their summaries, charts of any kind drawn through the page, and bad or empty data
// drawn as nothing without a fault.
#include "render/RenderChart.h"

#include <gtest/gtest.h>

#include "engine/TChart.h"
#include "tests/ObjectRunContext.h"
#include "tests/RenderCanvas.h"

namespace tarnik {
namespace {

using test::Canvas;
using test::Pixel;

Pixel ColorPixel(size_t i) {
    const render::Rgba& c = render::kChartColors[i];
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
}

// A vertical band of pixels in one colour: a bar, as the columns it spans and its top and bottom rows.
struct Band {
    int left, right, top, bottom;
    int Height() const { return bottom - top + 1; }
};

// The bands of the colour from left to right: runs of columns holding it, each with the highest
// and lowest row where it shows.
std::vector<Band> Bands(const Canvas& canvas, const Pixel& colour) {
    // Edges fall inside pixels: only pixels wholly of the colour count, so a band may lose a pixel
    // at either end.
    std::vector<Band> bands;
    bool inBand = false;
    for (int x = 0; x < canvas.Width(); ++x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < canvas.Height(); ++y) {
            if (!canvas.At(x, y).Near(colour, 4)) continue;
            if (top < 0) top = y;
            bottom = y;
        }
        if (top < 0) {
            inBand = false;
            continue;
        }
        if (!inBand) bands.push_back({x, x, top, bottom});
        Band& band = bands.back();
        band.right = x;
        band.top = std::min(band.top, top);
        band.bottom = std::max(band.bottom, bottom);
        inBand = true;
    }
    return bands;
}

// How many pixels of the canvas are the colour.
int CountColour(const Canvas& canvas, const Pixel& colour) {
    int n = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) n += canvas.At(x, y).Near(colour, 4);
    return n;
}

std::string Chart(std::string_view kind, std::string_view data) {
    return R"({"tipo":")" + std::string(kind) + R"(","x":0,"y":0,"ancho":100,"alto":60,)" + std::string(data) + R"(,"spec":{}})";
}

TEST(RenderChartTest, BarsAreAsTallAsTheirValuesFromTheZeroLine) {
    struct Row {
        const char* id;
        const char* points;
        std::vector<double> heights;  // relative to the first bar
        bool belowFirst;              // the second bar hangs below the first one's foot
    };
    const Row rows[] = {
        {"positive", R"([{"label":"A","value":1},{"label":"B","value":3},{"label":"C","value":2}])", {1, 3, 2}, false},
        {"negative", R"([{"label":"A","value":2},{"label":"B","value":-1}])", {1, 0.5}, true},
        {"texts read as numbers", R"([{"label":"A","value":"4"},{"label":"B","value":2}])", {1, 0.5}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        for (const char* kind : {"chart", "bar", "BAR"}) {
            SCOPED_TRACE(kind);
            Canvas canvas(100, 60, 4);
            canvas.Draw(Chart(kind, std::string(R"("puntos":)") + row.points));
            std::vector<Band> bars = Bands(canvas, ColorPixel(0));
            ASSERT_EQ(bars.size(), row.heights.size());
            for (size_t i = 1; i < bars.size(); ++i)
                EXPECT_NEAR(bars[i].Height(), bars[0].Height() * row.heights[i], 2 + 2 * row.heights[i]) << i;
            if (row.belowFirst) EXPECT_NEAR(bars[1].top, bars[0].bottom + 1, 1);
            else EXPECT_NEAR(bars[1].bottom, bars[0].bottom, 1);
            EXPECT_TRUE(canvas.Warnings().empty());
        }
    }
}

TEST(RenderChartTest, LinesRunThroughTheirValues) {
    Canvas canvas(100, 60, 10);  // the line several pixels wide, so its core is of the colour throughout
    canvas.Draw(Chart("line", R"("puntos":[{"label":"A","value":1},{"label":"B","value":3},{"label":"C","value":1}])"));
    std::vector<Band> line = Bands(canvas, ColorPixel(0));
    ASSERT_EQ(line.size(), 1u);
    // The marker of the middle point stands above the others: the band's top is in its middle third.
    const int width = line[0].right - line[0].left;
    int topX = -1;
    for (int x = line[0].left; x <= line[0].right && topX < 0; ++x)
        if (canvas.At(x, line[0].top).Near(ColorPixel(0), 4)) topX = x;
    EXPECT_GT(topX, line[0].left + width / 3);
    EXPECT_LT(topX, line[0].right - width / 3);
    // The ends are at the same height, two units below the top of three.
    int leftTop = -1, rightTop = -1;
    for (int y = 0; y < canvas.Height(); ++y) {
        if (leftTop < 0 && canvas.At(line[0].left + 1, y).Near(ColorPixel(0), 4)) leftTop = y;
        if (rightTop < 0 && canvas.At(line[0].right - 1, y).Near(ColorPixel(0), 4)) rightTop = y;
    }
    EXPECT_NEAR(leftTop, rightTop, 1);
}

TEST(RenderChartTest, PieSlicesTakeTheShareOfTheirValues) {
    for (const char* kind : {"pie", "tarta"}) {
        SCOPED_TRACE(kind);
        Canvas canvas(100, 60, 4);
        canvas.Draw(Chart(kind, R"("puntos":[{"label":"A","value":1},{"label":"B","value":3},{"label":"C","value":0},)"
                                R"({"label":"D","value":-5}])"));
        const int a = CountColour(canvas, ColorPixel(0)), b = CountColour(canvas, ColorPixel(1));
        ASSERT_GT(a, 0);
        EXPECT_NEAR(static_cast<double>(b) / a, 3.0, 0.15);
        // Slices at or below 0 are left out; their legend swatches alone show.
        EXPECT_LT(CountColour(canvas, ColorPixel(3)), a / 20);
    }
}

TEST(RenderChartTest, CrosstabsPlotASeriesPerColumnWithoutSummaries) {
    Canvas canvas(100, 60, 4);
    canvas.Draw(Chart("crosstab", R"("filas":{"n":"Norte","s":"Sur","__summary_row_1":"Total"},)"
                                  R"("columnas":{"a":"2025","b":"2026","__summary_col_1":"Total"},)"
                                  R"("celdas":{"n":{"a":2,"b":4,"__summary_col_1":6},"s":{"a":1},)"
                                  R"("__summary_row_1":{"a":3,"b":4,"__summary_col_1":7}})"));
    std::vector<Band> first = Bands(canvas, ColorPixel(0)), second = Bands(canvas, ColorPixel(1));
    // A bar per row in each series, besides the legend's swatch; "s" has no "b" cell (a bar of 0).
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NEAR(first[1].Height(), first[0].Height() / 2.0, 2);
    EXPECT_NEAR(second[0].Height(), first[0].Height() * 2.0, 2);
    EXPECT_LT(first[0].right, second[0].left);  // side by side within the row
    EXPECT_EQ(CountColour(canvas, ColorPixel(2)), 0);  // no third series
}

TEST(RenderChartTest, AChartObjectsRecordIsDrawnThroughThePage) {
    ObjectRunContext run(R"({"DetalleVar":{"LINEAS":[{"Z":"Norte","V":5},{"Z":"Sur","V":5}]}})");
    Ref<TChart> chart = TChart::New();
    chart->Load(JsonDecode(R"({"cChartKind":"pie","nLeft":0,"nTop":0,"nWidth":100,"nHeight":60,)"
                           R"("hChartSpec":{"cCategoryFormula":"LINEAS.Z","cValueFormula":"LINEAS.V"}})"));
    Canvas canvas(100, 60, 4);
    render::DrawRecord(canvas.Context(), chart->GenerarRenderizable(run.Context()));
    EXPECT_NEAR(static_cast<double>(CountColour(canvas, ColorPixel(1))) / CountColour(canvas, ColorPixel(0)), 1.0, 0.1);
    EXPECT_TRUE(canvas.Warnings().empty());
    chart->End();
}

TEST(RenderChartTest, BadOrEmptyDataDrawsNothing) {
    const char* rows[] = {
        R"("puntos":[])",
        R"("puntos":[1,"x",null])",
        R"("filas":{},"columnas":{},"celdas":{})",
        R"("filas":"n","columnas":["a"],"celdas":{"n":7})",
        R"("puntos":[{"label":"A","value":1e308},{"label":"B","value":1e308},{"label":"C","value":-1e308}])",
    };
    for (const char* data : rows) {
        SCOPED_TRACE(data);
        for (const char* kind : {"bar", "line", "pie"}) {
            Canvas canvas(100, 60, 4);
            canvas.Draw(Chart(kind, data));
            EXPECT_FALSE(canvas.ColourIn(ColorPixel(0), 0, 0, 100, 60, 4)) << kind;
        }
    }
    // A box too small for a plot draws nothing either.
    Canvas tiny(10, 10, 4);
    tiny.Draw(R"({"tipo":"bar","x":0,"y":0,"ancho":2,"alto":1,"puntos":[{"label":"A","value":1}]})");
    EXPECT_FALSE(tiny.InkIn(0, 0, 10, 10));
}

}  // namespace
}  // namespace tarnik
