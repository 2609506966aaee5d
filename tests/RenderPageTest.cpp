// Tests of the page drawing: records drawn through their type's drawing in page order, rotation
// and opacity per record, unknown types warned about once, and the shape records (rectangles
// filled, bordered, rounded and with shadows; ellipses; lines) read back from pixels.
#include "render/RenderPage.h"

#include <gtest/gtest.h>

#include "tests/RenderCanvas.h"

namespace tarnik {
namespace {

using test::Canvas;
using test::Pixel;

// Each row draws one record on a new 50 x 50 mm white canvas and samples points given in
// millimetres. A point close to an edge tests that drawing stays inside its stated width: for
// example 10.2 against a line of width 1 centred at 12.
TEST(RenderPageTest, ShapesFillTheirBoxesWithTheirColours) {
    struct Row {
        const char* name;
        const char* record;
        std::vector<std::pair<std::pair<double, double>, Pixel>> expected;  // point (mm) -> colour
    };
    // The shadow of size 3 behind the box 10..20 reaches 23, so (21.5, 21.5) shows only shadow:
    // black at half alpha over white, about 128. The rotated row turns a 30 x 10 box centred at
    // (25, 25) into one that spans x 20..30 and y 10..40. With redondeoMm 4, the corner point
    // (10.5, 10.5) lies about 4.95 mm from the arc centre (14, 14), outside the radius, while (14,
    // 10.5) is on the straight top edge.
    const Row rows[] = {
        {"rectangle: fill inside, border on the edge, white outside",
         R"({"tipo":"rectangulo","x":10,"y":10,"ancho":20,"alto":10,"colorFondo":"#ff0000","colorBorde":"#0000ff","grosorBorde":1})",
         {{{20, 15}, test::kRed}, {{10, 15}, test::kBlue}, {{5, 5}, test::kWhite}, {{31, 15}, test::kWhite}}},
        {"rectangle with only its top border drawn",
         R"({"tipo":"rectangulo","x":10,"y":10,"ancho":20,"alto":10,"colorFondo":"transparent","colorBorde":"#0000ff",)"
         R"("grosorBorde":1,"bordeSuperior":true,"bordeDerecho":false,"bordeInferior":false,"bordeIzquierdo":false})",
         {{{20, 10}, test::kBlue}, {{10, 15}, test::kWhite}, {{20, 20}, test::kWhite}, {{20, 15}, test::kWhite}}},
        {"fully rounded rectangle leaves its corners empty",
         R"({"tipo":"rectangulo","x":10,"y":10,"ancho":20,"alto":20,"colorFondo":"#ff0000","grosorBorde":0,"redondeo":50})",
         {{{10.5, 10.5}, test::kWhite}, {{20, 20}, test::kRed}, {{20, 10.5}, test::kRed}}},
        {"a corner radius in millimetres, as table lines give it",
         R"({"tipo":"rectangulo","x":10,"y":10,"ancho":30,"alto":20,"colorFondo":"#ff0000","grosorBorde":0,"redondeo":0,"redondeoMm":4})",
         {{{10.5, 10.5}, test::kWhite}, {{14, 10.5}, test::kRed}, {{10.5, 14}, test::kRed}}},
        {"ellipse: centre filled, box corner empty",
         R"({"tipo":"elipse","x":10,"y":10,"ancho":30,"alto":10,"colorFondo":"#0000ff","grosorBorde":0,"redondeo":50})",
         {{{25, 15}, test::kBlue}, {{11, 11}, test::kWhite}, {{39, 15}, test::kBlue}}},
        {"horizontal line through the middle of its box",
         R"({"tipo":"linea","x":10,"y":10,"ancho":30,"alto":4,"color":"#ff0000","grosor":1,"orientacion":"horizontal"})",
         {{{25, 12}, test::kRed}, {{25, 10.2}, test::kWhite}, {{41, 12}, test::kWhite}}},
        {"vertical line",
         R"({"tipo":"linea","x":10,"y":10,"ancho":4,"alto":30,"color":"#0000ff","grosor":1,"orientacion":"vertical"})",
         {{{12, 25}, test::kBlue}, {{10.2, 25}, test::kWhite}}},
        {"shadow offset right and down, half transparent by default",
         R"({"tipo":"rectangulo","x":10,"y":10,"ancho":10,"alto":10,"colorFondo":"#0000ff","grosorBorde":0,)"
         R"("sombraTamano":3,"sombraColor":"#000000"})",
         {{{15, 15}, test::kBlue}, {{21.5, 21.5}, Pixel{128, 128, 128}}, {{9, 9}, test::kWhite}}},
        {"rotation of 90 degrees about the centre turns a wide box tall",
         R"({"tipo":"rectangulo","x":10,"y":20,"ancho":30,"alto":10,"colorFondo":"#ff0000","grosorBorde":0,"rotacion":90})",
         {{{25, 12}, test::kRed}, {{25, 38}, test::kRed}, {{12, 25}, test::kWhite}, {{38, 25}, test::kWhite}}},
        {"opacity blends the record with the page",
         R"({"tipo":"rectangulo","x":10,"y":10,"ancho":10,"alto":10,"colorFondo":"#000000","grosorBorde":0,"opacidad":0.5})",
         {{{15, 15}, Pixel{128, 128, 128}}}},
        {"opacity 0 draws nothing",
         R"({"tipo":"rectangulo","x":10,"y":10,"ancho":10,"alto":10,"colorFondo":"#000000","opacidad":0})",
         {{{15, 15}, test::kWhite}}},
        {"fill opacity and an upper-case colour",
         R"({"tipo":"rectangulo","x":10,"y":10,"ancho":10,"alto":10,"colorFondo":"#0000FF","grosorBorde":0,"opacidadRelleno":0.5})",
         {{{15, 15}, Pixel{127, 127, 255}}}},
    };
    for (const Row& row : rows) {
        // The outer trace names the failing row, and the inner trace adds the sampled point.
        SCOPED_TRACE(row.name);
        // A new canvas for each row keeps one row's ink out of the next row's samples.
        Canvas canvas(50, 50);
        canvas.Draw(row.record);
        for (const auto& [point, colour] : row.expected) {
            SCOPED_TRACE(testing::Message() << "at " << point.first << "," << point.second);
            // Each channel may differ by 3, because blending and antialiasing round halves
            // differently; the streamed pixel prints the actual colour on failure. Half fill
            // opacity of blue over white gives red and green of 255 x 0.5, which is 127.
            EXPECT_TRUE(canvas.AtMm(point.first, point.second).Near(colour, 3)) << canvas.AtMm(point.first, point.second);
        }
        // Every row is well formed, so no row may leave a warning.
        EXPECT_TRUE(canvas.Warnings().empty());
    }
}

// The two squares overlap. (15, 15) lies in both, so blue there shows that the second record is
// drawn after, and over, the first.
TEST(RenderPageTest, RecordsAreDrawnInPageOrder) {
    Canvas canvas(30, 30);
    render::DrawPage(canvas.Context(), JsonDecode(R"({"objetos":[
        {"tipo":"rectangulo","x":0,"y":0,"ancho":20,"alto":20,"colorFondo":"#ff0000","grosorBorde":0},
        {"tipo":"rectangulo","x":10,"y":10,"ancho":20,"alto":20,"colorFondo":"#0000ff","grosorBorde":0}]})"));
    EXPECT_EQ(canvas.AtMm(5, 5), test::kRed);
    EXPECT_EQ(canvas.AtMm(15, 15), test::kBlue);
    EXPECT_EQ(canvas.AtMm(25, 25), test::kBlue);
}

// Only objects count as records: the bare 7, "texto" and null add no warning. The repeated
// grafico_barras type is warned about once, and a record without tipo is warned about under the
// empty type name.
TEST(RenderPageTest, UnknownTypesAreSkippedWithOneWarningEach) {
    Canvas canvas(30, 30);
    render::DrawPage(canvas.Context(), JsonDecode(R"({"objetos":[
        {"tipo":"grafico_barras","x":0,"y":0,"ancho":20,"alto":20},
        7, "texto", null,
        {"tipo":"grafico_barras","x":0,"y":0,"ancho":20,"alto":20},
        {"x":0,"y":0,"ancho":20,"alto":20},
        {"tipo":"rectangulo","x":0,"y":0,"ancho":10,"alto":10,"colorFondo":"#ff0000","grosorBorde":0}]})"));
    EXPECT_EQ(canvas.Warnings(), (std::vector<std::string>{R"(Registros de tipo "grafico_barras" sin dibujo: no se dibujan.)",
                                                           R"(Registros de tipo "" sin dibujo: no se dibujan.)"}));
    // The skipped entries do not stop the valid record after them from drawing.
    EXPECT_EQ(canvas.AtMm(5, 5), test::kRed);
    // HasRecordDrawer reports whether a type has a drawing: barcode has one and tabla does not.
    EXPECT_TRUE(render::HasRecordDrawer("barcode"));
    EXPECT_FALSE(render::HasRecordDrawer("tabla"));
}

