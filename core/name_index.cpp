// NameIndex (see name_index.h): the names in one buffer and an open-addressing index hashed on
// their case-folded bytes.
#include "core/name_index.h"

#include <algorithm>
#include <utility>

#include "core/text.h"

namespace tarnik {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

size_t NameIndex::Add(std::string_view name) {
    const uint32_t hash = FoldedHash(name);
    if ((ends_.size() + 1) * 2 > slots_.size()) Grow();
    Slot& slot = slots_[FindSlot(name, hash)];
    if (slot.position != 0) return slot.position;
    buffer_.append(name);
    ends_.push_back(buffer_.size());
    slot = {hash, static_cast<uint32_t>(ends_.size())};
    return ends_.size();
}

size_t NameIndex::Position(std::string_view name) const noexcept {
    if (slots_.empty()) return 0;
    return slots_[FindSlot(name, FoldedHash(name))].position;
}

size_t NameIndex::PositionNear(std::string_view name, size_t near) const noexcept {
    for (size_t guess : {near, near + 1})
        if (guess >= 1 && guess <= Size() && EqualsIgnoringCase(Name(guess), name)) return guess;
    return Position(name);
}

std::string_view NameIndex::Name(size_t position) const noexcept {
    if (position - 1 >= ends_.size()) return {};
    const size_t start = position == 1 ? 0 : ends_[position - 2];
    return std::string_view(buffer_).substr(start, ends_[position - 1] - start);
}

uint32_t NameIndex::FoldedHash(std::string_view name) noexcept {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

size_t NameIndex::FindSlot(std::string_view name, uint32_t hash) const noexcept {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.position == 0 || (slot.hash == hash && EqualsIgnoringCase(Name(slot.position), name))) return at;
    }
}

KeyPositions::Match KeyPositions::Find(const Value& key) {
    // Each key has two slots, picked by different bits of its hash code.
    const auto slotsOf = [this](uint32_t code) {
        return std::pair<Remembered*, Remembered*>(&slots_[code % kSlots], &slots_[code / kSlots % kSlots]);
    };
    const std::string_view text = key.Str();
    const auto [first, second] = slotsOf(key.CachedHash());
    for (const Remembered* slot : {first, second})
        if (slot->key.IsString() && slot->key.Str() == text) return slot->match;
    // The key takes its first slot and the key there moves to its other one, so keys that share
    // a slot (whatever the process's hash seed makes them share) do not keep displacing each other.
    if (first->key.IsString()) {
        const auto [home, away] = slotsOf(first->key.CachedHash());
        Remembered* other = home == first ? away : home;
        if (other != first) *other = std::move(*first);
    }
    const size_t position = names_.Position(text);
    *first = {key, {position, position != 0 && names_.Name(position) == text}};
    return first->match;
}

void NameIndex::Grow() {
    std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.position == 0) continue;
        size_t at = slot.hash & mask;
        while (slots_[at].position != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace tarnik
