// TQVEngine: the one object a host application talks to. It holds the template of the open
// job, the input collected for it, the analysis of the template's formulas, the run options, the
// last output document, the progress state and the diagnostics.
//
// This class is the front; its work is split over the units of engine/qvengine/:
// - TQVEngine.cpp: construction, reset, the job lifecycle and the input buffers;
// - qvengine/Template.cpp: template selection (name or content, the hybrid split), the template
//   object of the selection, type detection and the encodings;
// - qvengine/Intake.cpp: data intake (names and values normalised, field descriptions inferred,
//   positional records) and the input record;
// - qvengine/DataDocument.cpp: the input of a whole job sent as one data document;
// - qvengine/Analysis.cpp: the scan of the template's formulas for used variables and
//   ask-strings, and the validation of the input against them;
// - qvengine/Progress.cpp: the progress callback, its throttling and cancellation;
// - qvengine/Run.cpp: RunEngine (validation, run modes, the page loop over the detail records with
//   carried totals and continuations, spooling, data tables), the label print layout and the
//   first label, the two diagnostics hashes;
// - qvengine/PageCount.cpp: when a template needs the total page count, and the fix-up of the last
//   page-run and of the page-count texts after a single pass;
// - qvengine/LogicalDocuments.cpp: the break of a batch into logical documents, each run on its
//   own with its pages concatenated into one output document.
//
// Created by New only. Every instance variable is public, in declaration order with its default:
// other engine objects and the self-check read several directly. The six progress variables at the
// end are internal. A callback that reports on the engine captures it by WeakRef.
//
// Failure channel: nothing here throws for bad host input or a bad template. Rejected settings
// answer false with a message (cEncodingError); data sent outside a job, without a group or
// without a hash of fields is ignored; an unreadable or malformed template reads as empty data.
//
// Detail records are positional arrays aligned with aStructLine, held compactly in aRegLine (a
// TFilasDetalle: a list of values once CloseJob hands it out, packed again by a run that finds
// nobody else holds it). A record is as long as its last field: positions past its end read as
// nil (Array::Get), so declaring a field never touches the records already received and intake
// stays linear in what the host sends.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "engine/TFilasDetalle.h"
#include "engine/qvengine/IntakeNames.h"

namespace tarnik {

class JsonReader;
class TConectorDatosReg;
class TDocumentoRenderizable;
class TPlantilla;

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
    Ref<TFilasDetalle> aRegLine = TFilasDetalle::New();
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
    // From how many detail records a run's output spools its pages from the first page on
    // (TDocumentoRenderizable::kSpoolFromRecords; a host or a test may lower it).
    int64_t nSpoolFromRecords = 20000;

    // The texts of the rejected encoding settings.
    static constexpr std::string_view kEncodingPairError =
        "Codificacion no admitida. Use WINDOWS-1252, CP1252, WIN, UTF-8 o UTF8.";
    static constexpr std::string_view kInputEncodingError = "Codificacion de entrada no admitida: ";
    static constexpr std::string_view kOutputEncodingError = "Codificacion de salida no admitida: ";
    static constexpr std::string_view kMissingVariablesMessage = "Faltan variables requeridas por la plantilla:";
    // The least time between two progress calls that are not forced, in milliseconds.
    static constexpr double kProgressIntervalMs = 500.0;

    // ---- Lifecycle (TQVEngine.cpp) ----
    // New(cPlantilla): a new engine, initialised by Init. A non-string name counts as "".
    static Ref<TQVEngine> New(const Value& cPlantilla = Value());
    // Sets every instance variable to its default; keeps nothing of a previous job. It does not
    // end the template or document held before (End does that first).
    TQVEngine& Init(const Value& cPlantilla = Value());
    TQVEngine& Create() { return *this; }
    // Ends the last document and the template, then Init(""); the engine can be used again.
    void End() override;

