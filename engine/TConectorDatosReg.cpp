// TConectorDatosReg: field structures and value rows in, typed values, the cached variables and
// detail records, and the line cursor.
#include "engine/TConectorDatosReg.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "core/helpers.h"
#include "core/text.h"
#include "engine/TRegistrosDetalle.h"

namespace tarnik {

namespace {

constexpr std::string_view kDataVar = "DataVar";
constexpr std::string_view kDetalleVar = "DetalleVar";
constexpr std::string_view kStructVar = "_StructVar";
constexpr std::string_view kRegVar = "_RegVar";
constexpr std::string_view kStructLine = "_StructLine";
constexpr std::string_view kRegLine = "_RegLine";

using R = TConectorDatosReg;

// What the record connector adds to the base connector's methods, and its own lifecycle.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&R::Init>},
    {"Create", InvokeMember<&R::Create>},
    {"SendDataVar", InvokeMember<&R::SendDataVar>},
    {"SendDataLine", InvokeMember<&R::SendDataLine>},
    {"ResetLine", InvokeMember<&R::ResetLine>},
    {"NextLine", InvokeMember<&R::NextLine>},
    {"EofLine", InvokeMember<&R::EofLine>},
    {"GetTotalLine", InvokeMember<&R::GetTotalLine>},
    {"GetCurrentLine", InvokeMember<&R::GetCurrentLine>},
    {"GetLineValue", InvokeMember<&R::GetLineValue>},
    {"GetVarValue", InvokeMember<&R::GetVarValue>},
    {"GetRegistrosDetalleLinea", InvokeMember<&R::GetRegistrosDetalleLinea>},
    {"GetRegistrosDetalleLineaBajoDemanda", InvokeMember<&R::GetRegistrosDetalleLineaBajoDemanda>},
};
static_assert(DistinctNames(kOwnMethods));

// ---- Field definitions ----

// The spellings a received definition may use for each normalised key, first match wins.
constexpr std::array<std::string_view, 4> kNameKeys = {"nombre", "name", "campo", "cName"};
constexpr std::array<std::string_view, 4> kGroupKeys = {"grupo", "group", "tabla", "alias"};
constexpr std::array<std::string_view, 3> kTypeKeys = {"tipo", "type", "cType"};
constexpr std::array<std::string_view, 3> kLengthKeys = {"longitud", "length", "nLength"};
constexpr std::array<std::string_view, 3> kDecimalsKeys = {"decimales", "decimals", "nDecimals"};

struct TypeName {
    std::string_view given;  // lower case
    std::string_view normalised;
};

constexpr std::array<TypeName, 25> kTypeNames = {{
    {"c", "texto"}, {"char", "texto"}, {"character", "texto"}, {"string", "texto"}, {"texto", "texto"},
    {"n", "numerico"}, {"num", "numerico"}, {"number", "numerico"}, {"numeric", "numerico"},
    {"numerico", "numerico"}, {"decimal", "numerico"},
    {"d", "fecha"}, {"date", "fecha"}, {"fecha", "fecha"},
    {"l", "logico"}, {"logical", "logico"}, {"bool", "logico"}, {"boolean", "logico"}, {"logico", "logico"},
    {"m", "memo"}, {"memo", "memo"},
    {"i", "imagen"}, {"image", "imagen"}, {"imagen", "imagen"},
    {"", "texto"},
}};

// The value under the first of keys that the definition holds, or nil.
template <size_t N>
Value FirstPresent(const Hash& definition, const std::array<std::string_view, N>& keys) {
    for (std::string_view key : keys)
        if (const Value* v = definition.Find(key)) return *v;
    return Value();
}

// A type name in its normal form: the listed spellings (compared trimmed, in lower case) give
// their type, any other text itself in lower case, an empty one "texto".
std::string NormalizarTipo(const Value& tipo) {
    std::string given = Lower(Trim(ValueString(tipo)));
    auto known = std::find_if(kTypeNames.begin(), kTypeNames.end(),
                              [&](const TypeName& t) { return t.given == given; });
    return known == kTypeNames.end() ? given : std::string(known->normalised);
}

// One received definition in its normal form. Name and group are trimmed texts; an empty group
// is the default group; a name holding "." gives the group before its first "." and keeps the
// part after it.
Value DefinicionCampo(const Hash& received, std::string_view defaultGroup) {
    std::string nombre(Trim(ValueString(FirstPresent(received, kNameKeys))));
    std::string grupo(Trim(ValueString(FirstPresent(received, kGroupKeys))));
    if (grupo.empty()) grupo = defaultGroup;
    if (size_t dot = nombre.find('.'); dot != std::string::npos) {
        grupo = nombre.substr(0, dot);
        nombre.erase(0, dot + 1);
    }
    Value definition = Value::NewHash();
    Hash& d = definition.AsHash();
    d.Reserve(5);
    d.Set("nombre", Value(nombre));
    d.Set("grupo", Value(grupo));
    d.Set("tipo", Value(NormalizarTipo(FirstPresent(received, kTypeKeys))));
    d.Set("longitud", FirstPresent(received, kLengthKeys));
    d.Set("decimales", FirstPresent(received, kDecimalsKeys));
    return definition;
}

// The normalised definitions of the hash elements of a structure, those without a name dropped;
// anything but a list gives an empty list.
Value NormalizarStruct(const Value& aStruct, std::string_view defaultGroup) {
    Value definitions = Value::NewArray();
    if (!aStruct.IsArray()) return definitions;
    definitions.AsArray().Reserve(aStruct.AsArray().Len());
    for (const Value& element : aStruct.AsArray()) {
        if (!element.IsHash()) continue;
        Value definition = DefinicionCampo(element.AsHash(), defaultGroup);
        if (!definition.AsHash().Get("nombre").Str().empty()) definitions.AsArray().Append(std::move(definition));
    }
    return definitions;
}

// ---- Typed values ----

Value TypedValue(const Value& tipo, Value valor) {
    Value typed = Value::NewHash();
    typed.AsHash().Reserve(2);
    typed.AsHash().Set("tipo", tipo);
    typed.AsHash().Set("valor", std::move(valor));
    return typed;
}

// The part of a definition the rows are read with: its position in the structure, its group,
// name and type. Definitions with an empty group or name take no part.
struct Column {
    size_t position;  // 1-based element of a row
    Value group;
    Value name;
    Value tipo;
};

std::vector<Column> Columns(const Value& definitions) {
    std::vector<Column> columns;
    columns.reserve(definitions.AsArray().Len());
    size_t position = 0;
    for (const Value& definition : definitions.AsArray()) {
        ++position;
        const Hash& d = definition.AsHash();
        Column column{position, d.Get("grupo"), d.Get("nombre"), d.Get("tipo")};
        if (!column.group.Str().empty() && !column.name.Str().empty()) columns.push_back(std::move(column));
    }
    return columns;
}

// The hash under key in h, added empty on first use.
Hash& GroupIn(Hash& h, const Value& key) {
    if (Value* existing = h.Find(key.Str())) return existing->AsHash();
    h.Set(key, Value::NewHash());
    return h.Get(key.Str()).AsHash();
}

// The row the variables take their values from: the first element of the rows when that is a
// list, otherwise an empty row.
Value FirstRow(const Value& aRows) {
    if (aRows.IsArray() && !aRows.AsArray().Empty() && aRows.AsArray().At(1).IsArray()) return aRows.AsArray().At(1);
    return Value::NewArray();
}

// The detail records of every group, built row by row. The columns of each group are gathered
// once, so each row costs one record per group and one typed value per column.
class DetailGroups {
public:
    explicit DetailGroups(const std::vector<Column>& columns) {
        for (const Column& column : columns) {
            auto [it, added] = groupIndex_.try_emplace(column.group.Str(), groups_.size());
            if (added) groups_.push_back({column.group, Value::NewArray(), {}});
            groups_[it->second].columns.push_back(&column);
        }
    }

