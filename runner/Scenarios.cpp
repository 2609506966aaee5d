// The self-check scenario suite TESTTQVENGINE: 25 scenarios, run in their order, that drive
// TQVEngine through its public methods and instance variables against the fixture templates under
// the working directory (the report and label templates, the imported invoice with its sample data,
// the older INI-style projects), and count the expectations that fail. Every engine run goes through
// RUNSCENARIOENGINE, the seam a test uses to seed a fault.
//
// Failure channel: a failed expectation is printed and counted; a step that reads a missing result
// raises RuntimeError, which ends the run through the console error handler.
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "core/json.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#include "runner/SelfCheck.h"

namespace tarnik::selfcheck {

namespace {

// ---- Fixtures and the texts derived from them ----

std::string FixturePath(std::initializer_list<std::string_view> parts) {
    // Joins the parts with kPathSeparator between them and none before the first, so {"lbl",
    // "demo", "x.json"} gives "lbl" + separator + "demo" + separator + "x.json", and an empty list
    // gives an empty string; the result is relative, resolved against the working directory.
    std::string path;
    for (std::string_view part : parts) {
        if (!path.empty()) path += kPathSeparator;
        path += part;
    }
    return path;
}

const std::string& ReportPath() {
    // A function-local static is built on the first call only and lives until the program ends, so
    // the returned reference stays valid for every later scenario; the same pattern holds for each
    // path getter below.
    static const std::string path = FixturePath({"tools", "tarnik", "tests", "fixtures", "api_report.lbl"});
    return path;
}

const std::string& ListProjectPath() {
    static const std::string path =
        FixturePath({"lst-antiguos", "LST-Formatos-Estandar", "ESTANDAR", "faccli_00. Facturas a Clientes.lst"});
    return path;
}

const std::string& LabelProjectPath() {
    static const std::string path =
        FixturePath({"lst-antiguos", "etiart_Etiquetas de Articulos por Codigo (LASER 4x14,21'2x52'5mm).lbl"});
    return path;
}

const std::string& AskStringProjectPath() {
    static const std::string path = FixturePath(
        {"lst-antiguos", "LSTpersonal", "Ferreteria Almansa", "faccli_01. Facturas por serie.lst"});
    return path;
}

constexpr std::string_view kClienteVariable = "DATOS.CLIENTE";
// Matches the cText member exactly as the fixture spells it, with one space after the colon, so a
// ReplaceAll on it changes only that member's value and leaves other mentions of the variable
// alone.
constexpr std::string_view kClienteMember = "\"cText\": \"DATOS.CLIENTE\"";
// Anchor for inserting the user-variable block directly in front of the object list.
constexpr std::string_view kObjectsMember = "\"aObjects\": [";
constexpr std::string_view kTemplateNameMember = "\"cTemplateName\":";
// JSON fragment declaring user variable CLIENTE_PREGUNTADO whose formula is an AskString with
// prompt "Cliente", False, default "Miravel" and length 20; AskStringsBeforeTheJob expects these
// four values back, and the trailing comma lets the fragment sit before the next member.
constexpr std::string_view kAskStringUserVar =
    "\"hUserVars\": {\"CLIENTE_PREGUNTADO\": {\"formula\": "
    "\"AskString(\\\"Cliente\\\",False,\\\"Miravel\\\",20)\"}},";
// Compares the previous record's key with the current one; PageBreakConditionRegistersItsFields
// expects all three OMEMQUERY fields it names to be registered as used.
constexpr std::string_view kPageBreakCondition =
    "Previous(OMEMQUERY.tipodoc)+Previous(OMEMQUERY.seriefac)+Str(Previous(OMEMQUERY.numfac),6)"
    "<>OMEMQUERY.tipodoc+OMEMQUERY.seriefac+Str(OMEMQUERY.numfac,6)";

// The report fixture and the variants the scenarios read, built once at the start of the suite.
struct DerivedTexts {
    // The fixture exactly as read from disk; every other member except bad, the name pair and the
    // probe-derived texts is built from it.
    std::string report;        // R
    std::string reportAsk;     // R-ask
    std::string reportColour;  // R-colour
    // The report without its trailing line ends: what both hybrid scenarios expect the engine to
    // keep once the user section is cut away.
    std::string reportTrim;    // R-trim
    std::string hybridLf;      // H-LF
    std::string reportMarker;  // R-marker
    // JSON broken off after its first member, then a user section with CRLF line ends.
    std::string bad;           // BAD
    std::string probe;         // P
    // The same field name twice: with its one non-ASCII character as a single Windows-1252 byte,
    // and as the two-byte UTF-8 sequence the engine is expected to turn it into.
    std::string nameWin;       // N-win
    std::string nameUtf8;      // N-utf8
    std::string reportBreak;   // R-break
    std::string reportTwo;     // R-two
    std::string reportProbe;   // R-probe
    std::string probeWin;      // P-win
    std::string miravelKind;   // M-kind
    std::string miravelOld;    // M-old
    std::string qv12List;      // Q-list
    std::string qv12Label;     // Q-label
};

// Reads the report fixture once; a missing file here affects every scenario that takes these
// texts.
DerivedTexts DeriveTexts() {
    DerivedTexts t;
    t.report = ReadFile(ReportPath());
    // Two replacements in order: every occurrence of DATOS.CLIENTE becomes the user variable
    // reference, then the AskString declaration is inserted before aObjects with a CRLF and
    // two-space indent to match the fixture's layout.
    t.reportAsk = ReplaceAll(ReplaceAll(t.report, kClienteVariable, "@cliente_preguntado"), kObjectsMember,
                             std::string(kAskStringUserVar) + "\r\n  " + std::string(kObjectsMember));
    // Puts a conditional over colour constants where the data variable was, so
    // ColourConstantsAreNeverRegistered can check that neither constant becomes a used variable.
    t.reportColour = ReplaceAll(t.report, kClienteVariable, "IF(TRUE,QV.Color.Red,QV.Color.Gray)");
    t.reportTrim = TRIMTRAILINGEOL(t.report);
    // Hybrid template with LF separators, in contrast to the CRLF variant HybridWithCrLf writes to
    // disk.
    t.hybridLf = t.report + "\n[UserSection]\nclave=valor";
    // Puts section-marker text inside the JSON, where it must not be taken as the start of a user
    // section.
    t.reportMarker = ADDJSONENCODINGPROBE(t.report, "Ejemplo [UserSection]");
    t.bad = "{\"cFormatVersion\":\r\n[UserSection]\r\nSQL=INVALIDA";
    t.probe = UTF8ENCODINGPROBE();
    t.nameWin = "3_desde_n\xBA*factura*";
    t.nameUtf8 = "3_desde_n\xC2\xBA*factura*";
    // Inserts a cPageBreakCondition member just before cTemplateName; if the fixture lacked that
    // member, ReplaceAll would leave the text unchanged and the page-break scenario would fail.
    t.reportBreak = ReplaceAll(t.report, kTemplateNameMember,
                               "\"cPageBreakCondition\": \"" + std::string(kPageBreakCondition) + "\", " +
                                   std::string(kTemplateNameMember));
    // Two data variables in one expression; MissingDataFailsTheRun sends none of them, so both
    // must be reported.
    t.reportTwo = ReplaceAll(t.report, kClienteVariable, "DATOS.CLIENTE + DATOS.IMPORTE");
    t.reportProbe = ADDJSONENCODINGPROBE(t.report, t.probe);
    // The probe in Windows-1252 bytes, sent as input data that the engine is expected to normalise
    // back to the UTF-8 probe.
    t.probeWin = Utf8ToWin1252(t.probe);
    // Two QV-Miravel probes differing only in the flag; DefaultsAndTypeDetection expects both to
    // be detected, the second as the older form.
    t.miravelKind = MIRAVELENCODINGPROBE(t.probe, true);
    t.miravelOld = MIRAVELENCODINGPROBE(t.probe, false);
    t.qv12List = QV12ENCODINGPROBE("[List description]", t.probe);
    t.qv12Label = QV12ENCODINGPROBE("[Label description]", t.probe);
    return t;
}

// ---- Reading results ----

Value Text(std::string_view s) {
    return Value(s);
}

Value Count(const Value& container) {
    // Wraps the length in a Value so it compares directly against Value(n) in ASSERTEQUAL.
    return Value(Length(container));
}

// The raw data of the template the engine's job loaded; a run-time fault when none is loaded.
Value JobTemplateData(const TQVEngine& engine) {
    // Without a loaded template object the step fails the same way a GetData call on a non-object
    // would, rather than returning an empty value that could pass an expectation.
    if (!engine.oPlantillaRuntime.IsObject()) RaiseError(ErrorCode::UnknownMethod, "GetData");
    return engine.oPlantillaRuntime.AsObject()->Invoke("GetData");
}

// "nombre" of the first variable description of an input record.
Value FirstVariableName(const Value& record) {
    // Lists are 1-based here, so At(1) is the first variable description of the closed job.
    return HGet(HGet(record, "aStructVar").AsArray().At(1), "nombre");
}

Value Fields(std::string_view name, const Value& value) {
    // Builds a one-key hash, e.g. Fields("CLIENTE", Text("Cliente API")) gives {"CLIENTE":
    // "Cliente API"}, the record shape SendDataVar and SendDetalle take.
    Value h = Value::NewHash();
    h.AsHash().Set(name, value);
    return h;
}

Ref<TQVEngine> NewEngine(const Value& cPlantilla = Value()) {
    Ref<TQVEngine> engine = TQVEngine::New(cPlantilla);
    // Every scenario uses the engine only after Create; a nil cPlantilla means no template name,
    // and the content is set later.
    engine->Create();
    return engine;
}

// ---- Reading documents ----

// The output document a run returned; a run-time fault for anything else (a failed run's nil).
TDocumentoRenderizable& Document(const Value& d) {
    // Yields null for anything but a document, including the nil a failed run returns.
    auto* document = ObjectAs<TDocumentoRenderizable>(d);
    if (!document) RaiseError(ErrorCode::UnknownMethod, "NIL:GetPaginas");
    return *document;
}

// The "texto" of the first renderable record of the first page; a run-time fault without one.
Value FirstText(const Value& document) {
    const Value pages = Document(document).GetPaginas();
    // Page 1, then its first record, then that record's "texto", all 1-based.
    return HGet(HGet(pages.AsArray().At(1), "objetos").AsArray().At(1), "texto");
}

// Page n's renderable records; a run-time fault without that page.
Value PageRecords(const Value& document, int64_t n) {
    return HGet(Document(document).GetPaginas().AsArray().At(n), "objetos");
}

const std::string& LabelPath() {
    static const std::string path = FixturePath({"tools", "tarnik", "tests", "fixtures", "api_label.lbl"});
    return path;
}

const std::string& InvoicePath() {
    static const std::string path = FixturePath({"lbl", "faccli_00_importado_miravel.lbl"});
    return path;
}

const std::string& InvoiceSampleDataPath() {
    static const std::string path = FixturePath({"lbl", "demo", "faccli_00_importado_miravel_sample_data.json"});
    return path;
}

// 1-based position of the first element of a list that is the string s; 0 when there is none.
int64_t Position(const Value& list, std::string_view s) {
    // The position counts every element, strings or not, so {1, "a"} with s "a" gives 2; with
    // duplicates the first wins, and an empty list gives 0.
    int64_t position = 0;
    for (const Value& element : list.AsArray()) {
        ++position;
        if (element.IsString() && element.Str() == s) return position;
    }
    return 0;
}

const std::string& HybridFixturePath() {
    static const std::string path = FixturePath({"tools", "tarnik", "tests", "fixtures", "hybrid_runtime.tmp"});
    return path;
}

// ---- Scenarios ----

int AskStringsBeforeTheJob(const DerivedTexts& t) {
    FrameGuard frame("AskStringsBeforeTheJob");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    // The template is given as content; the ask strings are read before OpenJob, which is the
    // point of this scenario.
    e->SetPlantillaContent(Text(t.reportAsk));
    Value a = e->GetAskStrings();
    // The ask string is keyed "VAR." plus the user variable's name.
    Value ask = HGet(a, "VAR.CLIENTE_PREGUNTADO");
    failures += ASSERTEQUAL("AskString se detecta antes de OpenJob", Count(a), Value(1));
    failures += ASSERTEQUAL("AskString devuelve prompt", HASHVALUE(ask, "cPrompt", Value()), Text("Cliente"));
    failures += ASSERTEQUAL("AskString devuelve variable QV", HASHVALUE(ask, "cVariable", Value()),
                            Text("VAR.CLIENTE_PREGUNTADO"));
    failures += ASSERTEQUAL("AskString devuelve valor por defecto", HASHVALUE(ask, "cDefault", Value()), Text("Miravel"));
    failures += ASSERTEQUAL("AskString devuelve preguntar por registro", HASHVALUE(ask, "lAskEveryRecord", Value()),
                            Value(false));
    failures += ASSERTEQUAL("AskString devuelve longitud maxima", HASHVALUE(ask, "nMaxLength", Value()), Value(20));
    // The host's answer is set before OpenJob; the first text of the run must then show it in
    // place of the default "Miravel".
    e->SetAskStringValue(Text("VAR.CLIENTE_PREGUNTADO"), Text("Comercial Almansa"));
    e->OpenJob();
    Value d = RUNSCENARIOENGINE(*e);
    failures += ASSERTEQUAL("AskString usa el valor devuelto por el host", FirstText(d), Text("Comercial Almansa"));
    e->End();
    return failures;
}

int DefaultsAndTypeDetection(const DerivedTexts& t) {
    FrameGuard frame("DefaultsAndTypeDetection");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine(Text(ReportPath()));
    // Snapshots name, content and mode before the detection calls, so the three final expectations
    // can show that probing other texts leaves the loaded template untouched.
    const std::string plantilla = e->cPlantilla;
    const std::string content = e->cPlantillaContent;
    const std::string mode = e->cPlantillaMode;
    failures += ASSERTEQUAL("Encoding entrada predeterminado", Text(e->cInputEncoding), Text("WINDOWS-1252"));
    failures += ASSERTEQUAL("Encoding salida predeterminado", Text(e->cOutputEncoding), Text("WINDOWS-1252"));
    failures += ASSERTEQUAL("Detecta QV-Miravel", Value(e->IsPlantillaQVMiravel(Text(t.miravelKind))), Value(true));
    failures += ASSERTEQUAL("Detecta QV-Miravel antiguo", Value(e->IsPlantillaQVMiravel(Text(t.miravelOld))), Value(true));
    // The QV12 probes are converted to Windows-1252 first because the default input encoding is
    // WINDOWS-1252; after SetEncodingUTF8 below, the UTF-8 probe is passed as it is.
    failures += ASSERTEQUAL("Detecta listado QV12", Value(e->IsPlantillaQV12(Text(Utf8ToWin1252(t.qv12List)))), Value(true));
    failures += ASSERTEQUAL("Detecta etiqueta QV12", Value(e->IsPlantillaQV12(Text(Utf8ToWin1252(t.qv12Label)))),
                            Value(true));
    // The real project files are passed byte for byte as read, with no conversion.
    failures += ASSERTEQUAL("Detecta listado QV12 real", Value(e->IsPlantillaQV12(Text(ReadFile(ListProjectPath())))),
                            Value(true));
    failures += ASSERTEQUAL("Detecta etiqueta QV12 real", Value(e->IsPlantillaQV12(Text(ReadFile(LabelProjectPath())))),
                            Value(true));
    failures += ASSERTEQUAL("Detecta QV12 real con AskString",
                            Value(e->IsPlantillaQV12(Text(ReadFile(AskStringProjectPath())))), Value(true));
    // Valid JSON that lacks the template format is still expected to be DESCONOCIDO, the same
    // result as non-JSON text.
    failures += ASSERTEQUAL("JSON ajeno no es QV-Miravel", Text(e->GetTipoPlantilla(Text("{\"valor\":1}"))),
                            Text("DESCONOCIDO"));
    failures += ASSERTEQUAL("Texto invalido desconocido", Text(e->GetTipoPlantilla(Text("texto sin formato"))),
                            Text("DESCONOCIDO"));
    failures += ASSERTEQUAL("Tipo QV-Miravel", Text(e->GetTipoPlantilla(Text(t.miravelKind))), Text("QVMIRAVEL"));
    failures += ASSERTEQUAL("Tipo QV12", Text(e->GetTipoPlantilla(Text(Utf8ToWin1252(t.qv12List)))), Text("QV12"));
    failures += ASSERTEQUAL("Deteccion conserva nombre", Text(e->cPlantilla), Text(plantilla));
    failures += ASSERTEQUAL("Deteccion conserva contenido", Text(e->cPlantillaContent), Text(content));
    failures += ASSERTEQUAL("Deteccion conserva modo", Text(e->cPlantillaMode), Text(mode));

    e->SetEncodingUTF8();
    failures += ASSERTEQUAL("Detecta QV-Miravel UTF8", Value(e->IsPlantillaQVMiravel(Text(t.miravelKind))), Value(true));
    failures += ASSERTEQUAL("Detecta QV12 UTF8", Value(e->IsPlantillaQV12(Text(t.qv12Label))), Value(true));

    // Init with the path is expected to undo the earlier SetEncodingUTF8 and restore Windows-1252
    // on both sides.
    e->Init(Text(ReportPath()));
    failures += ASSERTEQUAL("Init restablece encoding entrada", Text(e->cInputEncoding), Text("WINDOWS-1252"));
    failures += ASSERTEQUAL("Init restablece encoding salida", Text(e->cOutputEncoding), Text("WINDOWS-1252"));

    e->OpenJob();
    // Read right after OpenJob with no data sent, so exactly DATOS.CLIENTE is missing.
    Value missing = e->GetVariablesFaltantes();
    failures += ASSERTEQUAL("IsUsedVar compatible", Value(e->IsUsedVar(Text(kClienteVariable))), Value(true));
    failures += ASSERTEQUAL("Variable faltante detectada", Count(missing), Value(1));
    failures += ASSERTEQUAL("Nombre variable faltante", missing.AsArray().At(1), Text(kClienteVariable));

    // One plain SendDataVar followed by two indexed ones at detail indices 1 and 2; the closed job
    // is expected to list two DataVar changes, the second carrying index 2.
    e->SendDataVar(Text("DATOS"), Fields("CLIENTE", Text("Cliente API")));
    e->SendDataVarAt(Value(1), Text("DATOS"), Fields("CLIENTE", Text("Cliente ruptura A")));
    e->SendDataVarAt(Value(2), Text("DATOS"), Fields("CLIENTE", Text("Cliente ruptura B")));
    // Read before CloseJob, after the data is sent, so the missing list is expected to be empty.
    Value complete = e->GetVariablesFaltantes();
    Value c = e->CloseJob();
    failures += ASSERTEQUAL("Datos completos", Count(complete), Value(0));
    failures += ASSERTEQUAL("CloseJob struct var", Count(HGet(c, "aStructVar")), Value(1));
    failures += ASSERTEQUAL("CloseJob conserva cambios DataVar", Count(HGet(c, "aDataVarChanges")), Value(2));
    failures += ASSERTEQUAL("Indice segundo cambio DataVar",
                            HGet(HGet(c, "aDataVarChanges").AsArray().At(2), "nIndiceDetalle"), Value(2));
    // Runs after CloseJob; the first text is expected to be the plain SendDataVar value, not
    // either indexed one.
    Value d = RUNSCENARIOENGINE(*e);
    failures += ASSERTEQUAL("Engine report texto", FirstText(d), Text("Cliente API"));
    failures += ASSERTEQUAL("Engine report ancho", Document(d).nAncho, Value(80));
    e->End();
    return failures;
}

int ColourConstantsAreNoVariables(const DerivedTexts& t) {
    FrameGuard frame("ColourConstantsAreNoVariables");
    Ref<TQVEngine> e = NewEngine();
    // Only the cText member changes, so the template no longer reads any data variable and nothing
    // may be reported missing even though no data is ever sent.
    e->SetPlantillaContent(Text(ReplaceAll(t.report, kClienteMember,
                                           "\"cText\": \"IF(TRUE,QV.Color.White,QV.Color.Black)\"")));
    e->OpenJob();
    int failures = ASSERTEQUAL("Constantes QV.Color no son variables requeridas", Count(e->GetVariablesFaltantes()),
                               Value(0));
    e->End();
    return failures;
}

int FieldNameUnderAnotherCodePage(const DerivedTexts& t) {
    FrameGuard frame("FieldNameUnderAnotherCodePage");
    // The field name is sent while the EN code page is active, and ESWIN is selected again before
    // the expectation, which requires the Windows-1252 conversion not to depend on the active code
    // page.
    SelectCodePage("EN");
    Ref<TQVEngine> e = NewEngine(Text(ReportPath()));
    e->OpenJob();
    e->SendDataVar(Text("PRUEBA"), Fields(t.nameWin, Text("valor")));
    Value c = e->CloseJob();
    SelectCodePage("ESWIN");
    int failures = ASSERTEQUAL("Nombre CP1252 independiente de pagina activa", FirstVariableName(c), Text(t.nameUtf8));
    e->End();
    return failures;
}

int Utf8FieldNameConvertedOnce(const DerivedTexts& t) {
    FrameGuard frame("Utf8FieldNameConvertedOnce");
    Ref<TQVEngine> e = NewEngine(Text(ReportPath()));
    // With UTF-8 input, a UTF-8 name must come back byte-identical rather than being converted a
    // second time.
    e->SetEncodingUTF8();
    e->OpenJob();
    e->SendDataVar(Text("PRUEBA"), Fields(t.nameUtf8, Text("valor")));
    Value c = e->CloseJob();
    int failures = ASSERTEQUAL("Nombre UTF8 no se convierte dos veces", FirstVariableName(c), Text(t.nameUtf8));
    e->End();
    return failures;
}

int TemplateByContent(const DerivedTexts& t) {
    FrameGuard frame("TemplateByContent");
    Ref<TQVEngine> e = NewEngine();
    e->SetEncodingUTF8();
    e->SetPlantillaContent(Text(t.report));
    e->OpenJob();
    // IsUsedVar being true shows the template was parsed from the content alone, with no file name
    // set.
    int failures = ASSERTEQUAL("Plantilla mediante contenido", Value(e->IsUsedVar(Text(kClienteVariable))), Value(true));
    e->End();
    return failures;
}

int PureJsonKeepsItsLineBreak(const DerivedTexts& t) {
    FrameGuard frame("PureJsonKeepsItsLineBreak");
    Ref<TQVEngine> e = NewEngine();
    // Pure JSON with nothing after it is stored verbatim, trailing CRLF included.
    e->SetPlantillaContent(Text(t.report + "\r\n"));
    int failures = ASSERTEQUAL("JSON puro conserva CRLF final", Text(e->cPlantillaContent), Text(t.report + "\r\n"));
    e->End();
    return failures;
}

int HybridWithLf(const DerivedTexts& t) {
    FrameGuard frame("HybridWithLf");
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(t.hybridLf));
    // With LF separators the stored content is the JSON alone, with its trailing line ends trimmed
    // and the user section dropped.
    int failures = ASSERTEQUAL("Hibrida LF extrae solo JSON", Text(e->cPlantillaContent), Text(t.reportTrim));
    e->End();
    return failures;
}

int MarkerInsideJsonDoesNotSplit(const DerivedTexts& t) {
    FrameGuard frame("MarkerInsideJsonDoesNotSplit");
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(t.reportMarker));
    // The marker sits inside a JSON string, so the content must stay whole.
    int failures = ASSERTEQUAL("Marcador dentro de JSON no corta", Text(e->cPlantillaContent), Text(t.reportMarker));
    e->End();
    return failures;
}

