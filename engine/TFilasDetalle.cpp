// TFilasDetalle: detail rows serialised in blocks with one locator per row, rows that do not
// serialise exactly kept as values, and the whole list made only when it is handed out.
#include "engine/TFilasDetalle.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/number.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

using F = TFilasDetalle;

// The names must be distinct, which the static_assert below checks at compile time; lookups that
// miss these entries fall through to Object's table.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"GetFila", InvokeMember<&F::GetFila>},
    {"GetTotal", InvokeMember<&F::GetTotal>},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

constinit const MethodTable TFilasDetalle::kMethods{kOwnMethods, &Object::kMethods};

Ref<TFilasDetalle> TFilasDetalle::New() {
    return Ref<TFilasDetalle>(new TFilasDetalle());
}

int64_t TFilasDetalle::Len() const noexcept {
    // Once the rows have been handed out, the shared list is the store and its length is the
    // count; before that there is exactly one locator per row, packed or kept as a value.
    return static_cast<int64_t>(shared_.IsArray() ? shared_.AsArray().Len() : locators_.size());
}

Value TFilasDetalle::Row(int64_t position) const {
    if (position < 0 || position >= Len()) return Value();
    const auto at = static_cast<size_t>(position);
    if (shared_.IsArray()) return shared_.AsArray().Items()[at];
    const uint64_t locator = locators_[at];
    // A value-row locator keeps the index into values_ in its low bits: the third row kept as a
    // value has locator kValueRow | 2.
    if (locator & kValueRow) return values_[static_cast<size_t>(locator & ~kValueRow)];
    // Example: a 40-byte row starting at global byte 70000 has locator 70000 << 16 | 40. That
    // gives block 70000 / 65536 = 1 at offset 4464. This reading works only because a row never
    // spans two blocks.
    const uint64_t start = locator >> kLengthBits;
    const std::vector<char>& block = blocks_[static_cast<size_t>(start / kBlockBytes)];
    const std::string_view bytes(block.data() + start % kBlockBytes, static_cast<size_t>(locator & kLengthMask));
    return DeserializeFlatList(bytes).value;
}

bool TFilasDetalle::HoldsOnlyLists() const noexcept {
    const auto isList = [](const Value& row) { return row.IsArray(); };
    // Outside the shared list only values_ needs checking, because IsPackable admits only lists,
    // so every packed row is a list.
    return shared_.IsArray() ? std::ranges::all_of(shared_.AsArray(), isList) : std::ranges::all_of(values_, isList);
}

// A row goes into the shared list once there is one. Otherwise it is packed, and it falls back to
// being kept as a value when it is not packable or is too long for the length bits.
void TFilasDetalle::Append(Value row) {
    if (shared_.IsArray())
        shared_.AsArray().Append(std::move(row));
    else if (!IsPackable(row) || !AppendPacked(row))
        AppendValue(std::move(row));
}

Value TFilasDetalle::Shared() {
    if (shared_.IsArray()) return shared_;
    Value rows = Value::NewArray();
    rows.AsArray().Reserve(locators_.size());
    // Every row is rebuilt through Row before the compact storage is released, so this must run
    // while locators_, blocks_ and values_ are still intact.
    for (int64_t position = 0; position < Len(); ++position) rows.AsArray().Append(Row(position));
    locators_ = {};
    blocks_ = {};
    values_ = {};
    shared_ = std::move(rows);
    return shared_;
}

void TFilasDetalle::Repack() {
    // Rows stay in the list while anyone else holds it. std::exchange empties shared_ first, so
    // the Append calls below pack rows instead of appending them back to the list.
    if (!shared_.IsArray() || shared_.IsShared()) return;
    Value list = std::exchange(shared_, Value());
    for (Value& row : list.AsArray()) {
        // A row still held elsewhere is kept as the same value rather than a packed copy, so its
        // other holder keeps seeing the row the store has.
        if (row.IsShared())
            AppendValue(std::move(row));
        else
            Append(std::move(row));  // each row is released as it is packed
    }
}

Ref<TFilasDetalle> TFilasDetalle::Slice(int64_t first, int64_t last) const {
    Ref<TFilasDetalle> copy = New();
    // The bounds are clamped. With 5 rows, first -2 and last 10 copy positions 0 to 4, and first
    // greater than last copies nothing.
    for (int64_t position = std::max<int64_t>(0, first); position <= std::min(last, Len() - 1); ++position)
        copy->Append(DeepCopy(Row(position)));
    return copy;
}

void TFilasDetalle::End() {
    locators_ = {};
    blocks_ = {};
    values_ = {};
    shared_ = Value();
    scratch_ = {};
}

Value TFilasDetalle::GetFila(const Value& nIndice) const {
    // An index that is not a number gives nil, and a negative or too-large index gives nil through
    // Row.
    return nIndice.IsNumber() ? Row(IntegerValue(nIndice)) : Value();
}

bool TFilasDetalle::IsPackable(const Value& row) noexcept {
    // Nested lists and hashes are refused before serialising. SerializesExactly then rejects rows
    // that would not read back equal.
    return row.IsArray() &&
           std::ranges::none_of(row.AsArray(), [](const Value& field) { return field.IsArray() || field.IsHash(); }) &&
           SerializesExactly(row);
}

bool TFilasDetalle::AppendPacked(const Value& row) {
    // scratch_ is reused for every row, so its capacity carries over between appends.
    scratch_.clear();
    SerializeInto(row, scratch_);
    // The length must fit in the 16 low bits, so at most 65535 bytes. A longer row stores nothing
    // here and is kept as a value by Append.
    if (scratch_.size() > kLengthMask) return false;
    // A new block opens when the row would not fit in the last one. Since a packed row is at most
    // 65535 bytes, it always fits in a fresh 65536-byte block.
    if (blocks_.empty() || blocks_.back().size() + scratch_.size() > kBlockBytes) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlockBytes);
    }
    std::vector<char>& block = blocks_.back();
    // The start is global: block index times kBlockBytes plus the offset within that block, which
    // is what Row divides back apart.
    const uint64_t start = (blocks_.size() - 1) * kBlockBytes + block.size();
    block.insert(block.end(), scratch_.begin(), scratch_.end());
    locators_.push_back(start << kLengthBits | scratch_.size());
    return true;
}

void TFilasDetalle::AppendValue(Value row) {
    // The index is taken before the push, so it names the slot the row is about to occupy.
    locators_.push_back(kValueRow | values_.size());
    values_.push_back(std::move(row));
}

}  // namespace tarnik
