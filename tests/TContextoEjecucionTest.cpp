// TContextoEjecucion: lifecycle, the variables map and when it is rebuilt, data-variable changes,
// the record stack and the execution state, evaluation entry points, accumulators, conditions,
// continuations, warnings and progress hooks, and input of the wrong shape.
#include "engine/TContextoEjecucion.h"

#include <gtest/gtest.h>

#include <string>

#include "core/helpers.h"
#include "core/json.h"
#include "core/value_ops.h"

using namespace tarnik;

namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

std::string Show(const Value& v) {
    return JsonEncode(v);
}

// A context over a data document and run options, created and ready.
struct Ctx {
    Ref<TConectorDatos> connector = TConectorDatos::New();
    Ref<TEvaluadorFormulas> evaluator = TEvaluadorFormulas::New();
    Ref<TContextoEjecucion> context;

    explicit Ctx(std::string_view options, std::string_view data = R"({"DataVar":{"DATOS":{"CLIENTE":"Ana"}}})") {
        connector->hDatos = J(data);
        evaluator->Create();
        context = TContextoEjecucion::New(connector, evaluator, J(options));
        EXPECT_NE(context->Create(), nullptr);
    }
    std::string Eval(std::string_view formula) { return Show(context->EvaluarFormula(Value(formula))); }
    void Push(std::string_view record, int index, int count) {
        context->PushRegistroDetalle(J(record), Value(index), Value(count));
    }
};

// Invoice lines: kind, amount, quantity.
constexpr std::string_view kLines[] = {
    R"({"LINEAS.TIPO":"A","LINEAS.IMPORTE":10,"LINEAS.CANT":2})",
    R"({"LINEAS.TIPO":"B","LINEAS.IMPORTE":"12.50","LINEAS.CANT":1})",
    R"({"LINEAS.TIPO":"A","LINEAS.IMPORTE":"0","LINEAS.CANT":"x"})",
    R"({"LINEAS.TIPO":"A","LINEAS.IMPORTE":" ","LINEAS.CANT":3})",
};

void AccumulateLines(Ctx& run) {
    for (int i = 0; i < 4; ++i) {
        run.Push(kLines[i], i, 4);
        run.context->AcumularDetalle();
        run.context->PopRegistroDetalle();
    }
}

}  // namespace

TEST(TContextoEjecucionTest, CreateNeedsConnectorAndEvaluatorAndEndResets) {
    Ref<TEvaluadorFormulas> evaluator = TEvaluadorFormulas::New();
    Ref<TContextoEjecucion> lonely = TContextoEjecucion::New(Value(), evaluator, J(R"({"nPaginaActualRuntime":4})"));
    EXPECT_EQ(lonely->Create(), nullptr);
    EXPECT_FALSE(lonely->lCreated);
    EXPECT_EQ(lonely->nPaginaActual, 1);

    Ctx run(R"({"nPaginaActualRuntime":4.7,"nTotalPaginasRuntime":-3})");
    EXPECT_TRUE(run.context->lCreated);
    EXPECT_EQ(run.Eval("Page()"), "4");
    // Callers probe and call the context by name.
    EXPECT_TRUE(run.context->HasMethod("Create"));
    EXPECT_FALSE(run.context->HasMethod("Load"));
    Value formula("RecNo() + 2");
    EXPECT_EQ(Show(run.context->Invoke("EvaluarFormula", std::span<const Value>(&formula, 1))), "2");
    EXPECT_EQ(run.Eval("Pages()"), "1");
    run.context->AddAviso(Value("w"));
    run.context->End();
    EXPECT_FALSE(run.context->lCreated);
    EXPECT_FALSE(run.context->oEvaluador);
    EXPECT_EQ(Show(run.context->GetAvisos()), "[]");
    // Without evaluator formulas are their own text and conditions hold.
    EXPECT_EQ(run.Eval("1+1"), "\"1+1\"");
    EXPECT_TRUE(run.context->CumpleCondicion(Value("1=2")));
    EXPECT_EQ(Show(run.context->GetData()), "{}");
    // The next page run reuses the context.
    run.context->SetConectorDatos(run.connector).SetEvaluador(run.evaluator).SetOpciones(J("{}"));
    ASSERT_NE(run.context->Create(), nullptr);
    EXPECT_EQ(run.Eval("DATOS.CLIENTE"), "\"Ana\"");
}