int BrokenJsonBeforeTheUserSection(const DerivedTexts& t) {
    FrameGuard frame("BrokenJsonBeforeTheUserSection");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(t.bad));
    // The text before the section marker is kept even though it is not valid JSON, and the CRLF
    // that preceded the marker is dropped.
    failures += ASSERTEQUAL("JSON invalido se conserva antes de seccion", Text(e->cPlantillaContent),
                            Text("{\"cFormatVersion\":"));
    e->OpenJob();
    // The broken JSON yields empty template data: the user section's keys are not added in its
    // place.
    failures += ASSERTEQUAL("JSON invalido no incorpora UserSection", Count(JobTemplateData(*e)), Value(0));
    e->End();
    return failures;
}

int ContentOverridesName(const DerivedTexts& t) {
    FrameGuard frame("ContentOverridesName");
    // The named file does not exist; the content set afterwards must be what OpenJob loads.
    Ref<TQVEngine> e = NewEngine(Text("plantilla_anterior_inexistente.lbl"));
    e->SetEncodingUTF8();
    e->SetPlantillaContent(Text(t.report));
    e->OpenJob();
    int failures = ASSERTEQUAL("Contenido sobrescribe nombre", Value(e->IsUsedVar(Text(kClienteVariable))), Value(true));
    e->End();
    return failures;
}

