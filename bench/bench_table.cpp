// A detail table over 10,000 and 100,000 records: a header line, a detail line of four text cells
// (three fields and one computed amount) and a footer with a total. Measured
// - Pages: fixed-height pages (297 mm) executed page-run by page-run as the run drives them, each
//   from the first record not consumed with the totals carried over; every page-run's cost must
//   depend on its page alone, so the time per record is the same for both sizes;
// - Content: one content-height table (a single long page) holding every record; the look-up of
//   the previous line's bottom border is indexed, so 100,000 records cost about ten times 10,000;
// - Grouped: the pages with two group levels (group headers and footers with their totals) and
//   four accumulators;
// - Evaluate: the reference, the same record walk (push, pop) with the four cell formulas
//   evaluated through the context from their compiled plans and no record made;
// - Run: the grouped table as the one object of a template run whole through RunEngine (records
//   sent through SendDetalle beforehand, pages assembled and spooled as a host's run does).
// Items are records; compare the per-record times. "loopShare" is the share of the tables' own time
// spent in their record loops; for Run, the share of the whole run.
#include <benchmark/benchmark.h>

#include <string>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value.h"
#include "core/value_ops.h"
#include "engine/TContextoEjecucion.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#include "engine/TTable.h"

using namespace tarnik;

namespace {

constexpr const char* kAccumulators = R"({"TOTAL":{"formula":"LINEAS.CANT * LINEAS.PRECIO"},)"
                                      R"("CLIENTE":{"formula":"LINEAS.CANT * LINEAS.PRECIO"},)"
                                      R"("PEDIDO":{"formula":"LINEAS.CANT * LINEAS.PRECIO"},)"
                                      R"("UNIDADES":{"formula":"LINEAS.CANT"}})";

constexpr const char* kFormulas[] = {"LINEAS.CODIGO", "LINEAS.NOMBRE", "LINEAS.CANT", "LINEAS.CANT * LINEAS.PRECIO"};

// The letter followed by the number's digits.
Value Tagged(char letter, int64_t n) {
    std::string text(1, letter);
    text += std::to_string(n);
    return Value(text);
}

Value Records(int64_t count) {
    Value records = Value::NewArray();
    records.AsArray().Reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        Value r = Value::NewHash();
        Hash& h = r.AsHash();
        h.Set("LINEAS.CODIGO", Tagged('A', i % 977));
        h.Set("LINEAS.NOMBRE", Value("articulo " + std::to_string(i)));
        h.Set("LINEAS.CANT", Value(i % 7 + 1));
        h.Set("LINEAS.PRECIO", Value::Double(static_cast<double>(i % 50) + 0.5, 2));
        h.Set("LINEAS.CLIENTE", Tagged('C', i / 500));
        h.Set("LINEAS.PEDIDO", Tagged('P', i / 50));
        records.AsArray().Append(r);
    }
    return records;
}

std::string TextCell(std::string_view formula, int width) {
    std::string escaped;
    for (char c : formula) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"nWidth":)" + std::to_string(width) +
           R"(,"hBorder":{"lRight":true},"hContent":{"cType":"TText","hObject":{"nFontSize":8,"cText":")" + escaped +
           R"("}}})";
}

std::string DetailLine() {
    return R"({"nHeight":5,"hZebraPattern":{"lEnabled":true},"aCells":[)" + TextCell(kFormulas[0], 30) + "," +
           TextCell(kFormulas[1], 80) + "," + TextCell(kFormulas[2], 30) + "," + TextCell(kFormulas[3], 50) + "]}";
}

std::string TableJson(bool content, bool grouped) {
    std::string sections = R"("header":{"aLines":[{"nHeight":6,"aCells":[)" + TextCell("\"Codigo\"", 30) + "," +
                           TextCell("\"Articulo\"", 80) + "," + TextCell("\"Cant\"", 30) + "," +
                           TextCell("\"Importe\"", 50) + R"(]}]},"detail":{"aLines":[)" + DetailLine() +
                           R"(]},"footer":{"aLines":[{"nHeight":6,"aCells":[)" + TextCell("Str(SUM.TOTAL)", 190) + "]}]}";
    if (grouped)
        sections += R"(,"groupHeader":{"aLines":[)"
                    R"({"nHeight":6,"cGroupExpression":"LINEAS.CLIENTE","aResetAcumuladores":["CLIENTE","UNIDADES"],)"
                    R"("lRepeatAsHeader":true,"aCells":[)" + TextCell("\"Cliente \" + LINEAS.CLIENTE", 190) + "]},"
                    R"({"nHeight":5,"cGroupExpression":"LINEAS.PEDIDO","aResetAcumuladores":["PEDIDO"],"aCells":[)" +
                    TextCell("\"Pedido \" + LINEAS.PEDIDO", 190) + R"(]}]},"groupFooter":{"aLines":[)"
                    R"({"nHeight":5,"cGroupExpression":"LINEAS.PEDIDO","aCells":[)" +
                    TextCell("Str(SUM.PEDIDO)", 190) + "]},"
                    R"({"nHeight":6,"cGroupExpression":"LINEAS.CLIENTE","aCells":[)" +
                    TextCell("Str(SUM.CLIENTE) + \" / \" + Str(SUM.UNIDADES)", 190) + "]}]}";
    return R"({"cId":"t","nLeft":10,"nTop":10,"nWidth":190,"nHeight":277,"cHeightMode":")" +
           std::string(content ? "content" : "fixed") + R"(","hSections":{)" + sections + "}}";
}

