// formula::Plan: executable plans, the compiled form of a formula.
//
// A plan is an immutable tree of counted PlanNode objects. A node holds no pointer into the
// evaluator that compiled it nor into any cache: constants are values, names and argument texts
// are owned by the node, and an engine function or a library function is an index into its
// constant table. So a plan outlives its evaluator and any evaluator
// of the same thread runs it (counts are not atomic); subtrees are shared between the plans of
// formulas that have pieces in common.
//
// Beside the tree, a plan is handed to callers as plain maps ("tipo", "valor", "children", ...),
// one per node, built on request (PlanMap). Each such map carries its node as the map's
// companion value, so a map made by any evaluator finds its tree again without reading the map
// (NodeOfMap). A map made by hand has no companion and is converted into a temporary tree.
// Nodes never hold maps, so a map and its node form no cycle.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value.h"

namespace tarnik::formula {

enum class NodeKind : uint8_t { Value, Variable, Comparison, Not, And, Or, Sum, If, EngineFunction, Function, Unknown };
enum class CompareOp : uint8_t { Ge, Le, Eq, Ne, Diff, Gt, Lt, Other };

struct ComparisonOperator {
    std::string_view text;
    CompareOp op;
};
// The comparison operators, in the order the reader tries them at each position.
inline constexpr ComparisonOperator kComparisonOperators[] = {
    {">=", CompareOp::Ge}, {"<=", CompareOp::Le}, {"==", CompareOp::Eq}, {"!=", CompareOp::Ne},
    {"<>", CompareOp::Diff}, {">", CompareOp::Gt}, {"<", CompareOp::Lt},
};

// The operator of a comparison text; Other for a text that is none.
CompareOp ComparisonOf(std::string_view text) noexcept;

class PlanNode final : public Object {
public:
    NodeKind kind = NodeKind::Unknown;
    CompareOp op = CompareOp::Other;
    bool formulaVariable = false;   // Variable: named "VAR..." or "SUM..."
    int engineFunction = -1;        // EngineFunction: index in the engine-function table (-1: unknown name)
    int libraryFunction = -1;       // Function: position in the library's table (-1: unknown name)
    Value value;                    // Value: the constant; Variable: the name; Comparison: the
                                    // operator; functions: the name
    std::string folded;             // Variable: the name trimmed and upper-cased
    uint32_t nameCode = 0;          // Variable: KeyHash of the name (the seed is fixed for the
                                    // process), so look-ups never hash the name again
    std::vector<Ref<PlanNode>> children;      // Comparison: left, right; If: condition, true, false
    std::vector<std::string_view> arguments;  // EngineFunction: the argument texts (views of argumentTexts)

    std::string_view ClassName() const override { return "TFormulaPlanNode"; }

    // ---- Construction (each returns a finished node; nothing changes a node afterwards) ----
    static Ref<PlanNode> Constant(Value v);
    static Ref<PlanNode> Variable(std::string_view name);
    static Ref<PlanNode> Comparison(std::string_view op, Ref<PlanNode> left, Ref<PlanNode> right);
    static Ref<PlanNode> WithChildren(NodeKind kind, std::vector<Ref<PlanNode>> children);
    static Ref<PlanNode> Function(std::string_view name, std::vector<Ref<PlanNode>> children);
    static Ref<PlanNode> EngineCall(std::string_view name, std::span<const std::string_view> arguments);
    static Ref<PlanNode> Unknown();

private:
    PlanNode() = default;
    std::vector<std::string> argumentTexts_;
};

// A list of the texts.
Value TextList(std::span<const std::string_view> texts);

// The node a map made by PlanMap carries; null for any other value.
PlanNode* CompanionNode(const Value& map) noexcept;

// The tree of a plan map: the one it carries, else a conversion of the map (shared sub-maps
// converted once; a map met again on its own path, anything nested beyond `maxDepth` levels and
// any unknown "tipo" read as Unknown nodes, which evaluate to nil). Null for a non-map.
Ref<PlanNode> NodeOfMap(const Value& map, int maxDepth);

// The simple accumulator record: a conditional whose condition is comparisons (joined by
// ".AND.") and whose branches are fields or constants, evaluated without plan walks.
class SimpleAccumulatorPlan final : public Object {
public:
    struct Operand {
        bool field = false;  // field: `value` is the variable name; otherwise the constant
        Value value;
        uint32_t nameCode = 0;  // field: KeyHash of the name
    };
    struct Term {
        Operand left;
        CompareOp op = CompareOp::Other;
        Operand right;
    };
    std::vector<Term> conditions;
    Operand whenTrue, whenFalse;

    std::string_view ClassName() const override { return "TSimpleAccumulatorPlan"; }

    // The record of a plan, or null when the plan is not of that shape.
    static Ref<SimpleAccumulatorPlan> Compile(const PlanNode& plan);

private:
    SimpleAccumulatorPlan() = default;
};

// Builds and remembers the maps of plan nodes, so one node always gives the same map object.
class PlanMaps {
public:
    // The map of a node (and of its children), made on first request.
    Value MapOf(const PlanNode& node);
    void Clear() { maps_.clear(); }

private:
    Value Make(const PlanNode& node);
    std::unordered_map<const PlanNode*, Value> maps_;  // each map holds its node, so keys stay valid
};

}  // namespace tarnik::formula
