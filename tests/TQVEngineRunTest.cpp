// TQVEngine runs: validation, the choice of run mode, the page loop (carried totals, continuations,
// diagnostics, spooling), label runs with a first label, cancellation, the failures that must not
// pass for success (stall, composition error), the label print layout, the first-label setting and
// the placeholders Print and Export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#include "tests/RunFixtures.h"

using namespace tarnik;
using namespace tarnik::runfixtures;

namespace {

// A header with the customer, the detail list between, a footer with the running total.
constexpr std::string_view kReport = R"~({"nPaperWidth":210,"nPaperHeight":297,
  "hAcumVars":{"TOTAL":{"formula":"LINEAS.IMPORTE"}},"aObjects":[
  {"cType":"TText","cId":"cliente","nLeft":10,"nTop":5,"nWidth":100,"nHeight":8,"cText":"DATOS.CLIENTE"},
  {"cType":"TText","cId":"total","nLeft":10,"nTop":280,"nWidth":100,"nHeight":8,"cText":"SUM.TOTAL"}]})~";

// Label sheet of 2 columns by 2 rows of 50×25 labels, offset by 5 and 3, so 4 labels fit per
// sheet; the text sits 1 and 16 inside each label.
constexpr std::string_view kLabels = R"~({"cDocumentKind":"label","nPaperWidth":100,"nPaperHeight":50,
  "hLabelLayout":{"nColumns":2,"nRows":2,"nLabelWidth":50,"nLabelHeight":25,"nMarginLeft":5,"nMarginTop":3},
  "aObjects":[{"cType":"TText","cId":"nombre","nLeft":1,"nTop":16,"nWidth":40,"nHeight":5,"cText":"LINEAS.NOMBRE"}]})~";

std::string Text(const Value& v) {
    return ValueString(v);
}

// ValueToExpression renders values in expression form, such as ".T.", "NIL" or "4", where Text
// gives the plain string.
std::string Diagnostic(const Value& hash, std::string_view key) {
    return ValueToExpression(HGet(hash, key));
}

// TMPDIR pointing at a new empty directory while the object lives, so the spool files found there
// are the run's.
class PrivateTmpdir {
public:
    // Saves any TMPDIR that was already set, so the destructor can put it back.
    PrivateTmpdir() {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnik_runtest_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the directory it created.
        if (mkdtemp(pattern.data())) dir_ = pattern;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    // Copies are deleted; two objects would each restore TMPDIR and remove the same directory.
    PrivateTmpdir(const PrivateTmpdir&) = delete;
    PrivateTmpdir& operator=(const PrivateTmpdir&) = delete;
    // TMPDIR is restored or unset before the directory goes, and remove_all also takes any files a
    // run left in it.
    ~PrivateTmpdir() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::filesystem::remove_all(dir_);
    }
    // Counts only the entries directly inside the directory, not those in subdirectories.
    size_t Files() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
    }

private:
    std::string dir_;
    std::optional<std::string> old_;
};

}  // namespace

