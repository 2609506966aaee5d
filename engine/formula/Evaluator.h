// formula::Evaluator: the native engine behind TEvaluadorFormulas. It owns the native side of the
// evaluator's caches and evaluates formulas, from their plans or by walking their analyses.
//
// Exports:
// - the operators and conversions of the formula language (Compare, SumAccumulator, AsInteger,
//   AppendDisplayText, PlanTruthy);
// - FoldedIndex, a case-folded index of one map (exact look-ups stay with the map itself);
// - Engine, bound to one TEvaluadorFormulas: analysis and plan caches, compilation of analyses
//   into plans, evaluation of plans and analyses, variable resolution, library calls.
//
// Caches (in the owner's hFormulaPlanCache and hExecutablePlanCache): an Analysis per exact text,
// whose pieces view the cache key, plus the plan built from it once known, so a piece shared by many
// formulas is compiled once and its plan shared; an entry per normalised formula with its plan.
// An interpreted analysis also keeps, per part, the analysis its part was evaluated by, so a
// repeated evaluation goes from part to plan without trimming the part and looking it up by text.
// That is sound because both caches only grow until the owner's Init, which empties them together,
// and the analysis of a text never changes once its plan is known.
//
// Failure channels: bad formula input gives error values (texts in square brackets, recorded in
// the owner's cLastError); nothing here throws for it. Allocation failures do throw; the owner's
// entry points catch them.
//
// Nesting guard. Before a new formula text is read its nesting is estimated in one linear pass
// (EstimateNesting); a text estimated too deep is not read at all. A hard depth counter backs the
// estimate up (chains of formula variables nest across texts): once it trips, the evaluation under
// way is abandoned, nothing computed during it is cached, and the outermost call returns
// kComplexFormulaError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "engine/TFuncFormulas.h"
#include "engine/formula/Plan.h"
#include "engine/formula/Reader.h"

namespace tarnik {
class TEvaluadorFormulas;
}

namespace tarnik::formula {

// The longest text the evaluator builds (the library's cap); past it a concatenation gives
// kTextTooLongError.
constexpr size_t kMaxTextBytes = TFuncFormulas::kMaxTextBytes;
constexpr std::string_view kTextTooLongError = "[Texto demasiado largo]";
constexpr std::string_view kComplexFormulaError = "[Formula demasiado compleja]";
constexpr std::string_view kOutOfMemoryError = "[Memoria insuficiente]";
constexpr std::string_view kNotFoundPrefix = "[Variable no encontrada: ";
constexpr std::string_view kReasonFalse = "condicion falsa";
constexpr std::string_view kReasonInvalid = "condicion no valida";

// ---- Operators and conversions ----

// A number returned as an integer when it equals its integer part.
Value AsInteger(const Value& n);
bool IsTrue(const Value& v) noexcept;
// Appends a value's display text: nil nothing, logicals "true"/"false", others their text form.
void AppendDisplayText(std::string& out, const Value& v);
// "==" between two values of one kind: exact for scalars and texts, identity for objects and
// code blocks; lists and maps are never equal.
bool SameKindEqual(const Value& a, const Value& b) noexcept;
bool Compare(const Value& a, CompareOp op, const Value& b);
// Plan truthiness: a logical is itself, else the truth word of its text form, else not empty.
bool PlanTruthy(const Value& v);

// The "+" operator over values fed one by one: the sum when every value is a number, else the
// concatenation of their display texts. Feeding stops being useful once the texts alone pass
// kMaxTextBytes (Add answers false); the result is then the too-long error text.
class SumAccumulator {
public:
    bool Add(Value v);
    // The sum or the concatenation; nothing when the text would pass the cap.
    std::optional<Value> Result() const;

private:
    std::vector<Value> values_;
    size_t textBytes_ = 0;
    bool tooLong_ = false;
};

// ---- Look-up in any letter case ----

// A case-folded index of one map: folded key to the first position holding it. It holds the map
// (so its address cannot be reused while indexed) and is rebuilt when the map's keys change.
class FoldedIndex {
public:
    // The value of the first key, in map order, whose folded form is `folded`.
    const Value* Find(const Value& map, std::string_view folded);
    bool Indexes(const Value& map) const noexcept { return map_.ContainerId() == map.ContainerId(); }
    void Clear() noexcept { map_ = Value(); }

private:
    Value map_;
    uint64_t keyVersion_ = 0;
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> byFolded_;
};

// The value of the first key, in map order, whose folded form is `folded`: a scan, for small maps.
const Value* ScanFolded(const Hash& h, std::string_view folded);

// An entry of hExecutablePlanCache: the plan (null when the formula cannot be compiled) and the
// analysis it came from.
struct PlanEntry {
    Ref<PlanNode> node;
    Analysis* analysis = nullptr;
};

// A formula text a caller evaluates again and again (the execution context keeps its accumulators'
// formulas so). It remembers the analysis its text was last evaluated by and the engine whose
// caches hold that analysis, so that engine goes straight to the analysis instead of trimming the
// text and looking it up; any other engine (another evaluator's, or a new one after Init)
// evaluates the text.
class KeptFormula {
public:
    KeptFormula() = default;
    explicit KeptFormula(std::string text) : text_(std::move(text)) {}
    const std::string& Text() const noexcept { return text_; }

private:
    friend class Engine;
    std::string text_;
    uint64_t engine_ = 0;            // the serial of the engine that analysed the text (0: none)
    Analysis* analysis_ = nullptr;   // in that engine's owner's analysis cache
};

// The condition rule's answer.
struct Condition {
    bool visible = true;
    std::string_view reason;
};

class Engine {
public:
    explicit Engine(TEvaluadorFormulas& owner);
    ~Engine();

