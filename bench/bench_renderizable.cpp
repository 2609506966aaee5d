// Output document benchmarks: appending 200,000 text records of the size a text object produces
// (some fifty keys each) in pages of 50, held in memory or spooled once the count reaches 50,000
// records; and writing every page of such a document to its spool file against reading every
// page back.
//
// - BM_BuildRecords builds the same records and drops each page at once: the cost of producing
//   them, which every append benchmark includes, since records are made page by page as a run
//   makes them.
// - BM_Append/<records>/<limit>: builds and appends the pages; limit 0 keeps every page in memory.
//   Besides the time it reports, from one more, untimed run in a child process (so no figure
//   depends on what ran before): `peak_MB`, the most memory live through operator new at once
//   (every block of the value model comes from there), and `maxrss_MB`, the child's peak resident
//   size (getrusage) less that of a child that ran nothing, both forked after the parent's freed
//   heap went back to the system.
// - BM_WriteSpooled: a document spooling from the start takes 4,000 prebuilt pages (files
//   deleted between iterations, untimed). BM_ReadBack: GetPagina of every page of such a document.
//   Their ratio is what reading a page back costs against writing it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

#include "bench/PeakMemory.h"
#include "core/value.h"
#include "engine/TDocumentoRenderizable.h"

namespace {

using tarnik::Value;
using Doc = tarnik::TDocumentoRenderizable;

constexpr int64_t kRecordsPerPage = 50;
constexpr int64_t kAutoSpoolLimit = 50'000;

// A text record as a text object renders it: its keys in their order, with values of the kinds
// and display decimals it gives them.
Value TextRecord(int64_t i) {
    Value r = Value::NewHash();
    tarnik::Hash& h = r.AsHash();
    h.Reserve(52);
    auto mm = [](double x) { return Value::Double(x, 2); };
    std::string n = std::to_string(i);
    h.Set("id", Value("txtLinea_" + n));
    h.Set("tipo", Value("texto"));
    h.Set("x", mm(12.5 + static_cast<double>(i % 7) * 20.0));
    h.Set("y", mm(40.0 + static_cast<double>(i % kRecordsPerPage) * 4.5));
    h.Set("ancho", mm(35.25));
    h.Set("alto", mm(4.5));
    h.Set("texto", Value("Articulo " + n + " - Tornillo hexagonal M8x40 galvanizado caja 100"));
    h.Set("formula", Value("LINEAS.DESCRIPCION"));
    h.Set("formulaError", Value(false));
    h.Set("formulaErrorMessage", Value(""));
    h.Set("fuente", Value("Arial"));
    h.Set("tamano", Value(9));
    h.Set("precisionFuente", Value(0));
    h.Set("familiaPitchFuente", Value(0));
    h.Set("color", Value("#000000"));
    h.Set("opacidadTexto", Value(100));
    h.Set("alineacion", Value(i % 7 == 0 ? "right" : "left"));
    h.Set("posicionDecimal", Value(0));
    h.Set("alineacionVertical", Value("top"));
    h.Set("negrita", Value(false));
    h.Set("cursiva", Value(false));
    h.Set("subrayado", Value(false));
    h.Set("tachado", Value(false));
    h.Set("modoAjusteTexto", Value("none"));
    h.Set("ajusteLinea", Value(true));
    h.Set("forzarParticionPalabra", Value(false));
    h.Set("permiteSaltoPagina", Value(false));
    h.Set("interlineado", Value::Double(1.0, 1));
    h.Set("espaciadoParrafo", Value(0));
    h.Set("conservarParrafosVacios", Value(true));
    h.Set("ajustado", Value(false));
    h.Set("optimizarEspacios", Value(false));
    h.Set("grupoFlujoTexto", Value(""));
    h.Set("ordenFlujoTexto", Value(0));
    h.Set("alturaLineaFlujoTexto", Value(0));
    h.Set("alturaSuprimidaFlujoTexto", Value(0));
    h.Set("colorFondo", Value("transparent"));
    h.Set("colorBorde", Value("#000000"));
    h.Set("grosorBorde", Value(0));
    h.Set("bordeSuperior", Value(false));
    h.Set("bordeDerecho", Value(false));
    h.Set("bordeInferior", Value(false));
    h.Set("bordeIzquierdo", Value(false));
    h.Set("redondeo", Value(0));
    h.Set("rotacionOriginal", Value(0));
    h.Set("rotacion", Value(0));
    h.Set("opacidad", Value(100));
    h.Set("sombraTamano", Value(0));
    h.Set("sombraTransparencia", Value(0));
    h.Set("sombraColor", Value("#808080"));
    h.Set("ordenOriginal", Value(i % 7));
    h.Set("capa", Value(i % 7));
    h.Set("zIndex", Value(i % 7));
    h.Set("paddingSuperior", mm(0.5));
    h.Set("paddingDerecho", mm(0.5));
    h.Set("paddingInferior", mm(0.5));
    h.Set("paddingIzquierdo", mm(0.5));
    return r;
}

Value PageRecords(int64_t page) {
    Value records = Value::NewArray();
    records.AsArray().Reserve(kRecordsPerPage);
    for (int64_t i = 0; i < kRecordsPerPage; ++i) records.AsArray().Append(TextRecord(page * kRecordsPerPage + i));
    return records;
}

// Builds `records` records page by page into a new document with the given automatic limit.
void AppendRecords(int64_t records, int64_t limit) {
    tarnik::Ref<Doc> doc = Doc::New(Value(210), Value(297));
    doc->SetAutoPageSpooling(Value(limit));
    for (int64_t p = 0; p < records / kRecordsPerPage; ++p) doc->AddPagina(PageRecords(p));
    benchmark::DoNotOptimize(doc->TotalObjetos());
    if (limit > 0 && !doc->IsPageSpooling()) std::abort();
    doc->End();
}

struct Peak {
    double liveMB = 0;
    double maxrssMB = 0;
};

// Runs fn once in a child process: the most memory live through operator new at once while it
// runs, and the child's peak resident size less that of a child that ran nothing.
template <typename Fn>
Peak MeasureInChild(Fn fn) {
    auto run = [](auto body, size_t& peak, long& maxrssKB) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) std::abort();
        pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            tarnik::bench::StartPeakCount();
            body();
            const size_t peakBytes = tarnik::bench::StopPeakCount();
            ssize_t put = write(pipeFds[1], &peakBytes, sizeof peakBytes);
            _exit(put == sizeof peakBytes ? 0 : 1);
        }
        close(pipeFds[1]);
        ssize_t got = read(pipeFds[0], &peak, sizeof peak);
        close(pipeFds[0]);
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        if (got != sizeof peak || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
        maxrssKB = usage.ru_maxrss;
    };
    // A child starts with the parent's resident pages as its peak: hand the parent's freed heap
    // back to the system first, so both children start from the parent's live memory alone.
    malloc_trim(0);
    size_t peak = 0, idlePeak = 0;
    long maxrss = 0, idleMaxrss = 0;
    run([] {}, idlePeak, idleMaxrss);
    run(fn, peak, maxrss);
    return {static_cast<double>(peak) / 1e6, static_cast<double>(maxrss - idleMaxrss) / 1e3};
}

