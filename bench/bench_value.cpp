// Value model benchmarks: JSON decode and encode of a large template-like document against
// nlohmann::ordered_json, hash look-up at growing sizes, and the cost of copying a shared value.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/json.h"
#include "core/value.h"

namespace {

// About 20 MB of objects shaped like template objects and data records.
const std::string& TemplateLikeJson() {
    static const std::string text = [] {
        std::string s = "{\"cFormatVersion\":\"1.0\",\"aObjects\":[";
        for (int i = 0; s.size() < 20'000'000; ++i) {
            if (i) s += ',';
            s += "{\"cType\":\"TText\",\"cName\":\"Texto ";
            s += std::to_string(i);
            s += "\",\"nLeft\":";
            s += std::to_string(i % 190);
            s += ".50,\"nTop\":";
            s += std::to_string(i % 270);
            s += ".25,\"nWidth\":40,\"nHeight\":6,\"cText\":\"DATOS.CLIENTE + ' ' + Str(DATOS.IMPORTE, 10, 2)\","
                 "\"lVisible\":true,\"cFontName\":\"Arial\",\"nFontSize\":10,\"aBorders\":[0,0.25,0,1],"
                 "\"hExtra\":{\"cColor\":\"#000000\",\"nRotation\":0,\"cNota\":\"caf\\u00e9 n\xC3\xBAmero\"}}";
        }
        s += "]}";
        return s;
    }();
    return text;
}

void BM_DecodeTarnik(benchmark::State& state) {
    const std::string& text = TemplateLikeJson();
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::JsonDecode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeNlohmannOrdered(benchmark::State& state) {
    const std::string& text = TemplateLikeJson();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EncodeTarnik(benchmark::State& state) {
    const std::string& text = TemplateLikeJson();
    tarnik::Value v = tarnik::JsonDecode(text);
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::JsonEncode(v));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EncodeNlohmannOrdered(benchmark::State& state) {
    const std::string& text = TemplateLikeJson();
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    for (auto _ : state) benchmark::DoNotOptimize(j.dump());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Look-up of existing keys in a hash of state.range(0) keys: flat time means O(1).
void BM_HashLookup(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    tarnik::Value h = tarnik::Value::NewHash();
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) {
        keys.push_back(std::string("DATOS.CAMPO").append(std::to_string(i)));
        h.AsHash().Set(keys.back(), tarnik::Value(i));
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.AsHash().Find(keys[next]));
        next = (next + 7919) % keys.size();
    }
}

// Copying a Value that holds a 10,000-key hash shares the hash.
void BM_CopySharedHash(benchmark::State& state) {
    tarnik::Value h = tarnik::Value::NewHash();
    for (int i = 0; i < 10000; ++i) h.AsHash().Set(std::to_string(i), tarnik::Value(i));
    for (auto _ : state) {
        tarnik::Value copy = h;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["sizeof(Value)"] = sizeof(tarnik::Value);
}

}  // namespace

BENCHMARK(BM_DecodeTarnik)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeNlohmannOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTarnik)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeNlohmannOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashLookup)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CopySharedHash);

BENCHMARK_MAIN();
