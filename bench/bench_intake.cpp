// Data intake benchmarks: a host sending detail records of ten fields to an open job (SendDetalle:
// names and texts normalised, field descriptions inferred on first sight, positional records)
// until CloseJob hands the input back, against the same host loop that only keeps the hashes it
// builds (the least any intake that keeps the data can cost). Items are records.
// Also OpenJob on a 5 MB template of 5,000 text objects (the template decoded, its document model
// built and its formulas scanned for variables and ask-strings) against decoding the same text as
// JSON alone.
//
// Input shapes (first argument):
//   0 ASCII names and texts under Windows-1252 input, the common case;
//   1 accented names and texts under Windows-1252 input (every name and text is converted);
//   2 the same texts already in UTF-8 under UTF-8 input;
//   3 as 0, plus one field new to the batch every 1,000 records (declaring never pads old records).
// Both sides report `peak_MB`, the most memory allocated through operator new at once during one
// more, untimed run, and `bytes_per_record`, that peak over the records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/PeakMemory.h"
#include "core/json.h"
#include "core/value.h"
#include "engine/TQVEngine.h"

namespace {

using tarnik::Value;

constexpr int kFields = 10;

// The host's side: field names built once, one hash of ten mixed values per record.
struct Host {
    int shape;
    std::vector<Value> names;
    std::string textPrefix;

    explicit Host(int s) : shape(s) {
        const bool accented = shape == 1, utf8 = shape == 2;
        for (int f = 0; f < kFields; ++f) {
            std::string name = accented ? "Descripci\xF3n_" : utf8 ? "Descripci\xC3\xB3n_" : "CAMPO_";
            names.emplace_back(name + std::to_string(f));
        }
        textPrefix = accented ? "Cami\xF3n n\xBA " : utf8 ? "Cami\xC3\xB3n n\xC2\xBA " : "Articulo numero ";
    }

    Value Record(int64_t r) const {
        Value h = Value::NewHash();
        tarnik::Hash& fields = h.AsHash();
        for (int f = 0; f < kFields; ++f) {
            if (f % 3 == 0)
                fields.Set(names[f], Value(textPrefix + std::to_string(r)));
            else if (f % 3 == 1)
                fields.Set(names[f], Value::Double(static_cast<double>(r) * 1.25, 2));
            else
                fields.Set(names[f], Value(r + f));
        }
        if (shape == 3 && r % 1000 == 0) fields.Set("NUEVO_" + std::to_string(r / 1000), Value(r));
        return h;
    }
};

void SendAll(const Host& host, int64_t records) {
    tarnik::Ref<tarnik::TQVEngine> engine = tarnik::TQVEngine::New();
    if (host.shape == 2) engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value("{}"));
    engine->OpenJob();
    const Value group("LINEAS");
    for (int64_t r = 0; r < records; ++r) engine->SendDetalle(group, host.Record(r));
    benchmark::DoNotOptimize(engine->CloseJob());
}

void KeepAll(const Host& host, int64_t records) {
    Value kept = Value::NewArray();
    for (int64_t r = 0; r < records; ++r) kept.AsArray().Append(host.Record(r));
    benchmark::DoNotOptimize(kept);
}

// One untimed, counted run gives the peak.
template <typename Run>
void ReportPeak(benchmark::State& state, Run run, int64_t records) {
    tarnik::bench::StartPeakCount();
    run();
    const size_t peakBytes = tarnik::bench::StopPeakCount();
    state.counters["peak_MB"] = static_cast<double>(peakBytes) / 1e6;
    state.counters["bytes_per_record"] = static_cast<double>(peakBytes) / static_cast<double>(records);
    state.SetItemsProcessed(state.iterations() * records);
}

// Each side runs once before it is timed, so both start from a heap that has seen the load.
void BM_SendDetalle(benchmark::State& state) {
    const Host host(static_cast<int>(state.range(0)));
    const int64_t records = state.range(1);
    SendAll(host, records);
    for (auto _ : state) SendAll(host, records);
    ReportPeak(state, [&] { SendAll(host, records); }, records);
}

void BM_HostKeepsHashes(benchmark::State& state) {
    const Host host(static_cast<int>(state.range(0)));
    const int64_t records = state.range(1);
    KeepAll(host, records);
    for (auto _ : state) KeepAll(host, records);
    ReportPeak(state, [&] { KeepAll(host, records); }, records);
}

// About 5 MB: 5,000 objects of some 1,000 bytes, each with a few formulas among plain members.
const std::string& TemplateText() {
    static const std::string text = [] {
        std::string t = R"j({"cFormatVersion":"2","cDocumentKind":"list","aObjects":[)j";
        for (int i = 0; i < 5000; ++i) {
            std::string n = std::to_string(i);
            if (i) t += ',';
            t += R"j({"cId":"obj)j" + n + R"j(","cType":"TText","nLeft":12.5,"nTop":)j" + n +
                 R"j(.25,"nWidth":80,"nHeight":6,"cFontName":"Arial","nFontSize":9,"lBold":false,)j"
                 R"j("cText":"DATOS.CAMPO_)j" + std::to_string(i % 40) +
                 R"j( + ' - ' + Str(LINEAS.IMPORTE, 12, 2) + Upper(DATOS.NOMBRE)",)j"
                 R"j("cCondition":"LINEAS.CANTIDAD > 0 .AND. !Empty(DATOS.CLIENTE)",)j"
                 R"j("cColorFormula":"IIF(LINEAS.IMPORTE < 0, QV.Color.Red, QV.Color.Black)",)j"
                 R"j("aRuns":[{"cExpression":"'Total: ' + Transform(SUM.Importe, '999,999.99')","lBold":true}],)j"
                 R"j("cDescription":")j" + std::string(560, 'x') + R"j("})j";
        }
        return t + "]}";
    }();
    return text;
}

void OpenJob() {
    tarnik::Ref<tarnik::TQVEngine> engine = tarnik::TQVEngine::New();
    engine->SetPlantillaContent(Value(TemplateText()));
    engine->OpenJob();
    benchmark::DoNotOptimize(engine->GetVariablesUsadas());
}

void BM_OpenJob(benchmark::State& state) {
    OpenJob();
    for (auto _ : state) OpenJob();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TemplateText().size()));
}

void BM_DecodeTemplate(benchmark::State& state) {
    benchmark::DoNotOptimize(tarnik::JsonDecode(TemplateText()));
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::JsonDecode(TemplateText()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TemplateText().size()));
}

void Shapes(benchmark::internal::Benchmark* b) {
    for (int shape = 0; shape < 4; ++shape) b->Args({shape, 100'000});
    b->Args({0, 10'000});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_SendDetalle)->Apply(Shapes);
BENCHMARK(BM_HostKeepsHashes)->Apply(Shapes);
BENCHMARK(BM_OpenJob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTemplate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
