// TQVEngine: construction, reset, the job lifecycle, the input buffers, the engine's end and the
// method table of the whole class (its other units live in engine/qvengine/).
#include "engine/TQVEngine.h"

#include <array>
#include <span>

#include "core/datetime.h"
#include "engine/TPlantilla.h"

namespace tarnik {

namespace {

// The value that "cTerminationReason" and "cMode" hold until a run sets them.
constexpr std::string_view kNotStarted = "not-started";

using E = TQVEngine;

// The names under which the engine's methods are dispatched. "New" has no member invoker because
// it is a static factory, not a member function that InvokeMember can bind.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&E::Init>},
    {"Create", InvokeMember<&E::Create>},
    {"OpenJob", InvokeMember<&E::OpenJob>},
    {"CloseJob", InvokeMember<&E::CloseJob>},
    {"ReleaseInputData", InvokeMember<&E::ReleaseInputData>},
    {"SetProgressCallback", InvokeMember<&E::SetProgressCallback>},
    {"WasCanceled", InvokeMember<&E::WasCanceled>},
    {"SetEncodingWIN", InvokeMember<&E::SetEncodingWIN>},
    {"SetEncodingUTF8", InvokeMember<&E::SetEncodingUTF8>},
    {"SetEncoding", InvokeMember<&E::SetEncoding>},
    {"SetInputEncoding", InvokeMember<&E::SetInputEncoding>},
    {"SetOutputEncoding", InvokeMember<&E::SetOutputEncoding>},
    {"SetPlantillaName", InvokeMember<&E::SetPlantillaName>},
    {"SetPlantillaContent", InvokeMember<&E::SetPlantillaContent>},
    {"GetPlantillaContent", InvokeMember<&E::GetPlantillaContent>},
    {"IsPlantillaQVMiravel", InvokeMember<&E::IsPlantillaQVMiravel>},
    {"IsPlantillaQV12", InvokeMember<&E::IsPlantillaQV12>},
    {"GetTipoPlantilla", InvokeMember<&E::GetTipoPlantilla>},
    {"SendDataVar", InvokeMember<&E::SendDataVar>},
    {"SendDataVarAt", InvokeMember<&E::SendDataVarAt>},
    {"SendDetalleSchema", InvokeMember<&E::SendDetalleSchema>},
    {"SendDetalle", InvokeMember<&E::SendDetalle>},
    {"SetInputDiagnostics", InvokeMember<&E::SetInputDiagnostics>},
    {"GetInputDiagnostics", InvokeMember<&E::GetInputDiagnostics>},
    {"GetBuildId", InvokeMember<&E::GetBuildId>},
    {"IsUsedVar", InvokeMember<&E::IsUsedVar>},
    {"GetVariablesUsadas", InvokeMember<&E::GetVariablesUsadas>},
    {"GetVariablesFaltantes", InvokeMember<&E::GetVariablesFaltantes>},
    {"GetAskStrings", InvokeMember<&E::GetAskStrings>},
    {"HasAskStrings", InvokeMember<&E::HasAskStrings>},
    {"SetAskStringValue", InvokeMember<&E::SetAskStringValue>},
    {"SetAskStringValues", InvokeMember<&E::SetAskStringValues>},
    {"ValidarDatos", InvokeMember<&E::ValidarDatos>},
    {"GetDocumento", InvokeMember<&E::GetDocumento>},
    {"RunEngine", InvokeMember<&E::RunEngine>},
    {"GetPaginationDiagnostics", InvokeMember<&E::GetPaginationDiagnostics>},
    {"GetPerformanceDiagnostics", InvokeMember<&E::GetPerformanceDiagnostics>},
    {"GetLabelPrintLayout", InvokeMember<&E::GetLabelPrintLayout>},
    {"SetEtiquetaInicial", InvokeMember<&E::SetEtiquetaInicial>},
    {"Print", InvokeMember<&E::Print>},
    {"Export", InvokeMember<&E::Export>},
    {"SetLogicalDocumentBreak", InvokeMember<&E::SetLogicalDocumentBreak>},
    {"DisableLogicalDocumentBreak", InvokeMember<&E::DisableLogicalDocumentBreak>},
    // Internal steps that other engine objects call by name.
    {"ResetBuffersDatos", InvokeMember<&E::ResetBuffersDatos>},
    {"RutaPlantilla", InvokeMember<&E::RutaPlantilla>},
    {"ConvertirEntradaUtf8", InvokeMember<&E::ConvertirEntradaUtf8>},
    {"NormalizarCamposEntrada", InvokeMember<&E::NormalizarCamposEntrada>},
    {"NormalizarValorEntrada", InvokeMember<&E::NormalizarValorEntrada>},
    {"ResetProgress", InvokeMember<&E::ResetProgress>},
    {"NotifyProgress", InvokeMember<static_cast<bool (E::*)(const Value&, const Value&, const Value&, const Value&)>(&E::NotifyProgress)>},
    {"ApplyProgressOptions", InvokeMember<&E::ApplyProgressOptions>},
    {"FinishProgress", InvokeMember<&E::FinishProgress>},
};
// A name listed twice in the table fails the build.
static_assert(DistinctNames(kOwnMethods));

// Performance timings reported for a run, all in milliseconds unless the name counts something.
constexpr std::array<std::string_view, 20> kPerformanceKeys = {
    "nValidateMs", "nTemplateMs", "nMeasurementMs", "nDefinitiveMs", "nPageEngineMs",
    "nPageCompositionMs", "nPageReflowMs", "nPagePaginationMs", "nPageOverheadMs",
    "nSelectiveFinalizeMs", "nPageExecutions", "nTableSetupMs", "nTableRecordLoopMs",
    "nTableFinishMs", "nTablePartitionMs", "nTableRenderLinesMs", "nTableCellContentMs",
    "nTableAccumulateMs", "nTableRecordsExamined", "nTotalMs"};

// Ends an engine object the engine holds (every object answers to End).
void EndHeldObject(const Value& v) {
    // Nil and other non-object values are skipped, so End works when no document or template is
    // held.
    if (v.IsObject()) v.AsObject()->End();
}

}  // namespace

