// TContextoEjecucion: lifecycle and wiring, the layered variables map, data-variable changes
// applied through a cursor, the detail-record stack and the evaluator's execution state, the
// evaluation entry points, accumulators, continuations, warnings and progress hooks.
#include "engine/TContextoEjecucion.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/formula/Reader.h"

namespace tarnik {

namespace {

using C = TContextoEjecucion;

// Create answers an object or nothing, so it is probed by name and called directly.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Create"},
    {"Init", InvokeMember<&C::Init>},
    {"SetConectorDatos", InvokeMember<&C::SetConectorDatos>},
    {"SetEvaluador", InvokeMember<&C::SetEvaluador>},
    {"SetOpciones", InvokeMember<&C::SetOpciones>},
    {"GetOpciones", InvokeMember<&C::GetOpciones>},
    {"GetData", InvokeMember<&C::GetData>},
    {"GetVariables", InvokeMember<&C::GetVariables>},
    {"InvalidarVariables", InvokeMember<&C::InvalidarVariables>},
    {"PushVariablesLocales", InvokeMember<&C::PushVariablesLocales>},
    {"PopVariablesLocales", InvokeMember<&C::PopVariablesLocales>},
    {"PushRegistroDetalle", InvokeMember<&C::PushRegistroDetalle>},
    {"PopRegistroDetalle", InvokeMember<&C::PopRegistroDetalle>},
    {"MarcarRegistroDetalleConsumido", InvokeMember<&C::MarcarRegistroDetalleConsumido>},
    {"GetRegistrosDetalleConsumidosRuntime", InvokeMember<&C::GetRegistrosDetalleConsumidosRuntime>},
    {"SetEstadoPagina", InvokeMember<&C::SetEstadoPagina>},
    {"SincronizarEstadoEvaluador", InvokeMember<&C::SincronizarEstadoEvaluador>},
    {"EvaluarFormula", InvokeMember<&C::EvaluarFormula>},
    {"EvaluarTexto", InvokeMember<&C::EvaluarTexto>},
    {"CompilarPlanFormula", InvokeMember<&C::CompilarPlanFormula>},
    {"EvaluarPlanFormula", InvokeMember<&C::EvaluarPlanFormula>},
    {"EvaluarPlanFormulaConEstado", InvokeMember<&C::EvaluarPlanFormulaConEstado>},
    {"EvaluarFormulaConEstado", InvokeMember<&C::EvaluarFormulaConEstado>},
    {"EvaluarCondicion", InvokeMember<&C::EvaluarCondicion>},
    {"EvaluarCondicionConEstado", InvokeMember<&C::EvaluarCondicionConEstado>},
    {"CumpleCondicion", InvokeMember<&C::CumpleCondicion>},
    {"CumpleCondicionConEstado", InvokeMember<&C::CumpleCondicionConEstado>},
    {"ResetAcumuladores", InvokeMember<&C::ResetAcumuladores>},
    {"ResetAcumuladoresSeleccionados", InvokeMember<&C::ResetAcumuladoresSeleccionados>},
    {"AcumularDetalle", InvokeMember<&C::AcumularDetalle>},
    {"GetAcumuladores", InvokeMember<&C::GetAcumuladores>},
    {"SetContinuacionTabla", InvokeMember<&C::SetContinuacionTabla>},
    {"GetContinuacionTabla", InvokeMember<&C::GetContinuacionTabla>},
    {"ClearContinuacionTabla", InvokeMember<&C::ClearContinuacionTabla>},
    {"GetContinuacionesTabla", InvokeMember<&C::GetContinuacionesTabla>},
    {"AddAviso", InvokeMember<&C::AddAviso>},
    {"GetAvisos", InvokeMember<&C::GetAvisos>},
    {"DescartarObjeto", InvokeMember<&C::DescartarObjeto>},
    {"GetDescartados", InvokeMember<&C::GetDescartados>},
    {"SetErrorCriticoComposicion", InvokeMember<&C::SetErrorCriticoComposicion>},
    {"HasErrorCriticoComposicion", InvokeMember<&C::HasErrorCriticoComposicion>},
    {"GetErrorCriticoComposicion", InvokeMember<&C::GetErrorCriticoComposicion>},
    {"CapaActiva", InvokeMember<&C::CapaActiva>},
    {"GetModoEjecucion", InvokeMember<&C::GetModoEjecucion>},
    {"EsModoDisenador", InvokeMember<&C::EsModoDisenador>},
    {"TieneProgreso", InvokeMember<&C::TieneProgreso>},
    {"InformarRegistroExaminado", InvokeMember<&C::InformarRegistroExaminado>},
    {"InformarPaginaGenerada", InvokeMember<&C::InformarPaginaGenerada>},
};
static_assert(DistinctNames(kOwnMethods));

constexpr std::string_view kSumPrefix = "SUM.";
constexpr std::string_view kVarPrefix = "VAR.";
constexpr std::string_view kInvalidCondition = "condicion no valida";
// A condition slot of the per-record memo not evaluated yet.
constexpr int8_t kNotEvaluated = -1;

// The integer part of a number; anything else gives the fallback.
int64_t IntPart(const Value& v, int64_t fallback) {
    return v.IsNumber() ? IntegerValue(v) : fallback;
}

Value MapOrNew(const Value& v) {
    return v.IsHash() ? v : Value::NewHash();
}

// The entries of option `key` whose value is a map, as (name, definition) pairs in order.
template <typename F>
void ForEachDefinition(const Value& hOpciones, std::string_view key, F&& f) {
    Value definitions = HGet(hOpciones, key);
    if (!definitions.IsHash()) return;
    for (const Hash::Entry& entry : definitions.AsHash())
        if (entry.value.IsHash()) f(entry.key.Str(), entry.value);
}

std::string FormulaText(const Value& definition) {
    return ValorAString(HGet(definition, "formula", Value("")));
}

std::string Prefixed(std::string_view prefix, std::string_view name) {
    std::string out(prefix);
    out.append(name);
    return out;
}

Value ResultMap(std::initializer_list<std::pair<std::string_view, Value>> entries) {
    Value out = Value::NewHash();
    for (const auto& [key, value] : entries) out.AsHash().Set(key, value);
    return out;
}

}  // namespace

