// TContextoEjecucion: the state one run evaluates formulas in. It holds the run's data connector,
// formula evaluator and run options, builds the variables map formulas see, keeps the evaluator's
// execution state in step with the page and the current detail record, accumulates totals,
// remembers where tables continue on the next page, and collects warnings, discarded objects and
// the first critical composition error.
//
// Run options read here (exact keys; a missing key takes its default):
//   "hUserVars" "hAcumVars"               name -> map holding "formula"
//   "aDataVarChangesRuntime"              list of {"nIndiceDetalle", "hVariables"} changes
//   "nRegistroBase"                       index of this run's first record among all records
//   "lTotalPaginasConocido" "hPaginacionPorClaveRuntime"   handed on in the execution state
//   "bProgressRecord" "bProgressPage" "lProgressActive"    progress hooks
//   "modoEjecucion"                       "real" (default) or "disenador"
//   "lOmitirResetInicialAcumuladores"     keep the initial totals through the next reset
//   "hAcumuladoresIniciales" "hContinuacionesTabla"         totals and continuations to start from
//   "nPaginaActualRuntime" "nTotalPaginasRuntime"            page state at Create
//
// The variables map is kept in layers: the base layer (connector variables with the data-variable
// changes in force) is rebuilt only when the connector, the options or the changes in force
// changed; the prefixed layer (the base with the "VAR." formula texts and the "SUM." totals) only
// when the base layer was rebuilt, its totals being refreshed in place from hAcumuladores for each
// build of the whole map; the whole map (the prefixed layer, local maps and the current record,
// plain-name user variables) is built once and reused until something it shows changed. Records
// of one list have the same fields, so the whole map of the previous record, when no one else
// holds it any more, takes the next record's values in place instead of being built again (its
// keys and index stay as they are).
// nVariablesBuilds, nPrefixBuilds and nBaseBuilds count the builds (nVariablesReused the whole
// maps built in place), nStatePushes the execution states pushed, nConditionEvaluations the
// accumulator conditions evaluated.
//
// Failure channel: values only. Bad input (non-maps where maps are expected, non-numbers where
// numbers are expected) takes the documented default; formula errors become warnings and invalid
// conditions. Nothing here throws, except what a host's progress block throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "engine/TConectorDatos.h"
#include "engine/TEvaluadorFormulas.h"

namespace tarnik {

class TContextoEjecucion : public Object {
public:

    // One prepared accumulator.
    struct AccumulatorEntry {
        std::string name;          // "SUM." + the accumulator's name
        formula::KeptFormula formula;  // its formula text, kept for the evaluator
        Value plan;                // the executable plan map, or false
        std::string conditionKey;  // the serialised condition of a conditional plan, else ""
        bool conditional = false;
        bool hasPlan = false;
        Ref<formula::SimpleAccumulatorPlan> simple;  // the evaluator's simple plan, or none
        bool simpleReady = false;
        bool falseIsZero = false;
        Ref<formula::PlanNode> node;  // the plan's tree, for the branch evaluations
        size_t conditionSlot = 0;     // the condition's place in the per-record memo (conditional plans)
    };
    // One data-variable change, as applied: the record index from which it holds, and its map.
    struct DataVarChange {
        int64_t index = 0;
        Value variables;
    };

    // ---- Instance variables, in order ----
    Ref<TConectorDatos> oConectorDatos;
    Ref<TEvaluadorFormulas> oEvaluador;
    Value aAvisos = Value::NewArray();
    Value aDescartados = Value::NewArray();
    Value hOpciones = Value::NewHash();
    Value aVariablesLocales = Value::NewArray();
    Value hAcumuladores = Value::NewHash();
    Value hAccumulatorFormulaPlans = Value::NewHash();
    std::vector<AccumulatorEntry> aAccumulatorRuntimePlans;
    Value hVariablesCache;  // nil when it must be rebuilt
    Value hDataVarRuntimeCache = Value::NewHash();
    int64_t nDataVarChangeCursor = 0;
    int64_t nDataVarActiveIndex = -1;
    int64_t nDataVarChangesCount = -1;
    std::optional<bool> lDataVarChangesOrdered;
    int64_t nPaginaActual = 1;
    int64_t nTotalPaginas = 1;
    int64_t nIndiceRegistro = -1;
    int64_t nTotalRegistros = 0;
    Value hRegistroAnterior = Value::NewHash();
    Value hRegistroSiguiente = Value::NewHash();
    bool lEvaluatorStateSynchronized = false;
    int64_t nUltimoRegistroConsumido = -1;
    Value hConsumoTablas = Value::NewHash();  // table id -> highest record index it consumed
    Value hContinuacionesTabla = Value::NewHash();
    std::string cErrorCriticoComposicion;
    bool lCreated = false;