int NameOverridesContent() {
    FrameGuard frame("NameOverridesContent");
    Ref<TQVEngine> e = NewEngine();
    // The reverse order of ContentOverridesName: the later name replaces the earlier "{}" content,
    // so the setter called last decides.
    e->SetPlantillaContent(Text("{}"));
    e->SetPlantillaName(Text(ReportPath()));
    e->OpenJob();
    int failures = ASSERTEQUAL("Nombre sobrescribe contenido", Value(e->IsUsedVar(Text(kClienteVariable))), Value(true));
    e->End();
    return failures;
}

int ImportedInvoiceVariables() {
    FrameGuard frame("ImportedInvoiceVariables");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(ReadFile(InvoicePath())));
    e->OpenJob();
    const Value used = e->GetVariablesUsadas();
    // The field must appear with the same case it was written with in the imported template.
    failures += ASSERTEQUAL("Variable conserva nombre original", Value(Position(used, "OMEMQUERY.iva1") > 0), Value(true));
    // Position returns 0 when the entry is absent, which is what this expectation requires of the
    // operator fragment.
    failures += ASSERTEQUAL("Operador AND no es variable", Value(Position(used, "AND.Len")), Value(0));
    e->End();
    return failures;
}

int ColourConstantsAreNeverRegistered(const DerivedTexts& t) {
    FrameGuard frame("ColourConstantsAreNeverRegistered");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(t.reportColour));
    e->OpenJob();
    failures += ASSERTEQUAL("QV.Color no se registra como variable requerida", Value(e->IsUsedVar(Text("QV.Color.Red"))),
                            Value(false));
    failures += ASSERTEQUAL("QV.Color Gray no se registra como variable requerida",
                            Value(e->IsUsedVar(Text("QV.Color.Gray"))), Value(false));
    e->End();
    return failures;
}