// The mode is chosen by what the template asks of the page count. No detail records or a label
// document give one pass. No TotalPages or LastPage gives no prepagination. TotalPages in a
// printed text or LastPage in the break condition gives selective finalization. TotalPages inside
// an object condition forces two passes.
TEST(TQVEngineRunTest, ModeFollowsTheTemplateAndTheInput) {
    struct Row {
        const char* name;
        std::string_view json;
        int records;
        const char* mode;
    };
    const std::string selective = ReplaceAll(kReport, "\"SUM.TOTAL\"", "\"Alltrim(Str(TotalPages()))\"");
    const std::string lastPageBreak =
        ReplaceAll(kReport, "\"aObjects\"", "\"cPageBreakCondition\":\"LastPage()\",\"aObjects\"");
    const std::string conditioned =
        ReplaceAll(kReport, "\"cText\":\"SUM.TOTAL\"", "\"cText\":\"SUM.TOTAL\",\"cCondition\":\"TotalPages() > 1\"");
    const Row rows[] = {
        {"no detail", R"~({"aObjects":[{"cType":"TText","cText":"DATOS.CLIENTE"}]})~", 0, "single-pass-label-or-no-detail"},
        {"labels", kLabels, 2, "single-pass-label-or-no-detail"},
        {"no page count", kReport, 4, "single-pass-no-prepagination"},
        {"total in a text", selective, 4, "single-pass-selective-finalization"},
        {"LastPage in a break condition", lastPageBreak, 4, "single-pass-selective-finalization"},
        {"total in a condition", conditioned, 4, "two-pass"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<DetailList> list = DetailList::New();
        // The detail list is passed only to rows that send records; the "no detail" row sends
        // none.
        Ref<TQVEngine> engine = EngineWith(row.json, row.records, row.records ? list : Ref<DetailList>(), 1);
        const Value document = engine->RunEngine();
        EXPECT_TRUE(document.IsObject()) << engine->cLastError;
        EXPECT_EQ(Text(HGet(engine->GetPerformanceDiagnostics(), "cMode")), row.mode);
        EXPECT_EQ(engine->cLastError, "");
        engine->End();
    }
}

// No detail list is sent, so one page carries the value sent for DATOS.CLIENTE, and the paper
// width 80 reaches the document's nAncho.
TEST(TQVEngineRunTest, ReportWithoutDetailShowsTheSentValue) {
    Ref<TQVEngine> engine =
        EngineWith(R"~({"nPaperWidth":80,"aObjects":[{"cType":"TText","cId":"c","cText":"DATOS.CLIENTE"}]})~", 0);
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(PageTexts(document, 1), "c=ACME");
    EXPECT_EQ(Text(ObjectAs<TDocumentoRenderizable>(document)->nAncho), "80");
    EXPECT_TRUE(engine->GetDocumento().IsObject());
    // A run without a page loop leaves the pagination diagnostics as they were.
    EXPECT_EQ(Text(HGet(engine->GetPaginationDiagnostics(), "cTerminationReason")), "not-started");
    engine->End();
}

// Neither DATOS variable was ever sent, so validation fails before any page is built; the error
// names both, and the mode is validation-error.
TEST(TQVEngineRunTest, MissingVariablesFailWithTheirNames) {
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetPlantillaContent(Value(R"~({"aObjects":[{"cType":"TText","cText":"DATOS.CLIENTE + DATOS.IMPORTE"}]})~"));
    engine->OpenJob();
    EXPECT_TRUE(engine->RunEngine().IsNil());
    EXPECT_NE(engine->cLastError.find("DATOS.CLIENTE"), std::string::npos);
    EXPECT_NE(engine->cLastError.find("DATOS.IMPORTE"), std::string::npos);
    EXPECT_EQ(Text(HGet(engine->GetPerformanceDiagnostics(), "cMode")), "validation-error");
    engine->End();
}

// Seven records at three per page make three page runs. The total runs on across pages rather than
// restarting: 6 after R1–R3, 21 after R6, 28 after R7. The row ids keep counting from r3 on page
// 2.
TEST(TQVEngineRunTest, PageLoopCarriesTotalsAndRecordsAcrossPages) {
    Ref<DetailList> list = DetailList::New();
    Ref<TQVEngine> engine = EngineWith(kReport, 7, list, 1);
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    ASSERT_EQ(PageCount(document), 3);
    // Each page-run starts where the last stopped, with the totals it ended with.
    EXPECT_EQ(PageTexts(document, 1), "cliente=ACME | lista_detail_r0_0_0_text=R1 | lista_detail_r1_0_0_text=R2 | "
                                      "lista_detail_r2_0_0_text=R3 | total=6");
    EXPECT_EQ(PageTexts(document, 2), "cliente=ACME | lista_detail_r3_0_0_text=R4 | lista_detail_r4_0_0_text=R5 | "
                                      "lista_detail_r5_0_0_text=R6 | total=21");
    EXPECT_EQ(PageTexts(document, 3), "cliente=ACME | lista_detail_r6_0_0_text=R7 | total=28");

    const Value pagination = engine->GetPaginationDiagnostics();
    EXPECT_EQ(JsonEncode(pagination), R"({"nTotalDataLines":7,"nLastDataLine":7,"nPages":3,)"
                                      R"("cTerminationReason":"all-data-consumed","lLastPageSplit":false,)"
                                      R"("nLastPageSplitPages":0})");
    const Value performance = engine->GetPerformanceDiagnostics();
    // One page execution per page.
    EXPECT_EQ(Diagnostic(performance, "nPageExecutions"), "3");
    EXPECT_GE(HGet(performance, "nTotalMs").AsDouble(), HGet(performance, "nPageEngineMs").AsDouble());
    // The engine's own input and options are untouched by the run.
    EXPECT_FALSE(engine->hOpcionesRuntime.AsHash().Has("nRegistroBase"));
    engine->End();
}

// The footer and each row print TotalPages; setting nSpoolFromRecords to 1 makes the 10-record run
// spool its pages. Both runs must resolve 4 pages identically, so R1 shows 1/4 and R10 shows 4/4.
TEST(TQVEngineRunTest, SpooledPagesEqualPagesHeldInMemory) {
    const std::string withTotal = ReplaceAll(kReport, "\"SUM.TOTAL\"",
                                             "\"Alltrim(Str(SUM.TOTAL)) + ' / ' + Alltrim(Str(TotalPages()))\"");
    std::string signatures[2];
    for (int spool = 0; spool < 2; ++spool) {
        SCOPED_TRACE(spool);
        Ref<DetailList> list = DetailList::New();
        list->rowFormula = "LINEAS.NOMBRE + ' ' + Alltrim(Str(Page())) + '/' + Alltrim(Str(TotalPages()))";
        Ref<TQVEngine> engine = EngineWith(withTotal, 10, list, 1);
        if (spool) engine->nSpoolFromRecords = 1;
        const Value document = engine->RunEngine();
        ASSERT_TRUE(document.IsObject()) << engine->cLastError;
        auto* output = ObjectAs<TDocumentoRenderizable>(document);
        EXPECT_EQ(output->IsPageSpooling(), spool == 1);
        signatures[spool] = JsonEncode(output->GetPaginas());
        engine->End();
    }
    EXPECT_EQ(signatures[0], signatures[1]);
    EXPECT_NE(signatures[0].find("\"R10 4/4\""), std::string::npos);
    EXPECT_NE(signatures[0].find("\"R1 1/4\""), std::string::npos);
}

// The export rows of a spooling run go to a rows file while the table exports them, in chunks;
// what a host reads back is what the same run holds in memory, and the file goes with the engine.
TEST(TQVEngineRunTest, SpooledDataTablesEqualTablesHeldInMemory) {
    // 400 detail rows, each name padded with 200 x's, so the export rows are large; the second
    // cell is IMPORTE × 1.5.
    const std::string json = R"j({"nPaperWidth":210,"nPaperHeight":297,"aObjects":[
      {"cType":"TTable","cId":"t","nLeft":10,"nTop":20,"nWidth":100,"nHeight":250,"hSections":{
        "header":{"aLines":[{"nHeight":6,"aCells":[{"nWidth":100,"hContent":{"cType":"TText","hObject":{"cText":"\"Nombre\""}}}]}]},
        "detail":{"aLines":[{"nHeight":5,"aCells":[
          {"nWidth":60,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE + ')j" +
                             std::string(200, 'x') + R"j('"}}},
          {"nWidth":40,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.IMPORTE * 1.5"}}}]}]}}}]})j";
    // TMPDIR is redirected for the whole loop, so the file count sees only this test's spool
    // files.
    const PrivateTmpdir tmpdir;
    Value tables[2];
    for (int spool = 0; spool < 2; ++spool) {
        SCOPED_TRACE(spool);
        Ref<TQVEngine> engine = EngineWith(json, 400);
        if (spool) engine->nSpoolFromRecords = 1;
        const Value document = engine->RunEngine();
        auto* output = ObjectAs<TDocumentoRenderizable>(document);
        ASSERT_NE(output, nullptr) << engine->cLastError;
        EXPECT_EQ(output->IsPageSpooling(), spool == 1);
        // In a spooling run, the first table's aRows holds a string under kRowsFileKey; in memory
        // the lookup yields no string.
        const Value stub = HGet(HGet(output->aDataTables.AsArray().At(1), "aRows"), TDocumentoRenderizable::kRowsFileKey);
        EXPECT_EQ(stub.IsString(), spool == 1);
        // The rows file exists once the spooling run has finished, and End removes it.
        EXPECT_EQ(tmpdir.Files() > 0, spool == 1);
        // GetDataTables returns the rows read back, which must match the in-memory run under deep
        // equality, serialization and JSON alike.
        tables[spool] = output->GetDataTables();
        EXPECT_FALSE(output->HasPageSpoolError());
        engine->End();
        EXPECT_EQ(tmpdir.Files(), 0u);
    }

    EXPECT_TRUE(DeepEqual(tables[0], tables[1]));
    EXPECT_EQ(Serialize(tables[0]), Serialize(tables[1]));
    EXPECT_EQ(JsonEncode(tables[0]), JsonEncode(tables[1]));
    const Value rows = HGet(tables[1].AsArray().At(1), "aRows");
    ASSERT_EQ(Length(rows), 400);
    // Record 400 prints R400 and its padding; 600 is record 400's IMPORTE of 400 times 1.5.
    EXPECT_EQ(ValueString(rows.AsArray().At(400).AsArray().At(1)), "R400" + std::string(200, 'x'));
    EXPECT_EQ(ValueToExpression(rows.AsArray().At(400).AsArray().At(2)), "600");
}

// A threshold of 0 spools even runs that never enter the page loop (labels, no detail), and their
// pages must still match the in-memory run.
TEST(TQVEngineRunTest, LoweredSpoolThresholdAlsoSpoolsSingleExecutions) {
    struct Row {
        const char* name;
        std::string_view json;
        int records;
    };
    const Row rows[] = {
        {"labels", kLabels, 5},
        {"no detail", R"~({"aObjects":[{"cType":"TText","cId":"c","cText":"DATOS.CLIENTE"}]})~", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string pages[2];
        for (int spool = 0; spool < 2; ++spool) {
            Ref<TQVEngine> engine = EngineWith(row.json, row.records);
            if (spool) engine->nSpoolFromRecords = 0;
            const Value document = engine->RunEngine();
            ASSERT_TRUE(document.IsObject()) << engine->cLastError;
            auto* output = ObjectAs<TDocumentoRenderizable>(document);
            EXPECT_EQ(output->IsPageSpooling(), spool == 1);
            pages[spool] = JsonEncode(output->GetPaginas());
            engine->End();
        }
        EXPECT_EQ(pages[0], pages[1]);
    }
}

// Starting at label 3 with 4 per sheet, sheet 1 fills slots 3 and 4 with R1 and R2, and R3 to R5
// go to sheet 2.
TEST(TQVEngineRunTest, LabelRunStartsAtTheFirstLabelAndFillsSheets) {
    Ref<TQVEngine> engine = EngineWith(kLabels, 5);
    engine->SetEtiquetaInicial(Value(3));
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    ASSERT_EQ(PageCount(document), 2);
    EXPECT_EQ(PageTexts(document, 1), "nombre=R1 | nombre=R2");
    EXPECT_EQ(PageTexts(document, 2), "nombre=R3 | nombre=R4 | nombre=R5");
    // Slot 3 is the first of the second row: margin plus the object's own place.
    const Value first = HGet(ObjectAs<TDocumentoRenderizable>(document)->GetPagina(Value(1)), "objetos").AsArray().At(1);
    // Slot 3 is the first column of the second row: x = margin 5 + object 1 = 6, y = margin 3 +
    // label height 25 + object 16 = 44.
    EXPECT_EQ(Text(HGet(first, "x")), "6.0");
    EXPECT_EQ(Text(HGet(first, "y")), "44.0");
    engine->End();
}

// The only difference between the two runs is a 200-character field no expression reads; the pages
// must stay byte-identical.
TEST(TQVEngineRunTest, DetailFieldsTheTemplateNeverUsesLeaveThePagesAlone) {
    std::string pages[2];
    for (int extra = 0; extra < 2; ++extra) {
        Ref<TQVEngine> engine = EngineWith(kLabels, 0);
        for (const char* name : {"Uno", "Dos"}) {
            Value line = Value::NewHash();
            line.AsHash().Set("NOMBRE", Value(name));
            if (extra) line.AsHash().Set("CAMPO_NO_USADO", Value(std::string(200, 'X')));
            engine->SendDetalle(Value("LINEAS"), line);
        }
        pages[extra] = JsonEncode(ObjectAs<TDocumentoRenderizable>(engine->RunEngine())->GetPaginas());
        engine->End();
    }
    EXPECT_EQ(pages[0], pages[1]);
}

// A frozen clock makes every unforced call fall inside the throttle window, so only forced calls
// reach the callback. The callback answers true while fewer than `limit` calls have been made, so
// call number `limit` cancels; "final call" uses limit 2, which is the forced final call.
TEST(TQVEngineRunTest, CancellationReturnsNilWithoutAnError) {
    struct Row {
        const char* name;
        int cancelAtCall;  // 1-based call that answers false
    };
    for (const Row& row : {Row{"first call", 1}, Row{"inside the page loop", 2}, Row{"final call", 0}}) {
        SCOPED_TRACE(row.name);
        Ref<DetailList> list = DetailList::New();
        Ref<TQVEngine> engine = EngineWith(kReport, 7, list, 1);
        std::vector<std::string> calls;
        engine->SetProgressClock([] { return 0.0; });  // only forced calls get through after the first
        engine->SetProgressCallback(Value::NewBlock([&](std::span<const Value> a) {
            calls.push_back(ValueToExpression(a[0]) + "/" + ValueToExpression(a[1]) + "/" + ValueToExpression(a[2]));
            const int limit = row.cancelAtCall ? row.cancelAtCall : 2;
            return Value(static_cast<int>(calls.size()) < limit);
        }));
        // Here each clock read moves 1000 ms on, so the page loop's own notifications get through
        // and the second call cancels inside the loop.
        if (row.cancelAtCall == 2) engine->SetProgressClock([n = 0.0]() mutable { return n += 1000.0; });
        EXPECT_TRUE(engine->RunEngine().IsNil());
        EXPECT_TRUE(engine->WasCanceled());
        EXPECT_EQ(engine->cLastError, "");
        EXPECT_EQ(calls.front(), "0/7/0");
        if (row.cancelAtCall == 0) {
            EXPECT_EQ(calls.back(), "7/7/3");
        }
        if (row.cancelAtCall == 2) {
            EXPECT_EQ(Text(HGet(engine->GetPaginationDiagnostics(), "cTerminationReason")), "canceled");
        }
        engine->End();
    }
}

// A list that consumes nothing stalls the loop, and a critical composition error stops it. Both
// fail with nil and keep no document rather than passing a truncated report off as success; the
// stall message names the first unprinted record (1 of 4).
TEST(TQVEngineRunTest, RunsThatStopBeforeTheLastRecordFail) {
    struct Row {
        const char* name;
        bool consumes;
        const char* critical;
        const char* reason;
        const char* error;
    };
    const Row rows[] = {
        {"nothing consumed", false, "", "stalled-without-consuming-data",
         "El informe se detuvo antes de imprimir todo el detalle (stalled-without-consuming-data): "
         "el primer registro no impreso es el 1 de 4."},
        {"critical composition error", true, "Tabla sin columnas", "composition-error", "Tabla sin columnas"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<DetailList> list = DetailList::New();
        list->consumes = row.consumes;
        list->criticalError = row.critical;
        Ref<TQVEngine> engine = EngineWith(kReport, 4, list, 1);
        EXPECT_TRUE(engine->RunEngine().IsNil());
        EXPECT_EQ(engine->cLastError, row.error);
        EXPECT_EQ(Text(HGet(engine->GetPaginationDiagnostics(), "cTerminationReason")), row.reason);
        EXPECT_FALSE(engine->GetDocumento().IsObject());
        engine->End();
    }
}

// Two detail tables over the same records: the page loop follows the one that got further, and
// the run names the one that fell behind and the records it skipped, once.
TEST(TQVEngineRunTest, ATableBehindAnotherOverTheSameRecordsIsNamedInAWarning) {
    // Builds a 50 mm tall detail table with the given line height: "rapida" fits 10 rows per page
    // at 5 mm, "lenta" fits 5 at 10 mm.
    auto table = [](std::string_view id, int left, int lineHeight) {
        return std::string(R"({"cType":"TTable","cId":")") + std::string(id) + R"(","nLeft":)" +
               std::to_string(left) + R"(,"nTop":20,"nWidth":90,"nHeight":50,"hSections":{"detail":{"aLines":[)" +
               R"({"nHeight":)" + std::to_string(lineHeight) +
               R"(,"aCells":[{"nWidth":90,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE"}}}]}]}}})";
    };
    struct Row {
        const char* name;
        std::string objects;
        const char* warnings;
    };
    // 25 records at rapida's 10 per page give 3 pages either way; with lenta beside it, the
    // warning reports the skipped records 6 to 10 after the first page and appears once.
    const Row rows[] = {
        {"one table", table("rapida", 10, 5), "NIL"},
        {"the second table is slower", table("rapida", 10, 5) + "," + table("lenta", 110, 10),
         R"({'La tabla "lenta" recorre los mismos registros de detalle que la tabla "rapida" y va mas lenta: )"
         R"(la pagina siguiente continua tras el registro 10 y la tabla "lenta" no imprime los registros 6 a 10.'})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<TQVEngine> engine = EngineWith(R"({"nPaperWidth":210,"nPaperHeight":297,"aObjects":[)" + row.objects + "]}", 25);
        const Value document = engine->RunEngine();
        ASSERT_TRUE(document.IsObject()) << engine->cLastError;
        EXPECT_EQ(PageCount(document), 3);
        EXPECT_EQ(Diagnostic(engine->GetPaginationDiagnostics(), "aWarnings"), row.warnings);
        ObjectAs<TDocumentoRenderizable>(document)->End();
        engine->End();
    }
}

