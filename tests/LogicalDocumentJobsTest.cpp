// RunEngineWithJobs: a batch of logical documents produced on several threads, each with an engine
// of its own, gives the document, diagnostics and errors of the run on one thread (held in memory
// or spooled, more threads than documents); a run in another mode starts no thread; a document that
// fails is reported as on one thread; producers that cannot be built leave their documents to the
// join; a cancellation by the host ends the run and its threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cli/LogicalDocumentJobs.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"

using namespace tarnik;
using tarnik::cli::RunEngineWithJobs;

namespace {

// Invoices of 100 x 60 mm: a heading, the lines in a table of about six lines a page with the
// invoice's total, and "Hoja n de m" (the page count of each invoice); the break on the number.
// The table's page-break condition fails on a line whose MARCA is a text.
constexpr std::string_view kBreak = R"("hLogicalDocumentBreak":{"cDetailGroup":"FACTURAS","aFields":["NUMERO"]},)";
std::string Invoices(std::string_view breakJson = kBreak) {
    return R"({"nPaperWidth":100,"nPaperHeight":60,)" + std::string(breakJson) +
           R"~("hAcumVars":{"TOTAL":{"formula":"FACTURAS.IMPORTE"}},"aObjects":[
  {"cType":"TText","cId":"cabecera","nLeft":5,"nTop":4,"nWidth":90,"nHeight":8,
   "cText":"'Factura ' + AllTrim(Str(FACTURAS.NUMERO)) + ' - ' + FACTURAS.CLIENTE"},
  {"cType":"TTable","cId":"lineas","nLeft":5,"nTop":14,"nWidth":90,"nHeight":34,
   "cPageBreakCondition":"FACTURAS.MARCA - 1 > 5",
   "hSections":{"detail":{"aLines":[{"nHeight":5,"aCells":[
      {"nWidth":60,"hContent":{"cType":"TText","hObject":{"cText":"FACTURAS.ARTICULO"}}},
      {"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"Transform(FACTURAS.IMPORTE,'@E 999.99')"}}}]}]},
    "footer":{"aLines":[{"nHeight":5,"aCells":[
      {"nWidth":90,"hContent":{"cType":"TText","hObject":{"cText":"Transform(SUM.TOTAL,'@E 9,999.99')"}}}]}]}}},
  {"cType":"TText","cId":"hoja","nLeft":5,"nTop":52,"nWidth":90,"nHeight":5,
   "cText":"'Hoja ' + AllTrim(Str(Page())) + ' de ' + AllTrim(Str(TotalPages()))"}]})~";
}

// One invoice per entry of `lines` (its number of lines), numbered from 101; the invoice
// `failing` (1-based, 0 for none) has a text in MARCA.
std::string Batch(const std::vector<int>& lines, size_t failing = 0) {
    std::string records;
    for (size_t invoice = 0; invoice < lines.size(); ++invoice) {
        const std::string number = std::to_string(101 + invoice);
        const std::string mark = invoice + 1 == failing ? "\"x\"" : "0";
        for (int line = 1; line <= lines[invoice]; ++line) {
            if (!records.empty()) records += ",";
            records += R"({"NUMERO":)" + number + R"(,"CLIENTE":"Cliente )" + number + R"(","ARTICULO":"Articulo )" +
                       number + "-" + std::to_string(line) + R"(","IMPORTE":)" + std::to_string(line) + ".5" +
                       R"(,"MARCA":)" + mark + "}";
        }
    }
    return R"({"DetalleVar":{"FACTURAS":[)" + records + "]}}";
}

// An engine over the template and data, its job open; spooling from `spoolFrom` detail records.
Ref<TQVEngine> Engine(const std::string& plantilla, const std::string& data, int64_t spoolFrom) {
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(plantilla));
    engine->OpenJob();
    engine->SendDataDocument(JsonDecode(data));
    engine->nSpoolFromRecords = spoolFrom;
    return engine;
}

// What a run gives a host: the document as JSON (or "nil"), the message, the cancellation and the
// pagination diagnostics.
struct Outcome {
    std::string document;
    std::string error;
    bool canceled = false;
    std::string pagination;
    int64_t pages = 0;
};

Outcome RunBatch(const std::string& plantilla, const std::string& data, int jobs, int64_t spoolFrom = 20000) {
    const cli::EngineFactory factory = [&] { return Engine(plantilla, data, spoolFrom); };
    Ref<TQVEngine> engine = factory();
    const Value document = RunEngineWithJobs(*engine, factory, jobs);
    Outcome out{"nil", engine->cLastError, engine->WasCanceled(), JsonEncode(engine->GetPaginationDiagnostics())};
    if (auto* output = ObjectAs<TDocumentoRenderizable>(document)) {
        out.document.clear();
        output->WriteJson([&out](std::string_view bytes) { out.document += bytes; });
        out.pages = output->TotalPaginas();
    }
    engine->End();
    return out;
}