// ---- Lifecycle and wiring ----

constinit const MethodTable TContextoEjecucion::kMethods{kOwnMethods, &Object::kMethods};

Ref<TContextoEjecucion> TContextoEjecucion::New(const Value& oConectorDatos, const Value& oEvaluador,
                                                const Value& hOpciones) {
    Ref<TContextoEjecucion> context(new TContextoEjecucion());
    context->Init(oConectorDatos, oEvaluador, hOpciones);
    return context;
}

TContextoEjecucion& TContextoEjecucion::Init(const Value& oConectorDatos, const Value& oEvaluador,
                                             const Value& hOpciones) {
    End();
    this->oConectorDatos = Ref<TConectorDatos>(ObjectAs<TConectorDatos>(oConectorDatos));
    this->oEvaluador = Ref<TEvaluadorFormulas>(ObjectAs<TEvaluadorFormulas>(oEvaluador));
    this->hOpciones = MapOrNew(hOpciones);
    return *this;
}

void TContextoEjecucion::End() {
    oConectorDatos.reset();
    oEvaluador.reset();
    aAvisos = Value::NewArray();
    aDescartados = Value::NewArray();
    hOpciones = Value::NewHash();
    aVariablesLocales = Value::NewArray();
    hAcumuladores = Value::NewHash();
    hAccumulatorFormulaPlans = Value::NewHash();
    aAccumulatorRuntimePlans.clear();
    hVariablesCache = Value();
    hDataVarRuntimeCache = Value::NewHash();
    nDataVarChangeCursor = 0;
    nDataVarActiveIndex = -1;
    nDataVarChangesCount = -1;
    lDataVarChangesOrdered.reset();
    changes_.clear();
    nPaginaActual = 1;
    nTotalPaginas = 1;
    ResetRecordState();
    nUltimoRegistroConsumido = -1;
    hConsumoTablas = Value::NewHash();
    hContinuacionesTabla = Value::NewHash();
    cErrorCriticoComposicion.clear();
    lCreated = false;
    base_ = Value();
    baseStale_ = true;
    prefix_ = Value();
    prefixStale_ = true;
    prefixTotals_.clear();
    prefixTotalPositions_.clear();
    reusable_ = Value();
    reusableTotals_.clear();
    prefixTotalSlots_ = TotalSlots();
    accumulatorTotals_ = TotalSlots();
    conditionMemo_.clear();
}

TContextoEjecucion* TContextoEjecucion::Create() {
    if (!oConectorDatos || !oEvaluador) return nullptr;
    oEvaluador->SetOpciones(hOpciones);
    aAvisos = Value::NewArray();
    aDescartados = Value::NewArray();
    aVariablesLocales = Value::NewArray();
    // The initial totals and continuations are copied: the options that carried them may serve
    // another page run, which must start from the same figures, not from ours.
    Value initialTotals = HGet(hOpciones, "hAcumuladoresIniciales");
    hAcumuladores = initialTotals.IsHash() ? DeepCopy(initialTotals) : Value::NewHash();
    Value continuations = HGet(hOpciones, "hContinuacionesTabla");
    hContinuacionesTabla = continuations.IsHash() ? DeepCopy(continuations) : Value::NewHash();
    cErrorCriticoComposicion.clear();
    ResetRecordState();
    nUltimoRegistroConsumido = -1;
    hConsumoTablas = Value::NewHash();
    baseStale_ = true;
    nPaginaActual = std::max<int64_t>(1, IntPart(HGet(hOpciones, "nPaginaActualRuntime"), 1));
    nTotalPaginas = std::max<int64_t>(1, IntPart(HGet(hOpciones, "nTotalPaginasRuntime"), 1));
    InvalidarVariables();
    PrepareAccumulatorRuntimePlans();
    lCreated = true;
    return this;
}

TContextoEjecucion& TContextoEjecucion::SetConectorDatos(const Value& o) {
    oConectorDatos = Ref<TConectorDatos>(ObjectAs<TConectorDatos>(o));
    baseStale_ = true;
    return InvalidarVariables();
}

TContextoEjecucion& TContextoEjecucion::SetEvaluador(const Value& o) {
    oEvaluador = Ref<TEvaluadorFormulas>(ObjectAs<TEvaluadorFormulas>(o));
    hAccumulatorFormulaPlans = Value::NewHash();
    aAccumulatorRuntimePlans.clear();
    lEvaluatorStateSynchronized = false;
    if (oEvaluador) oEvaluador->SetOpciones(hOpciones);
    return InvalidarVariables();
}

