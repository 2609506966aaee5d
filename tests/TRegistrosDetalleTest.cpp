// Tests of TRegistrosDetalle: records read on demand equal the records built eagerly, and whole
// runs over more records than its cache holds print every record once and in order, with charts,
// Sum() and page counts reading the same records.
#include "engine/TRegistrosDetalle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TConectorDatosReg.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#include "tests/RunFixtures.h"

namespace tarnik {
namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

// ---- Records ----

// The eager reference is the record connector's list of one record per line: the fields of every
// group, keyed group "." field, with plain values.
TEST(TRegistrosDetalleTest, RecordsReadOnDemandEqualTheRecordsBuiltEagerly) {
    const Value fields = J(R"([{"grupo":"LINEAS","nombre":"NOMBRE"},{"grupo":"LINEAS","nombre":"PRECIO"},)"
                           R"({"grupo":"LINEAS","nombre":"FECHA"},{"grupo":"LINEAS","nombre":"ACTIVO"},)"
                           R"({"grupo":"IVA","nombre":"TIPO"}])");
    Value rows = Value::NewArray();
    for (int64_t i = 0; i < 700; ++i) {
        Value row = Value::NewArray();
        Array& r = row.AsArray();
        r.Append(Value("Articulo " + std::to_string(i)));
        r.Append(Value::Double(2.5 + static_cast<double>(i % 13), 2));
        r.Append(Value::Date(2461000 + i));
        r.Append(Value(i % 2 == 0));
        if (i % 5 != 0) r.Append(Value(i % 3 == 0 ? Value() : Value(21)));  // every fifth row is short
        rows.AsArray().Append(std::move(row));
    }
    Ref<TConectorDatosReg> connector = TConectorDatosReg::New();
    connector->SendDataLine(fields, rows);
    const Value eager = connector->GetRegistrosDetalleLinea();
    Ref<TRegistrosDetalle> lazy = TRegistrosDetalle::New(fields, rows);
    ASSERT_EQ(lazy->Len(), Length(eager));
    EXPECT_EQ(ValueToExpression(lazy->ToArray()), ValueToExpression(eager));
    // The same rows held compactly by an engine, and given to a connector as they are.
    Ref<TFilasDetalle> store = TFilasDetalle::New();
    for (const Value& row : rows.AsArray()) store->Append(DeepCopy(row));
    EXPECT_EQ(ValueToExpression(TRegistrosDetalle::New(fields, Value(store))->ToArray()), ValueToExpression(eager));
    Ref<TConectorDatosReg> fromStore = TConectorDatosReg::New();
    fromStore->SendDataLine(fields, Value(store));
    EXPECT_EQ(fromStore->GetTotalLine(), 700);
    EXPECT_EQ(ValueToExpression(fromStore->GetRegistrosDetalleLinea()), ValueToExpression(eager));
    EXPECT_EQ(ValueToExpression(fromStore->GetRegistrosDetalle()), ValueToExpression(connector->GetRegistrosDetalle()));
    const Value onDemand = fromStore->GetRegistrosDetalleLineaBajoDemanda();
    ASSERT_NE(ObjectAs<TRegistrosDetalle>(onDemand), nullptr);
    EXPECT_EQ(ValueToExpression(ObjectAs<TRegistrosDetalle>(onDemand)->ToArray()), ValueToExpression(eager));
    // A row that is no list is read the eager way, as from a list.
    store->Append(Value("no row"));
    fromStore->SendDataLine(fields, Value(store));
    EXPECT_TRUE(fromStore->GetRegistrosDetalleLineaBajoDemanda().IsArray());
    fromStore->End();

    // Forward, backward and far jumps, past the cache's reach and back: each read gives the record.
    std::vector<int64_t> positions;
    for (int64_t i = 0; i < 700; ++i) positions.push_back(i);
    for (int64_t i = 699; i >= 0; i -= 7) positions.push_back(i);
    for (int64_t i : {0, 512, 3, 256, 1, 699, 0}) positions.push_back(i);
    for (int64_t i : positions) {
        SCOPED_TRACE(i);
        const Value expected = eager.AsArray().At(i + 1);
        EXPECT_EQ(ValueToExpression(lazy->At(i)), ValueToExpression(expected));
        EXPECT_EQ(ValueToExpression(DetailRecordAt(Value(lazy), i)), ValueToExpression(expected));
        std::string typed, expectedTyped;
        EXPECT_TRUE(ForEachDetailField(Value(lazy), i, [&](const Value& key, const Value& value) {
            typed += std::string(key.Str()) + ":" + value.TypeLetter() + " ";
        }));
        for (const Hash::Entry& entry : expected.AsHash())
            expectedTyped += std::string(entry.key.Str()) + ":" + entry.value.TypeLetter() + " ";
        EXPECT_EQ(typed, expectedTyped);
    }
    EXPECT_TRUE(lazy->At(-1).IsNil());
    EXPECT_TRUE(lazy->At(700).IsNil());
    EXPECT_FALSE(ForEachDetailField(Value(lazy), 700, [](const Value&, const Value&) {}));
    EXPECT_EQ(DetailRecordCount(Value(lazy)), 700);
    EXPECT_EQ(ValueToExpression(lazy->Invoke("GetRegistro", std::vector<Value>{Value(3)})),
              ValueToExpression(eager.AsArray().At(4)));
    lazy->End();
    EXPECT_EQ(lazy->Len(), 0);
    connector->End();
}

TEST(TRegistrosDetalleTest, RowsThatDoNotFitTheFieldsReadAsTheRunReadsThem) {
    // A repeated key keeps its first position and takes the last value; a short row and a row
    // that is no list give nil for what they lack.
    const Value fields = J(R"([{"grupo":"L","nombre":"A"},{"grupo":"L","nombre":"B"},{"grupo":"L","nombre":"A"}])");
    const Value rows = J(R"([[1,2,3],[4],"no row",[5,6,7,8]])");
    Ref<TRegistrosDetalle> lazy = TRegistrosDetalle::New(fields, rows);
    EXPECT_EQ(ValueToExpression(lazy->ToArray()),
              R"~({{"L.A"=>3, "L.B"=>2}, {"L.A"=>NIL, "L.B"=>NIL}, {"L.A"=>NIL, "L.B"=>NIL}, {"L.A"=>7, "L.B"=>6}})~");
    // An array under the run option reads alike; its elements that are no hash hold no record.
    const Value array = J(R"([{"L.A":1},"no record"])");
    EXPECT_EQ(DetailRecordCount(array), 2);
    EXPECT_TRUE(IsDetailRecordList(array) && IsDetailRecordList(Value(lazy)));
    EXPECT_FALSE(IsDetailRecordList(Value::NewHash()));
    EXPECT_FALSE(ForEachDetailField(array, 1, [](const Value&, const Value&) {}));
    EXPECT_EQ(DetailRecordCount(Value("x")), 0);
}

// ---- Whole runs ----

// A table of nine records a page and, depending on the case, a footer of page counts fixed up
// after one pass, a formatted text of page counts measured in a first pass, a chart and Sum().
constexpr std::string_view kTable = R"j({"cType":"TTable","cId":"t","nLeft":10,"nTop":20,"nWidth":100,"nHeight":60,
  "hSections":{"detail":{"aLines":[{"nHeight":5,"aCells":[{"nWidth":100,"hContent":{"cType":"TText",
  "hObject":{"cText":"LINEAS.NOMBRE"}}}]}]}}})j";