TEST(TContextoEjecucionTest, VariablesMapLayers) {
    Ctx run(R"({"hUserVars":{"X":{"formula":"1+1"},"Y":{"formula":"2*3"},"Z":{"formula":"Y+1"},
                             "B":{"formula":" "},"N":7,"D":{}},
                "hAcumVars":{"TOTAL":{"formula":"LINEAS.IMPORTE"}}})");
    run.context->hAcumuladores.AsHash().Set("SUM.TOTAL", Value(5));
    run.context->PushVariablesLocales(J(R"({"X":"local","datos.cliente":"Eva"})"));
    Value vars = run.context->GetVariables();
    struct Row {
        std::string_view key;
        std::string_view value;  // "-" when absent
    };
    const Row rows[] = {
        {"VAR.X", "\"1+1\""}, {"X", "\"local\""}, {"Y", "6"}, {"Z", "7"}, {"B", "\"\""},
        {"VAR.D", "\"\""}, {"D", "\"\""}, {"VAR.N", "-"}, {"N", "-"}, {"SUM.TOTAL", "5"},
        {"DATOS.CLIENTE", "-"}, {"datos.cliente", "\"Eva\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const Value* found = vars.AsHash().Find(row.key);
        EXPECT_EQ(found ? Show(*found) : "-", row.value);
    }
    EXPECT_EQ(run.Eval("VAR.Z"), "7");
    EXPECT_EQ(run.Eval("DATOS.CLIENTE"), "\"Eva\"");
    run.context->PopVariablesLocales();
    EXPECT_EQ(run.Eval("DATOS.CLIENTE"), "\"Ana\"");
    EXPECT_EQ(run.Eval("X"), "2");
}

