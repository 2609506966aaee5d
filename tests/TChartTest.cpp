// Tests of TChart: defaults, load rules and save order, points and crosstabs evaluated against the
// detail records (sums by row and column key, labels, summary levels, skipped definitions,
// styles), the record's keys and the settings hash passed through, the records a chart reads in a
// page-run (the run's whole list, not the page's one record) and in a report of many pages,
// visibility and End.
#include "engine/TChart.h"

#include <gtest/gtest.h>

#include <string>

#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

// Parses JSON text into a Value.
Value J(std::string_view json) {
    return JsonDecode(json);
}

// A new chart loaded from JSON text. Settings absent from the text keep their defaults.
Ref<TChart> Loaded(std::string_view json) {
    Ref<TChart> chart = TChart::New();
    chart->Load(J(json));
    return chart;
}

// Four sales lines as the connector holds them: typed values under "DetalleVar".
constexpr std::string_view kSales =
    R"({"DataVar":{"DATOS":{"PAIS":"ES"}},"DetalleVar":{"VENTAS":[)"
    R"({"ZONA":{"tipo":"caracter","valor":"Norte"},"MES":{"valor":"Ene"},"IMPORTE":{"valor":10}},)"
    R"({"ZONA":{"valor":"Sur"},"MES":{"valor":"Ene"},"IMPORTE":{"valor":5.5}},)"
    R"({"ZONA":{"valor":"Norte"},"MES":{"valor":"Feb"},"IMPORTE":{"valor":7}},)"
    R"({"ZONA":{"valor":"Norte"},"MES":{"valor":"Ene"},"IMPORTE":{"valor":1}}]}})";

// Builds a run context over the given connector data and renders the chart against it. The context
// lives only for this call.
Value Render(TChart& chart, std::string_view data = kSales) {
    ObjectRunContext run(data);
    return chart.GenerarRenderizable(run.Context());
}

// Save writes the shared object keys first, with the defaults "Grafico" and "TChart", and ends
// with lQv12WrapBefore followed by the chart's three own keys.
TEST(TChartTest, SaveWritesTheSharedKeysThenItsOwn) {
    Ref<TChart> chart = TChart::New();
    const Value saved = chart->Save();
    EXPECT_EQ(JsonEncode(HGet(saved, "cName")), R"("Grafico")");
    EXPECT_EQ(JsonEncode(HGet(saved, "cType")), R"("TChart")");
    std::string tail;
    const Hash& h = saved.AsHash();
    // Takes the last four entries, which presumes the saved hash has at least four keys.
    for (size_t i = h.Len() - 4; i < h.Len(); ++i) tail += std::string(h.Entries()[i].key.Str()) + " ";
    EXPECT_EQ(tail, "lQv12WrapBefore cChartKind hChartSpec cQv12SourceJson ");
    EXPECT_EQ(JsonEncode(HGet(saved, "cChartKind")), R"("chart")");
    EXPECT_EQ(JsonEncode(HGet(saved, "hChartSpec")), "{}");
    EXPECT_EQ(JsonEncode(HGet(saved, "cQv12SourceJson")), R"("")");
}

