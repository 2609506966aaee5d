// TFilasDetalle: the detail rows an engine collects for a run (its aRegLine), held compactly. A row
// is a positional list of field values; rows of scalars (nil, logicals, numbers, texts, dates,
// timestamps) are kept serialised (value_ops.h) one after another in blocks of bytes, with one
// locator per row, so a row of a few short fields costs a few dozen bytes instead of a list of
// values with a heap block per long text. A row that holds a container (list, hash, object, code
// block), that serialisation would not give back exactly, or that is no list at all is kept as the
// value it is: it is shared, not copied, as the host sent it.
//
// Reading a serialised row gives a new list equal to the one stored (numbers of the same kind,
// value and decimals, texts byte for byte, dates exact); a row kept as a value is given itself.
//
// The rows as one list of values exist only when they are handed out whole (Shared, for the input
// record): from then on that list is the store, every row is read from it and appended to it, so
// whoever holds it changes the rows the engine runs on, as with any list the engine shares. Once
// the store is the list's only holder again, Repack stores the rows compactly again.
//
// Failure channel: values only; a position out of range gives nil. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"

namespace tarnik {

class TFilasDetalle : public Object {
public:
    static Ref<TFilasDetalle> New();

    int64_t Len() const noexcept;
    // The row at the 0-based position (see above); nil out of range.
    Value Row(int64_t position) const;
    // Whether every row is a list (a serialised row always is).
    bool HoldsOnlyLists() const noexcept;
    void Append(Value row);
    // The rows as one list, the store's own from now on (see above).
    Value Shared();
    // Stores the rows compactly again once the list handed out is held by the store alone: nobody
    // can read or change it any more. A row held elsewhere stays the very value.
    void Repack();
    // A new store holding copies of the rows at the 0-based positions first to last (clamped to the
    // rows there are): rows kept as values are deep copies.
    Ref<TFilasDetalle> Slice(int64_t first, int64_t last) const;
    // Releases the rows; the store is then empty (a list handed out stays as it is).
    void End() override;

    // Method-table forms: the row at the 0-based position nIndice, and the count.
    Value GetFila(const Value& nIndice) const;
    Value GetTotal() const { return Value(Len()); }

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TFilasDetalle"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TFilasDetalle() = default;

    // A block of serialised rows; a row never spans two blocks.
    static constexpr size_t kBlockBytes = size_t{1} << 16;
    // Locator of a row: kValueRow set and the index of the row in values_; or the row's start in
    // the blocks (block * kBlockBytes + offset) above kLengthBits, and its length in bytes below.
    static constexpr uint64_t kValueRow = uint64_t{1} << 63;
    static constexpr int kLengthBits = 16;
    static constexpr uint64_t kLengthMask = (uint64_t{1} << kLengthBits) - 1;

    // Whether the row is a list of scalars that reads back exactly once serialised.
    static bool IsPackable(const Value& row) noexcept;
    // Stores the serialised row; false (storing nothing) when it is too long for a block.
    bool AppendPacked(const Value& row);
    void AppendValue(Value row);

    std::vector<uint64_t> locators_;
    std::vector<std::vector<char>> blocks_;
    std::vector<Value> values_;  // the rows kept as values
    Value shared_;               // the rows as one list, once handed out
    std::string scratch_;        // the row being serialised
};

}  // namespace tarnik