TContextoEjecucion& TContextoEjecucion::SetOpciones(const Value& h) {
    hOpciones = MapOrNew(h);
    aAccumulatorRuntimePlans.clear();
    lEvaluatorStateSynchronized = false;
    if (oEvaluador) oEvaluador->SetOpciones(hOpciones);
    baseStale_ = true;
    return InvalidarVariables();
}

Value TContextoEjecucion::GetData() const {
    return oConectorDatos ? oConectorDatos->GetData() : Value::NewHash();
}

// ---- Variables ----

TContextoEjecucion& TContextoEjecucion::InvalidarVariables() {
    hVariablesCache = Value();
    if (oEvaluador) oEvaluador->ClearResolvedVariableCache();
    return *this;
}

// Connector variables, then the changes in force laid over them in any letter case.
void TContextoEjecucion::BuildBaseLayer() {
    Value connector = oConectorDatos ? oConectorDatos->GetVariables() : Value();
    base_ = TEvaluadorFormulas::HashMergeVariables(Value::NewHash(), connector);
    base_ = TEvaluadorFormulas::HashMergeVariables(base_, hDataVarRuntimeCache);
    baseStale_ = false;
    baseChangesVersion_ = changesVersion_;
    prefixStale_ = true;
    ++nBaseBuilds;
}

// The base layer, then "VAR." + user variable holding its formula text and "SUM." + accumulator
// holding its total (0 here; GetVariables sets the current totals). Its keys never change
// afterwards, so the pointers to the totals stay valid until the next build.
void TContextoEjecucion::BuildPrefixLayer() {
    prefix_ = TEvaluadorFormulas::HashMerge(base_, Value());
    Hash& out = prefix_.AsHash();
    ForEachDefinition(hOpciones, "hUserVars", [&](std::string_view name, const Value& definition) {
        out.Set(Prefixed(kVarPrefix, name), Value(FormulaText(definition)));
    });
    std::vector<std::string> totals;
    ForEachDefinition(hOpciones, "hAcumVars", [&](std::string_view name, const Value&) {
        totals.push_back(Prefixed(kSumPrefix, name));
        out.Set(totals.back(), Value(0));
    });
    prefixTotals_.clear();
    prefixTotalPositions_.clear();
    const std::vector<Hash::Entry>& layer = out.Entries();
    for (const std::string& key : totals) {
        prefixTotals_.push_back(out.Find(key));
        prefixTotalPositions_.push_back(static_cast<size_t>(
            std::find_if(layer.begin(), layer.end(), [&](const Hash::Entry& e) { return e.key.Str() == key; }) -
            layer.begin()));
    }
    prefixFolded_.clear();
    hiddenKeys_.clear();
    hidden_.clear();
    reusable_ = Value();
    size_t position = 0;
    for (const Hash::Entry& entry : out) prefixFolded_.emplace(formula::Fold(entry.key.Str()), position++);
    prefixTotalSlots_.Assign(std::move(totals));
    prefixStale_ = false;
    ++nPrefixBuilds;
}

// The positions of prefix_ that a local map's keys hide (folded alike), sorted. Records of one
// list share their keys, so the answer for the last keys asked about is kept and reused while the
// keys are the same.
const std::vector<size_t>& TContextoEjecucion::HiddenByLocal(const Hash& local) {
    const std::vector<Hash::Entry>& entries = local.Entries();
    const bool sameKeys = std::equal(entries.begin(), entries.end(), hiddenKeys_.begin(), hiddenKeys_.end(),
                                     [](const Hash::Entry& entry, const std::string& key) { return entry.key.Str() == key; });
    if (sameKeys) return hidden_;
    hiddenKeys_.clear();
    hidden_.clear();
    reusable_ = Value();
    for (const Hash::Entry& entry : entries) {
        hiddenKeys_.emplace_back(entry.key.Str());
        auto [first, last] = prefixFolded_.equal_range(formula::Fold(entry.key.Str()));
        for (auto it = first; it != last; ++it) hidden_.push_back(it->second);
    }
    std::sort(hidden_.begin(), hidden_.end());
    return hidden_;
}

// HashMergeVariables(prefix_, local), finding the variables the local map hides through the
// folded keys kept with the layer instead of folding every key of the layer. The entries are
// collected (keys keep their hash codes) and the new map's index is built once.
Value TContextoEjecucion::MergeOverPrefix(const Value& local) {
    const std::vector<size_t>& hidden = HiddenByLocal(local.AsHash());
    const std::vector<Hash::Entry>& layer = prefix_.AsHash().Entries();
    std::vector<Hash::Entry> entries;
    entries.reserve(layer.size() + local.AsHash().Len());
    if (hidden.empty()) {
        entries = layer;
    } else {
        auto next = hidden.begin();
        for (size_t i = 0; i < layer.size(); ++i) {
            if (next != hidden.end() && *next == i) {
                while (next != hidden.end() && *next == i) ++next;
                continue;
            }
            entries.push_back(layer[i]);
        }
    }
    entries.insert(entries.end(), local.AsHash().begin(), local.AsHash().end());
    Value merged = Value::NewHash();
    merged.AsHash().Adopt(std::move(entries));
    return merged;
}