TEST(TChartTest, LoadReadsEachOwnKeyByItsRule) {
    struct Row {
        const char* json;
        const char* kind;    // saved, JSON
        const char* spec;    // saved, JSON
        const char* source;  // saved, JSON
    };
    // A number for kind or source is kept as its text, so 5 becomes "5". A spec that is an array
    // becomes the empty hash.
    const Row rows[] = {
        {R"({"cChartKind":"crosstab","hChartSpec":{"a":1,"x":[2]},"cQv12SourceJson":"{}"})", R"("crosstab")",
         R"({"a":1,"x":[2]})", R"("{}")"},
        {R"({"cChartKind":5,"hChartSpec":[1],"cQv12SourceJson":7})", R"("5")", "{}", R"("7")"},
        {R"({"cId":"G"})", R"("chart")", "{}", R"("")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        // Every key absent from a later load takes its default again.
        Ref<TChart> chart = Loaded(R"({"cChartKind":"bar","hChartSpec":{"k":1},"cQv12SourceJson":"old"})");
        chart->Load(J(row.json));
        const Value saved = chart->Save();
        EXPECT_EQ(JsonEncode(HGet(saved, "cChartKind")), row.kind);
        EXPECT_EQ(JsonEncode(HGet(saved, "hChartSpec")), row.spec);
        EXPECT_EQ(JsonEncode(HGet(saved, "cQv12SourceJson")), row.source);
    }
    // A value that is no hash changes nothing.
    Ref<TChart> chart = Loaded(R"({"cChartKind":"pie"})");
    // The non-hash value leaves the earlier "pie" in place.
    chart->Load(Value(3));
    EXPECT_EQ(ValueString(chart->cChartKind), "pie");
}

TEST(TChartTest, PointsGiveALabelAndAValuePerRecordThenTheFrame) {
    Ref<TChart> chart = Loaded(
        R"({"cId":"G1","nLeft":10,"nTop":20,"nWidth":80,"nHeight":40,"nZIndex":3,"nOpacity":0.5,"nRotation":90,)"
        R"("cChartKind":"bar","hChartSpec":{"cCategoryFormula":"VENTAS.ZONA + '/' + VENTAS.MES",)"
        R"("cValueFormula":"VENTAS.IMPORTE * 2","cColor":"#123456"}})");
    // Each detail record gives one point in record order, with no grouping: Norte/Ene appears
    // twice. Values are doubled, so 10, 5.5, 7 and 1 become 20, 11, 14 and 2. The frame keys
    // follow "puntos".
    const Value record = Render(*chart);
    EXPECT_EQ(JsonEncode(record),
              R"({"puntos":[{"label":"Norte/Ene","value":20},{"label":"Sur/Ene","value":11},)"
              R"({"label":"Norte/Feb","value":14},{"label":"Norte/Ene","value":2}],"id":"G1","tipo":"bar",)"
              R"("x":10,"y":20,"ancho":80,"alto":40,"zIndex":3,"opacidad":0.5,"rotacion":90,)"
              R"("spec":{"cCategoryFormula":"VENTAS.ZONA + '/' + VENTAS.MES","cValueFormula":"VENTAS.IMPORTE * 2",)"
              R"("cColor":"#123456"}})");
    // The settings hash is passed through as the object holds it.
    EXPECT_TRUE(ExactEqual(HGet(record, "spec"), chart->hChartSpec));

    // Without formulas each point is an empty label and 0; a formula giving text reads as a number.
    Ref<TChart> bare = Loaded(R"({"hChartSpec":{"cValueFormula":"'12,5'"}})");
    // Every record still yields a point without a category formula, and '12,5' is read with a
    // decimal comma as 12.5.
    EXPECT_EQ(JsonEncode(HGet(Render(*bare), "puntos")),
              R"([{"label":"","value":12.5},{"label":"","value":12.5},{"label":"","value":12.5},)"
              R"({"label":"","value":12.5}])");
}

TEST(TChartTest, WithoutDetailRecordsTheDataIsEmpty) {
    constexpr std::string_view kNoDetail = R"({"DataVar":{"DATOS":{"PAIS":"ES"}},"DetalleVar":{"VENTAS":[]}})";
    EXPECT_EQ(JsonEncode(HGet(Render(*TChart::New(), kNoDetail), "puntos")), "[]");
    // An empty detail list gives empty row, column, cell and style hashes, and these data keys
    // come before "id".
    const Value crosstab = Render(*Loaded(R"({"cChartKind":"crosstab","hChartSpec":{"cCellFormula":"1"}})"), kNoDetail);
    constexpr std::string_view kEmptyData =
        R"({"filas":{},"columnas":{},"celdas":{},"estilos":{"filas":{},"columnas":{},"celdas":{}},"id")";
    EXPECT_EQ(JsonEncode(crosstab).substr(0, kEmptyData.size()), kEmptyData);
}

TEST(TChartTest, CrosstabSumsByRowAndColumnKeyWithLabelsInFirstAppearanceOrder) {
    Ref<TChart> chart = Loaded(
        R"({"cChartKind":"crosstab","hChartSpec":{"cRowFormula":"VENTAS.ZONA","cColumnFormula":"VENTAS.MES",)"
        R"j("cCellFormula":"VENTAS.IMPORTE","cRowLabelFormula":"IIf(VENTAS.ZONA == 'Sur', 'Zona sur', '')",)j"
        R"("cColumnLabelFormula":"'Mes ' + VENTAS.MES","hRowStyle":{"negrita":true},"hCellStyle":"no hash"}})");
    // Norte Ene sums 10 and 1 to 11. The row label formula gives '' for Norte, so that label falls
    // back to the key. hRowStyle reaches every row, the non-hash hCellStyle becomes {}, and styles
    // exist only for cells that have values, so Sur has no Feb.
    const Value record = Render(*chart);
    EXPECT_EQ(JsonEncode(HGet(record, "filas")), R"({"Norte":"Norte","Sur":"Zona sur"})");
    EXPECT_EQ(JsonEncode(HGet(record, "columnas")), R"({"Ene":"Mes Ene","Feb":"Mes Feb"})");
    EXPECT_EQ(JsonEncode(HGet(record, "celdas")), R"({"Norte":{"Ene":11,"Feb":7},"Sur":{"Ene":5.5}})");
    EXPECT_EQ(JsonEncode(HGet(record, "estilos")),
              R"({"filas":{"Norte":{"negrita":true},"Sur":{"negrita":true}},"columnas":{"Ene":{},"Feb":{}},)"
              R"("celdas":{"Norte":{"Ene":{},"Feb":{}},"Sur":{"Ene":{}}}})");
    EXPECT_EQ(ValueString(HGet(record, "tipo")), "crosstab");
}

TEST(TChartTest, CrosstabDefinitionsAddSummariesAndSkipWhatTheyHide) {
    // The second definition adds a row summary at level 1 with no row formula. The third adds a
    // column summary at level 2 that counts records. The fourth and fifth are hidden, by false and
    // by "no". The sixth has a blank cell formula, so no 'X' row appears, and the non-hash entry
    // is ignored.
    Ref<TChart> chart = Loaded(
        R"({"cChartKind":"crosstab","hChartSpec":{"aDefinitions":[)"
        R"({"cRowFormula":"VENTAS.ZONA","cColumnFormula":"VENTAS.MES","cCellFormula":"VENTAS.IMPORTE",)"
        R"("hCellStyle":{"color":"#000000"}},)"
        R"({"nRowLevel":1,"cColumnFormula":"VENTAS.MES","cCellFormula":"VENTAS.IMPORTE","hRowStyle":{"fondo":"gris"}},)"
        R"({"nColumnLevel":2,"cRowFormula":"VENTAS.ZONA","cCellFormula":"1","hCellStyle":{"color":"#ff0000"}},)"
        R"({"nRowLevel":1,"lShowRowSummary":false,"cCellFormula":"100"},)"
        R"({"nColumnLevel":1,"lShowColumnSummary":"no","cCellFormula":"100"},)"
        R"({"cRowFormula":"'X'","cCellFormula":"  "},)"
        R"("not a definition"]}})");
    const Value record = Render(*chart);
    // The summary row sums each column: Ene is 10+5.5+1=16.5 and Feb is 7. The summary column
    // counts records per row: 3 for Norte and 1 for Sur.
    EXPECT_EQ(JsonEncode(HGet(record, "filas")), R"({"Norte":"Norte","Sur":"Sur","__summary_row_1":"Total"})");
    EXPECT_EQ(JsonEncode(HGet(record, "columnas")), R"({"Ene":"Ene","Feb":"Feb","__summary_col_2":"Total"})");
    EXPECT_EQ(JsonEncode(HGet(record, "celdas")),
              R"({"Norte":{"Ene":11,"Feb":7,"__summary_col_2":3},"Sur":{"Ene":5.5,"__summary_col_2":1},)"
              R"("__summary_row_1":{"Ene":16.5,"Feb":7}})");
    // Later definitions overwrite the styles of the keys they reach.
    EXPECT_EQ(JsonEncode(HGet(HGet(record, "estilos"), "celdas")),
              R"({"Norte":{"Ene":{"color":"#000000"},"Feb":{"color":"#000000"},"__summary_col_2":{"color":"#ff0000"}},)"
              R"("Sur":{"Ene":{"color":"#000000"},"__summary_col_2":{"color":"#ff0000"}},)"
              R"("__summary_row_1":{"Ene":{},"Feb":{}}})");
    // Only the second definition has a row style, and it reaches only the summary row it adds.
    EXPECT_EQ(JsonEncode(HGet(HGet(record, "estilos"), "filas")),
              R"({"Norte":{},"Sur":{},"__summary_row_1":{"fondo":"gris"}})");
}

// A page-run's connector holds one record, keyed by bare field names with typed values; the run's
// whole detail list travels in the options. The chart plots the whole list, values plain, with
// each record pushed at its index in that list.
TEST(TChartTest, InAPageRunTheChartPlotsEveryRecordOfTheRun) {
    // The connector's single record has CANT 31, a value that no point may show.
    ObjectRunContext run(R"({"DataVar":{"DATOS":{"PAIS":"ES"}},"DetalleVar":{"LINEAS":[)"
                         R"({"CANT":{"tipo":"numerico","valor":31}}]}})");
    // Fifty records keyed by the qualified name "LINEAS.CANT" with plain values from 1 to 50.
    Value records = Value::NewArray();
    for (int i = 1; i <= 50; ++i) {
        Value line = Value::NewHash();
        line.AsHash().Set("LINEAS.CANT", Value(i));
        records.AsArray().Append(std::move(line));
    }
    Value options = Value::NewHash();
    options.AsHash().Set("aRegistrosDetalleRuntime", records);
    // A base of 30 does not shift the points: the first label below is still L1.
    options.AsHash().Set("nRegistroBase", Value(30));
    options.AsHash().Set("lRegistrosDetalleGlobalRuntime", Value(true));
    options.AsHash().Set("nTotalRegistrosRuntime", Value(50));
    // Options must be set before Create builds the run.
    run.context->SetOpciones(options);
    ASSERT_NE(run.context->Create(), nullptr);

    // RecNo and RecCount give the index within the whole list and the list's length, so the labels
    // run from L1/50 to L50/50.
    Ref<TChart> chart = Loaded(R"j({"hChartSpec":{"cCategoryFormula":"'L' + AllTrim(Str(RecNo())) + '/' + AllTrim(Str(RecCount()))",)j"
                               R"("cValueFormula":"LINEAS.CANT"}})");
    const Value points = HGet(chart->GenerarRenderizable(run.Context()), "puntos");
    ASSERT_EQ(points.AsArray().Len(), 50u);
    double sum = 0;
    for (const Value& point : points.AsArray()) sum += HGet(point, "value").AsDouble();
    // 1 through 50 sum to 1275, taken from the list and not from the connector's 31.
    EXPECT_EQ(sum, 50 * 51 / 2);
    EXPECT_EQ(JsonEncode(points.AsArray().Items()[0]), R"({"label":"L1/50","value":1})");
    EXPECT_EQ(JsonEncode(points.AsArray().Items()[49]), R"({"label":"L50/50","value":50})");
    EXPECT_EQ(run.Warnings(), "[]");
}

// A report whose detail table spans pages: the chart on every page plots all 50 records of the run.
TEST(TChartTest, AChartInAReportOfManyPagesPlotsEveryRecord) {
    constexpr std::string_view kReport = R"~({"nPaperWidth":210,"nPaperHeight":297,"aObjects":[
      {"cType":"TTable","cId":"lineas","nLeft":10,"nTop":10,"nWidth":190,"nHeight":60,"hSections":{"detail":{"aLines":[
        {"nHeight":5,"aCells":[{"nWidth":190,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE"}}}]}]}}},
      {"cType":"TChart","cId":"grafico","nLeft":10,"nTop":100,"nWidth":190,"nHeight":80,"cChartKind":"bar",
       "hChartSpec":{"cCategoryFormula":"LINEAS.NOMBRE","cValueFormula":"LINEAS.IMPORTE"}}]})~";
    Ref<TQVEngine> engine = TQVEngine::New();
    // The template goes in as JSON text, and the job is opened before any detail is sent.
    engine->SetPlantillaContent(Value(kReport));
    engine->OpenJob();
    for (int i = 1; i <= 50; ++i) {
        Value line = Value::NewHash();
        line.AsHash().Set("NOMBRE", Value("R" + std::to_string(i)));
        line.AsHash().Set("IMPORTE", Value(i));
        // Each line is sent under LINEAS with bare field names; the chart's formulas read them as
        // LINEAS.NOMBRE and LINEAS.IMPORTE.
        engine->SendDetalle(Value("LINEAS"), line);
    }
    const Value output = engine->RunEngine();
    // A null here means the run gave no document, and the engine's last error is printed.
    auto* document = ObjectAs<TDocumentoRenderizable>(output);
    ASSERT_NE(document, nullptr) << engine->cLastError;
    // The test needs the detail table to spill onto more than one page.
    ASSERT_GT(document->TotalPaginas(), 1);
    for (int64_t page = 1; page <= document->TotalPaginas(); ++page) {
        SCOPED_TRACE(page);
        Value chart;
        // Finds the chart by its id among the page's objects. A page without it leaves chart nil,
        // and the IsArray check then fails.
        for (const Value& record : HGet(document->GetPagina(Value(page)), "objetos").AsArray())
            if (ValueString(HGet(record, "id")) == "grafico") chart = record;
        const Value points = HGet(chart, "puntos");
        ASSERT_TRUE(points.IsArray());
        ASSERT_EQ(points.AsArray().Len(), 50u);
        double sum = 0;
        for (const Value& point : points.AsArray()) sum += HGet(point, "value").AsDouble();
        EXPECT_EQ(sum, 50 * 51 / 2);
        EXPECT_EQ(JsonEncode(points.AsArray().Items()[49]), R"({"label":"R50","value":50})");
    }
    // End is called after all pages have been read.
    engine->End();
}

TEST(TChartTest, AHiddenChartGivesNothingAndEndKeepsSharedSettings) {
    Ref<TChart> hidden = Loaded(R"({"lVisible":false,"hChartSpec":{"cValueFormula":"1"}})");
    ObjectRunContext run(kSales);
    // lVisible false makes rendering return nil, even with formulas and data present.
    EXPECT_TRUE(hidden->GenerarRenderizable(run.Context()).IsNil());

    const Value spec = hidden->hChartSpec;
    // End gives the chart a new empty spec. The copy taken before End still holds the old
    // contents, so End does not empty the hash that the copy shares.
    hidden->End();
    EXPECT_EQ(JsonEncode(spec), R"({"cValueFormula":"1"})");
    EXPECT_EQ(JsonEncode(hidden->hChartSpec), "{}");
    EXPECT_FALSE(ExactEqual(spec, hidden->hChartSpec));
}

}  // namespace
}  // namespace tarnik
