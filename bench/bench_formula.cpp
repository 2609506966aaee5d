// Compiled formula plans against the same computation written directly in C++ over the same
// value types, with a variables map of 200 entries:
// - a conditional, IF(DATOS.IMPORTE > 100, DATOS.IMPORTE, 0);
// - a five-operand "+" concatenation of texts;
// - a name written in another letter case (the folded look-up) and an interpreted formula, for
//   reference.
// Each formula is measured through its plan (EvaluateFormulaPlan) and through its text (Evaluar,
// which finds the cached plan first).
#include <benchmark/benchmark.h>

#include <string>

#include "core/text.h"
#include "core/value.h"
#include "core/value_ops.h"
#include "engine/TEvaluadorFormulas.h"

using namespace tarnik;

namespace {

constexpr const char* kConditional = "IF(DATOS.IMPORTE > 100, DATOS.IMPORTE, 0)";
constexpr const char* kConcatenation = "DATOS.NOMBRE + ' ' + DATOS.APELLIDO + ', ' + DATOS.CIUDAD";

Value Variables() {
    Value vars = Value::NewHash();
    Hash& h = vars.AsHash();
    for (int i = 0; i < 196; ++i) h.Set("DATOS.CAMPO" + std::to_string(i), Value("valor " + std::to_string(i)));
    h.Set("DATOS.IMPORTE", Value(150));
    h.Set("DATOS.NOMBRE", Value("Teresa"));
    h.Set("DATOS.APELLIDO", Value("Miravel Ortega"));
    h.Set("DATOS.CIUDAD", Value("Zaragoza"));
    return vars;
}

struct Setup {
    Setup() {
        SelectCodePage("ESWIN");
        evaluator = TEvaluadorFormulas::New();
        evaluator->Create();
    }
    ~Setup() { evaluator->End(); }
    Ref<TEvaluadorFormulas> evaluator;
    Value vars = Variables();
};

void PlanOf(benchmark::State& state, const char* formula) {
    Setup s;
    Value plan = s.evaluator->CompileFormulaPlan(Value(formula));
    if (!plan.IsHash()) state.SkipWithError("not compiled");
    for (auto _ : state) benchmark::DoNotOptimize(s.evaluator->EvaluateFormulaPlan(plan, s.vars));
}

void TextOf(benchmark::State& state, const char* formula) {
    Setup s;
    Value text(formula);
    for (auto _ : state) benchmark::DoNotOptimize(s.evaluator->Evaluar(text, s.vars));
}

void BM_ConditionalPlan(benchmark::State& state) { PlanOf(state, kConditional); }
void BM_ConditionalText(benchmark::State& state) { TextOf(state, kConditional); }

void BM_ConditionalHandWritten(benchmark::State& state) {
    Value vars = Variables();
    const Value limit(100);
    for (auto _ : state) {
        const Value* importe = vars.AsHash().Find("DATOS.IMPORTE");
        Value result = importe && importe->IsNumber() && CompareValues(*importe, limit) > 0 ? *importe : Value(0);
        benchmark::DoNotOptimize(result);
    }
}

void BM_ConcatenationPlan(benchmark::State& state) { PlanOf(state, kConcatenation); }
void BM_ConcatenationText(benchmark::State& state) { TextOf(state, kConcatenation); }

void BM_ConcatenationHandWritten(benchmark::State& state) {
    Value vars = Variables();
    const Hash& h = vars.AsHash();
    for (auto _ : state) {
        std::string text;
        text += h.Find("DATOS.NOMBRE")->Str();
        text += ' ';
        text += h.Find("DATOS.APELLIDO")->Str();
        text += ", ";
        text += h.Find("DATOS.CIUDAD")->Str();
        benchmark::DoNotOptimize(Value(text));
    }
}

// A name in another letter case than its key goes through the folded index.
void BM_FoldedNamePlan(benchmark::State& state) { PlanOf(state, "IF(datos.importe > 100, datos.importe, 0)"); }
// A parenthesised operand keeps the whole formula from compiling: read from its analysis.
void BM_InterpretedText(benchmark::State& state) { TextOf(state, "IF((DATOS.IMPORTE) > 100, DATOS.IMPORTE, 0)"); }

}  // namespace

BENCHMARK(BM_ConditionalHandWritten);
BENCHMARK(BM_ConditionalPlan);
BENCHMARK(BM_ConditionalText);
BENCHMARK(BM_ConcatenationHandWritten);
BENCHMARK(BM_ConcatenationPlan);
BENCHMARK(BM_ConcatenationText);
BENCHMARK(BM_FoldedNamePlan);
BENCHMARK(BM_InterpretedText);

BENCHMARK_MAIN();