// A record pushed over another merges as the general rule says, whether or not the two maps have
// the same keys: the map is the outer record's variables with the inner record merged over them.
TEST(TContextoEjecucionTest, ARecordPushedOverAnotherHidesItsKeys) {
    struct Row {
        const char* outer;
        const char* inner;
    };
    const Row rows[] = {
        {R"({"datos.cliente":"Eva","LINEA.X":1,"linea.y":2})", R"({"datos.cliente":"Luis","LINEA.X":3,"linea.y":4})"},
        {R"({"a":1,"A":2," DATOS.CLIENTE ":3})", R"({"a":5,"A":6," DATOS.CLIENTE ":7})"},
        {R"({"P":1,"Q":2})", R"({"q":5})"},
        {R"({"P":1,"Q":2})", R"({"Q":5,"P":6})"},
        {R"({})", R"({})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.outer) + " " + row.inner);
        Ctx run(R"({"hAcumVars":{"TOTAL":{"formula":"LINEA.X"}}})");
        run.context->hAcumuladores.AsHash().Set("SUM.TOTAL", Value(5));
        run.context->PushVariablesLocales(J(row.outer));
        const Value outerVars = DeepCopy(run.context->GetVariables());
        run.context->PushVariablesLocales(J(row.inner));
        EXPECT_EQ(JsonEncode(run.context->GetVariables()),
                  JsonEncode(TEvaluadorFormulas::HashMergeVariables(outerVars, J(row.inner))));
        run.context->PopVariablesLocales();
        EXPECT_EQ(JsonEncode(run.context->GetVariables()), JsonEncode(outerVars));
    }
}

TEST(TContextoEjecucionTest, VariablesMapIsRebuiltOnlyWhenItsInputsChange) {
    Ctx run(R"({"hUserVars":{"X":{"formula":"1+1"}}})");
    Ref<TContextoEjecucion>& c = run.context;
    c->GetVariables();
    c->EvaluarFormula(Value("X"));
    c->EvaluarCondicion(Value("X == 2"));
    EXPECT_EQ(c->nVariablesBuilds, 1u);
    EXPECT_EQ(c->nBaseBuilds, 1u);
    // A record changes the whole map, never the base layer.
    for (int i = 0; i < 3; ++i) {
        run.Push(R"({"LINEAS.A":1})", i, 3);
        c->EvaluarFormula(Value("LINEAS.A"));
        c->EvaluarFormula(Value("X"));
        c->PopRegistroDetalle();
    }
    EXPECT_EQ(c->nVariablesBuilds, 4u);
    EXPECT_EQ(c->nBaseBuilds, 1u);
    c->SetOpciones(J(R"({"hUserVars":{"X":{"formula":"3"}}})"));
    EXPECT_EQ(run.Eval("X"), "3");
    EXPECT_EQ(c->nBaseBuilds, 2u);
}

// The map of the previous record takes the next record's values in place when no one holds it
// any more. Two contexts walk the same records, one keeping every map it was given (so the next
// record's map is built anew), one dropping them: at every record both show the same map, and a
// kept map never changes afterwards. The records change shape on the way: other fields, a field hiding a data
// variable in another letter case, a field hiding a total, a second local map.
TEST(TContextoEjecucionTest, RecordMapsTakeTheNextRecordOnlyWhenNoOneHoldsThem) {
    const char* options = R"({"hAcumVars":{"IMP":{"formula":"LINEAS.IMPORTE"},"N":{"formula":"1"}}})";
    Ctx fresh(options), reused(options);
    const char* records[] = {
        R"({"LINEAS.IMPORTE":10,"LINEAS.NOMBRE":"uno"})",
        R"({"LINEAS.IMPORTE":"2.5","LINEAS.NOMBRE":"dos"})",
        R"({"LINEAS.IMPORTE":1,"LINEAS.NOMBRE":"tres"})",
        R"({"LINEAS.IMPORTE":4,"datos.cliente":"Eva"})",
        R"({"LINEAS.IMPORTE":5,"datos.cliente":"Rosa"})",
        R"({"LINEAS.IMPORTE":6,"sum.imp":"oculto"})",
        R"({"LINEAS.IMPORTE":7,"sum.imp":"otro"})",
        R"({"LINEAS.IMPORTE":8,"LINEAS.NOMBRE":"ocho"})",
    };
    std::vector<std::pair<Value, std::string>> kept;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(records[i]);
        for (Ctx* run : {&fresh, &reused}) {
            if (i == 2) run->context->PushVariablesLocales(J(R"({"EXTRA":1})"));
            if (i == 3) run->context->PopVariablesLocales();
            run->Push(records[i], i, 8);
            run->context->AcumularDetalle();
        }
        Value map = fresh.context->GetVariables();
        EXPECT_EQ(Show(reused.context->GetVariables()), Show(map));
        EXPECT_EQ(reused.Eval("SUM.IMP + SUM.N"), fresh.Eval("SUM.IMP + SUM.N"));
        kept.emplace_back(map, Show(map));
        for (Ctx* run : {&fresh, &reused}) run->context->PopRegistroDetalle();
    }
    for (const auto& [map, shown] : kept) EXPECT_EQ(Show(map), shown);
    EXPECT_EQ(Show(reused.context->GetAcumuladores()), R"({"SUM.IMP":43.5,"SUM.N":8})");
    // Within a record, the map AcumularDetalle built takes the new totals in place (all records
    // but the one under two local maps); across records, only the context that let the maps go
    // reuses them, for the records shaped as the one before (1, 4 and 6).
    EXPECT_EQ(fresh.context->nVariablesReused, 7u);
    EXPECT_EQ(reused.context->nVariablesReused, 10u);
}

TEST(TContextoEjecucionTest, RecordStackRecNoNeighboursAndStatePushes) {
    Ctx run("{}");
    Ref<TContextoEjecucion>& c = run.context;
    c->PushRegistroDetalle(J(R"({"LINEAS.A":5})"), Value(4), Value(10), J(R"({"LINEAS.A":3})"), Value("bad"));
    const size_t pushes = c->nStatePushes;
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"RecNo()", "5"}, {"RecCount()", "10"}, {"IsFirstRecord()", "false"}, {"Previous(LINEAS.A)", "3"},
        {"Next(LINEAS.A)", "null"}, {"GroupChanged(LINEAS.A)", "true"}, {"lineas.a", "5"},
    };
    for (const auto& [formula, expected] : rows) {
        SCOPED_TRACE(formula);
        EXPECT_EQ(run.Eval(formula), expected);
    }
    EXPECT_EQ(c->nStatePushes, pushes);
    c->PopRegistroDetalle();
    EXPECT_EQ(run.Eval("RecNo()"), "0");
    EXPECT_EQ(c->nStatePushes, pushes + 1);
    // The record state is not stacked: a pop leaves no current record under an outer push.
    run.Push(R"({"A":1})", 2, 3);
    run.Push(R"({"B":1})", 0, 1);
    c->PopRegistroDetalle();
    EXPECT_EQ(run.Eval("RecNo()"), "0");
    EXPECT_EQ(run.Eval("A"), "1");
    c->SetEstadoPagina(Value(3), Value(5));
    EXPECT_EQ(run.Eval("Page()"), "3");
    EXPECT_EQ(run.Eval("LastPage()"), "false");
    // Bad indexes and counts take their floors.
    c->PushRegistroDetalle(Value("x"), Value("7"), Value(-2));
    EXPECT_EQ(run.Eval("RecNo()"), "1");
    EXPECT_EQ(run.Eval("RecCount()"), "0");
}

