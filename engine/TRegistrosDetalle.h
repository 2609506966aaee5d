// TRegistrosDetalle: the keyed detail records of a run, read on demand from the host's rows. A
// record is a hash keyed group "." field, in the order of the field descriptions, holding the
// row's value at that field's position (nil past the end of a short row); where two descriptions
// give the same key the record keeps the first position and the last value.
//
// Nothing per record is held beyond the rows themselves: a record is built when it is asked for
// and kept in a small cache of the positions read last (a table walks forward from its
// page-run's first record looking one record either side; the page-count fix-up and a measuring
// pass walk the same positions again). A walk over every record (a chart, a sum) reads the
// fields straight from the rows (one row read per record when the rows are a TFilasDetalle), or
// builds records without disturbing the cache.
//
// A run's record list, the run option "aRegistrosDetalleRuntime", is either such an object or an
// array of record hashes (what a host or a test may put there); DetailRecordCount,
// DetailRecordAt and ForEachDetailField read both alike.
//
// Failure channel: values only; a position out of range gives nil. Nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "engine/TFilasDetalle.h"

namespace tarnik {

class TRegistrosDetalle : public Object {
public:
    // The records of aRegLine (a list of rows, each a list of values, or a TFilasDetalle) described
    // by aStructLine (a list of hashes naming "grupo" and "nombre"). Both are shared, not copied.
    static Ref<TRegistrosDetalle> New(const Value& aStructLine, const Value& aRegLine);

    int64_t Len() const noexcept {
        return store_ ? store_->Len() : static_cast<int64_t>(rows_.AsArray().Len());
    }
    // The record at the 0-based position, from the cache when it is there; nil out of range.
    Value At(int64_t position);
    // A new record for the 0-based position, leaving the cache as it is; nil out of range.
    Value Build(int64_t position) const;
    // Calls visit(key, value) for each field of the record at the 0-based position, in the
    // record's order, without building the record. Nothing out of range.
    template <typename Visit>
    void ForEachField(int64_t position, Visit&& visit) const {
        if (position < 0 || position >= Len()) return;
        const Value row = store_ ? store_->Row(position) : rows_.AsArray().Items()[static_cast<size_t>(position)];
        for (const Column& column : columns_) visit(column.key, Cell(row, column.position));
    }
    // Every record, built now: a new list.
    Value ToArray() const;
    // Releases the rows and the cache; the object then holds no record.
    void End() override;

    // Method-table forms: the record at the 0-based position nIndice, and the count.
    Value GetRegistro(const Value& nIndice);
    Value GetTotal() const { return Value(Len()); }

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TRegistrosDetalle"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TRegistrosDetalle() = default;

    // One key of the records and the row position its value comes from.
    struct Column {
        Value key;
        size_t position;
    };
    // The value at a 0-based position of a row; nil past its end or when the row is no list.
    static const Value& Cell(const Value& row, size_t position) noexcept;

    // Enough for the records of a page-run and the one either side of it; a slot holds the
    // record of the last position read whose remainder by the size is the slot's index.
    static constexpr size_t kCacheSlots = 256;
    struct Slot {
        int64_t position = -1;
        Value record;
    };

    std::vector<Column> columns_;
    Value rows_ = Value::NewArray();  // the host's rows, shared: a list or a TFilasDetalle
    TFilasDetalle* store_ = nullptr;  // rows_ when it is a TFilasDetalle
    std::array<Slot, kCacheSlots> cache_;
};

// True for a run's record list: an array or a TRegistrosDetalle.
bool IsDetailRecordList(const Value& records) noexcept;
// The number of records of a run's record list; 0 for anything else.
int64_t DetailRecordCount(const Value& records) noexcept;
// The element at the 0-based position of a run's record list; nil out of range or for anything else.
Value DetailRecordAt(const Value& records, int64_t position);
// Calls visit(key, value) for each field of the record at the 0-based position of a run's record
// list, without building a record when the list is a TRegistrosDetalle. False, visiting nothing,
// when there is no record hash at the position.
template <typename Visit>
bool ForEachDetailField(const Value& records, int64_t position, Visit&& visit) {
    if (auto* lazy = ObjectAs<TRegistrosDetalle>(records)) {
        if (position < 0 || position >= lazy->Len()) return false;
        lazy->ForEachField(position, visit);
        return true;
    }
    const Value record = DetailRecordAt(records, position);
    if (!record.IsHash()) return false;
    for (const Hash::Entry& entry : record.AsHash()) visit(entry.key, entry.value);
    return true;
}

}  // namespace tarnik