    // ---- Counters, for tests and benchmarks ----
    size_t nVariablesBuilds = 0;  // whole variables maps built
    size_t nVariablesReused = 0;  // of those, maps that took the next record's values in place
    size_t nBaseBuilds = 0;       // base layers (connector and changes) built
    size_t nPrefixBuilds = 0;     // prefixed layers ("VAR." and "SUM.") built
    size_t nConditionEvaluations = 0;  // accumulator conditions evaluated (not taken from the memo)
    size_t nStatePushes = 0;      // execution states pushed into the evaluator

    // ---- Lifecycle and wiring ----
    // New(oConectorDatos, oEvaluador, hOpciones): values that are no connector or evaluator count
    // as none; a non-map hOpciones counts as an empty map.
    static Ref<TContextoEjecucion> New(const Value& oConectorDatos = Value(), const Value& oEvaluador = Value(),
                                       const Value& hOpciones = Value());
    TContextoEjecucion& Init(const Value& oConectorDatos = Value(), const Value& oEvaluador = Value(),
                             const Value& hOpciones = Value());
    // Readies the context for a page run; null (nothing changed) without connector or evaluator.
    TContextoEjecucion* Create();
    // Drops the connector and evaluator (without ending them) and resets every variable.
    void End() override;
    TContextoEjecucion& SetConectorDatos(const Value& o);
    TContextoEjecucion& SetEvaluador(const Value& o);
    TContextoEjecucion& SetOpciones(const Value& h);
    const Value& GetOpciones() const { return hOpciones; }
    Value GetData() const;

    // ---- Variables and records ----
    Value GetVariables();
    TContextoEjecucion& InvalidarVariables();
    TContextoEjecucion& PushVariablesLocales(const Value& h);
    TContextoEjecucion& PopVariablesLocales();
    TContextoEjecucion& PushRegistroDetalle(const Value& hRegistro, const Value& nIndice, const Value& nTotal,
                                            const Value& hAnterior = Value(), const Value& hSiguiente = Value());
    TContextoEjecucion& PopRegistroDetalle();
    // A table passes its id as cTabla, so a page-run with two detail tables can tell which fell behind.
    TContextoEjecucion& MarcarRegistroDetalleConsumido(const Value& nIndice, const Value& cTabla = Value());
    int64_t GetRegistrosDetalleConsumidosRuntime() const;
    const Value& GetConsumoTablas() const { return hConsumoTablas; }
    TContextoEjecucion& SetEstadoPagina(const Value& nPagina, const Value& nTotal = Value());
    // Pushes the page and record state into the evaluator when it is not there yet; a map of extra
    // entries is laid over it for one evaluation and always pushed.
    void SincronizarEstadoEvaluador(const Value& hEstadoExtra = Value());
    // The data-variable changes in force for the current record.
    const Value& VariablesDataVarRuntime();

    // ---- Evaluation ----
    Value EvaluarFormula(const Value& cFormula);
    Value EvaluarTexto(const Value& cFormula);
    Value CompilarPlanFormula(const Value& cFormula);
    Value EvaluarPlanFormula(const Value& hPlan, const Value& cFormula);
    // {"valor", "lError", "cError"}; an error also becomes a warning.
    Value EvaluarPlanFormulaConEstado(const Value& hPlan, const Value& cFormula);
    Value EvaluarFormulaConEstado(const Value& cFormula) { return EvaluarPlanFormulaConEstado(Value(), cFormula); }
    // {"lVisible", "cMotivo", "lError", "cError"}.
    Value EvaluarCondicion(const Value& cFormula) { return EvaluarCondicionConEstado(cFormula, Value()); }
    Value EvaluarCondicionConEstado(const Value& cFormula, const Value& hEstadoExtra);
    bool CumpleCondicion(const Value& cFormula);
    bool CumpleCondicionConEstado(const Value& cFormula, const Value& hEstadoExtra);

    // ---- Accumulators ----
    TContextoEjecucion& ResetAcumuladores();
    TContextoEjecucion& ResetAcumuladoresSeleccionados(const Value& aNombres);
    TContextoEjecucion& AcumularDetalle();
    const Value& GetAcumuladores() const { return hAcumuladores; }