int PageBreakConditionRegistersItsFields(const DerivedTexts& t) {
    FrameGuard frame("PageBreakConditionRegistersItsFields");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(t.reportBreak));
    e->OpenJob();
    // Each field named inside the Previous() and Str() calls must be registered, even though it
    // appears only in the page-break condition.
    failures += ASSERTEQUAL("Salto de pagina registra tipodoc", Value(e->IsUsedVar(Text("OMEMQUERY.tipodoc"))), Value(true));
    failures += ASSERTEQUAL("Salto de pagina registra seriefac", Value(e->IsUsedVar(Text("OMEMQUERY.seriefac"))),
                            Value(true));
    failures += ASSERTEQUAL("Salto de pagina registra numfac", Value(e->IsUsedVar(Text("OMEMQUERY.numfac"))), Value(true));
    e->End();
    return failures;
}


// Writes the hybrid text to disk and reads it back, so the content reaches the engine through
// ReadFile; the user section carries SQL with ">=" and a single non-ASCII byte, neither of which
// may leak into the JSON part.
int HybridWithCrLf(const DerivedTexts& t, std::string& signature) {
    FrameGuard frame("HybridWithCrLf");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    const std::string hybrid = t.report + "\r\n[UserSection]\r\nSQL=SELECT * FROM clientes WHERE importe>=10\r\nMONEDA=\x80";
    failures += ASSERTEQUAL("Guarda fixture hibrida", Value(WriteFile(HybridFixturePath(), hybrid)), Value(true));
    e->SetPlantillaContent(Text(ReadFile(HybridFixturePath())));
    e->OpenJob();
    e->SendDataVar(Text("DATOS"), Fields("CLIENTE", Text("Cliente hibrido")));
    Value d = RUNSCENARIOENGINE(*e);
    // The signature is filled in for HybridRunEqualsPureJson, which is why TESTTQVENGINE must call
    // this scenario first.
    signature = DOCUMENTOFIRMA(d);
    failures += ASSERTEQUAL("Hibrida CRLF extrae solo JSON", Text(e->cPlantillaContent), Text(t.reportTrim));
    failures += ASSERTEQUAL("Hibrida CRLF genera IR", Value(d.IsObject()), Value(true));
    e->End();
    // Runs after End, so the temporary fixture does not outlive a scenario that completes.
    DeleteFile(HybridFixturePath());
    return failures;
}

