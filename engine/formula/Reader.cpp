// formula::Reader: lexical rules, splitting procedures, the nesting estimate and the analysis of
// one formula text (see Reader.h).
#include "engine/formula/Reader.h"

#include <algorithm>
#include <bit>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"

namespace tarnik::formula {

namespace {

// A name paired with the text it stands for.
struct NamedText {
    std::string_view name;
    std::string_view text;
};

// Function names that are other names' aliases.
constexpr NamedText kFunctionAliases[] = {{"MID", "SUBSTR"}, {"ATRIM", "ALLTRIM"}, {"FSTR", "TRANSFORM"}};

// Compared with texts already folded by Fold, so the entries are written upper-case.
constexpr std::string_view kTrueWords[] = {"TRUE", ".T.", "T", "YES", "SI", "S\xC3\x8D", "1"};
constexpr std::string_view kFalseWords[] = {"FALSE", ".F.", "F", "NO", "0", ""};
// Compared with names after NormalizeFunctionName, so aliases and a trailing '$' are already
// resolved.
constexpr std::string_view kConditionals[] = {"IF", "IIF", "COND"};

// Only ASCII a to z change, so bytes of multi-byte UTF-8 characters pass through untouched.
char AsciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tracks quoted stretches and parenthesis depth while a text is walked byte by byte.
class Scanner {
public:
    // True when the byte about to be fed stands at depth zero outside quotes.
    bool AtTop() const noexcept { return quote_ == 0 && depth_ == 0; }
    bool InQuote() const noexcept { return quote_ != 0; }
    size_t Depth() const noexcept { return depth_; }
    // Inside quotes only the same quote closes, so a ' inside "..." is plain text. A doubled quote
    // closes and reopens at once, which leaves the state quoted. A ')' at depth zero is ignored,
    // so stray closers never wrap the unsigned depth.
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

// Returns the first index at or after i that is not blank, or t.size().
size_t SkipLeadingSpace(std::string_view t, size_t i) noexcept {
    while (i < t.size() && IsBlankChar(t[i])) ++i;
    return i;
}

// One parenthesised stretch of a text (or the whole text) and the operators at its own depth.
struct Stretch {
    // An index into the stretches vector. The whole text, at index 0, has parent 0.
    uint32_t parent = 0;
    // Counts only the matched "(" opened directly inside this stretch.
    uint32_t children = 0;
    bool other = false;       // anything but blanks and one child
    uint8_t operators = 0;    // a bit per operator class: .OR., .AND., +, -, * or /
    uint32_t chain = 0;       // comparisons and negations since the last .OR., .AND., "," or ";"
    // The longest chain seen in the stretch.
    uint32_t chainMax = 0;
};

// Marks, per position, the "(" that the scanners pair with a ")".
std::vector<uint8_t> ClosedParentheses(std::string_view t) {
    // Pairs each ")" with the latest open "(" outside quotes. A "(" that is never closed stays 0,
    // so EstimateNesting treats it as a plain character. For "f((a)" only index 2 is marked.
    std::vector<uint8_t> closed(t.size(), 0);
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
    return closed;
}

}  // namespace

// ---- Lexical helpers ----

bool IsBlankChar(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Matches word case-insensitively against text from i. word must be upper-case and non-empty, and
// i at most text.size(). The length test comes first, so text is never read past its end, and the
// first-byte test rejects most positions cheaply.
bool WordAt(std::string_view text, size_t i, std::string_view word) noexcept {
    if (text.size() - i < word.size() || AsciiUpper(text[i]) != word[0]) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (AsciiUpper(text[i + k]) != word[k]) return false;
    return true;
}

// The prefix must be upper-case. text is not trimmed, so leading blanks make the test fail.
bool StartsWithFolded(std::string_view text, std::string_view upperPrefix) noexcept {
    return WordAt(text, 0, upperPrefix);
}

std::string Fold(std::string_view name) {
    return Upper(Trim(name));
}

// Only exact matches count, so the caller must fold first, as TruthWord does. A word in neither
// list gives nullopt.
std::optional<bool> TruthWordOfFolded(std::string_view word) {
    if (std::find(std::begin(kTrueWords), std::end(kTrueWords), word) != std::end(kTrueWords)) return true;
    if (std::find(std::begin(kFalseWords), std::end(kFalseWords), word) != std::end(kFalseWords)) return false;
    return std::nullopt;
}

std::optional<bool> TruthWord(std::string_view text) {
    return TruthWordOfFolded(Fold(text));
}

// Works in two passes. First, a doubled quote of the literal's own kind becomes one. Then
// backslash escapes are read: n, r and t become control characters, any other escaped byte is kept
// as itself, and a trailing lone backslash stays. For example, with quote ', the inner text
// it''s\n gives it's followed by a newline.
std::string UnescapeLiteral(std::string_view inner, char quote) {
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

// True only when the first closing quote that is not doubled is the last byte. For example 'a''b'
// is one literal, while 'a' + 'b' closes at index 2 and is not.
bool IsCompleteTextLiteral(std::string_view text) {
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

bool IsNumericText(std::string_view text) {
    return EsNumerico(Value(text));
}

// Without a '.' in the text the number is cut to its integer part; with one, it stays as
// TextToNumber gives it.
Value NumericValue(std::string_view text) {
    Value n = TextToNumber(Trim(text));
    return text.find('.') != std::string_view::npos ? n : IntegerPart(n);
}

// A complete quoted literal loses its outer quotes and is unescaped with its own quote kind. Any
// other text is read as a number.
Value LiteralValue(std::string_view text) {
    if (IsCompleteTextLiteral(text)) return Value(UnescapeLiteral(text.substr(1, text.size() - 2), text.front()));
    return NumericValue(text);
}

// After trimming, only ASCII letters, digits, '_', '.' and '$' are allowed, so "CLI.SALDO" and
// "DATE$" pass and any inner blank or operator fails.
bool IsIdentifier(std::string_view text) {
    std::string_view t = Trim(text);
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '$';
    });
}

// Needs a name of at least one byte before the first '(' and a ')' as the last byte. Analyse tries
// this only after all the operator splits, so "F(a) + G(b)" has already become a sum by then.
bool IsFunctionCall(std::string_view text) {
    std::string_view t = Trim(text);
    size_t open = t.find('(');
    if (open == std::string_view::npos || open < 1 || t.back() != ')') return false;
    return IsIdentifier(t.substr(0, open));
}

// Folds the name and drops one trailing '$' before the alias lookup: "mid$" gives SUBSTR, "DATE$"
// gives DTOC and "DATE" stays DATE.
std::string NormalizeFunctionName(std::string_view name) {
    std::string n = Fold(name);
    bool dollar = !n.empty() && n.back() == '$';
    if (dollar) n.pop_back();
    for (const NamedText& alias : kFunctionAliases)
        if (n == alias.name) return std::string(alias.text);
    if (dollar && n == "DATE") return "DTOC";
    return n;
}

bool IsConditionalName(std::string_view normalisedName) {
    return std::find(std::begin(kConditionals), std::end(kConditionals), normalisedName) != std::end(kConditionals);
}

// ---- Splitting ----

std::vector<std::string_view> SplitTopLevel(std::string_view text, std::string_view separators) {
    // Each byte is tested as a separator before it is fed, so separators inside quotes or
    // parentheses stay in their piece. Pieces are trimmed and empty ones are kept, so k separators
    // give k + 1 pieces. For example "a,(b,c);d" with ",;" gives "a", "(b,c)" and "d".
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

// word is upper-cased once and matched case-insensitively. After a match, i jumps to the word's
// last byte, so none of its bytes is fed. A text without the word gives one piece, the trimmed
// whole.
std::vector<std::string_view> SplitByLogicalWord(std::string_view text, std::string_view word) {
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

// Only "<", ">", "=" or "!" at top level can start a match. The table lists two-byte operators
// first, so "A >= 3" splits as "A", ">=", "3" rather than at ">". A "=" or "!" that begins no
// operator is passed over and the scan goes on.
std::optional<ComparisonSplit> SplitComparison(std::string_view text) {
    Scanner scanner;
    for (size_t i = 0; i < text.size(); ++i) {
        if (scanner.AtTop() && std::string_view("<>=!").find(text[i]) != std::string_view::npos) {
            for (const ComparisonOperator& c : kComparisonOperators) {
                if (text.substr(i).starts_with(c.text))
                    return ComparisonSplit{Trim(text.substr(0, i)), c.text, Trim(text.substr(i + c.text.size()))};
            }
        }
        scanner.Feed(text[i]);
    }
    return std::nullopt;
}

// Each piece records the operator before it, 0 for the first. Blank pieces are dropped, and no
// top-level operator gives an empty vector. With unaryMinus, a '-' seen while the piece is still
// blank stays in the piece: "-a - b" gives ("-a", 0) and ("b", '-'), and "a--b" gives ("a", 0) and
// ("-b", '-').
std::vector<ArithmeticPiece> SplitArithmetic(std::string_view text, std::string_view ops, bool unaryMinus) {
    std::vector<ArithmeticPiece> pieces;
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

// A blank argument text gives no arguments, so "F()" has zero arguments rather than one empty one.
std::vector<std::string_view> SplitArguments(std::string_view text) {
    if (IsBlank(text)) return {};
    return SplitTopLevel(text, ",;");
}

// True only when the first "(" closes at the last byte: "(a + b)" passes and "(a) + (b)" does not.
bool OuterParenthesesWrapAll(std::string_view text) {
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
std::string_view StripOuterParentheses(std::string_view text) {
    // Leading "(" may be separated by blanks, trailing ")" only by spaces. Layer k holds while the
    // k-th ")" from the end is the first one to bring the depth back to k. For "((a))" the opens
    // are 0 and 1, the closes 4 and 3, and closeOf is 4 and 3, so two layers go and "a" is left.
    // For "(a)+(b)" closeOf[0] is 2, not 6, so the text stays as it is.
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
        // The quote state and depth are taken before feeding, so a ")" inside quotes is skipped
        // and before is the depth the ")" closes from.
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

// ---- Nesting estimate ----

// Per parenthesised stretch: one level per operator class at its depth, one per comparison or
// negation in a chain, and two for the stretch itself (a stretch that only wraps another costs
// nothing).
size_t EstimateNesting(std::string_view t) {
    // Stretch 0 is the whole text. Each matched "(" opens a child stretch on path, and the next
    // ")" returns to the parent. Quoted text marks the stretch as other but is otherwise skipped.
    std::vector<uint8_t> closed = ClosedParentheses(t);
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
    // For example, in "(a + b * c)" the whole text only wraps one stretch and costs 0. The inner
    // stretch has the classes + and *, so it costs 2 + 2 + 0 = 4, and the estimate is 4.
    auto cost = [](const Stretch& s) -> size_t {
        if (!s.other && s.children == 1) return 0;
        return 2 + static_cast<size_t>(std::popcount(s.operators)) + s.chainMax;
    };
    // Stretches come after their parents, so one forward pass accumulates the depth.
    std::vector<size_t> reach(stretches.size(), 0);
    size_t deepest = 0;
    for (size_t k = 0; k < stretches.size(); ++k) {
        // A stretch's reach is its parent's reach plus the parent's own cost.
        if (k > 0) reach[k] = reach[stretches[k].parent] + cost(stretches[stretches[k].parent]);
        deepest = std::max(deepest, reach[k] + cost(stretches[k]));
    }
    return deepest;
}

// Both limits must hold: the depth against kMaxNesting, and the product of depth and length
// against kMaxScanWork, so a longer text is allowed less depth.
bool ReadableFormula(std::string_view t) {
    size_t depth = EstimateNesting(t);
    return depth <= static_cast<size_t>(kMaxNesting) && depth * t.size() <= kMaxScanWork;
}

// ---- Analysis ----

// The first rule that applies gives the form, weakest operator first.
void Analyse(std::string_view t, Analysis& a) {
    // parts are views of t, so t must outlive a. Analyse sets only the fields of the form it finds
    // and appends the arithmetic parts, so a should be fresh.
    a.text = t;
    if (IsCompleteTextLiteral(t) || IsNumericText(t)) {
        a.kind = AnalysisKind::Literal;
        return;
    }
    // The prefixes are tested on t as given, so leading blanks hide them, and "NOT " needs its
    // blank.
    bool notWord = WordAt(t, 0, "NOT ");
    bool notDots = WordAt(t, 0, ".NOT.");
    bool bang = !t.empty() && t[0] == '!';
    std::vector<std::string_view> ors = SplitByLogicalWord(t, ".OR.");
    std::vector<std::string_view> ands;
    if (ors.size() == 1) ands = SplitByLogicalWord(t, ".AND.");
    // Negation is taken only when no top-level .OR. or .AND. remains, so it binds tighter: ".NOT.
    // a .AND. b" becomes an And of ".NOT. a" and "b".
    if ((notWord || notDots || bang) && ors.size() == 1 && ands.size() == 1) {
        a.kind = AnalysisKind::Not;
        a.parts = {notWord ? t.substr(4) : notDots ? Trim(t.substr(5)) : t.substr(1)};
        return;
    }
    if (ors.size() > 1) {
        a.kind = AnalysisKind::Or;
        a.parts = std::move(ors);
        return;
    }
    if (ands.size() > 1) {
        a.kind = AnalysisKind::And;
        a.parts = std::move(ands);
        return;
    }
    // Comparison comes before sums, so "a + 1 > b" compares "a + 1" with "b".
    if (auto split = SplitComparison(t)) {
        a.kind = AnalysisKind::Comparison;
        a.parts = {split->left, split->right};
        a.comparison = split->op;
        return;
    }
    // "+" is split before "-", so "a - b + c" is a sum of "a - b" and "c". The first piece becomes
    // an arithmetic chain when it is analysed in turn.
    if (auto parts = SplitTopLevel(t, "+"); parts.size() > 1) {
        a.kind = AnalysisKind::Sum;
        a.parts = std::move(parts);
        return;
    }
    auto chain = SplitArithmetic(t, "-", true);
    if (chain.size() <= 1) chain = SplitArithmetic(t, "*/", false);
    if (chain.size() > 1) {
        a.kind = AnalysisKind::Arithmetic;
        for (const ArithmeticPiece& piece : chain) {
            a.parts.push_back(piece.text);
            a.ops.push_back(piece.op);
        }
        return;
    }
    if (IsFunctionCall(t)) {
        std::string_view call = Trim(t);
        size_t open = call.find('(');
        a.kind = AnalysisKind::Function;
        a.function = NormalizeFunctionName(call.substr(0, open));
        // The arguments are the text between the first "(" and the last byte.
        a.parts = SplitArguments(call.substr(open + 1, call.size() - open - 2));
        return;
    }
    // Anything else ends here, for example a plain name like "CLI.SALDO", or a fully parenthesised
    // "(a + b)", which fails IsFunctionCall because its "(" is at position 0.
    a.kind = AnalysisKind::Argument;
}

// The map is built once and kept in a.map, and later calls return it. kKindNames is indexed by the
// kind, so its order must match AnalysisKind. Kinds without a case below get only "tipo".
Value AnalysisMap(Analysis& a) {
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
            // Each pair is [text, operator]: the operator as a one-byte text, or a default Value
            // for the first piece, whose op is 0.
            pair.AsArray().Append(a.ops[i] ? Value(std::string_view(&a.ops[i], 1)) : Value());
            pairs.AsArray().Append(pair);
        }
        h.Set("partes", pairs);
        break;
    }
    case AnalysisKind::Function:
        h.Set("funcion", Value(a.function));
        h.Set("argumentos", TextList(a.parts));
        // "clave" repeats the normalised function name.
        h.Set("clave", Value(a.function));
        break;
    default: break;
    }
    a.map = map;
    return map;
}

}  // namespace tarnik::formula