// The current totals (0 when absent) into the prefixed layer's "SUM." entries.
void TContextoEjecucion::RefreshPrefixTotals() {
    const std::vector<Value*>& totals = prefixTotalSlots_.In(hAcumuladores);
    for (size_t i = 0; i < prefixTotals_.size(); ++i) *prefixTotals_[i] = totals[i] ? *totals[i] : Value(0);
}

namespace {

bool SameKeys(const Hash& a, const Hash& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Hash::Entry& x, const Hash::Entry& y) { return x.key.Str() == y.key.Str(); });
}

}  // namespace

// The prefixed layer with the local maps merged over it, outermost first, in a new map: the
// prefixed layer changes in place, so it is never handed out itself. Two local maps over the same
// keys (a table's record pushed over another record of the table) merge as the inner one alone:
// each of its keys hides the outer map's entry of that key as it hides the prefixed layer's.
Value TContextoEjecucion::MergeLocals(const Array& locals) {
    RefreshPrefixTotals();
    if (locals.Empty()) return TEvaluadorFormulas::HashMerge(prefix_, Value());
    if (locals.Len() == 2 && SameKeys(locals.At(1).AsHash(), locals.At(2).AsHash())) return MergeOverPrefix(locals.At(2));
    Value vars = MergeOverPrefix(locals.At(1));
    for (size_t i = 2; i <= locals.Len(); ++i)
        vars = TEvaluadorFormulas::HashMergeVariables(vars, locals.At(static_cast<int64_t>(i)));
    return vars;
}

// MergeOverPrefix(local), in the map kept from the previous build when that is still ours alone
// and was built over the same keys: only the totals and the local map's values are set again.
Value TContextoEjecucion::MergeOverPrefixReusing(const Value& local) {
    HiddenByLocal(local.AsHash());  // drops reusable_ when the keys differ from the last ones
    if (!reusable_.IsHash() || reusable_.IsShared() || reusable_.AsHash().KeyVersion() != reusableKeyVersion_)
        return MergeLocals(aVariablesLocales.AsArray());
    std::vector<Hash::Entry>& entries = reusable_.AsHash().Entries();
    const std::vector<Value*>& totals = prefixTotalSlots_.In(hAcumuladores);
    for (const auto& [total, position] : reusableTotals_)
        entries[position].value = totals[total] ? *totals[total] : Value(0);
    const std::vector<Hash::Entry>& fields = local.AsHash().Entries();
    const size_t first = entries.size() - fields.size();
    for (size_t i = 0; i < fields.size(); ++i) entries[first + i].value = fields[i].value;
    ++nVariablesReused;
    return reusable_;
}

// Keeps a map MergeOverPrefix(local) built, with the places of the totals it shows, for the next
// record; a map with other entries (plain-name user variables) is not kept.
void TContextoEjecucion::RememberReusable(const Value& vars, const Value& local) {
    if (vars.AsHash().Len() != prefix_.AsHash().Len() - hidden_.size() + local.AsHash().Len()) {
        reusable_ = Value();
        return;
    }
    reusableKeyVersion_ = vars.AsHash().KeyVersion();
    if (reusable_.ContainerId() == vars.ContainerId()) return;
    reusableTotals_.clear();
    for (size_t total = 0; total < prefixTotalPositions_.size(); ++total) {
        const size_t position = prefixTotalPositions_[total];
        const auto before = std::lower_bound(hidden_.begin(), hidden_.end(), position);
        if (before != hidden_.end() && *before == position) continue;
        reusableTotals_.emplace_back(total, position - static_cast<size_t>(before - hidden_.begin()));
    }
    reusable_ = vars;
}

// Built in this order, each step over the earlier ones: the base layer; "VAR." + user variable
// holding its formula text; "SUM." + accumulator holding its total in hAcumuladores (exact key),
// or 0; the local maps, outermost first (the current record is the innermost while pushed),
// replacing variables in any letter case; then each user variable not yet an exact key under its
// plain name, holding its value evaluated against the map built so far (so it sees the user
// variables before it). The first three steps are the prefixed layer, kept between builds.
Value TContextoEjecucion::GetVariables() {
    if (hVariablesCache.IsHash()) return hVariablesCache;
    VariablesDataVarRuntime();
    if (baseStale_ || baseChangesVersion_ != changesVersion_) BuildBaseLayer();
    if (prefixStale_) BuildPrefixLayer();
    const Array& locals = aVariablesLocales.AsArray();
    Value vars = locals.Len() == 1 ? MergeOverPrefixReusing(locals.At(1)) : MergeLocals(locals);
    if (oEvaluador) {
        ForEachDefinition(hOpciones, "hUserVars", [&](std::string_view name, const Value& definition) {
            if (vars.AsHash().Has(name)) return;
            std::string formula = FormulaText(definition);
            Value value = IsBlank(formula) ? Value("") : oEvaluador->EvaluarFormula(Value(formula), vars);
            vars.AsHash().Set(name, std::move(value));
        });
    }
    if (locals.Len() == 1) RememberReusable(vars, locals.At(1));
    ++nVariablesBuilds;
    hVariablesCache = vars;
    return vars;
}

TContextoEjecucion& TContextoEjecucion::PushVariablesLocales(const Value& h) {
    aVariablesLocales.AsArray().Append(MapOrNew(h));
    return InvalidarVariables();
}

