// TQVEngine, run orchestration: RunEngine validates the input, chooses the run mode and drives the
// execution engine, one execution per page-run over the detail records, assembling the pages into
// one output document that spools to disk on large runs; the tables' exportable data; the label
// print layout and the first label; the performance and pagination diagnostics; the two
// placeholders Print and Export.
//
// Run modes, the first that applies:
//   "logical-documents"                   a break in force: LogicalDocuments.cpp;
//   "single-pass-label-or-no-detail"      a label template, or no detail record: one execution;
//   "single-pass-no-prepagination"        no formula asks for the page count: the page loop;
//   "single-pass-selective-finalization"  the page loop, then the fix-ups of PageCount.cpp;
//   "two-pass"                            a measuring page loop, then one that knows the total.
//
// Per page-run nothing proportional to the whole batch is copied: the run options are a shallow
// copy of options built once (the keyed detail records and the variable changes are shared), the
// connector is loaded with the page-run's first record only, and one set of connector, evaluator,
// engines and context serves every page-run.
//
// Failure channel: values only. A failed run returns nil with cLastError set (left "" after a
// cancellation). A page loop that stops before every detail record is printed (no document, no
// progress) is a failure too: nothing is truncated silently.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "core/file.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TPlantilla.h"
#include "engine/TRegistrosDetalle.h"
#include "engine/TTable.h"
#include "engine/qvengine/PageOrigins.h"
#include "engine/qvengine/RunSupport.h"

