// formula::Reader: the reading of formula texts. A formula is read straight from its text, without
// a token stream: the text is split at its weakest operator standing outside quotes and
// parentheses, and each piece is read again the same way.
//
// Exports the lexical rules (quotes, parentheses, literals, numbers, identifiers, truth words,
// function names), the splitting procedures, the nesting estimate that keeps unreadable texts out,
// and the analysis of one text (its form and its pieces) with its map form.
//
// Representation: the pieces an analysis holds are views into the text it was read from; whoever
// keeps an analysis keeps that text alive and unmoved (the evaluator keeps both in one cache entry).
// Every function here is total and pure: bad input gives an empty or "not of this form" answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "engine/formula/Plan.h"

namespace tarnik::formula {

// Nesting bounds: a text estimated to nest deeper than kMaxNesting levels, or whose length times
// nesting exceeds kMaxScanWork, is not read at all.
constexpr int kMaxNesting = 200;
constexpr size_t kMaxScanWork = size_t(16) << 20;

// Hashes texts so that caches keyed by std::string can be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <typename T>
using TextMap = std::unordered_map<std::string, std::unique_ptr<T>, TextHash, std::equal_to<>>;

// One arithmetic operand with the operator written before it (0 for the first).
struct ArithmeticPiece {
    std::string_view text;
    char op = 0;
};

// The parts of a comparison.
struct ComparisonSplit {
    std::string_view left;
    std::string_view op;
    std::string_view right;
};

// ---- Lexical helpers ----

bool IsBlankChar(char c) noexcept;
// True when `word` (upper case) stands at position i of text, in any letter case.
bool WordAt(std::string_view text, size_t i, std::string_view word) noexcept;
bool StartsWithFolded(std::string_view text, std::string_view upperPrefix) noexcept;
// The name trimmed and upper-cased: the form names are compared in when letter case is ignored.
std::string Fold(std::string_view name);
// The logical of a truth word already trimmed and upper-cased, or nothing.
std::optional<bool> TruthWordOfFolded(std::string_view word);
// The logical of a truth word ("TRUE", ".T.", "SI", "0", "" ...) in any letter case, or nothing.
std::optional<bool> TruthWord(std::string_view text);

// The value of a text literal from the characters between its delimiters.
std::string UnescapeLiteral(std::string_view inner, char quote);
bool IsCompleteTextLiteral(std::string_view text);
bool IsNumericText(std::string_view text);
// The value of a numeric-looking operand: decimals kept when it has ".", else its integer part.
Value NumericValue(std::string_view text);
// The value of a text literal or a numeric-looking operand.
Value LiteralValue(std::string_view text);
bool IsIdentifier(std::string_view text);
bool IsFunctionCall(std::string_view text);
std::string NormalizeFunctionName(std::string_view name);
// True for the names of the conditional: "IF", "IIF" and "COND" (normalised).
bool IsConditionalName(std::string_view normalisedName);

// ---- Splitting ----

std::vector<std::string_view> SplitTopLevel(std::string_view text, std::string_view separators);
std::vector<std::string_view> SplitByLogicalWord(std::string_view text, std::string_view word);
std::optional<ComparisonSplit> SplitComparison(std::string_view text);
std::vector<ArithmeticPiece> SplitArithmetic(std::string_view text, std::string_view ops, bool unaryMinus);
std::vector<std::string_view> SplitArguments(std::string_view text);
bool OuterParenthesesWrapAll(std::string_view text);
// The text trimmed, with every layer of wrapping parentheses removed.
std::string_view StripOuterParentheses(std::string_view text);

// ---- Nesting estimate ----

// An upper bound of the levels that reading and evaluating `t` nests. Linear in the text.
size_t EstimateNesting(std::string_view t);
// True when a text is within the nesting bounds and may be read.
bool ReadableFormula(std::string_view t);

// ---- Analysis ----

enum class AnalysisKind : uint8_t { Literal, Argument, Not, Or, And, Comparison, Sum, Arithmetic, Function };

// The analysis of one text, with the plan compiled from it once that is known.
struct Analysis {
    AnalysisKind kind = AnalysisKind::Argument;
    std::string_view text;
    // Or, And, Sum: the parts; Function: the arguments; Not: the negated text; Comparison: left
    // and right; Arithmetic: the operands.
    std::vector<std::string_view> parts;
    std::vector<char> ops;          // Arithmetic: the operator written before each operand (0: none)
    std::string_view comparison;    // Comparison: the operator
    std::string function;           // Function: the normalised name
    int libraryFunction = -1;       // Function: position in the library's table, set by the evaluator
    enum class Build : uint8_t { Pending, Built, Failed } build = Build::Pending;
    Ref<PlanNode> plan;              // the plan built from this text, once Built
    Value map;                       // the analysis as a map, made on first request
    // Per part, the analysis of the part's normalised text, kept by the evaluator once the part
    // has been evaluated (null until then, and for an empty part).
    std::vector<Analysis*> partAnalyses;
    // Per part judged as a condition, what its trimmed text says before anything is evaluated,
    // read by the evaluator on first use.
    enum class PartText : uint8_t { Unread, Blank, True, False, Formula };
    std::vector<PartText> partTexts;
};

// Reads `text` into `a` (whose pieces then view `text`).
void Analyse(std::string_view text, Analysis& a);
// The analysis as a map ("tipo" and the keys of its form), made once and kept in `a`.
Value AnalysisMap(Analysis& a);

}  // namespace tarnik::formula