int HybridRunEqualsPureJson(const DerivedTexts& t, const std::string& signature) {
    FrameGuard frame("HybridRunEqualsPureJson");
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(t.report));
    e->OpenJob();
    // The same data as in HybridWithCrLf, so any difference between the two signatures can only
    // come from the template's user section.
    e->SendDataVar(Text("DATOS"), Fields("CLIENTE", Text("Cliente hibrido")));
    Value d = RUNSCENARIOENGINE(*e);
    int failures = ASSERTEQUAL("IR hibrido identico a JSON puro", Text(DOCUMENTOFIRMA(d)), Text(signature));
    e->End();
    return failures;
}

int MissingDataFailsTheRun(const DerivedTexts& t) {
    FrameGuard frame("MissingDataFailsTheRun");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(t.reportTwo));
    e->OpenJob();
    // No data is sent at all, so the run is expected to return nil and name both variables in
    // cLastError.
    Value d = RUNSCENARIOENGINE(*e);
    failures += ASSERTEQUAL("RunEngine devuelve NIL con datos ausentes", Value(d.IsNil()), Value(true));
    // Contains takes the needle first and the text searched second.
    failures += ASSERTEQUAL("cLastError incluye DATOS.CLIENTE", Value(Contains("DATOS.CLIENTE", e->cLastError)), Value(true));
    failures += ASSERTEQUAL("cLastError incluye DATOS.IMPORTE", Value(Contains("DATOS.IMPORTE", e->cLastError)), Value(true));
    e->End();
    return failures;
}