// A non-label template gives false, zero sizes and no capacity; for kLabels the capacity is
// columns × rows = 2 × 2 = 4.
TEST(TQVEngineRunTest, LabelPrintLayout) {
    Ref<TQVEngine> report = EngineWith(kReport, 0);
    EXPECT_EQ(JsonEncode(report->GetLabelPrintLayout()),
              R"~({"lLabelDocument":false,"nPaperWidth":0.0,"nPaperHeight":0.0,"nCapacity":0})~");
    report->End();
    Ref<TQVEngine> labels = EngineWith(kLabels, 0);
    const Value layout = labels->GetLabelPrintLayout();
    EXPECT_EQ(Diagnostic(layout, "lLabelDocument"), ".T.");
    EXPECT_EQ(Text(HGet(layout, "nPaperWidth")), "100");
    EXPECT_EQ(Text(HGet(layout, "nPaperHeight")), "50");
    EXPECT_EQ(Diagnostic(layout, "nCapacity"), "4");
    // The four keys first, then the template's label layout.
    const auto& entries = layout.AsHash().Entries();
    // The four summary keys come first, and the template's label layout follows from index 4 on.
    ASSERT_GT(entries.size(), 5u);
    EXPECT_EQ(Text(entries[3].key), "nCapacity");
    EXPECT_EQ(Text(entries[4].key), "nLabelWidth");
    labels->End();
}

