// TEvaluadorFormulas: the front of the formula language (see TEvaluadorFormulas.h). Lifecycle,
// the public operations and the named constants live here; each operation hands its work to the
// units of engine/formula/ through formula::Engine.
#include "engine/TEvaluadorFormulas.h"

#include <algorithm>
#include <unordered_set>

#include "core/helpers.h"
#include "core/text.h"

namespace tarnik {

namespace {

using formula::Engine;
using formula::PlanNode;

// Counts a map's entries for the reserve calls in the merges; any non-map counts as zero, so the
// merges accept any Value.
size_t EntryCount(const Value& map) {
    return map.IsHash() ? map.AsHash().Len() : 0;
}

// The keys of a map folded as variable names are compared (trimmed and upper-cased). Folding
// keeps the trimmed length, so a key whose trimmed length no folded key has is told apart
// without folding it.
class FoldedKeys {
public:
    // Each key is folded once here. A non-map leaves the set and both length markers empty, so
    // Contains then answers false for every key.
    explicit FoldedKeys(const Value& map) {
        if (!map.IsHash()) return;
        for (const Hash::Entry& entry : map.AsHash()) {
            std::string folded = formula::Fold(entry.key.Str());
            // Worked example: keys " Total " and "ab" fold to 5 and 2 bytes, setting bits 5 and 2;
            // a later lookup whose trimmed length is 3 fails the bit test and is never folded.
            if (folded.size() < 64) shortLengths_ |= uint64_t{1} << folded.size();
            else anyLong_ = true;
            // Keys that fold to the same text collapse into one set entry; their shared length bit
            // is already set.
            keys_.insert(std::move(folded));
        }
    }

