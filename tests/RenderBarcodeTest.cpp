// Tests of the barcode records: equal whole-pixel modules on pixel edges in raster output, exact
// fractions in vector output, every symbology read back by an independent decoder from a page
// rendered at 300 dpi, and error records drawn as the placeholder with a warning.
#include "render/RenderBarcode.h"

#include <gtest/gtest.h>

#include "engine/TBarcodeUtil.h"
#include "engine/TQVBarcode.h"
#include "render/RenderDocument.h"
#include "tests/BarcodeScan.h"
#include "tests/ObjectRunContext.h"
#include "tests/RenderCanvas.h"

namespace tarnik {
namespace {

using test::Canvas;

constexpr double kPixelsPerMm300Dpi = 300 / 25.4;

// The widths in pixels of the runs of dark and light pixels along row y, from x0 to x1.
std::vector<int> RunWidths(const Canvas& canvas, int y, int x0, int x1) {
    std::vector<int> widths;
    bool dark = !canvas.At(x0, y).IsWhite();
    int start = x0;
    for (int x = x0; x <= x1; ++x) {
        bool here = x < x1 && !canvas.At(x, y).IsWhite();
        if (x == x1 || here != dark) {
            widths.push_back(x - start);
            start = x;
            dark = here;
        }
    }
    return widths;
}

TEST(RenderBarcodeTest, LinearModulesAreWholePixelsOnPixelEdgesAt300Dpi) {
    // 20 modules in 21 mm at 300 dpi: 248 pixels, 12 whole pixels per module.
    Canvas canvas(30, 20, kPixelsPerMm300Dpi);
    canvas.Draw(R"({"tipo":"barcode","x":4.5,"y":2,"ancho":21,"alto":10,"bits":"1011001110001111","margenIzquierdoModulos":2,)"
                R"("margenDerechoModulos":2,"color":"#000000","colorFondo":"#ffffff","mostrarTexto":false})");
    const int y = static_cast<int>(7 * kPixelsPerMm300Dpi);
    std::vector<int> runs = RunWidths(canvas, y, 0, canvas.Width());
    ASSERT_GE(runs.size(), 3u);
    // Inner runs: 1,1,2,2,3,3,4 modules (bars and spaces alternating from the first bar).
    std::vector<int> inner(runs.begin() + 1, runs.end() - 1);
    EXPECT_EQ(inner, (std::vector<int>{12, 12, 24, 24, 36, 36, 48}));
    // Every pixel is fully dark or fully light: no edge falls inside a pixel.
    for (int x = 0; x < canvas.Width(); ++x) {
        test::Pixel p = canvas.At(x, y);
        EXPECT_TRUE(p == test::kBlack || p == test::kWhite) << x << " " << p;
    }
}

TEST(RenderBarcodeTest, MatrixModulesAreWholePixelSquaresAndExactInVectorOutput) {
    const char* record = R"({"tipo":"barcode","x":2,"y":2,"ancho":10,"alto":10,"matriz":["101","010","111"],)"
                         R"("margenModulos":1,"color":"#000000","colorFondo":"#ffffff","mostrarTexto":false})";
    // Raster: 5 modules in 118 pixels give 23-pixel modules, centred on whole pixels.
    Canvas raster(14, 14, kPixelsPerMm300Dpi);
    raster.Draw(record, true);
    const int top = static_cast<int>(std::lround(2 * kPixelsPerMm300Dpi + (118 - 115) / 2.0)) + 23;
    std::vector<int> firstRow = RunWidths(raster, top + 11, 0, raster.Width());
    EXPECT_EQ(std::vector<int>(firstRow.begin() + 1, firstRow.end() - 1), (std::vector<int>{23, 23, 23}));
    std::vector<int> lastRow = RunWidths(raster, top + 2 * 23 + 11, 0, raster.Width());
    EXPECT_EQ(std::vector<int>(lastRow.begin() + 1, lastRow.end() - 1), (std::vector<int>{69}));
    // Vector: 2 mm modules exactly, their edges where the fractions put them.
    Canvas vector(14, 14, 10);
    vector.Draw(record, false);
    EXPECT_EQ(vector.AtMm(4.05, 4.05), test::kBlack);
    EXPECT_EQ(vector.AtMm(3.95, 4.05), test::kWhite);
    EXPECT_EQ(vector.AtMm(6.05, 4.05), test::kWhite);
    EXPECT_EQ(vector.AtMm(9.95, 9.95), test::kBlack);
}

TEST(RenderBarcodeTest, EverySymbologyDecodesFromAPageAt300Dpi) {
    if (!test::HaveProgram("zbarimg") || !test::HaveProgram("dmtxread")) GTEST_SKIP() << "decoders not installed";
    struct Row {
        const char* symbology;
        const char* text;
        const char* decoded;
        const char* decoder;
    };
    const Row rows[] = {
        {"EAN13", "590123412345", "5901234123457", test::kZbarRaw},
        {"EAN8", "9638507", "96385074", test::kZbarRaw},
        {"CODE128", "Tarnik-128 ok", "Tarnik-128 ok", test::kZbarRaw},
        {"QR", "https://example.com/factura/2026/0001", "https://example.com/factura/2026/0001", test::kZbarRaw},
        {"DATAMATRIX", "LOTE 42-ABC", "LOTE 42-ABC", test::kDmtxRaw},
    };
    Ref<TBarcodeUtil> util = TBarcodeUtil::New();
    test::TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.symbology);
        Value record = util->Crear(Value(row.text), Value(row.symbology));
        Hash& h = record.AsHash();
        h.Set("x", Value(10));
        h.Set("y", Value(10));
        h.Set("ancho", Value(50));
        h.Set("alto", Value(30));
        h.Set("color", Value("#000000"));
        h.Set("colorFondo", Value("#ffffff"));
        h.Set("tamano", Value(8));
        Value page = Value::NewArray();
        page.AsArray().Append(record);
        Ref<TDocumentoRenderizable> document = TDocumentoRenderizable::New(Value(70), Value(50));
        document->AddPagina(page);
        render::RenderResult result =
            render::RenderDocument(*document, {render::OutputFormat::Png, folder.File("code.png"), 300});
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.warnings.empty());
        std::optional<std::string> read = test::RunCapture(std::string(row.decoder) + " '" + folder.File("code.png") + "' 2>/dev/null");
        ASSERT_TRUE(read.has_value());
        std::string got = *read;
        while (!got.empty() && got.back() == '\n') got.pop_back();
        EXPECT_EQ(got, row.decoded);
    }
}

TEST(RenderBarcodeTest, RecordsWithoutSymbolGiveThePlaceholderAndAWarning) {
    ObjectRunContext run;
    Ref<TQVBarcode> barcode = TQVBarcode::New();
    barcode->Load(JsonDecode(R"({"cId":"B1","nLeft":5,"nTop":5,"nWidth":40,"nHeight":20,"cContent":"\"12\"","cBarcodeType":"EAN13"})"));
    Canvas canvas(50, 50);
    render::DrawRecord(canvas.Context(), barcode->GenerarRenderizable(run.Context()));
    canvas.Draw(R"({"tipo":"barcode","id":"B2","x":5,"y":30,"ancho":40,"alto":10,"bits":"","matriz":[]})");
    EXPECT_EQ(canvas.Warnings(), (std::vector<std::string>{"Codigo de barras no dibujado en B1: EAN-13 debe contener 12 o 13 digitos.",
                                                           "Codigo de barras no dibujado en B2: sin barras ni matriz"}));
    EXPECT_TRUE(canvas.AtMm(10, 8).Near(test::Pixel{230, 230, 230}, 3));
}

}  // namespace
}  // namespace tarnik