    // ---- Tables and diagnostics ----
    TContextoEjecucion& SetContinuacionTabla(const Value& cId, const Value& nRegistro, const Value& nLinea);
    Value GetContinuacionTabla(const Value& cId) const;
    TContextoEjecucion& ClearContinuacionTabla(const Value& cId);
    Value GetContinuacionesTabla() const;
    TContextoEjecucion& AddAviso(const Value& x);
    const Value& GetAvisos() const { return aAvisos; }
    TContextoEjecucion& DescartarObjeto(const Value& oObjeto, const Value& cMotivo);
    const Value& GetDescartados() const { return aDescartados; }
    TContextoEjecucion& SetErrorCriticoComposicion(const Value& x);
    bool HasErrorCriticoComposicion() const { return !cErrorCriticoComposicion.empty(); }
    const std::string& GetErrorCriticoComposicion() const { return cErrorCriticoComposicion; }
    bool CapaActiva(const Value&) const { return true; }
    std::string GetModoEjecucion() const;
    bool EsModoDisenador() const { return GetModoEjecucion() == "disenador"; }
    bool TieneProgreso() const;
    bool InformarRegistroExaminado(const Value& n) const;
    bool InformarPaginaGenerada(const Value& n) const;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TContextoEjecucion"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    // The values of named totals in a totals map, found by hashing only when the map is replaced
    // or its keys change (the map is held, so it cannot be freed and another take its place).
    class TotalSlots {
    public:
        void Assign(std::vector<std::string> names);
        // The values under the names in totals, in order (null when absent); they stay valid
        // until the next change of totals' keys.
        const std::vector<Value*>& In(const Value& totals);

    private:
        std::vector<std::string> names_;
        std::vector<Value*> values_;
        Value map_;
        uint64_t keyVersion_ = 0;
    };

    TContextoEjecucion() = default;

    void PrepareAccumulatorRuntimePlans();
    AccumulatorEntry PrepareAccumulator(std::string_view name, const Value& definition);
    Value AccumulatorValue(AccumulatorEntry& entry, const Value& vars);
    void BuildBaseLayer();
    void BuildPrefixLayer();
    const std::vector<size_t>& HiddenByLocal(const Hash& local);
    Value MergeOverPrefix(const Value& local);
    Value MergeOverPrefixReusing(const Value& local);
    Value MergeLocals(const Array& locals);
    void RefreshPrefixTotals();
    void RememberReusable(const Value& vars, const Value& local);
    void ReadDataVarChanges(const Value& list);
    int64_t ActiveChangeIndex() const;
    formula::ExecutionState NativeState() const;
    bool CallProgress(std::string_view option, const Value& n) const;
    void ResetRecordState();

    Value base_;                         // connector variables with the changes in force
    bool baseStale_ = true;
    uint64_t changesVersion_ = 0;        // grows whenever the change cache changes
    uint64_t baseChangesVersion_ = 0;    // the version the base layer was built with
    std::vector<DataVarChange> changes_; // the change list, sorted by index (stable)
    Value prefix_;                       // the base with "VAR." and "SUM." keys; never handed out
    bool prefixStale_ = true;
    std::vector<Value*> prefixTotals_;   // the "SUM." values in prefix_, in "hAcumVars" order
    std::unordered_multimap<std::string, size_t> prefixFolded_;  // prefix_'s keys folded, to positions
    std::vector<std::string> hiddenKeys_;  // the local keys last asked about (HiddenByLocal)
    std::vector<size_t> hidden_;           // the positions of prefix_ they hide
    std::vector<size_t> prefixTotalPositions_;  // the positions of prefixTotals_ in prefix_
    // The last whole map built over prefix_ and one local map with the keys hiddenKeys_, when it
    // has no other entries; dropped whenever prefix_ or those keys change.
    Value reusable_;
    std::vector<std::pair<size_t, size_t>> reusableTotals_;  // (total index, position in reusable_)
    uint64_t reusableKeyVersion_ = 0;    // its keys as kept
    TotalSlots prefixTotalSlots_;        // their totals in hAcumuladores
    TotalSlots accumulatorTotals_;       // the totals of aAccumulatorRuntimePlans, in order
    std::vector<int8_t> conditionMemo_;  // per condition slot: -1 not yet evaluated, else 0 or 1
};

}  // namespace tarnik