// constinit makes the table constant-initialised, so it is ready before any dynamic initialiser
// could dispatch through it. Object::kMethods is chained after this class's own entries.
constinit const MethodTable TQVEngine::kMethods{kOwnMethods, &Object::kMethods};

// The default throttling clock reads the millisecond counter as a double. SetProgressClock swaps
// it, for example in tests.
TQVEngine::TQVEngine() : progressClock_([] { return static_cast<double>(MillisecondCounter()); }) {}

// A new hash on each call, so a run that writes into the engine's copy never alters the defaults
// of the next reset. Counts start at 0 and the last-page split flag starts at false.
Value TQVEngine::InitialPaginationDiagnostics() {
    Value h = Value::NewHash();
    Hash& d = h.AsHash();
    d.Set("nTotalDataLines", Value(0));
    d.Set("nLastDataLine", Value(0));
    d.Set("nPages", Value(0));
    d.Set("cTerminationReason", Value(kNotStarted));
    d.Set("lLastPageSplit", Value(false));
    d.Set("nLastPageSplitPages", Value(0));
    return h;
}

// Every key of kPerformanceKeys gets an entry, plus "cMode". For example, "nPageExecutions" starts
// as the integer 0 and "nTotalMs" as the double built by Value::Double(0.0, 1).
Value TQVEngine::InitialPerformanceDiagnostics() {
    Value h = Value::NewHash();
    Hash& d = h.AsHash();
    d.Set("cMode", Value(kNotStarted));
    for (std::string_view key : kPerformanceKeys) {
        // Only these two keys count things; every other key is a timing.
        bool isCount = key == "nPageExecutions" || key == "nTableRecordsExamined";
        d.Set(key, isCount ? Value(0) : Value::Double(0.0, 1));
    }
    return h;
}

// The two timings start as doubles and the record and value counts start as integers.
Value TQVEngine::InitialInputDiagnostics() {
    Value h = Value::NewHash();
    Hash& d = h.AsHash();
    d.Set("nNormalizeMs", Value::Double(0.0, 1));
    d.Set("nAccumulateMs", Value::Double(0.0, 1));
    d.Set("nRecords", Value(0));
    d.Set("nValues", Value(0));
    return h;
}

