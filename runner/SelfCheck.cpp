// The self-check runner's entry point, output helpers, expectation helper, console error handler
// and the probe and fixture helpers.
#include "runner/SelfCheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/datetime.h"
#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"

namespace tarnik::selfcheck {

namespace {

// Caps the stack listing in the error report at 40 frames. Deeper frames are left out of the
// report.
constexpr size_t kMaxFrameLines = 40;

// This default step calls RunEngine directly. It is the value currentRunStep starts with, and the
// one restored when the outermost ScopedRunStep ends.
Value RunEngineStep(TQVEngine& oEngine) {
    return oEngine.RunEngine();
}

// Shared by every engine run. RUNSCENARIOENGINE reads it on each call, so a replacement affects
// every run made while it is installed.
RunStep currentRunStep = RunEngineStep;

std::string Line(std::string_view text) {
    std::string out(text);
    out += kEndOfLine;
    return out;
}

// A run-time error that escapes every handler still gets the report.
[[noreturn]] void OnTerminate() {
    // Rethrowing the current exception recovers its type. A RuntimeError is reported as is, and a
    // std::exception is wrapped under subsystem TARNIK, subcode 0, with its what() text.
    // CONSOLEERRORHANDLER never returns, so only an unknown exception type falls through.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const RuntimeError& e) {
            CONSOLEERRORHANDLER(e);
        } catch (const std::exception& e) {
            CONSOLEERRORHANDLER(RuntimeError("TARNIK", 0, e.what(), "", {}));
        } catch (...) {
        }
    }
    // Reached after catch(...) or when terminate runs with no exception in flight.
    CONSOLEERRORHANDLER(RuntimeError("TARNIK", 0, "Unknown error", "", {}));
}

}  // namespace

int MAIN(int (*suite)()) {
    FrameGuard frame("MAIN");
    SelectCodePage("ESWIN");
    INSTALLCONSOLEERRORHANDLER();
    int failures = 0;
    // Only RuntimeError is caught here. Any other exception escapes to the terminate handler
    // installed just above, which still prints the report, so that install must come first.
    try {
        failures += suite();
    } catch (const RuntimeError& e) {
        CONSOLEERRORHANDLER(e);
    }
    // For example, 3 failures print "TQVEngine Tarnik FAIL: 3".
    if (failures == 0)
        LOGLINE("TQVEngine Tarnik OK");
    else
        LOGLINE("TQVEngine Tarnik FAIL: " + PlainNumberText(Value(failures)));
    // Flushed so the summary is written out before the process ends.
    std::fflush(stdout);
    return failures;
}

Value RUNSCENARIOENGINE(TQVEngine& oEngine) {
    return currentRunStep(oEngine);
}

// Saves the step in force and restores it in the destructor, so nested ScopedRunSteps unwind in
// reverse order. Copying is deleted so the restore happens once.
ScopedRunStep::ScopedRunStep(RunStep step) : previous_(currentRunStep) {
    currentRunStep = step;
}

ScopedRunStep::~ScopedRunStep() {
    currentRunStep = previous_;
}

void LOGLINE(std::string_view cText) {
    WriteStdout(Line(cText));
}

// Two numbers match within an absolute 0.000001: 0.1+0.2 against 0.3 holds, while 1.0 against
// 1.00001 (difference 0.00001) fails. Any other pair, including a number against a string, goes to
// ExactEqual.
int ASSERTEQUAL(std::string_view cLabel, const Value& xActual, const Value& xExpected) {
    bool holds = (xActual.IsNumber() && xExpected.IsNumber())
                     ? std::fabs(xActual.AsDouble() - xExpected.AsDouble()) <= 0.000001
                     : ExactEqual(xActual, xExpected);
    if (holds) return 0;
    LOGLINE("FAIL " + std::string(cLabel));
    LOGLINE("  esperado: " + VALUETOSTRING(xExpected));
    LOGLINE("  actual  : " + VALUETOSTRING(xActual));
    return 1;
}