    // Row n (1-based) becomes record n of every group; records skipped by earlier rows that were
    // no list stay empty.
    void AddRow(size_t n, const Array& row) {
        for (Group& group : groups_) {
            Array& records = group.records.AsArray();
            while (records.Len() + 1 < n) records.Append(Value::NewHash());
            std::vector<Hash::Entry> fields;
            fields.reserve(group.columns.size());
            for (const Column* column : group.columns)
                fields.push_back({column->name, TypedValue(column->tipo, row.Get(static_cast<int64_t>(column->position)))});
            Value record = Value::NewHash();
            record.AsHash().Adopt(std::move(fields));
            records.Append(std::move(record));
        }
    }

    // The "DetalleVar" map: group -> its records, groups in the order of their first column.
    Value Map() const {
        Value detalleVar = Value::NewHash();
        for (const Group& group : groups_) detalleVar.AsHash().Set(group.name, group.records);
        return detalleVar;
    }

private:
    struct Group {
        Value name;
        Value records;
        std::vector<const Column*> columns;
    };
    std::vector<Group> groups_;
    std::unordered_map<std::string_view, size_t> groupIndex_;
};

Value EmptyData() {
    Value data = Value::NewHash();
    Hash& d = data.AsHash();
    d.Set(kDataVar, Value::NewHash());
    d.Set(kDetalleVar, Value::NewHash());
    d.Set(kStructVar, Value::NewArray());
    d.Set(kRegVar, Value::NewArray());
    d.Set(kStructLine, Value::NewArray());
    d.Set(kRegLine, Value::NewArray());
    return data;
}

Value RowsReceived(const Value& aRows) {
    return aRows.IsArray() || ObjectAs<TFilasDetalle>(aRows) ? aRows : Value::NewArray();
}

// The number of rows received: a list's elements or a TFilasDetalle's rows; 0 for anything else.
int64_t RowCount(const Value& rows) {
    if (rows.IsArray()) return static_cast<int64_t>(rows.AsArray().Len());
    const auto* store = ObjectAs<TFilasDetalle>(rows);
    return store ? store->Len() : 0;
}

}  // namespace

