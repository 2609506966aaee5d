// bench_jobs: a batch of 2,000 invoices of five lines each, every invoice a logical document (a
// break on the invoice number of its lines, one DataVarAt change per invoice for its customer and
// number), run as `tarnik render --jobs N` runs it: the joining engine takes the documents from N
// threads, each with an engine of its own that decodes the batch's data text and takes it as one
// data document. Reference: the same batch on one thread (jobs 1, the plain RunEngine).
//
// Wall time (UseRealTime): the joining engine holds the batch before the clock starts, as the
// command holds it before the run on one thread too; the threads' engines are built inside the
// timed run, since --jobs pays for them. Both sides run once before they are timed; ending the
// output is not timed. The CPU column is the whole process's (every thread). Counters: invoices per
// second and pages.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/DocumentPages.h"
#include "bench/InvoiceTemplate.h"
#include "cli/LogicalDocumentJobs.h"
#include "core/json.h"
#include "engine/TQVEngine.h"

using namespace tarnik;
using tarnik::bench::InvoiceTemplate;
using tarnik::bench::PagesThenEnd;

namespace {

constexpr int64_t kInvoices = 2000;
constexpr int64_t kLinesPerInvoice = 5;

// The batch as a data file holds it: "DataVarAt" with each invoice's customer and number at its
// first line, "DetalleVar" with the lines.
std::string BatchData() {
    std::string changes;
    std::string lines;
    for (int64_t invoice = 1; invoice <= kInvoices; ++invoice) {
        const std::string number = "F-2026-" + std::to_string(invoice);
        if (invoice > 1) changes += ",";
        changes += '[';
        changes += std::to_string((invoice - 1) * kLinesPerInvoice) + R"(,"DATOS",{"CLIENTE":"Cliente )" +
                   std::to_string(invoice % 97) + R"(","NUMERO":")" + number + "\"}]";
        for (int64_t line = 1; line <= kLinesPerInvoice; ++line) {
            const int64_t i = invoice * kLinesPerInvoice + line;
            if (!lines.empty()) lines += ",";
            lines += R"({"FACTURA":")" + number + R"(","NOMBRE":"Articulo )" + std::to_string(i) +
                     R"(","CANTIDAD":)" + std::to_string(i % 7 + 1) + R"(,"PRECIO":)" + std::to_string(2 + i % 13) +
                     R"(.5,"IMPORTE":)" + std::to_string((i % 7 + 1) * (i % 13)) + ".5}";
        }
    }
    return R"({"DataVarAt":[)" + changes + R"(],"DetalleVar":{"LINEAS":[)" + lines + "]}}";
}

const std::string& Data() {
    static const std::string data = BatchData();
    return data;
}

// An engine holding the batch, with the break on LINEAS.FACTURA; built on the calling thread.
Ref<TQVEngine> BatchEngine() {
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(InvoiceTemplate()));
    engine->OpenJob();
    engine->SetLogicalDocumentBreak(Value("LINEAS"), Value("FACTURA"));
    engine->SendDataDocument(JsonDecode(Data()));
    return engine;
}

// The page count of one run, or -1 when it failed; the output is ended with the timing paused.
int64_t RunOnce(TQVEngine& engine, int jobs, benchmark::State* timed = nullptr) {
    return PagesThenEnd(cli::RunEngineWithJobs(engine, BatchEngine, jobs), timed);
}

void BM_InvoiceBatchJobs(benchmark::State& state) {
    const auto jobs = static_cast<int>(state.range(0));
    Ref<TQVEngine> engine = BatchEngine();
    const int64_t pages = RunOnce(*engine, jobs);
    if (pages < 0) {
        state.SkipWithError(engine->cLastError.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(RunOnce(*engine, jobs, &state));
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["invoicesPerSecond"] = benchmark::Counter(
        static_cast<double>(kInvoices) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    engine->End();
}

}  // namespace

BENCHMARK(BM_InvoiceBatchJobs)->Arg(1)->Arg(2)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
