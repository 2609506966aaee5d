// TEvaluadorFormulas: formula analysis, executable plans, evaluation and the engine functions
// (see TEvaluadorFormulas.h).
//
// The work is done by formula::Engine, which owns the native side of the caches:
// - an Analysis per exact text (in hFormulaPlanCache): the form of the text and its pieces, as
//   views into the cache key, plus the plan built from it once known (so a piece shared by many
//   formulas is compiled once and its plan shared);
// - a PlanNode tree per compiled formula (in an arena), each node mirroring one plan map; plan maps
//   are indexed by identity so that EvaluateFormulaPlan walks the node tree, and a map that did not
//   come from this evaluator is converted on the fly;
// - a case-folded index per variables map, so that the fallback look-up of a name in another
//   letter case costs a hash probe instead of a scan. The index holds the map (its address cannot
//   be reused while indexed) and is rebuilt when the map's length or end keys change.
//
// Nesting guard. Before a new formula text is read its nesting is estimated in one linear pass
// (EstimateNesting); a text estimated deeper than kMaxNesting levels, or whose length times depth
// exceeds kMaxScanWork, is not read at all. A hard depth counter backs the estimate up (chains of
// formula variables nest across texts): once it trips, the evaluation under way is abandoned,
// nothing computed during it is cached, and the outermost call returns kComplexFormulaError.
#include "engine/TEvaluadorFormulas.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unordered_set>

#include "core/datetime.h"
#include "core/file.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"

namespace tarnik {

namespace formula {

enum class AnalysisKind : uint8_t { Literal, Argument, Not, Or, And, Comparison, Sum, Arithmetic, Function };
enum class NodeKind : uint8_t { Value, Variable, Comparison, Not, And, Or, Sum, If, EngineFunction, Function, Unknown };
enum class CompareOp : uint8_t { Ge, Le, Eq, Ne, Diff, Gt, Lt, Other };

struct EngineFunction;

// The analysis of one text. Texts are views into the cache key that owns the analysis.
struct Analysis {
    AnalysisKind kind = AnalysisKind::Argument;
    std::string_view text;
    // Or, And, Sum: the parts; Function: the arguments; Not: the negated text; Comparison: left
    // and right; Arithmetic: the operands.
    std::vector<std::string_view> parts;
    std::vector<char> ops;          // Arithmetic: the operator written before each operand (0: none)
    std::string_view comparison;    // Comparison: the operator
    std::string function;           // Function: the normalised name
    enum class Build : uint8_t { Pending, Built, Failed } build = Build::Pending;
    const PlanNode* plan = nullptr;  // the plan built from this text, once Built
    Value map;                       // the analysis as a map, made on first request
};

// One node of an executable plan, mirroring the plan map `map`.
struct PlanNode {
    NodeKind kind = NodeKind::Unknown;
    CompareOp op = CompareOp::Other;
    bool formulaVariable = false;             // Variable: named "VAR..." or "SUM..."
    const EngineFunction* engine = nullptr;   // EngineFunction: the worker (null: unknown name)
    Value value;                              // Value: the constant; Variable: the name;
                                              // Comparison: the operator; functions: the name
    std::string folded;                       // Variable: the name trimmed and upper-cased
    std::vector<const PlanNode*> children;    // Comparison: left, right; If: condition, true, false
    std::vector<std::string_view> arguments;  // EngineFunction: the argument texts
    std::vector<std::string> ownedArguments;  // their storage when converted from a foreign map
    Value map;
};

// An entry of hExecutablePlanCache: the plan (or false) and what evaluation walks.
struct PlanEntry {
    Value plan;
    const PlanNode* node = nullptr;
    const Analysis* analysis = nullptr;
};

class Engine;

// The argument texts of an engine function; a missing one reads as "".
class EngineArgs {
public:
    explicit EngineArgs(std::span<const std::string_view> args) noexcept : args_(args) {}
    std::string_view At(size_t i) const noexcept { return i < args_.size() ? args_[i] : std::string_view(); }

private:
    std::span<const std::string_view> args_;
};

using EngineWorker = Value (Engine::*)(const EngineArgs&, const Value&);

struct EngineFunction {
    std::string_view name;
    EngineWorker run;
};

// The condition rule's answer.
struct Condition {
    bool visible = true;
    std::string_view reason;
};

// A case-folded index of one variables map.
struct VariableIndex {
    Value map;
    uint64_t keyVersion = 0;  // the map's key version the index was built at
    // Folded key to the first position holding it.
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> byFolded;
};

// The simple accumulator record: conditions and two operands, evaluated without plan walks.
class SimpleAccumulatorPlan final : public Object {
public:
    struct Operand {
        bool field = false;  // field: `value` is the variable name; otherwise the constant
        Value value;
    };
    struct Term {
        Operand left;
        CompareOp op = CompareOp::Other;
        Operand right;
    };
    std::vector<Term> conditions;
    Operand whenTrue, whenFalse;

    std::string_view ClassName() const override { return "TSimpleAccumulatorPlan"; }
};

class Engine {
public:
    explicit Engine(TEvaluadorFormulas& owner) : e_(owner) {}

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
    Value OutermostValue(auto&& f) {
        bool abandoned = false;
        Value result = Outermost(f, abandoned);
        return abandoned ? e_.ErrorValue(Value(TEvaluadorFormulas::kComplexFormulaError)) : result;
    }

    // ---- Analysis and compilation ----
    Analysis& Analyse(std::string_view text);
    const PlanNode* Build(Analysis& a);
    const PlanEntry* FindOrCompile(std::string_view normal);
    Value AnalysisMap(Analysis& a);
    const PlanNode* NodeOfMap(const Value& plan, std::vector<std::unique_ptr<PlanNode>>& scratch);

    // ---- Evaluation ----
    Value Evaluate(const Value& formula, const Value& vars);
    Value EvaluateText(std::string_view text, const Value& vars);
    Value Eval(const PlanNode& n, const Value& vars);
    Condition ConditionOf(std::string_view text, const Value& vars);
    Value ResolveOperand(std::string_view text, const Value& vars);
    Value VariableValue(std::string_view name, const Value& vars);
    Value ResolveVariable(std::string_view name, const Value& value, const Value& vars);
    const Value* FindVariable(const Value& vars, std::string_view name);
    const Value* FindFolded(const Value& vars, std::string_view folded);
    Value CallLibrary(std::string_view name, std::span<const Value> values);
    Value DispatchEngine(std::string_view name, std::span<const std::string_view> args, const Value& vars);
    Value DispatchEngine(const EngineFunction* fn, std::string_view name, std::span<const std::string_view> args,
                         const Value& vars);

    // ---- Engine functions ----
    Value Page(const EngineArgs&, const Value&);
    Value TotalPages(const EngineArgs&, const Value&);
    Value LastPage(const EngineArgs&, const Value&);
    Value PageBy(const EngineArgs& a, const Value& vars);
    Value TotalPagesBy(const EngineArgs& a, const Value& vars);
    Value LastPageBy(const EngineArgs& a, const Value& vars);
    Value AskString(const EngineArgs& a, const Value& vars);
    Value ProjectPath(const EngineArgs& a, const Value& vars);
    Value Sum(const EngineArgs& a, const Value& vars);
    Value Previous(const EngineArgs& a, const Value& vars);
    Value Next(const EngineArgs& a, const Value& vars);
    Value RecNo(const EngineArgs&, const Value&);
    Value RecCount(const EngineArgs&, const Value&);
    Value GroupChanged(const EngineArgs& a, const Value& vars);
    Value IsFirstRecord(const EngineArgs&, const Value&);
    Value IsLastRecord(const EngineArgs&, const Value&);

    // ---- Simple accumulator plans ----
    Value CompileSimple(const Value& plan);
    Value OperandValue(const SimpleAccumulatorPlan::Operand& o, const Value& vars);

    const PlanNode* IndexedNode(const Value& map) const {
        auto it = nodeByMap_.find(map.ContainerId());
        return it == nodeByMap_.end() ? nullptr : it->second;
    }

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
        explicit operator bool() const noexcept { return entered_; }

    private:
        Engine& engine_;
        bool entered_;
    };
    static constexpr int kHardDepth = 2 * TEvaluadorFormulas::kMaxNesting;

    PlanNode& NewNode(NodeKind kind, std::vector<std::unique_ptr<PlanNode>>& arena);
    const PlanNode* BuildNode(const Analysis& a);
    const PlanNode* BuildOperand(const Analysis& a);
    const PlanNode* BuildFunction(const Analysis& a);
    const PlanNode* BuildChildren(NodeKind kind, std::string_view tipo, std::span<const std::string_view> parts);
    const PlanNode* ValueNode(Value v);
    const PlanNode* EmptyTextNode();
    void Register(PlanNode& n);
    const PlanNode* Convert(const Value& map, std::vector<std::unique_ptr<PlanNode>>& arena,
                            std::unordered_map<const void*, const PlanNode*>& seen, int depth);

    Value Interpret(const Analysis& a, const Value& vars);
    Value InterpretConditional(const Analysis& a, const Value& vars);
    Value InterpretFunction(const Analysis& a, const Value& vars);
    Value Arithmetic(const Analysis& a, const Value& vars);
    VariableIndex& IndexOf(const Value& vars);

    Value State(std::string_view key) const;
    int64_t StateInteger(std::string_view key) const;
    int64_t PageNumber() const;
    int64_t PageCount() const;
    bool OnLastRecord() const;
    std::string PaginationKey(std::string_view arg, const Value& vars);
    std::vector<int64_t> PagesOfKey(const std::string& key) const;
    int64_t PositionByKey(const std::vector<int64_t>& pages) const;
    Value RelativeRecord(std::string_view arg, std::string_view stateKey, const Value& vars);

    bool BuildConditions(const PlanNode& n, std::vector<SimpleAccumulatorPlan::Term>& out);
    static bool BuildSimpleOperand(const PlanNode& n, SimpleAccumulatorPlan::Operand& out);

    TEvaluadorFormulas& e_;
    std::vector<std::unique_ptr<PlanNode>> nodes_;
    std::unordered_map<const void*, const PlanNode*> nodeByMap_;
    std::array<VariableIndex, 4> indexes_;
    size_t nextIndex_ = 0;
    Value emptyVariables_ = Value::NewHash();
    const PlanNode* emptyText_ = nullptr;  // the "value" "" node of every empty library argument
    int depth_ = 0;
    bool aborted_ = false;
};

}  // namespace formula

