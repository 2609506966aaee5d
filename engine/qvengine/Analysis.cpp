// TQVEngine, analysis of a template's formulas: the lexical scan that registers the data variables
// the formulas name (never operators, function names, reserved words, user variables, totals or
// colour constants), the scan for AskString calls with their constant arguments evaluated, the
// answers to ask-strings, and the validation of the input against the variables used.
//
// Both scans walk the raw template data on an explicit work list (no recursion, so no nesting
// depth can exhaust the stack; a container met again inside itself is not entered twice) and look
// only at string members whose key is an expression key. Neither parses nor fails: a formula that
// is not well formed is scanned like any other text.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/helpers.h"
#include "core/name_index.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TEvaluadorFormulas.h"
#include "engine/TPlantilla.h"
#include "engine/TQVEngine.h"

namespace tarnik {

namespace {

// Keys whose string values are formulas (trimmed and lower-cased); any key ending in "formula" is
// one too. "cexpression" holds the formulas of formatted-text runs.
constexpr std::array<std::string_view, 8> kExpressionKeys = {
    "ctext", "ccontent", "csource", "ccondition", "cbreakexpression", "cpagebreakcondition", "formula", "cexpression"};
constexpr std::string_view kFormulaSuffix = "formula";

// Words that are never the group of a variable: operators, truth words, function names and the
// engine's state words.
constexpr std::array<std::string_view, 37> kReservedWords = {
    "AND", "OR", "NOT", "TRUE", "FALSE", "NULL", "NIL", "IF", "IIF", "COND", "RGB", "UPPER", "LOWER",
    "FORMATNUM", "FORMATDATE", "TRANSFORM", "MAX", "MIN", "SUM", "AVG", "COUNT", "PAGE", "PAGES",
    "TOTALPAGES", "LASTPAGE", "PAGEBY", "TOTALPAGESBY", "LASTPAGEBY", "RECNO", "RECCOUNT", "PREVIOUS",
    "NEXT", "GROUPCHANGED", "ISFIRSTRECORD", "ISLASTRECORD", "BARCODE", "CRLF"};

// Groups whose fields keep their case, and which the variable scan never registers.
constexpr std::array<std::string_view, 2> kEngineGroups = {"VAR", "SUM"};
constexpr std::string_view kColourPrefix = "QV.COLOR.";

// Keys that hold the user variables: each member's formulas belong to "VAR." + its name.
constexpr std::array<std::string_view, 2> kUserVariableKeys = {"huservars", "uservar"};
constexpr std::string_view kUserVariableGroup = "VAR.";

constexpr std::array<std::string_view, 2> kAskStringNames = {"ASKSTRING", "ASKSTRING$"};
constexpr std::string_view kAskStringKeyPrefix = "AskString_";
constexpr std::string_view kEndOfLine = "\r\n";

template <size_t N>
bool IsOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether the trimmed text equals one of the words ignoring ASCII case (no copy made).
template <size_t N>
bool IsOneOfFolded(std::string_view text, const std::array<std::string_view, N>& words) noexcept {
    const std::string_view key = Trim(text);
    return std::any_of(words.begin(), words.end(), [key](std::string_view word) { return EqualsIgnoringCase(key, word); });
}

constexpr bool IsIdentifierStart(char c) noexcept {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool IsIdentifierChar(char c) noexcept {
    return IsIdentifierStart(c) || (c >= '0' && c <= '9') || c == '.';
}

bool IsQuote(char c) noexcept { return c == '"' || c == '\''; }

// The position just past the quoted text opened at `open`, whose opening byte closes it unless a
// backslash precedes it; npos when the text ends first.
size_t SkipEscapableQuote(std::string_view text, size_t open) noexcept {
    for (size_t j = open + 1; j < text.size(); ++j)
        if (text[j] == text[open] && text[j - 1] != '\\') return j + 1;
    return std::string_view::npos;
}

// The position of the ")" that closes the "(" at `open` (quotes skipped), or npos.
size_t MatchingParenthesis(std::string_view text, size_t open) noexcept {
    int depth = 0;
    for (size_t i = open; i < text.size();) {
        char c = text[i];
        if (IsQuote(c)) {
            i = SkipEscapableQuote(text, i);
            if (i == std::string_view::npos) return i;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) return i;
        ++i;
    }
    return std::string_view::npos;
}

// The scans a walk serves, as bits.
constexpr unsigned kVariableScan = 1;
constexpr unsigned kAskStringScan = 2;

// Walks a template's data depth first on an explicit work list and calls
// onFormula(text, variable, scans) for each string value under an expression key, variable being
// the user variable whose definition holds it (starting with `variable`) and scans the bits of
// `scans` the member serves. With the ask-string scan, the members of a "hUserVars" or "userVar"
// hash are walked with variable "VAR." + their name, and a string member of such a hash serves
// the variable scan alone.
template <typename OnFormula>
void WalkFormulas(const Value& root, std::string_view variable, unsigned scans, OnFormula&& onFormula) {
    struct Frame {
        Value container;
        std::string variable;
        bool userVariableMembers;
        size_t next = 0;
        PathMark mark;
    };
    const bool userVariables = (scans & kAskStringScan) != 0;
    std::vector<Frame> stack;
    auto enter = [&](const Value& v, std::string variable, bool members) {
        if ((v.IsHash() || v.IsArray()) && !PathMark::IsOnPath(v))
            stack.push_back({v, std::move(variable), members, 0, PathMark(v)});
    };
    enter(root, std::string(variable), false);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Value& c = top.container;
        size_t length = c.IsArray() ? c.AsArray().Len() : c.AsHash().Len();
        if (top.next == length) {
            stack.pop_back();
            continue;
        }
        size_t i = top.next++;
        if (c.IsArray()) {
            enter(c.AsArray().Items()[i], top.variable, false);
            continue;
        }
        const Hash::Entry& entry = c.AsHash().Entries()[i];
        const Value& v = entry.value;
        std::string_view key = entry.key.Str();
        const bool container = v.IsHash() || v.IsArray();
        if (top.userVariableMembers && container) {
            enter(v, std::string(kUserVariableGroup) + std::string(key), false);
        } else if (userVariables && v.IsHash() && IsOneOfFolded(key, kUserVariableKeys)) {
            enter(v, top.variable, true);
        } else if (container) {
            enter(v, top.variable, false);
        } else if (v.IsString() && TQVEngine::EsClaveExpresion(entry.key)) {
            const unsigned served = top.userVariableMembers ? scans & kVariableScan : scans;
            if (served) onFormula(v, top.variable, served);
        }
    }
}

// Calls onToken(token) for each dotted identifier of a formula, quoted texts skipped: the tokens
// the variable scan registers.
template <typename OnToken>
void ForEachDottedToken(std::string_view text, OnToken&& onToken) {
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (IsQuote(c)) {
            size_t close = text.find(c, i + 1);
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else if (!IsIdentifierStart(c)) {
            ++i;
        } else {
            size_t end = i;
            while (end < text.size() && IsIdentifierChar(text[end])) ++end;
            std::string_view token = text.substr(i, end - i);
            if (token.find('.', 1) != std::string_view::npos && token.back() != '.') onToken(token);
            i = end;
        }
    }
}

// The variable scan of a walk: each distinct token registered once (registering a token again
// changes nothing), the tokens being views into the walked data, which outlives the walk.
class VariableScan {
public:
    explicit VariableScan(TQVEngine& engine) : engine_(engine) {}
    void operator()(std::string_view formula) {
        ForEachDottedToken(formula, [this](std::string_view token) {
            if (seen_.insert(token).second) engine_.RegistrarVariable(Value(token));
        });
    }

private:
    TQVEngine& engine_;
    std::unordered_set<std::string_view> seen_;
};

// The names of the used variables in the order GetVariablesUsadas reports them.
Value SortedNames(const Value& hVariablesUsadas) {
    Value names = hVariablesUsadas.IsHash() ? HashValues(hVariablesUsadas.AsHash()) : Value::NewArray();
    ArraySort(names.AsArray());
    return names;
}

}  // namespace

// ---- Lexical rules ----

bool TQVEngine::EsInicioIdentificador(char c) noexcept { return IsIdentifierStart(c); }

bool TQVEngine::EsCaracterIdentificador(char c) noexcept { return IsIdentifierChar(c); }

bool TQVEngine::EsClaveExpresion(const Value& k) {
    if (!k.IsString()) return false;
    const std::string_view key = Trim(k.Str());
    return IsOneOfFolded(key, kExpressionKeys) ||
           (key.size() >= kFormulaSuffix.size() &&
            EqualsIgnoringCase(key.substr(key.size() - kFormulaSuffix.size()), kFormulaSuffix));
}

std::string TQVEngine::NormalizarVariable(const Value& x) {
    std::string joined = ReplaceAll(EngineValueString(x), " ", "");
    std::string_view name = Trim(joined);
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return Upper(name);
    std::string_view field = name.substr(dot + 1);
    if (dot == 0 || field.empty()) return std::string();
    std::string group = Upper(name.substr(0, dot));
    return group + "." + (IsOneOf(group, kEngineGroups) ? std::string(field) : Upper(field));
}

// ---- Variable scan ----

TQVEngine& TQVEngine::AnalizarPlantilla(const Value& hData) {
    if (hData.IsHash()) AnalizarNodoPlantilla(hData);
    return *this;
}

TQVEngine& TQVEngine::AnalizarNodoPlantilla(const Value& x) {
    VariableScan scan(*this);
    WalkFormulas(x, "", kVariableScan, [&scan](const Value& formula, const std::string&, unsigned) { scan(formula.Str()); });
    return *this;
}

TQVEngine& TQVEngine::AnalizarExpresion(const Value& cFormula) {
    ForEachDottedToken(cFormula.ToStr(), [this](std::string_view token) { RegistrarVariable(Value(token)); });
    return *this;
}

// One walk for both scans; the same registrations, in the same order, as AnalizarPlantilla (for a
// hash) followed by AnalizarAskStringsNodo.
TQVEngine& TQVEngine::AnalizarFormulasPlantilla(const Value& hData) {
    if (!hData.IsHash()) return AnalizarAskStringsNodo(hData, Value(""));
    VariableScan scan(*this);
    WalkFormulas(hData, "", kVariableScan | kAskStringScan,
                 [&](const Value& formula, const std::string& variable, unsigned scans) {
                     if (scans & kVariableScan) scan(formula.Str());
                     if (scans & kAskStringScan) ExtraerAskStrings(formula, Value(variable));
                 });
    return *this;
}

TQVEngine& TQVEngine::RegistrarVariable(const Value& cToken) {
    std::string name = NormalizarVariable(cToken);
    if (name.empty()) return *this;
    std::string_view group = std::string_view(name).substr(0, name.find('.'));
    bool engineGroup = name.find('.') != std::string::npos && IsOneOf(group, kEngineGroups);
    if (engineGroup || Upper(name).starts_with(kColourPrefix) || IsOneOf(group, kReservedWords)) return *this;
    if (!hVariablesUsadas.IsHash()) hVariablesUsadas = Value::NewHash();
    Hash& used = hVariablesUsadas.AsHash();
    if (!used.Has(name)) used.Set(name, Value(Trim(EngineValueString(cToken))));
    return *this;
}

// ---- Used, missing, validation ----

bool TQVEngine::IsUsedVar(const Value& cNombre) const {
    std::string name = NormalizarVariable(cNombre);
    return !name.empty() && hVariablesUsadas.IsHash() && hVariablesUsadas.AsHash().Has(name);
}

Value TQVEngine::GetVariablesUsadas() const { return SortedNames(hVariablesUsadas); }

Value TQVEngine::GetVariablesFaltantes() const {
    auto sent = [](const Value& index, const std::string& key) { return index.IsHash() && index.AsHash().Has(key); };
    Value missing = Value::NewArray();
    Value used = GetVariablesUsadas();
    for (const Value& name : used.AsArray()) {
        std::string key = NormalizarVariable(name);
        if (!sent(hStructVarIndex, key) && !sent(hStructLineIndex, key)) missing.AsArray().Append(name);
    }
    return missing;
}

Value TQVEngine::ValidarDatos() const {
    Value missing = GetVariablesFaltantes();
    std::string message;
    if (!missing.AsArray().Empty()) {
        message = kMissingVariablesMessage;
        for (const Value& name : missing.AsArray()) {
            message += kEndOfLine;
            message += "- ";
            message += name.Str();
        }
    }
    Value record = Value::NewHash();
    record.AsHash().Set("lOk", Value(missing.AsArray().Empty()));
    record.AsHash().Set("aVariablesFaltantes", missing);
    record.AsHash().Set("cMensaje", Value(message));
    return record;
}

// ---- Ask-string scan ----

TQVEngine& TQVEngine::AnalizarAskStringsNodo(const Value& x, const Value& cVariable) {
    WalkFormulas(x, cVariable.ToStr(), kAskStringScan, [this](const Value& formula, const std::string& variable, unsigned) {
        ExtraerAskStrings(formula, Value(variable));
    });
    return *this;
}

TQVEngine& TQVEngine::ExtraerAskStrings(const Value& cFormula, const Value& cVariable) {
    std::string_view text = cFormula.ToStr();
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (IsQuote(c)) {
            size_t after = SkipEscapableQuote(text, i);
            i = after == std::string_view::npos ? text.size() : after;
            continue;
        }
        if (!IsIdentifierStart(c)) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && (IsIdentifierChar(text[end]) || text[end] == '$')) ++end;
        size_t open = end;
        bool askString = end - i >= kAskStringNames[0].size() && end - i <= kAskStringNames[1].size() &&
                         IsOneOf(Upper(text.substr(i, end - i)), kAskStringNames);
        if (askString) {
            while (open < text.size() && text[open] == ' ') ++open;
            size_t close = open < text.size() && text[open] == '(' ? MatchingParenthesis(text, open) : std::string_view::npos;
            if (close != std::string_view::npos) {
                std::string_view args = text.substr(open + 1, close - open - 1);
                RegistrarAskString(Value(text.substr(i, close + 1 - i)), SepararArgumentosAskString(Value(args)), cVariable);
                i = close + 1;
                continue;
            }
        }
        i = end;
    }
    return *this;
}

