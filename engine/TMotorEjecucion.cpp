// TMotorEjecucion: report and label executions, text-flow relocation, label placement and the
// performance diagnostics of one execution.
#include "engine/TMotorEjecucion.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TDocument.h"
#include "engine/TMotorComposicion.h"
#include "engine/TObjectBase.h"
#include "engine/TRegistrosDetalle.h"

namespace tarnik {

namespace {

using E = TMotorEjecucion;

// "New" has no invoker; each other entry can be called by name.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&E::Init>},
    {"Create", InvokeMember<&E::Create>},
    {"SetPlantilla", InvokeMember<&E::SetPlantilla>},
    {"SetConectorDatos", InvokeMember<&E::SetConectorDatos>},
    {"SetComposicion", InvokeMember<&E::SetComposicion>},
    {"SetPaginacion", InvokeMember<&E::SetPaginacion>},
    {"SetContextoEjecucion", InvokeMember<&E::SetContextoEjecucion>},
    {"Ejecutar", InvokeMember<&E::Ejecutar>},
    {"GetPerformanceDiagnostics", InvokeMember<&E::GetPerformanceDiagnostics>},
};
static_assert(DistinctNames(kOwnMethods));

// The diagnostics record, in order: timings start at 0.0, the record count at 0.
struct DiagnosticKey {
    std::string_view key;
    // True for integer counters, which start at 0 rather than 0.0.
    bool count;
};
// ResetDiagnostics writes these in this order, so every fresh record holds every key.
constexpr DiagnosticKey kDiagnosticKeys[] = {
    {"nSetupMs", false},           {"nCompositionMs", false},        {"nReflowMs", false},
    {"nPaginationMs", false},      {"nTableSetupMs", false},         {"nTableRecordLoopMs", false},
    {"nTableFinishMs", false},     {"nTablePartitionMs", false},     {"nTableRenderLinesMs", false},
    {"nTableCellContentMs", false}, {"nTableAccumulateMs", false},   {"nTableRecordsExamined", true},
};

// An object's own diagnostics key and the total it adds to.
struct TableTiming {
    std::string_view objectKey;
    std::string_view totalKey;
};
// An object's "nSetupMs" of 2.5, for example, adds 2.5 to "nTableSetupMs".
constexpr TableTiming kTableTimings[] = {
    {"nSetupMs", "nTableSetupMs"},
    {"nRecordLoopMs", "nTableRecordLoopMs"},
    {"nFinishMs", "nTableFinishMs"},
    {"nPartitionMs", "nTablePartitionMs"},
    {"nRenderLinesMs", "nTableRenderLinesMs"},
    {"nCellContentMs", "nTableCellContentMs"},
    {"nAccumulateMs", "nTableAccumulateMs"},
    {"nRecordsExamined", "nTableRecordsExamined"},
};

// The object's id follows this text in the warning.
constexpr std::string_view kResultadoNoValido = "Resultado de composicion no valido en ";

double SteadyMilliseconds() {
    using namespace std::chrono;
    // A steady clock, and only differences between readings are ever used.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The method's result; raises UnknownMethod when the collaborator does not offer it.
Value Require(const Value& target, std::string_view method, std::initializer_list<Value> args = {}) {
    // A non-object raises at once, with "NIL:" and the method name as its text.
    if (!target.IsObject()) RaiseError(ErrorCode::UnknownMethod, "NIL:" + std::string(method));
    return target.AsObject()->Invoke(method, std::span<const Value>(args.begin(), args.size()));
}

// The optional query's result, or the fallback when the collaborator does not offer it.
Value QueryOr(const Value& target, std::string_view method, Value fallback) {
    bool offered = false;
    // A method that is offered and answers nil gives nil here, not the fallback.
    Value result = InvokeIfOffered(target, method, {}, &offered);
    return offered ? result : fallback;
}

bool IsFalse(const Value& v) {
    // Only a logical false counts; nil or any other value does not, so progress cancels only on an
    // explicit false.
    return v.IsLogical() && !v.Logical();
}

int64_t ValueInt(const Value& v) {
    return IntegerValue(ValueNumber(v));
}

// n when it is at least the floor, else the floor.
Value AtLeast(Value n, const Value& floor) {
    // Compared as doubles; on a tie n is kept.
    return n.AsDouble() < floor.AsDouble() ? floor : n;
}

// Returns a reference, so the empty value passed in must outlive its use.
const Value& HashOrEmpty(const Value& v, const Value& empty) {
    return v.IsHash() ? v : empty;
}

std::string ObjectId(const Value& object) {
    auto* templateObject = ObjectAs<TObjectBase>(object);
    // An object that is no template object gives "".
    return templateObject ? ValueString(templateObject->cId) : std::string();
}

int64_t SaturatingProduct(int64_t a, int64_t b) {
    int64_t out = 0;
    // On overflow the result saturates to the largest int64, so huge row and column counts cannot
    // wrap to a negative slot count.
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<int64_t>::max() : out;
}

}  // namespace

constinit const MethodTable TMotorEjecucion::kMethods{kOwnMethods, &Object::kMethods};

// ---- Lifecycle ----

Ref<TMotorEjecucion> TMotorEjecucion::New(const Value& plantilla, const Value& conector, const Value& composicion,
                                          const Value& paginacion, const Value& contexto) {
    Ref<TMotorEjecucion> engine(new TMotorEjecucion());
    // Every timing reads this clock; New sets it to the steady clock before Init.
    engine->millisecondClock = SteadyMilliseconds;
    engine->Init(plantilla, conector, composicion, paginacion, contexto);
    return engine;
}

TMotorEjecucion& TMotorEjecucion::Init(const Value& plantilla, const Value& conector, const Value& composicion,
                                       const Value& paginacion, const Value& contexto) {
    oPlantilla = plantilla;
    oConectorDatos = conector;
    oComposicion = composicion;
    oPaginacion = paginacion;
    oContextoEjecucion = contexto;
    // A reused engine starts again from a record with every key zeroed.
    ResetDiagnostics();
    return *this;
}

TMotorEjecucion& TMotorEjecucion::SetPlantilla(const Value& o) {
    oPlantilla = o;
    return *this;
}

TMotorEjecucion& TMotorEjecucion::SetConectorDatos(const Value& o) {
    oConectorDatos = o;
    return *this;
}

TMotorEjecucion& TMotorEjecucion::SetComposicion(const Value& o) {
    oComposicion = o;
    return *this;
}

TMotorEjecucion& TMotorEjecucion::SetPaginacion(const Value& o) {
    oPaginacion = o;
    return *this;
}

TMotorEjecucion& TMotorEjecucion::SetContextoEjecucion(const Value& o) {
    oContextoEjecucion = o;
    return *this;
}

void TMotorEjecucion::End() {
    oPlantilla = Value();
    oConectorDatos = Value();
    oComposicion = Value();
    oPaginacion = Value();
    oContextoEjecucion = Value();
    // End leaves an empty hash, not the zeroed record of ResetDiagnostics.
    hPerformanceDiagnostics = Value::NewHash();
}

// ---- Executions ----

Ref<TDocumentoRenderizable> TMotorEjecucion::Ejecutar() {
    // The start is taken before the label or report choice; a label run records no timings at all.
    ResetDiagnostics();
    const double start = millisecondClock();
    if (InvokeIfOffered(oPlantilla, "IsLabelDocument", {}).ToLogical()) return EjecutarEtiquetas();
    return EjecutarInforme(start);
}

Value TMotorEjecucion::GetPerformanceDiagnostics() const {
    // A deep copy, so callers cannot change the engine's record.
    return DeepCopy(hPerformanceDiagnostics);
}

Ref<TDocumentoRenderizable> TMotorEjecucion::EjecutarInforme(double start) {
    // Missing queries fall back to an empty page and an empty list, but Paginar is required and
    // raises when it is not offered.
    const Value page = QueryOr(oPlantilla, "GetPagina", Value::NewHash());
    const Value objects = QueryOr(oPlantilla, "GetObjetos", Value::NewArray());
    // The setup time counts from Ejecutar's start, the label check included.
    SetElapsed("nSetupMs", start);

    double phase = millisecondClock();
    // true: each object's own table timings are added to the totals.
    const Value records = ComponerObjetos(objects, true);
    SetElapsed("nCompositionMs", phase);

    phase = millisecondClock();
    // Relocation runs on the whole composed list, before pagination.
    const Value relocated = RecolocarFlujoTexto(records);
    SetElapsed("nReflowMs", phase);

    phase = millisecondClock();
    const Value document = Require(oPaginacion, "Paginar", {page, relocated});
    SetElapsed("nPaginationMs", phase);
    return Ref<TDocumentoRenderizable>(ObjectAs<TDocumentoRenderizable>(document));
}

Ref<TDocumentoRenderizable> TMotorEjecucion::EjecutarEtiquetas() {
    // Unlike a report, a label run needs GetPagina and GetLabelLayout, and raises when they are
    // not offered.
    const Value page = Require(oPlantilla, "GetPagina");
    const Value layout = NormalizarLabelLayout(Require(oPlantilla, "GetLabelLayout"));
    // There is always at least one record: empty sources give one empty hash, so one label is
    // still made.
    const Value records = RegistrosEtiquetas();
    const int64_t count = DetailRecordCount(records);

    // Slots per sheet, at least 1; for example 3 rows by 2 columns give 6.
    const int64_t slots =
        std::max<int64_t>(1, SaturatingProduct(ValueInt(HGet(layout, "nRows")), ValueInt(HGet(layout, "nColumns"))));
    // With nEtiquetaInicial 4 on 6 slots, the first 3 slots stay empty.
    const int64_t skipped = EtiquetaInicial(slots) - 1;
    const int64_t occupied = count + skipped;
    // A ceiling: 10 records and 3 skipped slots occupy 13, so 13 / 6 = 2 plus 1 for the rest gives
    // 3 pages.
    const int64_t totalPages = std::max<int64_t>(1, occupied / slots + (occupied % slots != 0));

    Ref<TDocumentoRenderizable> document =
        TDocumentoRenderizable::New(ValueNumber(HGet(page, "ancho", Value(0))), ValueNumber(HGet(page, "alto", Value(0))));
    document->Create();
    // Large label runs spool their sheets as report runs do, so memory does not grow with the batch.
    document->SetAutoPageSpooling(Value(TDocumentoRenderizable::kAutoSpoolObjects));
    // At kSpoolFromRecords records or more, spooling starts at once instead of waiting for the
    // automatic threshold set above.
    if (count >= TDocumentoRenderizable::kSpoolFromRecords) document->EnablePageSpooling();
    // The progress hooks are called only when the context says it has progress.
    const bool progress = InvokeIfOffered(oContextoEjecucion, "TieneProgreso", {}).ToLogical();
    // Tells pagination to ignore page breaks for the whole label run.
    Require(oPaginacion, "SetIgnorarSaltosPagina", {Value(true)});
    const Value objects = Require(oPlantilla, "GetObjetos");
    // The neighbour used at either end, or when a neighbour is not a hash; HashOrEmpty returns
    // references to it.
    const Value emptyRecord = Value::NewHash();

    // Ends the document and returns an empty reference, so the sheets built so far are not
    // returned.
    auto cancel = [&document] {
        document->End();
        return Ref<TDocumentoRenderizable>();
    };
    // slot / slots + 1 gives the sheet number and slot % slots the place on the sheet.
    int64_t slot = skipped;  // running slot over all sheets, 0-based
    int64_t sheet = 1;
    Value pageRecords = Value::NewArray();
    // i counts from 1, while records are indexed from i - 1.
    for (int64_t i = 1; i <= count; ++i) {
        if (progress && ProgressCancels("InformarRegistroExaminado", i)) return cancel();
        // The sheet state is set before composing, from the slot the record's first part will
        // take.
        Require(oContextoEjecucion, "SetEstadoPagina", {Value(slot / slots + 1), Value(totalPages)});
        const Value previous = i > 1 ? HashOrEmpty(DetailRecordAt(records, i - 2), emptyRecord) : emptyRecord;
        const Value next = i < count ? HashOrEmpty(DetailRecordAt(records, i), emptyRecord) : emptyRecord;
        // Pushed before the objects are composed so they evaluate against this record; the Pop
        // below closes it after its parts are placed.
        Require(oContextoEjecucion, "PushRegistroDetalle",
                {DetailRecordAt(records, i - 1), Value(i - 1), Value(count), previous, next});

        // Composed without table timings, relocated, then split by pagination into parts, each of
        // which takes one slot.
        const Value parts = Require(oPaginacion, "DividirObjetos", {RecolocarFlujoTexto(ComponerObjetos(objects, false))});
        // An answer that is not an array places nothing and takes no slot.
        if (parts.IsArray()) {
            for (const Value& part : parts.AsArray()) {
                const int64_t slotOnSheet = slot % slots;
                const int64_t partSheet = slot / slots + 1;
                // When the slot crosses into a new sheet, the finished sheet is added first; with
                // 6 slots, slot 6 opens sheet 2.
                if (partSheet != sheet) {
                    document->AddPagina(pageRecords);
                    if (progress && ProgressCancels("InformarPaginaGenerada", document->TotalPaginas())) return cancel();
                    pageRecords = Value::NewArray();
                    sheet = partSheet;
                }
                const Posicion corner = PosicionEtiqueta(layout, slotOnSheet);
                // A part that is not an array still takes its slot but places no record.
                if (part.IsArray()) {
                    for (const Value& record : part.AsArray()) {
                        // Both the record number and the slot on the sheet passed here count from
                        // 1.
                        DesplazarRenderizableEtiqueta(record, corner, i, slotOnSheet + 1);
                        pageRecords.AsArray().Append(record);
                    }
                }
                ++slot;
            }
        }
        Require(oContextoEjecucion, "PopRegistroDetalle");
    }
    // The last sheet is always added, even when no record was placed on it.
    document->AddPagina(pageRecords);
    if (progress && ProgressCancels("InformarPaginaGenerada", document->TotalPaginas())) return cancel();
    return document;
}

// ---- Composition ----

Value TMotorEjecucion::ComponerObjetos(const Value& objects, bool addTableTimings) {
    Value records = Value::NewArray();
    // A non-array gives an empty list with nothing composed.
    if (!objects.IsArray()) return records;
    for (const Value& object : objects.AsArray()) {
        AgregarRenderizableCompuesto(records.AsArray(), object);
        if (addTableTimings) AddTableTimings(object);
    }
    return records;
}

void TMotorEjecucion::AgregarRenderizableCompuesto(Array& list, const Value& object) {
    // The composition engine is required; one that does not offer Componer raises.
    const Value result = Require(oComposicion, "Componer", {object, oContextoEjecucion});
    // Nil answers are skipped without a warning.
    if (result.IsNil()) return;
    if (result.IsHash()) {
        list.Append(result);
    } else if (EsListaRenderizables(result)) {
        for (const Value& record : result.AsArray()) list.Append(record);
    } else if (!(result.IsArray() && result.AsArray().Empty())) {
        // Outside the object contract: nothing of it reaches the page.
        InvokeIfOffered(oContextoEjecucion, "AddAviso", {Value(std::string(kResultadoNoValido) + ObjectId(object))});
    }
}

bool TMotorEjecucion::EsListaRenderizables(const Value& v) {
    if (!v.IsArray() || v.AsArray().Empty()) return false;
    return std::all_of(v.AsArray().begin(), v.AsArray().end(),
                       [](const Value& record) { return record.IsHash() && record.AsHash().Has("tipo"); });
}

void TMotorEjecucion::AddTableTimings(const Value& object) {
    // Objects that do not offer diagnostics, or answer with no hash, add nothing.
    const Value timings = InvokeIfOffered(object, "GetPerformanceDiagnostics", {});
    if (!timings.IsHash()) return;
    Hash& totals = hPerformanceDiagnostics.AsHash();
    for (const TableTiming& timing : kTableTimings) {
        // Every total key exists, because ResetDiagnostics wrote it.
        Value& total = totals.Get(timing.totalKey);
        // A key missing from the object adds 0.
        total = Add(total, ValueNumber(HGet(timings, timing.objectKey, Value(0))));
    }
}

// ---- Text flow ----

Value TMotorEjecucion::RecolocarFlujoTexto(const Value& records) {
    Value out = Value::NewArray();
    if (!records.IsArray()) return out;
    Array& list = out.AsArray();
    list.Reserve(records.AsArray().Len());
    // Each group's offset starts at 0 at its first member and grows by suppressed heights and
    // dropped empty paragraphs.
    std::unordered_map<std::string, Value> offsets;  // group -> its running offset
    const Value zero(0);
    // The floor for a shrunk extent, so a member never ends with a zero or negative size.
    const Value minimumExtent = Value::Double(0.1, 1);

    for (const Value& original : records.AsArray()) {
        // Non-hashes and members without a group pass through untouched.
        const std::string group(original.IsHash() ? Trim(ValueString(HGet(original, "grupoFlujoTexto"))) : "");
        if (group.empty()) {
            list.Append(original);
            continue;
        }
        // Only a member's own keys change (position, extent), so its nested values stay shared.
        Value record = Value::NewHash();
        record.AsHash().Adopt(original.AsHash().Entries());
        Hash& h = record.AsHash();
        Value& offset = offsets.try_emplace(group, zero).first->second;
        // Rotation is brought into 0 to 359, so -90 becomes 270.
        int64_t rotation = ValueInt(h.GetOr("rotacion", zero)) % 360;
        if (rotation < 0) rotation += 360;
        // At 0, and at any angle but 90, 180 or 270, y moves up by the offset (y 100 with offset 5
        // gives 95); 90 lowers x, 270 raises x and 180 raises y.
        const int dx = rotation == 90 ? 1 : rotation == 270 ? -1 : 0;
        const int dy = rotation == 180 ? -1 : (rotation == 90 || rotation == 270) ? 0 : 1;
        // x and y are converted to numbers even when they do not move.
        if (Value* x = h.Find("x")) *x = dx ? Subtract(ValueNumber(*x), Multiply(Value(dx), offset)) : ValueNumber(*x);
        if (Value* y = h.Find("y")) *y = dy ? Subtract(ValueNumber(*y), Multiply(Value(dy), offset)) : ValueNumber(*y);

        // Flow along x measures widths, and flow along y measures heights.
        const std::string_view extentKey = dx ? "ancho" : "alto";
        const Value extent = AtLeast(ValueNumber(h.GetOr(extentKey, zero)), zero);
        // The line height defaults to the member's extent.
        const Value lineHeight = AtLeast(ValueNumber(h.GetOr("alturaLineaFlujoTexto", extent)), zero);
        const Value keep = h.GetOr("conservarParrafosVacios", Value(true));
        // When conservarParrafosVacios is present and not exactly true, a blank member is dropped
        // and later members move up by its line height.
        if (!(keep.IsLogical() && keep.Logical()) && Trim(ValueString(h.GetOr("texto", Value("")))).empty()) {
            offset = Add(offset, lineHeight);
            continue;
        }
        Value suppressed = AtLeast(ValueNumber(h.GetOr("alturaSuprimidaFlujoTexto", zero)), zero);
        // The suppressed height is kept between 0 and the extent.
        if (suppressed.AsDouble() > extent.AsDouble()) suppressed = extent;
        if (suppressed.AsDouble() > 0) {
            // For example alto 10 with 4 suppressed becomes alto 6, and only later members of the
            // group move up by 4.
            h.Set(extentKey, AtLeast(Subtract(ValueNumber(h.GetOr(extentKey, zero)), suppressed), minimumExtent));
            offset = Add(offset, suppressed);
        }
        list.Append(std::move(record));
    }
    return out;
}

// ---- Labels ----

// A connector that reads its line records on demand is asked for them that way, so a run of many
// labels never holds them all at once.
Value TMotorEjecucion::RegistrosEtiquetas() {
    Value records = InvokeIfOffered(oConectorDatos, "GetRegistrosDetalleLineaBajoDemanda", {});
    // Each source is tried only when the one before gave no records or was not offered.
    if (DetailRecordCount(records) == 0) records = InvokeIfOffered(oConectorDatos, "GetRegistrosDetalleLinea", {});
    if (DetailRecordCount(records) == 0) records = InvokeIfOffered(oConectorDatos, "GetRegistrosDetalle", {});
    if (DetailRecordCount(records) > 0) return records;
    Value single = Value::NewArray();
    single.AsArray().Append(Value::NewHash());
    return single;
}

Value TMotorEjecucion::NormalizarLabelLayout(const Value& layout) {
    return TDocument::NormalizarLabelLayout(layout);
}

TMotorEjecucion::Posicion TMotorEjecucion::PosicionEtiqueta(const Value& layout, int64_t slot) {
    const int64_t rows = std::max<int64_t>(1, ValueInt(HGet(layout, "nRows")));
    const int64_t columns = std::max<int64_t>(1, ValueInt(HGet(layout, "nColumns")));
    // Only exactly "column" fills by column; any other value fills by row.
    const bool byColumn = ValueString(HGet(layout, "cFlow")) == "column";
    // With 2 rows and 3 columns, slot 4 by row is row 1, column 1; by column it is row 0, column
    // 2.
    const int64_t row = byColumn ? slot % rows : slot / columns;
    const int64_t column = byColumn ? slot / rows : slot % columns;
    auto number = [&layout](std::string_view key) { return ValueNumber(HGet(layout, key, Value(0))); };
    // x = print offset + left margin + column × (label width + horizontal gap), and y likewise;
    // missing keys count as 0.
    return {
        Add(Add(number("nPrintOffsetX"), number("nMarginLeft")),
            Multiply(Value(column), Add(number("nLabelWidth"), number("nGapHorizontal")))),
        Add(Add(number("nPrintOffsetY"), number("nMarginTop")),
            Multiply(Value(row), Add(number("nLabelHeight"), number("nGapVertical")))),
    };
}

int64_t TMotorEjecucion::EtiquetaInicial(int64_t slots) {
    const Value options = QueryOr(oContextoEjecucion, "GetOpciones", Value::NewHash());
    // Clamped to 1 through slots: 0 gives 1, and 10 on 6 slots gives 6; a missing option gives 1.
    return std::clamp<int64_t>(ValueInt(HGet(options, "nEtiquetaInicial", Value(1))), 1, std::max<int64_t>(1, slots));
}

void TMotorEjecucion::DesplazarRenderizableEtiqueta(const Value& record, const Posicion& offset, int64_t nRegistro,
                                                    int64_t nSlot) {
    // A non-hash is left unchanged and gets no debug entry.
    if (!record.IsHash()) return;
    Hash& h = record.AsHash();
    // Only numeric x and y are shifted; other values are left as they are.
    if (Value* x = h.Find("x"); x && x->IsNumber()) *x = Add(*x, offset.x);
    if (Value* y = h.Find("y"); y && y->IsNumber()) *y = Add(*y, offset.y);
    Value debug = Value::NewHash();
    Hash& d = debug.AsHash();
    d.Set("nRegistro", Value(nRegistro));
    d.Set("nSlot", Value(nSlot));
    d.Set("nOffsetX", offset.x);
    d.Set("nOffsetY", offset.y);
    // Replaces any earlier "debugEtiqueta"; the record is changed in place.
    h.Set("debugEtiqueta", std::move(debug));
}

// ---- Internal ----

void TMotorEjecucion::ResetDiagnostics() {
    Value diagnostics = Value::NewHash();
    for (const DiagnosticKey& entry : kDiagnosticKeys)
        diagnostics.AsHash().Set(entry.key, entry.count ? Value(0) : Value::Double(0.0, 1));
    // Replaces the whole record, so any other keys are dropped.
    hPerformanceDiagnostics = std::move(diagnostics);
}

void TMotorEjecucion::SetElapsed(std::string_view key, double since) {
    // Milliseconds since the given reading, overwriting the key.
    hPerformanceDiagnostics.AsHash().Set(key, Value::Double(millisecondClock() - since, 3));
}

bool TMotorEjecucion::ProgressCancels(std::string_view method, int64_t n) {
    // The progress method is required; only an explicit false from it cancels.
    return IsFalse(Require(oContextoEjecucion, method, {Value(n)}));
}

}  // namespace tarnik