    // Opens a job (starting it over when one is open): takes a non-empty cPlantilla as the template
    // name, resolves the name, analyses the template's variables and ask-strings and drops the data
    // sent before. Never fails: an unreadable template analyses as empty.
    TQVEngine& OpenJob(const Value& cPlantilla = Value());
    // Closes intake and returns the input record (RegistroEntrada); the input stays in the engine.
    Value CloseJob();
    // Drops the variables and detail records sent so far; the job stays open or closed.
    TQVEngine& ReleaseInputData() { return ResetBuffersDatos(); }
    TQVEngine& ResetBuffersDatos();
    std::string_view GetBuildId() const { return kBuildId; }
    Value GetDocumento() const { return oDocumento; }

    // ---- Template selection, type detection and encodings (qvengine/Template.cpp) ----
    // Each selection drops the loaded template and the ask-strings found in the previous one.
    TQVEngine& SetPlantillaName(const Value& cNombre);
    // Stores the JSON part of a hybrid text (ExtraerJsonPlantilla), byte for byte.
    TQVEngine& SetPlantillaContent(const Value& cTexto);
    // The content in content mode; in name mode the whole file at the resolved path, "" when it
    // cannot be read.
    std::string GetPlantillaContent() const;
    // The detection methods read only their argument and the input encoding.
    bool IsPlantillaQVMiravel(const Value& cTexto) const;
    bool IsPlantillaQV12(const Value& cTexto) const;
    // "QVMIRAVEL", "QV12" or "DESCONOCIDO".
    std::string_view GetTipoPlantilla(const Value& cTexto) const;
    TQVEngine& SetEncodingWIN();
    TQVEngine& SetEncodingUTF8();
    // The engine when accepted; false (with cEncodingError) when a name is not admitted.
    Value SetEncoding(const Value& cEntrada, const Value& cSalida);
    Value SetInputEncoding(const Value& c);
    Value SetOutputEncoding(const Value& c);
    // n itself when a file n exists, else "lbl/" + n when that exists, else n unchanged.
    std::string RutaPlantilla(const Value& cNombre) const;
    // The JSON part of a hybrid text: what precedes the first "[UserSection]" marker that stands on
    // a line of its own, without its trailing line breaks; the whole text when there is none.
    static std::string ExtraerJsonPlantilla(const Value& cTexto);
    static std::string_view JsonPartOf(std::string_view text) noexcept;
    // "WINDOWS-1252", "UTF-8" or "" for a name that is not admitted.
    static std::string NormalizarEncoding(const Value& x);
    // A string converted from Windows-1252 to UTF-8 unless the input encoding is "UTF-8"; any
    // other value unchanged.
    Value ConvertirEntradaUtf8(const Value& x) const;
    std::string ConvertirTextoEntrada(std::string_view text) const;
    // A new template object for the current selection, after its Create: in content mode built
    // from the content decoded (empty data when it is "" or no JSON object), in name mode read
    // from the file the name resolves to (RutaPlantilla). The caller owns it and ends it.
    Ref<TPlantilla> CrearPlantilla() const;

