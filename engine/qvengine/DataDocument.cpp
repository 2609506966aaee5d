// TQVEngine, data documents: one JSON object that carries a whole job's input, as a host or a data
// file sends it. Its groups go through the four send methods in a fixed order: "DataVar" (the
// variables), "DetalleSchema" (detail field declarations), "DataVarAt" (variable changes bound to
// detail positions), then "DetalleVar" (the detail records). Field values may be typed
// ({"tipo": ..., "valor": ...}); a "fecha" written day/month/year becomes a date.
//
// A document comes decoded whole, or as a text read a part at a time: then only the groups sent
// before the records are decoded whole, and each detail record is decoded, sent and dropped.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TQVEngine.h"

namespace tarnik {

namespace {

// The groups sent before the detail records, in their order.
constexpr std::string_view kHeadGroups[] = {"DataVar", "DetalleSchema", "DataVarAt"};

// Calls send(group, fields) for each group of hData[key] whose fields are a hash.
template <typename Send>
void ForEachFieldGroup(const Value& hData, std::string_view key, Send send) {
    const Value groups = HGet(hData, key);
    if (!groups.IsHash()) return;
    for (const Hash::Entry& group : groups.AsHash())
        if (group.value.IsHash()) send(group.key, TQVEngine::DataDocumentRecord(group.value));
}

// Sends the groups of a data document that come before its detail records.
void SendHeadGroups(TQVEngine& engine, const Value& hData) {
    ForEachFieldGroup(hData, "DataVar", [&](const Value& group, const Value& fields) {
        if (!fields.AsHash().Empty()) engine.SendDataVar(group, fields);
    });
    ForEachFieldGroup(hData, "DetalleSchema",
                      [&](const Value& group, const Value& fields) { engine.SendDetalleSchema(group, fields); });
    if (const Value changes = HGet(hData, "DataVarAt"); changes.IsArray()) {
        for (const Value& change : changes.AsArray()) {
            if (!change.IsArray() || change.AsArray().Len() != 3) continue;
            const Array& parts = change.AsArray();
            engine.SendDataVarAt(parts.Get(1), parts.Get(2), TQVEngine::DataDocumentRecord(parts.Get(3)));
        }
    }
}

// Sends one entry of a "DetalleVar" group: a detail record when it is a hash.
void SendDetailEntry(TQVEngine& engine, const Value& group, const Value& entry) {
    if (entry.IsHash()) engine.SendDetalle(group, TQVEngine::DataDocumentRecord(entry));
}

// Where the sent parts of a data document's text lie. A repeated key takes its last value, as a
// decoded hash holds it: each head group's last value, and the groups of the last "DetalleVar"
// object in the order they first appear, each with its last value when that is an array.
struct DataDocumentLayout {
    struct DetailGroup {
        Value key;
        std::optional<uint64_t> array;
    };
    std::optional<uint64_t> head[std::size(kHeadGroups)];
    std::vector<DetailGroup> detail;
};

// Checks a "DetalleVar" value, noting where its groups lie.
bool MapDetailGroups(JsonReader& reader, std::vector<DataDocumentLayout::DetailGroup>& groups) {
    groups.clear();
    if (reader.Peek() != '{') return reader.SkipValue();
    reader.BeginObject();
    Value positions = Value::NewHash();  // a group's key to its place in groups
    Value key;
    while (reader.NextMember(key)) {
        const Value* position = positions.AsHash().Find(key.Str());
        if (!position) {
            positions.AsHash().Set(key, Value(groups.size()));
            groups.push_back({key, std::nullopt});
        }
        DataDocumentLayout::DetailGroup& group = groups[position ? static_cast<size_t>(position->Int()) : groups.size() - 1];
        group.array = reader.Peek() == '[' ? std::optional(reader.Offset()) : std::nullopt;
        if (!reader.SkipValue()) return false;
    }
    return !reader.Failed();
}

// The first pass over a data document's text: true when it is one well-formed JSON object with
// nothing but blanks after it.
bool MapDataDocument(JsonReader& reader, DataDocumentLayout& layout) {
    reader.SkipLeadingBlanks();
    if (!reader.BeginObject()) return false;
    Value key;
    while (reader.NextMember(key)) {
        if (const auto* head = std::ranges::find(kHeadGroups, key.Str()); head != std::end(kHeadGroups))
            layout.head[head - std::begin(kHeadGroups)] = reader.Offset();
        if (!(key.Str() == "DetalleVar" ? MapDetailGroups(reader, layout.detail) : reader.SkipValue())) return false;
    }
    return reader.AtEnd();
}

}  // namespace

bool TQVEngine::SendDataDocument(Value hData) {
    if (!hData.IsHash()) return false;
    SendHeadGroups(*this, hData);
    Value* groups = hData.AsHash().Find("DetalleVar");
    if (!groups || !groups->IsHash()) return true;
    const bool ownGroups = !hData.IsShared() && !groups->IsShared();
    for (Hash::Entry& group : groups->AsHash()) {
        if (!group.value.IsArray()) continue;
        const bool release = ownGroups && !group.value.IsShared();
        for (Value& fields : group.value.AsArray()) {
            SendDetailEntry(*this, group.key, fields);
            if (release) fields = Value();
        }
    }
    return true;
}

bool TQVEngine::SendDataDocument(JsonReader& reader) {
    DataDocumentLayout layout;
    if (!MapDataDocument(reader, layout)) return false;
    Value head = Value::NewHash();
    for (size_t i = 0; i < std::size(kHeadGroups); ++i) {
        if (!layout.head[i]) continue;
        reader.Seek(*layout.head[i]);
        Value group;
        reader.ReadValue(group);
        head.AsHash().Set(kHeadGroups[i], group);
    }
    SendHeadGroups(*this, head);
    for (const DataDocumentLayout::DetailGroup& group : layout.detail) {
        if (!group.array) continue;
        reader.Seek(*group.array);
        reader.BeginArray();
        for (Value entry; reader.NextElement() && reader.ReadValue(entry);) SendDetailEntry(*this, group.key, entry);
    }
    return !reader.Failed();
}

Value TQVEngine::DataDocumentRecord(const Value& hCampos) {
    Value out = Value::NewHash();
    if (!hCampos.IsHash()) return out;
    for (const Hash::Entry& e : hCampos.AsHash()) out.AsHash().Set(e.key, DataDocumentValue(e.value));
    return out;
}

Value TQVEngine::DataDocumentValue(const Value& x) {
    if (!x.IsHash() || !x.AsHash().Has("valor")) return x;
    const std::string tipo = Lower(Trim(ValueToText(HGet(x, "tipo", Value("")))));
    Value valor = x.AsHash().Get("valor");
    if (tipo != "fecha" || !valor.IsString()) return valor;
    const std::vector<std::string> parts = Split(valor.Str(), "/");
    if (parts.size() != 3) return valor;
    return TextToDate(PadLeft(parts[2], 4, '0') + PadLeft(parts[1], 2, '0') + PadLeft(parts[0], 2, '0'));
}

}  // namespace tarnik