int Utf8TemplateUnderWindowsInput(const DerivedTexts& t) {
    FrameGuard frame("Utf8TemplateUnderWindowsInput");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    e->SetEncodingWIN();
    e->SetPlantillaContent(Text(t.reportProbe));
    // Captured right after SetPlantillaContent, to show that neither the WIN setting nor a later
    // OpenJob rewrites the UTF-8 template.
    const std::string content = e->cPlantillaContent;
    e->OpenJob();
    failures += ASSERTEQUAL("SetEncodingWIN entrada", Text(e->cInputEncoding), Text("WINDOWS-1252"));
    failures += ASSERTEQUAL("SetEncodingWIN salida", Text(e->cOutputEncoding), Text("WINDOWS-1252"));
    failures += ASSERTEQUAL("SetEncodingWIN no convierte plantilla", Text(content), Text(t.reportProbe));
    failures += ASSERTEQUAL("Plantilla UTF8 con encoding WIN", HGet(JobTemplateData(*e), "cEncodingProbe"), Text(t.probe));
    // Data in Windows-1252 bytes must come out as the UTF-8 probe, while the template itself stays
    // unconverted.
    e->SendDataVar(Text("DATOS"), Fields("CLIENTE", Text(t.probeWin)));
    Value d = RUNSCENARIOENGINE(*e);
    failures += ASSERTEQUAL("RunEngine plantilla UTF8 con datos WIN", FirstText(d), Text(t.probe));
    // A second OpenJob on the same engine must not convert the content again.
    e->OpenJob();
    failures += ASSERTEQUAL("Plantilla no convierte dos veces", Text(e->cPlantillaContent), Text(content));
    failures += ASSERTEQUAL("Salida plantilla siempre UTF8", Text(e->GetPlantillaContent()), Text(t.reportProbe));
    // GetPlantillaContent is expected to return the same UTF-8 text whatever the output encoding
    // is set to.
    e->SetOutputEncoding(Text("UTF8"));
    failures += ASSERTEQUAL("Salida plantilla independiente del encoding", Text(e->GetPlantillaContent()),
                            Text(t.reportProbe));
    e->End();
    return failures;
}