TEST(TContextoEjecucionTest, ConsumedRecords) {
    Ctx run(R"({"nRegistroBase":10})");
    EXPECT_EQ(run.context->GetRegistrosDetalleConsumidosRuntime(), 0);
    run.context->MarcarRegistroDetalleConsumido(Value(14));
    run.context->MarcarRegistroDetalleConsumido(Value(12));
    EXPECT_EQ(run.context->GetRegistrosDetalleConsumidosRuntime(), 5);
}

// Changes for indexes 0, 3, 3 and 7, sent in order and out of order: at index 5 the first three
// apply, the later of the two for index 3 winning; moving back to index 2 starts again.
TEST(TContextoEjecucionTest, DataVariableChangesFollowTheRecords) {
    const std::string_view lists[] = {
        R"([{"nIndiceDetalle":0,"hVariables":{"DATOS.V":"a","DATOS.W":"w0"}},
            {"nIndiceDetalle":3,"hVariables":{"DATOS.V":"b"}}, "junk",
            {"nIndiceDetalle":3,"hVariables":{"DATOS.V":"c"}},
            {"nIndiceDetalle":7,"hVariables":{"DATOS.V":"d"}}])",
        R"([{"nIndiceDetalle":7,"hVariables":{"DATOS.V":"d"}},
            {"nIndiceDetalle":3,"hVariables":{"DATOS.V":"b"}},
            {"nIndiceDetalle":0,"hVariables":{"datos.v":"a","DATOS.W":"w0"}}, 5,
            {"nIndiceDetalle":3,"hVariables":{"DATOS.V":"c"}}])",
    };
    for (std::string_view list : lists) {
        SCOPED_TRACE(list);
        Ctx run(std::string(R"({"aDataVarChangesRuntime":)") + std::string(list) + "}",
                R"({"DataVar":{"DATOS":{"V":"data","W":"data"}}})");
        struct Step {
            int index;
            std::string_view v;
        };
        const Step steps[] = {{0, "\"a\""}, {2, "\"a\""}, {5, "\"c\""}, {7, "\"d\""}, {2, "\"a\""}, {3, "\"c\""}};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.index);
            run.Push("{}", step.index, 10);
            EXPECT_EQ(run.Eval("DATOS.V"), step.v);
            EXPECT_EQ(run.Eval("DATOS.W"), "\"w0\"");
            run.context->PopRegistroDetalle();
        }
    }
    // Records advancing in order apply each change once, through the cursor.
    Ctx run(std::string(R"({"aDataVarChangesRuntime":)") + std::string(lists[1]) + "}");
    for (int i = 0; i < 10; ++i) {
        run.Push("{}", i, 10);
        run.context->GetVariables();
        run.context->PopRegistroDetalle();
    }
    EXPECT_EQ(run.context->nDataVarChangeCursor, 4);
    EXPECT_EQ(run.context->nBaseBuilds, 3u);  // at the start, and at indexes 3 and 7 where changes take effect
}