void ReportPeak(benchmark::State& state, const Peak& peak) {
    state.counters["peak_MB"] = peak.liveMB;
    state.counters["maxrss_MB"] = peak.maxrssMB;
}

void BM_BuildRecords(benchmark::State& state) {
    const int64_t records = state.range(0);
    for (auto _ : state)
        for (int64_t p = 0; p < records / kRecordsPerPage; ++p) benchmark::DoNotOptimize(PageRecords(p));
    state.SetItemsProcessed(state.iterations() * records);
}

void BM_Append(benchmark::State& state) {
    const int64_t records = state.range(0);
    const int64_t limit = state.range(1);
    for (auto _ : state) AppendRecords(records, limit);
    state.SetItemsProcessed(state.iterations() * records);
    state.SetLabel(limit > 0 ? "spooled" : "in-memory");
    ReportPeak(state, MeasureInChild([&] { AppendRecords(records, limit); }));
}

const std::vector<Value>& PrebuiltPages() {
    static const std::vector<Value> pages = [] {
        std::vector<Value> out;
        for (int64_t p = 0; p < 200'000 / kRecordsPerPage; ++p) out.push_back(PageRecords(p));
        return out;
    }();
    return pages;
}

void BM_WriteSpooled(benchmark::State& state) {
    const std::vector<Value>& pages = PrebuiltPages();
    for (auto _ : state) {
        tarnik::Ref<Doc> doc = Doc::New(Value(210), Value(297));
        doc->EnablePageSpooling();
        for (const Value& page : pages) doc->AddPagina(page);
        state.PauseTiming();
        doc->End();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pages.size()) * kRecordsPerPage);
}

void BM_ReadBack(benchmark::State& state) {
    tarnik::Ref<Doc> doc = Doc::New(Value(210), Value(297));
    doc->EnablePageSpooling();
    for (const Value& page : PrebuiltPages()) doc->AddPagina(page);
    const int64_t pages = doc->TotalPaginas();
    for (auto _ : state)
        for (int64_t p = 1; p <= pages; ++p) benchmark::DoNotOptimize(doc->GetPagina(Value(p)));
    if (doc->HasPageSpoolError()) state.SkipWithError("spool error");
    state.SetItemsProcessed(state.iterations() * pages * kRecordsPerPage);
    doc->End();
}

}  // namespace

BENCHMARK(BM_BuildRecords)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)
    ->Args({200'000, 0})
    ->Args({100'000, kAutoSpoolLimit})
    ->Args({200'000, kAutoSpoolLimit})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSpooled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