// Numbers are truncated (2.7 becomes 2) and raised to at least 1; a string or nil becomes 1. The
// setter returns the engine itself for chaining.
TEST(TQVEngineRunTest, FirstLabelIsAWholeNumberOfAtLeastOne) {
    const std::pair<Value, int64_t> rows[] = {
        {Value(3), 3}, {Value::Double(2.7, 1), 2}, {Value(0), 1}, {Value(-4), 1}, {Value("5"), 1}, {Value(), 1}};
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(ValueToExpression(input));
        Ref<TQVEngine> engine = TQVEngine::New();
        EXPECT_EQ(&engine->SetEtiquetaInicial(input), engine.get());
        EXPECT_EQ(HGet(engine->hOpcionesRuntime, "nEtiquetaInicial").Int(), expected);
    }
}

TEST(TQVEngineRunTest, PrintAndExportAreLeftToTheHost) {
    Ref<TQVEngine> engine = TQVEngine::New();
    EXPECT_EQ(JsonEncode(engine->Print()),
              R"~({"lOk":false,"cEstado":"no_implementado","cMensaje":"La impresion del Runtime se implementara en una fase posterior."})~");
    EXPECT_EQ(JsonEncode(engine->Export(Value("PDF"))),
              R"~({"lOk":false,"cEstado":"no_implementado","cFormato":"PDF","cMensaje":"La exportacion del Runtime se implementara en una fase posterior."})~");
    // A format that is not a string leaves cFormato empty.
    EXPECT_EQ(Text(HGet(engine->Export(Value(5)), "cFormato")), "");
}

