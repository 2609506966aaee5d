// TQVEngine, data documents: one JSON object that carries a whole job's input, as a host or a data
// file sends it. Its groups go through the four send methods in a fixed order: "DataVar" (the
// variables), "DetalleSchema" (detail field declarations), "DataVarAt" (variable changes bound to
// detail positions), then "DetalleVar" (the detail records). Field values may be typed
// ({"tipo": ..., "valor": ...}); a "fecha" written day/month/year becomes a date.
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/helpers.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TQVEngine.h"

namespace tarnik {

namespace {

// Calls send(group, fields) for each group of hData[key] whose fields are a hash.
template <typename Send>
void ForEachFieldGroup(const Value& hData, std::string_view key, Send send) {
    const Value groups = HGet(hData, key);
    if (!groups.IsHash()) return;
    for (const Hash::Entry& group : groups.AsHash())
        if (group.value.IsHash()) send(group.key, TQVEngine::DataDocumentRecord(group.value));
}

}  // namespace

bool TQVEngine::SendDataDocument(Value hData) {
    if (!hData.IsHash()) return false;
    ForEachFieldGroup(hData, "DataVar", [&](const Value& group, const Value& fields) {
        if (!fields.AsHash().Empty()) SendDataVar(group, fields);
    });
    ForEachFieldGroup(hData, "DetalleSchema",
                      [&](const Value& group, const Value& fields) { SendDetalleSchema(group, fields); });
    if (const Value changes = HGet(hData, "DataVarAt"); changes.IsArray()) {
        for (const Value& change : changes.AsArray()) {
            if (!change.IsArray() || change.AsArray().Len() != 3) continue;
            const Array& parts = change.AsArray();
            SendDataVarAt(parts.Get(1), parts.Get(2), DataDocumentRecord(parts.Get(3)));
        }
    }
    Value* groups = hData.AsHash().Find("DetalleVar");
    if (!groups || !groups->IsHash()) return true;
    const bool ownGroups = !hData.IsShared() && !groups->IsShared();
    for (Hash::Entry& group : groups->AsHash()) {
        if (!group.value.IsArray()) continue;
        const bool release = ownGroups && !group.value.IsShared();
        for (Value& fields : group.value.AsArray()) {
            if (fields.IsHash()) SendDetalle(group.key, DataDocumentRecord(fields));
            if (release) fields = Value();
        }
    }
    return true;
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
