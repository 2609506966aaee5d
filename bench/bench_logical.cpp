// bench_logical: a batch of invoices of ten lines each, every invoice a logical document (a break
// on the invoice number of its lines, one SendDataVarAt change per invoice for its customer and
// number), run by one RunEngine with the output spooled as a run of that size does it. Reference:
// the same invoice run alone, as many times as the batch holds invoices, on one engine.
//
// Counters: invoices per second, pages, and "peakMB" of the batch, the most heap bytes live at once
// during one run (bench/PeakMemory; the input held by the engine before the run is not counted).
// Both sides run once before they are timed; ending the documents is not timed on either side.
// The batch's output spools its pages to disk (automatically past 50000 records on its pages, and
// from the first page at 20000 detail lines); a single invoice never does.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/DocumentPages.h"
#include "bench/InvoiceTemplate.h"
#include "bench/PeakMemory.h"
#include "core/value.h"
#include "engine/TQVEngine.h"

using namespace tarnik;
using tarnik::bench::Fields;
using tarnik::bench::InvoiceTemplate;
using tarnik::bench::PagesThenEnd;

namespace {

constexpr int64_t kLinesPerInvoice = 10;

// An engine holding `invoices` invoices, with the break on LINEAS.FACTURA when `logical`.
Ref<TQVEngine> InvoiceBatch(int64_t invoices, bool logical) {
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(InvoiceTemplate()));
    engine->OpenJob();
    if (logical) engine->SetLogicalDocumentBreak(Value("LINEAS"), Value("FACTURA"));
    for (int64_t invoice = 1; invoice <= invoices; ++invoice) {
        const std::string number = "F-2026-" + std::to_string(invoice);
        engine->SendDataVarAt(Value((invoice - 1) * kLinesPerInvoice), Value("DATOS"),
                              Fields({{"CLIENTE", Value("Cliente " + std::to_string(invoice % 97))},
                                      {"NUMERO", Value(number)}}));
        for (int64_t line = 1; line <= kLinesPerInvoice; ++line) {
            const int64_t i = invoice * kLinesPerInvoice + line;
            engine->SendDetalle(Value("LINEAS"),
                                Fields({{"FACTURA", Value(number)},
                                        {"NOMBRE", Value("Articulo " + std::to_string(i))},
                                        {"CANTIDAD", Value(i % 7 + 1)},
                                        {"PRECIO", Value::Double(2.5 + static_cast<double>(i % 13), 2)},
                                        {"IMPORTE", Value::Double(static_cast<double>((i % 7 + 1) * (i % 13)) + 2.5, 2)}}));
        }
    }
    return engine;
}

// The page count of one run, or -1 when it failed; the document is ended with the timing paused.
int64_t RunOnce(TQVEngine& engine, benchmark::State* timed = nullptr) {
    return PagesThenEnd(engine.RunEngine(), timed);
}

void SetInvoiceCounters(benchmark::State& state, int64_t invoices, int64_t pages) {
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["invoicesPerSecond"] = benchmark::Counter(
        static_cast<double>(invoices) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The batch as logical documents, in one run.
void BM_LogicalBatch(benchmark::State& state) {
    const int64_t invoices = state.range(0);
    Ref<TQVEngine> engine = InvoiceBatch(invoices, true);
    bench::StartPeakCount();
    const int64_t pages = RunOnce(*engine);
    const double peak = static_cast<double>(bench::StopPeakCount());
    if (pages < 0) {
        state.SkipWithError(engine->cLastError.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(RunOnce(*engine, &state));
    SetInvoiceCounters(state, invoices, pages);
    state.counters["peakMB"] = peak / 1e6;
    engine->End();
}

// The reference: one invoice run alone, as many times as the batch holds invoices.
void BM_SeparateInvoices(benchmark::State& state) {
    const int64_t invoices = state.range(0);
    Ref<TQVEngine> engine = InvoiceBatch(1, false);
    const int64_t pages = RunOnce(*engine);
    if (pages < 0) {
        state.SkipWithError(engine->cLastError.c_str());
        return;
    }
    for (auto _ : state)
        for (int64_t i = 0; i < invoices; ++i) benchmark::DoNotOptimize(RunOnce(*engine, &state));
    SetInvoiceCounters(state, invoices, pages * invoices);
    engine->End();
}

}  // namespace

BENCHMARK(BM_LogicalBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeparateInvoices)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