TEST(TContextoEjecucionTest, AccumulatorPaths) {
    Ctx run(R"j({"hUserVars":{"RATE":{"formula":"2"}},
                "hAcumVars":{"IMP":{"formula":"LINEAS.IMPORTE"},
                             "SOLO_A":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.CANT, 0)"},
                             "SOLO_A_IMP":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.IMPORTE, 0)"},
                             "NO_A":{"formula":"IIF(LINEAS.TIPO == \"A\", 0, LINEAS.CANT + RATE)"},
                             "POR_TASA":{"formula":"LINEAS.CANT * RATE"},
                             "MALA":{"formula":"Left("}}})j");
    const auto& plans = run.context->aAccumulatorRuntimePlans;
    ASSERT_EQ(plans.size(), 6u);
    EXPECT_TRUE(plans[1].simpleReady);
    EXPECT_TRUE(plans[1].falseIsZero);
    EXPECT_EQ(plans[1].conditionKey, plans[2].conditionKey);
    EXPECT_EQ(plans[1].conditionKey, plans[3].conditionKey);
    EXPECT_FALSE(plans[3].simpleReady);  // a branch that is no field or constant takes the plan path
    EXPECT_FALSE(plans[4].hasPlan);      // "*" has no compiled form: the formula text is evaluated
    AccumulateLines(run);
    struct Row {
        std::string_view name;
        std::string_view total;
    };
    const Row rows[] = {
        {"SUM.IMP", "22.50"},    // 10 + 12.50; "0" and " " add nothing
        {"SUM.SOLO_A", "5"},     // 2 + 3: the text "x" adds nothing
        {"SUM.SOLO_A_IMP", "10"},
        {"SUM.NO_A", "3"},       // the plain-name user variable RATE is visible
        {"SUM.POR_TASA", "12"},
        {"SUM.MALA", "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Value* total = run.context->GetAcumuladores().AsHash().Find(row.name);
        EXPECT_EQ(total ? Show(*total) : "-", row.total);
    }
    EXPECT_EQ(run.Eval("SUM.IMP"), "22.50");
}

// Accumulators sharing a condition evaluate it once per record, on the simple path and on the
// plan path alike; each record evaluates it afresh.
TEST(TContextoEjecucionTest, SharedConditionsAreEvaluatedOncePerRecord) {
    Ctx run(R"j({"hAcumVars":{"A_IMP":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.IMPORTE, 0)"},
                              "B_N":{"formula":"IIF(LINEAS.TIPO == \"B\", 1, 0)"},
                              "A_CANT":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.CANT, 0)"},
                              "B_MAS":{"formula":"IIF(LINEAS.TIPO == \"B\", LINEAS.CANT + 10, 0)"},
                              "IMP":{"formula":"LINEAS.IMPORTE"}}})j");
    const auto& plans = run.context->aAccumulatorRuntimePlans;
    ASSERT_EQ(plans.size(), 5u);
    EXPECT_TRUE(plans[1].simpleReady);
    EXPECT_FALSE(plans[3].simpleReady);
    AccumulateLines(run);
    EXPECT_EQ(run.context->nConditionEvaluations, 8u);  // two conditions, four records
    EXPECT_EQ(Show(run.context->GetAcumuladores()),
              R"({"SUM.A_IMP":10,"SUM.A_CANT":5,"SUM.B_MAS":11,"SUM.IMP":22.50,"SUM.B_N":1})");
}

// Accumulators whose formula has no plan keep the formula for the evaluator; their totals are
// those of the formula's text, also after the evaluator was ended and created again (the evaluator
// then reads the kept formulas afresh).
TEST(TContextoEjecucionTest, ArithmeticAccumulators) {
    Ctx run(R"j({"hAcumVars":{"IMP_X_CANT":{"formula":"LINEAS.IMPORTE * LINEAS.CANT"},
                              "MITAD":{"formula":"(LINEAS.IMPORTE - 1) / 2"},
                              "NEG":{"formula":" -1 * LINEAS.CANT "}}})j");
    for (const auto& plan : run.context->aAccumulatorRuntimePlans) EXPECT_FALSE(plan.hasPlan);
    // "x" and " " are no numbers: those records give error texts, which add nothing.
    const std::string totals = R"({"SUM.IMP_X_CANT":32.50,"SUM.MITAD":9.75,"SUM.NEG":-6})";
    AccumulateLines(run);
    EXPECT_EQ(Show(run.context->GetAcumuladores()), totals);
    run.evaluator->End();
    run.evaluator->Create();
    run.context->ResetAcumuladores();
    AccumulateLines(run);
    EXPECT_EQ(Show(run.context->GetAcumuladores()), totals);
}