namespace {

using formula::AnalysisKind;
using formula::CompareOp;
using formula::NodeKind;
using formula::PlanNode;

// ---- Fixed tables ----

struct NamedText {
    std::string_view name;
    std::string_view text;
};

constexpr NamedText kColours[] = {
    {"QV.COLOR.ALICEBLUE", "#f0f8ff"}, {"QV.COLOR.BEIGE", "#f5f5dc"},     {"QV.COLOR.BLACK", "#000000"},
    {"QV.COLOR.BLUE", "#0000ff"},      {"QV.COLOR.CHOCOLATE", "#d2691e"}, {"QV.COLOR.DARKGRAY", "#a9a9a9"},
    {"QV.COLOR.DARKGREY", "#a9a9a9"},  {"QV.COLOR.GAINSBORO", "#dcdcdc"}, {"QV.COLOR.GRAY", "#808080"},
    {"QV.COLOR.GREEN", "#008000"},     {"QV.COLOR.KHAKI", "#f0e68c"},     {"QV.COLOR.LIGHTYELLOW", "#ffffe0"},
    {"QV.COLOR.RED", "#ff0000"},       {"QV.COLOR.WHITE", "#ffffff"},     {"QV.COLOR.WHITESMOKE", "#f5f5f5"},
    {"QV.COLOR.YELLOW", "#ffff00"},
};

// Function names that are other names' aliases.
constexpr NamedText kFunctionAliases[] = {{"MID", "SUBSTR"}, {"ATRIM", "ALLTRIM"}, {"FSTR", "TRANSFORM"}};

constexpr std::string_view kTrueWords[] = {"TRUE", ".T.", "T", "YES", "SI", "S\xC3\x8D", "1"};
constexpr std::string_view kFalseWords[] = {"FALSE", ".F.", "F", "NO", "0", ""};
constexpr std::string_view kConditionals[] = {"IF", "IIF", "COND"};

struct ComparisonOperator {
    std::string_view text;
    CompareOp op;
};
// In the order they are tried at each position.
constexpr ComparisonOperator kComparisonOperators[] = {
    {">=", CompareOp::Ge}, {"<=", CompareOp::Le}, {"==", CompareOp::Eq}, {"!=", CompareOp::Ne},
    {"<>", CompareOp::Diff}, {">", CompareOp::Gt}, {"<", CompareOp::Lt},
};

using E = formula::Engine;
constexpr formula::EngineFunction kEngineFunctions[] = {
    {"PAGE", &E::Page},
    {"PAGES", &E::TotalPages},
    {"TOTALPAGES", &E::TotalPages},
    {"LASTPAGE", &E::LastPage},
    {"PAGEBY", &E::PageBy},
    {"TOTALPAGESBY", &E::TotalPagesBy},
    {"LASTPAGEBY", &E::LastPageBy},
    {"ASKSTRING", &E::AskString},
    {"PROJECTPATH", &E::ProjectPath},
    {"SUM", &E::Sum},
    {"PREVIOUS", &E::Previous},
    {"NEXT", &E::Next},
    {"RECNO", &E::RecNo},
    {"RECCOUNT", &E::RecCount},
    {"GROUPCHANGED", &E::GroupChanged},
    {"ISFIRSTRECORD", &E::IsFirstRecord},
    {"ISLASTRECORD", &E::IsLastRecord},
};

constexpr std::string_view kMethodNames[] = {
    "New", "Init", "Create", "End", "CompileFormulaPlan", "Evaluar", "EvaluarFormula", "EvaluarTexto",
    "ResolverTexto", "EvaluarCondicion", "CumpleCondicion", "EvaluateFormulaPlan", "EsResultadoError",
    "GetLastError", "ResetLastError", "SetOpciones", "SetFuncFormulas", "ClearResolvedVariableCache",
    "SetEstadoEjecucion", "CompileSimpleAccumulatorPlan", "SimpleAccumulatorFalseIsZero",
    "EvaluateSimpleAccumulatorCondition", "EvaluateSimpleAccumulatorValue",
};

constexpr std::string_view kNotFoundPrefix = "[Variable no encontrada: ";
constexpr std::string_view kColourPrefix = "QV.COLOR.";
constexpr std::string_view kReasonFalse = "condicion falsa";
constexpr std::string_view kReasonInvalid = "condicion no valida";

const formula::EngineFunction* FindEngineFunction(std::string_view upperName) {
    for (const auto& fn : kEngineFunctions)
        if (fn.name == upperName) return &fn;
    return nullptr;
}

// ---- Lexical helpers ----

bool IsBlankChar(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char AsciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `word` (upper case) stands at position i of text, in any letter case.
bool WordAt(std::string_view text, size_t i, std::string_view word) noexcept {
    if (text.size() - i < word.size() || AsciiUpper(text[i]) != word[0]) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (AsciiUpper(text[i + k]) != word[k]) return false;
    return true;
}

bool StartsWithFolded(std::string_view text, std::string_view upperPrefix) noexcept {
    return WordAt(text, 0, upperPrefix);
}

// The name trimmed and upper-cased: the form names are compared in when letter case is ignored.
std::string Fold(std::string_view name) {
    return Upper(Trim(name));
}

// The logical of a truth word already trimmed and upper-cased.
std::optional<bool> TruthWordOfFolded(std::string_view word) {
    if (std::find(std::begin(kTrueWords), std::end(kTrueWords), word) != std::end(kTrueWords)) return true;
    if (std::find(std::begin(kFalseWords), std::end(kFalseWords), word) != std::end(kFalseWords)) return false;
    return std::nullopt;
}

// Tracks quoted stretches and parenthesis depth while a text is walked byte by byte.
class Scanner {
public:
    // True when the byte about to be fed stands at depth zero outside quotes.
    bool AtTop() const noexcept { return quote_ == 0 && depth_ == 0; }
    bool InQuote() const noexcept { return quote_ != 0; }
    size_t Depth() const noexcept { return depth_; }
    void Feed(char c) noexcept {
        if (quote_) {
            if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
            quote_ = c;
        } else if (c == '(') {
            ++depth_;
        } else if (c == ')' && depth_ > 0) {
            --depth_;
        }
    }

private:
    char quote_ = 0;
    size_t depth_ = 0;
};

size_t SkipLeadingSpace(std::string_view t, size_t i) noexcept {
    while (i < t.size() && IsBlankChar(t[i])) ++i;
    return i;
}

// ---- Nesting estimate ----

// One parenthesised stretch of a text (or the whole text) and the operators at its own depth.
struct Stretch {
    uint32_t parent = 0;
    uint32_t children = 0;
    bool other = false;       // anything but blanks and one child
    uint8_t operators = 0;    // a bit per operator class: .OR., .AND., +, -, * or /
    uint32_t chain = 0;       // comparisons and negations since the last .OR., .AND., "," or ";"
    uint32_t chainMax = 0;
};

// An upper bound of the levels that reading and evaluating `t` nests: per parenthesised stretch,
// one level per operator class at its depth, one per comparison or negation in a chain, and two
// for the stretch itself (a stretch that only wraps another costs nothing). Linear in the text.
size_t EstimateNesting(std::string_view t) {
    // Which "(" are closed, as the scanners pair them.
    std::vector<uint8_t> closed(t.size(), 0);
    {
        std::vector<size_t> open;
        char quote = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            char c = t[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                open.push_back(i);
            } else if (c == ')' && !open.empty()) {
                closed[open.back()] = 1;
                open.pop_back();
            }
        }
    }
    std::vector<Stretch> stretches(1);
    std::vector<uint32_t> path{0};
    char quote = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        Stretch& s = stretches[path.back()];
        if (c == '(' && closed[i]) {
            ++s.children;
            stretches.push_back(Stretch{path.back()});
            path.push_back(static_cast<uint32_t>(stretches.size() - 1));
            continue;
        }
        if (c == ')' && path.size() > 1) {
            path.pop_back();
            continue;
        }
        if (IsBlankChar(c)) continue;
        s.other = true;
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (WordAt(t, i, ".OR.") || WordAt(t, i, ".AND.")) {
            s.operators |= WordAt(t, i, ".OR.") ? 1 : 2;
            s.chain = 0;
        } else if (c == ',' || c == ';') {
            s.chain = 0;
        } else if (c == '<' || c == '>' || c == '!' || (c == '=' && i + 1 < t.size() && t[i + 1] == '=') ||
                   WordAt(t, i, "NOT ") || WordAt(t, i, ".NOT.")) {
            s.chainMax = std::max(s.chainMax, ++s.chain);
            if (c == '=') ++i;
        } else if (c == '+') {
            s.operators |= 4;
        } else if (c == '-') {
            s.operators |= 8;
        } else if (c == '*' || c == '/') {
            s.operators |= 16;
        }
    }
    auto cost = [](const Stretch& s) -> size_t {
        if (!s.other && s.children == 1) return 0;
        return 2 + static_cast<size_t>(std::popcount(s.operators)) + s.chainMax;
    };
    // Stretches come after their parents, so one forward pass accumulates the depth.
    std::vector<size_t> reach(stretches.size(), 0);
    size_t deepest = 0;
    for (size_t k = 0; k < stretches.size(); ++k) {
        if (k > 0) reach[k] = reach[stretches[k].parent] + cost(stretches[stretches[k].parent]);
        deepest = std::max(deepest, reach[k] + cost(stretches[k]));
    }
    return deepest;
}

bool ReadableFormula(std::string_view t) {
    size_t depth = EstimateNesting(t);
    return depth <= static_cast<size_t>(TEvaluadorFormulas::kMaxNesting) &&
           depth * t.size() <= TEvaluadorFormulas::kMaxScanWork;
}

// ---- Values ----

// A number returned as an integer when it equals its integer part.
Value AsInteger(const Value& n) {
    if (!n.IsNumber()) return n;
    if (!n.IsDouble()) return n.Decimals() == 0 ? n : Value::Integer(n.Int());
    Value whole = NumberFromDouble(n.Dbl(), 0);
    return whole.IsDouble() ? n : whole;
}

bool IsTrue(const Value& v) noexcept {
    return v.IsLogical() && v.Logical();
}

// Appends a value's display text: nil nothing, logicals "true"/"false", others their text form.
void AppendDisplayText(std::string& out, const Value& v) {
    if (v.IsString())
        out += v.Str();
    else if (v.IsLogical())
        out += v.Logical() ? "true" : "false";
    else if (!v.IsNil())
        out += ValorAString(v);
}

CompareOp ComparisonOf(std::string_view text) noexcept {
    for (const auto& c : kComparisonOperators)
        if (c.text == text) return c.op;
    return CompareOp::Other;
}