    bool Contains(std::string_view key) const {
        const std::string_view trimmed = Trim(key);
        // A 64-bit mask has no bit for lengths of 64 or more, so all such lengths share anyLong_,
        // which only says that some long key exists.
        const bool lengthKnown = trimmed.size() < 64 ? (shortLengths_ >> trimmed.size()) & 1 : anyLong_;
        // The fold runs only after the length test passes, and it is given the already trimmed
        // view.
        return lengthKnown && keys_.contains(formula::Fold(trimmed));
    }

private:
    // The folded keys themselves; the set lookup decides once the length filter lets a key
    // through.
    std::unordered_set<std::string> keys_;
    uint64_t shortLengths_ = 0;  // bit n: some folded key has n bytes
    bool anyLong_ = false;       // some folded key has 64 bytes or more
};

// A constant's name paired with its text value, as stored in the colour table.
struct NamedText {
    std::string_view name;
    std::string_view text;
};

// The names are already upper case because EsConstante and ValorConstante fold the requested name
// before they look it up.
constexpr NamedText kColours[] = {
    {"QV.COLOR.ALICEBLUE", "#f0f8ff"}, {"QV.COLOR.BEIGE", "#f5f5dc"},     {"QV.COLOR.BLACK", "#000000"},
    {"QV.COLOR.BLUE", "#0000ff"},      {"QV.COLOR.CHOCOLATE", "#d2691e"}, {"QV.COLOR.DARKGRAY", "#a9a9a9"},
    {"QV.COLOR.DARKGREY", "#a9a9a9"},  {"QV.COLOR.GAINSBORO", "#dcdcdc"}, {"QV.COLOR.GRAY", "#808080"},
    {"QV.COLOR.GREEN", "#008000"},     {"QV.COLOR.KHAKI", "#f0e68c"},     {"QV.COLOR.LIGHTYELLOW", "#ffffe0"},
    {"QV.COLOR.RED", "#ff0000"},       {"QV.COLOR.WHITE", "#ffffff"},     {"QV.COLOR.WHITESMOKE", "#f5f5f5"},
    {"QV.COLOR.YELLOW", "#ffff00"},
};

// The methods a caller may probe for (none is called by name).
constexpr MethodEntry kOwnMethods[] = {
    {"New"}, {"Init"}, {"Create"}, {"CompileFormulaPlan"}, {"Evaluar"}, {"EvaluarFormula"},
    {"EvaluarTexto"}, {"ResolverTexto"}, {"EvaluarCondicion"}, {"CumpleCondicion"},
    {"EvaluateFormulaPlan"}, {"EsResultadoError"}, {"GetLastError"}, {"ResetLastError"},
    {"SetOpciones"}, {"SetFuncFormulas"}, {"ClearResolvedVariableCache"}, {"SetEstadoEjecucion"},
    {"CompileSimpleAccumulatorPlan"}, {"SimpleAccumulatorFalseIsZero"},
    {"EvaluateSimpleAccumulatorCondition"}, {"EvaluateSimpleAccumulatorValue"},
};
// The build stops if DistinctNames returns false for this table.
static_assert(DistinctNames(kOwnMethods));

// Compared against a folded name in VariableNoEncontrada, so it is written in upper case.
constexpr std::string_view kColourPrefix = "QV.COLOR.";

// Views of every text element of a list (other elements read as "").
std::vector<std::string_view> TextViews(const Value& list) {
    std::vector<std::string_view> views;
    // A non-list gives an empty vector, which the engine dispatch then receives as an empty
    // argument list.
    if (!list.IsArray()) return views;
    for (const Value& v : list.AsArray()) views.push_back(v.ToStr());
    return views;
}

}  // namespace

// ---- Public functions ----

Value QVCOLORCONSTANTS() {
    // A fresh map is built on each call, so Init can add CRLF, NULL, TRUE and FALSE to it without
    // touching the table.
    Value colours = Value::NewHash();
    for (const NamedText& c : kColours) colours.AsHash().Set(c.name, Value(c.text));
    return colours;
}

std::string QVMIRUNESCAPEFORMULALITERAL(std::string_view inner, char quote) {
    return formula::UnescapeLiteral(inner, quote);
}

// ---- Lifecycle ----

constinit const MethodTable TEvaluadorFormulas::kMethods{kOwnMethods, &Object::kMethods};

// The engine keeps a reference back to this evaluator, so each evaluator owns its own engine.
TEvaluadorFormulas::TEvaluadorFormulas() : engine_(std::make_unique<Engine>(*this)) {}

TEvaluadorFormulas::~TEvaluadorFormulas() = default;

Ref<TEvaluadorFormulas> TEvaluadorFormulas::New(const Value& hOpciones, const Value& oFuncFormulas) {
    Ref<TEvaluadorFormulas> evaluator(new TEvaluadorFormulas());
    evaluator->Init(hOpciones, oFuncFormulas);
    return evaluator;
}

TEvaluadorFormulas& TEvaluadorFormulas::Init(const Value& hOpciones, const Value& oFuncFormulas) {
    // Every Init builds a new engine and drops the old one together with any state it held; End
    // relies on this to reset the object.
    engine_ = std::make_unique<Engine>(*this);
    // A non-map options value is replaced by an empty map, so later reads can treat the options as
    // a map.
    this->hOpciones = hOpciones.IsHash() ? hOpciones : Value::NewHash();
    hConstantes = QVCOLORCONSTANTS();
    Hash& constants = hConstantes.AsHash();
    constants.Set("CRLF", Value("\r\n"));
    // NULL maps to nil, so EsConstante("null") is true while ValorConstante gives nil, the same as
    // for an unknown name; only EsConstante tells the two apart.
    constants.Set("NULL", Value());
    constants.Set("TRUE", Value(true));
    constants.Set("FALSE", Value(false));
    hVariablesResolviendo = Value::NewHash();
    hEstadoEjecucion.Set(formula::ExecutionState{});
    // Both plan caches and the resolved-variable cache start empty, so nothing computed before a
    // reset is reused.
    hFormulaPlanCache.clear();
    hExecutablePlanCache.clear();
    hResolvedVariableCache = Value::NewHash();
    // When this is empty, Create supplies a default function set.
    this->oFuncFormulas = Ref<TFuncFormulas>(ObjectAs<TFuncFormulas>(oFuncFormulas));
    cLastError.clear();
    // Stays false until Create runs.
    lCreated = false;
    return *this;
}

TEvaluadorFormulas& TEvaluadorFormulas::Create() {
    // A default function set is made and created only when none was given; a supplied one is
    // neither replaced nor has its Create called here.
    if (!oFuncFormulas) {
        oFuncFormulas = TFuncFormulas::New();
        oFuncFormulas->Create();
    }
    lCreated = true;
    return *this;
}

void TEvaluadorFormulas::End() {
    // Ends the function set, then calls Init with its default arguments, which rebuilds the engine
    // and clears the caches, the constants and the last error.
    if (oFuncFormulas) oFuncFormulas->End();
    Init();
}

// ---- Compilation ----

Value TEvaluadorFormulas::CompileFormulaPlan(const Value& xFormula) {
    // When CatchingAllocation takes its failure path, the second lambda supplies the result, which
    // is nil.
    return Engine::CatchingAllocation(
        [&] {
            std::string text = ValorAString(xFormula);
            bool abandoned = false;
            const formula::PlanEntry* entry = engine_->Outermost(
                [&] { return engine_->FindOrCompile(formula::StripOuterParentheses(text)); }, abandoned);
            // The abandoned flag is not checked here, unlike in BuildExecutablePlan; a missing
            // entry and an entry without a node both give nil.
            return entry && entry->node ? engine_->MapOf(*entry->node) : Value();
        },
        [] { return Value(); });
}

Value TEvaluadorFormulas::PlanFormula(std::string_view text) {
    // The analysis is returned as a map, with no readability check, unlike BuildExecutablePlan.
    return formula::AnalysisMap(engine_->Analyse(text));
}

Value TEvaluadorFormulas::BuildExecutablePlan(std::string_view text) {
    // Text that fails the readability check gives nil before any analysis.
    if (!formula::ReadableFormula(text)) return Value();
    bool abandoned = false;
    Ref<PlanNode> node = engine_->Outermost([&] { return engine_->Build(engine_->Analyse(text)); }, abandoned);
    // A node built during an abandoned run is discarded, and nil is returned even though a node
    // exists.
    return node && !abandoned ? engine_->MapOf(*node) : Value();
}

// ---- Evaluation ----

Value TEvaluadorFormulas::Evaluar(const Value& xFormula, const Value& hVariables) {
    // Only Evaluar clears the last error. EvaluarFormula keeps an earlier error, so
    // EsResultadoError can report one left by a previous call.
    cLastError.clear();
    return EvaluarFormula(xFormula, hVariables);
}

Value TEvaluadorFormulas::EvaluarFormula(const Value& xFormula, const Value& hVariables) {
    return engine_->OutermostValue([&] { return engine_->Evaluate(xFormula, hVariables); });
}

Value TEvaluadorFormulas::EvaluateKeptFormula(formula::KeptFormula& formula, const Value& hVariables) {
    // The kept formula is passed by non-const reference, so EvaluateKept is free to update it.
    return engine_->OutermostValue([&] { return engine_->EvaluateKept(formula, engine_->MapOrEmpty(hVariables)); });
}

std::string TEvaluadorFormulas::EvaluarTexto(const Value& xFormula, const Value& hVariables) {
    // Errors come back as their message text, because ErrorValue returns the message as a plain
    // value.
    return ValorATexto(EvaluarFormula(xFormula, hVariables));
}

std::string TEvaluadorFormulas::ResolverTexto(const Value& xFormula, const Value& hVariables) {
    return EvaluarTexto(xFormula, hVariables);
}

Value TEvaluadorFormulas::EvaluarCondicion(const Value& xFormula, const Value& hVariables) {
    // A non-map hVariables is read as an empty map. The same lookup is reused by every call inside
    // the lambdas.
    const Value& vars = engine_->MapOrEmpty(hVariables);
    formula::Condition c = Engine::CatchingAllocation(
        [&] {
            std::string text = ValorAString(xFormula);
            bool abandoned = false;
            formula::Condition answer = engine_->Outermost([&] { return engine_->ConditionOf(text, vars); }, abandoned);
            // An abandoned run records the complex-formula error and yields invisible with the
            // invalid reason, whatever answer it returned.
            if (abandoned) {
                ErrorValue(Value(kComplexFormulaError));
                answer = {false, formula::kReasonInvalid};
            }
            return answer;
        },
        [&] {
            // On the allocation-failure path, the out-of-memory message is recorded and the object
            // is hidden with the invalid reason.
            ErrorValue(Value(kOutOfMemoryError));
            return formula::Condition{false, formula::kReasonInvalid};
        });
    // Worked example: an abandoned run gives the map {"lVisible": false, "cMotivo":
    // kReasonInvalid}.
    Value result = Value::NewHash();
    result.AsHash().Set("lVisible", Value(c.visible));
    result.AsHash().Set("cMotivo", Value(c.reason));
    return result;
}

bool TEvaluadorFormulas::CumpleCondicion(const Value& xFormula, const Value& hVariables) {
    // Only lVisible is used; the reason is dropped.
    return HGet(EvaluarCondicion(xFormula, hVariables), "lVisible").ToLogical();
}

Value TEvaluadorFormulas::EvaluateFormulaPlan(const Value& hPlan, const Value& hVariables) {
    // A non-map plan gives nil.
    if (!hPlan.IsHash()) return Value();
    // A map that carries a companion node is evaluated through that node. Any other map is
    // converted on every call, with its depth limited to kHardDepth.
    if (const PlanNode* node = formula::CompanionNode(hPlan)) return EvaluatePlanNode(*node, hVariables);
    return engine_->OutermostValue([&] {
        Ref<PlanNode> converted = formula::NodeOfMap(hPlan, Engine::kHardDepth);
        return engine_->Eval(*converted, engine_->MapOrEmpty(hVariables));
    });
}

Ref<PlanNode> TEvaluadorFormulas::PlanNodeOf(const Value& hPlan) {
    // Has no Outermost wrapper and can return an empty Ref, which CompileSimpleAccumulatorPlan
    // checks.
    return formula::NodeOfMap(hPlan, Engine::kHardDepth);
}

Value TEvaluadorFormulas::EvaluatePlanNode(const PlanNode& plan, const Value& hVariables) {
    return engine_->OutermostValue([&] { return engine_->Eval(plan, engine_->MapOrEmpty(hVariables)); });
}

bool TEvaluadorFormulas::EsResultadoError(const Value&, const Value&) const {
    // Both arguments are ignored. The answer is only whether cLastError is non-empty, for example
    // after ErrorValue, since the last Evaluar or ResetLastError.
    return !cLastError.empty();
}

TEvaluadorFormulas& TEvaluadorFormulas::ResetLastError() {
    cLastError.clear();
    return *this;
}

TEvaluadorFormulas& TEvaluadorFormulas::SetOpciones(const Value& hOpciones) {
    this->hOpciones = hOpciones.IsHash() ? hOpciones : Value::NewHash();
    // Resolved variables are dropped, so none resolved under the old options is reused.
    return ClearResolvedVariableCache();
}

TEvaluadorFormulas& TEvaluadorFormulas::SetFuncFormulas(const Value& oFuncFormulas) {
    this->oFuncFormulas = Ref<TFuncFormulas>(ObjectAs<TFuncFormulas>(oFuncFormulas));
    // Unlike SetOpciones, this leaves the caches as they are.
    return *this;
}

// An empty cache is kept as it is: replacing it would change nothing a formula can see.
TEvaluadorFormulas& TEvaluadorFormulas::ClearResolvedVariableCache() {
    // A cache that is not a map is also replaced. For example, an empty map is kept, while a map
    // with one entry becomes a new empty map.
    if (!hResolvedVariableCache.IsHash() || !hResolvedVariableCache.AsHash().Empty())
        hResolvedVariableCache = Value::NewHash();
    return *this;
}

// ---- Execution state ----

Value TEvaluadorFormulas::EstadoEjecucionPorDefecto() {
    return formula::ExecutionStateSlot::DefaultMap();
}

TEvaluadorFormulas& TEvaluadorFormulas::SetEstadoEjecucion(const Value& hEstado) {
    // The given state is laid over the defaults, and the resolved variables are then dropped as
    // well.
    hEstadoEjecucion.SetOverDefaults(hEstado);
    return ClearResolvedVariableCache();
}

TEvaluadorFormulas& TEvaluadorFormulas::SetEstado(const formula::ExecutionState& state) {
    // Stores a ready-made state directly, then clears the cache in the same way as
    // SetEstadoEjecucion.
    hEstadoEjecucion.Set(state);
    return ClearResolvedVariableCache();
}

// ---- Simple accumulator plans ----

Value TEvaluadorFormulas::CompileSimpleAccumulatorPlan(const Value& hPlan) {
    Ref<PlanNode> plan = PlanNodeOf(hPlan);
    // A map that cannot be converted gives nil; Compile decides whether the plan fits the simple
    // form.
    if (!plan) return Value();
    return formula::SimpleAccumulatorPlan::Compile(*plan);
}

bool TEvaluadorFormulas::SimpleAccumulatorFalseIsZero(const Value& simple) const {
    const auto* plan = ObjectAs<formula::SimpleAccumulatorPlan>(simple);
    // Gives false for a non-plan value and when whenFalse reads a field; only a literal number
    // equal to zero gives true, so 0.0 counts but non-numeric values do not.
    if (!plan || plan->whenFalse.field) return false;
    const Value& v = plan->whenFalse.value;
    return v.IsNumber() && v.AsDouble() == 0;
}

bool TEvaluadorFormulas::EvaluateSimpleAccumulatorCondition(const Value& simple, const Value& hVariables) {
    const auto* plan = ObjectAs<formula::SimpleAccumulatorPlan>(simple);
    // A value that is not a simple plan gives false.
    return plan && EvaluateSimpleAccumulatorCondition(*plan, hVariables);
}

Value TEvaluadorFormulas::EvaluateSimpleAccumulatorValue(const Value& simple, const Value& condition,
                                                          const Value& hVariables) {
    const auto* plan = ObjectAs<formula::SimpleAccumulatorPlan>(simple);
    // The condition Value is reduced to a bool with formula::IsTrue; a non-plan value gives nil.
    return plan ? EvaluateSimpleAccumulatorValue(*plan, formula::IsTrue(condition), hVariables) : Value();
}

bool TEvaluadorFormulas::EvaluateSimpleAccumulatorCondition(const formula::SimpleAccumulatorPlan& simple,
                                                            const Value& hVariables) {
    const Value& vars = engine_->MapOrEmpty(hVariables);
    return Engine::CatchingAllocation(
        [&] {
            // Every term must hold. all_of stops at the first false term, and an empty condition
            // list gives true.
            return std::all_of(simple.conditions.begin(), simple.conditions.end(), [&](const auto& term) {
                return formula::Compare(engine_->OperandValue(term.left, vars), term.op,
                                        engine_->OperandValue(term.right, vars));
            });
        },
        [] { return false; });
}

Value TEvaluadorFormulas::EvaluateSimpleAccumulatorValue(const formula::SimpleAccumulatorPlan& simple, bool condition,
                                                          const Value& hVariables) {
    const Value& vars = engine_->MapOrEmpty(hVariables);
    // Only the operand chosen by the flag is read; the other is never evaluated.
    return engine_->OutermostValue(
        [&] { return engine_->OperandValue(condition ? simple.whenTrue : simple.whenFalse, vars); });
}

// ---- Lexical operations ----

std::vector<std::string_view> TEvaluadorFormulas::SepararTopLevel(std::string_view text,
                                                                  std::string_view separators) {
    return formula::SplitTopLevel(text, separators);
}

std::vector<std::string_view> TEvaluadorFormulas::SepararPorOperadorLogico(std::string_view text,
                                                                           std::string_view word) {
    return formula::SplitByLogicalWord(text, word);
}

std::optional<formula::ComparisonSplit> TEvaluadorFormulas::SepararComparacion(std::string_view text) {
    return formula::SplitComparison(text);
}

std::vector<std::string_view> TEvaluadorFormulas::SepararPorSuma(std::string_view text) {
    // Splits on "+" with SplitTopLevel only, so it handles no unary sign, unlike SepararPorResta.
    return formula::SplitTopLevel(text, "+");
}

std::vector<formula::ArithmeticPiece> TEvaluadorFormulas::SepararPorResta(std::string_view text) {
    // Passes true for unaryMinus, the flag that SepararPorOperadoresAritmeticos leaves to its
    // caller.
    return formula::SplitArithmetic(text, "-", true);
}

std::vector<formula::ArithmeticPiece> TEvaluadorFormulas::SepararPorOperadoresAritmeticos(std::string_view text,
                                                                                        std::string_view ops,
                                                                                        bool unaryMinus) {
    return formula::SplitArithmetic(text, ops, unaryMinus);
}

std::vector<std::string_view> TEvaluadorFormulas::SepararArgumentos(std::string_view text) {
    return formula::SplitArguments(text);
}

bool TEvaluadorFormulas::EsLlamadaFuncion(std::string_view text) {
    return formula::IsFunctionCall(text);
}

std::string TEvaluadorFormulas::NormalizarNombreFuncion(std::string_view name) {
    return formula::NormalizeFunctionName(name);
}

bool TEvaluadorFormulas::ParentesisExternosEnvuelvenTodo(std::string_view text) {
    return formula::OuterParenthesesWrapAll(text);
}

std::string_view TEvaluadorFormulas::QuitarParentesisExternos(std::string_view text) {
    return formula::StripOuterParentheses(text);
}

bool TEvaluadorFormulas::EsLiteralTextoCompleto(std::string_view text) {
    return formula::IsCompleteTextLiteral(text);
}

bool TEvaluadorFormulas::EsNumerico(std::string_view text) {
    return formula::IsNumericText(text);
}

bool TEvaluadorFormulas::IsIdentifier(std::string_view text) {
    return formula::IsIdentifier(text);
}

bool TEvaluadorFormulas::StartsWith(std::string_view text, std::string_view prefix) {
    // A plain, case-sensitive test with no folding, as is EndsWith.
    return text.starts_with(prefix);
}

bool TEvaluadorFormulas::EndsWith(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

std::optional<bool> TEvaluadorFormulas::ValorBooleanoCondicion(std::string_view text) {
    return formula::TruthWord(text);
}

Value TEvaluadorFormulas::ValorNumerico(std::string_view text) {
    return formula::NumericValue(text);
}

bool TEvaluadorFormulas::EsConstante(std::string_view name) const {
    // The name is folded before the lookup; a non-map constants value gives false.
    return hConstantes.IsHash() && hConstantes.AsHash().Has(formula::Fold(name));
}

Value TEvaluadorFormulas::ValorConstante(std::string_view name) const {
    // Gives nil both for an unknown name and for NULL.
    return HGet(hConstantes, formula::Fold(name));
}

bool TEvaluadorFormulas::EsFuncionInternaMotor(std::string_view name) {
    // A negative index means the folded name is not an engine function.
    return formula::EngineFunctionIndex(formula::Fold(name)) >= 0;
}

// ---- Conversions and operators ----

std::string TEvaluadorFormulas::ValorATexto(const Value& v) {
    std::string text;
    formula::AppendDisplayText(text, v);
    return text;
}

bool TEvaluadorFormulas::FormulaPlanTruthy(const Value& v) {
    return formula::PlanTruthy(v);
}

Value TEvaluadorFormulas::CompararValores(const Value& a, std::string_view op, const Value& b) {
    // The operator text is turned into a comparison, and the result is wrapped as a boolean Value.
    return Value(formula::Compare(a, formula::ComparisonOf(op), b));
}

Value TEvaluadorFormulas::SumarValores(std::span<const Value> values) {
    formula::SumAccumulator sum;
    for (const Value& v : values)
        if (!sum.Add(v)) break;
    std::optional<Value> result = sum.Result();
    // When Result has no value, the answer is the kTextTooLongError text; it is not passed through
    // ErrorValue, so cLastError stays unchanged.
    return result ? std::move(*result) : Value(kTextTooLongError);
}

Value TEvaluadorFormulas::ResolverArgumentoFuncion(std::string_view text, const Value& hVariables) {
    const Value& vars = engine_->MapOrEmpty(hVariables);
    return engine_->OutermostValue([&] { return engine_->ResolveOperand(text, vars); });
}

Value TEvaluadorFormulas::ValorVariable(std::string_view name, const Value& hVariables) {
    const Value& vars = engine_->MapOrEmpty(hVariables);
    return engine_->OutermostValue([&] { return engine_->VariableValue(name, vars); });
}

Value TEvaluadorFormulas::ResolveVariableValue(std::string_view name, const Value& value, const Value& hVariables) {
    const Value& vars = engine_->MapOrEmpty(hVariables);
    return engine_->OutermostValue([&] { return engine_->ResolveVariable(name, value, vars); });
}

Value TEvaluadorFormulas::VariableNoEncontrada(std::string_view name) {
    // Worked example: "qv.color.navy" folds to "QV.COLOR.NAVY", so the message is "[Constante
    // QV.Color no soportada: qv.color.navy]", which keeps the name as it was given.
    bool colour = formula::Fold(name).starts_with(kColourPrefix);
    std::string text = colour ? "[Constante QV.Color no soportada: " : std::string(formula::kNotFoundPrefix);
    text += name;
    text += ']';
    // Goes through ErrorValue, so the message is also stored as the last error.
    return ErrorValue(Value(text));
}

Value TEvaluadorFormulas::ErrorValue(const Value& xText) {
    // The text is stored as the last error, and the same text is returned as a Value.
    cLastError = ValorAString(xText);
    return Value(cLastError);
}

Value TEvaluadorFormulas::ResolverFuncionInternaMotor(std::string_view name,
                                                       std::span<const std::string_view> arguments,
                                                       const Value& hVariables) {
    const Value& vars = engine_->MapOrEmpty(hVariables);
    return engine_->OutermostValue([&] { return engine_->DispatchEngine(name, arguments, vars); });
}

Value TEvaluadorFormulas::ResolverFuncionInternaMotor(const Value& cName, const Value& aArguments,
                                                       const Value& hVariables) {
    // Converts the list elements and the name to text, then calls the text overload.
    std::vector<std::string_view> args = TextViews(aArguments);
    return ResolverFuncionInternaMotor(ValorAString(cName), args, hVariables);
}

// Both merges collect the entries (values shared, keys keeping their hash codes) and hand them to
// the new map at once, so its index is built once.
Value TEvaluadorFormulas::HashMerge(const Value& first, const Value& second) {
    std::vector<Hash::Entry> entries;
    entries.reserve(EntryCount(first) + EntryCount(second));
    // The first map's entries come before the second's; a non-map argument adds nothing, so two
    // non-maps give an empty map.
    for (const Value* map : {&first, &second})
        if (map->IsHash()) entries.insert(entries.end(), map->AsHash().begin(), map->AsHash().end());
    Value merged = Value::NewHash();
    merged.AsHash().Adopt(std::move(entries));
    return merged;
}

Value TEvaluadorFormulas::HashMergeVariables(const Value& hVariables, const Value& hRegistro) {
    // The record's keys are folded once, so each variable check is a set lookup.
    const FoldedKeys recordKeys(hRegistro);
    std::vector<Hash::Entry> entries;
    entries.reserve(EntryCount(hVariables) + EntryCount(hRegistro));
    if (hVariables.IsHash())
        for (const Hash::Entry& entry : hVariables.AsHash())
            if (!recordKeys.Contains(entry.key.Str())) entries.push_back(entry);
    if (hRegistro.IsHash())
        entries.insert(entries.end(), hRegistro.AsHash().begin(), hRegistro.AsHash().end());
    Value merged = Value::NewHash();
    merged.AsHash().Adopt(std::move(entries));
    return merged;
}

}  // namespace tarnik