    // ---- Data intake (qvengine/Intake.cpp) ----
    // The four send methods return the engine and do nothing when no job is open, when the group
    // normalises to "" or when hCampos is no hash.
    TQVEngine& SendDataVar(const Value& cGrupo, const Value& hCampos);
    TQVEngine& SendDataVarAt(const Value& nIndice, const Value& cGrupo, const Value& hCampos);
    TQVEngine& SendDetalleSchema(const Value& cGrupo, const Value& hCampos);
    TQVEngine& SendDetalle(const Value& cGrupo, const Value& hCampos);
    // The input of a whole job in one JSON-shaped hash (qvengine/DataDocument.cpp): its
    // "DataVar" groups (hashes of fields, empty ones skipped) are sent as variables, its
    // "DetalleSchema" groups as detail field declarations, its "DataVarAt" entries
    // [index, group, fields] as variable changes, then its "DetalleVar" groups (arrays of hashes) as
    // detail records; entries of another shape are skipped. False, sending nothing, when hData is
    // no hash; otherwise true (the sends themselves ignore data outside a job). A document handed
    // over whole (moved in, held by no one else) gives up each detail record as it is sent, so a big
    // document and the rows taken from it are never all in memory at once; a document the caller
    // still holds is left as it is.
    bool SendDataDocument(Value hData);
    // The same document read from its JSON text a part at a time (a data file), with the result
    // JsonDecode and SendDataDocument(Value) give: a first pass checks that the text is one
    // well-formed JSON object and notes where the groups lie, a second sends them, one detail
    // record decoded at a time. False, sending nothing, when the text is not one well-formed
    // object or cannot be read (the reader tells which); false too when the second pass fails
    // (the text changed between the passes).
    bool SendDataDocument(JsonReader& reader);
    // A new hash of the fields with each value as DataDocumentValue reads it.
    static Value DataDocumentRecord(const Value& hCampos);
    // A typed value {"tipo", "valor"} gives its "valor", a date for "tipo" "fecha" with a
    // day/month/year text; anything else is itself.
    static Value DataDocumentValue(const Value& x);
    TQVEngine& SetInputDiagnostics(const Value& lActivo);
    Value GetInputDiagnostics() const;
    // The input record CloseJob returns: the engine's own buffers (shared, not copied) and the
    // analysis results.
    Value RegistroEntrada();
    // A new record connector loaded with the input: the variables, and the detail records
    // aRegistros when it is an array, else all of aRegLine (the store itself, read row by row).
    // The caller owns it and ends it.
    Ref<TConectorDatosReg> CrearConector(const Value& aRegistros);
    // A new hash of the fields with their names after intake (converted to UTF-8 under
    // Windows-1252, accented vowels folded); values unchanged; a name met twice keeps its first
    // position and takes the later value.
    Value NormalizarCamposEntrada(const Value& hCampos);
    // A string converted to UTF-8 under Windows-1252; every other value unchanged.
    Value NormalizarValorEntrada(const Value& x) const;
    TQVEngine& AcumularDataVar(const Value& cGrupo, const Value& cCampo, const Value& xValor);
    TQVEngine& AcumularEstructuraDetalle(const Value& cGrupo, const Value& hCampos);
    TQVEngine& AcumularDetalle(const Value& cGrupo, const Value& hCampos);
    // The field description record of a first value.
    static Value EstructuraCampo(const Value& cGrupo, const Value& cNombre, const Value& xValor);
    static std::string_view InferirTipoDato(const Value& x) noexcept;
    // Nil for nil, 1 for a logical, else the byte length of the value's text.
    static Value InferirLongitudDato(const Value& x);
    // The count of significant decimals of a number (0 for anything else).
    static int InferirDecimalesDato(const Value& x);
    // Trimmed and upper-cased text of the value.
    static std::string NormalizarNombre(const Value& x);
    // "GROUP.FIELD" of a group and field, each trimmed and upper-cased; "" when either is empty.
    static std::string NormalizarVariableGrupoCampo(const Value& cGrupo, const Value& cCampo);