// Init runs before the engine is handed out, so a new engine and one reset by End start from the
// same state.
Ref<TQVEngine> TQVEngine::New(const Value& cPlantilla) {
    Ref<TQVEngine> engine(new TQVEngine());
    engine->Init(cPlantilla);
    return engine;
}

// SetEncodingWIN runs first, so both encodings are Windows-1252 before anything else is set.
// hOpcionesRuntime must be a new hash before ResetBuffersDatos, which writes the array of variable
// changes into it.
TQVEngine& TQVEngine::Init(const Value& cPlantilla) {
    SetEncodingWIN();
    SelectPlantillaName(cPlantilla);
    lJobAbierto = false;
    cLastError.clear();
    hOpcionesRuntime = Value::NewHash();
    hVariablesUsadas = Value::NewHash();
    hAskStrings = Value::NewHash();
    lAskStringsAnalizados = false;
    lInputDiagnostics = false;
    hInputDiagnostics = InitialInputDiagnostics();
    hPaginationDiagnostics = InitialPaginationDiagnostics();
    hPerformanceDiagnostics = InitialPerformanceDiagnostics();
    // Only the handles are dropped here; End ends the held objects before calling Init.
    oPlantillaRuntime = Value();
    oDocumento = Value();
    bProgressCallback = Value();
    hLogicalDocumentBreak = Value::NewHash();
    lLogicalDocumentBreakDisabled = false;
    lLogicalDocumentPart_ = false;
    logicalProducer_ = {};
    logicalSource_ = {};
    ResetProgress();
    ResetBuffersDatos();
    return *this;
}

// A nil or "" argument keeps the current selection. The break is cleared and then reloaded from
// the new template, so a break set before OpenJob is replaced. lJobAbierto is set last, once the
// buffers are fresh.
TQVEngine& TQVEngine::OpenJob(const Value& cPlantilla) {
    if (cPlantilla.IsString() && !cPlantilla.Str().empty()) SetPlantillaName(cPlantilla);
    // The resolved path is stored back. A later OpenJob resolves it again, and an existing file's
    // path comes back unchanged.
    if (cPlantillaMode == "PlantillaName") this->cPlantilla = RutaPlantilla(Value(this->cPlantilla));
    hVariablesUsadas = Value::NewHash();
    hAskStrings = Value::NewHash();
    lAskStringsAnalizados = false;
    DropLoadedPlantilla();
    oPlantillaRuntime = CrearPlantilla();
    hLogicalDocumentBreak = Value::NewHash();
    lLogicalDocumentBreakDisabled = false;
    LoadLogicalDocumentBreak(oPlantillaRuntime);
    Value data = DatosPlantillaRuntime();
    // The template's data is scanned here, before any input, so the used variables and ask-strings
    // are known when validation runs.
    AnalizarFormulasPlantilla(data);
    // Marks the analysis as done for this template, so GetAskStrings need not scan again.
    lAskStringsAnalizados = true;
    ResetBuffersDatos();
    lJobAbierto = true;
    return *this;
}

// Only intake stops here; the buffers stay in place for RunEngine and for the record returned.
Value TQVEngine::CloseJob() {
    lJobAbierto = false;
    return RegistroEntrada();
}

// The document is ended before the template. Init("") then clears both handles, so the ended
// objects are no longer reachable through the engine.
void TQVEngine::End() {
    EndHeldObject(oDocumento);
    EndHeldObject(oPlantillaRuntime);
    Init(Value(""));
}

// Each buffer is replaced rather than cleared, so an input record handed out earlier by CloseJob
// keeps the old arrays and the old detail store. aRegVar is never empty, because it starts with
// one empty array. The run options are then pointed at the new changes array, not the old one.
TQVEngine& TQVEngine::ResetBuffersDatos() {
    aStructVar = Value::NewArray();
    aRegVar = Value::NewArray();
    aRegVar.AsArray().Append(Value::NewArray());
    aDataVarChanges = Value::NewArray();
    hStructVarIndex = Value::NewHash();
    aStructLine = Value::NewArray();
    aRegLine = TFilasDetalle::New();
    hStructLineIndex = Value::NewHash();
    // The run options share the very array of variable changes.
    hOpcionesRuntime.AsHash().Set("aDataVarChangesRuntime", aDataVarChanges);
    return *this;
}

}  // namespace tarnik