int Utf8ThroughoutThenEncodingNames(const DerivedTexts& t) {
    FrameGuard frame("Utf8ThroughoutThenEncodingNames");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    e->SetEncodingUTF8();
    failures += ASSERTEQUAL("SetEncodingUTF8 entrada", Text(e->cInputEncoding), Text("UTF-8"));
    failures += ASSERTEQUAL("SetEncodingUTF8 salida", Text(e->cOutputEncoding), Text("UTF-8"));
    e->SetPlantillaContent(Text(t.reportProbe));
    e->OpenJob();
    failures += ASSERTEQUAL("Plantilla UTF8 conservada", HGet(JobTemplateData(*e), "cEncodingProbe"), Text(t.probe));
    failures += ASSERTEQUAL("Getter conserva UTF8", Value(Contains(t.probe, e->GetPlantillaContent())), Value(true));
    e->SendDataVar(Text("DATOS"), Fields("CLIENTE", Text(t.probe)));
    Value d = RUNSCENARIOENGINE(*e);
    failures += ASSERTEQUAL("SendDataVar UTF8 conservado", FirstText(d), Text(t.probe));
    // CP1252 is accepted as an alias and stored as WINDOWS-1252, and a valid call returns the
    // engine itself as an object.
    Value r1 = e->SetEncoding(Text("CP1252"), Text("UTF-8"));
    failures += ASSERTEQUAL("SetEncoding valido devuelve Self", Value(r1.IsObject()), Value(true));
    failures += ASSERTEQUAL("SetEncoding alias entrada", Text(e->cInputEncoding), Text("WINDOWS-1252"));
    failures += ASSERTEQUAL("SetEncoding alias salida", Text(e->cOutputEncoding), Text("UTF-8"));
    // An unknown name returns logical false, keeps the previous input encoding and sets
    // cEncodingError.
    Value r2 = e->SetInputEncoding(Text("invalida"));
    failures += ASSERTEQUAL("Encoding invalido devuelve falso", Value(r2.IsLogical() && !r2.Logical()), Value(true));
    failures += ASSERTEQUAL("Encoding invalido conserva entrada", Text(e->cInputEncoding), Text("WINDOWS-1252"));
    failures += ASSERTEQUAL("Encoding invalido informa error", Value(!e->cEncodingError.empty()), Value(true));
    e->End();
    return failures;
}

int WindowsDataNormalised(const DerivedTexts& t) {
    FrameGuard frame("WindowsDataNormalised");
    Ref<TQVEngine> e = NewEngine();
    e->SetEncodingWIN();
    e->SetPlantillaContent(Text(t.report));
    e->OpenJob();
    e->SendDataVar(Text("DATOS"), Fields("CLIENTE", Text(t.probeWin)));
    Value d = RUNSCENARIOENGINE(*e);
    int failures = ASSERTEQUAL("SendDataVar CP1252 normalizado", FirstText(d), Text(t.probe));
    e->End();
    return failures;
}

int LabelLayoutAndEmptyDetail() {
    FrameGuard frame("LabelLayoutAndEmptyDetail");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine(Text(LabelPath()));
    e->OpenJob();
    // The layout is read after OpenJob: the expectations below are paper 100 by 50, with capacity
    // 4 labels per page.
    Value l = e->GetLabelPrintLayout();
    // A detail schema whose only field is empty declares the field without adding a record, so the
    // closed job has one struct line and no data lines.
    e->SendDetalleSchema(Text("LINEAS"), Fields("NOMBRE", Text("")));
    Value v = e->ValidarDatos();
    Value c = e->CloseJob();
    failures += ASSERTEQUAL("Layout impresion detecta etiquetas", HGet(l, "lLabelDocument"), Value(true));
    failures += ASSERTEQUAL("Layout impresion ancho papel", HGet(l, "nPaperWidth"), Value::Double(100.0, 1));
    failures += ASSERTEQUAL("Layout impresion alto papel", HGet(l, "nPaperHeight"), Value::Double(50.0, 1));
    failures += ASSERTEQUAL("Layout impresion capacidad", HGet(l, "nCapacity"), Value(4));
    failures += ASSERTEQUAL("Detalle vacio conserva esquema", HGet(v, "lOk"), Value(true));
    failures += ASSERTEQUAL("Detalle vacio no crea registros", Count(HGet(c, "aRegLine")), Value(0));
    failures += ASSERTEQUAL("Detalle vacio declara campos", Count(HGet(c, "aStructLine")), Value(1));
    e->End();
    return failures;
}

int LabelRun(const DerivedTexts& t) {
    FrameGuard frame("LabelRun");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine(Text(LabelPath()));
    e->OpenJob();
    // Diagnostics are switched on after OpenJob and before any detail is sent, so all five records
    // are counted.
    e->SetInputDiagnostics(Value(true));
    // Printing starts at label 3 of a 4-label page (the capacity LabelLayoutAndEmptyDetail reads
    // from the same template): page 1 holds the probe and "Dos" in labels 3 and 4, and page 2
    // holds "Tres", "Cuatro" and "Cinco", hence two pages, two records on the first and "Tres"
    // first on the second.
    e->SetEtiquetaInicial(Value(3));
    // The Windows-1252 probe comes first so FirstText can check that detail data is normalised to
    // UTF-8.
    for (const std::string& name : {t.probeWin, std::string("Dos"), std::string("Tres"), std::string("Cuatro"),
                                    std::string("Cinco")})
        e->SendDetalle(Text("LINEAS"), Fields("NOMBRE", Text(name)));
    Value d = RUNSCENARIOENGINE(*e);
    Value g = e->GetInputDiagnostics();
    const Value first = PageRecords(d, 1).AsArray().At(1);
    failures += ASSERTEQUAL("Engine label paginas", Count(Document(d).GetPaginas()), Value(2));
    failures += ASSERTEQUAL("Engine label primera pagina", Count(PageRecords(d, 1)), Value(2));
    failures += ASSERTEQUAL("SendDetalle CP1252 normalizado", FirstText(d), Text(t.probe));
    failures += ASSERTEQUAL("Engine label inicio x", HGet(first, "x"), Value::Double(6.0, 1));
    failures += ASSERTEQUAL("Engine label inicio y", HGet(first, "y"), Value::Double(19.0, 1));
    failures += ASSERTEQUAL("Engine label segunda pagina texto", HGet(PageRecords(d, 2).AsArray().At(1), "texto"),
                            Text("Tres"));
    failures += ASSERTEQUAL("Diagnostico entrada cuenta registros", HGet(g, "nRecords"), Value(5));
    failures += ASSERTEQUAL("Diagnostico entrada cuenta valores", HGet(g, "nValues"), Value(5));
    // The timings are checked only for being non-negative, since their values vary from run to
    // run.
    failures += ASSERTEQUAL("Diagnostico entrada mide normalizacion", Value(HGet(g, "nNormalizeMs").AsDouble() >= 0),
                            Value(true));
    failures += ASSERTEQUAL("Diagnostico entrada mide acumulacion", Value(HGet(g, "nAccumulateMs").AsDouble() >= 0),
                            Value(true));
    e->End();
    return failures;
}

