// TConectorDatos: loading the data document, the variables and detail records derived from it,
// and the rewriting of older numeric pictures into "@E" pictures.
#include "engine/TConectorDatos.h"

#include <array>
#include <limits>

#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"

namespace tarnik {

namespace {

using C = TConectorDatos;

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&C::Init>},
    {"Create", InvokeMember<&C::Create>},
    {"SetRuta", InvokeMember<&C::SetRuta>},
    {"GetVariables", InvokeMember<&C::GetVariables>},
    {"GetData", InvokeMember<&C::GetData>},
    {"GetRegistrosDetalle", InvokeMember<&C::GetRegistrosDetalle>},
    {"NormalizarDatosRuntime", InvokeMember<&C::NormalizarDatosRuntime>},
};
static_assert(DistinctNames(kOwnMethods));

constexpr std::string_view kDataVar = "DataVar";
constexpr std::string_view kDetalleVar = "DetalleVar";
constexpr std::string_view kPicturesGroup = "OMEM_PICTURES";

// Lists of ready records consulted, in this order, when "DetalleVar" gives no record.
constexpr std::array<std::string_view, 8> kAlternativeDetailKeys = {
    "lineasTabla", "LINEAS_TABLA", "detalleTabla", "DETALLE_TABLA",
    "detalle", "DETALLE", "registros", "REGISTROS"};

// The formula lists turned into variables: document key and the prefix of their names.
struct FormulaVariables {
    std::string_view key;
    std::string_view prefix;
};
constexpr std::array<FormulaVariables, 2> kFormulaVariables = {{
    {"UserVar", "VAR."},
    {"AcumVar", "SUM."},
}};

constexpr std::string_view kPictureChars = "-&#9,.";
constexpr std::string_view kPictureDigitChars = "&#9";

// An older numeric picture: its trimmed text is not empty, does not begin with "@", holds only
// "-", "&", "#", "9", "," and "." and at least one of "&", "#" and "9".
bool EsMascaraNumericaQv12(std::string_view picture) {
    std::string_view s = Trim(picture);
    if (s.empty() || s.front() == '@') return false;
    if (s.find_first_not_of(kPictureChars) != std::string_view::npos) return false;
    return s.find_first_of(kPictureDigitChars) != std::string_view::npos;
}

// An older numeric picture as an "@E" picture: "," stays only when the picture holds a ".",
// "." stays, every other character becomes "9". Anything else is returned unchanged.
Value NormalizarMascaraQv12(const Value& v) {
    if (!v.IsString() || !EsMascaraNumericaQv12(v.Str())) return v;
    std::string_view s = Trim(v.Str());
    const bool keepCommas = s.find('.') != std::string_view::npos;
    std::string out = "@E ";
    for (char c : s) {
        if (c == ',') {
            if (keepCommas) out += ',';
        } else {
            out += c == '.' ? '.' : '9';
        }
    }
    return Value(out);
}

// A typed value gets its "valor" rewritten in place; any other value is rewritten itself.
Value NormalizarValorDato(const Value& v) {
    if (v.IsHash()) {
        if (Value* valor = v.AsHash().Find("valor")) *valor = NormalizarMascaraQv12(*valor);
        return v;
    }
    return NormalizarMascaraQv12(v);
}

// Sets prefix + name -> the text of the entry's "formula" ("" when the entry is no hash) for
// every entry of the formula list under key.
void VariablesFormulas(const Value& hDatos, const FormulaVariables& list, Hash& out) {
    Value entries = HGet(hDatos, list.key);
    if (!entries.IsHash()) return;
    for (const Hash::Entry& entry : entries.AsHash()) {
        if (entry.key.Str().empty()) continue;
        out.Set(std::string(list.prefix) + std::string(entry.key.Str()),
                Value(ValueString(HGet(entry.value, "formula"))));
    }
}

// The hash elements of the first alternative detail list, unchanged; an empty list when none.
Value AlternativeRecords(const Value& hDatos) {
    Value records = Value::NewArray();
    for (std::string_view key : kAlternativeDetailKeys) {
        Value list = HGet(hDatos, key);
        if (!list.IsArray()) continue;
        for (const Value& element : list.AsArray())
            if (element.IsHash()) records.AsArray().Append(element);
        break;
    }
    return records;
}

}  // namespace

// ---- Construction ----

constinit const MethodTable TConectorDatos::kMethods{kOwnMethods, &Object::kMethods};

Ref<TConectorDatos> TConectorDatos::New(const Value& cRuta) {
    Ref<TConectorDatos> connector(new TConectorDatos());
    connector->Init(cRuta);
    return connector;
}

TConectorDatos& TConectorDatos::Init(const Value& cRuta) {
    hDatos = Value::NewHash();
    return SetRuta(cRuta);
}

