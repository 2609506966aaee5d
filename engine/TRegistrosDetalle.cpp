// TRegistrosDetalle: the run's keyed detail records built on demand from the host's rows, with a
// small cache of the positions read last, and the readers shared by every run's record list.
#include "engine/TRegistrosDetalle.h"

#include <string>
#include <unordered_map>

#include "core/helpers.h"
#include "core/number.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

using R = TRegistrosDetalle;

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"GetRegistro", InvokeMember<&R::GetRegistro>},
    {"GetTotal", InvokeMember<&R::GetTotal>},
    {"ToArray", InvokeMember<&R::ToArray>},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

constinit const MethodTable TRegistrosDetalle::kMethods{kOwnMethods, &Object::kMethods};

Ref<TRegistrosDetalle> TRegistrosDetalle::New(const Value& aStructLine, const Value& aRegLine) {
    Ref<TRegistrosDetalle> records(new TRegistrosDetalle());
    // rows_ holds the reference that keeps the object store_ points to alive.
    if (auto* store = ObjectAs<TFilasDetalle>(aRegLine)) {
        records->rows_ = aRegLine;
        records->store_ = store;
    } else if (aRegLine.IsArray()) {
        records->rows_ = aRegLine;
    }
    if (!aStructLine.IsArray()) return records;
    std::unordered_map<std::string, size_t> columnOfKey;
    size_t position = 0;
    for (const Value& field : aStructLine.AsArray()) {
        // For example, grupo "cli" and nombre "id" give the key "cli.id".
        std::string key = ValueString(HGet(field, "grupo")) + "." + ValueString(HGet(field, "nombre"));
        // A repeated key keeps its first column slot but takes the later position; for example,
        // cli.id, cli.nombre, cli.id give [cli.id→2, cli.nombre→1].
        const auto [at, added] = columnOfKey.try_emplace(key, records->columns_.size());
        if (added)
            records->columns_.push_back({Value(key), position});
        else
            records->columns_[at->second].position = position;
        // Every description advances the position, duplicates too, so positions match row indexes.
        ++position;
    }
    return records;
}

Value TRegistrosDetalle::At(int64_t position) {
    if (position < 0 || position >= Len()) return Value();
    // Slots are chosen by position modulo 256; positions 3 and 259 share slot 3, so reading one
    // evicts the other.
    Slot& slot = cache_[static_cast<size_t>(position) % kCacheSlots];
    // The initial -1 never matches a valid position, so an empty slot always builds.
    if (slot.position != position) slot = {position, Build(position)};
    return slot.record;
}

Value TRegistrosDetalle::Build(int64_t position) const {
    if (position < 0 || position >= Len()) return Value();
    std::vector<Hash::Entry> entries;
    entries.reserve(columns_.size());
    ForEachField(position, [&](const Value& key, const Value& value) { entries.push_back({key, value}); });
    Value record = Value::NewHash();
    // Keys are distinct because New merged the duplicates.
    record.AsHash().Adopt(std::move(entries));
    return record;
}

Value TRegistrosDetalle::ToArray() const {
    Value out = Value::NewArray();
    out.AsArray().Reserve(static_cast<size_t>(Len()));
    // Uses Build rather than At, so the cache stays as it was.
    for (int64_t position = 0; position < Len(); ++position) out.AsArray().Append(Build(position));
    return out;
}

void TRegistrosDetalle::End() {
    // Reset to an empty list, not nil, because Len calls AsArray on rows_ whenever store_ is null.
    rows_ = Value::NewArray();
    store_ = nullptr;
    columns_.clear();
    // Puts every slot back to position -1.
    cache_ = {};
}

Value TRegistrosDetalle::GetRegistro(const Value& nIndice) {
    // A non-number index gives nil.
    return nIndice.IsNumber() ? At(IntegerValue(nIndice)) : Value();
}

const Value& TRegistrosDetalle::Cell(const Value& row, size_t position) noexcept {
    static const Value kNil;
    // Returns a static nil by reference, so the result outlives the call.
    if (!row.IsArray() || position >= row.AsArray().Len()) return kNil;
    return row.AsArray().Items()[position];
}

// ---- Record lists ----

bool IsDetailRecordList(const Value& records) noexcept {
    return records.IsArray() || ObjectAs<TRegistrosDetalle>(records) != nullptr;
}

int64_t DetailRecordCount(const Value& records) noexcept {
    if (records.IsArray()) return static_cast<int64_t>(records.AsArray().Len());
    const auto* lazy = ObjectAs<TRegistrosDetalle>(records);
    return lazy ? lazy->Len() : 0;
}

Value DetailRecordAt(const Value& records, int64_t position) {
    // The array's Get takes a 1-based index, so position 0 reads Get(1).
    if (records.IsArray()) return position < 0 ? Value() : records.AsArray().Get(position + 1);
    auto* lazy = ObjectAs<TRegistrosDetalle>(records);
    // Values that are neither an array nor a TRegistrosDetalle give nil.
    return lazy ? lazy->At(position) : Value();
}

}  // namespace tarnik