TContextoEjecucion& TContextoEjecucion::PopVariablesLocales() {
    Array& locals = aVariablesLocales.AsArray();
    if (!locals.Empty()) locals.Delete(static_cast<int64_t>(locals.Len()));
    return InvalidarVariables();
}

// ---- Data-variable changes ----

// The change list is read once per length: its map entries sorted by record index, stable, so
// entries for one index keep their list order. Whatever order the host sent them in, they are
// then applied through the cursor as records advance, never again from scratch per record.
void TContextoEjecucion::ReadDataVarChanges(const Value& list) {
    changes_.clear();
    bool ordered = true;
    int64_t previous = std::numeric_limits<int64_t>::min();
    for (const Value& entry : list.AsArray()) {
        if (!entry.IsHash()) continue;
        int64_t index = IntPart(HGet(entry, "nIndiceDetalle"), 0);
        if (index < previous) ordered = false;
        previous = index;
        changes_.push_back({index, HGet(entry, "hVariables")});
    }
    lDataVarChangesOrdered = ordered;
    if (!ordered)
        std::stable_sort(changes_.begin(), changes_.end(),
                         [](const DataVarChange& a, const DataVarChange& b) { return a.index < b.index; });
}

// The current record, else the highest consumed one, else the run's first record.
int64_t TContextoEjecucion::ActiveChangeIndex() const {
    if (nIndiceRegistro >= 0) return nIndiceRegistro;
    if (nUltimoRegistroConsumido >= 0) return nUltimoRegistroConsumido;
    return std::max<int64_t>(0, IntPart(HGet(hOpciones, "nRegistroBase"), 0));
}

const Value& TContextoEjecucion::VariablesDataVarRuntime() {
    Value list = HGet(hOpciones, "aDataVarChangesRuntime");
    if (!list.IsArray()) {
        if (!hDataVarRuntimeCache.AsHash().Empty()) {
            hDataVarRuntimeCache = Value::NewHash();
            ++changesVersion_;
        }
        return hDataVarRuntimeCache;
    }
    const int64_t active = ActiveChangeIndex();
    const auto length = static_cast<int64_t>(list.AsArray().Len());
    if (length != nDataVarChangesCount || !lDataVarChangesOrdered) {
        hDataVarRuntimeCache = Value::NewHash();
        nDataVarChangeCursor = 0;
        nDataVarActiveIndex = -1;
        nDataVarChangesCount = length;
        ReadDataVarChanges(list);
        ++changesVersion_;
    }
    if (active < nDataVarActiveIndex) {
        hDataVarRuntimeCache = Value::NewHash();
        nDataVarChangeCursor = 0;
        ++changesVersion_;
    }
    const auto count = static_cast<int64_t>(changes_.size());
    while (nDataVarChangeCursor < count && changes_[nDataVarChangeCursor].index <= active) {
        const Value& variables = changes_[nDataVarChangeCursor].variables;
        if (variables.IsHash())
            for (const Hash::Entry& entry : variables.AsHash()) hDataVarRuntimeCache.AsHash().Set(entry.key, entry.value);
        ++nDataVarChangeCursor;
        ++changesVersion_;
    }
    nDataVarActiveIndex = active;
    return hDataVarRuntimeCache;
}

// ---- Records and pages ----

void TContextoEjecucion::ResetRecordState() {
    nIndiceRegistro = -1;
    nTotalRegistros = 0;
    hRegistroAnterior = Value::NewHash();
    hRegistroSiguiente = Value::NewHash();
    lEvaluatorStateSynchronized = false;
}

TContextoEjecucion& TContextoEjecucion::PushRegistroDetalle(const Value& hRegistro, const Value& nIndice,
                                                            const Value& nTotal, const Value& hAnterior,
                                                            const Value& hSiguiente) {
    nIndiceRegistro = std::max<int64_t>(0, IntPart(nIndice, 0));
    nTotalRegistros = std::max<int64_t>(0, IntPart(nTotal, 0));
    hRegistroAnterior = MapOrNew(hAnterior);
    hRegistroSiguiente = MapOrNew(hSiguiente);
    lEvaluatorStateSynchronized = false;
    PushVariablesLocales(hRegistro);
    SincronizarEstadoEvaluador();
    return *this;
}

// The record state is not stacked: after a pop no record is current, even under an outer push.
TContextoEjecucion& TContextoEjecucion::PopRegistroDetalle() {
    PopVariablesLocales();
    ResetRecordState();
    return *this;
}

TContextoEjecucion& TContextoEjecucion::MarcarRegistroDetalleConsumido(const Value& nIndice, const Value& cTabla) {
    const int64_t index = IntPart(nIndice, -1);
    nUltimoRegistroConsumido = std::max(nUltimoRegistroConsumido, index);
    if (const std::string_view table = cTabla.ToStr(); !table.empty()) {
        Hash& tables = hConsumoTablas.AsHash();
        tables.Set(table, Value(std::max(index, IntPart(tables.GetOr(table, Value()), -1))));
    }
    return InvalidarVariables();
}

int64_t TContextoEjecucion::GetRegistrosDetalleConsumidosRuntime() const {
    const int64_t base = std::max<int64_t>(0, IntPart(HGet(hOpciones, "nRegistroBase"), 0));
    return nUltimoRegistroConsumido >= base ? nUltimoRegistroConsumido - base + 1 : 0;
}