Value TQVEngine::SepararArgumentosAskString(const Value& cArgs) {
    std::string_view text = cArgs.ToStr();
    Value pieces = Value::NewArray();
    Array& out = pieces.AsArray();
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (IsQuote(c)) {
            size_t after = SkipEscapableQuote(text, i);
            i = after == std::string_view::npos ? text.size() : after;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            out.Append(Value(Trim(text.substr(start, i - start))));
            start = i + 1;
        }
        ++i;
    }
    if (!Trim(text).empty() || !out.Empty()) out.Append(Value(Trim(text.substr(start))));
    return pieces;
}

Value TQVEngine::EvaluarParametroAskString(const Value& cFormula, const Value& xDefecto) {
    Ref<TEvaluadorFormulas> evaluator = TEvaluadorFormulas::New();
    evaluator->Create();
    Value result = evaluator->EvaluarFormula(cFormula, Value::NewHash());
    evaluator->End();
    return result.IsString() && result.Str().starts_with("[") ? xDefecto : result;
}

TQVEngine& TQVEngine::RegistrarAskString(const Value& cLlamada, const Value& aArgs, const Value& cVariable) {
    auto argument = [&aArgs](int64_t position, std::string_view absent, Value fallback) {
        Value text = aArgs.IsArray() && aArgs.AsArray().Len() >= static_cast<size_t>(position)
                         ? aArgs.AsArray().At(position)
                         : Value(absent);
        return EvaluarParametroAskString(text, fallback);
    };
    std::string prompt = EngineValueString(argument(1, "\"\"", Value("")));
    Value every = argument(2, ".F.", Value(false));
    std::string fallbackValue = EngineValueString(argument(3, "\"\"", Value("")));
    Value maxLength = argument(4, "0", Value(0));

    if (!hAskStrings.IsHash()) hAskStrings = Value::NewHash();
    Hash& asks = hAskStrings.AsHash();
    std::string key;
    if (cVariable.IsString() && !IsEmpty(cVariable))
        key = cVariable.Str();
    else if (!IsBlank(prompt))
        key = prompt;
    else
        key = std::string(kAskStringKeyPrefix) + std::to_string(asks.Len() + 1);

    Value record = Value::NewHash();
    Hash& r = record.AsHash();
    r.Set("cKey", Value(key));
    r.Set("cVariable", Value(cVariable.ToStr()));
    r.Set("cPrompt", Value(prompt));
    r.Set("lAskEveryRecord", Value(every.IsLogical() && every.Logical()));
    r.Set("cDefault", Value(fallbackValue));
    r.Set("nMaxLength", Value(maxLength.IsNumber() ? std::max<int64_t>(IntegerValue(maxLength), 0) : 0));
    r.Set("cFormula", Value(cLlamada.ToStr()));
    r.Set("aArguments", aArgs.IsArray() ? aArgs : Value::NewArray());
    asks.Set(key, std::move(record));
    return *this;
}

