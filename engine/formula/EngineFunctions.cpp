// formula::EngineFunctions: the execution state and the seventeen engine functions (see
// EngineFunctions.h).
#include "engine/formula/EngineFunctions.h"

#include <algorithm>
#include <vector>

#include "core/file.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/value_ops.h"
#include "core/text.h"
#include "engine/TEvaluadorFormulas.h"
#include "engine/TRegistrosDetalle.h"

namespace tarnik::formula {

namespace {

// The integer part of a pushed value's number (0 when missing); an integer is its own.
int64_t IntegerOf(const Value* v) {
    // A missing value reads as 0. An integer is returned as it stands; anything else goes through
    // NumeroDeValor and keeps its integer part, so a pushed 3.7 gives 3.
    if (!v) return 0;
    if (v->IsNumber() && !v->IsDouble()) return v->Int();
    return IntegerValue(NumeroDeValor(*v));
}

// A missing value reads as false.
bool LogicalOf(const Value* v) {
    return v && IsTrue(*v);
}

// A missing value reads as nil.
Value ValueOf(const Value* v) {
    return v ? *v : Value();
}

// The map form gives an empty hash for a record or pagination field that holds anything but a
// hash.
Value MapOrEmpty(const Value& v) {
    return v.IsHash() ? v : Value::NewHash();
}

// A field of the state under its key in the map form: how a pushed value (null: missing) sets
// it, and how it reads back.
struct StateField {
    std::string_view key;
    // The setter gets null when the key is absent, so each setter decides the missing value: 0 for
    // integers, false for flags and nil for maps. These differ from the struct's initial values,
    // which is why a map taken whole reads differently from the defaults.
    void (*set)(ExecutionState&, const Value*);
    Value (*get)(const ExecutionState&);
};

// In the order of the default map.
constexpr StateField kStateFields[] = {
    {"nPaginaActual", [](ExecutionState& s, const Value* v) { s.page = IntegerOf(v); },
     [](const ExecutionState& s) { return Value(s.page); }},
    {"nTotalPaginas", [](ExecutionState& s, const Value* v) { s.pageCount = IntegerOf(v); },
     [](const ExecutionState& s) { return Value(s.pageCount); }},
    {"lTotalPaginasConocido", [](ExecutionState& s, const Value* v) { s.pageCountKnown = LogicalOf(v); },
     [](const ExecutionState& s) { return Value(s.pageCountKnown); }},
    {"lLastPageDisponible", [](ExecutionState& s, const Value* v) { s.lastPageAvailable = LogicalOf(v); },
     [](const ExecutionState& s) { return Value(s.lastPageAvailable); }},
    {"nIndiceRegistro", [](ExecutionState& s, const Value* v) { s.recordIndex = IntegerOf(v); },
     [](const ExecutionState& s) { return Value(s.recordIndex); }},
    {"nTotalRegistros", [](ExecutionState& s, const Value* v) { s.recordCount = IntegerOf(v); },
     [](const ExecutionState& s) { return Value(s.recordCount); }},
    {"hRegistroAnterior", [](ExecutionState& s, const Value* v) { s.previousRecord = ValueOf(v); },
     [](const ExecutionState& s) { return MapOrEmpty(s.previousRecord); }},
    {"hRegistroSiguiente", [](ExecutionState& s, const Value* v) { s.nextRecord = ValueOf(v); },
     [](const ExecutionState& s) { return MapOrEmpty(s.nextRecord); }},
    {"hPaginacionPorClave", [](ExecutionState& s, const Value* v) { s.pagesByKey = ValueOf(v); },
     [](const ExecutionState& s) { return MapOrEmpty(s.pagesByKey); }},
};

// Builds the map form from the fields, with keys in table order.
Value MapOfState(const ExecutionState& s) {
    Value map = Value::NewHash();
    map.AsHash().Reserve(std::size(kStateFields));
    for (const StateField& field : kStateFields) map.AsHash().Set(field.key, field.get(s));
    return map;
}

}  // namespace

// ---- Execution state ----

void ExecutionStateSlot::Set(const ExecutionState& state) {
    // A native push drops any pending map. AsMap then builds from the fields, and Get returns
    // state_ without reading. The folded index is dropped because it belonged to the previous
    // pagesByKey.
    state_ = state;
    source_ = Value();
    overDefaults_ = false;
    unread_ = false;
    pagesIndex_.Clear();
}

void ExecutionStateSlot::SetOverDefaults(const Value& hEstado) {
    Keep(hEstado, true);
}

ExecutionStateSlot& ExecutionStateSlot::operator=(const Value& map) {
    Keep(map, false);
    return *this;
}

// A non-map becomes an empty hash, so ReadSource can call AsHash without a check. Reading is
// deferred: unread_ makes the next Get parse the map. The pages index is reset because pagesByKey
// may change.
void ExecutionStateSlot::Keep(const Value& map, bool overDefaults) {
    source_ = map.IsHash() ? map : Value::NewHash();
    overDefaults_ = overDefaults;
    unread_ = true;
    pagesIndex_.Clear();
}

// Over the defaults every key is present exactly, so only the exact keys of the map count: one
// walk of its entries sets the fields they name. A map taken whole is read key by key, exactly
// and then in any letter case, and a missing key reads as nil.
void ExecutionStateSlot::ReadSource() const {
    // Starts from the struct's initial values. In the whole-map path every field is then
    // overwritten, by its key or by the setter's missing value.
    const Hash& h = source_.AsHash();
    ExecutionState s;
    if (!overDefaults_) {
        for (const StateField& field : kStateFields) {
            const Value* v = h.Find(field.key);
            // An exact lookup comes first. Only when it fails is the hash scanned for a key equal
            // in any letter case.
            field.set(s, v ? v : ScanFolded(h, Fold(field.key)));
        }
    } else {
        // Walks the map's own entries against the nine keys. A key in another letter case matches
        // nothing and leaves that field at its initial value.
        for (const Hash::Entry& entry : h) {
            std::string_view key = entry.key.Str();
            for (const StateField& field : kStateFields) {
                if (field.key != key) continue;
                field.set(s, &entry.value);
                break;
            }
        }
    }
    // Once unread_ is cleared, later Gets return this snapshot, so changes made to the map
    // afterwards are not seen.
    state_ = std::move(s);
    unread_ = false;
}

Value ExecutionStateSlot::AsMap() const {
    if (source_.IsNil()) return MapOfState(state_);
    // A whole map is returned as it was pushed, with any extra keys and original letter case.
    if (!overDefaults_) return source_;
    // The defaults come first and the pushed entries are set over them, so keys outside the nine
    // also stay in the result.
    Value merged = DefaultMap();
    for (const Hash::Entry& entry : source_.AsHash()) merged.AsHash().Set(entry.key, entry.value);
    return merged;
}

const Value* ExecutionStateSlot::PagesEntry(std::string_view key) const {
    // Get may parse a pending map first.
    const Value& map = Get().pagesByKey;
    if (!map.IsHash()) return nullptr;
    if (const Value* v = map.AsHash().Find(key)) return v;
    // The exact key is tried first. Only then is the folded index consulted, built from this map
    // and reset on every push.
    return pagesIndex_.Find(map, Fold(key));
}

Value ExecutionStateSlot::DefaultMap() {
    // Gives page 1, one known page, LASTPAGE allowed, record index -1, no records, and empty
    // hashes for the three maps.
    return MapOfState(ExecutionState{});
}

// ---- Engine functions ----

namespace {

// Reads the evaluator's slot through its owner, which may parse a pushed map on first use.
const ExecutionState& StateOf(const Engine& engine) {
    return engine.Owner().hEstadoEjecucion.Get();
}

const Value& OptionsOf(const Engine& engine) {
    return engine.Owner().hOpciones;
}

// Floors at 1: a pushed page of 0 or -3 reads as page 1.
int64_t PageNumber(const ExecutionState& s) {
    return std::max<int64_t>(1, s.page);
}

int64_t PageCount(const ExecutionState& s) {
    return std::max<int64_t>(1, s.pageCount);
}

// True only on the final record of a non-empty list: index 4 of count 5 is true, and index -1 is
// false.
bool OnLastRecord(const ExecutionState& s) {
    return s.recordIndex >= 0 && s.recordCount > 0 && s.recordIndex == s.recordCount - 1;
}

bool NonEmptyMap(const Value& v) {
    return v.IsHash() && !v.AsHash().Empty();
}

Value Page(Engine& engine, const EngineArgs&, const Value&) {
    return Value(PageNumber(StateOf(engine)));
}

Value TotalPages(Engine& engine, const EngineArgs&, const Value&) {
    return Value(PageCount(StateOf(engine)));
}

Value LastPage(Engine& engine, const EngineArgs&, const Value&) {
    const ExecutionState& s = StateOf(engine);
    // A false lastPageAvailable makes LASTPAGE false whatever the page numbers.
    if (!s.lastPageAvailable) return Value(false);
    // While the page count is not final, the last record stands in for the last page.
    if (!s.pageCountKnown) return Value(OnLastRecord(s));
    // Uses >=, so page 5 with a count of 3 is also last.
    return Value(PageNumber(s) >= PageCount(s));
}

// The key of pagination by key: the argument evaluated; a missing variable named by it is tried
// again as the formula variable "VAR." + name.
std::string PaginationKey(Engine& engine, std::string_view arg, const Value& vars) {
    // A blank argument gives the empty key, which is still looked up in pagesByKey.
    std::string_view t = Trim(arg);
    if (t.empty()) return "";
    Value key = engine.EvaluateText(t, vars);
    // Reached when the evaluator returns its not-found text, the prefix followed by a name and
    // ']'. The name is then retried as "VAR." + name; if no such variable exists, the not-found
    // text itself becomes the key.
    if (key.IsString() && key.Str().starts_with(kNotFoundPrefix) && key.Str().ends_with(']')) {
        std::string_view inner = key.Str().substr(kNotFoundPrefix.size());
        std::string name = "VAR." + std::string(inner.substr(0, inner.size() - 1));
        if (engine.FindVariable(vars, name)) key = engine.VariableValue(name, vars);
    }
    // Logical keys become "true" or "false", to match text keys in pagesByKey.
    if (key.IsLogical()) return key.Logical() ? "true" : "false";
    return ValorAString(key);
}

// The pages of a key: the integer parts above 0 of its list, without repeats, ascending.
std::vector<int64_t> PagesOfKey(const Engine& engine, const std::string& key) {
    std::vector<int64_t> pages;
    const Value* entry = engine.Owner().hEstadoEjecucion.PagesEntry(key);
    if (!entry) return pages;
    // An entry may be the page list itself, or a hash whose "aPaginas" holds it. A hash without
    // "aPaginas" is not an array and gives no pages.
    const Value* list = entry;
    if (entry->IsHash()) {
        if (const Value* inner = entry->AsHash().Find("aPaginas")) list = inner;
    }
    if (!list->IsArray()) return pages;
    // Each item keeps its integer part and items at or below 0 are dropped. Sorting and removing
    // repeats then give [2, 3] from [3, 2.5, 3, 0].
    for (const Value& item : list->AsArray()) {
        int64_t page = IntegerValue(NumeroDeValor(item));
        if (page > 0) pages.push_back(page);
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

std::vector<int64_t> PagesOfArgument(Engine& engine, const EngineArgs& a, const Value& vars) {
    return PagesOfKey(engine, PaginationKey(engine, a.At(0), vars));
}

// The 1-based position of the current page in the key's list: page 5 in [2, 5, 9] gives 2. A page
// not in the list gives 1.
int64_t PositionByKey(const Engine& engine, const std::vector<int64_t>& pages) {
    auto at = std::find(pages.begin(), pages.end(), PageNumber(StateOf(engine)));
    return at == pages.end() ? 1 : (at - pages.begin()) + 1;
}

int64_t PageCountByKey(const std::vector<int64_t>& pages) {
    // An empty list counts as one page.
    return std::max<int64_t>(1, static_cast<int64_t>(pages.size()));
}

Value PageBy(Engine& engine, const EngineArgs& a, const Value& vars) {
    return Value(PositionByKey(engine, PagesOfArgument(engine, a, vars)));
}

Value TotalPagesBy(Engine& engine, const EngineArgs& a, const Value& vars) {
    return Value(PageCountByKey(PagesOfArgument(engine, a, vars)));
}

// For an empty list the position 1 is compared with 1, so the result is true. For page 4 with [2,
// 5, 9] it is 1 >= 3, which is false.
Value LastPageBy(Engine& engine, const EngineArgs& a, const Value& vars) {
    std::vector<int64_t> pages = PagesOfArgument(engine, a, vars);
    return Value(PositionByKey(engine, pages) >= PageCountByKey(pages));
}

// Argument 0 is the prompt, 2 the default answer and 3 the length limit; argument 1 is not read.
Value AskString(Engine& engine, const EngineArgs& a, const Value& vars) {
    std::string prompt = ValorAString(engine.EvaluateText(a.At(0), vars));
    std::string answer = ValorAString(engine.EvaluateText(a.At(2), vars));
    Value limit = engine.EvaluateText(a.At(3), vars);
    // A non-numeric or negative limit becomes 0, which means no limit.
    int64_t maxLength = EsNumerico(limit) ? std::max<int64_t>(0, IntegerValue(NumeroDeValor(limit))) : 0;
    // A stored answer in the options' "hAskStringValues", found by the prompt in any letter case,
    // replaces the default.
    if (const Value* stored = engine.FindAnyCase(HGet(OptionsOf(engine), "hAskStringValues"), prompt))
        answer = ValorAString(*stored);
    // Truncation counts bytes: a limit of 3 turns "abcdef" into "abc".
    if (maxLength > 0 && static_cast<uint64_t>(maxLength) < answer.size()) answer.resize(static_cast<size_t>(maxLength));
    return Value(answer);
}

Value ProjectPath(Engine& engine, const EngineArgs& a, const Value& vars) {
    auto option = [&](std::string_view key) { return std::string(Trim(ValorAString(HGet(OptionsOf(engine), key)))); };
    std::string filePath = option("cProjectFilePath");
    std::string folder = option("cProjectPath");
    std::string fileName = option("cProjectFileName");
    bool fullPath = false;
    if (!IsBlank(a.At(0))) {
        Value flag = engine.EvaluateText(a.At(0), vars);
        // A logical result is used as it is. Otherwise the text must be a recognised truth word;
        // anything else means folder only.
        fullPath = flag.IsLogical() ? flag.Logical() : TruthWord(ValorAString(flag)).value_or(false);
    }
    // Without cProjectPath, the folder is taken from the directory part of cProjectFilePath.
    if (folder.empty() && !filePath.empty()) folder = std::string(DirectoryPart(filePath));
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (!folder.empty()) folder += kPathSeparator;
    if (!fullPath) return Value(folder);
    if (!filePath.empty()) return Value(filePath);
    return Value(folder + fileName);
}

Value Sum(Engine& engine, const EngineArgs& a, const Value& vars) {
    std::string_view expression = Trim(a.At(0));
    // A blank expression sums to 0 without evaluating anything.
    if (expression.empty()) return Value(0);
    const Value records = HGet(OptionsOf(engine), "aRegistrosDetalleRuntime");
    const int64_t length = DetailRecordCount(records);
    // With no detail records, the expression is evaluated once against the plain variables.
    if (length == 0) {
        Value v = engine.EvaluateText(expression, vars);
        return EsNumerico(v) ? NumeroDeValor(v) : Value(0);
    }
    int64_t index = StateOf(engine).recordIndex;
    // A running sum up to and including the current record: index 2 with 10 records sums records 0
    // to 2. An index beyond the list is capped at its length, and no current record sums all
    // records.
    const int64_t count = index >= 0 ? std::min(index + 1, length) : length;
    // One working copy of the variables: each record's keys are laid over it and put back after.
    Value work = ShallowCopy(vars);
    Hash& w = work.AsHash();
    const Hash& original = vars.AsHash();
    std::vector<std::pair<Value, const Value*>> laid;  // key and its original value (null: added)
    Value total(0);
    // An aborted engine stops the loop and returns the total so far.
    for (int64_t i = 0; i < count && !engine.Aborted(); ++i) {
        // Restores the previous record's keys: keys that existed in the variables get their value
        // back, and added keys are removed.
        for (auto& [key, before] : laid) {
            if (before)
                w.Set(key, *before);
            else
                w.Delete(key.Str());
        }
        laid.clear();
        const bool isRecord = ForEachDetailField(records, i, [&](const Value& key, const Value& value) {
            // The original value is looked up in the unmodified variables, not in the working
            // copy, so the pointer stays valid while the copy changes.
            laid.emplace_back(key, original.Find(key.Str()));
            w.Set(key, value);
        });
        // A slot that is not a record is skipped; its keys are undone on the next pass.
        if (!isRecord) continue;
        Value v = engine.EvaluateText(expression, work);
        if (EsNumerico(v)) total = Add(total, NumeroDeValor(v));
    }
    return AsInteger(total);
}

Value RelativeRecord(Engine& engine, std::string_view arg, const Value& record, const Value& vars) {
    // A blank argument, or a neighbour that is not a non-empty map, gives nil without evaluating.
    if (IsBlank(arg) || !NonEmptyMap(record)) return Value();
    return engine.EvaluateText(arg, TEvaluadorFormulas::HashMergeVariables(vars, record));
}

Value Previous(Engine& engine, const EngineArgs& a, const Value& vars) {
    return RelativeRecord(engine, a.At(0), StateOf(engine).previousRecord, vars);
}

Value Next(Engine& engine, const EngineArgs& a, const Value& vars) {
    return RelativeRecord(engine, a.At(0), StateOf(engine).nextRecord, vars);
}

Value RecNo(Engine& engine, const EngineArgs&, const Value&) {
    int64_t index = StateOf(engine).recordIndex;
    // Turns the 0-based index into a 1-based number; no current record gives 0.
    return Value(index >= 0 ? index + 1 : 0);
}

Value RecCount(Engine& engine, const EngineArgs&, const Value&) {
    // A negative count reads as 0.
    return Value(std::max<int64_t>(0, StateOf(engine).recordCount));
}

Value GroupChanged(Engine& engine, const EngineArgs& a, const Value& vars) {
    std::string_view arg = a.At(0);
    if (IsBlank(arg)) return Value(false);
    const ExecutionState& s = StateOf(engine);
    // The first record, or one with no previous record, counts as a change.
    if (s.recordIndex <= 0 || !NonEmptyMap(s.previousRecord)) return Value(true);
    // Copied before evaluating, because evaluation may push another state and change what s refers
    // to.
    Value previous = s.previousRecord;  // held: evaluation may push another state
    Value now = engine.EvaluateText(arg, vars);
    Value before = engine.EvaluateText(arg, TEvaluadorFormulas::HashMergeVariables(vars, previous));
    // A difference in kind alone counts as a change, before comparing values of the same kind.
    return Value(now.kind() != before.kind() || !SameKindEqual(now, before));
}

Value IsFirstRecord(Engine& engine, const EngineArgs&, const Value&) {
    return Value(StateOf(engine).recordIndex == 0);
}

Value IsLastRecord(Engine& engine, const EngineArgs&, const Value&) {
    return Value(OnLastRecord(StateOf(engine)));
}

struct EngineFunction {
    std::string_view name;
    Value (*run)(Engine&, const EngineArgs&, const Value&);
};

// Names are upper case. PAGES and TOTALPAGES run the same function, and CallEngineFunction uses
// the table positions.
constexpr EngineFunction kEngineFunctions[] = {
    {"PAGE", &Page},
    {"PAGES", &TotalPages},
    {"TOTALPAGES", &TotalPages},
    {"LASTPAGE", &LastPage},
    {"PAGEBY", &PageBy},
    {"TOTALPAGESBY", &TotalPagesBy},
    {"LASTPAGEBY", &LastPageBy},
    {"ASKSTRING", &AskString},
    {"PROJECTPATH", &ProjectPath},
    {"SUM", &Sum},
    {"PREVIOUS", &Previous},
    {"NEXT", &Next},
    {"RECNO", &RecNo},
    {"RECCOUNT", &RecCount},
    {"GROUPCHANGED", &GroupChanged},
    {"ISFIRSTRECORD", &IsFirstRecord},
    {"ISLASTRECORD", &IsLastRecord},
};

}  // namespace

int EngineFunctionIndex(std::string_view upperName) noexcept {
    // Exact match, so the caller must upper-case the name first.
    for (size_t i = 0; i < std::size(kEngineFunctions); ++i)
        if (kEngineFunctions[i].name == upperName) return static_cast<int>(i);
    return -1;
}

Value CallEngineFunction(Engine& engine, int index, const EngineArgs& args, const Value& vars) {
    // The index is not checked; it must be a non-negative result of EngineFunctionIndex.
    return kEngineFunctions[static_cast<size_t>(index)].run(engine, args, vars);
}

}  // namespace tarnik::formula
