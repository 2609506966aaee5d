// Record data connector benchmarks: taking in detail lines (typed values per field, keyed records
// of every group, the variables over the first record) at growing numbers of rows and for wide
// rows, against a deep copy of the same rows, the least any intake that keeps the data can cost.
// Items are values (rows x fields); a flat figure across the row counts shows linear intake.
#include <benchmark/benchmark.h>

#include <string>

#include "core/value.h"
#include "core/value_ops.h"
#include "engine/TConectorDatosReg.h"

namespace {

using tarnik::Value;

constexpr std::string_view kTypes[] = {"texto", "numerico", "fecha", "logico"};

// A structure of `fields` fields split over two groups, and `rows` rows of mixed values.
struct Input {
    Value structure = Value::NewArray();
    Value rows = Value::NewArray();
};

Input MakeInput(int64_t rows, int64_t fields) {
    Input in;
    for (int64_t f = 0; f < fields; ++f) {
        Value def = Value::NewHash();
        def.AsHash().Set("grupo", Value(f < fields / 2 ? "LINEAS" : "PORTES"));
        std::string name = "CAMPO_";
        name += std::to_string(f);
        def.AsHash().Set("nombre", Value(name));
        def.AsHash().Set("tipo", Value(kTypes[f % 4]));
        in.structure.AsArray().Append(def);
    }
    for (int64_t r = 0; r < rows; ++r) {
        Value row = Value::NewArray();
        for (int64_t f = 0; f < fields; ++f) {
            if (f % 2 == 0) {
                std::string text = "Articulo numero ";
                text += std::to_string(r);
                row.AsArray().Append(Value(text));
            } else {
                row.AsArray().Append(Value::Double(static_cast<double>(r) * 1.25, 2));
            }
        }
        in.rows.AsArray().Append(row);
    }
    return in;
}

void SetItems(benchmark::State& state, int64_t rows, int64_t fields) {
    state.SetItemsProcessed(state.iterations() * rows * fields);
}

void IntakeLines(const Input& in) {
    auto connector = tarnik::TConectorDatosReg::New();
    connector->SendDataLine(in.structure, in.rows);
    benchmark::DoNotOptimize(connector->GetRegistrosDetalle());
    benchmark::DoNotOptimize(connector->GetVariables());
}

// Each side runs once before it is timed: the first touch of fresh memory costs page faults
// that would otherwise swamp the single iterations of the large shapes.
void BM_IntakeLines(benchmark::State& state) {
    const int64_t rows = state.range(0), fields = state.range(1);
    Input in = MakeInput(rows, fields);
    IntakeLines(in);
    for (auto _ : state) IntakeLines(in);
    SetItems(state, rows, fields);
}

void BM_CopyOfRows(benchmark::State& state) {
    const int64_t rows = state.range(0), fields = state.range(1);
    Input in = MakeInput(rows, fields);
    benchmark::DoNotOptimize(tarnik::DeepCopy(in.rows));
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::DeepCopy(in.rows));
    SetItems(state, rows, fields);
}

// Rows x fields: growing row counts at ten fields, then wide rows.
void Shapes(benchmark::internal::Benchmark* b) {
    b->Args({1000, 10})->Args({10000, 10})->Args({100000, 10})->Args({10, 10000})->Args({1, 100000});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_IntakeLines)->Apply(Shapes);
BENCHMARK(BM_CopyOfRows)->Apply(Shapes);

BENCHMARK_MAIN();