// "==" between two values of one kind: exact for scalars and texts, identity for objects and
// code blocks; lists and maps are never equal.
bool SameKindEqual(const Value& a, const Value& b) noexcept {
    if (a.IsArray() || a.IsHash()) return false;
    return ExactEqual(a, b);
}

bool Orderable(Kind k) noexcept {
    return k == Kind::Logical || k == Kind::Number || k == Kind::String || k == Kind::Date || k == Kind::Timestamp;
}

bool Compare(const Value& a0, CompareOp op, const Value& b0) {
    Value na, nb;
    const Value* a = &a0;
    const Value* b = &b0;
    if (EsNumerico(a0) && EsNumerico(b0)) {
        na = NumeroDeValor(a0);
        nb = NumeroDeValor(b0);
        a = &na;
        b = &nb;
    }
    if (a->kind() != b->kind()) return op == CompareOp::Ne || op == CompareOp::Diff;
    switch (op) {
    case CompareOp::Eq: return SameKindEqual(*a, *b);
    case CompareOp::Ne:
    case CompareOp::Diff: return !SameKindEqual(*a, *b);
    case CompareOp::Other: return false;
    default: break;
    }
    if (!Orderable(a->kind())) return false;
    int order = CompareValues(*a, *b);
    switch (op) {
    case CompareOp::Gt: return order > 0;
    case CompareOp::Lt: return order < 0;
    case CompareOp::Ge: return order >= 0;
    case CompareOp::Le: return order <= 0;
    default: return false;
    }
}

Value SumOf(std::span<const Value> values) {
    bool numbers = std::all_of(values.begin(), values.end(), [](const Value& v) { return v.IsNumber(); });
    if (numbers) {
        Value total(0);
        for (const Value& v : values) total = Add(total, NumeroDeValor(v));
        return AsInteger(total);
    }
    std::string text;
    for (const Value& v : values) AppendDisplayText(text, v);
    return Value(text);
}

// The value of a text literal or a numeric-looking operand (an analysis of kind Literal).
Value LiteralValue(std::string_view text) {
    if (TEvaluadorFormulas::EsLiteralTextoCompleto(text))
        return Value(QVMIRUNESCAPEFORMULALITERAL(text.substr(1, text.size() - 2), text.front()));
    return TEvaluadorFormulas::ValorNumerico(text);
}

// Views of every text element of a list (other elements read as "").
std::vector<std::string_view> TextViews(const Value& list) {
    std::vector<std::string_view> views;
    if (!list.IsArray()) return views;
    for (const Value& v : list.AsArray()) views.push_back(v.ToStr());
    return views;
}

Value TextList(std::span<const std::string_view> texts) {
    Value list = Value::NewArray();
    list.AsArray().Reserve(texts.size());
    for (std::string_view t : texts) list.AsArray().Append(Value(t));
    return list;
}

// A new map with the same pairs in the same order.
Value CopyMap(const Hash& h) {
    Value copy = Value::NewHash();
    copy.AsHash().Reserve(h.Len());
    for (const Hash::Entry& entry : h) copy.AsHash().Set(entry.key, entry.value);
    return copy;
}

// The value of the first key, in map order, whose folded form is `folded`: a scan, for small maps.
const Value* ScanFolded(const Hash& h, std::string_view folded) {
    for (const Hash::Entry& entry : h)
        if (Fold(entry.key.Str()) == folded) return &entry.value;
    return nullptr;
}

// The value of a key in a small map: the exact key, else the first key equal in any letter case.
const Value* FindAnyCase(const Value& map, std::string_view key) {
    if (!map.IsHash()) return nullptr;
    const Hash& h = map.AsHash();
    if (const Value* v = h.Find(key)) return v;
    return ScanFolded(h, Fold(key));
}

}  // namespace

// ---- Public functions ----

Value QVCOLORCONSTANTS() {
    Value colours = Value::NewHash();
    for (const NamedText& c : kColours) colours.AsHash().Set(c.name, Value(c.text));
    return colours;
}

std::string QVMIRUNESCAPEFORMULALITERAL(std::string_view inner, char quote) {
    std::string undoubled;
    undoubled.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        undoubled += inner[i];
        if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) ++i;
    }
    std::string out;
    out.reserve(undoubled.size());
    for (size_t i = 0; i < undoubled.size(); ++i) {
        char c = undoubled[i];
        if (c != '\\' || i + 1 == undoubled.size()) {
            out += c;
            continue;
        }
        char next = undoubled[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return out;
}

// ---- Lifecycle ----

TEvaluadorFormulas::TEvaluadorFormulas() : engine_(std::make_unique<formula::Engine>(*this)) {}

TEvaluadorFormulas::~TEvaluadorFormulas() = default;

Ref<TEvaluadorFormulas> TEvaluadorFormulas::New(const Value& hOpciones, const Value& oFuncFormulas) {
    Ref<TEvaluadorFormulas> evaluator(new TEvaluadorFormulas());
    evaluator->Init(hOpciones, oFuncFormulas);
    return evaluator;
}

TEvaluadorFormulas& TEvaluadorFormulas::Init(const Value& hOpciones, const Value& oFuncFormulas) {
    engine_ = std::make_unique<formula::Engine>(*this);
    this->hOpciones = hOpciones.IsHash() ? hOpciones : Value::NewHash();
    hConstantes = QVCOLORCONSTANTS();
    Hash& constants = hConstantes.AsHash();
    constants.Set("CRLF", Value("\r\n"));
    constants.Set("NULL", Value());
    constants.Set("TRUE", Value(true));
    constants.Set("FALSE", Value(false));
    hVariablesResolviendo = Value::NewHash();
    hEstadoEjecucion = EstadoEjecucionPorDefecto();
    hFormulaPlanCache.clear();
    hExecutablePlanCache.clear();
    hResolvedVariableCache = Value::NewHash();
    this->oFuncFormulas = Ref<TFuncFormulas>(ObjectAs<TFuncFormulas>(oFuncFormulas));
    cLastError.clear();
    lCreated = false;
    return *this;
}

TEvaluadorFormulas& TEvaluadorFormulas::Create() {
    if (!oFuncFormulas) {
        oFuncFormulas = TFuncFormulas::New();
        oFuncFormulas->Create();
    }
    lCreated = true;
    return *this;
}

void TEvaluadorFormulas::End() {
    hOpciones = Value::NewHash();
    hConstantes = Value::NewHash();
    hVariablesResolviendo = Value::NewHash();
    hEstadoEjecucion = Value::NewHash();
    hExecutablePlanCache.clear();
    hFormulaPlanCache.clear();
    hResolvedVariableCache = Value::NewHash();
    engine_ = std::make_unique<formula::Engine>(*this);
    if (oFuncFormulas) oFuncFormulas->End();
    oFuncFormulas.reset();
    lCreated = false;
}

std::span<const std::string_view> TEvaluadorFormulas::MethodNames() const {
    return kMethodNames;
}

// ---- Compilation ----

Value TEvaluadorFormulas::CompileFormulaPlan(const Value& xFormula) {
    std::string text = ValorAString(xFormula);
    bool abandoned = false;
    const formula::PlanEntry* entry =
        engine_->Outermost([&] { return engine_->FindOrCompile(QuitarParentesisExternos(text)); }, abandoned);
    if (!entry || !entry->node) return Value();
    return entry->plan;
}

Value TEvaluadorFormulas::PlanFormula(std::string_view text) {
    return engine_->AnalysisMap(engine_->Analyse(text));
}

Value TEvaluadorFormulas::BuildExecutablePlan(std::string_view text) {
    if (!ReadableFormula(text)) return Value();
    bool abandoned = false;
    const PlanNode* node = engine_->Outermost([&] { return engine_->Build(engine_->Analyse(text)); }, abandoned);
    return node && !abandoned ? node->map : Value();
}

// ---- Evaluation ----

Value TEvaluadorFormulas::Evaluar(const Value& xFormula, const Value& hVariables) {
    cLastError.clear();
    return EvaluarFormula(xFormula, hVariables);
}

Value TEvaluadorFormulas::EvaluarFormula(const Value& xFormula, const Value& hVariables) {
    return engine_->OutermostValue([&] { return engine_->Evaluate(xFormula, hVariables); });
}

std::string TEvaluadorFormulas::EvaluarTexto(const Value& xFormula, const Value& hVariables) {
    return ValorATexto(EvaluarFormula(xFormula, hVariables));
}

std::string TEvaluadorFormulas::ResolverTexto(const Value& xFormula, const Value& hVariables) {
    return EvaluarTexto(xFormula, hVariables);
}

Value TEvaluadorFormulas::EvaluarCondicion(const Value& xFormula, const Value& hVariables) {
    std::string text = ValorAString(xFormula);
    const Value& vars = hVariables.IsHash() ? hVariables : Value::NewHash();
    bool abandoned = false;
    formula::Condition c = engine_->Outermost([&] { return engine_->ConditionOf(text, vars); }, abandoned);
    if (abandoned) {
        ErrorValue(Value(kComplexFormulaError));
        c = {false, kReasonInvalid};
    }
    Value result = Value::NewHash();
    result.AsHash().Set("lVisible", Value(c.visible));
    result.AsHash().Set("cMotivo", Value(c.reason));
    return result;
}

bool TEvaluadorFormulas::CumpleCondicion(const Value& xFormula, const Value& hVariables) {
    return HGet(EvaluarCondicion(xFormula, hVariables), "lVisible").ToLogical();
}

Value TEvaluadorFormulas::EvaluateFormulaPlan(const Value& hPlan, const Value& hVariables) {
    if (!hPlan.IsHash()) return Value();
    std::vector<std::unique_ptr<PlanNode>> scratch;
    const PlanNode* node = engine_->NodeOfMap(hPlan, scratch);
    const Value& vars = hVariables.IsHash() ? hVariables : Value::NewHash();
    return engine_->OutermostValue([&] { return engine_->Eval(*node, vars); });
}

bool TEvaluadorFormulas::EsResultadoError(const Value&, const Value&) const {
    return !cLastError.empty();
}

TEvaluadorFormulas& TEvaluadorFormulas::ResetLastError() {
    cLastError.clear();
    return *this;
}

TEvaluadorFormulas& TEvaluadorFormulas::SetOpciones(const Value& hOpciones) {
    this->hOpciones = hOpciones.IsHash() ? hOpciones : Value::NewHash();
    return ClearResolvedVariableCache();
}

TEvaluadorFormulas& TEvaluadorFormulas::SetFuncFormulas(const Value& oFuncFormulas) {
    this->oFuncFormulas = Ref<TFuncFormulas>(ObjectAs<TFuncFormulas>(oFuncFormulas));
    return *this;
}

TEvaluadorFormulas& TEvaluadorFormulas::ClearResolvedVariableCache() {
    hResolvedVariableCache = Value::NewHash();
    return *this;
}

// ---- Execution state ----

Value TEvaluadorFormulas::EstadoEjecucionPorDefecto() {
    Value state = Value::NewHash();
    Hash& h = state.AsHash();
    h.Set("nPaginaActual", Value(1));
    h.Set("nTotalPaginas", Value(1));
    h.Set("lTotalPaginasConocido", Value(true));
    h.Set("lLastPageDisponible", Value(true));
    h.Set("nIndiceRegistro", Value(-1));
    h.Set("nTotalRegistros", Value(0));
    h.Set("hRegistroAnterior", Value::NewHash());
    h.Set("hRegistroSiguiente", Value::NewHash());
    h.Set("hPaginacionPorClave", Value::NewHash());
    return state;
}

TEvaluadorFormulas& TEvaluadorFormulas::SetEstadoEjecucion(const Value& hEstado) {
    hEstadoEjecucion = HashMerge(EstadoEjecucionPorDefecto(), hEstado);
    return ClearResolvedVariableCache();
}

// ---- Simple accumulator plans ----

Value TEvaluadorFormulas::CompileSimpleAccumulatorPlan(const Value& hPlan) {
    return engine_->CompileSimple(hPlan);
}

bool TEvaluadorFormulas::SimpleAccumulatorFalseIsZero(const Value& simple) const {
    const auto* plan = ObjectAs<formula::SimpleAccumulatorPlan>(simple);
    if (!plan || plan->whenFalse.field) return false;
    const Value& v = plan->whenFalse.value;
    return v.IsNumber() && v.AsDouble() == 0;
}

bool TEvaluadorFormulas::EvaluateSimpleAccumulatorCondition(const Value& simple, const Value& hVariables) {
    const auto* plan = ObjectAs<formula::SimpleAccumulatorPlan>(simple);
    if (!plan) return false;
    const Value& vars = hVariables.IsHash() ? hVariables : Value::NewHash();
    return std::all_of(plan->conditions.begin(), plan->conditions.end(), [&](const auto& term) {
        return Compare(engine_->OperandValue(term.left, vars), term.op, engine_->OperandValue(term.right, vars));
    });
}

Value TEvaluadorFormulas::EvaluateSimpleAccumulatorValue(const Value& simple, const Value& condition,
                                                          const Value& hVariables) {
    const auto* plan = ObjectAs<formula::SimpleAccumulatorPlan>(simple);
    if (!plan) return Value();
    const Value& vars = hVariables.IsHash() ? hVariables : Value::NewHash();
    return engine_->OperandValue(IsTrue(condition) ? plan->whenTrue : plan->whenFalse, vars);
}

// ---- Lexical operations ----

std::vector<std::string_view> TEvaluadorFormulas::SepararTopLevel(std::string_view text,
                                                                  std::string_view separators) {
    std::vector<std::string_view> pieces;
    Scanner scanner;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (scanner.AtTop() && separators.find(text[i]) != std::string_view::npos) {
            pieces.push_back(Trim(text.substr(start, i - start)));
            start = i + 1;
            continue;
        }
        scanner.Feed(text[i]);
    }
    pieces.push_back(Trim(text.substr(start)));
    return pieces;
}