// ---- Construction ----

Ref<TConectorDatosReg> TConectorDatosReg::New(const Value& ignored) {
    Ref<TConectorDatosReg> connector(new TConectorDatosReg());
    connector->Init(ignored);
    return connector;
}

TConectorDatosReg& TConectorDatosReg::Init(const Value&) {
    TConectorDatos::Init(Value(""));
    hDatos = EmptyData();
    cGrupoVarDefecto = "DATOS";
    cGrupoLineDefecto = "LINEAS";
    cGrupoLineActual = cGrupoLineDefecto;
    nIndiceLineActual = 0;
    hVariablesCache = Value();
    aRegistrosDetalleCache = Value();
    return *this;
}

// ---- Intake ----

TConectorDatosReg& TConectorDatosReg::SendDataVar(const Value& aStruct, const Value& aRows) {
    Value definitions = NormalizarStruct(aStruct, cGrupoVarDefecto);
    Value row = FirstRow(aRows);
    Value dataVar = Value::NewHash();
    for (const Column& column : Columns(definitions))
        GroupIn(dataVar.AsHash(), column.group)
            .Set(column.name, TypedValue(column.tipo, row.AsArray().Get(static_cast<int64_t>(column.position))));
    Hash& data = hDatos.AsHash();
    data.Set(kDataVar, std::move(dataVar));
    NormalizarDatosRuntime(hDatos);
    data.Set(kStructVar, std::move(definitions));
    data.Set(kRegVar, RowsReceived(aRows));
    hVariablesCache = Value();
    return *this;
}

TConectorDatosReg& TConectorDatosReg::SendDataLine(const Value& aStruct, const Value& aRows) {
    Value definitions = NormalizarStruct(aStruct, cGrupoLineDefecto);
    const Array& defs = definitions.AsArray();
    cGrupoLineActual = defs.Empty() ? cGrupoLineDefecto : std::string(defs.At(1).AsHash().Get("grupo").Str());
    if (cGrupoLineActual.empty()) cGrupoLineActual = cGrupoLineDefecto;
    std::vector<Column> columns = Columns(definitions);
    DetailGroups groups(columns);
    if (aRows.IsArray()) {
        size_t n = 0;
        for (const Value& row : aRows.AsArray()) {
            ++n;
            if (row.IsArray()) groups.AddRow(n, row.AsArray());
        }
    } else if (const auto* store = ObjectAs<TFilasDetalle>(aRows)) {
        for (int64_t position = 0; position < store->Len(); ++position)
            if (const Value row = store->Row(position); row.IsArray())
                groups.AddRow(static_cast<size_t>(position + 1), row.AsArray());
    }
    Hash& data = hDatos.AsHash();
    data.Set(kDetalleVar, groups.Map());
    data.Set(kStructLine, std::move(definitions));
    data.Set(kRegLine, RowsReceived(aRows));
    hVariablesCache = Value();
    aRegistrosDetalleCache = Value();
    nIndiceLineActual = 0;
    return *this;
}

// ---- Reads ----

Value TConectorDatosReg::GetVariables() {
    if (!hVariablesCache.IsNil()) return hVariablesCache;
    Value variables = Value::NewHash();
    Hash& out = variables.AsHash();
    VariablesDataVar(hDatos, out);
    const Value first = PrimerRegistroDetalle();
    if (first.IsHash())
        for (const Hash::Entry& field : first.AsHash()) out.Set(field.key, field.value);
    hVariablesCache = variables;
    return variables;
}