    // ---- Variable and ask-string analysis (qvengine/Analysis.cpp) ----
    bool IsUsedVar(const Value& cNombre) const;
    // The first-written names of the used variables, sorted ascending by the active collation.
    Value GetVariablesUsadas() const;
    // The used variables that are neither a sent variable nor a declared detail field, sorted.
    Value GetVariablesFaltantes() const;
    // {"lOk", "aVariablesFaltantes", "cMensaje"}.
    Value ValidarDatos() const;
    // A deep copy of the ask-strings, analysing the current template first when needed.
    Value GetAskStrings();
    bool HasAskStrings();
    // Stores an answer under the prompt of the ask-string with key cClave (or cClave itself) in the
    // run option "hAskStringValues".
    TQVEngine& SetAskStringValue(const Value& cClave, const Value& xValor);
    TQVEngine& SetAskStringValues(const Value& hValores);
    // The variable scan: walks a template's data (hashes and arrays, on an explicit work list)
    // and registers the variables named by its formulas.
    TQVEngine& AnalizarPlantilla(const Value& hData);
    // Both scans (variables of a hash, ask-strings with no variable) in one walk of the data.
    TQVEngine& AnalizarFormulasPlantilla(const Value& hData);
    TQVEngine& AnalizarNodoPlantilla(const Value& x);
    TQVEngine& AnalizarExpresion(const Value& cFormula);
    TQVEngine& RegistrarVariable(const Value& cToken);
    static std::string NormalizarVariable(const Value& x);
    static bool EsClaveExpresion(const Value& k);
    static bool EsInicioIdentificador(char c) noexcept;
    static bool EsCaracterIdentificador(char c) noexcept;
    // The ask-string scan: finds AskString calls and registers them in hAskStrings.
    TQVEngine& AnalizarAskStringsNodo(const Value& x, const Value& cVariable);
    TQVEngine& ExtraerAskStrings(const Value& cFormula, const Value& cVariable);
    static Value SepararArgumentosAskString(const Value& cArgs);
    TQVEngine& RegistrarAskString(const Value& cLlamada, const Value& aArgs, const Value& cVariable);
    // The value of a constant formula, or xDefecto when it does not evaluate.
    static Value EvaluarParametroAskString(const Value& cFormula, const Value& xDefecto);

    // ---- Run orchestration (qvengine/Run.cpp) ----
    // The output document of the template and the input held, or nil: cLastError then says why
    // (it stays "" after a cancellation). The document belongs to the caller; the engine keeps a
    // hold on it in oDocumento until the next run or End.
    Value RunEngine();
    // Deep copies of the two run diagnostics.
    Value GetPaginationDiagnostics() const;
    Value GetPerformanceDiagnostics() const;
    // {"lLabelDocument", "nPaperWidth", "nPaperHeight", "nCapacity"} and, for a label template,
    // every key of its label layout.
    Value GetLabelPrintLayout();
    // The run option "nEtiquetaInicial": the integer part of a number, else 1; at least 1.
    TQVEngine& SetEtiquetaInicial(const Value& n);
    // Printing and exporting belong to the host: both answer "no_implementado".
    Value Print() const;
    Value Export(const Value& cFormato) const;
    // One execution over the records (all detail records when aRegistros is no array) with the
    // options (hOpcionesRuntime when hOpciones is no hash): {"oDocumento", "hAcumuladores",
    // "hContinuaciones", "nConsumidos", "cError"}. A template is built for the purpose when
    // oPlantilla is no object. A critical composition error sets cLastError and gives no document.
    Value EjecutarMotorResultado(const Value& hOpciones, const Value& aRegistros, const Value& oPlantilla);
    Value EjecutarMotor(const Value& hOpciones, const Value& aRegistros);
    // The page loop: page-runs from the first record not yet consumed until every record is
    // consumed, their pages appended to one output document; nTotalPaginas, when a number, is the
    // total page count formulas see. The document, or nil (cLastError says why; "" on cancel).
    Value GenerarPaginasRuntime(const Value& nTotalPaginas, const Value& oPlantilla);
    // oDoc with the exportable data of the template's tables set as its data tables.
    Value AdjuntarDatosTabulares(const Value& oDoc, const Value& oPlantilla);
    bool EsDocumentoEtiquetas(const Value& oPlantilla) const;
    // The detail records keyed "GROUP.FIELD" (aStructLine order), built on demand: a TRegistrosDetalle.
    Value RegistrosDetalleRuntime() const;
    // The template of a run: the job's, or a new one (owned by the caller) when no job loaded one.
    Value PlantillaEjecucion(bool& built);

