// TQVEngine, data intake: variables, variable changes bound to detail positions, detail field
// declarations and detail records, normalised on arrival (names converted to UTF-8 once and their
// accented vowels folded, texts converted to UTF-8 once) and kept in positional form with one
// field description per field, inferred from its first value. Also the input diagnostics and the
// input record that CloseJob hands back.
//
// Positions in the indexes (hStructVarIndex, hStructLineIndex) are 1-based, as every position of
// the value model. Intake is linear in what it receives: a detail record is as long as its last
// field (positions past its end read as nil), so declaring a field touches no record received
// before, and a field name is converted once per batch, not once per record.
#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TConectorDatosReg.h"
#include "engine/TQVEngine.h"

namespace tarnik {

namespace {

// The accented vowels a field name loses on intake: the second byte of their two-byte UTF-8 form
// (all begin with C3) and the plain letter that replaces them. Ñ and ñ stay.
struct FoldedVowel {
    unsigned char second;
    char plain;
};

// Only this lead byte is checked, so two-byte sequences with any other lead byte pass through
// FoldAccentedVowels unchanged.
constexpr unsigned char kLatinLead = 0xC3;
// FoldedLetter scans this table front to back; a second byte it does not list folds to nothing and
// the two bytes are copied as they are.
constexpr std::array<FoldedVowel, 12> kFoldedVowels = {{
    {0xA1, 'a'}, {0xA9, 'e'}, {0xAD, 'i'}, {0xB3, 'o'}, {0xBA, 'u'}, {0xBC, 'u'},
    {0x81, 'A'}, {0x89, 'E'}, {0x8D, 'I'}, {0x93, 'O'}, {0x9A, 'U'}, {0x9C, 'U'},
}};

// The four type names that InferirTipoDato returns and EstructuraCampo stores under "tipo".
constexpr std::string_view kTypeNumber = "numerico";
constexpr std::string_view kTypeLogical = "logico";
constexpr std::string_view kTypeDate = "fecha";
constexpr std::string_view kTypeText = "texto";

// Decimals the diagnostics keep of their millisecond sums.
constexpr int kDiagnosticDecimals = 3;

// Returns 0 for an unlisted byte, which FoldAccentedVowels reads as "copy this byte unchanged".
char FoldedLetter(unsigned char second) noexcept {
    for (const FoldedVowel& v : kFoldedVowels)
        if (v.second == second) return v.plain;
    return 0;
}

// Lets NombreEntrada skip conversion and folding for names that are plain ASCII.
bool HasHighByte(std::string_view s) noexcept {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The name with its accented vowels replaced by plain letters.
std::string FoldAccentedVowels(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        char plain = 0;
        // The bounds check keeps a lead byte that ends the name from reading past the end; such a
        // byte is copied as it is.
        if (static_cast<unsigned char>(name[i]) == kLatinLead && i + 1 < name.size())
            plain = FoldedLetter(static_cast<unsigned char>(name[i + 1]));
        if (plain) {
            out += plain;
            // Skips the second byte, which the plain letter has replaced, so each folded vowel
            // turns two bytes into one.
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

double NowMs() {
    using namespace std::chrono;
    // A steady clock only gives meaningful differences, which is all SendDetalle takes from it.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void AddToDiagnostic(Hash& d, std::string_view key, double amount) {
    Value* v = d.Find(key);
    // A missing or non-numeric entry counts as 0, so the first call starts the sum.
    double before = v && v->IsNumber() ? v->AsDouble() : 0.0;
    d.Set(key, Value::Double(before + amount, kDiagnosticDecimals));
}

void CountInDiagnostic(Hash& d, std::string_view key, int64_t amount) {
    Value* v = d.Find(key);
    // As in AddToDiagnostic, a missing or non-numeric entry starts the count at 0.
    int64_t before = v && v->IsNumber() ? IntegerValue(*v) : 0;
    d.Set(key, Value(before + amount));
}

// The 1-based position a key holds in an index, 0 when it has none.
int64_t IndexedPosition(const Value& index, std::string_view key) {
    if (!index.IsHash()) return 0;
    const Value* v = index.AsHash().Find(key);
    // Position 0 can mean "not indexed" because real positions start at 1; an index that was never
    // built also reads as 0.
    return v && v->IsNumber() ? IntegerValue(*v) : 0;
}

// The variables' record (the one element of aRegVar), made anew when the buffer lost its shape.
Array& VariablesRecord(Value& aRegVar) {
    if (!aRegVar.IsArray()) aRegVar = Value::NewArray();
    Array& outer = aRegVar.AsArray();
    // Any earlier contents of a misshapen buffer are dropped, so the variables' record starts
    // empty.
    if (outer.Empty() || !outer.At(1).IsArray()) {
        outer.Items().clear();
        outer.Append(Value::NewArray());
    }
    return outer.At(1).AsArray();
}

Array& ArrayOf(Value& v) {
    // Lets members that have never been filled start as an empty array on first use.
    if (!v.IsArray()) v = Value::NewArray();
    return v.AsArray();
}

Hash& HashOf(Value& v) {
    // Lets members that have never been filled start as an empty hash on first use.
    if (!v.IsHash()) v = Value::NewHash();
    return v.AsHash();
}

}  // namespace

// ---- Names and values ----

std::string TQVEngine::NormalizarNombre(const Value& x) { return Upper(Trim(EngineValueString(x))); }

std::string TQVEngine::NormalizarVariableGrupoCampo(const Value& cGrupo, const Value& cCampo) {
    std::string grupo = NormalizarNombre(cGrupo);
    std::string campo = NormalizarNombre(cCampo);
    // A blank group or field gives "" rather than a key such as "G." or ".C".
    return grupo.empty() || campo.empty() ? std::string() : grupo + "." + campo;
}

Value TQVEngine::NormalizarValorEntrada(const Value& x) const { return ConvertirEntradaUtf8(x); }

const qvengine::IntakeName& TQVEngine::NombreEntrada(const Value& sent) {
    // The memory is keyed on the name exactly as sent, so a repeated name costs one lookup.
    if (const qvengine::IntakeName* known = names_.Find(sent.Str())) return *known;
    qvengine::IntakeName name;
    name.nombre = sent;
    // Only names with a byte of 0x80 or above are converted from the input encoding and folded;
    // renamed is set only when that changed the text.
    if (HasHighByte(sent.Str())) {
        std::string converted = FoldAccentedVowels(ConvertirTextoEntrada(sent.Str()));
        name.renamed = converted != sent.Str();
        name.nombre = Value(converted);
    }
    name.campo = Upper(Trim(name.nombre.Str()));
    return names_.Add(sent.Str(), std::move(name));
}

void TQVEngine::CamposEntrada(const Hash& hCampos, bool normalizarValores, std::vector<CampoDetalle>& campos) {
    // Prepare runs first so the names remembered match cInputEncoding before any lookup.
    names_.Prepare(cInputEncoding);
    campos.clear();
    bool renamed = false;
    for (const Hash::Entry& entry : hCampos) {
        const qvengine::IntakeName& name = NombreEntrada(entry.key);
        // Fields whose name is blank after intake are dropped.
        if (name.nombre.Str().empty()) continue;
        renamed = renamed || name.renamed;
        campos.push_back({name.nombre, normalizarValores ? NormalizarValorEntrada(entry.value) : entry.value, name.campo});
    }
    // Distinct keys of one hash can only collide after conversion or folding, so the merge runs
    // only when some name changed.
    if (!renamed) return;
    // Two names that became equal: the later value takes the earlier place.
    std::unordered_map<std::string_view, size_t> first;
    size_t kept = 0;
    for (size_t i = 0; i < campos.size(); ++i) {
        // Merged by nombre, not by campo. For example, if the third name becomes equal to the
        // first, the first keeps its slot and takes the third's value, and the list shrinks by
        // one.
        auto [it, fresh] = first.try_emplace(campos[i].nombre.Str(), kept);
        if (fresh)
            campos[kept++] = campos[i];
        else
            campos[it->second].valor = campos[i].valor;
    }
    campos.resize(kept);
}

Value TQVEngine::NormalizarCamposEntrada(const Value& hCampos) {
    Value out = Value::NewHash();
    if (!hCampos.IsHash()) return out;
    std::vector<CampoDetalle> campos;
    CamposEntrada(hCampos.AsHash(), false, campos);
    // Values stay as sent here; only the names go through intake.
    for (CampoDetalle& campo : campos) out.AsHash().Set(campo.nombre, std::move(campo.valor));
    return out;
}

// ---- Field descriptions ----

std::string_view TQVEngine::InferirTipoDato(const Value& x) noexcept {
    // Nil, strings and every other kind are described as text.
    switch (x.kind()) {
    case Kind::Number: return kTypeNumber;
    case Kind::Logical: return kTypeLogical;
    case Kind::Date: return kTypeDate;
    default: return kTypeText;
    }
}

Value TQVEngine::InferirLongitudDato(const Value& x) {
    // Nil has no length, so EstructuraCampo leaves out "longitud".
    if (x.IsNil()) return Value();
    if (x.IsLogical()) return Value(1);
    if (x.IsDate()) return Value(8);
    // The length is the byte count of the value's engine text, not its character count.
    return Value(static_cast<int64_t>(EngineValueString(x).size()));
}

int TQVEngine::InferirDecimalesDato(const Value& x) {
    if (!x.IsNumber()) return 0;
    std::string text(Trim(NumberText(x, 30, 10)));
    size_t point = text.find('.');
    if (point == std::string::npos) return 0;
    // Counts the digits after the point up to the last non-zero one. For example, "3.250" has the
    // point at 1 and the last non-zero digit at 3, giving 2; "3.000" gives 0.
    size_t last = text.find_last_not_of('0');
    return last == std::string::npos || last <= point ? 0 : static_cast<int>(last - point);
}

// Builds the description from the value it is given; callers pass a field's first value, and later
// values never revise it.
Value TQVEngine::EstructuraCampo(const Value& cGrupo, const Value& cNombre, const Value& xValor) {
    Value record = Value::NewHash();
    Hash& h = record.AsHash();
    h.Set("grupo", cGrupo);
    h.Set("nombre", cNombre);
    h.Set("tipo", Value(InferirTipoDato(xValor)));
    Value length = InferirLongitudDato(xValor);
    if (!length.IsNil()) h.Set("longitud", std::move(length));
    if (xValor.IsNumber()) h.Set("decimales", Value(InferirDecimalesDato(xValor)));
    return record;
}

// ---- Accumulation ----

void TQVEngine::AcumularVariable(std::string_view grupo, const CampoDetalle& campo) {
    if (campo.campo.empty()) return;
    // keyBuffer_ is reused to build the GRUPO.CAMPO key without a fresh allocation per field.
    keyBuffer_.assign(grupo).append(".").append(campo.campo);
    Array& record = VariablesRecord(aRegVar);
    int64_t position = IndexedPosition(hStructVarIndex, keyBuffer_);
    // First sight of this key: the field is appended to aStructVar, and its new 1-based length
    // becomes the field's position in the index.
    if (position == 0) {
        Array& structure = ArrayOf(aStructVar);
        structure.Append(EstructuraCampo(Value(grupo), campo.nombre, campo.valor));
        position = static_cast<int64_t>(structure.Len());
        HashOf(hStructVarIndex).Set(keyBuffer_, Value(position));
    }
    // Grows the record to reach the position, so a field declared later never touches values
    // stored before.
    if (record.Len() < static_cast<size_t>(position)) record.Resize(static_cast<size_t>(position));
    record.At(position) = campo.valor;
}

// Unlike SendDataVar, the field name is only trimmed and upper-cased, with no conversion or
// folding, and the value is stored as given.
TQVEngine& TQVEngine::AcumularDataVar(const Value& cGrupo, const Value& cCampo, const Value& xValor) {
    std::string grupo = NormalizarNombre(cGrupo);
    if (grupo.empty() || !cCampo.IsString()) return *this;
    std::string campo = Upper(Trim(cCampo.Str()));
    AcumularVariable(grupo, {cCampo, xValor, campo});
    return *this;
}

void TQVEngine::DeclararCamposDetalle(std::string_view grupo, std::span<const CampoDetalle> campos) {
    // posiciones_ runs parallel to the fields: entry i is the aStructLine position of field i, or
    // 0 for a blank name; AcumularRegistroDetalle reads it right after this call.
    posiciones_.clear();
    for (const CampoDetalle& campo : campos) {
        int64_t position = 0;
        if (!campo.campo.empty()) {
            keyBuffer_.assign(grupo).append(".").append(campo.campo);
            position = IndexedPosition(hStructLineIndex, keyBuffer_);
            if (position == 0) {
                Array& structure = ArrayOf(aStructLine);
                structure.Append(EstructuraCampo(Value(grupo), campo.nombre, campo.valor));
                position = static_cast<int64_t>(structure.Len());
                HashOf(hStructLineIndex).Set(keyBuffer_, Value(position));
            }
        }
        posiciones_.push_back(position);
    }
}

TQVEngine& TQVEngine::AcumularEstructuraDetalle(const Value& cGrupo, const Value& hCampos) {
    std::string grupo = NormalizarNombre(cGrupo);
    if (grupo.empty() || !hCampos.IsHash()) return *this;
    // Values are taken as sent; they only seed the descriptions of fields not yet declared.
    CamposEntrada(hCampos.AsHash(), false, campos_);
    DeclararCamposDetalle(grupo, campos_);
    return *this;
}

// The record is as long as its last field: positions past its end read as nil.
void TQVEngine::AcumularRegistroDetalle(std::string_view grupo, std::span<CampoDetalle> campos) {
    DeclararCamposDetalle(grupo, campos);
    // aStructLine holds the fields of every group, so a record is as wide as its highest position.
    // For example, if the fields sent sit at positions 2 and 4, the record has 4 slots, and slots
    // 1, 3 and any later positions read as nil.
    int64_t width = posiciones_.empty() ? 0 : *std::max_element(posiciones_.begin(), posiciones_.end());
    Value record = Value::NewArray(static_cast<size_t>(width));
    Array& fields = record.AsArray();
    for (size_t i = 0; i < campos.size(); ++i)
        if (posiciones_[i] > 0) fields.At(posiciones_[i]) = std::move(campos[i].valor);
    aRegLine->Append(std::move(record));
}

TQVEngine& TQVEngine::AcumularDetalle(const Value& cGrupo, const Value& hCampos) {
    std::string grupo = NormalizarNombre(cGrupo);
    if (grupo.empty() || !hCampos.IsHash()) return *this;
    CamposEntrada(hCampos.AsHash(), false, campos_);
    AcumularRegistroDetalle(grupo, campos_);
    return *this;
}

// ---- The send methods ----

std::string TQVEngine::GrupoEntrada(const Value& cGrupo, const Value& hCampos) {
    // An empty result tells every send method to drop the send, which happens when no job is open
    // or the fields are not a hash.
    if (!lJobAbierto || !hCampos.IsHash()) return std::string();
    names_.Prepare(cInputEncoding);
    // A group that is not a string skips conversion and the last-group memory.
    if (!cGrupo.IsString()) return NormalizarNombre(cGrupo);
    // Consecutive sends with the same group name reuse the converted group; Prepare above has
    // already cleared it if the encoding changed.
    if (const std::string* known = names_.LastGroup(cGrupo.Str())) return *known;
    std::string grupo = NormalizarNombre(ConvertirEntradaUtf8(cGrupo));
    names_.SetLastGroup(cGrupo.Str(), grupo);
    return grupo;
}

TQVEngine& TQVEngine::SendDataVar(const Value& cGrupo, const Value& hCampos) {
    std::string grupo = GrupoEntrada(cGrupo, hCampos);
    if (grupo.empty()) return *this;
    // true converts the values to UTF-8 as well as the names.
    CamposEntrada(hCampos.AsHash(), true, campos_);
    for (const CampoDetalle& campo : campos_) AcumularVariable(grupo, campo);
    return *this;
}

TQVEngine& TQVEngine::SendDataVarAt(const Value& nIndice, const Value& cGrupo, const Value& hCampos) {
    std::string grupo = GrupoEntrada(cGrupo, hCampos);
    if (grupo.empty()) return *this;
    Value changes = Value::NewHash();
    CamposEntrada(hCampos.AsHash(), true, campos_);
    for (const CampoDetalle& campo : campos_) {
        if (campo.campo.empty()) continue;
        keyBuffer_.assign(grupo).append(".").append(campo.campo);
        // A variable not yet declared is first accumulated, so the change's value becomes its
        // initial value and seeds its description; a declared variable keeps its current value.
        if (IndexedPosition(hStructVarIndex, keyBuffer_) == 0) AcumularVariable(grupo, campo);
        // The change is keyed by the group and the field name as kept on intake, not by the
        // upper-cased field part.
        changes.AsHash().Set(grupo + "." + std::string(campo.nombre.Str()), campo.valor);
    }
    if (changes.AsHash().Empty()) return *this;
    Value change = Value::NewHash();
    // A negative or non-numeric index becomes 0.
    change.AsHash().Set("nIndiceDetalle", Value(nIndice.IsNumber() ? std::max<int64_t>(IntegerValue(nIndice), 0) : 0));
    change.AsHash().Set("hVariables", std::move(changes));
    ArrayOf(aDataVarChanges).Append(std::move(change));
    // The runtime options carry the change list under this key; DocumentOptions leaves it out of a
    // logical document's options, and CloneInput sets that document's own slice in its place.
    HashOf(hOpcionesRuntime).Set("aDataVarChangesRuntime", aDataVarChanges);
    return *this;
}

TQVEngine& TQVEngine::SendDetalleSchema(const Value& cGrupo, const Value& hCampos) {
    std::string grupo = GrupoEntrada(cGrupo, hCampos);
    if (grupo.empty()) return *this;
    // Values are converted because they shape the descriptions of new fields.
    CamposEntrada(hCampos.AsHash(), true, campos_);
    DeclararCamposDetalle(grupo, campos_);
    return *this;
}

TQVEngine& TQVEngine::SendDetalle(const Value& cGrupo, const Value& hCampos) {
    std::string grupo = GrupoEntrada(cGrupo, hCampos);
    if (grupo.empty()) return *this;
    // The clock is read only while diagnostics are on.
    double start = lInputDiagnostics ? NowMs() : 0.0;
    CamposEntrada(hCampos.AsHash(), true, campos_);
    double normalised = lInputDiagnostics ? NowMs() : 0.0;
    AcumularRegistroDetalle(grupo, campos_);
    if (lInputDiagnostics) {
        Hash& d = HashOf(hInputDiagnostics);
        AddToDiagnostic(d, "nNormalizeMs", normalised - start);
        AddToDiagnostic(d, "nAccumulateMs", NowMs() - normalised);
        CountInDiagnostic(d, "nRecords", 1);
        // Counts the entries as sent, including blank names and names merged away by intake.
        CountInDiagnostic(d, "nValues", static_cast<int64_t>(hCampos.AsHash().Len()));
    }
    return *this;
}

// ---- Diagnostics and the input record ----

TQVEngine& TQVEngine::SetInputDiagnostics(const Value& lActivo) {
    // Any argument that is not a logical true turns diagnostics off, and the sums restart either
    // way.
    lInputDiagnostics = lActivo.IsLogical() && lActivo.Logical();
    hInputDiagnostics = InitialInputDiagnostics();
    return *this;
}

// A deep copy, so the caller cannot alter the running sums.
Value TQVEngine::GetInputDiagnostics() const { return DeepCopy(hInputDiagnostics); }

Value TQVEngine::RegistroEntrada() {
    Value record = Value::NewHash();
    Hash& h = record.AsHash();
    h.Set("cPlantilla", Value(cPlantilla));
    h.Set("aStructVar", aStructVar);
    // With no variables declared, an empty list is handed back instead of the variables' buffer.
    h.Set("aRegVar", ArrayOf(aStructVar).Empty() ? Value::NewArray() : aRegVar);
    h.Set("aDataVarChanges", aDataVarChanges);
    h.Set("aStructLine", aStructLine);
    h.Set("aRegLine", aRegLine->Shared());
    h.Set("aUsedVar", GetVariablesUsadas());
    h.Set("aMissingVar", GetVariablesFaltantes());
    h.Set("hAskStrings", GetAskStrings());
    h.Set("hOpcionesRuntime", hOpcionesRuntime);
    return record;
}

Ref<TConectorDatosReg> TQVEngine::CrearConector(const Value& aRegistros) {
    Ref<TConectorDatosReg> connector = TConectorDatosReg::New();
    connector->Create();
    if (Length(aStructVar) > 0) connector->SendDataVar(aStructVar, aRegVar);
    // An array passed in takes the place of the accumulated detail records; each part goes to the
    // connector only when its structure has fields.
    if (Length(aStructLine) > 0) connector->SendDataLine(aStructLine, aRegistros.IsArray() ? aRegistros : Value(aRegLine));
    return connector;
}

}  // namespace tarnik
