// formula::Plan: plan nodes, their maps and the conversion of maps made by hand (see Plan.h).
#include "engine/formula/Plan.h"

#include <algorithm>
#include <typeinfo>

#include "core/helpers.h"
#include "engine/TFuncFormulas.h"
#include "engine/formula/EngineFunctions.h"
#include "engine/formula/Reader.h"

namespace tarnik::formula {

// Exact, case-sensitive match against the table; the first hit wins. For example "<>" gives Diff
// while "!=" gives Ne, and a single "=" is not in the table, so it gives Other.
CompareOp ComparisonOf(std::string_view text) noexcept {
    for (const auto& c : kComparisonOperators)
        if (c.text == text) return c.op;
    return CompareOp::Other;
}

// Builds an array Value with one text element per view, in order, and an empty span gives an empty
// array. Reserving first keeps the array from growing step by step.
Value TextList(std::span<const std::string_view> texts) {
    Value list = Value::NewArray();
    list.AsArray().Reserve(texts.size());
    for (std::string_view t : texts) list.AsArray().Append(Value(t));
    return list;
}

// ---- Construction ----

Ref<PlanNode> PlanNode::Constant(Value v) {
    Ref<PlanNode> n(new PlanNode());
    n->kind = NodeKind::Value;
    n->value = std::move(v);
    return n;
}

// The prefix test here is case-sensitive and runs on the name as given, whereas BuildSimpleOperand
// tests the same prefixes with StartsWithFolded.
Ref<PlanNode> PlanNode::Variable(std::string_view name) {
    Ref<PlanNode> n(new PlanNode());
    n->kind = NodeKind::Variable;
    n->value = Value(name);
    n->folded = Fold(name);
    n->nameCode = KeyHash(name);
    n->formulaVariable = name.starts_with("VAR.") || name.starts_with("SUM.");
    return n;
}

// An operator text that is not in kComparisonOperators still makes a node, with op Other. Its
// value keeps the text as given, so the node's map shows it unchanged.
Ref<PlanNode> PlanNode::Comparison(std::string_view op, Ref<PlanNode> left, Ref<PlanNode> right) {
    Ref<PlanNode> n(new PlanNode());
    n->kind = NodeKind::Comparison;
    n->op = ComparisonOf(op);
    n->value = Value(op);
    n->children = {std::move(left), std::move(right)};
    return n;
}

// There is no arity check: callers must supply the child count that Make and Compile index
// directly, which is one for Not and three (condition, true, false) for If.
Ref<PlanNode> PlanNode::WithChildren(NodeKind kind, std::vector<Ref<PlanNode>> children) {
    Ref<PlanNode> n(new PlanNode());
    n->kind = kind;
    n->children = std::move(children);
    return n;
}

// The name is stored as given; libraryFunction is whatever TFuncFormulas::FunctionIndex returns
// for it.
Ref<PlanNode> PlanNode::Function(std::string_view name, std::vector<Ref<PlanNode>> children) {
    Ref<PlanNode> n = WithChildren(NodeKind::Function, std::move(children));
    n->value = Value(name);
    n->libraryFunction = TFuncFormulas::FunctionIndex(name);
    return n;
}

// The engine table is searched with the folded name, while value keeps the name as written.
Ref<PlanNode> PlanNode::EngineCall(std::string_view name, std::span<const std::string_view> arguments) {
    Ref<PlanNode> n(new PlanNode());
    n->kind = NodeKind::EngineFunction;
    n->value = Value(name);
    n->engineFunction = EngineFunctionIndex(Fold(name));
    // argumentTexts_ holds its own strings, so the caller's texts may go away after the call.
    // NodeOfMap relies on this when it passes views of a local vector.
    n->argumentTexts_.assign(arguments.begin(), arguments.end());
    // The views are taken once every text has its final place.
    n->arguments.assign(n->argumentTexts_.begin(), n->argumentTexts_.end());
    return n;
}

// Returns a node of kind Unknown with no value and no children.
Ref<PlanNode> PlanNode::Unknown() {
    return Ref<PlanNode>(new PlanNode());
}

// Only a hash whose companion is an object of dynamic type exactly PlanNode counts. Any other
// companion object gives null, so it is never cast as a node.
PlanNode* CompanionNode(const Value& map) noexcept {
    if (!map.IsHash()) return nullptr;
    const Value& companion = map.AsHash().Companion();
    if (!companion.IsObject()) return nullptr;
    Object* o = companion.AsObject();
    return typeid(*o) == typeid(PlanNode) ? static_cast<PlanNode*>(o) : nullptr;
}

// ---- Simple accumulator plans ----

namespace {

// Constants are accepted as they are. A variable is accepted only as a qualified field: its name
// must contain '.' and must not start with VAR. or SUM. in any case. For example "CLI.SALDO"
// becomes a field with its nameCode, while "SALDO" or "var.total" make the whole record fail. Any
// other kind fails.
bool BuildSimpleOperand(const PlanNode& n, SimpleAccumulatorPlan::Operand& out) {
    if (n.kind == NodeKind::Value) {
        out = {false, n.value, 0};
        return true;
    }
    if (n.kind != NodeKind::Variable) return false;
    std::string_view name = n.value.Str();
    if (name.find('.') == std::string_view::npos || StartsWithFolded(name, "VAR.") || StartsWithFolded(name, "SUM."))
        return false;
    out = {true, n.value, n.nameCode};
    return true;
}

// Plans nest at most as deep as they were built or converted, which bounds this recursion.
bool BuildConditions(const PlanNode& n, std::vector<SimpleAccumulatorPlan::Term>& out) {
    // Each comparison appends one term, and an And is flattened by recursing into its children, so
    // And(a, And(b, c)) gives three terms. Or, Not or any other kind fails. all_of stops at the
    // first failure and leaves the earlier terms in out, which Compile then discards with the
    // record.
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
                       [&](const Ref<PlanNode>& child) { return BuildConditions(*child, out); });
}

}  // namespace

