// Value handles, reference counting, arrays and ordered hashes.
#include "core/value.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

#include "core/error.h"

namespace tarnik {

struct StringRep : HeapCell {
    size_t length;
    char bytes[1];  // length bytes follow, then a NUL

    static StringRep* Make(std::string_view s) {
        void* raw = ::operator new(sizeof(StringRep) + s.size());
        auto* rep = new (raw) StringRep;  // stored as its HeapCell base, at offset 0
        rep->length = s.size();
        std::memcpy(rep->bytes, s.data(), s.size());
        rep->bytes[s.size()] = '\0';
        return rep;
    }
};

namespace {

// The work list of the release running on this thread, or null when none runs. Freeing one
// container only queues the containers it held last, so freeing a deep value never recurses.
// A plain pointer to a list on the releasing frame: nothing here is destroyed at thread or
// process exit, so a static Value released after this thread's storage is gone frees safely.
using ReleaseList = std::vector<std::pair<Kind, HeapCell*>>;
thread_local ReleaseList* pendingRelease = nullptr;

void FreeCell(Kind kind, HeapCell* cell) noexcept {
    switch (kind) {
    case Kind::String: {
        auto* rep = static_cast<StringRep*>(cell);
        rep->~StringRep();
        ::operator delete(rep);
        break;
    }
    case Kind::Array: delete static_cast<Array*>(cell); break;
    case Kind::Hash: delete static_cast<Hash*>(cell); break;
    case Kind::Object: delete static_cast<Object*>(cell); break;
    case Kind::Block: delete static_cast<Block*>(cell); break;
    default: assert(!"not a heap kind");
    }
}

// Constants of the key hash: odd, with their bits spread evenly.
constexpr uint64_t kHashA = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kHashB = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kHashC = 0xD6E8FEB86659FD93ull;
constexpr uint64_t kHashD = 0x94D049BB133111EBull;

uint64_t Load64(const char* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t Load32(const char* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The full 128-bit product folded to 64 bits: every input bit reaches every output bit.
uint64_t MultiplyFold(uint64_t a, uint64_t b) noexcept {
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t ChooseSeed() noexcept {
    // The clock and an address vary between runs even when the random source fails.
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= reinterpret_cast<uintptr_t>(&seed) * kHashA;
    try {
        std::random_device source;
        seed ^= (static_cast<uint64_t>(source()) << 32) ^ source();
    } catch (...) {
        // No random source: the clock and address above stand.
    }
    return seed;
}

}  // namespace

uint64_t KeyHashSeed() noexcept {
    static const uint64_t seed = ChooseSeed();
    return seed;
}

uint32_t KeyHash(std::string_view key) noexcept {
    return KeyHashWithSeed(key, KeyHashSeed());
}

// Eight or sixteen bytes at a time, each block folded with the seed through a full product; the
// tail reads overlapping words. 0 is kept free to mean "not computed".
uint32_t KeyHashWithSeed(std::string_view key, uint64_t seed) noexcept {
    const char* p = key.data();
    size_t n = key.size();
    uint64_t h = MultiplyFold(seed ^ kHashA, n ^ kHashB);
    const uint64_t blockKey = seed ^ kHashC;
    for (; n > 16; p += 16, n -= 16) h = MultiplyFold(Load64(p) ^ blockKey, Load64(p + 8) ^ h);
    uint64_t a = 0;
    uint64_t b = 0;
    if (n >= 8) {
        a = Load64(p);
        b = Load64(p + n - 8);
    } else if (n >= 4) {
        a = Load32(p);
        b = Load32(p + n - 4);
    } else if (n > 0) {
        a = static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
            static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
            static_cast<unsigned char>(p[n - 1]);
    }
    h = MultiplyFold(a ^ blockKey, b ^ h ^ kHashD);
    h = MultiplyFold(h ^ seed ^ kHashB, key.size() ^ kHashD);
    auto code = static_cast<uint32_t>(h ^ (h >> 32));
    return code ? code : 1;
}

void DestroyCell(Kind kind, HeapCell* cell) noexcept {
    if (kind == Kind::String) {
        FreeCell(kind, cell);
        return;
    }
    if (pendingRelease) {
        pendingRelease->emplace_back(kind, cell);
        return;
    }
    ReleaseList pending;
    pendingRelease = &pending;
    FreeCell(kind, cell);
    while (!pending.empty()) {
        auto [k, c] = pending.back();
        pending.pop_back();
        FreeCell(k, c);
    }
    pendingRelease = nullptr;
}

// ---- Value ----

Value::Value(std::string_view s) : kind_(Kind::String) {
    if (s.size() <= kInlineMax) {
        flags_ = kInlineFlag;
        inlineLength_ = static_cast<uint8_t>(s.size());
        u_.i = 0;
        if (!s.empty()) std::memcpy(u_.inl, s.data(), s.size());
    } else {
        StringRep* rep = StringRep::Make(s);
        rep->refs = 1;
        flags_ = kHeapFlag;
        u_.p = static_cast<HeapCell*>(rep);
    }
}

Value Value::Integer(int64_t n, int decimals) noexcept {
    Value v(n);
    v.decimals_ = static_cast<uint8_t>(std::clamp(decimals, 0, 255));
    return v;
}

Value Value::Double(double d, int decimals) noexcept {
    Value v;
    v.kind_ = Kind::Number;
    v.flags_ = kDoubleFlag;
    v.decimals_ = static_cast<uint8_t>(std::clamp(decimals, 0, 255));
    v.u_.d = d;
    return v;
}

Value Value::Date(int64_t julianDay) noexcept {
    Value v;
    v.kind_ = Kind::Date;
    v.u_.i = julianDay > 0 ? julianDay : 0;
    return v;
}

Value Value::Timestamp(int64_t milliseconds) noexcept {
    Value v;
    v.kind_ = Kind::Timestamp;
    v.u_.i = milliseconds;
    return v;
}

Value Value::NewArray(size_t length) {
    return FromArray(new Array(length));
}

Value Value::NewHash() {
    return FromHash(new Hash);
}

Value Value::Shared(Kind kind, HeapCell* cell) noexcept {
    Value v;
    if (!cell) return v;
    v.kind_ = kind;
    v.flags_ = kHeapFlag;
    v.u_.p = cell;
    ++cell->refs;
    return v;
}

Value Value::FromArray(Array* a) noexcept { return Shared(Kind::Array, a); }
Value Value::FromHash(Hash* h) noexcept { return Shared(Kind::Hash, h); }
Value Value::FromObject(Object* o) noexcept { return Shared(Kind::Object, o); }

Value Value::NewBlock(std::function<Value(std::span<const Value>)> fn) {
    return Shared(Kind::Block, new Block(std::move(fn)));
}

char Value::TypeLetter() const noexcept {
    static constexpr char kLetters[] = {'U', 'L', 'N', 'C', 'D', 'T', 'A', 'H', 'O', 'B'};
    return kLetters[static_cast<int>(kind_)];
}

int Value::Width() const noexcept {
    double x = AsDouble();
    return (x > 9999999999.0 || x < -999999999.0) ? 20 : 10;
}

std::string_view Value::HeapStr() const noexcept {
    auto* rep = static_cast<const StringRep*>(Cell());
    return {rep->bytes, rep->length};
}

Object* Value::AsObject() const noexcept {
    assert(kind_ == Kind::Object);
    return static_cast<Object*>(Cell());
}

Block& Value::AsBlock() const noexcept {
    assert(kind_ == Kind::Block);
    return *static_cast<Block*>(Cell());
}

const void* Value::ContainerId() const noexcept {
    return kind_ >= Kind::Array ? u_.p : nullptr;
}

// ---- Array ----

namespace {

// 0-based slot of a 1-based position, or -1 when it lies outside 1..length.
int64_t Slot(int64_t position, size_t length) noexcept {
    return static_cast<uint64_t>(position) - 1 < length ? position - 1 : -1;
}

[[noreturn]] void RaiseIndex(int64_t position, size_t length) {
    RaiseError(ErrorCode::IndexOutOfRange,
               "array access: " + std::to_string(position) + " of " + std::to_string(length));
}

}  // namespace

Value& Array::At(int64_t position) {
    int64_t slot = Slot(position, items_.size());
    if (slot < 0) RaiseIndex(position, items_.size());
    return items_[static_cast<size_t>(slot)];
}

const Value& Array::At(int64_t position) const {
    int64_t slot = Slot(position, items_.size());
    if (slot < 0) RaiseIndex(position, items_.size());
    return items_[static_cast<size_t>(slot)];
}

Value Array::Get(int64_t position) const noexcept {
    int64_t slot = Slot(position, items_.size());
    return slot < 0 ? Value() : items_[static_cast<size_t>(slot)];
}

Value& Array::Last() {
    return At(static_cast<int64_t>(items_.size()));
}

void Array::Append(Value v) {
    items_.push_back(std::move(v));
}

void Array::Insert(int64_t position, Value v) {
    int64_t slot = Slot(position, items_.size());
    if (slot < 0) RaiseIndex(position, items_.size());
    std::move_backward(items_.begin() + slot, items_.end() - 1, items_.end());
    items_[static_cast<size_t>(slot)] = std::move(v);
}

void Array::Delete(int64_t position) {
    int64_t slot = Slot(position, items_.size());
    if (slot < 0) RaiseIndex(position, items_.size());
    items_.erase(items_.begin() + slot);
}

void Array::Fill(const Value& v) {
    std::fill(items_.begin(), items_.end(), v);
}

// ---- Hash ----

uint32_t Hash::Position(std::string_view key) const noexcept {
    return index_.empty() ? ScannedPosition(key) : IndexedPosition(key, KeyHash(key));
}

uint32_t Hash::Position(std::string_view key, uint32_t code) const noexcept {
    return index_.empty() ? ScannedPosition(key) : IndexedPosition(key, code);
}

uint32_t Hash::ScannedPosition(std::string_view key) const noexcept {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key.Str() == key) return static_cast<uint32_t>(i);
    return kNone;
}

uint32_t Hash::Slot(std::string_view key, uint32_t code) const noexcept {
    size_t mask = index_.size() - 1;
    for (size_t slot = code & mask;; slot = (slot + 1) & mask) {
        ++probes_;
        uint32_t stored = index_[slot];
        if (stored == kFreeSlot) return kNone;
        if (stored == kDeletedSlot) continue;
        const Value& k = entries_[stored - 1].key;
        if (k.CachedHash() == code && k.Str() == key) return static_cast<uint32_t>(slot);
    }
}

uint32_t Hash::IndexedPosition(std::string_view key, uint32_t code) const noexcept {
    uint32_t slot = Slot(key, code);
    return slot == kNone ? kNone : index_[slot] - 1;
}

// Into the first free slot of the key's run; deleted slots stay marked until the next rebuild.
void Hash::IndexEntry(uint32_t position) const noexcept {
    Value& key = entries_[position].key;
    if (key.CachedHash() == 0) key.SetCachedHash(KeyHash(key.Str()));
    size_t mask = index_.size() - 1;
    size_t slot = key.CachedHash() & mask;
    for (++probes_; index_[slot] != kFreeSlot; ++probes_) slot = (slot + 1) & mask;
    index_[slot] = position + 1;
}

// One probe run for the key of entry `from`: the position of an earlier entry with that key, or
// kNone after recording the key at position `to` in the free slot that ended the run.
uint32_t Hash::FindOrIndex(size_t from, uint32_t to) {
    const Value& key = entries_[from].key;
    const uint32_t code = key.CachedHash();
    const std::string_view text = key.Str();
    size_t mask = index_.size() - 1;
    for (size_t slot = code & mask;; slot = (slot + 1) & mask) {
        ++probes_;
        uint32_t stored = index_[slot];
        if (stored == kFreeSlot) {
            index_[slot] = to + 1;
            return kNone;
        }
        const Value& k = entries_[stored - 1].key;
        if (k.CachedHash() == code && k.Str() == text) return stored - 1;
    }
}

void Hash::RebuildIndex() const {
    index_.clear();
    if (entries_.size() <= kLinearMax) return;
    // Keep the table at most half full so probe runs stay short.
    index_.assign(std::bit_ceil(entries_.size() * 2), kFreeSlot);
    for (uint32_t i = 0; i < entries_.size(); ++i) IndexEntry(i);
}

void Hash::DropGapEntries() const noexcept {
    if (gaps_ == 0) return;
    std::erase_if(entries_, [](const Entry& e) { return e.key.IsNil(); });
    gaps_ = 0;
}

// Rebuilds in the index's own storage, which is at least as large as the entries need.
void Hash::RemoveGaps() const noexcept {
    DropGapEntries();
    if (entries_.size() <= kLinearMax) {
        index_.clear();
        return;
    }
    std::fill(index_.begin(), index_.end(), kFreeSlot);
    for (uint32_t i = 0; i < entries_.size(); ++i) IndexEntry(i);
}

void Hash::Reserve(size_t n) {
    entries_.reserve(n);
}

Value* Hash::Find(std::string_view key) noexcept {
    uint32_t pos = Position(key);
    return pos == kNone ? nullptr : &entries_[pos].value;
}

const Value* Hash::Find(std::string_view key) const noexcept {
    uint32_t pos = Position(key);
    return pos == kNone ? nullptr : &entries_[pos].value;
}

Value* Hash::Find(std::string_view key, uint32_t code) noexcept {
    assert(code == KeyHash(key));
    uint32_t pos = Position(key, code);
    return pos == kNone ? nullptr : &entries_[pos].value;
}

const Value* Hash::Find(std::string_view key, uint32_t code) const noexcept {
    assert(code == KeyHash(key));
    uint32_t pos = Position(key, code);
    return pos == kNone ? nullptr : &entries_[pos].value;
}

const Value& Hash::Get(std::string_view key) const {
    const Value* v = Find(key);
    if (!v) RaiseError(ErrorCode::MissingKey, "hash key: " + std::string(key));
    return *v;
}

Value& Hash::Get(std::string_view key) {
    Value* v = Find(key);
    if (!v) RaiseError(ErrorCode::MissingKey, "hash key: " + std::string(key));
    return *v;
}

Value Hash::GetOr(std::string_view key, Value fallback) const {
    const Value* v = Find(key);
    return v ? *v : std::move(fallback);
}

void Hash::Set(std::string_view key, Value v) {
    if (Value* slot = Find(key)) {
        *slot = std::move(v);
        return;
    }
    Append(Value(key), std::move(v));
}

void Hash::Set(Value key, Value v) {
    assert(key.IsString());
    const uint32_t code = key.CachedHash();
    if (Value* slot = code != 0 ? Find(key.Str(), code) : Find(key.Str())) {
        *slot = std::move(v);
        return;
    }
    Append(std::move(key), std::move(v));
}

// The index counts deleted slots as taken, so it grows (closing the gaps) when entries and gaps
// together fill half of it.
void Hash::Append(Value key, Value v) {
    entries_.push_back({std::move(key), std::move(v)});
    ++keyVersion_;
    auto position = static_cast<uint32_t>(entries_.size() - 1);
    if (index_.empty() ? entries_.size() > kLinearMax : entries_.size() * 2 > index_.size()) {
        DropGapEntries();
        RebuildIndex();
    } else if (!index_.empty()) {
        IndexEntry(position);
    }
}

void Hash::Adopt(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    gaps_ = 0;
    ++keyVersion_;
    index_.clear();
    if (entries_.size() > kLinearMax) index_.assign(std::bit_ceil(entries_.size() * 2), kFreeSlot);
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        Value& key = entries_[i].key;
        if (key.CachedHash() == 0) key.SetCachedHash(KeyHash(key.Str()));
        uint32_t earlier = kNone;
        if (!index_.empty()) {
            earlier = FindOrIndex(i, static_cast<uint32_t>(kept));
        } else {
            for (size_t j = 0; j < kept && earlier == kNone; ++j)
                if (entries_[j].key.CachedHash() == key.CachedHash() && entries_[j].key.Str() == key.Str())
                    earlier = static_cast<uint32_t>(j);
        }
        if (earlier != kNone) {
            entries_[earlier].value = std::move(entries_[i].value);
            continue;
        }
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    if (entries_.size() <= kLinearMax) index_.clear();
}

void Hash::AdoptWithKeysOf(std::vector<Entry> entries, const Hash& model) {
    const std::vector<Entry>& modelEntries = model.Entries();  // closes its gaps: positions match
    assert(entries.size() == modelEntries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        assert(entries[i].key.Str() == modelEntries[i].key.Str());
        entries[i].key.SetCachedHash(modelEntries[i].key.CachedHash());
    }
    entries_ = std::move(entries);
    index_ = model.index_;
    gaps_ = 0;
    ++keyVersion_;
}

void Hash::CopyPairs(const Hash& other) {
    entries_ = other.Entries();  // closes the other's gaps, so its index matches these positions
    index_ = other.index_;
    gaps_ = 0;
    ++keyVersion_;
}

// A small hash closes the gap at once; an indexed one leaves it for later (see the class).
bool Hash::Delete(std::string_view key) {
    if (index_.empty()) {
        uint32_t pos = Position(key);
        if (pos == kNone) return false;
        entries_.erase(entries_.begin() + pos);
        ++keyVersion_;
        return true;
    }
    uint32_t slot = Slot(key, KeyHash(key));
    if (slot == kNone) return false;
    Entry removed = std::move(entries_[index_[slot] - 1]);  // leaves a nil key behind
    index_[slot] = kDeletedSlot;
    ++gaps_;
    ++keyVersion_;
    if (gaps_ * 2 > entries_.size()) RemoveGaps();
    return true;
}

// ---- Object ----

void ReleaseObject(Object* object) noexcept {
    assert(object && object->refs > 0);
    if (--object->refs == 0) DestroyCell(Kind::Object, object);
}

void ReleaseLink(LinkCell* cell) noexcept {
    assert(cell && cell->refs > 0);
    if (--cell->refs == 0) delete cell;
}

// Calls by name walk whole tables on every record, so the length and the last byte (method names
// share their prefixes) rule most names out before the bytes are compared.
const MethodEntry* MethodTable::Find(std::string_view name) const noexcept {
    const size_t size = name.size();
    const char last = size == 0 ? '\0' : name.back();
    for (const MethodTable* table = this; table; table = table->base)
        for (const MethodEntry& entry : table->own)
            if (entry.name.size() == size && (size == 0 || entry.name.back() == last) && entry.name == name)
                return &entry;
    return nullptr;
}

namespace {

constexpr MethodEntry kObjectMethods[] = {
    {"End", [](Object& self, std::span<const Value>) { self.End(); return Value(); }},
};

}  // namespace

constinit const MethodTable Object::kMethods{kObjectMethods};

Object::~Object() {
    if (link_) {
        link_->target = nullptr;
        ReleaseLink(link_);
    }
}

LinkCell* Object::Link() {
    if (!link_) {
        link_ = new LinkCell;
        link_->refs = 1;
        link_->target = this;
    }
    return link_;
}

Value Object::Invoke(std::string_view name, std::span<const Value> args) {
    const MethodEntry* entry = Methods().Find(name);
    if (!entry || !entry->invoke)
        RaiseError(ErrorCode::UnknownMethod, std::string(ClassName()) + ":" + std::string(name));
    return entry->invoke(*this, args);
}

const Value& Object::Arg(std::span<const Value> args, size_t index) noexcept {
    static const Value nil;
    return index < args.size() ? args[index] : nil;
}

}  // namespace tarnik