TContextoEjecucion& TContextoEjecucion::SetEstadoPagina(const Value& nPagina, const Value& nTotal) {
    nPaginaActual = std::max<int64_t>(1, IntPart(nPagina, 1));
    nTotalPaginas = std::max<int64_t>(1, IntPart(nTotal, 1));
    lEvaluatorStateSynchronized = false;
    InvalidarVariables();
    SincronizarEstadoEvaluador();
    return *this;
}

formula::ExecutionState TContextoEjecucion::NativeState() const {
    formula::ExecutionState state;
    state.page = nPaginaActual;
    state.pageCount = nTotalPaginas;
    const Value* known = hOpciones.AsHash().Find("lTotalPaginasConocido");
    state.pageCountKnown = !known || (known->IsLogical() && known->Logical());
    state.recordIndex = nIndiceRegistro;
    state.recordCount = nTotalRegistros;
    state.previousRecord = hRegistroAnterior;
    state.nextRecord = hRegistroSiguiente;
    state.pagesByKey = MapOrNew(HGet(hOpciones, "hPaginacionPorClaveRuntime"));
    return state;
}

// The plain state is pushed natively (no map built) and only when page or record changed. A map
// of extra entries always goes through the map form, and leaves the state unsynchronized so the
// next plain synchronization restores the normal state.
void TContextoEjecucion::SincronizarEstadoEvaluador(const Value& hEstadoExtra) {
    if (!oEvaluador) return;
    const bool extra = hEstadoExtra.IsHash();
    if (!extra && lEvaluatorStateSynchronized) return;
    ++nStatePushes;
    if (!extra) {
        oEvaluador->SetEstado(NativeState());
        lEvaluatorStateSynchronized = true;
        return;
    }
    formula::ExecutionStateSlot slot;
    slot.Set(NativeState());
    Value state = slot.AsMap();
    for (const Hash::Entry& entry : hEstadoExtra.AsHash()) state.AsHash().Set(entry.key, entry.value);
    oEvaluador->SetEstadoEjecucion(state);
    lEvaluatorStateSynchronized = false;
}

// ---- Evaluation ----

Value TContextoEjecucion::EvaluarFormula(const Value& cFormula) {
    if (!oEvaluador) return cFormula;
    SincronizarEstadoEvaluador();
    return oEvaluador->Evaluar(cFormula, GetVariables());
}

Value TContextoEjecucion::EvaluarTexto(const Value& cFormula) {
    if (!oEvaluador) return cFormula;
    SincronizarEstadoEvaluador();
    return Value(oEvaluador->EvaluarTexto(cFormula, GetVariables()));
}

Value TContextoEjecucion::CompilarPlanFormula(const Value& cFormula) {
    return oEvaluador ? oEvaluador->CompileFormulaPlan(cFormula) : Value();
}

Value TContextoEjecucion::EvaluarPlanFormula(const Value& hPlan, const Value& cFormula) {
    if (!oEvaluador) return cFormula;
    SincronizarEstadoEvaluador();
    Value vars = GetVariables();
    oEvaluador->ResetLastError();
    return hPlan.IsHash() ? oEvaluador->EvaluateFormulaPlan(hPlan, vars) : oEvaluador->Evaluar(cFormula, vars);
}

Value TContextoEjecucion::EvaluarPlanFormulaConEstado(const Value& hPlan, const Value& cFormula) {
    Value value = EvaluarPlanFormula(hPlan, cFormula);
    const bool error = oEvaluador && oEvaluador->EsResultadoError(cFormula, value);
    std::string text = error ? oEvaluador->GetLastError() : std::string();
    if (error) AddAviso(Value("Error de formula: " + ValorAString(cFormula) + " -> " + text));
    return ResultMap({{"valor", value}, {"lError", Value(error)}, {"cError", Value(text)}});
}

// A condition fails as invalid when any part of it met an error, even a part that did not decide
// the outcome. The evaluator is back in the normal state afterwards, whatever happened.
Value TContextoEjecucion::EvaluarCondicionConEstado(const Value& cFormula, const Value& hEstadoExtra) {
    if (!oEvaluador)
        return ResultMap({{"lVisible", Value(true)}, {"cMotivo", Value("")}, {"lError", Value(false)},
                          {"cError", Value("")}});
    SincronizarEstadoEvaluador(hEstadoExtra);
    Value vars = GetVariables();
    oEvaluador->ResetLastError();
    Value answer = oEvaluador->EvaluarCondicion(cFormula, vars);
    bool visible = false;
    Value reason(kInvalidCondition);
    if (answer.IsHash()) {
        visible = HGet(answer, "lVisible").ToLogical();
        reason = HGet(answer, "cMotivo", Value(""));
    }
    const bool error = oEvaluador->EsResultadoError();
    std::string text = error ? oEvaluador->GetLastError() : std::string();
    if (error) {
        visible = false;
        reason = Value(kInvalidCondition);
    }
    SincronizarEstadoEvaluador();
    return ResultMap({{"lVisible", Value(visible)}, {"cMotivo", reason}, {"lError", Value(error)},
                      {"cError", Value(text)}});
}