std::vector<std::string_view> TEvaluadorFormulas::SepararPorOperadorLogico(std::string_view text,
                                                                           std::string_view word) {
    std::string upperWord = Upper(word);
    std::vector<std::string_view> pieces;
    Scanner scanner;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (scanner.AtTop() && WordAt(text, i, upperWord)) {
            pieces.push_back(Trim(text.substr(start, i - start)));
            i += upperWord.size() - 1;
            start = i + 1;
            continue;
        }
        scanner.Feed(text[i]);
    }
    pieces.push_back(Trim(text.substr(start)));
    return pieces;
}

std::optional<formula::ComparisonSplit> TEvaluadorFormulas::SepararComparacion(std::string_view text) {
    Scanner scanner;
    for (size_t i = 0; i < text.size(); ++i) {
        if (scanner.AtTop() && std::string_view("<>=!").find(text[i]) != std::string_view::npos) {
            for (const auto& c : kComparisonOperators) {
                if (text.substr(i).starts_with(c.text))
                    return formula::ComparisonSplit{Trim(text.substr(0, i)), c.text,
                                                    Trim(text.substr(i + c.text.size()))};
            }
        }
        scanner.Feed(text[i]);
    }
    return std::nullopt;
}

std::vector<std::string_view> TEvaluadorFormulas::SepararPorSuma(std::string_view text) {
    return SepararTopLevel(text, "+");
}

std::vector<formula::ArithmeticPiece> TEvaluadorFormulas::SepararPorResta(std::string_view text) {
    return SepararPorOperadoresAritmeticos(text, "-", true);
}

std::vector<formula::ArithmeticPiece> TEvaluadorFormulas::SepararPorOperadoresAritmeticos(std::string_view text,
                                                                                        std::string_view ops,
                                                                                        bool unaryMinus) {
    std::vector<formula::ArithmeticPiece> pieces;
    Scanner scanner;
    size_t start = 0;
    char before = 0;
    bool blank = true;  // the piece collected so far is blank
    bool found = false;
    auto keep = [&](size_t end) {
        if (!blank) pieces.push_back({Trim(text.substr(start, end - start)), before});
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool isOperator = scanner.AtTop() && ops.find(c) != std::string_view::npos;
        if (isOperator && !(unaryMinus && c == '-' && blank)) {
            keep(i);
            found = true;
            before = c;
            start = i + 1;
            blank = true;
            continue;
        }
        scanner.Feed(c);
        blank = blank && IsBlankChar(c);
    }
    if (!found) return {};
    keep(text.size());
    return pieces;
}

std::vector<std::string_view> TEvaluadorFormulas::SepararArgumentos(std::string_view text) {
    if (IsBlank(text)) return {};
    return SepararTopLevel(text, ",;");
}

bool TEvaluadorFormulas::EsLlamadaFuncion(std::string_view text) {
    std::string_view t = Trim(text);
    size_t open = t.find('(');
    if (open == std::string_view::npos || open < 1 || t.back() != ')') return false;
    return IsIdentifier(t.substr(0, open));
}

std::string TEvaluadorFormulas::NormalizarNombreFuncion(std::string_view name) {
    std::string n = Fold(name);
    bool dollar = !n.empty() && n.back() == '$';
    if (dollar) n.pop_back();
    for (const NamedText& alias : kFunctionAliases)
        if (n == alias.name) return std::string(alias.text);
    if (dollar && n == "DATE") return "DTOC";
    return n;
}

bool TEvaluadorFormulas::ParentesisExternosEnvuelvenTodo(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    Scanner scanner;
    for (size_t i = 0; i < text.size(); ++i) {
        scanner.Feed(text[i]);
        if (scanner.Depth() == 0 && !scanner.InQuote()) return i + 1 == text.size();
    }
    return false;
}

// Removes every wrapping layer in one walk: the k-th leading "(" (blanks between) against the
// k-th trailing ")" (blanks between) is a layer while the first still closes at the second.
std::string_view TEvaluadorFormulas::QuitarParentesisExternos(std::string_view text) {
    std::string_view t = Trim(text);
    if (t.size() < 2 || t.front() != '(' || t.back() != ')') return t;
    std::vector<size_t> opens, closes;
    for (size_t i = 0; i < t.size() && t[i] == '('; i = SkipLeadingSpace(t, i + 1)) opens.push_back(i);
    for (size_t j = t.size(); j > 0 && t[j - 1] == ')'; --j) {
        closes.push_back(j - 1);
        while (j > 1 && t[j - 2] == ' ') --j;
    }
    size_t candidates = std::min(opens.size(), closes.size());
    // Where each candidate's depth first falls back: the layer at depth k closes at the first
    // ")" that takes the depth from k + 1 to k.
    std::vector<size_t> closeOf(candidates, std::string_view::npos);
    Scanner scanner;
    for (size_t i = 0; i < t.size(); ++i) {
        size_t before = scanner.Depth();
        bool quoted = scanner.InQuote();
        scanner.Feed(t[i]);
        if (!quoted && t[i] == ')' && before > 0 && before - 1 < candidates &&
            closeOf[before - 1] == std::string_view::npos)
            closeOf[before - 1] = i;
    }
    size_t layers = 0;
    while (layers < candidates && opens[layers] < closes[layers] && closeOf[layers] == closes[layers]) ++layers;
    if (layers == 0) return t;
    size_t from = opens[layers - 1] + 1;
    return Trim(t.substr(from, closes[layers - 1] - from));
}

bool TEvaluadorFormulas::EsLiteralTextoCompleto(std::string_view text) {
    if (text.size() < 2 || (text[0] != '"' && text[0] != '\'')) return false;
    char quote = text[0];
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != quote) continue;
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1 == text.size();
    }
    return false;
}

bool TEvaluadorFormulas::EsNumerico(std::string_view text) {
    return tarnik::EsNumerico(Value(text));
}

bool TEvaluadorFormulas::IsIdentifier(std::string_view text) {
    std::string_view t = Trim(text);
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '$';
    });
}