int ImportedInvoiceRun() {
    FrameGuard frame("ImportedInvoiceRun");
    int failures = 0;
    Ref<TQVEngine> e = NewEngine();
    e->SetPlantillaContent(Text(ReadFile(InvoicePath())));
    e->OpenJob();
    // The sample data is loaded into the open job; loaded reports whether that succeeded, and
    // ValidarDatos then checks the accented field names against the template.
    const bool loaded = LOADSAMPLEDATA(*e, InvoiceSampleDataPath(), Value(true));
    const Value v = e->ValidarDatos();
    e->CloseJob();
    const Value d = RUNSCENARIOENGINE(*e);
    const Value pages = Document(d).GetPaginas();
    const Value count = Count(pages);
    failures += ASSERTEQUAL("Engine faccli carga datos con campos acentuados", Value(loaded), Value(true));
    failures += ASSERTEQUAL("Engine faccli valida campos acentuados", HGet(v, "lOk"), Value(true));
    failures += ASSERTEQUAL("Engine faccli genera varias paginas", Value(count.Int() > 1), Value(true));
    // The first page must show the total, e.g. three pages gives " de " followed by the text
    // PlainNumberText makes of 3.
    failures += ASSERTEQUAL("Engine faccli informa total paginas",
                            Value(PAGECONTAINSTEXT(pages.AsArray().At(1), "Hoja", " de " + PlainNumberText(count))),
                            Value(true));
    e->End();
    return failures;
}

// The JSON of the pages of a label run over "Uno" and "Dos", with or without a field the template
// never uses.
std::string LabelPagesJson(const std::string& labelPath, bool withUnusedField) {
    Ref<TQVEngine> e = NewEngine(Text(labelPath));
    e->OpenJob();
    // Two detail records, each with its own filler character for the unused field.
    const std::pair<const char*, char> records[] = {{"Uno", 'X'}, {"Dos", 'Y'}};
    for (const auto& [name, filler] : records) {
        Value fields = Fields("NOMBRE", Text(name));
        // Adds a 200-character field the template never reads, 'X' repeated for "Uno" and 'Y' for
        // "Dos".
        if (withUnusedField) fields.AsHash().Set("CAMPO_NO_USADO", Text(std::string(200, filler)));
        e->SendDetalle(Text("LINEAS"), fields);
    }
    Value d = RUNSCENARIOENGINE(*e);
    // Encodes the pages as JSON before End, so the whole rendered result can be compared as one
    // string.
    std::string json = JsonEncode(Document(d).GetPaginas());
    e->End();
    return json;
}

}  // namespace

int TESTDETAILPROJECTIONIR(const std::string& cRutaEtiqueta) {
    FrameGuard frame("TESTDETAILPROJECTIONIR");
    // Two separate engine runs; equal JSON shows that detail fields the template never uses do not
    // reach the rendered pages.
    return ASSERTEQUAL("IR identico sin campos de detalle no usados", Text(LabelPagesJson(cRutaEtiqueta, false)),
                       Text(LabelPagesJson(cRutaEtiqueta, true)));
}

int TESTTQVENGINE() {
    FrameGuard frame("TESTTQVENGINE");
    // The fixture is read and every variant built once, before any scenario runs.
    const DerivedTexts t = DeriveTexts();
    int failures = 0;
    failures += AskStringsBeforeTheJob(t);                // 1
    failures += DefaultsAndTypeDetection(t);              // 2
    failures += ColourConstantsAreNoVariables(t);         // 3
    failures += FieldNameUnderAnotherCodePage(t);         // 4
    failures += Utf8FieldNameConvertedOnce(t);            // 5
    failures += TemplateByContent(t);                     // 6
    failures += PureJsonKeepsItsLineBreak(t);             // 7
    // Filled by HybridWithCrLf and read by HybridRunEqualsPureJson, so those two calls must keep
    // this order.
    std::string hybridSignature;
    failures += HybridWithCrLf(t, hybridSignature);       // 8
    failures += HybridWithLf(t);                          // 9
    failures += MarkerInsideJsonDoesNotSplit(t);          // 10
    failures += BrokenJsonBeforeTheUserSection(t);        // 11
    failures += HybridRunEqualsPureJson(t, hybridSignature);  // 12
    failures += MissingDataFailsTheRun(t);                // 13
    failures += ContentOverridesName(t);                  // 14
    failures += Utf8TemplateUnderWindowsInput(t);         // 15
    failures += Utf8ThroughoutThenEncodingNames(t);       // 16
    failures += WindowsDataNormalised(t);                 // 17
    failures += NameOverridesContent();                   // 18
    failures += ImportedInvoiceVariables();               // 19
    failures += ColourConstantsAreNeverRegistered(t);     // 20
    failures += PageBreakConditionRegistersItsFields(t);  // 21
    failures += LabelLayoutAndEmptyDetail();              // 22
    failures += LabelRun(t);                              // 23
    failures += ImportedInvoiceRun();                     // 24
    failures += TESTDETAILPROJECTIONIR(LabelPath());      // 25
    // The sum of the failed expectations over all 25 scenarios; zero means every expectation held.
    return failures;
}

}  // namespace tarnik::selfcheck