struct Setup {
    explicit Setup(int64_t count, bool content = false, bool grouped = false) : n(count), records(Records(count)) {
        SelectCodePage("ESWIN");
        connector = TConectorDatos::New();
        connector->hDatos = JsonDecode(R"({"DataVar":{"DATOS":{"CLIENTE":"Ana"}}})");
        evaluator = TEvaluadorFormulas::New();
        evaluator->Create();
        acumVars = JsonDecode(grouped ? kAccumulators : R"({"TOTAL":{"formula":"LINEAS.CANT * LINEAS.PRECIO"}})");
        context = TContextoEjecucion::New(connector, evaluator, Options(0, Value::NewHash(), Value::NewHash()));
        context->Create();
        table = TTable::New();
        table->Load(JsonDecode(TableJson(content, grouped)));
        table->Create();
    }
    ~Setup() {
        table->End();
        context->End();
        evaluator->End();
    }
    Value Options(int64_t base, const Value& totals, const Value& continuations) const {
        Value options = Value::NewHash();
        Hash& h = options.AsHash();
        h.Set("hAcumVars", acumVars);
        h.Set("nRegistroBase", Value(base));
        h.Set("nTotalRegistrosRuntime", Value(n));
        h.Set("aRegistrosDetalleRuntime", records);
        h.Set("lRegistrosDetalleGlobalRuntime", Value(true));
        h.Set("hAcumuladoresIniciales", totals);
        h.Set("hContinuacionesTabla", continuations);
        h.Set("lOmitirResetInicialAcumuladores", Value(!totals.AsHash().Empty()));
        return options;
    }
    // Page-runs until every record is consumed; the number of pages.
    int64_t RunPages() {
        loopMs = tableMs = 0;
        Value totals = Value::NewHash();
        Value continuations = Value::NewHash();
        int64_t base = 0, pages = 0;
        while (base < n) {
            context->SetOpciones(Options(base, totals, continuations));
            context->Create();
            benchmark::DoNotOptimize(table->GenerarRenderizable(Value(context)));
            const Value diagnostics = table->GetPerformanceDiagnostics();
            loopMs += ValueNumber(HGet(diagnostics, "nRecordLoopMs")).AsDouble();
            tableMs += ValueNumber(HGet(diagnostics, "nTotalMs")).AsDouble();
            ++pages;
            const int64_t consumed = context->GetRegistrosDetalleConsumidosRuntime();
            totals = DeepCopy(context->GetAcumuladores());
            continuations = context->GetContinuacionesTabla();
            if (consumed == 0) break;
            base += consumed;
        }
        return pages;
    }
    int64_t n;
    double loopMs = 0, tableMs = 0;  // the tables' record loops and whole renderings, last run
    Value records;
    Value acumVars;
    Ref<TConectorDatos> connector;
    Ref<TEvaluadorFormulas> evaluator;
    Ref<TContextoEjecucion> context;
    Ref<TTable> table;
};

void BM_Pages(benchmark::State& state) {
    Setup s(state.range(0));
    int64_t pages = 0;
    for (auto _ : state) pages = s.RunPages();
    state.counters["pages"] = static_cast<double>(pages);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Grouped(benchmark::State& state) {
    Setup s(state.range(0), false, true);
    int64_t pages = 0;
    for (auto _ : state) pages = s.RunPages();
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["loopShare"] = s.loopMs / std::max(1e-9, s.tableMs);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Content(benchmark::State& state) {
    Setup s(state.range(0), true);
    for (auto _ : state) {
        s.context->Create();
        benchmark::DoNotOptimize(s.table->GenerarRenderizable(Value(s.context)));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Evaluate(benchmark::State& state) {
    Setup s(state.range(0));
    std::vector<Value> plans;
    for (const char* formula : kFormulas) plans.push_back(s.context->CompilarPlanFormula(Value(formula)));
    const Array& records = s.records.AsArray();
    for (auto _ : state)
        for (int64_t i = 0; i < s.n; ++i) {
            s.context->PushRegistroDetalle(records.Items()[static_cast<size_t>(i)], Value(i), Value(s.n));
            size_t k = 0;
            for (const char* formula : kFormulas)
                benchmark::DoNotOptimize(s.context->EvaluarPlanFormulaConEstado(plans[k++], Value(formula)));
            s.context->PopRegistroDetalle();
        }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Run(benchmark::State& state) {
    const int64_t n = state.range(0);
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(std::string(R"({"nPaperWidth":210,"nPaperHeight":297,"hAcumVars":)") +
                                      kAccumulators + R"(,"aObjects":[{"cType":"TTable",)" + TableJson(false, true).substr(1) +
                                      "]}"));
    engine->OpenJob();
    const Value records = Records(n);
    for (const Value& record : records.AsArray()) {
        Value fields = Value::NewHash();
        for (const Hash::Entry& entry : record.AsHash())
            fields.AsHash().Set(entry.key.Str().substr(std::string_view("LINEAS.").size()), entry.value);
        engine->SendDetalle(Value("LINEAS"), fields);
    }
    int64_t pages = 0;
    double loopMs = 0, totalMs = 0;
    for (auto _ : state) {
        const Value document = engine->RunEngine();
        auto* output = ObjectAs<TDocumentoRenderizable>(document);
        if (!output) {
            state.SkipWithError(engine->cLastError.c_str());
            break;
        }
        pages = output->TotalPaginas();
        output->End();
        const Value diagnostics = engine->GetPerformanceDiagnostics();
        loopMs = ValueNumber(HGet(diagnostics, "nTableRecordLoopMs")).AsDouble();
        totalMs = ValueNumber(HGet(diagnostics, "nTotalMs")).AsDouble();
    }
    engine->End();
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["loopShare"] = loopMs / std::max(1e-9, totalMs);
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_Pages)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grouped)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Content)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evaluate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
