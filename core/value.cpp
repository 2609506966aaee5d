// Value handles, reference counting, arrays and ordered hashes.
#include "core/value.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>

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

// Containers whose count reached zero wait here, so that freeing a deep value never recurses:
// freeing one container only queues the containers it held last.
struct ReleaseQueue {
    std::vector<std::pair<Kind, HeapCell*>> pending;
    bool draining = false;
};

thread_local ReleaseQueue releaseQueue;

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

}  // namespace

uint32_t KeyHash(std::string_view key) noexcept {
    // FNV-1a, folded to 32 bits; 0 is kept free to mean "not computed".
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    auto code = static_cast<uint32_t>(h ^ (h >> 32));
    return code ? code : 1;
}

void DestroyCell(Kind kind, HeapCell* cell) noexcept {
    ReleaseQueue& q = releaseQueue;
    if (kind == Kind::String) {
        FreeCell(kind, cell);
        return;
    }
    q.pending.emplace_back(kind, cell);
    if (q.draining) return;
    q.draining = true;
    while (!q.pending.empty()) {
        auto [k, c] = q.pending.back();
        q.pending.pop_back();
        FreeCell(k, c);
    }
    q.draining = false;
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

std::string_view Value::Str() const noexcept {
    assert(kind_ == Kind::String);
    if (flags_ & kInlineFlag) return {u_.inl, inlineLength_};
    auto* rep = static_cast<const StringRep*>(Cell());
    return {rep->bytes, rep->length};
}

Array& Value::AsArray() const noexcept {
    assert(kind_ == Kind::Array);
    return *static_cast<Array*>(Cell());
}

Hash& Value::AsHash() const noexcept {
    assert(kind_ == Kind::Hash);
    return *static_cast<Hash*>(Cell());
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
    if (index_.empty()) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].key.Str() == key) return static_cast<uint32_t>(i);
        return kNone;
    }
    return Position(key, KeyHash(key));
}

uint32_t Hash::Position(std::string_view key, uint32_t code) const noexcept {
    size_t mask = index_.size() - 1;
    for (size_t slot = code & mask;; slot = (slot + 1) & mask) {
        uint32_t stored = index_[slot];
        if (stored == 0) return kNone;
        const Value& k = entries_[stored - 1].key;
        if (k.CachedHash() == code && k.Str() == key) return stored - 1;
    }
}

void Hash::IndexEntry(uint32_t position) {
    Value& key = entries_[position].key;
    if (key.CachedHash() == 0) key.SetCachedHash(KeyHash(key.Str()));
    size_t mask = index_.size() - 1;
    size_t slot = key.CachedHash() & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = position + 1;
}

void Hash::RebuildIndex() {
    index_.clear();
    if (entries_.size() <= kLinearMax) return;
    // Keep the table at most half full so probe runs stay short.
    index_.assign(std::bit_ceil(entries_.size() * 2), 0);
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
    if (Value* slot = Find(key.Str())) {
        *slot = std::move(v);
        return;
    }
    Append(std::move(key), std::move(v));
}

void Hash::Append(Value key, Value v) {
    entries_.push_back({std::move(key), std::move(v)});
    ++keyVersion_;
    auto position = static_cast<uint32_t>(entries_.size() - 1);
    if (index_.empty() ? entries_.size() > kLinearMax : entries_.size() * 2 > index_.size())
        RebuildIndex();
    else if (!index_.empty())
        IndexEntry(position);
}

void Hash::Adopt(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    ++keyVersion_;
    index_.clear();
    if (entries_.size() > kLinearMax) index_.assign(std::bit_ceil(entries_.size() * 2), 0);
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        Value& key = entries_[i].key;
        if (key.CachedHash() == 0) key.SetCachedHash(KeyHash(key.Str()));
        uint32_t earlier = kNone;
        if (!index_.empty()) {
            earlier = Position(key.Str(), key.CachedHash());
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
        if (!index_.empty()) IndexEntry(static_cast<uint32_t>(kept));
        ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    if (entries_.size() <= kLinearMax) index_.clear();
}

bool Hash::Delete(std::string_view key) {
    uint32_t pos = Position(key);
    if (pos == kNone) return false;
    entries_.erase(entries_.begin() + pos);
    ++keyVersion_;
    RebuildIndex();
    return true;
}

// ---- Object ----

bool Object::HasMethod(std::string_view name) const {
    auto names = MethodNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace tarnik
