// TQVEngine, template intake: selecting the template by name or by content (with the split of a
// hybrid text at its "[UserSection]" line), resolving a template name, building the template
// object of the current selection, telling native templates from older INI-style projects, and the encoding
// settings with the one conversion of host texts from Windows-1252 to UTF-8.
//
// Template texts are kept byte for byte: they are never converted between encodings.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "engine/TPlantilla.h"
#include "engine/TQVEngine.h"

namespace tarnik {

namespace {

// The two values cPlantillaMode takes here. GetPlantillaContent and CrearPlantilla only test for
// kModeContent, so any other mode is handled as a selection by name.
constexpr std::string_view kModeName = "PlantillaName";
constexpr std::string_view kModeContent = "PlantillaContent";
// The marker that splits a hybrid text. JsonPartOf honours it only when it stands alone on its own
// line.
constexpr std::string_view kUserSection = "[UserSection]";
constexpr std::string_view kWindows1252 = "WINDOWS-1252";
constexpr std::string_view kUtf8 = "UTF-8";
// The folder RutaPlantilla tries when the bare name is not an existing file.
constexpr std::string_view kTemplateFolder = "lbl";

// One row of the lookup table NormalizarEncoding scans. Aliases are stored already normalised, so
// the comparison is a plain equality.
struct EncodingAlias {
    std::string_view alias;  // trimmed, upper-cased, "_" written "-"
    std::string_view canonical;
};

// After normalisation, "win" becomes "WIN" and maps to WINDOWS-1252, and "utf_8" becomes "UTF-8".
// "cp_1252" becomes "CP-1252", which is not listed, so it gives "".
constexpr std::array<EncodingAlias, 5> kEncodingAliases = {{
    {"WIN", kWindows1252},
    {"WINDOWS-1252", kWindows1252},
    {"CP1252", kWindows1252},
    {"UTF8", kUtf8},
    {"UTF-8", kUtf8},
}};

// The lines an older INI-style project must hold somewhere.
constexpr std::string_view kProjectDescription = "[Description]";
// IsPlantillaQV12 needs all three of these lines somewhere, compared after trimming. It also needs
// the first non-blank line to be one of kProjectFirstLines.
constexpr std::string_view kProjectLayout = "[Layout]";
constexpr std::string_view kProjectUnits = "UNITS=SCM-UNITS";
constexpr std::array<std::string_view, 2> kProjectFirstLines = {"[List description]", "[Label description]"};

// This is the fast path for the UTF-8 gate and for ConvertirEntradaUtf8. ASCII bytes read the same
// in Windows-1252 and UTF-8.
bool IsAscii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The UTF-8 gate of native templates: no byte of 0x80 or above outside a well-formed sequence.
// A text in pure ASCII passes.
bool PassesUtf8Gate(std::string_view s) noexcept { return IsAscii(s) || IsUtf8(s); }

// Removes every '\r' in the line, not only a trailing one, before the line is trimmed and
// compared.
std::string WithoutCarriageReturns(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line)
        if (c != '\r') out += c;
    return out;
}

}  // namespace

// ---- Selection ----

void TQVEngine::SelectPlantillaName(const Value& cNombre) {
    // A non-string name becomes "". RutaPlantilla then returns "", and GetPlantillaContent gives
    // an empty text.
    cPlantilla = cNombre.IsString() ? std::string(cNombre.Str()) : std::string();
    cPlantillaContent.clear();
    cPlantillaMode = kModeName;
    // Every selection resets the ask strings and marks them not analysed, so nothing gathered for
    // the previous template carries over.
    hAskStrings = Value::NewHash();
    lAskStringsAnalizados = false;
}

// Ends the loaded template object before forgetting it. Both public setters call this first, so a
// changed selection never keeps the old object.
void TQVEngine::DropLoadedPlantilla() {
    if (oPlantillaRuntime.IsObject()) oPlantillaRuntime.AsObject()->End();
    oPlantillaRuntime = Value();
}

// Unlike SelectPlantillaName alone, this also drops the loaded template object.
TQVEngine& TQVEngine::SetPlantillaName(const Value& cNombre) {
    DropLoadedPlantilla();
    SelectPlantillaName(cNombre);
    return *this;
}

TQVEngine& TQVEngine::SetPlantillaContent(const Value& cTexto) {
    DropLoadedPlantilla();
    cPlantilla.clear();
    // Only the JSON part is kept. Any "[UserSection]" tail is discarded here, and nothing else in
    // this file stores it.
    cPlantillaContent = ExtraerJsonPlantilla(cTexto);
    cPlantillaMode = kModeContent;
    hAskStrings = Value::NewHash();
    lAskStringsAnalizados = false;
    return *this;
}