// Arrays and hashes show only their length, so a three-element array prints "Array(3)". Kinds not
// listed fall back to trimmed ValueToText.
std::string VALUETOSTRING(const Value& x) {
    switch (x.kind()) {
    case Kind::Nil: return "NIL";
    case Kind::String: return std::string(x.Str());
    case Kind::Number: return PlainNumberText(x);
    case Kind::Logical: return x.Logical() ? ".T." : ".F.";
    case Kind::Array: return "Array(" + std::to_string(x.AsArray().Len()) + ")";
    case Kind::Hash: return "Hash(" + std::to_string(x.AsHash().Len()) + ")";
    default: return std::string(Trim(ValueToText(x)));
    }
}

void INSTALLCONSOLEERRORHANDLER() {
    std::set_terminate(OnTerminate);
}

// The whole report is built first and written once. Standard output is flushed before it so
// pending log lines come out ahead of the error.
void CONSOLEERRORHANDLER(const RuntimeError& oError) {
    std::string report = Line("ERROR Tarnik no interactivo");
    report += Line("SubSystem  : " + VALUETOSTRING(Value(oError.Subsystem())));
    report += Line("SubCode    : " + VALUETOSTRING(Value(oError.Subcode())));
    report += Line("Description: " + VALUETOSTRING(Value(oError.Description())));
    report += Line("Operation  : " + VALUETOSTRING(Value(oError.Operation())));
    report += Line("Pila:");
    size_t lines = 0;
    for (const CallFrame& frame : oError.Frames()) {
        // Stops at the first frame with an empty name, or after 40 lines.
        if (frame.name.empty() || lines == kMaxFrameLines) break;
        report += Line("  " + frame.name + "(" + std::to_string(frame.line) + ")");
        ++lines;
    }
    std::fflush(stdout);
    WriteStderr(report);
    std::fflush(stderr);
    // _Exit ends the process at once, without destructors or atexit handlers, so the status is 1
    // whatever the failure count was.
    std::_Exit(1);
}

std::string TRIMTRAILINGEOL(std::string_view cText) {
    while (!cText.empty() && (cText.back() == '\r' || cText.back() == '\n')) cText.remove_suffix(1);
    return std::string(cText);
}

std::string DOCUMENTOFIRMA(const Value& oDoc) {
    if (!oDoc.IsObject()) return "";
    auto* document = ObjectAs<TDocumentoRenderizable>(oDoc);
    // An object of another class raises UnknownMethod naming GetPaginas.
    if (!document) RaiseError(ErrorCode::UnknownMethod, "GetPaginas");
    Value signature = Value::NewHash();
    signature.AsHash().Set("nAncho", document->nAncho);
    signature.AsHash().Set("nAlto", document->nAlto);
    signature.AsHash().Set("aPaginas", document->GetPaginas());
    return JsonEncode(signature);
}

std::string UTF8ENCODINGPROBE() {
    return "\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA \xC3\xB1 \xE2\x82\xAC";
}

std::string ADDJSONENCODINGPROBE(std::string_view cJson, std::string_view cValue) {
    // The member goes right after the first '{', with cValue placed verbatim between quotes. Text
    // with no brace comes back unchanged.
    size_t brace = cJson.find('{');
    if (brace == std::string_view::npos) return std::string(cJson);
    std::string member = std::string(kEndOfLine) + "  \"cEncodingProbe\": \"" + std::string(cValue) + "\",";
    std::string out(cJson);
    out.insert(brace + 1, member);
    return out;
}

std::string MIRAVELENCODINGPROBE(std::string_view cName, bool lWithKind) {
    // With name "x" and lWithKind false this gives
    // {"cFormatVersion":"1.0","cTemplateName":"x","aObjects":[]}. lWithKind adds cDocumentKind
    // before cTemplateName.
    std::string out = "{\"cFormatVersion\":\"1.0\",";
    if (lWithKind) out += "\"cDocumentKind\":\"report\",";
    out += "\"cTemplateName\":\"" + std::string(cName) + "\",\"aObjects\":[]}";
    return out;
}

