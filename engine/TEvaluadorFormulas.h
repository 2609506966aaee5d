// TEvaluadorFormulas: the formula language of templates. It reads a formula straight from its
// text, compiles the formulas whose every piece has a compilable form into executable plans,
// evaluates formulas against a variables map, and serves the seventeen engine functions that read
// the page and record state pushed in by the execution context.
//
// This class is the front; the work is done in engine/formula/: the reader (Reader.h), plans and
// their node trees (Plan.h), the evaluating engine (Evaluator.h) and the engine functions with the
// execution state (EngineFunctions.h). Other engine units may use those native types directly.
//
// Representation:
// - The analysis of a text and the executable plan of a formula are cached under their texts.
//   A compiled plan is an immutable, shareable node tree that any evaluator runs; it is handed out
//   as plain maps ("tipo", "valor", "children", ...) that other classes may read, each map
//   carrying its node. Plans are read-only for callers (keys a caller adds are ignored).
// - The execution state is a native struct (formula::ExecutionState); hEstadoEjecucion gives its
//   map form when read as a Value.
// - Failures are values: an error is a text in square brackets, recorded in cLastError, that
//   flows on like any other value. Nothing in this class throws for bad formula input, and an
//   allocation failure during an evaluation gives the error value kOutOfMemoryError.
// - Texts the evaluator builds are capped at formula::kMaxTextBytes (as the library's results
//   are); a "+" that would pass the cap gives kTextTooLongError.
// - Nesting is bounded: a formula whose analysis would nest deeper than kMaxNesting levels, or
//   whose size times nesting exceeds kMaxScanWork, evaluates to kComplexFormulaError instead of
//   being read, so no formula text can exhaust the machine stack or take quadratic time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "engine/TFuncFormulas.h"
#include "engine/formula/EngineFunctions.h"
#include "engine/formula/Evaluator.h"
#include "engine/formula/Plan.h"
#include "engine/formula/Reader.h"

namespace tarnik {

// The colour constants of the formula language: upper-case name ("QV.COLOR.RED") to "#rrggbb".
Value QVCOLORCONSTANTS();
// The value of a text literal from the characters between its delimiters: every doubled
// delimiter reduced to one, then \n, \r and \t read as LF, CR and TAB and a backslash before any
// other character giving that character; a final lone backslash stays.
std::string QVMIRUNESCAPEFORMULALITERAL(std::string_view inner, char quote);

class TEvaluadorFormulas : public Object {
public:
    static constexpr int kMaxNesting = formula::kMaxNesting;
    static constexpr size_t kMaxScanWork = formula::kMaxScanWork;
    static constexpr std::string_view kComplexFormulaError = formula::kComplexFormulaError;
    static constexpr std::string_view kTextTooLongError = formula::kTextTooLongError;
    static constexpr std::string_view kOutOfMemoryError = formula::kOutOfMemoryError;

    // Instance variables, in order.
    Value hOpciones = Value::NewHash();
    Value hConstantes;
    Value hVariablesResolviendo = Value::NewHash();
    formula::ExecutionStateSlot hEstadoEjecucion;
    formula::TextMap<formula::Analysis> hFormulaPlanCache;   // exact text -> analysis
    formula::TextMap<formula::PlanEntry> hExecutablePlanCache;  // normalised text -> plan or false
    Value hResolvedVariableCache = Value::NewHash();
    Ref<TFuncFormulas> oFuncFormulas;
    std::string cLastError;
    bool lCreated = false;

    // ---- Lifecycle ----
    // New runs Init with the same arguments. A non-map hOpciones counts as an empty map; a value
    // that is no TFuncFormulas counts as no library.
    static Ref<TEvaluadorFormulas> New(const Value& hOpciones = Value(), const Value& oFuncFormulas = Value());
    TEvaluadorFormulas& Init(const Value& hOpciones = Value(), const Value& oFuncFormulas = Value());
    // Creates the function library when none was given.
    TEvaluadorFormulas& Create();
    // Ends and drops the function library, then Init(): the options, state and caches start
    // afresh (the options map itself, shared with the execution context, is let go, not emptied).
    void End() override;
    ~TEvaluadorFormulas() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TEvaluadorFormulas"; }
    const MethodTable& Methods() const override { return kMethods; }

    // ---- Compilation ----
    // The executable plan of a formula (text form trimmed, outer parentheses removed), cached
    // under that text; nil when it cannot be compiled. The plan is the cached map itself.
    Value CompileFormulaPlan(const Value& xFormula);

    // ---- Evaluation (errors are values, recorded in cLastError) ----
    Value Evaluar(const Value& xFormula, const Value& hVariables);  // clears cLastError first
    Value EvaluarFormula(const Value& xFormula, const Value& hVariables);
    std::string EvaluarTexto(const Value& xFormula, const Value& hVariables);
    std::string ResolverTexto(const Value& xFormula, const Value& hVariables);
    // {"lVisible": logical, "cMotivo": "", "condicion falsa" or "condicion no valida"}.
    Value EvaluarCondicion(const Value& xFormula, const Value& hVariables);
    bool CumpleCondicion(const Value& xFormula, const Value& hVariables);
    // The value of a formula the caller keeps, as EvaluarFormula gives it for the formula's text.
    Value EvaluateKeptFormula(formula::KeptFormula& formula, const Value& hVariables);
    // The value of an executable plan; nil when hPlan is not a map.
    Value EvaluateFormulaPlan(const Value& hPlan, const Value& hVariables);
    // True when an error has been recorded since cLastError was last cleared.
    bool EsResultadoError(const Value& xFormula = Value(), const Value& xValue = Value()) const;
    const std::string& GetLastError() const { return cLastError; }
    TEvaluadorFormulas& ResetLastError();
    TEvaluadorFormulas& SetOpciones(const Value& hOpciones);
    TEvaluadorFormulas& SetFuncFormulas(const Value& oFuncFormulas);
    TEvaluadorFormulas& ClearResolvedVariableCache();