// Scans each occurrence of the marker. One that does not start and end a line is skipped, and the
// search resumes after it. For "{...}\r\n[UserSection]\r\nx" it returns "{...}". With no
// qualifying marker, the whole text is returned.
std::string_view TQVEngine::JsonPartOf(std::string_view text) noexcept {
    for (size_t p = text.find(kUserSection); p != std::string_view::npos;
         p = text.find(kUserSection, p + kUserSection.size())) {
        size_t after = p + kUserSection.size();
        bool startsLine = p == 0 || text[p - 1] == '\n';
        bool endsLine = after == text.size() || text[after] == '\r' || text[after] == '\n';
        if (!startsLine || !endsLine) continue;
        std::string_view json = text.substr(0, p);
        while (!json.empty() && (json.back() == '\r' || json.back() == '\n')) json.remove_suffix(1);
        return json;
    }
    return text;
}

// A non-string value gives "".
std::string TQVEngine::ExtraerJsonPlantilla(const Value& cTexto) {
    return cTexto.IsString() ? std::string(JsonPartOf(cTexto.Str())) : std::string();
}

// An empty name, or one that already exists as a file, is returned as is. Otherwise "lbl" plus the
// separator plus the name is tried. If that does not exist either, the bare name comes back
// unchanged.
std::string TQVEngine::RutaPlantilla(const Value& cNombre) const {
    std::string name = EngineValueString(cNombre);
    if (name.empty() || FileExists(name)) return name;
    std::string inFolder = std::string(kTemplateFolder) + kPathSeparator + name;
    return FileExists(inFolder) ? inFolder : name;
}

// In content mode this is the stored JSON part. In name mode the file is read whole, user section
// included.
std::string TQVEngine::GetPlantillaContent() const {
    if (cPlantillaMode == kModeContent) return cPlantillaContent;
    std::string path = RutaPlantilla(Value(cPlantilla));
    return path.empty() ? std::string() : ReadFile(path);
}

// ---- The template object ----

Ref<TPlantilla> TQVEngine::CrearPlantilla() const {
    // An empty content gives the template nil data instead of decoding an empty text.
    if (cPlantillaMode == kModeContent) {
        Ref<TPlantilla> plantilla = TPlantilla::New();
        plantilla->SetData(cPlantillaContent.empty() ? Value() : JsonDecode(cPlantillaContent));
        plantilla->Create();
        return plantilla;
    }
    // Resolved here too: before a job the name is still the bare name the host gave.
    Ref<TPlantilla> plantilla = TPlantilla::New(Value(RutaPlantilla(Value(cPlantilla))));
    plantilla->Create();
    return plantilla;
}

// Gives nil when ObjectAs finds no TPlantilla in oPlantillaRuntime.
Value TQVEngine::DatosPlantillaRuntime() const {
    const TPlantilla* plantilla = ObjectAs<TPlantilla>(oPlantillaRuntime);
    return plantilla ? plantilla->GetData() : Value();
}

// ---- Type detection ----

bool TQVEngine::IsPlantillaQVMiravel(const Value& cTexto) const {
    // Native detection works on the raw bytes, with no input-encoding conversion. The JSON part
    // must pass the UTF-8 gate and decode to a hash with a non-blank cFormatVersion and an array
    // aObjects.
    if (!cTexto.IsString() || cTexto.Str().empty()) return false;
    std::string_view json = JsonPartOf(cTexto.Str());
    if (!PassesUtf8Gate(json)) return false;
    Value data = JsonDecode(json);
    if (!data.IsHash()) return false;
    const Hash& h = data.AsHash();
    const Value* version = h.Find("cFormatVersion");
    const Value* objects = h.Find("aObjects");
    return version && !Trim(EngineValueString(*version)).empty() && objects && objects->IsArray();
}