Value TConectorDatosReg::PrimerRegistroDetalle() const {
    const Value detalleVar = HGet(hDatos, kDetalleVar);
    if (!detalleVar.IsHash()) return Value();
    for (const Hash::Entry& group : detalleVar.AsHash()) {
        if (!group.value.IsArray()) continue;
        for (const Value& element : group.value.AsArray())
            if (element.IsHash()) return KeyedRecords(group.key.Str()).Build(element.AsHash());
    }
    return Value();
}

Value TConectorDatosReg::GetRegistrosDetalle() {
    if (!aRegistrosDetalleCache.IsNil()) return aRegistrosDetalleCache;
    Value records = Value::NewArray();
    Array& out = records.AsArray();
    Value detalleVar = HGet(hDatos, kDetalleVar);
    if (detalleVar.IsHash()) {
        for (const Hash::Entry& group : detalleVar.AsHash()) {
            if (!group.value.IsArray()) continue;
            KeyedRecords keyed(group.key.Str());
            out.Reserve(out.Len() + group.value.AsArray().Len());
            for (const Value& element : group.value.AsArray())
                if (element.IsHash()) out.Append(keyed.Build(element.AsHash()));
        }
    }
    aRegistrosDetalleCache = records;
    return records;
}

Value TConectorDatosReg::GetRegistrosDetalleLinea() {
    Value records = Value::NewArray();
    Array& out = records.AsArray();
    const Value detalleVar = HGet(hDatos, kDetalleVar);
    if (!detalleVar.IsHash()) return records;
    for (const Hash::Entry& group : detalleVar.AsHash()) {
        if (!group.value.IsArray()) continue;
        const Array& rows = group.value.AsArray();
        while (out.Len() < rows.Len()) out.Append(Value::NewHash());
        KeyedRecords keyed(group.key.Str());
        for (size_t k = 0; k < rows.Len(); ++k) {
            const Value& element = rows.Items()[k];
            if (!element.IsHash()) continue;
            Hash& merged = out.Items()[k].AsHash();
            const Value fields = keyed.Build(element.AsHash());
            for (const Hash::Entry& field : fields.AsHash()) merged.Set(field.key, field.value);
        }
    }
    return records;
}

// A row that is no list gives an empty record here and one of nils on demand: such rows are read
// the eager way.
Value TConectorDatosReg::GetRegistrosDetalleLineaBajoDemanda() {
    const Value rows = HGet(hDatos, kRegLine);
    const auto* store = ObjectAs<TFilasDetalle>(rows);
    const bool lists = store ? store->HoldsOnlyLists()
                             : rows.IsArray() && std::ranges::all_of(rows.AsArray(), [](const Value& row) { return row.IsArray(); });
    if (!lists) return GetRegistrosDetalleLinea();
    return Value(TRegistrosDetalle::New(HGet(hDatos, kStructLine), rows));
}

// ---- Line cursor ----

TConectorDatosReg& TConectorDatosReg::ResetLine() {
    nIndiceLineActual = 0;
    return *this;
}

TConectorDatosReg& TConectorDatosReg::NextLine() {
    ++nIndiceLineActual;
    return *this;
}

bool TConectorDatosReg::EofLine() const {
    return nIndiceLineActual >= GetTotalLine();
}

int64_t TConectorDatosReg::GetTotalLine() const {
    return RowCount(HGet(hDatos, kRegLine));
}

Value TConectorDatosReg::GetCurrentLine() {
    Value records = GetRegistrosDetalle();
    Value record = records.AsArray().Get(nIndiceLineActual + 1);
    return record.IsHash() ? record : Value::NewHash();
}

Value TConectorDatosReg::GetLineValue(const Value& cName, const Value& fallback) {
    std::string name = ValueString(cName);
    if (name.find('.') == std::string::npos) name = cGrupoLineActual + "." + name;
    return HGet(GetCurrentLine(), name, fallback);
}

Value TConectorDatosReg::GetVarValue(const Value& cName, const Value& fallback) {
    Value variables = GetVariables();
    std::string name = ValueString(cName);
    if (const Value* v = variables.AsHash().Find(name)) return *v;
    if (name.find('.') != std::string::npos) return fallback;
    return HGet(variables, cGrupoVarDefecto + "." + name, fallback);
}

void TConectorDatosReg::End() {
    Init();
}

constinit const MethodTable TConectorDatosReg::kMethods{kOwnMethods, &TConectorDatos::kMethods};

}  // namespace tarnik