    // ---- Page-count finalisation (qvengine/PageCount.cpp) ----
    // Where the pages came from: for each page-run, its first record and its totals at its end
    // (qvengine/PageOrigins.h).
    class PageOrigins;
    // The state a page-run started from, and the number of its first page.
    struct EstadoPageRun {
        int64_t nBase = 0;
        Value hAcumuladores;
        Value hContinuaciones;
        int64_t nPrimeraPagina = 1;
    };
    bool UsaPaginacionPrevia(const Value& oPlantilla);
    static bool ContieneFuncionPaginacionPrevia(const Value& x);
    static bool PermiteFinalizacionSelectiva(const Value& x, const Value& cClave);
    // Re-runs the last page-run knowing the total (splitting the last page when it no longer holds
    // the rest), then fixes up the page-count texts unless lSoloUltimaPagina. oDoc, finalised.
    Value FinalizarPaginacionRuntime(const Value& oDoc, PageOrigins& aOrigenes,
                                     const EstadoPageRun& hUltimo, const Value& oPlantilla,
                                     const Value& aRegistros, bool lSoloUltimaPagina = false);
    void ActualizarTextosPaginacion(const Value& oDoc, const PageOrigins& aOrigenes, int64_t nTotal,
                                    const Value& oPlantilla, const Value& aRegistros);
    bool ActualizarTextoPaginacion(const Value& hObjeto, const Value& oContexto, const Value& aRegistros);
    // The record position written in a table record's id after its section name ("_r7_"), or -1.
    static int64_t IndiceRegistroRender(const Value& cId);

    // ---- Logical documents (qvengine/LogicalDocuments.cpp) ----
    // The break becomes the normalisation of cGrupo and xCampos (empty: no break); logical
    // documents are enabled again.
    TQVEngine& SetLogicalDocumentBreak(const Value& cGrupo, const Value& xCampos);
    // Logical documents are off until OpenJob, Init or SetLogicalDocumentBreak.
    TQVEngine& DisableLogicalDocumentBreak();
    // Takes the template's "hLogicalDocumentBreak" as the break (nothing when logical documents
    // are disabled or the template offers none).
    TQVEngine& LoadLogicalDocumentBreak(const Value& oPlantilla);
    // Whether a run produces logical documents: enabled and a break in force.
    bool HasLogicalDocumentBreak() const;
    // {"cDetailGroup", "aFields"}, or an empty hash when the group or the field list gives no break
    // (no usable name, an expression in place of a field, "DOCUMENTO").
    static Value NormalizeLogicalDocumentBreak(const Value& cGrupo, const Value& xCampos);
    // The 0-based column of each break field in the detail records; an empty array (with
    // cLastError naming the fields) when one is not a declared field of the break's group.
    Value LogicalDocumentFieldIndexes(const Value& hBreak);
    // The record's values in those columns as expressions ("NIL" past its end), joined by 0x1E.
    static std::string LogicalDocumentRecordKey(const Value& aRegistro, const Value& aIndices);
    // {"nStart", "nEnd", "cKey"} (1-based, inclusive) per run of consecutive detail records with
    // equal keys; an empty array when there is no record or no usable break.
    Value LogicalDocumentRanges();
    // The variable changes of the records nStart..nEnd (1-based), re-based to the range, led by
    // one change at 0 holding the values in force before the range.
    Value SliceLogicalDataVarChanges(const Value& nStart, const Value& nEnd) const;
    // Gives oEngine (a TQVEngine) the input of the records nStart..nEnd; returns oEngine.
    Value CloneLogicalDocumentInput(const Value& oEngine, const Value& nStart, const Value& nEnd) const;
    // Every logical document run on its own, the pages concatenated: the document, or nil
    // (cLastError says why; "" on cancel).
    Value GenerarDocumentosLogicos(const Value& oPlantilla);

