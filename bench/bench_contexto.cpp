// The execution context pushing 100,000 detail records, as a table walks them: push the record,
// build the variables map (what the table's cells read), pop. Measured
// - without accumulators (Walk), the reference the accumulators add to;
// - with five accumulators (Accumulate): three of the common conditional shape sharing one
//   condition, IIF(LINEAS.TIPO == "A", <field or constant>, 0), and two plain ones, a field and a
//   sum of fields; and the same with a product of fields instead of the sum (AccumulateProduct),
//   the form the plan compiler does not take;
// - in the same run, one evaluation of one compiled plan (the conditional) against a map of the
//   same size (OnePlan), the unit the accumulators' cost is read in.
// Accumulators per record = (Accumulate - Walk) / records, read against OnePlan. The counters show
// the variables maps built per record (and of those, the ones the previous record's map took in
// place), prefixed ("VAR."/"SUM.") layers and base layers built per record, and the accumulator
// conditions evaluated per record.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "core/text.h"
#include "core/value.h"
#include "engine/TContextoEjecucion.h"

using namespace tarnik;

namespace {

constexpr int kRecords = 100000;

constexpr const char* kAccumulators = R"j({"hAcumVars":{
    "IMP_A":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.IMPORTE, 0)"},
    "CANT_A":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.CANT, 0)"},
    "N_A":{"formula":"IIF(LINEAS.TIPO == \"A\", 1, 0)"},
    "IMP":{"formula":"LINEAS.IMPORTE"},
    "IMP_CANT":{"formula":"LINEAS.IMPORTE + LINEAS.CANT"}}})j";

constexpr const char* kProductAccumulators = R"j({"hAcumVars":{
    "IMP_A":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.IMPORTE, 0)"},
    "CANT_A":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.CANT, 0)"},
    "N_A":{"formula":"IIF(LINEAS.TIPO == \"A\", 1, 0)"},
    "IMP":{"formula":"LINEAS.IMPORTE"},
    "IMP_X_CANT":{"formula":"LINEAS.IMPORTE * LINEAS.CANT"}}})j";

Value Document() {
    Value fields = Value::NewHash();
    for (int i = 0; i < 30; ++i) fields.AsHash().Set("CAMPO" + std::to_string(i), Value("valor " + std::to_string(i)));
    Value groups = Value::NewHash();
    groups.AsHash().Set("DATOS", fields);
    Value doc = Value::NewHash();
    doc.AsHash().Set("DataVar", groups);
    return doc;
}

Value Records() {
    Value records = Value::NewArray();
    records.AsArray().Reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        Value r = Value::NewHash();
        r.AsHash().Set("LINEAS.TIPO", Value(i % 3 == 0 ? "A" : "B"));
        r.AsHash().Set("LINEAS.IMPORTE", Value(i % 100));
        r.AsHash().Set("LINEAS.CANT", Value(i % 7));
        r.AsHash().Set("LINEAS.NOMBRE", Value("articulo " + std::to_string(i)));
        records.AsArray().Append(r);
    }
    return records;
}

struct Setup {
    explicit Setup(const char* options) {
        SelectCodePage("ESWIN");
        connector = TConectorDatos::New();
        connector->hDatos = Document();
        evaluator = TEvaluadorFormulas::New();
        evaluator->Create();
        context = TContextoEjecucion::New(connector, evaluator, JsonDecode(options));
        context->Create();
    }
    ~Setup() {
        context->End();
        evaluator->End();
    }
    Ref<TConectorDatos> connector;
    Ref<TEvaluadorFormulas> evaluator;
    Ref<TContextoEjecucion> context;
};

const Value& SharedRecords() {
    static const Value records = Records();
    return records;
}

void WalkRecords(benchmark::State& state, const char* options, bool accumulate) {
    Setup s(options);
    const Array& records = SharedRecords().AsArray();
    for (auto _ : state) {
        s.context->ResetAcumuladores();
        for (int i = 0; i < kRecords; ++i) {
            s.context->PushRegistroDetalle(records.Items()[i], Value(i), Value(kRecords));
            benchmark::DoNotOptimize(s.context->GetVariables());
            if (accumulate) s.context->AcumularDetalle();
            s.context->PopRegistroDetalle();
        }
    }
    const double walked = static_cast<double>(state.iterations()) * kRecords;
    state.SetItemsProcessed(static_cast<int64_t>(walked));
    state.counters["maps_per_record"] = static_cast<double>(s.context->nVariablesBuilds) / walked;
    state.counters["reused_per_record"] = static_cast<double>(s.context->nVariablesReused) / walked;
    state.counters["bases_per_record"] = static_cast<double>(s.context->nBaseBuilds) / walked;
    state.counters["prefixes_per_record"] = static_cast<double>(s.context->nPrefixBuilds) / walked;
    state.counters["conditions_per_record"] = static_cast<double>(s.context->nConditionEvaluations) / walked;
}

void BM_Walk(benchmark::State& state) {
    WalkRecords(state, "{}", false);
}

void BM_Accumulate(benchmark::State& state) {
    WalkRecords(state, kAccumulators, true);
}

void BM_AccumulateProduct(benchmark::State& state) {
    WalkRecords(state, kProductAccumulators, true);
}

// One compiled conditional plan against the variables map a record sees.
void BM_OnePlan(benchmark::State& state) {
    Setup s("{}");
    s.context->PushRegistroDetalle(SharedRecords().AsArray().Items()[0], Value(0), Value(kRecords));
    Value vars = s.context->GetVariables();
    Value plan = s.evaluator->CompileFormulaPlan(Value("IIF(LINEAS.TIPO == \"A\", LINEAS.IMPORTE, 0)"));
    for (auto _ : state) benchmark::DoNotOptimize(s.evaluator->EvaluateFormulaPlan(plan, vars));
}

}  // namespace

BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accumulate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccumulateProduct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePlan);

BENCHMARK_MAIN();
