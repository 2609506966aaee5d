// formula::Evaluator: operators, folded look-up, and the engine's caches, compilation and
// evaluation (see Evaluator.h).
#include "engine/formula/Evaluator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TEvaluadorFormulas.h"
#include "engine/formula/EngineFunctions.h"

namespace tarnik::formula {

// ---- Operators and conversions ----

Value AsInteger(const Value& n) {
    if (!n.IsNumber()) return n;
    if (!n.IsDouble()) return n.Decimals() == 0 ? n : Value::Integer(n.Int());
    // A double is rebuilt by NumberFromDouble with 0 decimals; only a non-double result replaces
    // it, and when that still gives a double the original value is returned untouched.
    Value whole = NumberFromDouble(n.Dbl(), 0);
    return whole.IsDouble() ? n : whole;
}

bool IsTrue(const Value& v) noexcept {
    // Only a logical true counts here; a truth word in a text or a non-empty value gives false,
    // unlike PlanTruthy.
    return v.IsLogical() && v.Logical();
}

void AppendDisplayText(std::string& out, const Value& v) {
    // Texts are appended as they stand, logicals as words, nil adds nothing, and every other kind
    // goes through ValorAString.
    if (v.IsString())
        out += v.Str();
    else if (v.IsLogical())
        out += v.Logical() ? "true" : "false";
    else if (!v.IsNil())
        out += ValorAString(v);
}

bool SameKindEqual(const Value& a, const Value& b) noexcept {
    // Only a is checked because Compare calls this after both kinds match; a list or map is not
    // equal even to itself.
    if (a.IsArray() || a.IsHash()) return false;
    return ExactEqual(a, b);
}

namespace {

bool Orderable(Kind k) noexcept {
    // These are the only kinds for which Gt, Lt, Ge and Le can answer true in Compare.
    return k == Kind::Logical || k == Kind::Number || k == Kind::String || k == Kind::Date || k == Kind::Timestamp;
}

bool IsNumberValue(const Value& v) noexcept {
    // This is a named predicate so it can be passed to std::all_of.
    return v.IsNumber();
}

// The sum of numbers, added in order from 0, as an integer when it is one.
Value NumberSum(std::span<const Value> numbers) {
    // The total starts at integer 0 and each value is added after NumeroDeValor, so an empty span
    // gives 0.
    Value total(0);
    for (const Value& v : numbers) total = tarnik::Add(total, NumeroDeValor(v));
    return AsInteger(total);
}

}  // namespace

bool Compare(const Value& a0, CompareOp op, const Value& b0) {
    Value na, nb;
    const Value* a = &a0;
    const Value* b = &b0;
    // Only when both sides pass EsNumerico are they converted; the copies live in na and nb, and a
    // and b are pointed at them, while otherwise the originals are compared as given.
    if (EsNumerico(a0) && EsNumerico(b0)) {
        na = NumeroDeValor(a0);
        nb = NumeroDeValor(b0);
        a = &na;
        b = &nb;
    }
    // Values of different kinds are only ever unequal: Ne and Diff answer true and every other
    // operator false, so a text compared with a date by Lt gives false.
    if (a->kind() != b->kind()) return op == CompareOp::Ne || op == CompareOp::Diff;
    switch (op) {
    case CompareOp::Eq: return SameKindEqual(*a, *b);
    case CompareOp::Ne:
    case CompareOp::Diff: return !SameKindEqual(*a, *b);
    case CompareOp::Other: return false;
    default: break;
    }
    // Ordering a list, map or any other non-orderable kind answers false without calling
    // CompareValues.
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

bool PlanTruthy(const Value& v) {
    // Strings are matched against TruthWord directly and other values through ValorAString; with
    // no truth word, a value is truthy when it is not IsEmpty.
    if (v.IsLogical()) return v.Logical();
    std::optional<bool> word = v.IsString() ? TruthWord(v.Str()) : TruthWord(ValorAString(v));
    return word ? *word : !IsEmpty(v);
}

bool SumAccumulator::Add(Value v) {
    // Only texts count toward the cap, because numbers and other values add no bytes here, which
    // is why Result measures the concatenation again.
    if (v.IsString()) {
        textBytes_ += v.Str().size();
        // Once past the cap the flag stays set; the value is still stored, and the false return
        // tells the caller to stop feeding.
        if (textBytes_ > kMaxTextBytes) tooLong_ = true;
    }
    values_.push_back(std::move(v));
    return !tooLong_;
}

std::optional<Value> SumAccumulator::Result() const {
    if (tooLong_) return std::nullopt;
    // A list holding only numbers, including the empty list, gives the arithmetic sum.
    if (std::all_of(values_.begin(), values_.end(), IsNumberValue)) return NumberSum(values_);
    // A single non-number turns the whole list into concatenation: "a", nil, true gives "atrue".
    std::string text;
    for (const Value& v : values_) {
        AppendDisplayText(text, v);
        // Checked after each append, since non-text values were not counted by Add.
        if (text.size() > kMaxTextBytes) return std::nullopt;
    }
    return Value(text);
}

// ---- Look-up in any letter case ----

// Each key is compared in place with the folded name (Fold is Upper of the trimmed name).
// Trimming only shortens a key and a folded name has no blank at either end, so a key shorter
// than the name never matches, a key of its length matches only as it stands, and a longer key
// only when it has a blank to trim at either end.
const Value* ScanFolded(const Hash& h, std::string_view folded) {
    // Entries are visited in map order and the first match wins.
    for (const Hash::Entry& entry : h) {
        std::string_view key = entry.key.Str();
        if (key.size() < folded.size()) continue;
        if (key.size() > folded.size()) {
            if (!IsBlank(key.substr(0, 1)) && !IsBlank(key.substr(key.size() - 1))) continue;
            key = Trim(key);
        }
        if (UpperEquals(key, folded)) return &entry.value;
    }
    return nullptr;
}

const Value* FoldedIndex::Find(const Value& map, std::string_view folded) {
    const Hash& h = map.AsHash();
    // The index is rebuilt when it holds another map or when the map's KeyVersion has moved since
    // the last build; otherwise each look-up is one hash probe.
    if (!Indexes(map) || keyVersion_ != h.KeyVersion()) {
        map_ = map;
        keyVersion_ = h.KeyVersion();
        byFolded_.clear();
        // try_emplace keeps the first position for each folded key, so with both "Name" and "NAME"
        // present the earlier one is found, as ScanFolded finds it.
        for (uint32_t i = 0; i < h.Len(); ++i) byFolded_.try_emplace(Fold(h.Entries()[i].key.Str()), i);
    }
    auto it = byFolded_.find(folded);
    // The stored position is valid because any key change bumps KeyVersion and forces the rebuild
    // above.
    return it == byFolded_.end() ? nullptr : &h.Entries()[it->second].value;
}

// ---- Engine ----

namespace {

// Engines are made on any thread; each takes the next serial.
uint64_t NextEngineSerial() noexcept {
    // Serials start at 1, so 0 stays free to mean "no engine" in KeptFormula; relaxed ordering is
    // enough because only distinctness is needed.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Engine::Engine(TEvaluadorFormulas& owner) : e_(owner), serial_(NextEngineSerial()) {}

Engine::~Engine() = default;

Value Engine::Error(std::string_view text) {
    return e_.ErrorValue(Value(text));
}

// ---- Analysis ----

Analysis& Engine::Analyse(std::string_view text) {
    // The cache is keyed by the exact text, so texts differing only in blanks or case get separate
    // analyses.
    auto& cache = e_.hFormulaPlanCache;
    auto found = cache.find(text);
    if (found != cache.end()) return *found->second;
    // The key string is stored before analysing because the analysis's pieces view it->first, and
    // so stay valid as long as the entry does.
    const auto it = cache.emplace(std::string(text), std::make_unique<Analysis>()).first;
    // An analysis left half made by an allocation failure must not stay cached.
    struct Guard {
        decltype(cache)& map;
        decltype(it) entry;
        bool done = false;
        // The destructor runs on any exit, including a thrown allocation failure; done is set only
        // after every step has succeeded.
        ~Guard() {
            if (!done) map.erase(entry);
        }
    } guard{cache, it};
    Analysis& a = *it->second;
    formula::Analyse(it->first, a);
    // There is one slot per part, unknown at first, and EvaluatePart and ConditionOfPart fill the
    // slots lazily.
    a.partAnalyses.assign(a.parts.size(), nullptr);
    a.partTexts.assign(a.parts.size(), Analysis::PartText::Unread);
    // The library index is looked up once here and reused on every call; it is -1 when there is no
    // such function.
    if (a.kind == AnalysisKind::Function) a.libraryFunction = TFuncFormulas::FunctionIndex(a.function);
    guard.done = true;
    return a;
}

// ---- Compilation ----

const PlanEntry* Engine::FindOrCompile(std::string_view normal) {
    // A hit is returned even when its node is null; EvaluateAnalysed then interprets the analysis.
    auto found = e_.hExecutablePlanCache.find(normal);
    if (found != e_.hExecutablePlanCache.end()) return found->second.get();
    // An unreadable text abandons the evaluation and nothing is cached for it.
    if (!ReadableFormula(normal)) {
        aborted_ = true;
        return nullptr;
    }
    Analysis& a = Analyse(normal);
    const Ref<PlanNode>& node = Build(a);
    // No entry is stored for an abandoned build, so a later outermost call compiles the text
    // again.
    if (aborted_) return nullptr;
    auto entry = std::make_unique<PlanEntry>();
    entry->node = node;
    entry->analysis = &a;
    auto [it, inserted] = e_.hExecutablePlanCache.emplace(std::string(normal), std::move(entry));
    return it->second.get();
}

const Ref<PlanNode>& Engine::Build(Analysis& a) {
    // The build state is memoised on the analysis, so a shared piece is built once; a Failed piece
    // answers none_ without a retry.
    if (a.build == Analysis::Build::Built) return a.plan;
    if (a.build == Analysis::Build::Failed) return none_;
    // Each Build takes a nesting level, so a very deep chain of parts trips the hard depth.
    Level level(*this);
    if (!level) return none_;
    Ref<PlanNode> node = BuildNode(a);
    // An abandoned build leaves a.build unchanged, so a partial result is never marked Built or
    // Failed.
    if (aborted_) return none_;
    a.build = node ? Analysis::Build::Built : Analysis::Build::Failed;
    a.plan = std::move(node);
    return a.plan;
}

Ref<PlanNode> Engine::EmptyTextNode() {
    // The node is made on first use and then shared by every empty library argument.
    if (!emptyText_) emptyText_ = PlanNode::Constant(Value(""));
    return emptyText_;
}

Ref<PlanNode> Engine::BuildNode(const Analysis& a) {
    switch (a.kind) {
    case AnalysisKind::Literal: return PlanNode::Constant(LiteralValue(a.text));
    case AnalysisKind::Argument: return BuildOperand(a);
    case AnalysisKind::Comparison: {
        // The right side is built only when the left one succeeded; a null child makes the
        // comparison unbuildable, so it is interpreted instead.
        Ref<PlanNode> left = Build(Analyse(a.parts[0]));
        Ref<PlanNode> right = left ? Build(Analyse(a.parts[1])) : Ref<PlanNode>();
        if (!right) return Ref<PlanNode>();
        return PlanNode::Comparison(a.comparison, std::move(left), std::move(right));
    }
    case AnalysisKind::Not: {
        Ref<PlanNode> child = Build(Analyse(a.parts[0]));
        if (!child) return Ref<PlanNode>();
        return PlanNode::WithChildren(NodeKind::Not, {std::move(child)});
    }
    case AnalysisKind::And: return BuildChildren(NodeKind::And, a.parts);
    case AnalysisKind::Or: return BuildChildren(NodeKind::Or, a.parts);
    case AnalysisKind::Sum: return BuildChildren(NodeKind::Sum, a.parts);
    case AnalysisKind::Function: return BuildFunction(a);
    // Arithmetic is never compiled; Interpret always handles it through Arithmetic.
    case AnalysisKind::Arithmetic: return Ref<PlanNode>();
    }
    return Ref<PlanNode>();
}

Ref<PlanNode> Engine::BuildOperand(const Analysis& a) {
    // A truth word comes first, then an owner constant, then an identifier as a variable node; any
    // other operand text cannot be compiled.
    if (std::optional<bool> word = TruthWord(a.text)) return PlanNode::Constant(Value(*word));
    if (e_.EsConstante(a.text)) return PlanNode::Constant(e_.ValorConstante(a.text));
    if (!IsIdentifier(a.text)) return Ref<PlanNode>();
    return PlanNode::Variable(a.text);
}

// All or nothing: the first child that cannot be built makes the whole node null.
Ref<PlanNode> Engine::BuildChildren(NodeKind kind, std::span<const std::string_view> parts) {
    std::vector<Ref<PlanNode>> children;
    children.reserve(parts.size());
    for (std::string_view part : parts) {
        Ref<PlanNode> child = Build(Analyse(part));
        if (!child) return Ref<PlanNode>();
        children.push_back(std::move(child));
    }
    return PlanNode::WithChildren(kind, std::move(children));
}

Ref<PlanNode> Engine::BuildFunction(const Analysis& a) {
    // A conditional without exactly three parts is left to InterpretConditional, which reports it
    // invalid.
    if (IsConditionalName(a.function)) {
        if (a.parts.size() != 3) return Ref<PlanNode>();
        return BuildChildren(NodeKind::If, a.parts);
    }
    // Engine functions get their argument texts unevaluated, so the node keeps the part texts for
    // DispatchEngine.
    if (EngineFunctionIndex(a.function) >= 0) return PlanNode::EngineCall(a.function, a.parts);
    std::vector<Ref<PlanNode>> children;
    for (std::string_view arg : a.parts) {
        // An empty argument becomes the shared "" node without being analysed, matching what
        // EvaluateText gives for an empty text.
        Ref<PlanNode> child = arg.empty() ? EmptyTextNode() : Build(Analyse(arg));
        if (!child) return Ref<PlanNode>();
        children.push_back(std::move(child));
    }
    return PlanNode::Function(a.function, std::move(children));
}

// ---- Evaluation ----

Value Engine::Evaluate(const Value& formula, const Value& vars) {
    // A non-map vars is replaced by an empty map, so later AsHash calls have a map to work on.
    const Value& variables = MapOrEmpty(vars);
    if (formula.IsString()) return EvaluateText(formula.Str(), variables);
    std::string text = ValorAString(formula);
    return EvaluateText(text, variables);
}

Value Engine::EvaluateText(std::string_view text, const Value& vars) {
    Analysis* analysed = nullptr;
    return EvaluateText(text, vars, analysed);
}

Value Engine::EvaluateText(std::string_view text, const Value& vars, Analysis*& analysed) {
    // Outer parentheses are stripped, so "(a)" and "a" share one executable-plan entry.
    std::string_view normal = StripOuterParentheses(text);
    // An empty text gives "" without taking a nesting level.
    if (normal.empty()) return Value("");
    Level level(*this);
    // When the depth is exhausted or the evaluation has been abandoned, this gives nil;
    // OutermostValue turns that into kComplexFormulaError.
    if (!level) return Value();
    const PlanEntry* entry = FindOrCompile(normal);
    if (!entry) return Value();
    analysed = entry->analysis;
    return EvaluateAnalysed(*entry->analysis, vars);
}

Value Engine::EvaluateKept(KeptFormula& formula, const Value& vars) {
    // The formula is stale when it was analysed by another engine's serial or never analysed; the
    // text path then fills analysis_, which stays null if that evaluation is abandoned, so the
    // next call tries again.
    if (formula.engine_ != serial_ || !formula.analysis_) {
        formula.engine_ = serial_;
        formula.analysis_ = nullptr;
        return EvaluateText(formula.text_, vars, formula.analysis_);
    }
    // The fast path takes the same level EvaluateText would, so depth counts stay alike on both
    // paths.
    Level level(*this);
    if (!level) return Value();
    return EvaluateAnalysed(*formula.analysis_, vars);
}

// A cached entry's plan is its analysis's plan (null when the text cannot be compiled).
Value Engine::EvaluateAnalysed(Analysis& a, const Value& vars) {
    if (a.plan) return Eval(*a.plan, vars);
    return Interpret(a, vars);
}

// The same nesting level EvaluateText takes is taken here, so the depth guard counts alike.
Value Engine::EvaluatePart(Analysis& a, size_t i, const Value& vars) {
    // This is a reference into partAnalyses, so EvaluateText writes the analysis it finds straight
    // back into the slot.
    Analysis*& known = a.partAnalyses[i];
    if (!known) return EvaluateText(a.parts[i], vars, known);
    Level level(*this);
    if (!level) return Value();
    return EvaluateAnalysed(*known, vars);
}

Value Engine::SumResult(const SumAccumulator& sum) {
    std::optional<Value> result = sum.Result();
    return result ? std::move(*result) : Error(kTextTooLongError);
}

Value Engine::Eval(const PlanNode& n, const Value& vars) {
    switch (n.kind) {
    // Constants and variables are leaves and take no nesting level; only the composite nodes below
    // do.
    case NodeKind::Value: return n.value;
    case NodeKind::Variable: {
        std::string_view name = n.value.Str();
        // The exact name is tried first, with the precomputed nameCode.
        if (const Value* v = vars.AsHash().Find(name, n.nameCode)) {
            // Only formula-variable nodes whose value is text are resolved; everything else is
            // returned as stored.
            if (!n.formulaVariable || !v->IsString()) return *v;
            Value formula = *v;
            return ResolveVariable(name, formula, vars);
        }
        // The case-insensitive hit always goes through ResolveVariable, which evaluates only text
        // values of VAR. and SUM. names.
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
        // Both sides are evaluated, left first, with no short circuit.
        Value left = Eval(*n.children[0], vars);
        Value right = Eval(*n.children[1], vars);
        return Value(Compare(left, n.op, right));
    }
    case NodeKind::Not: return Value(!PlanTruthy(Eval(*n.children[0], vars)));
    case NodeKind::And:
        // And stops at its first falsy child and Or at its first truthy one; the later children
        // are not evaluated.
        for (const Ref<PlanNode>& child : n.children)
            if (!PlanTruthy(Eval(*child, vars))) return Value(false);
        return Value(true);
    case NodeKind::Or:
        for (const Ref<PlanNode>& child : n.children)
            if (PlanTruthy(Eval(*child, vars))) return Value(true);
        return Value(false);
    case NodeKind::If: {
        // Only the chosen branch is evaluated.
        bool chosen = PlanTruthy(Eval(*n.children[0], vars));
        return Eval(*n.children[chosen ? 1 : 2], vars);
    }
    case NodeKind::Sum: {
        // A sum of up to four numbers, the usual case, is added without building the accumulator's
        // list. The children are evaluated in order either way, and the accumulator takes over at
        // the first value that is not a number (or at a fifth value) with the values so far.
        std::array<Value, 4> first;
        size_t count = 0;
        // At most four values are held, and count includes the non-number that stopped the loop.
        while (count < n.children.size() && count < first.size()) {
            first[count] = Eval(*n.children[count], vars);
            if (!first[count++].IsNumber()) break;
        }
        // The fast path applies only when every child fitted and all are numbers: three numbers
        // are summed here, while five or a text go to the accumulator.
        if (count == n.children.size() && std::all_of(first.begin(), first.begin() + count, IsNumberValue))
            return NumberSum({first.data(), count});
        SumAccumulator sum;
        bool open = true;
        // The values already evaluated are handed over first to keep the order, and a false from
        // Add stops any further evaluation.
        for (size_t k = 0; k < count && open; ++k) open = sum.Add(std::move(first[k]));
        for (size_t k = count; k < n.children.size() && open; ++k) open = sum.Add(Eval(*n.children[k], vars));
        return SumResult(sum);
    }
    case NodeKind::Function: {
        std::vector<Value> values;
        values.reserve(n.children.size());
        // Every argument is evaluated eagerly, in order, before the call.
        for (const Ref<PlanNode>& child : n.children) values.push_back(Eval(*child, vars));
        return CallLibrary(n.libraryFunction, n.value.Str(), values);
    }
    case NodeKind::EngineFunction: return DispatchEngine(n.engineFunction, n.value.Str(), n.arguments, vars);
    default: return Value();
    }
}

Value Engine::Interpret(Analysis& a, const Value& vars) {
    switch (a.kind) {
    case AnalysisKind::Literal:
    case AnalysisKind::Argument: return ResolveOperand(a.text, vars);
    // Not, Or and And use the condition rule rather than PlanTruthy, so a text containing '['
    // counts as false here.
    case AnalysisKind::Not: return Value(!ConditionOfPart(a, 0, vars).visible);
    case AnalysisKind::Or:
        for (size_t i = 0; i < a.parts.size(); ++i)
            if (ConditionOfPart(a, i, vars).visible) return Value(true);
        return Value(false);
    case AnalysisKind::And:
        for (size_t i = 0; i < a.parts.size(); ++i)
            if (!ConditionOfPart(a, i, vars).visible) return Value(false);
        return Value(true);
    case AnalysisKind::Comparison: {
        Value left = EvaluatePart(a, 0, vars);
        Value right = EvaluatePart(a, 1, vars);
        return Value(Compare(left, ComparisonOf(a.comparison), right));
    }
    case AnalysisKind::Sum: {
        SumAccumulator sum;
        for (size_t i = 0; i < a.parts.size(); ++i)
            if (!sum.Add(EvaluatePart(a, i, vars))) break;
        return SumResult(sum);
    }
    case AnalysisKind::Arithmetic: return Arithmetic(a, vars);
    case AnalysisKind::Function: return InterpretFunction(a, vars);
    }
    return Value();
}

// An empty argument gives "", as an empty text evaluates to.
Value Engine::InterpretFunction(Analysis& a, const Value& vars) {
    if (IsConditionalName(a.function)) return InterpretConditional(a, vars);
    if (int index = EngineFunctionIndex(a.function); index >= 0) return DispatchEngine(index, a.function, a.parts, vars);
    std::vector<Value> values;
    values.reserve(a.parts.size());
    for (size_t i = 0; i < a.parts.size(); ++i) values.push_back(EvaluatePart(a, i, vars));
    return CallLibrary(a.libraryFunction, a.function, values);
}

Value Engine::InterpretConditional(Analysis& a, const Value& vars) {
    auto invalid = [&] { return Error("[Formula IIf no valida: " + std::string(a.text) + "]"); };
    if (a.parts.size() != 3) return invalid();
    Condition c = ConditionOfPart(a, 0, vars);
    // An invalid condition, such as an error text, makes the whole conditional an error instead of
    // choosing a branch.
    if (c.reason == kReasonInvalid) return invalid();
    return EvaluatePart(a, c.visible ? 1 : 2, vars);
}

Value Engine::Arithmetic(Analysis& a, const Value& vars) {
    // Parts are combined left to right with ops[i] between the running value and part i, and
    // ops[0] is never read; parts 10, 4, 2 with '-' then '/' give (10-4)/2 = 3.
    Value running = EvaluatePart(a, 0, vars);
    for (size_t i = 1; i < a.parts.size(); ++i) {
        Value operand = EvaluatePart(a, i, vars);
        char op = a.ops[i];
        // Between non-numbers only '-' of two dates works: days 45000 and 44990 give 10. A Day()
        // of 0 means the value is no date.
        if (!EsNumerico(running) || !EsNumerico(operand)) {
            if (op == '-') {
                Value from = TFuncFormulas::FechaDesdeValor(running);
                Value to = TFuncFormulas::FechaDesdeValor(operand);
                if (from.Day() != 0 && to.Day() != 0) {
                    running = Value(from.Day() - to.Day());
                    continue;
                }
            }
            // After an error the loop goes on, so later steps see the error text as the running
            // value.
            running = Error("[Expresion no valida: " + std::string(a.parts[i]) + "]");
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
    // A blank condition is visible with an empty reason.
    if (t.empty()) return {true, ""};
    // Truth words are answered without evaluation; false carries kReasonFalse.
    if (std::optional<bool> word = TruthWord(t)) return {*word, *word ? std::string_view() : kReasonFalse};
    return ConditionOfValue(EvaluateText(t, vars));
}

// ConditionOf of part i: what the part's text says is read once, and the part is evaluated
// through the analysis it keeps (EvaluateText trims the text as ConditionOf does).
Condition Engine::ConditionOfPart(Analysis& a, size_t i, const Value& vars) {
    using PartText = Analysis::PartText;
    // The classification is stored per part, because the part's text never changes.
    PartText& said = a.partTexts[i];
    if (said == PartText::Unread) {
        std::string_view t = Trim(a.parts[i]);
        std::optional<bool> word = t.empty() ? std::nullopt : TruthWord(t);
        said = t.empty() ? PartText::Blank : !word ? PartText::Formula : *word ? PartText::True : PartText::False;
    }
    switch (said) {
    case PartText::Blank: return {true, ""};
    case PartText::True: return {true, std::string_view()};
    case PartText::False: return {false, kReasonFalse};
    default: return ConditionOfValue(EvaluatePart(a, i, vars));
    }
}

Condition Engine::ConditionOfValue(const Value& v) {
    // Any text containing '[' is taken as an error text, such as "[Variable no encontrada: x]",
    // and is judged invalid.
    if (v.IsString() && v.Str().find('[') != std::string_view::npos) return {false, kReasonInvalid};
    bool visible;
    if (v.IsLogical()) {
        visible = v.Logical();
    } else {
        std::optional<bool> word = TruthWord(ValorAString(v));
        visible = word ? *word : !IsEmpty(v);
    }
    return {visible, visible ? std::string_view() : kReasonFalse};
}

Value Engine::ResolveOperand(std::string_view text, const Value& vars) {
    std::string_view t = StripOuterParentheses(text);
    if (t.empty()) return Value("");
    // A text is quoted when its first and last characters are the same quote; a lone quote
    // character passes this test and gives an empty inner text.
    if ((t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
        std::string_view inner = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string_view();
        return Value(UnescapeLiteral(inner, t.front()));
    }
    // The order is number, truth word, constant, exact then any-case variable, '@' shortcut,
    // function call, and unknown identifier; anything else is invalid.
    if (IsNumericText(t)) return NumericValue(t);
    std::string folded = Fold(t);
    if (std::optional<bool> word = TruthWordOfFolded(folded)) return Value(*word);
    // Constants are looked up only by the folded name, and only when hConstantes is a map.
    if (e_.hConstantes.IsHash())
        if (const Value* constant = e_.hConstantes.AsHash().Find(folded)) return *constant;
    const Value* v = vars.AsHash().Find(t);
    if (!v) v = FindFolded(vars, folded);
    if (v) {
        Value value = *v;
        return ResolveVariable(t, value, vars);
    }
    // "@x" tries VAR.x and then SUM.x, using the first that exists.
    if (t.size() > 1 && t.front() == '@') {
        for (std::string_view prefix : {"VAR.", "SUM."}) {
            std::string name = std::string(prefix) + std::string(t.substr(1));
            if (FindVariable(vars, name)) return VariableValue(name, vars);
        }
    }
    if (IsFunctionCall(t)) return EvaluateText(t, vars);
    if (IsIdentifier(t)) return e_.VariableNoEncontrada(t);
    return Error("[Expresion no valida: " + std::string(t) + "]");
}

Value Engine::VariableValue(std::string_view name, const Value& vars) {
    const Value* v = FindVariable(vars, name);
    if (!v) return Value();
    Value value = *v;
    return ResolveVariable(name, value, vars);
}

Value Engine::ResolveVariable(std::string_view name, const Value& value, const Value& vars) {
    // Only text values of names starting with the upper-case prefixes VAR. or SUM. are formulas;
    // any other value is returned as is.
    if (!value.IsString() || !(name.starts_with("VAR.") || name.starts_with("SUM."))) return value;
    // A resolved result is reused from the owner's cache instead of being evaluated again.
    if (const Value* cached = e_.hResolvedVariableCache.AsHash().Find(name)) return *cached;
    std::string_view formula = Trim(value.Str());
    if (formula.empty()) return Value("");
    Hash& resolving = e_.hVariablesResolviendo.AsHash();
    // A name already being resolved closes a cycle: with the option detectarCircularidad on, this
    // gives the circular-reference text, otherwise the formula text unevaluated.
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
    // A result is not cached when the evaluation was abandoned.
    if (!aborted_ && e_.hResolvedVariableCache.IsHash()) e_.hResolvedVariableCache.AsHash().Set(name, result);
    return result;
}

const Value* Engine::FindVariable(const Value& vars, std::string_view name) {
    if (!vars.IsHash()) return nullptr;
    if (const Value* v = vars.AsHash().Find(name)) return v;
    return FindFolded(vars, Fold(name));
}

const Value* Engine::FindAnyCase(const Value& map, std::string_view key) {
    return FindVariable(map, key);
}

// Small maps are scanned; larger ones go through one of a few indexes kept for recent maps.
const Value* Engine::FindFolded(const Value& vars, std::string_view folded) {
    const Hash& h = vars.AsHash();
    constexpr size_t kScanMax = 16;
    // Maps of up to 16 keys are scanned; larger maps use a FoldedIndex.
    if (h.Len() <= kScanMax) return ScanFolded(h, folded);
    for (FoldedIndex& index : indexes_)
        if (index.Indexes(vars)) return index.Find(vars, folded);
    // A map with no index takes the next of the four slots in turn, evicting the map that slot
    // held.
    FoldedIndex& index = indexes_[nextIndex_];
    nextIndex_ = (nextIndex_ + 1) % indexes_.size();
    return index.Find(vars, folded);
}

Value Engine::CallLibrary(int index, std::string_view name, std::span<const Value> values) {
    // Without a library object every library call is an error.
    if (!e_.oFuncFormulas) return Error("[Funcion no implementada: " + std::string(name) + "]");
    // A known index calls by position and skips the name look-up.
    Value result = index >= 0 ? e_.oFuncFormulas->EjecutarEn(index, values) : e_.oFuncFormulas->Ejecutar(name, values);
    if (result.IsString()) {
        std::string_view text = result.Str();
        // A result text starting with "[FUNCION " in any case and ending in ']' is the library's
        // error text, so it is recorded as the owner's last error.
        if (StartsWithFolded(text, "[FUNCION ") && text.ends_with(']')) return e_.ErrorValue(result);
    }
    return result;
}

Value Engine::DispatchEngine(std::string_view name, std::span<const std::string_view> args, const Value& vars) {
    // The name is folded before its index is looked up.
    return DispatchEngine(EngineFunctionIndex(Fold(name)), name, args, vars);
}

Value Engine::DispatchEngine(int index, std::string_view name, std::span<const std::string_view> args,
                             const Value& vars) {
    if (index < 0) return Error("[Funcion no implementada: " + std::string(name) + "]");
    return CallEngineFunction(*this, index, EngineArgs(args), vars);
}

// ---- Simple accumulator plans ----

Value Engine::OperandValue(const SimpleAccumulatorPlan::Operand& o, const Value& vars) {
    // A constant operand is its value; a field is looked up exactly with its nameCode, and only a
    // miss goes on to VariableValue's any-case search and VAR./SUM. resolution.
    if (!o.field) return o.value;
    if (const Value* v = vars.AsHash().Find(o.value.Str(), o.nameCode)) return *v;
    return VariableValue(o.value.Str(), vars);
}

}  // namespace tarnik::formula