    // ---- Logical documents produced by other engines (qvengine/LogicalDocuments.cpp) ----
    // A batch's logical documents may be produced by several engines, each on a thread of its
    // own, and joined by one. Every engine is fed the same template and data on its own thread and
    // only bytes pass between them, so no value is ever shared; the joining engine's output,
    // diagnostics and errors are those of a run that produces every document itself.
    //
    // One logical document's run as handed over: its page size, height mode, pages' records and
    // performance figures serialised (value_ops.h), or why it failed.
    struct LogicalDocumentOutcome {
        bool lRunHere = false;  // from a source: the joining engine is to run the document itself
        bool lProduced = false;
        bool lCanceled = false;  // the run was cancelled (lProduced false)
        std::string cError;      // the run's cLastError when it failed
        std::string cDocument;   // the serialised document when produced
    };
    // The producing side: `claim` tells whether this engine runs document n of nCount (1-based,
    // asked in increasing order; false skips it), `deliver` receives each document it ran.
    struct LogicalDocumentProducer {
        std::function<bool(int64_t n, int64_t nCount)> claim;
        std::function<void(int64_t n, LogicalDocumentOutcome outcome)> deliver;
    };
    // The joining side: document n of nCount, asked for in order from 1 until the run ends.
    using LogicalDocumentSource = std::function<LogicalDocumentOutcome(int64_t n, int64_t nCount)>;
    // With a producer, a logical-documents run hands the documents it claims over and returns
    // nil with cLastError "" (the joining engine builds the output). With a source, a
    // logical-documents run takes every document from the source, running those it is asked to
    // run itself (lRunHere) as without a source. Runs in the other modes ignore both; Init clears
    // both.
    TQVEngine& SetLogicalDocumentProducer(LogicalDocumentProducer producer);
    TQVEngine& SetLogicalDocumentSource(LogicalDocumentSource source);

    // ---- Progress (qvengine/Progress.cpp) ----
    // Stores a code block, or removes the callback for nil; any other value is ignored.
    TQVEngine& SetProgressCallback(const Value& bCallback);
    bool WasCanceled() const { return lCanceled; }
    TQVEngine& ResetProgress();
    // Reports progress (throttled unless forced); false once the run is cancelled.
    bool NotifyProgress(const Value& nLine, const Value& nTotal, const Value& nPages, const Value& lForce);
    bool NotifyProgress(int64_t nLine, int64_t nTotal, int64_t nPages, bool lForce);
    // The run options with the progress hooks added when a callback is set.
    Value ApplyProgressOptions(const Value& hOpciones);
    // The final call: oDoc, or nil (with oDoc ended) when the run is or becomes cancelled.
    Value FinishProgress(const Value& oDoc);
    // The millisecond clock progress throttling reads; tests replace it.
    void SetProgressClock(std::function<double()> clock) { progressClock_ = std::move(clock); }

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TQVEngine"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TQVEngine();