constexpr std::string_view kFooter = R"j({"cType":"TText","cId":"hoja","nLeft":10,"nTop":280,"nWidth":80,"nHeight":6,
  "cText":"'Hoja ' + Alltrim(Str(Page())) + ' de ' + Alltrim(Str(TotalPages()))"})j";
constexpr std::string_view kFormatted = R"j({"cType":"TFormattedText","cId":"f","nLeft":100,"nTop":280,"nWidth":100,
  "nHeight":8,"aRichTextRuns":[{"cExpression":"'de ' + Alltrim(Str(TotalPages()))"}]})j";
constexpr std::string_view kChartAndSum = R"j({"cType":"TChart","cId":"grafico","nLeft":10,"nTop":100,"nWidth":190,
  "nHeight":80,"cChartKind":"bar","hChartSpec":{"cCategoryFormula":"LINEAS.NOMBRE","cValueFormula":"LINEAS.IMPORTE"}},
  {"cType":"TText","cId":"suma","nLeft":10,"nTop":200,"nWidth":80,"nHeight":6,
  "cText":"Alltrim(Str(Sum(LINEAS.IMPORTE)))"})j";

std::string Report(std::initializer_list<std::string_view> objects) {
    std::string list;
    for (std::string_view object : objects) list += (list.empty() ? "" : ",") + std::string(object);
    return R"({"nPaperWidth":210,"nPaperHeight":297,"aObjects":[)" + list + "]}";
}