// The "VAR."/"SUM." layer is built once per base layer; every map built shows the totals as they
// stand, also after the totals map was changed from outside (values, keys added or deleted) or
// replaced by a reset.
TEST(TContextoEjecucionTest, PrefixedLayerIsKeptAndShowsCurrentTotals) {
    Ctx run(R"({"hUserVars":{"X":{"formula":"1"}},
                "hAcumVars":{"IMP":{"formula":"LINEAS.IMPORTE"},"N":{"formula":"1"}}})");
    Ref<TContextoEjecucion>& c = run.context;
    AccumulateLines(run);
    EXPECT_EQ(run.Eval("SUM.IMP"), "22.50");
    EXPECT_EQ(run.Eval("SUM.N"), "4");
    EXPECT_EQ(run.Eval("VAR.X"), "1");
    EXPECT_EQ(c->nVariablesBuilds, 5u);  // once per record, once after
    Hash& totals = c->GetAcumuladores().AsHash();
    totals.Set("SUM.IMP", Value(1));
    for (int i = 0; i < 9; ++i) totals.Set("SUM.K" + std::to_string(i), Value(i));
    totals.Delete("SUM.K0");
    totals.Delete("SUM.N");
    c->InvalidarVariables();
    EXPECT_EQ(run.Eval("SUM.IMP + SUM.N"), "1");
    run.Push(kLines[0], 0, 1);
    c->AcumularDetalle();
    c->PopRegistroDetalle();
    EXPECT_EQ(run.Eval("SUM.IMP"), "11");
    EXPECT_EQ(run.Eval("SUM.N"), "1");
    EXPECT_EQ(Show(HGet(c->GetAcumuladores(), "SUM.K8")), "8");
    c->ResetAcumuladores();
    EXPECT_EQ(run.Eval("SUM.IMP + SUM.N"), "0");
    EXPECT_EQ(c->nPrefixBuilds, 1u);
    c->SetOpciones(J(R"({"hAcumVars":{"OTRO":{"formula":"1"}}})"));
    EXPECT_EQ(run.Eval("SUM.OTRO"), "0");
    EXPECT_FALSE(c->GetVariables().AsHash().Has("SUM.N"));
    EXPECT_FALSE(c->GetVariables().AsHash().Has("VAR.X"));
    EXPECT_EQ(c->nPrefixBuilds, 2u);
}

// A false condition with a constant 0 branch skips the value: the missing field is never read.
TEST(TContextoEjecucionTest, FalseConditionSkipsTheValue) {
    Ctx run(R"j({"hAcumVars":{"T":{"formula":"IIF(LINEAS.TIPO == \"A\", LINEAS.FALTA, 0)"}}})j");
    run.Push(R"({"LINEAS.TIPO":"B"})", 0, 1);
    run.evaluator->ResetLastError();
    run.context->AcumularDetalle();
    EXPECT_EQ(run.evaluator->GetLastError(), "");
    EXPECT_EQ(Show(run.context->GetAcumuladores()), "{}");
}

// Whether the variables map happened to be cached never changes a total.
TEST(TContextoEjecucionTest, TotalsDoNotDependOnTheCache) {
    const char* options = R"({"hUserVars":{"RATE":{"formula":"3"}},"hAcumVars":{"T":{"formula":"LINEAS.CANT * RATE"}}})";
    Ctx cold(options), warm(options);
    for (int i = 0; i < 3; ++i) {
        cold.Push(R"({"LINEAS.CANT":2})", i, 3);
        warm.Push(R"({"LINEAS.CANT":2})", i, 3);
        warm.context->GetVariables();
        cold.context->AcumularDetalle();
        warm.context->AcumularDetalle();
        cold.context->PopRegistroDetalle();
        warm.context->PopRegistroDetalle();
    }
    EXPECT_EQ(Show(cold.context->GetAcumuladores()), R"({"SUM.T":18})");
    EXPECT_EQ(Show(warm.context->GetAcumuladores()), R"({"SUM.T":18})");
}