    // Selects a template by name without touching a loaded template (Init's step).
    void SelectPlantillaName(const Value& cNombre);
    // Ends and drops the loaded template: a new selection makes it stale.
    void DropLoadedPlantilla();
    // The raw data of the loaded template (oPlantillaRuntime), or nil when none is loaded.
    Value DatosPlantillaRuntime() const;
    // The normalised group of a send, converted like every host text; "" when the send is to be
    // ignored (no job open, fields not a hash, no group).
    std::string GrupoEntrada(const Value& cGrupo, const Value& hCampos);
    // One field after intake: its name, its value and the field part of its variable key ("" for
    // a blank name), which stays valid until the next send.
    struct CampoDetalle {
        Value nombre;
        Value valor;
        std::string_view campo;
    };
    // What a field name as sent becomes on intake, remembered for the batch.
    const qvengine::IntakeName& NombreEntrada(const Value& sent);
    // The fields of hCampos after intake, "" names skipped, into campos.
    void CamposEntrada(const Hash& hCampos, bool normalizarValores, std::vector<CampoDetalle>& campos);
    // The 1-based position of each field in aStructLine (declaring the new ones); 0 for a blank name.
    void DeclararCamposDetalle(std::string_view grupo, std::span<const CampoDetalle> campos);
    void AcumularVariable(std::string_view grupo, const CampoDetalle& campo);
    void AcumularRegistroDetalle(std::string_view grupo, std::span<CampoDetalle> campos);
    static Value InitialInputDiagnostics();
    static Value InitialPaginationDiagnostics();
    static Value InitialPerformanceDiagnostics();
    // The objects of one execution (qvengine/Run.cpp).
    struct RunKit;
    // Which fix-ups a page loop without a known total runs after its last page-run.
    enum class Finalizacion { Ninguna, SoloUltimaPagina, Completa };
    Finalizacion finalizacion_ = Finalizacion::Ninguna;
    // The run in the mode the template and input call for (RunEngine's steps 6 and 7).
    Value EjecutarSegunModo(const Value& oPlantilla);
    // Attaches the data tables, makes the final progress call and records the total time.
    Value TerminarConDocumento(const Value& oDoc, const Value& oPlantilla);
    // The template's paths, user variables and accumulators added to run options.
    void AgregarOpcionesPlantilla(const Value& options, const Value& oPlantilla) const;
    // One execution with these very options (not copied); see EjecutarMotorResultado.
    Value ResultadoEjecucion(const Value& options, const Value& aRegistros, const Value& oPlantilla);
    // The run options every execution starts from: a deep copy of hOpcionesRuntime with the
    // template's paths, user variables and accumulators, and the progress hooks.
    Value OpcionesBaseEjecucion(const Value& oPlantilla);
    // The total page count of the measuring pass of a two-pass run; nil when the run ended.
    Value MedirTotalPaginas(const Value& oPlantilla);
    // Sets "cMode" and "nTotalMs" (from the run's start); returns nil for the caller to return.
    Value TerminarEjecucion(std::string_view cMode);
    double nRunStartMs_ = 0.0;

    // The variable changes of a batch indexed by record index (qvengine/LogicalDocuments.cpp).
    class DataVarChangeIndex;
    // An engine for one logical document: this engine's settings, the template loaded and
    // analysed for the batch, the break disabled, progress reported through this engine.
    Ref<TQVEngine> LogicalDocumentEngine(const Value& oPlantilla, int64_t nCovered, int64_t nPagesBefore);
    // Copies the variables, the field descriptions, the run options and the records
    // nStart..nEnd into engine, with the given changes.
    void CloneInput(TQVEngine& engine, int64_t nStart, int64_t nEnd, Value changes) const;
    // One logical document ready to be joined (qvengine/LogicalDocuments.cpp).
    struct LogicalDocumentPages;
    // Runs the records nStart..nEnd as one logical document in an engine of its own.
    LogicalDocumentPages RunLogicalDocument(const Value& oPlantilla, int64_t nStart, int64_t nEnd,
                                            DataVarChangeIndex& changes, int64_t nCovered, int64_t nPagesBefore);
    // Document n of nCount from the source, rebuilt on this thread (or marked to be run here).
    LogicalDocumentPages ReceiveLogicalDocument(int64_t n, int64_t nCount);
    // The producer's side of a logical-documents run: the claimed documents run and handed over.
    Value ProduceLogicalDocuments(const Value& oPlantilla, const Value& ranges);
    LogicalDocumentProducer logicalProducer_;
    LogicalDocumentSource logicalSource_;
    // Adds the numeric performance figures of a document's run to this run's.
    void AddLogicalDocumentPerformance(const Value& diagnostics);
    // Records how far the documents went in the pagination diagnostics.
    void SetLogicalDocumentDiagnostics(int64_t nCovered, int64_t nProduced, int64_t nPages);
    // Set on the engine of one logical document: its pages go into the batch's output, which
    // carries the data tables of the whole batch, so its own run attaches none.
    bool lLogicalDocumentPart_ = false;

    std::function<double()> progressClock_;
    qvengine::IntakeNames names_;
    // Reused by every send: the key being built, the fields after intake and their positions.
    std::string keyBuffer_;
    std::vector<CampoDetalle> campos_;
    std::vector<int64_t> posiciones_;
};

}  // namespace tarnik
