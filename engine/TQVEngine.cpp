// TQVEngine: construction, reset, the input buffers and the engine's end.
#include "engine/TQVEngine.h"

#include <array>
#include <span>

namespace tarnik {

namespace {

constexpr std::string_view kNotStarted = "not-started";

using E = TQVEngine;

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&E::Init>},
    {"Create", InvokeMember<&E::Create>},
    {"ReleaseInputData", InvokeMember<&E::ReleaseInputData>},
    {"ResetBuffersDatos", InvokeMember<&E::ResetBuffersDatos>},
    {"SetEncodingWIN", InvokeMember<&E::SetEncodingWIN>},
    {"SetPlantillaName", InvokeMember<&E::SetPlantillaName>},
    {"GetBuildId", InvokeMember<&E::GetBuildId>},
    {"GetDocumento", InvokeMember<&E::GetDocumento>},
    {"ResetProgress", InvokeMember<&E::ResetProgress>},
};
static_assert(DistinctNames(kOwnMethods));

// Performance timings reported for a run, all in milliseconds unless the name counts something.
constexpr std::array<std::string_view, 20> kPerformanceKeys = {
    "nValidateMs", "nTemplateMs", "nMeasurementMs", "nDefinitiveMs", "nPageEngineMs",
    "nPageCompositionMs", "nPageReflowMs", "nPagePaginationMs", "nPageOverheadMs",
    "nSelectiveFinalizeMs", "nPageExecutions", "nTableSetupMs", "nTableRecordLoopMs",
    "nTableFinishMs", "nTablePartitionMs", "nTableRenderLinesMs", "nTableCellContentMs",
    "nTableAccumulateMs", "nTableRecordsExamined", "nTotalMs"};

Value InitialInputDiagnostics() {
    Value h = Value::NewHash();
    Hash& d = h.AsHash();
    d.Set("nNormalizeMs", Value::Double(0.0, 1));
    d.Set("nAccumulateMs", Value::Double(0.0, 1));
    d.Set("nRecords", Value(0));
    d.Set("nValues", Value(0));
    return h;
}

Value InitialPaginationDiagnostics() {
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

Value InitialPerformanceDiagnostics() {
    Value h = Value::NewHash();
    Hash& d = h.AsHash();
    d.Set("cMode", Value(kNotStarted));
    for (std::string_view key : kPerformanceKeys) {
        bool isCount = key == "nPageExecutions" || key == "nTableRecordsExamined";
        d.Set(key, isCount ? Value(0) : Value::Double(0.0, 1));
    }
    return h;
}

// Ends an engine object the engine holds (every object answers to End).
void EndHeldObject(const Value& v) {
    if (v.IsObject()) v.AsObject()->End();
}

}  // namespace

constinit const MethodTable TQVEngine::kMethods{kOwnMethods, &Object::kMethods};

Ref<TQVEngine> TQVEngine::New(const Value& cPlantilla) {
    Ref<TQVEngine> engine(new TQVEngine());
    engine->Init(cPlantilla);
    return engine;
}

TQVEngine& TQVEngine::Init(const Value& cPlantilla) {
    SetEncodingWIN();
    SetPlantillaName(cPlantilla);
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
    oPlantillaRuntime = Value();
    oDocumento = Value();
    bProgressCallback = Value();
    hLogicalDocumentBreak = Value::NewHash();
    lLogicalDocumentBreakDisabled = false;
    ResetProgress();
    ResetBuffersDatos();
    return *this;
}

void TQVEngine::End() {
    EndHeldObject(oDocumento);
    EndHeldObject(oPlantillaRuntime);
    Init(Value(""));
}

TQVEngine& TQVEngine::ResetBuffersDatos() {
    aStructVar = Value::NewArray();
    aRegVar = Value::NewArray();
    aRegVar.AsArray().Append(Value::NewArray());
    aDataVarChanges = Value::NewArray();
    hStructVarIndex = Value::NewHash();
    aStructLine = Value::NewArray();
    aRegLine = Value::NewArray();
    hStructLineIndex = Value::NewHash();
    // The run options share the very array of variable changes.
    hOpcionesRuntime.AsHash().Set("aDataVarChangesRuntime", aDataVarChanges);
    return *this;
}

TQVEngine& TQVEngine::SetEncodingWIN() {
    cInputEncoding = "WINDOWS-1252";
    cOutputEncoding = "WINDOWS-1252";
    cEncodingError.clear();
    return *this;
}

TQVEngine& TQVEngine::SetPlantillaName(const Value& cName) {
    cPlantilla = cName.IsString() ? std::string(cName.Str()) : std::string();
    cPlantillaContent.clear();
    cPlantillaMode = "PlantillaName";
    return *this;
}

TQVEngine& TQVEngine::ResetProgress() {
    lCanceled = false;
    lProgressDefinitive = true;
    lProgressNotified = false;
    nProgressLine = 0;
    nProgressTotal = static_cast<int64_t>(aRegLine.AsArray().Len());
    nProgressPages = 0;
    nProgressLastTime = 0.0;
    return *this;
}

}  // namespace tarnik
