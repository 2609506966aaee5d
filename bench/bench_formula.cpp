// Compiled formula plans against the same computation written directly in C++ over the same
// value types, with a variables map of 200 entries:
// - a conditional, IF(DATOS.IMPORTE > 100, DATOS.IMPORTE, 0);
// - a five-operand "+" concatenation of texts;
// - a name written in another letter case (the folded look-up) and an interpreted formula, for
//   reference;
// - the five detail-cell formulas of the invoice template (bench/peers/invoice.lbl), written in
//   lower case over a record map of upper-case keys as the execution context builds it, by their
//   texts (the description cut and the amounts are interpreted: arithmetic is never compiled).
// Each formula is measured through its plan (EvaluateFormulaPlan) and through its text (Evaluar,
// which finds the cached plan first).
//
// Plans outlive their evaluator: the same plans are also measured
// - compiled by one evaluator, which is then ended and dropped, and run by another (Foreign);
// - run right after a push of execution state, as the execution context does before it evaluates:
//   a state map laid over the defaults (PushMap) and a native state (PushNative).
// Each of these is read against the plain plan figure of the same formula.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

// The state of a record of ten on page 2.
formula::ExecutionState RecordState(int64_t index) {
    formula::ExecutionState state;
    state.page = 2;
    state.pageCount = 3;
    state.recordIndex = index;
    state.recordCount = 10;
    return state;
}