bool TContextoEjecucion::CumpleCondicion(const Value& cFormula) {
    if (!oEvaluador) return true;
    SincronizarEstadoEvaluador();
    return oEvaluador->CumpleCondicion(cFormula, GetVariables());
}

bool TContextoEjecucion::CumpleCondicionConEstado(const Value& cFormula, const Value& hEstadoExtra) {
    Value visible = HGet(EvaluarCondicionConEstado(cFormula, hEstadoExtra), "lVisible");
    return visible.IsLogical() && visible.Logical();
}

// ---- Accumulators ----

// Plans are compiled once per formula text for the context's life (only SetEvaluador drops them).
TContextoEjecucion::AccumulatorEntry TContextoEjecucion::PrepareAccumulator(std::string_view name,
                                                                           const Value& definition) {
    AccumulatorEntry entry;
    entry.name = Prefixed(kSumPrefix, name);
    entry.formula = formula::KeptFormula(FormulaText(definition));
    const std::string& text = entry.formula.Text();
    Hash& plans = hAccumulatorFormulaPlans.AsHash();
    if (const Value* known = plans.Find(text)) {
        entry.plan = *known;
    } else {
        Value plan = oEvaluador->CompileFormulaPlan(Value(text));
        entry.plan = plan.IsHash() ? plan : Value(false);
        plans.Set(text, entry.plan);
    }
    if (entry.plan.IsHash()) entry.node = oEvaluador->PlanNodeOf(entry.plan);
    entry.hasPlan = static_cast<bool>(entry.node);
    if (!entry.hasPlan) return entry;
    entry.conditional = HGet(entry.plan, "tipo").ToStr() == "if" && entry.node &&
                        entry.node->kind == formula::NodeKind::If && entry.node->children.size() == 3;
    if (!entry.conditional) return entry;
    // Equal conditions serialise alike, so accumulators sharing one evaluate it once per record.
    entry.conditionKey = Serialize(HGet(entry.plan, "condition"));
    entry.simple = Ref<formula::SimpleAccumulatorPlan>(
        ObjectAs<formula::SimpleAccumulatorPlan>(oEvaluador->CompileSimpleAccumulatorPlan(entry.plan)));
    entry.simpleReady = static_cast<bool>(entry.simple);
    entry.falseIsZero = entry.simpleReady && oEvaluador->SimpleAccumulatorFalseIsZero(entry.simple);
    return entry;
}

// Conditional entries with equal condition keys share one slot of the per-record memo.
void TContextoEjecucion::PrepareAccumulatorRuntimePlans() {
    aAccumulatorRuntimePlans.clear();
    std::vector<std::string> conditions;
    std::vector<std::string> totals;
    ForEachDefinition(hOpciones, "hAcumVars", [&](std::string_view name, const Value& definition) {
        AccumulatorEntry entry = PrepareAccumulator(name, definition);
        if (entry.conditional) {
            auto known = std::find(conditions.begin(), conditions.end(), entry.conditionKey);
            entry.conditionSlot = static_cast<size_t>(known - conditions.begin());
            if (known == conditions.end()) conditions.push_back(entry.conditionKey);
        }
        totals.push_back(entry.name);
        aAccumulatorRuntimePlans.push_back(std::move(entry));
    });
    conditionMemo_.assign(conditions.size(), kNotEvaluated);
    accumulatorTotals_.Assign(std::move(totals));
}

void TContextoEjecucion::TotalSlots::Assign(std::vector<std::string> names) {
    names_ = std::move(names);
    values_.clear();
    map_ = Value();
}

// The map is searched again only when it is another map or its keys changed; its gaps are closed
// first, so the values found stay where they are until the next change of keys.
const std::vector<Value*>& TContextoEjecucion::TotalSlots::In(const Value& totals) {
    Hash& map = totals.AsHash();
    if (!map_.IsHash() || &map_.AsHash() != &map || keyVersion_ != map.KeyVersion()) {
        map.Entries();
        values_.clear();
        for (const std::string& name : names_) values_.push_back(map.Find(name));
        map_ = totals;
        keyVersion_ = map.KeyVersion();
    }
    return values_;
}

TContextoEjecucion& TContextoEjecucion::ResetAcumuladores() {
    Value* skip = hOpciones.AsHash().Find("lOmitirResetInicialAcumuladores");
    if (skip && skip->IsLogical() && skip->Logical()) {
        hOpciones.AsHash().Set("lOmitirResetInicialAcumuladores", Value(false));
        return *this;
    }
    hAcumuladores = Value::NewHash();
    return InvalidarVariables();
}

TContextoEjecucion& TContextoEjecucion::ResetAcumuladoresSeleccionados(const Value& aNombres) {
    if (!aNombres.IsArray()) return *this;
    for (const Value& name : aNombres.AsArray()) {
        if (!name.IsString() || name.Str().empty()) continue;
        std::string key = name.Str().starts_with(kSumPrefix) ? std::string(name.Str()) : Prefixed(kSumPrefix, name.Str());
        hAcumuladores.AsHash().Set(key, Value(0));
    }
    return InvalidarVariables();
}