// Records are stored under "LINEAS.<field>" keys, and every record gets every field seen so far;
// the first record shows PRECIO as NIL once the second introduces it.
TEST(TQVEngineRunTest, KeyedDetailRecordsFollowTheFieldDescriptions) {
    Ref<TQVEngine> engine = EngineWith(kLabels, 0);
    Value first = Value::NewHash();
    first.AsHash().Set("NOMBRE", Value("Uno"));
    engine->SendDetalle(Value("LINEAS"), first);
    Value second = Value::NewHash();
    second.AsHash().Set("NOMBRE", Value("Dos"));
    second.AsHash().Set("PRECIO", Value(5));
    engine->SendDetalle(Value("LINEAS"), second);
    EXPECT_EQ(ValueToExpression(engine->RegistrosDetalleRuntime().AsObject()->Invoke("ToArray")),
              R"~({{"LINEAS.NOMBRE"=>"Uno", "LINEAS.PRECIO"=>NIL}, {"LINEAS.NOMBRE"=>"Dos", "LINEAS.PRECIO"=>5}})~");
    engine->End();
}

// The rows an engine holds compactly print what the same rows print once handed out as a list of
// values: a table with a page count fixed up after one pass, and a label sheet, over fields of
// every kind, records short of their last fields and a record holding a hash.
TEST(TQVEngineRunTest, RowsHeldCompactlyPrintWhatRowsHandedOutPrint) {
    const std::string cells =
        R"j({"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE"}}},
            {"nWidth":20,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.PRECIO * LINEAS.CANTIDAD"}}},
            {"nWidth":20,"hContent":{"cType":"TText","hObject":{"cText":"DToC(LINEAS.FECHA)"}}},
            {"nWidth":10,"hContent":{"cType":"TText","hObject":{"cText":"IIf(LINEAS.ACTIVO, 'si', 'no')"}}},
            {"nWidth":40,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOTA"}}})j";
    const std::string table =
        R"j({"nPaperWidth":210,"nPaperHeight":297,"hAcumVars":{"TOTAL":{"formula":"LINEAS.PRECIO"}},"aObjects":[
          {"cType":"TTable","cId":"t","nLeft":10,"nTop":20,"nWidth":120,"nHeight":60,
           "hSections":{"detail":{"aLines":[{"nHeight":5,"aCells":[)j" + cells + R"j(]}]}}},
          {"cType":"TText","cId":"pie","nLeft":10,"nTop":280,"nWidth":120,"nHeight":6,
           "cText":"Alltrim(Str(SUM.TOTAL)) + ' ' + Alltrim(Str(Page())) + '/' + Alltrim(Str(TotalPages()))"}]})j";
    const std::string labels = ReplaceAll(kLabels, "\"LINEAS.NOMBRE\"", "\"LINEAS.NOMBRE + ' ' + LINEAS.NOTA\"");
    // Forty records with mixed field kinds. PRECIO is an integer every third record and a
    // two-decimal double otherwise; NOTA is missing every fifth record, record 7's NOTA is 300
    // characters, and record 9 carries a nested hash.
    auto send = [](TQVEngine& engine) {
        for (int i = 1; i <= 40; ++i) {
            Value line = Value::NewHash();
            Hash& h = line.AsHash();
            // "\xC3\xAD" is the UTF-8 í, split from "culo" so the hex escape stops at two digits.
            h.Set("NOMBRE", Value("Art\xC3\xAD" "culo " + std::to_string(i)));
            h.Set("PRECIO", i % 3 == 0 ? Value(i) : Value::Double(i * 1.37, 2));
            h.Set("CANTIDAD", Value::Double(i % 4 + 0.5, 1));
            h.Set("FECHA", Value::Date(2460477 + i));
            h.Set("ACTIVO", Value(i % 2 == 0));
            if (i % 5 != 0) h.Set("NOTA", Value(i == 7 ? std::string(300, 'n') : "nota " + std::to_string(i)));
            if (i == 9) h.Set("EXTRA", JsonDecode(R"({"k":[1,2]})"));
            engine.SendDetalle(Value("LINEAS"), line);
        }
    };
    for (const std::string* json : {&table, &labels}) {
        std::string pages[2];
        for (int handedOut = 0; handedOut < 2; ++handedOut) {
            SCOPED_TRACE(handedOut);
            Ref<TQVEngine> engine = EngineWith(*json, 0);
            send(*engine);
            // In the second pass CloseJob runs before RunEngine, which the heading calls handing
            // the rows out as a list of values; the pages must match the compact run.
            if (handedOut) engine->CloseJob();
            const Value document = engine->RunEngine();
            auto* output = ObjectAs<TDocumentoRenderizable>(document);
            ASSERT_NE(output, nullptr) << engine->cLastError;
            pages[handedOut] = JsonEncode(output->GetPaginas());
            engine->End();
        }
        EXPECT_EQ(pages[0], pages[1]);
        // The long note and the last record must both reach the pages, so nothing is truncated or
        // dropped along the way.
        EXPECT_NE(pages[0].find(std::string(300, 'n')), std::string::npos);
        EXPECT_NE(pages[0].find("Art\xC3\xAD" "culo 40"), std::string::npos);
    }
}