namespace tarnik {

namespace {

using qvengine::EndIfObject;
using qvengine::OneRecord;
using qvengine::PageRunOptions;
using qvengine::SetRunRecords;

// These names are written to cMode in the performance diagnostics. kModeStarting doubles as the
// mode of a run cancelled at its first progress call.
constexpr std::string_view kModeStarting = "starting";
constexpr std::string_view kModeLogical = "logical-documents";
constexpr std::string_view kModeValidationError = "validation-error";
constexpr std::string_view kModeCompositionError = "composition-error";
constexpr std::string_view kModeSinglePass = "single-pass-label-or-no-detail";
constexpr std::string_view kModeNoPrepagination = "single-pass-no-prepagination";
constexpr std::string_view kModeSelective = "single-pass-selective-finalization";
constexpr std::string_view kModeTwoPass = "two-pass";

// These reasons are written to cTerminationReason in the pagination diagnostics. kReasonRunning
// stands only while the page loop is going and is replaced once it ends.
constexpr std::string_view kReasonRunning = "running";
constexpr std::string_view kReasonAllConsumed = "all-data-consumed";
constexpr std::string_view kReasonStoppedEarly = "stopped-before-all-data";
constexpr std::string_view kReasonCompositionError = "composition-error";
constexpr std::string_view kReasonCanceled = "canceled";
constexpr std::string_view kReasonNoDocument = "page-generation-failed";
constexpr std::string_view kReasonSpoolError = "page-spool-error";
constexpr std::string_view kReasonStalled = "stalled-without-consuming-data";

// Consecutive page-runs that consume no record before the loop counts as stalled, even when their
// table continuations keep changing (a cycle of states).
constexpr int kMaxIdlePageRuns = 64;

// This is the prefix of the cLastError left by a truncated page loop. GenerarPaginasRuntime
// appends the reason and the first record that was not printed.
constexpr std::string_view kTruncatedMessage = "El informe se detuvo antes de imprimir todo el detalle (";
constexpr std::string_view kPrintMessage = "La impresion del Runtime se implementara en una fase posterior.";
constexpr std::string_view kExportMessage = "La exportacion del Runtime se implementara en una fase posterior.";

// The execution engine's timings and the page loop's totals they add to.
struct TimingKey {
    // This is the key in the diagnostics of one execution.
    std::string_view engineKey;
    // This is the key of the running sum in hPerformanceDiagnostics.
    std::string_view totalKey;
};
// After each page-run execution, every engineKey value is added to its totalKey. A key the engine
// does not report adds 0.
constexpr TimingKey kEngineTimings[] = {
    {"nCompositionMs", "nPageCompositionMs"},
    {"nReflowMs", "nPageReflowMs"},
    {"nPaginationMs", "nPagePaginationMs"},
    {"nTableSetupMs", "nTableSetupMs"},
    {"nTableRecordLoopMs", "nTableRecordLoopMs"},
    {"nTableFinishMs", "nTableFinishMs"},
    {"nTablePartitionMs", "nTablePartitionMs"},
    {"nTableRenderLinesMs", "nTableRenderLinesMs"},
    {"nTableCellContentMs", "nTableCellContentMs"},
    {"nTableAccumulateMs", "nTableAccumulateMs"},
    {"nTableRecordsExamined", "nTableRecordsExamined"},
};

// The clock is steady, so only differences between two readings mean anything.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A negative difference is clamped to 0.
Value Milliseconds(double ms) {
    return Value::Double(std::max(0.0, ms), 3);
}

// A key not yet present starts at 0, so repeated calls accumulate a sum over the page-runs.
void AddTo(Value& hash, std::string_view key, const Value& amount) {
    Hash& h = hash.AsHash();
    h.Set(key, Add(ValueNumber(h.GetOr(key, Value(0))), ValueNumber(amount)));
}

// Two detail tables over the same records in one page loop: the next page-run starts after the
// furthest of them, so the one behind loses the records in between. Each such table is named once
// per run in the pagination diagnostics' "aWarnings".
void WarnOfTablesBehind(const Value& consumedByTable, std::set<std::string>& warned, Hash& pagination) {
    // The entries hold the index each table reached. With fewer than two tables, no table can be
    // behind another.
    const Hash& tables = consumedByTable.AsHash();
    if (tables.Len() < 2) return;
    // Among tables that tie on the furthest index, the first one is named as the fastest.
    const auto furthest = std::ranges::max_element(
        tables, {}, [](const Hash::Entry& table) { return IntegerValue(table.value); });
    // The copy keeps the name for the messages built in the loop.
    const std::string fastest(furthest->key.ToStr());
    const int64_t lastIndex = IntegerValue(furthest->value);
    for (const auto& [key, value] : tables) {
        const std::string id(key.ToStr());
        const int64_t reached = IntegerValue(value);
        // Tables that reached the furthest index are skipped. The set's insert fails for a table
        // already warned of, so each table is named at most once per run. With A at 9 and B at 4,
        // B's message cites records 6 to 10.
        if (reached == lastIndex || !warned.insert(id).second) continue;
        // The warnings array is created only when the first warning appears.
        if (!pagination.Has("aWarnings")) pagination.Set("aWarnings", Value::NewArray());
        pagination.Get("aWarnings").AsArray().Append(Value(
            "La tabla \"" + id + "\" recorre los mismos registros de detalle que la tabla \"" + fastest +
            "\" y va mas lenta: la pagina siguiente continua tras el registro " + std::to_string(lastIndex + 1) +
            " y la tabla \"" + id + "\" no imprime los registros " + std::to_string(reached + 2) + " a " +
            std::to_string(lastIndex + 1) + "."));
    }
}

// The export record of an object that offers one. A table writes its rows into the document as it
// makes them, so a document that spools takes them a chunk at a time instead of all at once.
Value DatosExportables(Object& exporter, const Value& context, TDocumentoRenderizable& document) {
    // A TTable writes into the document through a DataTableRows writer. Any other exporter is
    // invoked by name with the context as its only argument.
    if (auto* table = dynamic_cast<TTable*>(&exporter)) {
        DataTableRows rows(document);
        return table->GenerarDatosExportables(context, rows);
    }
    return exporter.Invoke("GenerarDatosExportables", std::span<const Value>(&context, 1));
}

}  // namespace

// ---- Public interface ----

Value TQVEngine::RunEngine() {
    // The start time, error, document, progress and diagnostics are all reset, so nothing from a
    // previous run leaks into this one.
    nRunStartMs_ = NowMs();
    cLastError.clear();
    oDocumento = Value();
    aRegLine->Repack();  // rows handed out by CloseJob and since dropped are packed again
    ResetProgress();
    hPerformanceDiagnostics = InitialPerformanceDiagnostics();
    hPerformanceDiagnostics.AsHash().Set("cMode", Value(kModeStarting));

    double start = NowMs();
    const Value validation = ValidarDatos();
    hPerformanceDiagnostics.AsHash().Set("nValidateMs", Milliseconds(NowMs() - start));
    // A validation failure returns nil, with the validator's message in cLastError and the mode
    // set to validation-error.
    if (!HGet(validation, "lOk").ToLogical()) {
        cLastError = ValueString(HGet(validation, "cMensaje"));
        return TerminarEjecucion(kModeValidationError);
    }
    // The first progress call is forced. A host that answers false here ends the run as
    // "starting", with cLastError left empty.
    if (!NotifyProgress(0, aRegLine->Len(), 0, true)) return TerminarEjecucion(kModeStarting);

    start = NowMs();
    bool built = false;
    // built is true only when the template was created for this run. Only then is it ended after
    // execution, so a host-supplied template survives.
    const Value plantilla = PlantillaEjecucion(built);
    hPerformanceDiagnostics.AsHash().Set("nTemplateMs", Milliseconds(NowMs() - start));
    // The break is read from the template only when it is not disabled and none was set before.
    if (!lLogicalDocumentBreakDisabled && hLogicalDocumentBreak.AsHash().Empty()) LoadLogicalDocumentBreak(plantilla);
    Value document = EjecutarSegunModo(plantilla);
    if (built) EndIfObject(plantilla);
    return document;
}

Value TQVEngine::GetPaginationDiagnostics() const {
    return DeepCopy(hPaginationDiagnostics);
}

Value TQVEngine::GetPerformanceDiagnostics() const {
    return DeepCopy(hPerformanceDiagnostics);
}

// The layout is computed for the current template without executing it.
Value TQVEngine::GetLabelPrintLayout() {
    Value out = Value::NewHash();
    Hash& h = out.AsHash();
    h.Set("lLabelDocument", Value(false));
    h.Set("nPaperWidth", Value::Double(0.0, 1));
    h.Set("nPaperHeight", Value::Double(0.0, 1));
    h.Set("nCapacity", Value(0));
    bool built = false;
    const Value plantilla = PlantillaEjecucion(built);
    if (EsDocumentoEtiquetas(plantilla)) {
        const Value layout = InvokeIfOffered(plantilla, "GetLabelLayout", {});
        if (layout.IsHash())
            for (const Hash::Entry& entry : layout.AsHash()) h.Set(entry.key, entry.value);
        const Value page = InvokeIfOffered(plantilla, "GetPagina", {});
        auto number = [](const Value& v) { return TextToNumber(ValueString(v)); };
        auto count = [&](std::string_view key) {
            // nRows or nColumns falls back to 1 when missing.
            return IntegerValue(number(HGet(layout, key, Value(1))));
        };
        h.Set("lLabelDocument", Value(true));
        h.Set("nPaperWidth", number(HGet(page, "ancho")));
        h.Set("nPaperHeight", number(HGet(page, "alto")));
        int64_t capacity = 0;
        // The product saturates instead of wrapping, and the capacity is never below 1. For
        // example, 3 rows by 4 columns gives 12, and 0 rows gives 1.
        if (__builtin_mul_overflow(count("nRows"), count("nColumns"), &capacity)) capacity = INT64_MAX;
        h.Set("nCapacity", Value(std::max<int64_t>(1, capacity)));
    }
    if (built) EndIfObject(plantilla);
    return out;
}

TQVEngine& TQVEngine::SetEtiquetaInicial(const Value& n) {
    // A value that is not a number means 1, and anything below 1 is raised to 1. For example, both
    // 0 and -5 become 1.
    const int64_t first = n.IsNumber() ? IntegerValue(n) : 1;
    hOpcionesRuntime.AsHash().Set("nEtiquetaInicial", Value(std::max<int64_t>(1, first)));
    return *this;
}

// The result has the same shape as a real outcome (lOk, cEstado, cMensaje), with lOk always false.
Value TQVEngine::Print() const {
    Value out = Value::NewHash();
    out.AsHash().Set("lOk", Value(false));
    out.AsHash().Set("cEstado", Value("no_implementado"));
    out.AsHash().Set("cMensaje", Value(kPrintMessage));
    return out;
}

Value TQVEngine::Export(const Value& cFormato) const {
    Value out = Value::NewHash();
    out.AsHash().Set("lOk", Value(false));
    out.AsHash().Set("cEstado", Value("no_implementado"));
    // A format that is not a string is reported as "".
    out.AsHash().Set("cFormato", cFormato.IsString() ? cFormato : Value(""));
    out.AsHash().Set("cMensaje", Value(kExportMessage));
    return out;
}

// ---- Modes ----

Value TQVEngine::EjecutarSegunModo(const Value& oPlantilla) {
    const double start = NowMs();
    Hash& perf = hPerformanceDiagnostics.AsHash();
    Value document;
    // The branches are tried in order, so a logical-document break wins even over a label
    // template.
    if (HasLogicalDocumentBreak()) {
        perf.Set("cMode", Value(kModeLogical));
        document = GenerarDocumentosLogicos(oPlantilla);
    } else if (EsDocumentoEtiquetas(oPlantilla) || aRegLine->Len() == 0) {
        perf.Set("cMode", Value(kModeSinglePass));
        document = HGet(EjecutarMotorResultado(Value(), Value(), oPlantilla), "oDocumento");
        // One execution spools by the fixed limits; a threshold the host lowered applies as well.
        auto* output = ObjectAs<TDocumentoRenderizable>(document);
        // A single execution gets page spooling once the record count reaches nSpoolFromRecords.
        if (output && aRegLine->Len() >= nSpoolFromRecords) output->EnablePageSpooling();
    } else if (!UsaPaginacionPrevia(oPlantilla)) {
        perf.Set("cMode", Value(kModeNoPrepagination));
        finalizacion_ = Finalizacion::Ninguna;
        document = GenerarPaginasRuntime(Value(), oPlantilla);
    } else if (PermiteFinalizacionSelectiva(InvokeIfOffered(oPlantilla, "GetData", {}), Value(""))) {
        perf.Set("cMode", Value(kModeSelective));
        finalizacion_ = Finalizacion::Completa;
        document = GenerarPaginasRuntime(Value(), oPlantilla);
    } else {
        perf.Set("cMode", Value(kModeTwoPass));
        // The measuring pass returns nil on failure. The mode is read back from perf because
        // MedirTotalPaginas may have changed it to composition-error.
        const Value total = MedirTotalPaginas(oPlantilla);
        if (total.IsNil()) return TerminarEjecucion(ValueString(perf.Get("cMode")));
        const double definitive = NowMs();
        finalizacion_ = Finalizacion::Ninguna;
        document = GenerarPaginasRuntime(total, oPlantilla);
        perf.Set("nDefinitiveMs", Milliseconds(NowMs() - definitive));
        // In two-pass mode, nDefinitiveMs times only the second pass. The other modes time
        // everything from start.
        return TerminarConDocumento(document, oPlantilla);
    }
    perf.Set("nDefinitiveMs", Milliseconds(NowMs() - start));
    return TerminarConDocumento(document, oPlantilla);
}

Value TQVEngine::MedirTotalPaginas(const Value& oPlantilla) {
    // With lProgressDefinitive false, the progress hooks repeat the stored counts and the page
    // loop skips its own progress calls, so the measuring pass does not move progress forward.
    lProgressDefinitive = false;
    const double start = NowMs();
    // Only the last page is finalised in the measuring pass, since only the page count is needed.
    finalizacion_ = Finalizacion::SoloUltimaPagina;
    const Value measured = GenerarPaginasRuntime(Value(), oPlantilla);
    hPerformanceDiagnostics.AsHash().Set("nMeasurementMs", Milliseconds(NowMs() - start));
    // The page count is read before the measured document is ended.
    const Value pages = InvokeIfOffered(measured, "TotalPaginas", {});
    EndIfObject(measured);
    // Without a document, the run fails. A composition error in the pagination diagnostics sets
    // the mode to composition-error.
    if (!measured.IsObject()) {
        if (ValueString(HGet(hPaginationDiagnostics, "cTerminationReason")) == kReasonCompositionError)
            hPerformanceDiagnostics.AsHash().Set("cMode", Value(kModeCompositionError));
        return Value();
    }
    if (lCanceled) return Value();
    // These counters are reset by hand rather than through ResetProgress, which would clear
    // lCanceled and reset nProgressTotal.
    lProgressDefinitive = true;
    nProgressLine = 0;
    nProgressPages = 0;
    nProgressLastTime = 0.0;
    lProgressNotified = false;
    if (!NotifyProgress(0, aRegLine->Len(), 0, true)) return Value();
    // The definitive pass receives a total of at least 1.
    return Value(std::max<int64_t>(1, IntegerValue(pages)));
}

Value TQVEngine::TerminarConDocumento(const Value& oDoc, const Value& oPlantilla) {
    // Parts of a logical-document run do not get the tabular export data attached.
    oDocumento = lLogicalDocumentPart_ ? oDoc : AdjuntarDatosTabulares(oDoc, oPlantilla);
    // FinishProgress may end the document and return nil if the host cancels at the final call.
    oDocumento = FinishProgress(oDocumento);
    hPerformanceDiagnostics.AsHash().Set("nTotalMs", Milliseconds(NowMs() - nRunStartMs_));
    return oDocumento;
}

Value TQVEngine::TerminarEjecucion(std::string_view cMode) {
    hPerformanceDiagnostics.AsHash().Set("cMode", Value(cMode));
    hPerformanceDiagnostics.AsHash().Set("nTotalMs", Milliseconds(NowMs() - nRunStartMs_));
    return Value();
}

// ---- Executions ----

Value TQVEngine::PlantillaEjecucion(bool& built) {
    // Without a runtime template, a new one is built, and the caller must end it.
    built = !oPlantillaRuntime.IsObject();
    return built ? Value(CrearPlantilla()) : oPlantillaRuntime;
}

Value TQVEngine::OpcionesBaseEjecucion(const Value& oPlantilla) {
    // The options are deep-copied, so the template's options and the progress hooks never land in
    // hOpcionesRuntime.
    Value options = DeepCopy(hOpcionesRuntime);
    AgregarOpcionesPlantilla(options, oPlantilla);
    return ApplyProgressOptions(options);
}

void TQVEngine::AgregarOpcionesPlantilla(const Value& options, const Value& oPlantilla) const {
    Hash& h = options.AsHash();
    // A path is taken only when the template was given by name. Otherwise the three keys get an
    // empty path, and keys the host already set are kept.
    const bool byName = cPlantillaMode == "PlantillaName";
    const std::string_view path = byName ? std::string_view(cPlantilla) : std::string_view();
    if (!h.Has("cProjectFilePath")) h.Set("cProjectFilePath", Value(path));
    if (!h.Has("cProjectPath")) h.Set("cProjectPath", Value(DirectoryPart(path)));
    if (!h.Has("cProjectFileName")) h.Set("cProjectFileName", Value(NamePart(path)));
    const Value userVars = InvokeIfOffered(oPlantilla, "GetUserVars", {});
    const Value accumulators = InvokeIfOffered(oPlantilla, "GetAcumVars", {});
    // A template without hashes of variables gets empty hashes.
    h.Set("hUserVars", userVars.IsHash() ? userVars : Value::NewHash());
    h.Set("hAcumVars", accumulators.IsHash() ? accumulators : Value::NewHash());
}

Value TQVEngine::EjecutarMotorResultado(const Value& hOpciones, const Value& aRegistros, const Value& oPlantilla) {
    // Options that are not a hash fall back to the runtime options.
    Value options = DeepCopy(hOpciones.IsHash() ? hOpciones : hOpcionesRuntime);
    AgregarOpcionesPlantilla(options, oPlantilla);
    return ResultadoEjecucion(ApplyProgressOptions(options), aRegistros, oPlantilla);
}

Value TQVEngine::ResultadoEjecucion(const Value& options, const Value& aRegistros, const Value& oPlantilla) {
    bool built = !oPlantilla.IsObject();
    const Value plantilla = built ? Value(CrearPlantilla()) : oPlantilla;
    Value result = Value::NewHash();
    {
        RunKit kit(*this, plantilla, aRegistros, options, true);
        Ref<TDocumentoRenderizable> document = kit.engine->Ejecutar();
        // On a critical composition error, the document is ended and dropped. The result still
        // carries the accumulators, continuations, count and error.
        if (kit.context->HasErrorCriticoComposicion()) {
            cLastError = kit.context->GetErrorCriticoComposicion();
            if (document) document->End();
            document.reset();
        }
        Hash& h = result.AsHash();
        h.Set("oDocumento", Value(document));
        h.Set("hAcumuladores", DeepCopy(kit.context->GetAcumuladores()));
        h.Set("hContinuaciones", kit.context->GetContinuacionesTabla());
        // A negative consumed count is reported as 0.
        h.Set("nConsumidos", Value(std::max<int64_t>(0, kit.context->GetRegistrosDetalleConsumidosRuntime())));
        h.Set("cError", Value(kit.context->GetErrorCriticoComposicion()));
    }
    if (built) EndIfObject(plantilla);
    return result;
}

Value TQVEngine::EjecutarMotor(const Value& hOpciones, const Value& aRegistros) {
    return HGet(EjecutarMotorResultado(hOpciones, aRegistros, Value()), "oDocumento");
}

// ---- The page loop ----

Value TQVEngine::GenerarPaginasRuntime(const Value& nTotalPaginas, const Value& oPlantilla) {
    const Value records = RegistrosDetalleRuntime();
    const int64_t n = DetailRecordCount(records);
    const bool totalKnown = nTotalPaginas.IsNumber();
    const Value baseOptions = OpcionesBaseEjecucion(oPlantilla);
    {
        Hash& h = baseOptions.AsHash();
        SetRunRecords(h, records);
        // When no total is known, formulas see 1 with lTotalPaginasConocido false. A known total
        // is raised to at least 1.
        h.Set("nTotalPaginasRuntime", Value(totalKnown ? std::max<int64_t>(1, IntegerValue(nTotalPaginas)) : 1));
        h.Set("lTotalPaginasConocido", Value(totalKnown));
    }
    // One kit serves every page-run. It starts loaded with the first record only, and each
    // iteration swaps in its own record and options.
    RunKit kit(*this, oPlantilla, OneRecord(*aRegLine, 0), Value::NewHash(), true);

    hPaginationDiagnostics = InitialPaginationDiagnostics();
    Hash& pagination = hPaginationDiagnostics.AsHash();
    pagination.Set("nTotalDataLines", Value(n));
    pagination.Set("cTerminationReason", Value(kReasonRunning));
    Value& perf = hPerformanceDiagnostics;

    Ref<TDocumentoRenderizable> output;
    PageOrigins origins;  // only what the page-count fix-up reads
    // Origins are recorded only when the fix-ups after the loop will rewrite texts, that is, with
    // complete finalisation and no known total.
    const bool fixUpTexts = !totalKnown && finalizacion_ == Finalizacion::Completa;
    EstadoPageRun last;
    Value totals = Value::NewHash();
    Value continuations = Value::NewHash();
    std::string_view reason = kReasonRunning;
    int64_t base = 0;
    int idleRuns = 0;
    std::set<std::string> tablesBehind;
    while (base < n) {
        const double iterationStart = NowMs();
        const int64_t outputPages = output ? output->TotalPaginas() : 0;
        // This snapshot of the state at the start of each page-run ends up describing the last
        // page-run, which the finalisation after the loop receives.
        last = {base, DeepCopy(totals), DeepCopy(continuations), outputPages + 1};

        // Each page-run's first page number continues from the pages already in the output.
        const Value options = PageRunOptions(baseOptions, base, totals, continuations, outputPages + 1);
        kit.connector->SendDataLine(aStructLine, OneRecord(*aRegLine, base));
        kit.context->SetOpciones(options);
        kit.context->Create();

        const double engineStart = NowMs();
        Ref<TDocumentoRenderizable> document = kit.engine->Ejecutar();
        const double engineMs = NowMs() - engineStart;
        AddTo(perf, "nPageEngineMs", Milliseconds(engineMs));
        AddTo(perf, "nPageExecutions", Value(1));
        const Value timings = kit.engine->GetPerformanceDiagnostics();
        for (const TimingKey& timing : kEngineTimings) AddTo(perf, timing.totalKey, HGet(timings, timing.engineKey, Value(0)));

        // A composition error ends the loop before any of this page-run's pages are added.
        if (kit.context->HasErrorCriticoComposicion()) {
            cLastError = kit.context->GetErrorCriticoComposicion();
            reason = kReasonCompositionError;
            if (document) document->End();
            break;
        }
        // The accumulators are deep-copied, so the next page-run starts from these totals without
        // sharing them with the context.
        totals = DeepCopy(kit.context->GetAcumuladores());
        // The previous continuations are kept to detect a page-run that changed nothing.
        const Value previousContinuations = continuations;
        continuations = kit.context->GetContinuacionesTabla();
        const int64_t consumed = std::max<int64_t>(0, kit.context->GetRegistrosDetalleConsumidosRuntime());
        // Tables behind are checked before cancellation, so their warnings are recorded even on
        // the last page-run.
        WarnOfTablesBehind(kit.context->GetConsumoTablas(), tablesBehind, pagination);
        if (lCanceled) {
            reason = kReasonCanceled;
            if (document) document->End();
            break;
        }
        // A missing document without a composition error still fails the run rather than skipping
        // records.
        if (!document) {
            reason = kReasonNoDocument;
            break;
        }
        // The output document takes its size and paper-height mode from the first page-run's
        // document. It spools once the record count reaches nSpoolFromRecords.
        if (!output) {
            output = TDocumentoRenderizable::New(document->nAncho, document->nAlto);
            output->SetPaperHeightMode(Value(document->cPaperHeightMode));
            output->SetAutoPageSpooling(Value(TDocumentoRenderizable::kAutoSpoolObjects));
            if (n >= nSpoolFromRecords) output->EnablePageSpooling();
        }
        // The origins are recorded before the pages are copied, with the totals this page-run
        // ended with.
        if (fixUpTexts) origins.Add(outputPages + 1, document->TotalPaginas(), base, totals);
        // A spool error or a cancellation stops the copying at once. The progress line is base +
        // consumed capped at n: base 100, consumed 50 and n 120 report 120.
        for (int64_t page = 1; page <= document->TotalPaginas() && reason == kReasonRunning; ++page) {
            output->AddPagina(HGet(document->GetPagina(Value(page)), "objetos"));
            if (output->HasPageSpoolError()) {
                cLastError = output->GetPageSpoolError();
                reason = kReasonSpoolError;
            } else if (lProgressDefinitive &&
                       !NotifyProgress(std::min(n, base + consumed), n, output->TotalPaginas(), false)) {
                reason = kReasonCanceled;
            }
        }
        // Each page-run's document is ended once its pages are copied.
        document->End();
        if (reason != kReasonRunning) break;

        // Continuations are compared through their expression text. Empty continuations count as
        // unchanged.
        const bool unchanged = continuations.AsHash().Empty() ||
                               ValueToExpression(continuations) == ValueToExpression(previousContinuations);
        idleRuns = consumed == 0 ? idleRuns + 1 : 0;
        // A page-run that consumes nothing stops the loop when nothing changed, or after
        // kMaxIdlePageRuns such runs in a row when the continuations keep changing.
        if (consumed == 0 && (unchanged || idleRuns >= kMaxIdlePageRuns)) {
            reason = kReasonStalled;
            break;
        }
        // The next page-run starts at the first record not yet consumed. nLastDataLine never
        // exceeds n.
        base += consumed;
        pagination.Set("nLastDataLine", Value(std::min(n, base)));
        // Overhead is the time of the iteration minus the engine's own time.
        AddTo(perf, "nPageOverheadMs", Milliseconds(NowMs() - iterationStart - engineMs));
    }
    // Every break sets its own reason, so only a loop that ran out of records reaches this line
    // with kReasonRunning.
    if (reason == kReasonRunning) reason = base >= n ? kReasonAllConsumed : kReasonStoppedEarly;
    pagination.Set("cTerminationReason", Value(reason));

    // Fix-ups run only after a complete loop with an unknown total and some finalisation. The last
    // flag limits them to the final page in the measuring pass.
    if (reason == kReasonAllConsumed && !totalKnown && output && finalizacion_ != Finalizacion::Ninguna) {
        const double start = NowMs();
        FinalizarPaginacionRuntime(Value(output), origins, last, oPlantilla, records,
                                   finalizacion_ == Finalizacion::SoloUltimaPagina);
        AddTo(perf, "nSelectiveFinalizeMs", Milliseconds(NowMs() - start));
        // An error set during finalisation counts as a composition error, and a spool error is
        // checked after it.
        if (!cLastError.empty()) {
            reason = kReasonCompositionError;
        } else if (output->HasPageSpoolError()) {
            cLastError = output->GetPageSpoolError();
            reason = kReasonSpoolError;
        }
        // The reason is overwritten only when finalisation failed.
        if (reason != kReasonAllConsumed) pagination.Set("cTerminationReason", Value(reason));
    }
    // The page count is recorded even when the run fails.
    pagination.Set("nPages", Value(output ? output->TotalPaginas() : 0));

    if (reason != kReasonAllConsumed) {
        // Only truncation reasons get this message. Cancellation leaves cLastError empty, and
        // composition and spool errors have set it already. For example, base 100 with n 120 names
        // record 101 of 120.
        if (reason == kReasonStalled || reason == kReasonNoDocument || reason == kReasonStoppedEarly) {
            cLastError = std::string(kTruncatedMessage) + std::string(reason) + "): el primer registro no impreso es el " +
                         std::to_string(std::min(n, base + 1)) + " de " + std::to_string(n) + ".";
        }
        // A partial output is ended and nil is returned, so no truncated document reaches the
        // host.
        if (output) output->End();
        return Value();
    }
    return Value(output);
}

// ---- Tables and records ----

Value TQVEngine::AdjuntarDatosTabulares(const Value& oDoc, const Value& oPlantilla) {
    auto* document = ObjectAs<TDocumentoRenderizable>(oDoc);
    // A non-document value or a template without GetObjetos is returned untouched, without data
    // tables.
    if (!document || !oPlantilla.IsObject() || !oPlantilla.AsObject()->HasMethod("GetObjetos")) return oDoc;
    Value tables = Value::NewArray();
    const Value objects = oPlantilla.AsObject()->Invoke("GetObjetos");
    std::vector<Object*> exporters;
    if (objects.IsArray())
        for (const Value& object : objects.AsArray())
            if (object.IsObject() && object.AsObject()->HasMethod("GenerarDatosExportables"))
                exporters.push_back(object.AsObject());
    // The context is built only when at least one object exports. It covers all records as page 1,
    // with the document's page count as a known total of at least 1.
    if (!exporters.empty()) {
        const Value records = RegistrosDetalleRuntime();
        Value options = OpcionesBaseEjecucion(oPlantilla);
        Hash& h = options.AsHash();
        h.Set("nRegistroBase", Value(0));
        SetRunRecords(h, records);
        h.Set("lSemanticDataRuntime", Value(true));
        h.Set("nPaginaActualRuntime", Value(1));
        h.Set("nTotalPaginasRuntime", Value(std::max<int64_t>(1, document->TotalPaginas())));
        h.Set("lTotalPaginasConocido", Value(true));
        RunKit kit(*this, oPlantilla, OneRecord(*aRegLine, 0), options, false);
        for (Object* exporter : exporters) {
            Value data = DatosExportables(*exporter, Value(kit.context), *document);
            // Only results that are hashes get the encoding mark.
            if (data.IsHash()) data.AsHash().Set("cEncoding", Value("UTF-8"));
            tables.AsArray().Append(std::move(data));
        }
    }
    // The tables are set even when empty, replacing any the document held.
    document->SetDataTables(tables);
    return oDoc;
}

bool TQVEngine::EsDocumentoEtiquetas(const Value& oPlantilla) const {
    return InvokeIfOffered(oPlantilla, "IsLabelDocument", {}).ToLogical();
}

Value TQVEngine::RegistrosDetalleRuntime() const {
    // A new wrapper over the structure and the detail records is made on each call.
    return Value(TRegistrosDetalle::New(aStructLine, Value(aRegLine)));
}

}  // namespace tarnik