void ExpectSame(const Outcome& jobs, const Outcome& one) {
    EXPECT_EQ(jobs.document, one.document);
    EXPECT_EQ(jobs.error, one.error);
    EXPECT_EQ(jobs.canceled, one.canceled);
    EXPECT_EQ(jobs.pagination, one.pagination);
}

}  // namespace

TEST(LogicalDocumentJobsTest, JoinedOutputIsTheRunOnOneThread) {
    const std::string plantilla = Invoices();
    const std::string data = Batch({3, 9, 1, 14, 2, 6, 5, 7});
    for (const int64_t spoolFrom : {int64_t{20000}, int64_t{1}}) {
        const Outcome one = RunBatch(plantilla, data, 1, spoolFrom);
        ASSERT_EQ(one.error, "");
        EXPECT_EQ(one.pages, 13);
        EXPECT_NE(one.document.find("\"texto\":\"Hoja 3 de 3\""), std::string::npos);
        for (const int jobs : {2, 3, 16}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs) + ", spooling from " + std::to_string(spoolFrom));
            ExpectSame(RunBatch(plantilla, data, jobs, spoolFrom), one);
        }
    }
}

TEST(LogicalDocumentJobsTest, RunWithoutDocumentsStartsNoThread) {
    const std::string plantilla = Invoices("");
    const std::string data = Batch({3, 9, 1});
    std::atomic<int> built = 0;
    const cli::EngineFactory factory = [&] {
        ++built;
        return Engine(plantilla, data, 20000);
    };
    Ref<TQVEngine> engine = factory();
    const Value document = RunEngineWithJobs(*engine, factory, 4);
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    EXPECT_EQ(built, 1);
    EXPECT_EQ(ValueString(HGet(engine->GetPerformanceDiagnostics(), "cMode")), "single-pass-selective-finalization");
    engine->End();
}

TEST(LogicalDocumentJobsTest, FailuresAreReportedAsOnOneThread) {
    const std::string plantilla = Invoices();
    for (const size_t failing : {size_t{1}, size_t{4}, size_t{6}}) {
        const std::string data = Batch({3, 9, 1, 14, 2, 6}, failing);
        const Outcome one = RunBatch(plantilla, data, 1);
        EXPECT_EQ(one.document, "nil");
        EXPECT_EQ(one.error.rfind("No se ha podido generar el documento logico " + std::to_string(failing) +
                                      ": Condicion de salto no valida en tabla lineas",
                                  0),
                  0u)
            << one.error;
        for (const int jobs : {2, 5}) {
            SCOPED_TRACE("document " + std::to_string(failing) + " fails, jobs " + std::to_string(jobs));
            ExpectSame(RunBatch(plantilla, data, jobs), one);
        }
    }
}

// Threads whose engine cannot be built leave every document to the join.
TEST(LogicalDocumentJobsTest, ProducersThatCannotBeBuiltLeaveTheDocumentsToTheJoin) {
    const std::string plantilla = Invoices();
    const std::string data = Batch({3, 9, 1});
    Ref<TQVEngine> engine = Engine(plantilla, data, 20000);
    const Value document = RunEngineWithJobs(*engine, [] { return Ref<TQVEngine>(); }, 3);
    auto* output = ObjectAs<TDocumentoRenderizable>(document);
    ASSERT_NE(output, nullptr) << engine->cLastError;
    std::string json;
    output->WriteJson([&json](std::string_view bytes) { json += bytes; });
    EXPECT_EQ(json, RunBatch(plantilla, data, 1).document);
    engine->End();
}

// The host cancels once the second document is joined: the run ends with no document and the
// threads, some of them in the middle of a document or waiting to run ahead, are stopped.
TEST(LogicalDocumentJobsTest, CancellationStopsEveryThread) {
    const std::string plantilla = Invoices();
    const std::string data = Batch(std::vector<int>(40, 4));
    const cli::EngineFactory factory = [&] { return Engine(plantilla, data, 20000); };
    Ref<TQVEngine> engine = factory();
    // Every notice reaches the host, however fast the documents run, so the cancel comes mid-batch.
    engine->SetProgressClock([n = 0.0]() mutable { return n += 1000.0; });
    engine->SetProgressCallback(Value::NewBlock([](std::span<const Value> a) { return Value(a[0].Int() < 8); }));
    EXPECT_TRUE(RunEngineWithJobs(*engine, factory, 3).IsNil());
    EXPECT_TRUE(engine->WasCanceled());
    EXPECT_EQ(engine->cLastError, "");
    EXPECT_EQ(ValueString(HGet(engine->GetPaginationDiagnostics(), "cTerminationReason")), "stopped-before-all-data");
    engine->End();
}