TConectorDatos& TConectorDatos::Create() {
    if (!cRuta.empty()) hDatos = CargarJson(cRuta);
    return *this;
}

TConectorDatos& TConectorDatos::SetRuta(const Value& ruta) {
    cRuta = ruta.IsString() ? std::string(ruta.Str()) : std::string();
    return *this;
}

// ---- Reads ----

Value TConectorDatos::GetVariables() {
    Value variables = Value::NewHash();
    Hash& out = variables.AsHash();
    VariablesDataVar(hDatos, out);
    Value first = RegistrosDetalle(hDatos, 1);
    if (!first.AsArray().Empty())
        for (const Hash::Entry& field : first.AsArray().Items()[0].AsHash()) out.Set(field.key, field.value);
    for (const FormulaVariables& list : kFormulaVariables) VariablesFormulas(hDatos, list, out);
    return variables;
}

Value TConectorDatos::GetRegistrosDetalle() {
    return RegistrosDetalleDe(hDatos);
}

Value TConectorDatos::RegistrosDetalleDe(const Value& hDatos) {
    return RegistrosDetalle(hDatos, std::numeric_limits<size_t>::max());
}

Value TConectorDatos::NormalizarDatosRuntime(const Value& hData) const {
    if (!hData.IsHash()) return Value::NewHash();
    Value pictures = HGet(HGet(hData, kDataVar), kPicturesGroup);
    if (pictures.IsHash())
        for (Hash::Entry& entry : pictures.AsHash()) entry.value = NormalizarValorDato(entry.value);
    return hData;
}

void TConectorDatos::End() {
    Init(Value(""));
}

// ---- Helpers ----

Value TConectorDatos::CargarJson(const std::string& ruta) const {
    if (ruta.empty() || !FileExists(ruta)) return Value::NewHash();
    std::string content = ReadFile(ruta);
    if (content.empty()) return Value::NewHash();
    return NormalizarDatosRuntime(JsonDecode(content));
}

Value TConectorDatos::RegistrosDetalle(const Value& hDatos, size_t limit) {
    Value records = Value::NewArray();
    Array& out = records.AsArray();
    Value detalleVar = HGet(hDatos, kDetalleVar);
    if (detalleVar.IsHash()) {
        for (const Hash::Entry& group : detalleVar.AsHash()) {
            if (group.key.Str().empty() || !group.value.IsArray()) continue;
            KeyedRecords keyed(group.key.Str());
            for (const Value& element : group.value.AsArray()) {
                if (!element.IsHash()) continue;
                Value record = keyed.Build(element.AsHash());
                if (record.AsHash().Empty()) continue;
                out.Append(std::move(record));
                if (out.Len() == limit) return records;
            }
            if (!out.Empty()) return records;
        }
    }
    return AlternativeRecords(hDatos);
}

Value TConectorDatos::ValorVariableTipada(const Value& v) {
    return v.IsHash() ? v.AsHash().GetOr("valor", v) : v;
}

void TConectorDatos::VariablesDataVar(const Value& hDatos, Hash& out) {
    Value dataVar = HGet(hDatos, kDataVar);
    if (!dataVar.IsHash()) return;
    for (const Hash::Entry& group : dataVar.AsHash()) {
        if (!group.value.IsHash() || group.key.Str().empty()) continue;
        std::string name = std::string(group.key.Str()) + ".";
        const size_t prefixLength = name.size();
        for (const Hash::Entry& field : group.value.AsHash()) {
            if (field.key.Str().empty()) continue;
            name.resize(prefixLength);
            name += field.key.Str();
            out.Set(name, ValorVariableTipada(field.value));
        }
    }
}

TConectorDatos::KeyedRecords::KeyedRecords(std::string_view group) : prefix_(std::string(group) + ".") {}

Value TConectorDatos::KeyedRecords::Build(const Hash& element) {
    std::vector<Hash::Entry> entries;
    entries.reserve(element.Len());
    size_t position = 0;
    for (const Hash::Entry& field : element) {
        if (field.key.Str().empty()) continue;
        entries.push_back({FullKey(position++, field.key), ValorVariableTipada(field.value)});
    }
    Value record = Value::NewHash();
    record.AsHash().Adopt(std::move(entries));
    return record;
}

// Records of one group mostly list the same fields in the same order, so the key built for a
// position is reused while the field there stays the same.
const Value& TConectorDatos::KeyedRecords::FullKey(size_t position, const Value& field) {
    if (position == columns_.size()) columns_.push_back({});
    Column& column = columns_[position];
    if (!column.field.IsString() || column.field.Str() != field.Str())
        column = {field, Value(prefix_ + std::string(field.Str()))};
    return column.fullKey;
}

}  // namespace tarnik