// The value one accumulator takes for the current record; nil when it is skipped. A condition is
// evaluated once per record and slot, then read from the memo.
Value TContextoEjecucion::AccumulatorValue(AccumulatorEntry& entry, const Value& vars) {
    auto condition = [&](auto evaluate) {
        if (conditionMemo_[entry.conditionSlot] == kNotEvaluated) {
            const bool holds = evaluate();
            ++nConditionEvaluations;
            conditionMemo_[entry.conditionSlot] = holds ? 1 : 0;
        }
        return conditionMemo_[entry.conditionSlot] == 1;
    };
    if (entry.simpleReady) {
        bool holds = condition([&] { return oEvaluador->EvaluateSimpleAccumulatorCondition(*entry.simple, vars); });
        if (!holds && entry.falseIsZero) return Value();
        return oEvaluador->EvaluateSimpleAccumulatorValue(*entry.simple, holds, vars);
    }
    if (entry.conditional && !entry.conditionKey.empty()) {
        const auto& children = entry.node->children;
        bool holds = condition(
            [&] { return formula::PlanTruthy(oEvaluador->EvaluatePlanNode(*children[0], vars)); });
        return oEvaluador->EvaluatePlanNode(*children[holds ? 1 : 2], vars);
    }
    if (entry.hasPlan) return oEvaluador->EvaluatePlanNode(*entry.node, vars);
    return oEvaluador->EvaluateKeptFormula(entry.formula, vars);
}

// Accumulator formulas see the variables map itself (plain-name user variables included), built
// if it is not cached, so whether it happened to be cached never changes a total.
TContextoEjecucion& TContextoEjecucion::AcumularDetalle() {
    if (!oEvaluador) return *this;
    SincronizarEstadoEvaluador();
    Value vars = GetVariables();
    std::fill(conditionMemo_.begin(), conditionMemo_.end(), kNotEvaluated);
    for (size_t i = 0; i < aAccumulatorRuntimePlans.size(); ++i) {
        AccumulatorEntry& entry = aAccumulatorRuntimePlans[i];
        Value value = AccumulatorValue(entry, vars);
        // A number counts as itself (its text form reads back as the same number).
        Value number;
        if (value.IsNumber())
            number = value;
        else if (value.IsString() && !IsBlank(value.Str()))
            number = NumeroDeValor(value);
        if (!number.IsNumber() || (!value.IsNumber() && number.AsDouble() == 0)) continue;
        Value* total = accumulatorTotals_.In(hAcumuladores)[i];
        if (total && total->IsNumber())
            *total = Add(*total, number);
        else
            hAcumuladores.AsHash().Set(entry.name, number);
    }
    return InvalidarVariables();
}

// ---- Tables and diagnostics ----

TContextoEjecucion& TContextoEjecucion::SetContinuacionTabla(const Value& cId, const Value& nRegistro,
                                                             const Value& nLinea) {
    hContinuacionesTabla.AsHash().Set(
        ValorAString(cId), ResultMap({{"nRegistro", Value(std::max<int64_t>(0, IntPart(nRegistro, 0)))},
                                      {"nLinea", Value(std::max<int64_t>(0, IntPart(nLinea, 0)))}}));
    return *this;
}

Value TContextoEjecucion::GetContinuacionTabla(const Value& cId) const {
    const Value* found = hContinuacionesTabla.AsHash().Find(ValorAString(cId));
    return found && found->IsHash() ? *found : Value::NewHash();
}

TContextoEjecucion& TContextoEjecucion::ClearContinuacionTabla(const Value& cId) {
    hContinuacionesTabla.AsHash().Delete(ValorAString(cId));
    return *this;
}

// A deep copy: the next page run changes its continuations without touching ours.
Value TContextoEjecucion::GetContinuacionesTabla() const {
    return DeepCopy(hContinuacionesTabla);
}

TContextoEjecucion& TContextoEjecucion::AddAviso(const Value& x) {
    aAvisos.AsArray().Append(x);
    return *this;
}

TContextoEjecucion& TContextoEjecucion::DescartarObjeto(const Value&, const Value& cMotivo) {
    aDescartados.AsArray().Append(ResultMap({{"id", Value("")}, {"tipo", Value("")}, {"nombre", Value("")},
                                             {"motivo", cMotivo}, {"condicion", Value("")}}));
    return *this;
}

TContextoEjecucion& TContextoEjecucion::SetErrorCriticoComposicion(const Value& x) {
    std::string text(Trim(ValorAString(x)));
    if (!cErrorCriticoComposicion.empty() || text.empty()) return *this;
    cErrorCriticoComposicion = text;
    return AddAviso(Value(text));
}

std::string TContextoEjecucion::GetModoEjecucion() const {
    Value mode = HGet(hOpciones, "modoEjecucion");
    return mode.IsString() ? std::string(mode.Str()) : std::string("real");
}

bool TContextoEjecucion::TieneProgreso() const {
    Value active = HGet(hOpciones, "lProgressActive");
    return active.IsLogical() && active.Logical();
}

// Only a block answering the logical false stops the caller.
bool TContextoEjecucion::CallProgress(std::string_view option, const Value& n) const {
    Value block = HGet(hOpciones, option);
    if (!block.IsBlock()) return true;
    Value answer = block.AsBlock()(n);
    return !(answer.IsLogical() && !answer.Logical());
}

bool TContextoEjecucion::InformarRegistroExaminado(const Value& n) const {
    return CallProgress("bProgressRecord", n);
}

bool TContextoEjecucion::InformarPaginaGenerada(const Value& n) const {
    return CallProgress("bProgressPage", n);
}

}  // namespace tarnik
