// The data file of `tarnik input` (and of every command that feeds a job): a JSON object whose
// groups are sent to an engine the way the self-check's sample-data loader sends them, with two
// more kinds of send.
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "engine/TQVEngine.h"
#include "runner/SelfCheck.h"

namespace tarnik::cli {

namespace {

using selfcheck::SAMPLERECORD;

// Calls send(group, fields) for each group of data[key] whose fields are a hash.
template <typename Send>
void ForEachGroup(const Value& data, std::string_view key, Send send) {
    Value groups = HGet(data, key);
    if (!groups.IsHash()) return;
    for (const Hash::Entry& group : groups.AsHash())
        if (group.value.IsHash()) send(group.key, SAMPLERECORD(group.value));
}

// The [index, group, fields] entries of "DataVarAt"; entries of another shape are skipped.
void SendDataVarChanges(TQVEngine& engine, const Value& data) {
    Value changes = HGet(data, "DataVarAt");
    if (!changes.IsArray()) return;
    for (const Value& change : changes.AsArray()) {
        if (!change.IsArray() || change.AsArray().Len() != 3) continue;
        const Array& parts = change.AsArray();
        engine.SendDataVarAt(parts.Get(1), parts.Get(2), SAMPLERECORD(parts.Get(3)));
    }
}

void SendDetailRecords(TQVEngine& engine, const Value& data) {
    Value groups = HGet(data, "DetalleVar");
    if (!groups.IsHash()) return;
    for (const Hash::Entry& group : groups.AsHash()) {
        if (!group.value.IsArray()) continue;
        for (const Value& fields : group.value.AsArray())
            if (fields.IsHash()) engine.SendDetalle(group.key, SAMPLERECORD(fields));
    }
}

}  // namespace

int FeedDataFile(TQVEngine& engine, const std::string& path) {
    std::optional<std::string> text = TryReadFile(path);
    if (!text) return Failure("cannot read " + path);
    Value data = JsonDecode(*text);
    if (!data.IsHash()) return Failure(path + " holds no JSON object");
    ForEachGroup(data, "DataVar", [&](const Value& group, const Value& fields) {
        if (!fields.AsHash().Empty()) engine.SendDataVar(group, fields);
    });
    ForEachGroup(data, "DetalleSchema",
                 [&](const Value& group, const Value& fields) { engine.SendDetalleSchema(group, fields); });
    SendDataVarChanges(engine, data);
    SendDetailRecords(engine, data);
    return 0;
}

}  // namespace tarnik::cli