// An evaluator standing on the third record, so every variant of a formula takes the same branch.
struct Setup {
    Setup() {
        SelectCodePage("ESWIN");
        evaluator = TEvaluadorFormulas::New();
        evaluator->Create();
        evaluator->SetEstado(RecordState(2));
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

// The plan of an evaluator that no longer exists, run by another one.
void ForeignPlanOf(benchmark::State& state, const char* formula) {
    Value plan;
    {
        Setup compiler;
        plan = compiler.evaluator->CompileFormulaPlan(Value(formula));
    }
    if (!plan.IsHash()) state.SkipWithError("not compiled");
    Setup s;
    for (auto _ : state) benchmark::DoNotOptimize(s.evaluator->EvaluateFormulaPlan(plan, s.vars));
}

// The state of a record of ten on page 2 as the execution context pushes it: a map.
Value RecordStateMap(int64_t index) {
    Value state = Value::NewHash();
    Hash& h = state.AsHash();
    h.Set("nPaginaActual", Value(2));
    h.Set("nTotalPaginas", Value(3));
    h.Set("nIndiceRegistro", Value(index));
    h.Set("nTotalRegistros", Value(10));
    h.Set("hRegistroAnterior", Value::NewHash());
    h.Set("hRegistroSiguiente", Value::NewHash());
    return state;
}

// Each iteration pushes a new record's state (the record index changes), then evaluates.
void PushMapThenPlanOf(benchmark::State& state, const char* formula) {
    Setup s;
    Value plan = s.evaluator->CompileFormulaPlan(Value(formula));
    if (!plan.IsHash()) state.SkipWithError("not compiled");
    Value states[] = {RecordStateMap(2), RecordStateMap(3)};
    size_t i = 0;
    for (auto _ : state) {
        s.evaluator->SetEstadoEjecucion(states[i++ & 1]);
        benchmark::DoNotOptimize(s.evaluator->EvaluateFormulaPlan(plan, s.vars));
    }
}

void PushNativeThenPlanOf(benchmark::State& state, const char* formula) {
    Setup s;
    Value plan = s.evaluator->CompileFormulaPlan(Value(formula));
    if (!plan.IsHash()) state.SkipWithError("not compiled");
    const formula::ExecutionState states[] = {RecordState(2), RecordState(3)};
    size_t i = 0;
    for (auto _ : state) {
        s.evaluator->SetEstado(states[i++ & 1]);
        benchmark::DoNotOptimize(s.evaluator->EvaluateFormulaPlan(plan, s.vars));
    }
}

void TextOf(benchmark::State& state, const char* formula) {
    Setup s;
    Value text(formula);
    for (auto _ : state) benchmark::DoNotOptimize(s.evaluator->Evaluar(text, s.vars));
}

void BM_ConditionalPlan(benchmark::State& state) { PlanOf(state, kConditional); }
void BM_ConditionalForeignPlan(benchmark::State& state) { ForeignPlanOf(state, kConditional); }
void BM_ConditionalPushMapThenPlan(benchmark::State& state) { PushMapThenPlanOf(state, kConditional); }
void BM_ConditionalPushNativeThenPlan(benchmark::State& state) { PushNativeThenPlanOf(state, kConditional); }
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
void BM_ConcatenationForeignPlan(benchmark::State& state) { ForeignPlanOf(state, kConcatenation); }
void BM_ConcatenationPushMapThenPlan(benchmark::State& state) { PushMapThenPlanOf(state, kConcatenation); }
void BM_ConcatenationPushNativeThenPlan(benchmark::State& state) { PushNativeThenPlanOf(state, kConcatenation); }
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
// A formula that reads the execution state.
constexpr const char* kRecordFormula = "IF(RECNO() > 1, DATOS.IMPORTE, 0)";
void BM_RecordPlan(benchmark::State& state) { PlanOf(state, kRecordFormula); }
void BM_RecordForeignPlan(benchmark::State& state) { ForeignPlanOf(state, kRecordFormula); }
void BM_RecordPushMapThenPlan(benchmark::State& state) { PushMapThenPlanOf(state, kRecordFormula); }
void BM_RecordPushNativeThenPlan(benchmark::State& state) { PushNativeThenPlanOf(state, kRecordFormula); }
// A parenthesised operand keeps the whole formula from compiling: read from its analysis.
void BM_InterpretedText(benchmark::State& state) { TextOf(state, "IF((DATOS.IMPORTE) > 100, DATOS.IMPORTE, 0)"); }

// The variables of one invoice line as the execution context shows them: the document's fields,
// the totals and the line's fields, all upper case.
Value InvoiceLineVariables() {
    Value vars = Value::NewHash();
    Hash& h = vars.AsHash();
    h.Set("COMPANY.NAME", Value("Tarnik Demo S.L."));
    h.Set("COMPANY.ADDRESS", Value("Calle Mayor 1, 28001 Madrid"));
    h.Set("COMPANY.TAX_ID", Value("B12345678"));
    h.Set("CUSTOMER.NAME", Value("Ferreteria Hermanos Ruiz S.A."));
    h.Set("CUSTOMER.ADDRESS", Value("Avenida de la Constitucion 45, 41001 Sevilla"));
    h.Set("CUSTOMER.TAX_ID", Value("A87654321"));
    h.Set("INVOICE.NUMBER", Value("FAC-2024-000123"));
    h.Set("INVOICE.DATE", Value("15/06/2024"));
    h.Set("INVOICE.VAT_RATE", Value(21));
    h.Set("SUM.TOTAL", Value::Double(18123.45, 2));
    h.Set("LINES.CODE", Value("ART-000001"));
    h.Set("LINES.DESCRIPTION", Value("Galvanizada cinta corrugado ref566 con acabado mate y borde reforzado"));
    h.Set("LINES.QUANTITY", Value(45));
    h.Set("LINES.UNIT_PRICE", Value::Double(402.7, 1));
    return vars;
}

constexpr const char* kInvoiceCells[] = {
    "lines.code",
    "IF(Len(lines.description) <= 48, lines.description, Left(lines.description, IF(RAt(' ', "
    "Left(lines.description, 49)) > 0, RAt(' ', Left(lines.description, 49)) - 1, 48)))",
    "AllTrim(Str(lines.quantity))",
    "AllTrim(Transform((Round(lines.unit_price * 100, 0)) / 100, '@E 999.999.999.999.999,99'))",
    "AllTrim(Transform((lines.quantity * Round(lines.unit_price * 100, 0)) / 100, '@E 999.999.999.999.999,99'))",
};

void InvoiceCellOf(benchmark::State& state, const char* formula) {
    Setup s;
    const Value vars = InvoiceLineVariables();
    const Value text(formula);
    for (auto _ : state) benchmark::DoNotOptimize(s.evaluator->Evaluar(text, vars));
}

void BM_InvoiceCode(benchmark::State& state) { InvoiceCellOf(state, kInvoiceCells[0]); }
void BM_InvoiceDescription(benchmark::State& state) { InvoiceCellOf(state, kInvoiceCells[1]); }
void BM_InvoiceQuantity(benchmark::State& state) { InvoiceCellOf(state, kInvoiceCells[2]); }
void BM_InvoiceUnitPrice(benchmark::State& state) { InvoiceCellOf(state, kInvoiceCells[3]); }
void BM_InvoiceAmount(benchmark::State& state) { InvoiceCellOf(state, kInvoiceCells[4]); }

// One line's five cells, as the run and the data-table export each evaluate them.
void BM_InvoiceLine(benchmark::State& state) {
    Setup s;
    const Value vars = InvoiceLineVariables();
    std::vector<Value> texts(std::begin(kInvoiceCells), std::end(kInvoiceCells));
    for (auto _ : state)
        for (const Value& text : texts) benchmark::DoNotOptimize(s.evaluator->Evaluar(text, vars));
}

}  // namespace

BENCHMARK(BM_ConditionalHandWritten);
BENCHMARK(BM_ConditionalPlan);
BENCHMARK(BM_ConditionalForeignPlan);
BENCHMARK(BM_ConditionalPushMapThenPlan);
BENCHMARK(BM_ConditionalPushNativeThenPlan);
BENCHMARK(BM_ConditionalText);
BENCHMARK(BM_ConcatenationHandWritten);
BENCHMARK(BM_ConcatenationPlan);
BENCHMARK(BM_ConcatenationForeignPlan);
BENCHMARK(BM_ConcatenationPushMapThenPlan);
BENCHMARK(BM_ConcatenationPushNativeThenPlan);
BENCHMARK(BM_ConcatenationText);
BENCHMARK(BM_RecordPlan);
BENCHMARK(BM_RecordForeignPlan);
BENCHMARK(BM_RecordPushMapThenPlan);
BENCHMARK(BM_RecordPushNativeThenPlan);
BENCHMARK(BM_FoldedNamePlan);
BENCHMARK(BM_InterpretedText);
BENCHMARK(BM_InvoiceCode);
BENCHMARK(BM_InvoiceDescription);
BENCHMARK(BM_InvoiceQuantity);
BENCHMARK(BM_InvoiceUnitPrice);
BENCHMARK(BM_InvoiceAmount);
BENCHMARK(BM_InvoiceLine);

BENCHMARK_MAIN();