std::string QV12ENCODINGPROBE(std::string_view cFirstLine, std::string_view cText) {
    const std::string lines[] = {std::string(cFirstLine), "[Description]", " Text=" + std::string(cText),
                                 " Units=SCM-Units", "[Layout]", " xSize=210000", " ySize=297000"};
    std::string out;
    for (const std::string& line : lines) {
        // The separator goes only between lines, so the seven lines end without a final
        // kEndOfLine.
        if (!out.empty()) out += kEndOfLine;
        out += line;
    }
    return out;
}

bool LOADSAMPLEDATA(TQVEngine& oEngine, std::string_view cPath, const Value& lAccent) {
    // Only a logical true turns accenting on. The default NIL, or any non-logical value, leaves it
    // off.
    const bool accent = lAccent.IsLogical() && lAccent.Logical();
    const std::string path(cPath);
    if (!FileExists(path)) return false;
    Value data = JsonDecode(ReadFile(path));
    // Returns false before the engine is touched. Once past this point it returns true even when
    // both sections are absent.
    if (!data.IsHash()) return false;
    // A missing DataVar becomes an empty hash, and one that is present but not a hash is skipped.
    Value dataVar = HGet(data, "DataVar", Value::NewHash());
    if (dataVar.IsHash()) {
        for (const Hash::Entry& group : dataVar.AsHash()) {
            Value record = SAMPLERECORD(group.value);
            // Accenting is applied after SAMPLERECORD, and only to the group keyed exactly
            // "OMEM_PUBLICAS".
            if (accent && group.key.Str() == "OMEM_PUBLICAS") record = ACENTUARCAMPOSPUBLICAS(record);
            // Groups whose record comes out empty are not sent.
            if (!record.AsHash().Empty()) oEngine.SendDataVar(group.key, record);
        }
    }
    Value detail = HGet(data, "DetalleVar", Value::NewHash());
    if (detail.IsHash()) {
        for (const Hash::Entry& group : detail.AsHash()) {
            // Non-array groups and non-hash elements are skipped. Each hash is sent as its own
            // detail, in array order.
            if (!group.value.IsArray()) continue;
            for (const Value& fields : group.value.AsArray())
                if (fields.IsHash()) oEngine.SendDetalle(group.key, SAMPLERECORD(fields));
        }
    }
    return true;
}

Value SAMPLERECORD(const Value& h) { return TQVEngine::DataDocumentRecord(h); }

// A typed sample value; "fecha" values written day/month/year become dates.
Value SAMPLEVALUE(const Value& v) { return TQVEngine::DataDocumentValue(v); }

Value ACENTUARCAMPOSPUBLICAS(const Value& h) {
    struct Accented {
        std::string_view plain;
        std::string_view accented;  // Windows-1252 bytes
    };
    static constexpr Accented kAccented[] = {
        {"Direccion", "Direcci\xF3n"}, {"Poblacion", "Poblaci\xF3n"}, {"Telefono", "Tel\xE9" "fono"}};
    Value out = Value::NewHash();
    // A non-hash input gives an empty hash. Otherwise keys are matched exactly, case included, and
    // any other key is copied unchanged.
    if (!h.IsHash()) return out;
    for (const Hash::Entry& e : h.AsHash()) {
        Value key = e.key;
        for (const Accented& a : kAccented)
            if (e.key.Str() == a.plain) key = Value(a.accented);
        out.AsHash().Set(key, e.value);
    }
    return out;
}

Value HASHVALUE(const Value& h, std::string_view key, const Value& fallback) {
    return HGet(h, key, fallback);
}

bool PAGECONTAINSTEXT(const Value& hPage, std::string_view cA, std::string_view cB) {
    Value objects = HGet(hPage, "objetos");
    // A missing or non-array "objetos" gives false. Only a single object whose "texto" passes
    // Contains for both strings returns true.
    if (!objects.IsArray()) return false;
    for (const Value& record : objects.AsArray()) {
        if (!record.IsHash() || !record.AsHash().Has("texto")) continue;
        std::string text = ValueToText(record.AsHash().Get("texto"));
        if (Contains(cA, text) && Contains(cB, text)) return true;
    }
    return false;
}

}  // namespace tarnik::selfcheck