TEST(TContextoEjecucionTest, ResetsAndCarriedTotals) {
    Ctx run(R"({"lOmitirResetInicialAcumuladores":true,"hAcumuladoresIniciales":{"SUM.IMP":10},
                "hAcumVars":{"IMP":{"formula":"LINEAS.IMPORTE"}}})");
    Ref<TContextoEjecucion>& c = run.context;
    c->ResetAcumuladores();
    EXPECT_EQ(Show(HGet(c->GetOpciones(), "lOmitirResetInicialAcumuladores")), "false");
    AccumulateLines(run);
    EXPECT_EQ(Show(c->GetAcumuladores()), R"({"SUM.IMP":32.50})");
    // The options still carry the initial figure: a second page run starts from it, not from ours.
    EXPECT_EQ(Show(HGet(c->GetOpciones(), "hAcumuladoresIniciales")), R"({"SUM.IMP":10})");
    c->Create();
    EXPECT_EQ(Show(c->GetAcumuladores()), R"({"SUM.IMP":10})");
    c->ResetAcumuladores();
    EXPECT_EQ(Show(c->GetAcumuladores()), "{}");
    c->ResetAcumuladoresSeleccionados(J(R"(["TOTAL","SUM.OTRO",5,"",null])"));
    EXPECT_EQ(Show(c->GetAcumuladores()), R"({"SUM.TOTAL":0,"SUM.OTRO":0})");
    c->ResetAcumuladoresSeleccionados(Value("TOTAL"));
    EXPECT_EQ(Show(c->GetAcumuladores()), R"({"SUM.TOTAL":0,"SUM.OTRO":0})");
}

TEST(TContextoEjecucionTest, ConditionsAndFormulaErrors) {
    Ctx run("{}");
    Ref<TContextoEjecucion>& c = run.context;
    Value noLastPage = J(R"({"lLastPageDisponible":false})");
    EXPECT_EQ(Show(c->EvaluarCondicionConEstado(Value("LastPage()"), noLastPage)),
              R"({"lVisible":false,"cMotivo":"condicion falsa","lError":false,"cError":""})");
    EXPECT_TRUE(c->CumpleCondicion(Value("LastPage()")));
    EXPECT_FALSE(c->CumpleCondicionConEstado(Value("LastPage()"), noLastPage));
    EXPECT_TRUE(c->CumpleCondicionConEstado(Value("LastPage()"), Value()));

    Value invalid = c->EvaluarCondicion(Value("DATOS.FALTA == 1 .OR. 1 == 1"));
    EXPECT_EQ(Show(HGet(invalid, "lVisible")), "false");
    EXPECT_EQ(Show(HGet(invalid, "cMotivo")), "\"condicion no valida\"");
    EXPECT_EQ(Show(HGet(invalid, "lError")), "true");
    EXPECT_NE(ValorAString(HGet(invalid, "cError")), "");

    EXPECT_EQ(Show(c->EvaluarFormulaConEstado(Value("1+2"))), R"({"valor":3,"lError":false,"cError":""})");
    EXPECT_EQ(Show(c->GetAvisos()), "[]");
    Value failed = c->EvaluarFormulaConEstado(Value("DATOS.FALTA"));
    EXPECT_EQ(Show(HGet(failed, "lError")), "true");
    ASSERT_EQ(c->GetAvisos().AsArray().Len(), 1u);
    EXPECT_EQ(ValorAString(c->GetAvisos().AsArray().At(1)),
              "Error de formula: DATOS.FALTA -> " + ValorAString(HGet(failed, "cError")));

    Value plan = c->CompilarPlanFormula(Value("DATOS.CLIENTE + \"!\""));
    EXPECT_EQ(Show(c->EvaluarPlanFormula(plan, Value("ignored"))), "\"Ana!\"");
    EXPECT_EQ(Show(c->EvaluarPlanFormula(Value(), Value("1+1"))), "2");
    EXPECT_EQ(Show(c->EvaluarTexto(Value("1+1"))), "\"2\"");
}