// Every record here but the last has some odd value: zero and negative sizes, strings where
// numbers go, 1e300 coordinates, bad colours or huge shadows. Each must be drawn or skipped
// without a crash.
TEST(RenderPageTest, OddValuesNeitherCrashNorSpoilLaterRecords) {
    Canvas canvas(30, 30);
    render::DrawPage(canvas.Context(), JsonDecode(R"j({"objetos":[
        {"tipo":"elipse","x":5,"y":5,"ancho":0,"alto":10,"colorFondo":"#000000"},
        {"tipo":"rectangulo","x":"abc","y":-5,"ancho":-10,"alto":1e300,"colorFondo":"#000000","rotacion":"x"},
        {"tipo":"linea","x":1e300,"y":1e300,"ancho":1e300,"alto":0,"color":"#000000","grosor":1e300},
        {"tipo":"rectangulo","x":0,"y":0,"ancho":10,"alto":10,"colorFondo":"rgba(1,2,3,0)","colorBorde":"#zzzzzz",)j"
        R"j("redondeo":-4,"sombraTamano":1e9,"sombraTransparencia":-5,"rotacion":1e300,"opacidad":"mucha"},
        {"tipo":"texto","x":0,"y":0,"ancho":-1,"alto":-1,"texto":"x","tamano":-3,"colorFondo":"transparent"},
        {"tipo":"rectangulo","x":20,"y":20,"ancho":10,"alto":10,"colorFondo":"#ff0000","grosorBorde":0}]})j"));
    // The last, well-formed record still appears in red where it was placed, so none of the odd
    // records before it stopped it being drawn.
    EXPECT_EQ(canvas.AtMm(25, 25), test::kRed);
}

}  // namespace
}  // namespace tarnik