// ---- Ask-strings for the host ----

Value TQVEngine::GetAskStrings() {
    if (!lAskStringsAnalizados) {
        // The loaded template when there is one, else one built for the purpose and ended after.
        Ref<TPlantilla> built;
        Value data = DatosPlantillaRuntime();
        if (data.IsNil()) {
            built = CrearPlantilla();
            data = built->GetData();
        }
        hAskStrings = Value::NewHash();
        AnalizarAskStringsNodo(data, Value(""));
        lAskStringsAnalizados = true;
        if (built) built->End();
    }
    return DeepCopy(hAskStrings);
}

bool TQVEngine::HasAskStrings() { return !GetAskStrings().AsHash().Empty(); }

TQVEngine& TQVEngine::SetAskStringValue(const Value& cClave, const Value& xValor) {
    std::string key(Trim(EngineValueString(cClave)));
    if (key.empty()) return *this;
    Value record = HGet(GetAskStrings(), key);
    std::string prompt = record.IsHash() ? EngineValueString(HGet(record, "cPrompt")) : key;
    if (!hOpcionesRuntime.IsHash()) hOpcionesRuntime = Value::NewHash();
    Hash& options = hOpcionesRuntime.AsHash();
    Value* answers = options.Find("hAskStringValues");
    if (!answers || !answers->IsHash()) {
        options.Set("hAskStringValues", Value::NewHash());
        answers = options.Find("hAskStringValues");
    }
    answers->AsHash().Set(prompt, xValor);
    return *this;
}

TQVEngine& TQVEngine::SetAskStringValues(const Value& hValores) {
    if (!hValores.IsHash()) return *this;
    for (const Hash::Entry& entry : hValores.AsHash()) SetAskStringValue(entry.key, entry.value);
    return *this;
}

}  // namespace tarnik