TEST(TContextoEjecucionTest, ContinuationsWarningsAndCriticalErrors) {
    Ctx run(R"({"hContinuacionesTabla":{"T1":{"nRegistro":3,"nLinea":1}}})");
    Ref<TContextoEjecucion>& c = run.context;
    EXPECT_EQ(Show(c->GetContinuacionTabla(Value("T1"))), R"({"nRegistro":3,"nLinea":1})");
    EXPECT_EQ(Show(c->GetContinuacionTabla(Value("NADA"))), "{}");
    c->SetContinuacionTabla(Value("T2"), Value::Double(7.9, 1), Value(-1));
    Value carried = c->GetContinuacionesTabla();
    c->SetContinuacionTabla(Value("T2"), Value(9), Value(2));
    c->ClearContinuacionTabla(Value("T1"));
    EXPECT_EQ(Show(carried), R"({"T1":{"nRegistro":3,"nLinea":1},"T2":{"nRegistro":7,"nLinea":0}})");
    EXPECT_EQ(Show(c->GetContinuacionesTabla()), R"({"T2":{"nRegistro":9,"nLinea":2}})");
    EXPECT_EQ(Show(HGet(c->GetOpciones(), "hContinuacionesTabla")), R"({"T1":{"nRegistro":3,"nLinea":1}})");

    c->SetErrorCriticoComposicion(Value("  "));
    EXPECT_FALSE(c->HasErrorCriticoComposicion());
    c->SetErrorCriticoComposicion(Value(" primero "));
    c->SetErrorCriticoComposicion(Value("segundo"));
    EXPECT_EQ(c->GetErrorCriticoComposicion(), "primero");
    EXPECT_EQ(Show(c->GetAvisos()), R"(["primero"])");
    c->DescartarObjeto(Value(), Value("fuera de capa"));
    EXPECT_EQ(Show(c->GetDescartados()),
              R"([{"id":"","tipo":"","nombre":"","motivo":"fuera de capa","condicion":""}])");
}

TEST(TContextoEjecucionTest, ModesAndProgressHooks) {
    Ctx plain("{}");
    EXPECT_EQ(plain.context->GetModoEjecucion(), "real");
    EXPECT_FALSE(plain.context->EsModoDisenador());
    EXPECT_FALSE(plain.context->TieneProgreso());
    EXPECT_TRUE(plain.context->InformarRegistroExaminado(Value(1)));
    EXPECT_TRUE(plain.context->InformarPaginaGenerada(Value(1)));

    Value options = J(R"({"modoEjecucion":"disenador","lProgressActive":true})");
    int seen = 0;
    options.AsHash().Set("bProgressRecord", Value::NewBlock([&](std::span<const Value> args) {
        seen += static_cast<int>(args[0].Int());
        return args[0].Int() > 2 ? Value(false) : Value();
    }));
    options.AsHash().Set("bProgressPage", Value::NewBlock([](std::span<const Value>) { return Value(0); }));
    Ref<TContextoEjecucion> c = TContextoEjecucion::New(Value(), Value(), options);
    EXPECT_TRUE(c->EsModoDisenador());
    EXPECT_TRUE(c->TieneProgreso());
    EXPECT_TRUE(c->InformarRegistroExaminado(Value(1)));
    EXPECT_FALSE(c->InformarRegistroExaminado(Value(3)));
    EXPECT_TRUE(c->InformarPaginaGenerada(Value(1)));
    EXPECT_EQ(seen, 4);
}

// Values of the wrong shape take their defaults and never fault.
TEST(TContextoEjecucionTest, BadInputTakesDefaults) {
    Ctx run(R"({"hUserVars":"x","hAcumVars":[1,2],"aDataVarChangesRuntime":{"a":1},"nRegistroBase":"z",
                "hPaginacionPorClaveRuntime":5,"lTotalPaginasConocido":"yes","modoEjecucion":3})",
            R"(["not","a","document"])");
    Ref<TContextoEjecucion>& c = run.context;
    EXPECT_EQ(Show(c->GetVariables()), "{}");
    EXPECT_EQ(run.Eval("PageBy(\"k\")"), "1");
    EXPECT_EQ(c->GetModoEjecucion(), "real");
    c->PushVariablesLocales(Value(3));
    c->PushRegistroDetalle(Value(), Value(), Value(), Value(1), Value());
    c->AcumularDetalle();
    c->PopRegistroDetalle();
    c->PopVariablesLocales();
    c->PopVariablesLocales();
    EXPECT_EQ(Show(c->GetAcumuladores()), "{}");
    EXPECT_EQ(Show(TContextoEjecucion::New(Value(1), Value("e"), Value(2))->GetOpciones()), "{}");
}
