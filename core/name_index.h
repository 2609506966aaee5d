// NameIndex: an ordered list of distinct names whose positions are looked up without regard to
// ASCII case. Objects read their fixed key tables through one built once; the rich-text
// conversions keep their font and colour tables in one.
//
// Representation: the names lie one after another in a single buffer, each known by where it
// ends. The look-up is an open-addressing index of slots (the hash of the name's case-folded
// bytes, its 1-based position), at most half full; a probe reads a name only when the hashes
// agree, and no folded copy of a name is ever built. Memory is a few bytes per name beyond its
// text, so tables of tens of thousands of names stay compact.
//
// Threads: the const operations change nothing, so an index built once may be read from any
// thread.
//
// Failure channel: none; no operation fails (Add allocates like any container).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace tarnik {

// True when a and b are equal with ASCII letters compared without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept;

class NameIndex {
public:
    // Appends name unless a name equal to it ignoring case is present. Returns its 1-based
    // position either way.
    size_t Add(std::string_view name);
    // 1-based position of the name equal to name ignoring ASCII case; 0 when absent.
    size_t Position(std::string_view name) const noexcept;
    // The same, trying `near` and the position after it before the index: cheaper for callers
    // that name things again in the order they were added.
    size_t PositionNear(std::string_view name, size_t near) const noexcept;
    // The name at a 1-based position as it was first added; "" outside 1..Size().
    std::string_view Name(size_t position) const noexcept;
    size_t Size() const noexcept { return ends_.size(); }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t position = 0;  // 0: empty; else a 1-based position
    };

    static uint32_t FoldedHash(std::string_view name) noexcept;
    // The slot that holds name's position, or the empty slot where it would go.
    size_t FindSlot(std::string_view name, uint32_t hash) const noexcept;
    // Doubles the index and places every name again.
    void Grow();

    std::string buffer_;        // the names, one after the other
    std::vector<size_t> ends_;  // where each name ends in buffer_
    std::vector<Slot> slots_;
};

// Positions in a NameIndex of the keys of hashes, remembered by key. A hash key carries its hash
// code (Value::CachedHash), so a key met again, as the objects of a template repeat their keys,
// costs one comparison of texts instead of a folded hash and a probe. The answers are always
// the index's own. It changes as it answers and holds values: keep one per thread.
class KeyPositions {
public:
    // Where a key stands in the index.
    struct Match {
        size_t position = 0;  // names.Position(key), 0 when absent
        bool exact = false;   // the key is the name as added, case included
    };

    explicit KeyPositions(const NameIndex& names) noexcept : names_(names) {}
    // The match of a string value.
    Match Find(const Value& key);
    // names.Position(key.Str()) for a string value.
    size_t Position(const Value& key) { return Find(key).position; }

private:
    struct Remembered {
        Value key;
        Match match;
    };
    // Enough that the keys of every object type of a template seldom compete for slots.
    static constexpr size_t kSlots = 1024;

    const NameIndex& names_;
    std::array<Remembered, kSlots> slots_;
};

}  // namespace tarnik