// Accepts only an If whose condition yields at least one term; an And with no children passes
// BuildConditions with none, and the empty test rejects it. For example If(And(A.X > 0, A.Y ==
// "S"), A.X, 0) gives two terms, a field whenTrue and a constant whenFalse. Children 0 to 2 are
// indexed, so an If needs three.
Ref<SimpleAccumulatorPlan> SimpleAccumulatorPlan::Compile(const PlanNode& n) {
    if (n.kind != NodeKind::If) return Ref<SimpleAccumulatorPlan>();
    Ref<SimpleAccumulatorPlan> simple(new SimpleAccumulatorPlan());
    if (!BuildConditions(*n.children[0], simple->conditions) || simple->conditions.empty())
        return Ref<SimpleAccumulatorPlan>();
    if (!BuildSimpleOperand(*n.children[1], simple->whenTrue) || !BuildSimpleOperand(*n.children[2], simple->whenFalse))
        return Ref<SimpleAccumulatorPlan>();
    return simple;
}

// ---- Maps ----

Value PlanMaps::MapOf(const PlanNode& node) {
    // A cached map is returned as it is, so a node shared by several plans gets one map. Make
    // builds the children's maps through MapOf, so shared subtrees are mapped once. A map enters
    // the cache only after it is complete and carries its companion.
    if (auto it = maps_.find(&node); it != maps_.end()) return it->second;
    Value map = Make(node);
    // The companion lets CompanionNode and NodeOfMap find the tree again from the map. Because the
    // map holds its node, the pointer key stays valid while the entry lives.
    map.AsHash().SetCompanion(Value::FromObject(const_cast<PlanNode*>(&node)));
    maps_.emplace(&node, map);
    return map;
}

// Plans nest at most as deep as the evaluator lets them be built, which bounds this recursion.
Value PlanMaps::Make(const PlanNode& n) {
    // Indexed by NodeKind, so the order must match the enum. Unknown gets "", which
    // MapConverter::Read turns back into an Unknown node.
    static constexpr std::string_view kTipos[] = {"value", "variable", "comparison", "not",      "and",     "or",
                                                  "sum",   "if",       "engine_function", "function", ""};
    Value map = Value::NewHash();
    Hash& h = map.AsHash();
    h.Set("tipo", Value(kTipos[static_cast<int>(n.kind)]));
    auto childList = [&] {
        Value list = Value::NewArray();
        list.AsArray().Reserve(n.children.size());
        for (const Ref<PlanNode>& child : n.children) list.AsArray().Append(MapOf(*child));
        return list;
    };
    // The keys written here are the ones MapConverter::Read reads, so a change on one side needs
    // the same change on the other.
    switch (n.kind) {
    case NodeKind::Value: h.Set("valor", n.value); break;
    case NodeKind::Variable: h.Set("nombre", n.value); break;
    case NodeKind::Comparison:
        h.Set("left", MapOf(*n.children[0]));
        h.Set("operator", n.value);
        h.Set("right", MapOf(*n.children[1]));
        break;
    case NodeKind::Not: h.Set("child", MapOf(*n.children[0])); break;
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Sum: h.Set("children", childList()); break;
    case NodeKind::If:
        h.Set("condition", MapOf(*n.children[0]));
        h.Set("true", MapOf(*n.children[1]));
        h.Set("false", MapOf(*n.children[2]));
        break;
    // Engine-function arguments stay texts rather than child maps.
    case NodeKind::EngineFunction:
        h.Set("name", n.value);
        h.Set("arguments", TextList(n.arguments));
        break;
    case NodeKind::Function:
        h.Set("name", n.value);
        h.Set("children", childList());
        break;
    case NodeKind::Unknown: break;
    }
    return map;
}