// What a run printed: per page, the detail names, and the texts of the other objects by id.
struct Printed {
    std::vector<std::vector<std::string>> names;
    std::vector<std::string> pageTexts, formatted, sums;
    std::vector<Value> charts;
};

Printed RunReport(const std::string& json, int records, int64_t spoolFrom, std::string_view mode) {
    Ref<TQVEngine> engine = runfixtures::EngineWith(json, records);
    engine->nSpoolFromRecords = spoolFrom;
    const Value document = engine->RunEngine();
    auto* output = ObjectAs<TDocumentoRenderizable>(document);
    Printed printed;
    EXPECT_NE(output, nullptr) << engine->cLastError;
    if (!output) return printed;
    EXPECT_EQ(ValueString(HGet(engine->GetPerformanceDiagnostics(), "cMode")), mode);
    for (int64_t p = 1; p <= output->TotalPaginas(); ++p) {
        printed.names.emplace_back();
        const Value objects = HGet(output->GetPagina(Value(p)), "objetos");
        for (const Value& r : objects.AsArray()) {
            const std::string id = ValueString(HGet(r, "id"));
            if (id.starts_with("t_detail_") && id.ends_with("_text")) printed.names.back().push_back(ValueString(HGet(r, "texto")));
            if (id == "hoja") printed.pageTexts.push_back(ValueString(HGet(r, "texto")));
            if (id == "f") printed.formatted.push_back(JsonEncode(r));
            if (id == "suma") printed.sums.push_back(ValueString(HGet(r, "texto")));
            if (id == "grafico") printed.charts.push_back(HGet(r, "puntos"));
        }
    }
    output->End();
    engine->End();
    return printed;
}

std::vector<std::string> Flatten(const std::vector<std::vector<std::string>>& pages) {
    std::vector<std::string> all;
    for (const auto& page : pages) all.insert(all.end(), page.begin(), page.end());
    return all;
}

std::vector<std::string> Names(int records) {
    std::vector<std::string> names;
    for (int i = 1; i <= records; ++i) names.push_back("R" + std::to_string(i));
    return names;
}

// 700 records (beyond the cache) over 59 pages of twelve, spooled: one pass, one pass with the footer
// fixed up, and a measuring pass before the definitive one print the same pages.
TEST(TRegistrosDetalleTest, RunsOverMoreRecordsThanTheCachePrintEachRecordOnceOnTheSamePages) {
    constexpr int kRecords = 700;
    const Printed single = RunReport(Report({kTable}), kRecords, 100, "single-pass-no-prepagination");
    const Printed fixedUp = RunReport(Report({kTable, kFooter}), kRecords, 100, "single-pass-selective-finalization");
    const Printed twoPass = RunReport(Report({kTable, kFooter, kFormatted}), kRecords, 100, "two-pass");
    EXPECT_EQ(Flatten(single.names), Names(kRecords));
    ASSERT_EQ(single.names.size(), 59u);
    EXPECT_EQ(fixedUp.names, single.names);
    EXPECT_EQ(twoPass.names, single.names);
    for (const Printed* run : {&fixedUp, &twoPass}) {
        ASSERT_EQ(run->pageTexts.size(), 59u);
        for (size_t p = 0; p < 59; ++p) EXPECT_EQ(run->pageTexts[p], "Hoja " + std::to_string(p + 1) + " de 59");
    }
    ASSERT_EQ(twoPass.formatted.size(), 59u);
    EXPECT_NE(twoPass.formatted.back().find(R"("cText":"de 59")"), std::string::npos);
}

// A chart and Sum() read every record of a spooled run on every page.
TEST(TRegistrosDetalleTest, AChartAndSumReadEveryRecordOfASpooledRun) {
    constexpr int kRecords = 300;
    const Printed run = RunReport(Report({kTable, kChartAndSum}), kRecords, 100, "single-pass-no-prepagination");
    EXPECT_EQ(Flatten(run.names), Names(kRecords));
    ASSERT_EQ(run.charts.size(), run.names.size());
    ASSERT_EQ(run.sums.size(), run.names.size());
    const std::string total = std::to_string(kRecords * (kRecords + 1) / 2);
    std::string expectedPoints = "[";
    for (int i = 1; i <= kRecords; ++i)
        expectedPoints += R"({"label":"R)" + std::to_string(i) + R"(","value":)" + std::to_string(i) + "}" +
                          (i < kRecords ? "," : "]");
    for (size_t p = 0; p < run.charts.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(JsonEncode(run.charts[p]), expectedPoints);
        EXPECT_EQ(run.sums[p], total);
    }
}

}  // namespace
}  // namespace tarnik