    TEvaluadorFormulas& Owner() const noexcept { return e_; }
    // The variables map itself, or an empty map for anything else.
    const Value& MapOrEmpty(const Value& vars) const noexcept { return vars.IsHash() ? vars : emptyVariables_; }
    bool Aborted() const noexcept { return aborted_; }

    // Runs f as an outermost call when no evaluation is under way: clears the abandon flag first
    // and reports whether it tripped.
    template <typename F>
    auto Outermost(F&& f, bool& abandoned) {
        bool outer = depth_ == 0;
        if (outer) aborted_ = false;
        auto result = f();
        abandoned = outer && aborted_;
        if (outer) aborted_ = false;
        return result;
    }
    // Outermost for evaluations: an abandoned one gives kComplexFormulaError, and an allocation
    // failure gives kOutOfMemoryError; both recorded.
    template <typename F>
    Value OutermostValue(F&& f) {
        return CatchingAllocation(
            [&] {
                bool abandoned = false;
                Value result = Outermost(f, abandoned);
                return abandoned ? Error(kComplexFormulaError) : result;
            },
            [&] { return Error(kOutOfMemoryError); });
    }
    // Runs f; an allocation failure (std::bad_alloc, std::length_error) under it gives fallback()
    // instead. The nesting and resolution guards unwind on their own.
    template <typename F, typename G>
    static auto CatchingAllocation(F&& f, G&& fallback) -> decltype(f()) {
        try {
            return f();
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        return fallback();
    }

    // ---- Analysis and compilation ----
    Analysis& Analyse(std::string_view text);
    const Ref<PlanNode>& Build(Analysis& a);
    const PlanEntry* FindOrCompile(std::string_view normal);
    Value MapOf(const PlanNode& node) { return maps_.MapOf(node); }

    // ---- Evaluation ----
    Value Evaluate(const Value& formula, const Value& vars);
    Value EvaluateText(std::string_view text, const Value& vars);
    // EvaluateText, also setting `analysed` to the analysis the text was evaluated by (left as it
    // is for an empty text or an abandoned evaluation).
    Value EvaluateText(std::string_view text, const Value& vars, Analysis*& analysed);
    // The value of a kept formula, as EvaluateText of its text gives it.
    Value EvaluateKept(KeptFormula& formula, const Value& vars);
    Value Eval(const PlanNode& n, const Value& vars);
    Condition ConditionOf(std::string_view text, const Value& vars);
    Value ResolveOperand(std::string_view text, const Value& vars);
    Value VariableValue(std::string_view name, const Value& vars);
    Value ResolveVariable(std::string_view name, const Value& value, const Value& vars);
    const Value* FindVariable(const Value& vars, std::string_view name);
    // The value of a key in a map: the exact key, else the first key equal in any letter case.
    const Value* FindAnyCase(const Value& map, std::string_view key);
    const Value* FindFolded(const Value& vars, std::string_view folded);
    // Calls the library function at `index` (its position, as TFuncFormulas::FunctionIndex gives
    // it for `name`; -1 when there is none).
    Value CallLibrary(int index, std::string_view name, std::span<const Value> values);
    Value DispatchEngine(std::string_view name, std::span<const std::string_view> args, const Value& vars);
    Value DispatchEngine(int index, std::string_view name, std::span<const std::string_view> args, const Value& vars);
    // Records an error text as the owner's last error and returns it as the value.
    Value Error(std::string_view text);

private:
    // One level of nesting; trips the abandon flag beyond the hard limit.
    class Level {
    public:
        explicit Level(Engine& engine) noexcept : engine_(engine) {
            entered_ = !engine.aborted_ && engine.depth_ < kHardDepth;
            if (entered_)
                ++engine.depth_;
            else
                engine.aborted_ = true;
        }
        ~Level() {
            if (entered_) --engine_.depth_;
        }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        explicit operator bool() const noexcept { return entered_; }

    private:
        Engine& engine_;
        bool entered_;
    };

public:
    static constexpr int kHardDepth = 2 * kMaxNesting;

private:
    Ref<PlanNode> BuildNode(const Analysis& a);
    Ref<PlanNode> BuildOperand(const Analysis& a);
    Ref<PlanNode> BuildFunction(const Analysis& a);
    Ref<PlanNode> BuildChildren(NodeKind kind, std::span<const std::string_view> parts);
    Ref<PlanNode> EmptyTextNode();

    // The value of an analysis whose plan is known: its plan's, else its interpretation.
    Value EvaluateAnalysed(Analysis& a, const Value& vars);
    // The value of part i of an interpreted analysis, as EvaluateText of the part gives it.
    Value EvaluatePart(Analysis& a, size_t i, const Value& vars);
    Value Interpret(Analysis& a, const Value& vars);
    Value InterpretConditional(Analysis& a, const Value& vars);
    Value InterpretFunction(Analysis& a, const Value& vars);
    Value Arithmetic(Analysis& a, const Value& vars);
    Condition ConditionOfPart(Analysis& a, size_t i, const Value& vars);
    // The condition rule's judgement of an evaluated value.
    static Condition ConditionOfValue(const Value& v);
    Value SumResult(const SumAccumulator& sum);

public:
    // ---- Simple accumulator plans ----
    Value OperandValue(const SimpleAccumulatorPlan::Operand& o, const Value& vars);

private:

    TEvaluadorFormulas& e_;
    // Tells this engine from every other one of the process (the owner's Init makes a new engine
    // and empties the caches, so what a kept formula remembers holds only for the same serial).
    const uint64_t serial_;
    PlanMaps maps_;
    std::array<FoldedIndex, 4> indexes_;
    size_t nextIndex_ = 0;
    Value emptyVariables_ = Value::NewHash();
    Ref<PlanNode> emptyText_;  // the "value" "" node of every empty library argument
    Ref<PlanNode> none_;       // what Build answers for a text that cannot be compiled
    int depth_ = 0;
    bool aborted_ = false;
};

}  // namespace tarnik::formula
