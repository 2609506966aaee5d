// TQVEngine: the one object a host application talks to. It holds the template of the open
// job, the input collected for it, the analysis of the template's formulas, the run options, the
// last output document, the progress state and the diagnostics.
//
// Created by New only. Every instance variable is public, in declaration order with its default:
// other engine objects and the self-check read several directly. The six progress variables at the
// end are internal. A callback that reports on the engine captures it by WeakRef.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/value.h"

namespace tarnik {

class TQVEngine : public Object {
public:
    static constexpr std::string_view kBuildId = "20260830-logical-documents-v2";

    std::string cPlantilla;
    std::string cPlantillaContent;
    std::string cPlantillaMode = "PlantillaName";
    std::string cInputEncoding = "WINDOWS-1252";
    std::string cOutputEncoding = "WINDOWS-1252";
    std::string cEncodingError;
    std::string cLastError;
    bool lJobAbierto = false;
    Value hOpcionesRuntime = Value::NewHash();
    Value aStructVar = Value::NewArray();
    Value aRegVar = Value::NewArray();
    Value aDataVarChanges = Value::NewArray();
    Value hStructVarIndex = Value::NewHash();
    Value aStructLine = Value::NewArray();
    Value aRegLine = Value::NewArray();
    Value hStructLineIndex = Value::NewHash();
    Value hVariablesUsadas = Value::NewHash();
    Value hAskStrings = Value::NewHash();
    bool lAskStringsAnalizados = false;
    Value oPlantillaRuntime;
    Value oDocumento;
    Value bProgressCallback;
    bool lCanceled = false;
    bool lInputDiagnostics = false;
    Value hInputDiagnostics = Value::NewHash();
    Value hPaginationDiagnostics = Value::NewHash();
    Value hPerformanceDiagnostics = Value::NewHash();
    Value hLogicalDocumentBreak = Value::NewHash();
    bool lLogicalDocumentBreakDisabled = false;
    bool lProgressDefinitive = true;
    bool lProgressNotified = false;
    int64_t nProgressLine = 0;
    int64_t nProgressTotal = 0;
    int64_t nProgressPages = 0;
    double nProgressLastTime = 0.0;

    // New(cPlantilla): a new engine, initialised by Init. A non-string name counts as "".
    static Ref<TQVEngine> New(const Value& cPlantilla = Value());
    // Sets every instance variable to its default; keeps nothing of a previous job. It does not
    // end the template or document held before (End does that first).
    TQVEngine& Init(const Value& cPlantilla = Value());
    TQVEngine& Create() { return *this; }
    // Ends the last document and the template, then Init(""); the engine can be used again.
    void End() override;

    // Drops the variables and detail records sent so far; the job stays open or closed.
    TQVEngine& ReleaseInputData() { return ResetBuffersDatos(); }
    TQVEngine& ResetBuffersDatos();
    TQVEngine& SetEncodingWIN();
    TQVEngine& SetPlantillaName(const Value& cName);
    std::string_view GetBuildId() const { return kBuildId; }
    Value GetDocumento() const { return oDocumento; }

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TQVEngine"; }
    const MethodTable& Methods() const override { return kMethods; }

    // Internal: the progress state for a new run.
    TQVEngine& ResetProgress();

private:
    TQVEngine() = default;
};

}  // namespace tarnik