    // ---- Native plans (values; a plan runs on any evaluator) ----
    // The node tree of a plan map (the one it carries, else a conversion); null for a non-map.
    Ref<formula::PlanNode> PlanNodeOf(const Value& hPlan);
    // The value of a plan tree, as EvaluateFormulaPlan gives it.
    Value EvaluatePlanNode(const formula::PlanNode& plan, const Value& hVariables);

    // ---- Execution state ----
    static Value EstadoEjecucionPorDefecto();
    // The default state with the given map's entries laid over it; clears the resolved variables.
    TEvaluadorFormulas& SetEstadoEjecucion(const Value& hEstado);
    // Pushes a native state (no map is built); clears the resolved variables.
    TEvaluadorFormulas& SetEstado(const formula::ExecutionState& state);

    // ---- Simple accumulator plans (kept by the execution context, opaque to it) ----
    Value CompileSimpleAccumulatorPlan(const Value& hPlan);
    bool SimpleAccumulatorFalseIsZero(const Value& simple) const;
    bool EvaluateSimpleAccumulatorCondition(const Value& simple, const Value& hVariables);
    Value EvaluateSimpleAccumulatorValue(const Value& simple, const Value& condition, const Value& hVariables);
    // The same for a record already in hand (the context keeps its records typed, per record).
    bool EvaluateSimpleAccumulatorCondition(const formula::SimpleAccumulatorPlan& simple, const Value& hVariables);
    Value EvaluateSimpleAccumulatorValue(const formula::SimpleAccumulatorPlan& simple, bool condition,
                                         const Value& hVariables);

    // ---- Internal operations, public for the tests and for tools ----
    // The analysis of a text as a map ("tipo" and the keys of its form), cached under the text.
    Value PlanFormula(std::string_view text);
    // The plan of a text, or nil when a piece cannot be compiled; built plans are shared by text.
    Value BuildExecutablePlan(std::string_view text);

    static std::vector<std::string_view> SepararTopLevel(std::string_view text, std::string_view separators);
    static std::vector<std::string_view> SepararPorOperadorLogico(std::string_view text, std::string_view word);
    static std::optional<formula::ComparisonSplit> SepararComparacion(std::string_view text);
    static std::vector<std::string_view> SepararPorSuma(std::string_view text);
    static std::vector<formula::ArithmeticPiece> SepararPorResta(std::string_view text);
    static std::vector<formula::ArithmeticPiece> SepararPorOperadoresAritmeticos(std::string_view text,
                                                                               std::string_view ops,
                                                                               bool unaryMinus);
    static std::vector<std::string_view> SepararArgumentos(std::string_view text);
    static bool EsLlamadaFuncion(std::string_view text);
    static std::string NormalizarNombreFuncion(std::string_view name);
    static std::string_view QuitarParentesisExternos(std::string_view text);
    static bool ParentesisExternosEnvuelvenTodo(std::string_view text);
    static bool EsLiteralTextoCompleto(std::string_view text);
    static bool EsNumerico(std::string_view text);
    static bool IsIdentifier(std::string_view text);
    static bool StartsWith(std::string_view text, std::string_view prefix);
    static bool EndsWith(std::string_view text, std::string_view suffix);
    // The logical of a truth word ("TRUE", ".T.", "SI", "0", "" ...), or nothing.
    static std::optional<bool> ValorBooleanoCondicion(std::string_view text);
    // The value of a numeric-looking operand: decimals kept when it has ".", else its integer part.
    static Value ValorNumerico(std::string_view text);
    bool EsConstante(std::string_view name) const;
    Value ValorConstante(std::string_view name) const;
    static bool EsFuncionInternaMotor(std::string_view name);

    // Conversions and operators. SumarValores gives kTextTooLongError (unrecorded) past the cap.
    static std::string ValorATexto(const Value& v);
    static bool FormulaPlanTruthy(const Value& v);
    static Value CompararValores(const Value& a, std::string_view op, const Value& b);
    static Value SumarValores(std::span<const Value> values);
    Value ResolverArgumentoFuncion(std::string_view text, const Value& hVariables);
    Value ValorVariable(std::string_view name, const Value& hVariables);
    Value ResolveVariableValue(std::string_view name, const Value& value, const Value& hVariables);
    Value VariableNoEncontrada(std::string_view name);
    Value ErrorValue(const Value& xText);

    // Engine functions: the dispatcher takes the argument texts as written.
    Value ResolverFuncionInternaMotor(std::string_view name, std::span<const std::string_view> arguments,
                                      const Value& hVariables);
    Value ResolverFuncionInternaMotor(const Value& cName, const Value& aArguments, const Value& hVariables);
    static Value HashMerge(const Value& first, const Value& second);
    static Value HashMergeVariables(const Value& hVariables, const Value& hRegistro);

private:
    TEvaluadorFormulas();

    friend class formula::Engine;
    std::unique_ptr<formula::Engine> engine_;
};

}  // namespace tarnik