// ---- Conversion of maps made by hand ----

namespace {

// Converts a map tree made by hand into plan nodes during one NodeOfMap call. seen_ lives only as
// long as the converter, so shared maps are recognised only within one conversion.
class MapConverter {
public:
    explicit MapConverter(int maxDepth) : maxDepth_(maxDepth) {}

    // A map that carries a node is taken as it is, without a depth check. Otherwise a non-map, or
    // a map deeper than maxDepth, becomes Unknown: with maxDepth 2, maps at depths 0, 1 and 2 are
    // read and one at depth 3 is not. A map met again reuses its node; if its null marker is still
    // set, it is on its own path and reads as Unknown.
    Ref<PlanNode> Convert(const Value& map, int depth) {
        if (PlanNode* known = CompanionNode(map)) return Ref<PlanNode>(known);
        if (!map.IsHash() || depth > maxDepth_) return PlanNode::Unknown();
        // Keyed by container identity, so two distinct maps with equal contents are converted
        // separately.
        auto [it, fresh] = seen_.try_emplace(map.ContainerId());
        if (!fresh) return it->second ? it->second : PlanNode::Unknown();  // converted, or a cycle
        Ref<PlanNode> node = Read(map, depth);
        // The entry is looked up again rather than through it, since Read inserts into seen_ and a
        // rehash would invalidate that iterator.
        seen_[map.ContainerId()] = node;
        return node;
    }

private:
    Ref<PlanNode> Read(const Value& map, int depth) {
        // A key whose value is not a map gives an Unknown child through Convert.
        auto child = [&](std::string_view key) { return Convert(HGet(map, key), depth + 1); };
        // A "children" value that is not an array gives an empty list.
        auto children = [&] {
            std::vector<Ref<PlanNode>> list;
            Value items = HGet(map, "children");
            if (items.IsArray())
                for (const Value& item : items.AsArray()) list.push_back(Convert(item, depth + 1));
            return list;
        };
        auto text = [&](std::string_view key) { return ValorAString(HGet(map, key)); };
        // The tipo names are compared exactly, so "IF" or "Value" fall through to Unknown.
        std::string tipo = text("tipo");
        if (tipo == "value") return PlanNode::Constant(HGet(map, "valor"));
        if (tipo == "variable") return PlanNode::Variable(text("nombre"));
        if (tipo == "comparison") return PlanNode::Comparison(text("operator"), child("left"), child("right"));
        if (tipo == "not") return PlanNode::WithChildren(NodeKind::Not, {child("child")});
        if (tipo == "and") return PlanNode::WithChildren(NodeKind::And, children());
        if (tipo == "or") return PlanNode::WithChildren(NodeKind::Or, children());
        if (tipo == "sum") return PlanNode::WithChildren(NodeKind::Sum, children());
        // An if node gets its three children even when the keys are absent, so Make and Compile
        // can index 0 to 2.
        if (tipo == "if") return PlanNode::WithChildren(NodeKind::If, {child("condition"), child("true"), child("false")});
        if (tipo == "function") return PlanNode::Function(text("name"), children());
        if (tipo == "engine_function") {
            // owned keeps the argument strings alive until EngineCall has copied them.
            std::vector<std::string> owned;
            Value args = HGet(map, "arguments");
            if (args.IsArray())
                for (const Value& arg : args.AsArray()) owned.push_back(ValorAString(arg));
            std::vector<std::string_view> views(owned.begin(), owned.end());
            return PlanNode::EngineCall(text("name"), views);
        }
        return PlanNode::Unknown();
    }

    int maxDepth_;
    // Maps entered: null while a map is on the current path, then its node.
    std::unordered_map<const void*, Ref<PlanNode>> seen_;
};

}  // namespace

// A non-map here gives a null Ref, unlike a nested non-map, which gives an Unknown node. Each call
// uses a fresh converter, so its depth count and cycle marks start empty.
Ref<PlanNode> NodeOfMap(const Value& map, int maxDepth) {
    if (!map.IsHash()) return Ref<PlanNode>();
    return MapConverter(maxDepth).Convert(map, 0);
}

}  // namespace tarnik::formula