bool TEvaluadorFormulas::StartsWith(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

bool TEvaluadorFormulas::EndsWith(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

std::optional<bool> TEvaluadorFormulas::ValorBooleanoCondicion(std::string_view text) {
    return TruthWordOfFolded(Fold(text));
}

Value TEvaluadorFormulas::ValorNumerico(std::string_view text) {
    Value n = TextToNumber(Trim(text));
    return text.find('.') != std::string_view::npos ? n : IntegerPart(n);
}

bool TEvaluadorFormulas::EsConstante(std::string_view name) const {
    return hConstantes.IsHash() && hConstantes.AsHash().Has(Fold(name));
}

Value TEvaluadorFormulas::ValorConstante(std::string_view name) const {
    return HGet(hConstantes, Fold(name));
}

bool TEvaluadorFormulas::EsFuncionInternaMotor(std::string_view name) {
    return FindEngineFunction(Fold(name)) != nullptr;
}

// ---- Conversions and operators ----

std::string TEvaluadorFormulas::ValorATexto(const Value& v) {
    std::string text;
    AppendDisplayText(text, v);
    return text;
}

bool TEvaluadorFormulas::FormulaPlanTruthy(const Value& v) {
    if (v.IsLogical()) return v.Logical();
    std::optional<bool> word = v.IsString() ? ValorBooleanoCondicion(v.Str()) : ValorBooleanoCondicion(ValorAString(v));
    return word ? *word : !IsEmpty(v);
}

Value TEvaluadorFormulas::CompararValores(const Value& a, std::string_view op, const Value& b) {
    return Value(Compare(a, ComparisonOf(op), b));
}

Value TEvaluadorFormulas::SumarValores(std::span<const Value> values) {
    return SumOf(values);
}

Value TEvaluadorFormulas::ResolverArgumentoFuncion(std::string_view text, const Value& hVariables) {
    const Value& vars = hVariables.IsHash() ? hVariables : Value::NewHash();
    return engine_->OutermostValue([&] { return engine_->ResolveOperand(text, vars); });
}

Value TEvaluadorFormulas::ValorVariable(std::string_view name, const Value& hVariables) {
    const Value& vars = hVariables.IsHash() ? hVariables : Value::NewHash();
    return engine_->OutermostValue([&] { return engine_->VariableValue(name, vars); });
}

Value TEvaluadorFormulas::ResolveVariableValue(std::string_view name, const Value& value, const Value& hVariables) {
    const Value& vars = hVariables.IsHash() ? hVariables : Value::NewHash();
    return engine_->OutermostValue([&] { return engine_->ResolveVariable(name, value, vars); });
}

Value TEvaluadorFormulas::VariableNoEncontrada(std::string_view name) {
    bool colour = Fold(name).starts_with(kColourPrefix);
    std::string text = colour ? "[Constante QV.Color no soportada: " : std::string(kNotFoundPrefix);
    text += name;
    text += ']';
    return ErrorValue(Value(text));
}

Value TEvaluadorFormulas::ErrorValue(const Value& xText) {
    cLastError = ValorAString(xText);
    return Value(cLastError);
}

Value TEvaluadorFormulas::ResolverFuncionInternaMotor(std::string_view name,
                                                       std::span<const std::string_view> arguments,
                                                       const Value& hVariables) {
    const Value& vars = hVariables.IsHash() ? hVariables : Value::NewHash();
    return engine_->OutermostValue([&] { return engine_->DispatchEngine(name, arguments, vars); });
}

Value TEvaluadorFormulas::ResolverFuncionInternaMotor(const Value& cName, const Value& aArguments,
                                                       const Value& hVariables) {
    std::vector<std::string_view> args = TextViews(aArguments);
    return ResolverFuncionInternaMotor(ValorAString(cName), args, hVariables);
}

Value TEvaluadorFormulas::HashMerge(const Value& first, const Value& second) {
    Value merged = first.IsHash() ? CopyMap(first.AsHash()) : Value::NewHash();
    if (second.IsHash())
        for (const Hash::Entry& entry : second.AsHash()) merged.AsHash().Set(entry.key, entry.value);
    return merged;
}

Value TEvaluadorFormulas::HashMergeVariables(const Value& hVariables, const Value& hRegistro) {
    Value merged = Value::NewHash();
    Hash& out = merged.AsHash();
    std::unordered_set<std::string> recordKeys;
    if (hRegistro.IsHash())
        for (const Hash::Entry& entry : hRegistro.AsHash()) recordKeys.insert(Fold(entry.key.Str()));
    if (hVariables.IsHash())
        for (const Hash::Entry& entry : hVariables.AsHash())
            if (!recordKeys.contains(Fold(entry.key.Str()))) out.Set(entry.key, entry.value);
    if (hRegistro.IsHash())
        for (const Hash::Entry& entry : hRegistro.AsHash()) out.Set(entry.key, entry.value);
    return merged;
}

// =============================================================================================
// formula::Engine
// =============================================================================================

namespace formula {

// ---- Analysis ----

Analysis& Engine::Analyse(std::string_view text) {
    auto found = e_.hFormulaPlanCache.find(text);
    if (found != e_.hFormulaPlanCache.end()) return *found->second;
    auto [it, inserted] = e_.hFormulaPlanCache.emplace(std::string(text), std::make_unique<Analysis>());
    Analysis& a = *it->second;
    std::string_view t = it->first;
    a.text = t;
    using T = TEvaluadorFormulas;

    if (T::EsLiteralTextoCompleto(t) || T::EsNumerico(t)) {
        a.kind = AnalysisKind::Literal;
        return a;
    }
    bool notWord = WordAt(t, 0, "NOT ");
    bool notDots = WordAt(t, 0, ".NOT.");
    bool bang = !t.empty() && t[0] == '!';
    std::vector<std::string_view> ors = T::SepararPorOperadorLogico(t, ".OR.");
    std::vector<std::string_view> ands;
    if (ors.size() == 1) ands = T::SepararPorOperadorLogico(t, ".AND.");
    if ((notWord || notDots || bang) && ors.size() == 1 && ands.size() == 1) {
        a.kind = AnalysisKind::Not;
        a.parts = {notWord ? t.substr(4) : notDots ? Trim(t.substr(5)) : t.substr(1)};
        return a;
    }
    if (ors.size() > 1) {
        a.kind = AnalysisKind::Or;
        a.parts = std::move(ors);
        return a;
    }
    if (ands.size() > 1) {
        a.kind = AnalysisKind::And;
        a.parts = std::move(ands);
        return a;
    }
    if (auto split = T::SepararComparacion(t)) {
        a.kind = AnalysisKind::Comparison;
        a.parts = {split->left, split->right};
        a.comparison = split->op;
        return a;
    }
    if (auto parts = T::SepararPorSuma(t); parts.size() > 1) {
        a.kind = AnalysisKind::Sum;
        a.parts = std::move(parts);
        return a;
    }
    auto chain = T::SepararPorResta(t);
    if (chain.size() <= 1) chain = T::SepararPorOperadoresAritmeticos(t, "*/", false);
    if (chain.size() > 1) {
        a.kind = AnalysisKind::Arithmetic;
        for (const ArithmeticPiece& piece : chain) {
            a.parts.push_back(piece.text);
            a.ops.push_back(piece.op);
        }
        return a;
    }
    if (T::EsLlamadaFuncion(t)) {
        std::string_view call = Trim(t);
        size_t open = call.find('(');
        a.kind = AnalysisKind::Function;
        a.function = T::NormalizarNombreFuncion(call.substr(0, open));
        a.parts = T::SepararArgumentos(call.substr(open + 1, call.size() - open - 2));
        return a;
    }
    a.kind = AnalysisKind::Argument;
    return a;
}

Value Engine::AnalysisMap(Analysis& a) {
    if (a.map.IsHash()) return a.map;
    static constexpr std::string_view kKindNames[] = {"literal", "argumento",  "not",        "or",     "and",
                                                      "comparacion", "suma", "aritmetica", "funcion"};
    Value map = Value::NewHash();
    Hash& h = map.AsHash();
    h.Set("tipo", Value(kKindNames[static_cast<int>(a.kind)]));
    switch (a.kind) {
    case AnalysisKind::Not: h.Set("expresion", Value(a.parts[0])); break;
    case AnalysisKind::Or:
    case AnalysisKind::And:
    case AnalysisKind::Sum: h.Set("partes", TextList(a.parts)); break;
    case AnalysisKind::Comparison:
        h.Set("left", Value(a.parts[0]));
        h.Set("operator", Value(a.comparison));
        h.Set("right", Value(a.parts[1]));
        break;
    case AnalysisKind::Arithmetic: {
        Value pairs = Value::NewArray();
        for (size_t i = 0; i < a.parts.size(); ++i) {
            Value pair = Value::NewArray();
            pair.AsArray().Append(Value(a.parts[i]));
            pair.AsArray().Append(a.ops[i] ? Value(std::string_view(&a.ops[i], 1)) : Value());
            pairs.AsArray().Append(pair);
        }
        h.Set("partes", pairs);
        break;
    }
    case AnalysisKind::Function:
        h.Set("funcion", Value(a.function));
        h.Set("argumentos", TextList(a.parts));
        h.Set("clave", Value(a.function));
        break;
    default: break;
    }
    a.map = map;
    return map;
}

// ---- Compilation ----

const PlanEntry* Engine::FindOrCompile(std::string_view normal) {
    auto found = e_.hExecutablePlanCache.find(normal);
    if (found != e_.hExecutablePlanCache.end()) return found->second.get();
    if (!ReadableFormula(normal)) {
        aborted_ = true;
        return nullptr;
    }
    Analysis& a = Analyse(normal);
    const PlanNode* node = Build(a);
    if (aborted_) return nullptr;
    auto entry = std::make_unique<PlanEntry>();
    entry->plan = node ? node->map : Value(false);
    entry->node = node;
    entry->analysis = &a;
    auto [it, inserted] = e_.hExecutablePlanCache.emplace(std::string(normal), std::move(entry));
    return it->second.get();
}

const PlanNode* Engine::Build(Analysis& a) {
    if (a.build == Analysis::Build::Built) return a.plan;
    if (a.build == Analysis::Build::Failed) return nullptr;
    Level level(*this);
    if (!level) return nullptr;
    const PlanNode* node = BuildNode(a);
    if (aborted_) return nullptr;
    a.build = node ? Analysis::Build::Built : Analysis::Build::Failed;
    a.plan = node;
    return node;
}

PlanNode& Engine::NewNode(NodeKind kind, std::vector<std::unique_ptr<PlanNode>>& arena) {
    arena.push_back(std::make_unique<PlanNode>());
    PlanNode& n = *arena.back();
    n.kind = kind;
    n.map = Value::NewHash();
    return n;
}

void Engine::Register(PlanNode& n) {
    nodeByMap_.emplace(n.map.ContainerId(), &n);
}

const PlanNode* Engine::ValueNode(Value v) {
    PlanNode& n = NewNode(NodeKind::Value, nodes_);
    n.map.AsHash().Set("tipo", Value("value"));
    n.map.AsHash().Set("valor", v);
    n.value = std::move(v);
    Register(n);
    return &n;
}

const PlanNode* Engine::EmptyTextNode() {
    if (!emptyText_) emptyText_ = ValueNode(Value(""));
    return emptyText_;
}

const PlanNode* Engine::BuildNode(const Analysis& a) {
    switch (a.kind) {
    case AnalysisKind::Literal: return ValueNode(LiteralValue(a.text));
    case AnalysisKind::Argument: return BuildOperand(a);
    case AnalysisKind::Comparison: {
        const PlanNode* left = Build(Analyse(a.parts[0]));
        const PlanNode* right = left ? Build(Analyse(a.parts[1])) : nullptr;
        if (!right) return nullptr;
        PlanNode& n = NewNode(NodeKind::Comparison, nodes_);
        n.op = ComparisonOf(a.comparison);
        n.value = Value(a.comparison);
        n.children = {left, right};
        Hash& h = n.map.AsHash();
        h.Set("tipo", Value("comparison"));
        h.Set("left", left->map);
        h.Set("operator", n.value);
        h.Set("right", right->map);
        Register(n);
        return &n;
    }
    case AnalysisKind::Not: {
        const PlanNode* child = Build(Analyse(a.parts[0]));
        if (!child) return nullptr;
        PlanNode& n = NewNode(NodeKind::Not, nodes_);
        n.children = {child};
        n.map.AsHash().Set("tipo", Value("not"));
        n.map.AsHash().Set("child", child->map);
        Register(n);
        return &n;
    }
    case AnalysisKind::And: return BuildChildren(NodeKind::And, "and", a.parts);
    case AnalysisKind::Or: return BuildChildren(NodeKind::Or, "or", a.parts);
    case AnalysisKind::Sum: return BuildChildren(NodeKind::Sum, "sum", a.parts);
    case AnalysisKind::Function: return BuildFunction(a);
    case AnalysisKind::Arithmetic: return nullptr;
    }
    return nullptr;
}

const PlanNode* Engine::BuildOperand(const Analysis& a) {
    if (std::optional<bool> word = TEvaluadorFormulas::ValorBooleanoCondicion(a.text)) return ValueNode(Value(*word));
    if (e_.EsConstante(a.text)) return ValueNode(e_.ValorConstante(a.text));
    if (!TEvaluadorFormulas::IsIdentifier(a.text)) return nullptr;
    PlanNode& n = NewNode(NodeKind::Variable, nodes_);
    n.value = Value(a.text);
    n.folded = Fold(a.text);
    n.formulaVariable = a.text.starts_with("VAR.") || a.text.starts_with("SUM.");
    n.map.AsHash().Set("tipo", Value("variable"));
    n.map.AsHash().Set("nombre", n.value);
    Register(n);
    return &n;
}

const PlanNode* Engine::BuildChildren(NodeKind kind, std::string_view tipo, std::span<const std::string_view> parts) {
    std::vector<const PlanNode*> children;
    children.reserve(parts.size());
    for (std::string_view part : parts) {
        const PlanNode* child = Build(Analyse(part));
        if (!child) return nullptr;
        children.push_back(child);
    }
    PlanNode& n = NewNode(kind, nodes_);
    Value list = Value::NewArray();
    list.AsArray().Reserve(children.size());
    for (const PlanNode* child : children) list.AsArray().Append(child->map);
    n.children = std::move(children);
    n.map.AsHash().Set("tipo", Value(tipo));
    n.map.AsHash().Set("children", list);
    Register(n);
    return &n;
}

const PlanNode* Engine::BuildFunction(const Analysis& a) {
    bool conditional = std::find(std::begin(kConditionals), std::end(kConditionals), a.function) != std::end(kConditionals);
    if (conditional) {
        if (a.parts.size() != 3) return nullptr;
        std::array<const PlanNode*, 3> branches{};
        for (size_t i = 0; i < 3; ++i)
            if (!(branches[i] = Build(Analyse(a.parts[i])))) return nullptr;
        PlanNode& n = NewNode(NodeKind::If, nodes_);
        n.children.assign(branches.begin(), branches.end());
        Hash& h = n.map.AsHash();
        h.Set("tipo", Value("if"));
        h.Set("condition", branches[0]->map);
        h.Set("true", branches[1]->map);
        h.Set("false", branches[2]->map);
        Register(n);
        return &n;
    }
    if (const EngineFunction* fn = FindEngineFunction(a.function)) {
        PlanNode& n = NewNode(NodeKind::EngineFunction, nodes_);
        n.engine = fn;
        n.value = Value(a.function);
        n.arguments = a.parts;
        n.map.AsHash().Set("tipo", Value("engine_function"));
        n.map.AsHash().Set("name", n.value);
        n.map.AsHash().Set("arguments", TextList(a.parts));
        Register(n);
        return &n;
    }
    std::vector<const PlanNode*> children;
    for (std::string_view arg : a.parts) {
        const PlanNode* child = arg.empty() ? EmptyTextNode() : Build(Analyse(arg));
        if (!child) return nullptr;
        children.push_back(child);
    }
    PlanNode& n = NewNode(NodeKind::Function, nodes_);
    n.value = Value(a.function);
    Value list = Value::NewArray();
    for (const PlanNode* child : children) list.AsArray().Append(child->map);
    n.children = std::move(children);
    n.map.AsHash().Set("tipo", Value("function"));
    n.map.AsHash().Set("name", n.value);
    n.map.AsHash().Set("children", list);
    Register(n);
    return &n;
}

// The node tree of a plan map: the one built for it, or a conversion kept in `scratch`.
const PlanNode* Engine::NodeOfMap(const Value& plan, std::vector<std::unique_ptr<PlanNode>>& scratch) {
    if (const PlanNode* known = IndexedNode(plan)) return known;
    std::unordered_map<const void*, const PlanNode*> seen;
    return Convert(plan, scratch, seen, 0);
}

// Converts a plan map made elsewhere. Shared sub-maps convert once; a map met again on its own
// path (a cycle) and anything nested beyond the hard depth reads as an unknown node (nil).
const PlanNode* Engine::Convert(const Value& map, std::vector<std::unique_ptr<PlanNode>>& arena,
                                std::unordered_map<const void*, const PlanNode*>& seen, int depth) {
    if (map.IsHash()) {
        if (const PlanNode* known = IndexedNode(map)) return known;
        if (auto it = seen.find(map.ContainerId()); it != seen.end() && it->second) return it->second;
    }
    PlanNode& n = NewNode(NodeKind::Unknown, arena);
    n.map = map;
    if (!map.IsHash() || depth > kHardDepth || seen.contains(map.ContainerId())) return &n;
    seen.emplace(map.ContainerId(), nullptr);
    auto child = [&](std::string_view key) { return Convert(HGet(map, key), arena, seen, depth + 1); };
    auto children = [&] {
        Value list = HGet(map, "children");
        if (list.IsArray())
            for (const Value& item : list.AsArray()) n.children.push_back(Convert(item, arena, seen, depth + 1));
    };
    std::string tipo = ValorAString(HGet(map, "tipo"));
    if (tipo == "value") {
        n.kind = NodeKind::Value;
        n.value = HGet(map, "valor");
    } else if (tipo == "variable") {
        n.kind = NodeKind::Variable;
        n.value = Value(ValorAString(HGet(map, "nombre")));
        n.folded = Fold(n.value.Str());
        n.formulaVariable = n.value.Str().starts_with("VAR.") || n.value.Str().starts_with("SUM.");
    } else if (tipo == "comparison") {
        n.kind = NodeKind::Comparison;
        n.value = Value(ValorAString(HGet(map, "operator")));
        n.op = ComparisonOf(n.value.Str());
        n.children = {child("left"), child("right")};
    } else if (tipo == "not") {
        n.kind = NodeKind::Not;
        n.children = {child("child")};
    } else if (tipo == "and" || tipo == "or" || tipo == "sum") {
        n.kind = tipo == "and" ? NodeKind::And : tipo == "or" ? NodeKind::Or : NodeKind::Sum;
        children();
    } else if (tipo == "if") {
        n.kind = NodeKind::If;
        n.children = {child("condition"), child("true"), child("false")};
    } else if (tipo == "engine_function") {
        n.kind = NodeKind::EngineFunction;
        n.value = Value(ValorAString(HGet(map, "name")));
        n.engine = FindEngineFunction(Fold(n.value.Str()));
        Value args = HGet(map, "arguments");
        if (args.IsArray())
            for (const Value& arg : args.AsArray()) n.ownedArguments.push_back(ValorAString(arg));
        n.arguments.assign(n.ownedArguments.begin(), n.ownedArguments.end());
    } else if (tipo == "function") {
        n.kind = NodeKind::Function;
        n.value = Value(ValorAString(HGet(map, "name")));
        children();
    }
    seen[map.ContainerId()] = &n;
    return &n;
}

// ---- Evaluation ----

Value Engine::Evaluate(const Value& formula, const Value& vars) {
    const Value& variables = vars.IsHash() ? vars : emptyVariables_;
    if (formula.IsString()) return EvaluateText(formula.Str(), variables);
    std::string text = ValorAString(formula);
    return EvaluateText(text, variables);
}

Value Engine::EvaluateText(std::string_view text, const Value& vars) {
    std::string_view normal = TEvaluadorFormulas::QuitarParentesisExternos(text);
    if (normal.empty()) return Value("");
    Level level(*this);
    if (!level) return Value();
    const PlanEntry* entry = FindOrCompile(normal);
    if (!entry) return Value();
    if (entry->node) return Eval(*entry->node, vars);
    return Interpret(*entry->analysis, vars);
}

Value Engine::Eval(const PlanNode& n, const Value& vars) {
    switch (n.kind) {
    case NodeKind::Value: return n.value;
    case NodeKind::Variable: {
        std::string_view name = n.value.Str();
        if (const Value* v = vars.AsHash().Find(name)) {
            if (!n.formulaVariable || !v->IsString()) return *v;
            Value formula = *v;
            return ResolveVariable(name, formula, vars);
        }
        if (const Value* v = FindFolded(vars, n.folded)) {
            Value value = *v;
            return ResolveVariable(name, value, vars);
        }
        return e_.VariableNoEncontrada(name);
    }
    case NodeKind::Unknown: return Value();
    default: break;
    }
    Level level(*this);
    if (!level) return Value();
    switch (n.kind) {
    case NodeKind::Comparison: {
        Value left = Eval(*n.children[0], vars);
        Value right = Eval(*n.children[1], vars);
        return Value(Compare(left, n.op, right));
    }
    case NodeKind::Not: return Value(!TEvaluadorFormulas::FormulaPlanTruthy(Eval(*n.children[0], vars)));
    case NodeKind::And:
        for (const PlanNode* child : n.children)
            if (!TEvaluadorFormulas::FormulaPlanTruthy(Eval(*child, vars))) return Value(false);
        return Value(true);
    case NodeKind::Or:
        for (const PlanNode* child : n.children)
            if (TEvaluadorFormulas::FormulaPlanTruthy(Eval(*child, vars))) return Value(true);
        return Value(false);
    case NodeKind::If: {
        bool chosen = TEvaluadorFormulas::FormulaPlanTruthy(Eval(*n.children[0], vars));
        return Eval(*n.children[chosen ? 1 : 2], vars);
    }
    case NodeKind::Sum:
    case NodeKind::Function: {
        std::vector<Value> values;
        values.reserve(n.children.size());
        for (const PlanNode* child : n.children) values.push_back(Eval(*child, vars));
        return n.kind == NodeKind::Sum ? SumOf(values) : CallLibrary(n.value.Str(), values);
    }
    case NodeKind::EngineFunction: return DispatchEngine(n.engine, n.value.Str(), n.arguments, vars);
    default: return Value();
    }
}

Value Engine::Interpret(const Analysis& a, const Value& vars) {
    switch (a.kind) {
    case AnalysisKind::Literal:
    case AnalysisKind::Argument: return ResolveOperand(a.text, vars);
    case AnalysisKind::Not: return Value(!ConditionOf(a.parts[0], vars).visible);
    case AnalysisKind::Or:
        for (std::string_view part : a.parts)
            if (ConditionOf(part, vars).visible) return Value(true);
        return Value(false);
    case AnalysisKind::And:
        for (std::string_view part : a.parts)
            if (!ConditionOf(part, vars).visible) return Value(false);
        return Value(true);
    case AnalysisKind::Comparison: {
        Value left = EvaluateText(a.parts[0], vars);
        Value right = EvaluateText(a.parts[1], vars);
        return Value(Compare(left, ComparisonOf(a.comparison), right));
    }
    case AnalysisKind::Sum: {
        std::vector<Value> values;
        values.reserve(a.parts.size());
        for (std::string_view part : a.parts) values.push_back(EvaluateText(part, vars));
        return SumOf(values);
    }
    case AnalysisKind::Arithmetic: return Arithmetic(a, vars);
    case AnalysisKind::Function: return InterpretFunction(a, vars);
    }
    return Value();
}

Value Engine::InterpretFunction(const Analysis& a, const Value& vars) {
    if (std::find(std::begin(kConditionals), std::end(kConditionals), a.function) != std::end(kConditionals))
        return InterpretConditional(a, vars);
    if (const EngineFunction* fn = FindEngineFunction(a.function)) return DispatchEngine(fn, a.function, a.parts, vars);
    std::vector<Value> values;
    values.reserve(a.parts.size());
    for (std::string_view arg : a.parts) values.push_back(arg.empty() ? Value("") : EvaluateText(arg, vars));
    return CallLibrary(a.function, values);
}

Value Engine::InterpretConditional(const Analysis& a, const Value& vars) {
    auto invalid = [&] { return e_.ErrorValue(Value("[Formula IIf no valida: " + std::string(a.text) + "]")); };
    if (a.parts.size() != 3) return invalid();
    Condition c = ConditionOf(a.parts[0], vars);
    if (c.reason == kReasonInvalid) return invalid();
    return EvaluateText(a.parts[c.visible ? 1 : 2], vars);
}

Value Engine::Arithmetic(const Analysis& a, const Value& vars) {
    Value running = EvaluateText(a.parts[0], vars);
    for (size_t i = 1; i < a.parts.size(); ++i) {
        Value operand = EvaluateText(a.parts[i], vars);
        char op = a.ops[i];
        if (!EsNumerico(running) || !EsNumerico(operand)) {
            if (op == '-') {
                Value from = TFuncFormulas::FechaDesdeValor(running);
                Value to = TFuncFormulas::FechaDesdeValor(operand);
                if (from.Day() != 0 && to.Day() != 0) {
                    running = Value(from.Day() - to.Day());
                    continue;
                }
            }
            running = e_.ErrorValue(Value("[Expresion no valida: " + std::string(a.parts[i]) + "]"));
            continue;
        }
        Value x = NumeroDeValor(running);
        Value y = NumeroDeValor(operand);
        if (op == '-')
            running = Subtract(x, y);
        else if (op == '*')
            running = Multiply(x, y);
        else
            running = y.AsDouble() == 0 ? Value(0) : Divide(x, y);
    }
    return AsInteger(running);
}

Condition Engine::ConditionOf(std::string_view text, const Value& vars) {
    std::string_view t = Trim(text);
    if (t.empty()) return {true, ""};
    if (std::optional<bool> word = TEvaluadorFormulas::ValorBooleanoCondicion(t))
        return {*word, *word ? std::string_view() : kReasonFalse};
    Value v = EvaluateText(t, vars);
    if (v.IsString() && v.Str().find('[') != std::string_view::npos) return {false, kReasonInvalid};
    bool visible;
    if (v.IsLogical()) {
        visible = v.Logical();
    } else {
        std::optional<bool> word = TEvaluadorFormulas::ValorBooleanoCondicion(ValorAString(v));
        visible = word ? *word : !IsEmpty(v);
    }
    return {visible, visible ? std::string_view() : kReasonFalse};
}

Value Engine::ResolveOperand(std::string_view text, const Value& vars) {
    using T = TEvaluadorFormulas;
    std::string_view t = T::QuitarParentesisExternos(text);
    if (t.empty()) return Value("");
    if ((t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
        std::string_view inner = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string_view();
        return Value(QVMIRUNESCAPEFORMULALITERAL(inner, t.front()));
    }
    if (T::EsNumerico(t)) return T::ValorNumerico(t);
    std::string folded = Fold(t);
    if (std::optional<bool> word = TruthWordOfFolded(folded)) return Value(*word);
    if (e_.hConstantes.IsHash())
        if (const Value* constant = e_.hConstantes.AsHash().Find(folded)) return *constant;
    const Value* v = vars.AsHash().Find(t);
    if (!v) v = FindFolded(vars, folded);
    if (v) {
        Value value = *v;
        return ResolveVariable(t, value, vars);
    }
    if (t.size() > 1 && t.front() == '@') {
        for (std::string_view prefix : {"VAR.", "SUM."}) {
            std::string name = std::string(prefix) + std::string(t.substr(1));
            if (FindVariable(vars, name)) return VariableValue(name, vars);
        }
    }
    if (T::EsLlamadaFuncion(t)) return EvaluateText(t, vars);
    if (T::IsIdentifier(t)) return e_.VariableNoEncontrada(t);
    return e_.ErrorValue(Value("[Expresion no valida: " + std::string(t) + "]"));
}

Value Engine::VariableValue(std::string_view name, const Value& vars) {
    const Value* v = FindVariable(vars, name);
    if (!v) return Value();
    Value value = *v;
    return ResolveVariable(name, value, vars);
}

Value Engine::ResolveVariable(std::string_view name, const Value& value, const Value& vars) {
    if (!value.IsString() || !(name.starts_with("VAR.") || name.starts_with("SUM."))) return value;
    if (const Value* cached = e_.hResolvedVariableCache.AsHash().Find(name)) return *cached;
    std::string_view formula = Trim(value.Str());
    if (formula.empty()) return Value("");
    Hash& resolving = e_.hVariablesResolviendo.AsHash();
    if (resolving.Has(name)) {
        if (HGet(e_.hOpciones, "detectarCircularidad").ToLogical())
            return Value("[Referencia circular: " + std::string(name) + "]");
        return value;
    }
    // The name leaves the map however the evaluation ends; the map is held in case it is replaced.
    struct Resolving {
        Value map;
        std::string_view name;
        ~Resolving() { map.AsHash().Delete(name); }
    } entered{e_.hVariablesResolviendo, name};
    resolving.Set(name, Value(true));
    Value result = EvaluateText(formula, vars);
    if (!aborted_ && e_.hResolvedVariableCache.IsHash()) e_.hResolvedVariableCache.AsHash().Set(name, result);
    return result;
}

const Value* Engine::FindVariable(const Value& vars, std::string_view name) {
    if (!vars.IsHash()) return nullptr;
    if (const Value* v = vars.AsHash().Find(name)) return v;
    return FindFolded(vars, Fold(name));
}

// The first key, in map order, whose folded form is `folded`.
const Value* Engine::FindFolded(const Value& vars, std::string_view folded) {
    const Hash& h = vars.AsHash();
    constexpr size_t kScanMax = 16;
    if (h.Len() <= kScanMax) return ScanFolded(h, folded);
    const VariableIndex& index = IndexOf(vars);
    auto it = index.byFolded.find(folded);
    return it == index.byFolded.end() ? nullptr : &h.Entries()[it->second].value;
}

VariableIndex& Engine::IndexOf(const Value& vars) {
    const Hash& h = vars.AsHash();
    for (VariableIndex& index : indexes_) {
        if (index.map.ContainerId() != vars.ContainerId()) continue;
        if (index.keyVersion == h.KeyVersion()) return index;
        index.map = Value();
    }
    VariableIndex& index = indexes_[nextIndex_];
    nextIndex_ = (nextIndex_ + 1) % indexes_.size();
    index.map = vars;
    index.keyVersion = h.KeyVersion();
    index.byFolded.clear();
    for (uint32_t i = 0; i < h.Len(); ++i) index.byFolded.try_emplace(Fold(h.Entries()[i].key.Str()), i);
    return index;
}

Value Engine::CallLibrary(std::string_view name, std::span<const Value> values) {
    if (!e_.oFuncFormulas) return e_.ErrorValue(Value("[Funcion no implementada: " + std::string(name) + "]"));
    Value result = e_.oFuncFormulas->Ejecutar(name, values);
    if (result.IsString()) {
        std::string_view text = result.Str();
        if (StartsWithFolded(text, "[FUNCION ") && text.ends_with(']')) return e_.ErrorValue(result);
    }
    return result;
}

// ---- Engine functions ----

Value Engine::DispatchEngine(std::string_view name, std::span<const std::string_view> args, const Value& vars) {
    return DispatchEngine(FindEngineFunction(Fold(name)), name, args, vars);
}

Value Engine::DispatchEngine(const EngineFunction* fn, std::string_view name, std::span<const std::string_view> args,
                             const Value& vars) {
    if (!fn) return e_.ErrorValue(Value("[Funcion no implementada: " + std::string(name) + "]"));
    return (this->*(fn->run))(EngineArgs(args), vars);
}

Value Engine::State(std::string_view key) const {
    const Value* v = FindAnyCase(e_.hEstadoEjecucion, key);
    return v ? *v : Value();
}

int64_t Engine::StateInteger(std::string_view key) const {
    return IntegerValue(NumeroDeValor(State(key)));
}

int64_t Engine::PageNumber() const {
    return std::max<int64_t>(1, StateInteger("nPaginaActual"));
}

int64_t Engine::PageCount() const {
    return std::max<int64_t>(1, StateInteger("nTotalPaginas"));
}

bool Engine::OnLastRecord() const {
    int64_t index = StateInteger("nIndiceRegistro");
    int64_t count = StateInteger("nTotalRegistros");
    return index >= 0 && count > 0 && index == count - 1;
}

Value Engine::Page(const EngineArgs&, const Value&) {
    return Value(PageNumber());
}

Value Engine::TotalPages(const EngineArgs&, const Value&) {
    return Value(PageCount());
}

Value Engine::LastPage(const EngineArgs&, const Value&) {
    if (!IsTrue(State("lLastPageDisponible"))) return Value(false);
    if (!IsTrue(State("lTotalPaginasConocido"))) return Value(OnLastRecord());
    return Value(PageNumber() >= PageCount());
}

std::string Engine::PaginationKey(std::string_view arg, const Value& vars) {
    std::string_view t = Trim(arg);
    if (t.empty()) return "";
    Value key = EvaluateText(t, vars);
    if (key.IsString() && key.Str().starts_with(kNotFoundPrefix) && key.Str().ends_with(']')) {
        std::string_view inner = key.Str().substr(kNotFoundPrefix.size());
        std::string name = "VAR." + std::string(inner.substr(0, inner.size() - 1));
        if (FindVariable(vars, name)) key = VariableValue(name, vars);
    }
    if (key.IsLogical()) return key.Logical() ? "true" : "false";
    return ValorAString(key);
}

std::vector<int64_t> Engine::PagesOfKey(const std::string& key) const {
    std::vector<int64_t> pages;
    const Value* entry = FindAnyCase(State("hPaginacionPorClave"), key);
    if (!entry) return pages;
    Value list = *entry;
    if (list.IsHash() && list.AsHash().Has("aPaginas")) list = list.AsHash().Get("aPaginas");
    if (!list.IsArray()) return pages;
    for (const Value& item : list.AsArray()) {
        int64_t page = IntegerValue(NumeroDeValor(item));
        if (page > 0) pages.push_back(page);
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

int64_t Engine::PositionByKey(const std::vector<int64_t>& pages) const {
    auto at = std::find(pages.begin(), pages.end(), PageNumber());
    return at == pages.end() ? 1 : (at - pages.begin()) + 1;
}

Value Engine::PageBy(const EngineArgs& a, const Value& vars) {
    return Value(PositionByKey(PagesOfKey(PaginationKey(a.At(0), vars))));
}

Value Engine::TotalPagesBy(const EngineArgs& a, const Value& vars) {
    return Value(std::max<int64_t>(1, static_cast<int64_t>(PagesOfKey(PaginationKey(a.At(0), vars)).size())));
}

Value Engine::LastPageBy(const EngineArgs& a, const Value& vars) {
    std::vector<int64_t> pages = PagesOfKey(PaginationKey(a.At(0), vars));
    return Value(PositionByKey(pages) >= std::max<int64_t>(1, static_cast<int64_t>(pages.size())));
}

Value Engine::AskString(const EngineArgs& a, const Value& vars) {
    std::string prompt = ValorAString(EvaluateText(a.At(0), vars));
    std::string answer = ValorAString(EvaluateText(a.At(2), vars));
    Value limit = EvaluateText(a.At(3), vars);
    int64_t maxLength = EsNumerico(limit) ? std::max<int64_t>(0, IntegerValue(NumeroDeValor(limit))) : 0;
    if (const Value* stored = FindAnyCase(HGet(e_.hOpciones, "hAskStringValues"), prompt)) answer = ValorAString(*stored);
    if (maxLength > 0 && static_cast<uint64_t>(maxLength) < answer.size()) answer.resize(static_cast<size_t>(maxLength));
    return Value(answer);
}

Value Engine::ProjectPath(const EngineArgs& a, const Value& vars) {
    auto option = [&](std::string_view key) { return std::string(Trim(ValorAString(HGet(e_.hOpciones, key)))); };
    std::string filePath = option("cProjectFilePath");
    std::string folder = option("cProjectPath");
    std::string fileName = option("cProjectFileName");
    bool fullPath = false;
    if (!IsBlank(a.At(0))) {
        Value flag = EvaluateText(a.At(0), vars);
        fullPath = flag.IsLogical() ? flag.Logical()
                                    : TEvaluadorFormulas::ValorBooleanoCondicion(ValorAString(flag)).value_or(false);
    }
    if (folder.empty() && !filePath.empty()) folder = std::string(DirectoryPart(filePath));
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (!folder.empty()) folder += kPathSeparator;
    if (!fullPath) return Value(folder);
    if (!filePath.empty()) return Value(filePath);
    return Value(folder + fileName);
}

Value Engine::Sum(const EngineArgs& a, const Value& vars) {
    std::string_view expression = Trim(a.At(0));
    if (expression.empty()) return Value(0);
    Value records = HGet(e_.hOpciones, "aRegistrosDetalleRuntime");
    if (!records.IsArray() || records.AsArray().Empty()) {
        Value v = EvaluateText(expression, vars);
        return EsNumerico(v) ? NumeroDeValor(v) : Value(0);
    }
    const Array& list = records.AsArray();
    int64_t index = StateInteger("nIndiceRegistro");
    size_t count = index >= 0 ? std::min<size_t>(static_cast<size_t>(index) + 1, list.Len()) : list.Len();
    // One working copy of the variables: each record's keys are laid over it and put back after.
    Value work = CopyMap(vars.AsHash());
    Hash& w = work.AsHash();
    const Hash& original = vars.AsHash();
    std::vector<std::pair<Value, const Value*>> laid;  // key and its original value (null: added)
    Value total(0);
    for (size_t i = 0; i < count && !aborted_; ++i) {
        const Value& record = list.Items()[i];
        if (!record.IsHash()) continue;
        for (auto& [key, before] : laid) {
            if (before)
                w.Set(key, *before);
            else
                w.Delete(key.Str());
        }
        laid.clear();
        for (const Hash::Entry& entry : record.AsHash()) {
            laid.emplace_back(entry.key, original.Find(entry.key.Str()));
            w.Set(entry.key, entry.value);
        }
        Value v = EvaluateText(expression, work);
        if (EsNumerico(v)) total = Add(total, NumeroDeValor(v));
    }
    return AsInteger(total);
}

Value Engine::RelativeRecord(std::string_view arg, std::string_view stateKey, const Value& vars) {
    if (IsBlank(arg)) return Value();
    Value record = State(stateKey);
    if (!record.IsHash() || record.AsHash().Empty()) return Value();
    return EvaluateText(arg, TEvaluadorFormulas::HashMergeVariables(vars, record));
}

Value Engine::Previous(const EngineArgs& a, const Value& vars) {
    return RelativeRecord(a.At(0), "hRegistroAnterior", vars);
}

Value Engine::Next(const EngineArgs& a, const Value& vars) {
    return RelativeRecord(a.At(0), "hRegistroSiguiente", vars);
}

Value Engine::RecNo(const EngineArgs&, const Value&) {
    int64_t index = StateInteger("nIndiceRegistro");
    return Value(index >= 0 ? index + 1 : 0);
}

Value Engine::RecCount(const EngineArgs&, const Value&) {
    return Value(std::max<int64_t>(0, StateInteger("nTotalRegistros")));
}

Value Engine::GroupChanged(const EngineArgs& a, const Value& vars) {
    std::string_view arg = a.At(0);
    if (IsBlank(arg)) return Value(false);
    if (StateInteger("nIndiceRegistro") <= 0) return Value(true);
    Value previous = State("hRegistroAnterior");
    if (!previous.IsHash() || previous.AsHash().Empty()) return Value(true);
    Value now = EvaluateText(arg, vars);
    Value before = EvaluateText(arg, TEvaluadorFormulas::HashMergeVariables(vars, previous));
    return Value(now.kind() != before.kind() || !SameKindEqual(now, before));
}

Value Engine::IsFirstRecord(const EngineArgs&, const Value&) {
    return Value(StateInteger("nIndiceRegistro") == 0);
}

Value Engine::IsLastRecord(const EngineArgs&, const Value&) {
    return Value(OnLastRecord());
}

// ---- Simple accumulator plans ----

Value Engine::CompileSimple(const Value& plan) {
    if (!plan.IsHash()) return Value();
    std::vector<std::unique_ptr<PlanNode>> scratch;
    const PlanNode* n = NodeOfMap(plan, scratch);
    if (n->kind != NodeKind::If) return Value();
    Ref<SimpleAccumulatorPlan> simple(new SimpleAccumulatorPlan());
    if (!BuildConditions(*n->children[0], simple->conditions) || simple->conditions.empty()) return Value();
    if (!BuildSimpleOperand(*n->children[1], simple->whenTrue) || !BuildSimpleOperand(*n->children[2], simple->whenFalse))
        return Value();
    return simple;
}

// Plans nest at most kHardDepth levels (built or converted), which bounds this recursion.
bool Engine::BuildConditions(const PlanNode& n, std::vector<SimpleAccumulatorPlan::Term>& out) {
    if (n.kind == NodeKind::Comparison) {
        SimpleAccumulatorPlan::Term term;
        term.op = n.op;
        if (!BuildSimpleOperand(*n.children[0], term.left) || !BuildSimpleOperand(*n.children[1], term.right))
            return false;
        out.push_back(std::move(term));
        return true;
    }
    if (n.kind != NodeKind::And) return false;
    return std::all_of(n.children.begin(), n.children.end(),
                       [&](const PlanNode* child) { return BuildConditions(*child, out); });
}

bool Engine::BuildSimpleOperand(const PlanNode& n, SimpleAccumulatorPlan::Operand& out) {
    if (n.kind == NodeKind::Value) {
        out = {false, n.value};
        return true;
    }
    if (n.kind != NodeKind::Variable) return false;
    std::string_view name = n.value.Str();
    if (name.find('.') == std::string_view::npos || StartsWithFolded(name, "VAR.") || StartsWithFolded(name, "SUM."))
        return false;
    out = {true, n.value};
    return true;
}

Value Engine::OperandValue(const SimpleAccumulatorPlan::Operand& o, const Value& vars) {
    if (!o.field) return o.value;
    if (const Value* v = vars.AsHash().Find(o.value.Str())) return *v;
    return VariableValue(o.value.Str(), vars);
}

}  // namespace formula

}  // namespace tarnik
