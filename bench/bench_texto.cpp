// Text objects as table cells, executed once per detail record: 10,000 records, four cell texts per
// row (three fields and one constant). Measured
// - Cells: the texts inside a table, which copy their prebuilt record and set the keys a row changes;
// - Free: the same texts outside a table, which build their full record (about fifty keys) per row;
// - Evaluate: the reference, the same record walk with the three field formulas evaluated through
//   the context from their compiled plans and no record made;
// - Walk: the record walk alone (push, pop), included in the three above.
// The cost of producing the records is (Cells - Walk) against (Evaluate - Walk).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "core/value.h"
#include "engine/TContextoEjecucion.h"
#include "engine/TText.h"

using namespace tarnik;

namespace {

constexpr int kRecords = 10000;
constexpr const char* kFormulas[] = {"LINEAS.NOMBRE", "LINEAS.IMPORTE", "\"EUR\"", "LINEAS.CANT"};

Value Records() {
    Value records = Value::NewArray();
    records.AsArray().Reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        Value r = Value::NewHash();
        r.AsHash().Set("LINEAS.NOMBRE", Value("articulo " + std::to_string(i)));
        r.AsHash().Set("LINEAS.IMPORTE", Value(i % 100));
        r.AsHash().Set("LINEAS.CANT", Value(i % 7));
        records.AsArray().Append(r);
    }
    return records;
}

const Value& SharedRecords() {
    static const Value records = Records();
    return records;
}

struct Setup {
    Setup() {
        SelectCodePage("ESWIN");
        connector = TConectorDatos::New();
        connector->hDatos = JsonDecode(R"({"DataVar":{"DATOS":{"CLIENTE":"Ana"}}})");
        evaluator = TEvaluadorFormulas::New();
        evaluator->Create();
        context = TContextoEjecucion::New(connector, evaluator, Value());
        context->Create();
        table = TObjectBase::New();
        table->cType = Value("TTable");
    }
    ~Setup() {
        context->End();
        evaluator->End();
    }
    // The four cell texts, with the table as parent or with none.
    std::vector<Ref<TText>> Texts(bool inTable) const {
        std::vector<Ref<TText>> texts;
        int column = 0;
        for (const char* formula : kFormulas) {
            Ref<TText> text = TText::New(inTable ? Value(table) : Value());
            Value keys = JsonDecode(R"({"nWidth":30,"nHeight":5,"cFontFamily":"Verdana","nFontSize":9})");
            keys.AsHash().Set("cText", Value(formula));
            keys.AsHash().Set("nLeft", Value(10 + 30 * column++));
            text->Load(keys);
            texts.push_back(text);
        }
        return texts;
    }
    // Pushes each record, calls `row` with it, pops it.
    template <typename F>
    void Walk(F&& row) {
        const Array& records = SharedRecords().AsArray();
        for (int i = 0; i < kRecords; ++i) {
            context->PushRegistroDetalle(records.Items()[i], Value(i), Value(kRecords));
            row();
            context->PopRegistroDetalle();
        }
    }
    Ref<TConectorDatos> connector;
    Ref<TEvaluadorFormulas> evaluator;
    Ref<TContextoEjecucion> context;
    Ref<TObjectBase> table;
};

void RenderRows(benchmark::State& state, bool inTable) {
    Setup s;
    std::vector<Ref<TText>> texts = s.Texts(inTable);
    const Value context(s.context);
    for (auto _ : state)
        s.Walk([&] {
            for (const Ref<TText>& text : texts) benchmark::DoNotOptimize(text->GenerarRenderizable(context));
        });
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Cells(benchmark::State& state) {
    RenderRows(state, true);
}

void BM_Free(benchmark::State& state) {
    RenderRows(state, false);
}

void BM_Evaluate(benchmark::State& state) {
    Setup s;
    std::vector<Value> plans;
    for (const char* formula : kFormulas)
        if (formula[0] != '"') plans.push_back(s.context->CompilarPlanFormula(Value(formula)));
    for (auto _ : state)
        s.Walk([&] {
            size_t i = 0;
            for (const char* formula : kFormulas)
                if (formula[0] != '"')
                    benchmark::DoNotOptimize(s.context->EvaluarPlanFormulaConEstado(plans[i++], Value(formula)));
        });
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Walk(benchmark::State& state) {
    Setup s;
    for (auto _ : state) s.Walk([] {});
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_Cells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Free)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
