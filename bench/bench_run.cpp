// bench_run: RunEngine end to end on batches of detail records, with the output spooled as a run
// does it. Two templates: an invoice (header, a detail table of five columns one of which is a
// picture, totals, a "Page X of Y" footer fixed up after a single pass, a QR code) and a label
// sheet (one text and one barcode per label). Reference: JSON-encoding the pages the run produced,
// which every host that ships the document pays at least once.
//
// Counters: pages, pages per second, "peakMB", the most heap bytes live at once during one run
// (bench/PeakMemory; the input held by the engine before the run is not counted), and
// "inputBytesPerRecord", the peak while the engine takes the input in, over the records.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/InvoiceTemplate.h"
#include "bench/PeakMemory.h"
#include "core/json.h"
#include "core/value.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"

using namespace tarnik;
using tarnik::bench::Fields;
using tarnik::bench::InvoiceTemplate;

namespace {

constexpr std::string_view kLabelTemplate = R"~({"cDocumentKind":"label","nPaperWidth":210,"nPaperHeight":297,
  "hLabelLayout":{"nColumns":3,"nRows":8,"nLabelWidth":70,"nLabelHeight":37},
  "aObjects":[
  {"cType":"TText","cId":"nombre","nLeft":2,"nTop":2,"nWidth":60,"nHeight":6,"cText":"LINEAS.NOMBRE"},
  {"cType":"TBarcode","cId":"ean","nLeft":2,"nTop":12,"nWidth":50,"nHeight":20,"cBarcodeType":"CODE128",
   "cContent":"LINEAS.CODIGO"}]})~";

// An engine holding the template and `lines` detail records.
Ref<TQVEngine> LoadedEngine(std::string_view json, int64_t lines) {
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(json));
    engine->OpenJob();
    engine->SendDataVar(Value("DATOS"), Fields({{"CLIENTE", Value("Ferreteria Almansa")}, {"NUMERO", Value("F-2026-0042")}}));
    for (int64_t i = 1; i <= lines; ++i) {
        engine->SendDetalle(Value("LINEAS"),
                            Fields({{"NOMBRE", Value("Articulo " + std::to_string(i))},
                                    {"CODIGO", Value("84" + std::to_string(1000000000 + i))},
                                    {"CANTIDAD", Value(i % 7 + 1)},
                                    {"PRECIO", Value::Double(2.5 + static_cast<double>(i % 13), 2)},
                                    {"IMPORTE", Value::Double(static_cast<double>((i % 7 + 1) * (i % 13)) + 2.5, 2)}}));
    }
    return engine;
}

// Encodes every page of the document, one page at a time as a host that writes it out would.
size_t EncodePages(TDocumentoRenderizable& document) {
    size_t bytes = 0;
    for (int64_t page = 1; page <= document.TotalPaginas(); ++page) bytes += JsonEncode(document.GetPagina(Value(page))).size();
    return bytes;
}

void RunTemplate(benchmark::State& state, std::string_view json) {
    bench::StartPeakCount();
    Ref<TQVEngine> engine = LoadedEngine(json, state.range(0));
    const double input = static_cast<double>(bench::StopPeakCount());
    bench::StartPeakCount();
    Value first = engine->RunEngine();
    const double peak = static_cast<double>(bench::StopPeakCount());
    if (!first.IsObject()) {
        state.SkipWithError(engine->cLastError.c_str());
        return;
    }
    const int64_t pages = ObjectAs<TDocumentoRenderizable>(first)->TotalPaginas();
    first.AsObject()->End();
    for (auto _ : state) {
        Value document = engine->RunEngine();
        benchmark::DoNotOptimize(document);
        state.PauseTiming();
        document.AsObject()->End();
        state.ResumeTiming();
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["pagesPerSecond"] =
        benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peakMB"] = peak / 1e6;
    state.counters["inputBytesPerRecord"] = input / static_cast<double>(state.range(0));
    engine->End();
}

// The reference: encoding the pages of the same run.
void EncodeTemplatePages(benchmark::State& state, std::string_view json) {
    Ref<TQVEngine> engine = LoadedEngine(json, state.range(0));
    Value document = engine->RunEngine();
    if (!document.IsObject()) {
        state.SkipWithError(engine->cLastError.c_str());
        return;
    }
    auto& pages = *ObjectAs<TDocumentoRenderizable>(document);
    for (auto _ : state) benchmark::DoNotOptimize(EncodePages(pages));
    state.counters["pages"] = static_cast<double>(pages.TotalPaginas());
    engine->End();
}

void BM_RunInvoice(benchmark::State& state) { RunTemplate(state, InvoiceTemplate()); }
void BM_EncodeInvoicePages(benchmark::State& state) { EncodeTemplatePages(state, InvoiceTemplate()); }
void BM_RunLabels(benchmark::State& state) { RunTemplate(state, kLabelTemplate); }
void BM_EncodeLabelPages(benchmark::State& state) { EncodeTemplatePages(state, kLabelTemplate); }

}  // namespace

BENCHMARK(BM_RunInvoice)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeInvoicePages)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLabels)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLabelPages)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