bool TQVEngine::IsPlantillaQV12(const Value& cTexto) const {
    if (!cTexto.IsString() || cTexto.Str().empty()) return false;
    // Older projects are read through the input encoding first, so a Windows-1252 text is compared
    // as UTF-8.
    std::string text = ConvertirTextoEntrada(cTexto.Str());
    std::string firstLine;
    bool seenFirst = false, hasDescription = false, hasLayout = false, hasUnits = false;
    std::string_view rest = text;
    // Visits every line, including a last one without '\n'. For that line, substr with npos takes
    // the rest of the text.
    while (true) {
        size_t lf = rest.find('\n');
        std::string cleaned = WithoutCarriageReturns(rest.substr(0, lf));
        std::string_view line = Trim(cleaned);
        // Only the first non-blank line is remembered. Blank lines before it are skipped.
        if (!seenFirst && !line.empty()) {
            firstLine = line;
            seenFirst = true;
        }
        hasDescription = hasDescription || line == kProjectDescription;
        hasLayout = hasLayout || line == kProjectLayout;
        // The units line matches case-insensitively. The size check skips the upper-casing for
        // lines that cannot match.
        hasUnits = hasUnits || (line.size() == kProjectUnits.size() && Upper(line) == kProjectUnits);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    // The first-line match is exact and case-sensitive, unlike the units line.
    bool projectStart = std::find(kProjectFirstLines.begin(), kProjectFirstLines.end(), firstLine) !=
                        kProjectFirstLines.end();
    return projectStart && hasDescription && hasLayout && hasUnits;
}

// The native check runs first, so a text that satisfies both is reported as QVMIRAVEL.
std::string_view TQVEngine::GetTipoPlantilla(const Value& cTexto) const {
    if (IsPlantillaQVMiravel(cTexto)) return "QVMIRAVEL";
    if (IsPlantillaQV12(cTexto)) return "QV12";
    return "DESCONOCIDO";
}

// ---- Encodings ----

std::string TQVEngine::NormalizarEncoding(const Value& x) {
    // The name is trimmed, then "_" becomes "-", then it is upper-cased, giving the form the alias
    // table stores.
    std::string name = Upper(ReplaceAll(Trim(EngineValueString(x)), "_", "-"));
    for (const EncodingAlias& entry : kEncodingAliases)
        if (entry.alias == name) return std::string(entry.canonical);
    // An empty result means an unknown name. The setters below treat it as failure.
    return std::string();
}

// Sets both directions at once and clears any earlier encoding error.
TQVEngine& TQVEngine::SetEncodingWIN() {
    cInputEncoding = kWindows1252;
    cOutputEncoding = kWindows1252;
    cEncodingError.clear();
    return *this;
}

TQVEngine& TQVEngine::SetEncodingUTF8() {
    cInputEncoding = kUtf8;
    cOutputEncoding = kUtf8;
    cEncodingError.clear();
    return *this;
}

// All or nothing: if either name is unknown, neither encoding changes, the error is set and false
// is returned. On success the engine itself is returned as a value.
Value TQVEngine::SetEncoding(const Value& cEntrada, const Value& cSalida) {
    std::string input = NormalizarEncoding(cEntrada);
    std::string output = NormalizarEncoding(cSalida);
    if (input.empty() || output.empty()) {
        cEncodingError = kEncodingPairError;
        return Value(false);
    }
    cInputEncoding = std::move(input);
    cOutputEncoding = std::move(output);
    cEncodingError.clear();
    return Value::FromObject(this);
}

// On failure the error text is the fixed message followed by the name as given, and the current
// input encoding is kept.
Value TQVEngine::SetInputEncoding(const Value& c) {
    std::string input = NormalizarEncoding(c);
    if (input.empty()) {
        cEncodingError = std::string(kInputEncodingError) + EngineValueString(c);
        return Value(false);
    }
    cInputEncoding = std::move(input);
    cEncodingError.clear();
    return Value::FromObject(this);
}

// Same rule as SetInputEncoding, for the output side only.
Value TQVEngine::SetOutputEncoding(const Value& c) {
    std::string output = NormalizarEncoding(c);
    if (output.empty()) {
        cEncodingError = std::string(kOutputEncodingError) + EngineValueString(c);
        return Value(false);
    }
    cOutputEncoding = std::move(output);
    cEncodingError.clear();
    return Value::FromObject(this);
}

// Any input encoding other than UTF-8 is converted as Windows-1252.
std::string TQVEngine::ConvertirTextoEntrada(std::string_view text) const {
    return cInputEncoding == kUtf8 ? std::string(text) : Win1252ToUtf8(text);
}

// Returns the value untouched for a non-string, for UTF-8 input, or for pure ASCII. Conversion
// would not change those bytes.
Value TQVEngine::ConvertirEntradaUtf8(const Value& x) const {
    if (!x.IsString() || cInputEncoding == kUtf8 || IsAscii(x.Str())) return x;
    return Value(Win1252ToUtf8(x.Str()));
}

}  // namespace tarnik
