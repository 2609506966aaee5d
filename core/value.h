// The dynamic value model: every piece of data the engine keeps or exchanges is a Value.
//
// A Value is 16 bytes: a one-byte kind, a flag byte, the number's display decimals, the length of
// an inline string, four spare bytes (the cached hash of a hash key) and an eight-byte payload.
// Kinds and their type letters: nil "U", logical "L", number "N", string "C", date "D",
// timestamp "T", array "A", hash "H", object "O", code block "B".
//
// - A number is one kind with an int64 and a double form; its display decimals travel with it and
//   its display width is derived from its value (see number.h for the arithmetic rules).
// - A string is a byte string (NUL allowed). Up to eight bytes live inside the Value; longer ones in
//   an immutable, reference-counted heap block.
// - A date is a Julian day number (0 is the empty date); a timestamp is milliseconds since the
//   start of Julian day 0.
// - Arrays, hashes, objects and code blocks are heap containers with an intrusive, non-atomic
//   reference count: copying a Value shares the container, only the copy operations of
//   value_ops.h make new ones. Arrays are 1-based at this interface; hashes keep insertion order.
//
// Deep values are destroyed through an explicit work list, never by recursion on the machine
// stack. Reference cycles (a container that holds itself, directly or through others) are not
// reclaimed by counts; the engine never builds one itself, since parent links and callbacks that
// capture their owner are non-owning. A host that builds one leaks that cycle, and every
// traversal in value_ops.h and json.h stops at the repeat instead of looping.
//
// Genuine run-time faults (missing key, index out of range, division by zero, an operator on
// kinds it does not accept) throw RuntimeError (error.h). Everything else fails as a value.
//
// Threads: reference counts are not atomic, so an engine and every value it touches stay on one
// thread. Separate engines may run on separate threads as long as they share no value (no
// container, no string longer than eight bytes, no object). The process-wide state behind values
// is safe under that rule: the key-hash seed is chosen once, at first use, under the language's
// thread-safe initialisation and only read afterwards; the release work list is per thread.
// Releasing is safe at any point of process exit, also from the destructor of a static Value.
#pragma once

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnik {

enum class Kind : uint8_t { Nil, Logical, Number, String, Date, Timestamp, Array, Hash, Object, Block };

class Value;
class Array;
class Hash;
class Object;
class Block;
struct StringRep;

// The hash code of a key, as hashes cache it in the key's spare bytes (never 0). It mixes the key
// with the process's seed, so no one can choose keys that collide without knowing the seed.
uint32_t KeyHash(std::string_view key) noexcept;
// The same code under a given seed (KeyHash uses KeyHashSeed()); lets a test fix the seed.
uint32_t KeyHashWithSeed(std::string_view key, uint64_t seed) noexcept;
// The process's seed: chosen from the system's random source at first use, then fixed.
uint64_t KeyHashSeed() noexcept;

// Reference-counted heap header shared by every heap kind. Only core/ touches the count.
// `onPath` is set while a traversal of nested values (copy, compare, render, encode, serialise)
// has the container on its current path, so a container met again is a cycle; see PathMark.
struct HeapCell {
    uint32_t refs = 0;
    mutable bool onPath = false;
};

// Frees a heap block whose count reached zero (without recursion for nested containers).
void DestroyCell(Kind kind, HeapCell* cell) noexcept;

class Value {
public:
    Value() noexcept { u_.i = 0; }
    Value(const Value& other) noexcept : Value(other, RawCopy{}) { if (IsHeap()) Retain(); }
    Value(Value&& other) noexcept : Value(other, RawCopy{}) { other.MakeNil(); }
    Value& operator=(const Value& other) noexcept {
        Value copy(other);
        return *this = std::move(copy);
    }
    Value& operator=(Value&& other) noexcept {
        // Take the new content before the old one goes: releasing the old one may free the
        // container that `other` lives in.
        if (this == &other) return *this;
        Value old(std::move(*this));
        new (this) Value(other, RawCopy{});
        other.MakeNil();
        return *this;
    }
    ~Value() { if (IsHeap()) Release(); }

    // Logical: only a real bool converts, so a pointer never turns silently into a logical.
    template <std::same_as<bool> B>
    Value(B b) noexcept : kind_(Kind::Logical) { u_.b = b; }
    // Integers: an integral number with 0 display decimals.
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I n) noexcept : kind_(Kind::Number) { u_.i = static_cast<int64_t>(n); }
    Value(const char* s) : Value(std::string_view(s)) {}
    Value(const std::string& s) : Value(std::string_view(s)) {}
    Value(std::string_view s);

    static Value Integer(int64_t n, int decimals = 0) noexcept;
    static Value Double(double d, int decimals) noexcept;
    static Value Date(int64_t julianDay) noexcept;           // 0: the empty date
    static Value Timestamp(int64_t milliseconds) noexcept;   // since the start of Julian day 0
    static Value NewArray(size_t length = 0);                // length nils
    static Value NewHash();
    static Value FromArray(Array* a) noexcept;               // shares a
    static Value FromHash(Hash* h) noexcept;                 // shares h
    static Value FromObject(Object* o) noexcept;             // shares o; nil when o is null
    static Value NewBlock(std::function<Value(std::span<const Value>)> fn);

    Kind kind() const noexcept { return kind_; }
    char TypeLetter() const noexcept;
    bool IsNil() const noexcept { return kind_ == Kind::Nil; }
    bool IsLogical() const noexcept { return kind_ == Kind::Logical; }
    bool IsNumber() const noexcept { return kind_ == Kind::Number; }
    bool IsString() const noexcept { return kind_ == Kind::String; }
    bool IsDate() const noexcept { return kind_ == Kind::Date; }
    bool IsTimestamp() const noexcept { return kind_ == Kind::Timestamp; }
    bool IsArray() const noexcept { return kind_ == Kind::Array; }
    bool IsHash() const noexcept { return kind_ == Kind::Hash; }
    bool IsObject() const noexcept { return kind_ == Kind::Object; }
    bool IsBlock() const noexcept { return kind_ == Kind::Block; }

    // Accessors. Each expects the matching kind (checked in debug and sanitizer builds); use the
    // Is* tests first. The To* accessors below are the lenient forms.
    bool Logical() const noexcept { return u_.b; }
    bool IsDouble() const noexcept { return flags_ & kDoubleFlag; }
    int64_t Int() const noexcept { return u_.i; }            // integral form (IsDouble() false)
    double Dbl() const noexcept { return u_.d; }             // double form (IsDouble() true)
    double AsDouble() const noexcept { return IsDouble() ? u_.d : static_cast<double>(u_.i); }
    int Decimals() const noexcept { return decimals_; }
    int Width() const noexcept;                              // 10, or 20 for large magnitudes
    std::string_view Str() const noexcept {
        assert(kind_ == Kind::String);
        return (flags_ & kInlineFlag) ? std::string_view(u_.inl, inlineLength_) : HeapStr();
    }
    int64_t Day() const noexcept { return u_.i; }            // date: Julian day, 0 when empty
    int64_t Millis() const noexcept { return u_.i; }         // timestamp
    Array& AsArray() const noexcept;
    Hash& AsHash() const noexcept;
    Object* AsObject() const noexcept;
    Block& AsBlock() const noexcept;

    // Lenient readers: the value when of the right kind, otherwise the fallback.
    bool ToLogical(bool fallback = false) const noexcept { return IsLogical() ? u_.b : fallback; }
    std::string_view ToStr(std::string_view fallback = {}) const noexcept { return IsString() ? Str() : fallback; }

    // The identity of a heap container (its HeapCell), for cycle detection; null for scalars and
    // strings.
    const void* ContainerId() const noexcept;

    // Whether another Value or Ref holds the same heap block (false for scalars and inline
    // strings): a container only this value holds can change in place unseen.
    bool IsShared() const noexcept { return IsHeap() && Cell()->refs > 1; }

    // The spare bytes of a hash key hold its cached hash code.
    uint32_t CachedHash() const noexcept { return aux_; }
    void SetCachedHash(uint32_t h) noexcept { aux_ = h; }

    // Strings of up to this many bytes live inside the Value: making one allocates nothing, and
    // sharing one saves nothing.
    static constexpr size_t kInlineMax = 8;

private:
    static constexpr uint8_t kDoubleFlag = 1;  // number held as a double
    static constexpr uint8_t kInlineFlag = 2;  // string held inside the Value
    static constexpr uint8_t kHeapFlag = 4;    // the payload points to a counted heap block

    bool IsHeap() const noexcept { return flags_ & kHeapFlag; }
    std::string_view HeapStr() const noexcept;  // a string held in a heap block
    void MakeNil() noexcept {
        kind_ = Kind::Nil;
        flags_ = 0;
    }
    // A value of a heap kind that shares the block (adding to its count); nil for null.
    static Value Shared(Kind kind, HeapCell* cell) noexcept;
    struct RawCopy {};
    // The bits of another value, without touching its count.
    Value(const Value& other, RawCopy) noexcept
        : kind_(other.kind_), flags_(other.flags_), decimals_(other.decimals_),
          inlineLength_(other.inlineLength_), aux_(other.aux_), u_(other.u_) {}
    void Retain() const noexcept {
        assert(u_.p && Cell()->refs > 0);
        ++Cell()->refs;
    }
    void Release() noexcept {
        assert(u_.p && Cell()->refs > 0);
        if (--Cell()->refs == 0) DestroyCell(kind_, Cell());
    }
    HeapCell* Cell() const noexcept { return static_cast<HeapCell*>(u_.p); }

    Kind kind_ = Kind::Nil;
    uint8_t flags_ = 0;
    uint8_t decimals_ = 0;
    uint8_t inlineLength_ = 0;
    uint32_t aux_ = 0;
    union {
        bool b;
        int64_t i;
        double d;
        char inl[kInlineMax];
        void* p;  // heap kinds: the HeapCell base of the block
    } u_;

};

static_assert(sizeof(Value) == 16, "a Value is 16 bytes");

// An ordered, growable list of values. Positions at this interface are 1-based.
class Array : public HeapCell {
public:
    Array() = default;
    explicit Array(size_t length) : items_(length) {}

    size_t Len() const noexcept { return items_.size(); }
    bool Empty() const noexcept { return items_.empty(); }
    // Element at 1-based position; throws RuntimeError outside 1..Len().
    Value& At(int64_t position);
    const Value& At(int64_t position) const;
    // Lenient read: nil outside 1..Len().
    Value Get(int64_t position) const noexcept;
    Value& Last();  // throws on an empty array
    void Append(Value v);
    // Inserts at a 1-based position: the elements from there move up and the last falls off.
    void Insert(int64_t position, Value v);
    void Delete(int64_t position);  // removes and closes the gap
    void Resize(size_t length) { items_.resize(length); }
    void Fill(const Value& v);
    void Reserve(size_t n) { items_.reserve(n); }

    std::vector<Value>& Items() noexcept { return items_; }
    const std::vector<Value>& Items() const noexcept { return items_; }
    auto begin() noexcept { return items_.begin(); }
    auto end() noexcept { return items_.end(); }
    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

private:
    std::vector<Value> items_;
};

// An insertion-ordered map with exact, case-sensitive string keys. Entries live in a dense vector
// (the order); hashes with more than a few entries also keep an open-addressing index of entry
// positions (the look-up), so look-up stays O(1) however many keys there are.
//
// Deleting from an indexed hash leaves a gap in the vector (a nil key) and a deleted mark in the
// index, so a deletion costs O(1) amortised. The gaps close before the entries are exposed
// (Entries(), begin(), end()) or once they make up half of the vector, so callers always see a
// dense vector. Closing gaps moves the entries: a pointer from Find stays valid until the next
// change of keys, or the first exposure of the entries after a deletion.
class Hash : public HeapCell {
public:
    struct Entry {
        Value key;
        Value value;
    };

    size_t Len() const noexcept { return entries_.size() - gaps_; }
    bool Empty() const noexcept { return Len() == 0; }
    bool Has(std::string_view key) const noexcept { return Position(key) != kNone; }
    Value* Find(std::string_view key) noexcept;
    const Value* Find(std::string_view key) const noexcept;
    // The same with the key's hash code already known (code must be KeyHash(key)): whoever looks
    // one name up again and again hashes it once.
    Value* Find(std::string_view key, uint32_t code) noexcept;
    const Value* Find(std::string_view key, uint32_t code) const noexcept;
    // Value of key; throws RuntimeError when the key is missing.
    const Value& Get(std::string_view key) const;
    Value& Get(std::string_view key);
    // Value of key, or fallback when missing.
    Value GetOr(std::string_view key, Value fallback) const;
    // Replaces the value of an existing key in place, or appends a new pair.
    void Set(std::string_view key, Value v);
    void Set(Value key, Value v);  // key must be a string; keeps its cached hash
    void Set(const char* key, Value v) { Set(std::string_view(key), std::move(v)); }
    void Set(const std::string& key, Value v) { Set(std::string_view(key), std::move(v)); }
    bool Delete(std::string_view key);
    void Reserve(size_t n);
    // Replaces the content by the given pairs, in their order; a repeated key keeps its first
    // position and takes its last value.
    void Adopt(std::vector<Entry> entries);
    // Replaces the content by pairs whose keys equal those of `model`, one for one in its order
    // (the caller has compared them): model's keys are distinct, so its index is copied instead of
    // each key being indexed again, and each key takes the hash code model's key has cached.
    void AdoptWithKeysOf(std::vector<Entry> entries, const Hash& model);
    // Replaces the content by the pairs of another hash, in its order, the values shared. Its keys
    // are distinct already, so its index is copied as it stands instead of being rebuilt.
    void CopyPairs(const Hash& other);
    // A number that changes whenever a key is added, deleted or moved (not when a value is
    // replaced), so a derived index of the keys can tell whether it is still current.
    uint64_t KeyVersion() const noexcept { return keyVersion_; }
    // How many index slots this hash has examined so far (look-ups, insertions, rebuilds): a cheap
    // statistic that shows whether its work grows linearly with its keys.
    uint64_t Probes() const noexcept { return probes_; }
    // A value that rides along with the map without being one of its entries: an engine that
    // builds a map as the face of a native structure keeps that structure here, so whoever holds
    // the map holds it too. Copies, comparisons, encoders and key changes ignore it. The companion
    // must not hold the map itself (that would be a cycle).
    const Value& Companion() const noexcept { return companion_; }
    void SetCompanion(Value v) noexcept { companion_ = std::move(v); }

    // The entries in insertion order, without gaps.
    std::vector<Entry>& Entries() noexcept { CloseGaps(); return entries_; }
    const std::vector<Entry>& Entries() const noexcept { CloseGaps(); return entries_; }
    auto begin() noexcept { return Entries().begin(); }
    auto end() noexcept { return Entries().end(); }
    auto begin() const noexcept { return Entries().begin(); }
    auto end() const noexcept { return Entries().end(); }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uint32_t kFreeSlot = 0;
    static constexpr uint32_t kDeletedSlot = UINT32_MAX;  // an index slot whose entry was deleted
    static constexpr size_t kLinearMax = 8;  // up to this many entries a scan beats hashing

    uint32_t Position(std::string_view key) const noexcept;
    // The index slot that holds key, or kNone.
    uint32_t Slot(std::string_view key, uint32_t code) const noexcept;
    // The entry position of key, or kNone; code is KeyHash(key), only read when indexed.
    uint32_t Position(std::string_view key, uint32_t code) const noexcept;
    uint32_t ScannedPosition(std::string_view key) const noexcept;
    uint32_t IndexedPosition(std::string_view key, uint32_t code) const noexcept;
    void Append(Value key, Value v);  // key known to be missing
    void IndexEntry(uint32_t position) const noexcept;
    uint32_t FindOrIndex(size_t from, uint32_t to);
    void RebuildIndex() const;
    // Removes the gaps that deletions left and rebuilds the index (positions move).
    void CloseGaps() const noexcept {
        if (gaps_ != 0) RemoveGaps();
    }
    void RemoveGaps() const noexcept;
    void DropGapEntries() const noexcept;  // the entries alone; the index is left to the caller

    // Mutable: closing gaps changes the layout, never the content, and may happen on any read.
    mutable std::vector<Entry> entries_;
    mutable std::vector<uint32_t> index_;  // entry position + 1 per slot, or kFreeSlot, kDeletedSlot
    mutable size_t gaps_ = 0;              // deleted entries still in entries_ (nil keys)
    mutable uint64_t probes_ = 0;
    uint64_t keyVersion_ = 0;
    Value companion_;
};

// Inline: every traversal of nested values goes through these two.
inline Array& Value::AsArray() const noexcept {
    assert(kind_ == Kind::Array);
    return *static_cast<Array*>(Cell());
}

inline Hash& Value::AsHash() const noexcept {
    assert(kind_ == Kind::Hash);
    return *static_cast<Hash*>(Cell());
}

// ---- Engine objects ----
//
// Every engine class derives from Object and is created on the heap only: its constructors are
// private or protected, and a static `New(...)` builds it, runs its Init and returns a Ref. An
// object lives as long as a Ref or a Value holds it; the last one frees it through the same
// release path as every other heap value.
//
// Lifecycle. Every class offers New, Init, Create and End:
// - Init sets every instance variable to its initial value; Create finishes construction.
// - End releases what the object holds and returns it to its initial state, so it stays usable
//   (another End does nothing more; new work starts with Create where a class needs it). It ends
//   the helper objects the object owns, clears the parent links of its children, and drops its
//   references to everything else. It does not free the object: the last holder does.
// - Init and End give a variable a new container; they never clear a container in place, since a
//   caller may share it (a map handed out stays as it was). A class says so where its ended state
//   differs from Init's in a detail (a map End leaves empty that Init fills).
//
// Ownership without cycles. An owner holds its parts by Ref or Value; a part points back through a
// WeakRef (its `oParent`), and a code block that calls back into an object captures a WeakRef to
// it, never a Ref. So an owner and its parts (a document and its objects, a table and its cell
// objects, an engine and the progress callback that reports on it) free each other. A WeakRef
// reads null once its object is gone; the owner's End and destructor clear the parent links of its
// children first, so no part sees an owner that is being torn down.
//
// Methods by name. Each class has one constant MethodTable: the names of the methods it answers
// to, for probing (HasMethod) and, for the entries that carry an invoker, for calling by name
// (Invoke). A subclass's table names its base's table and lists only what it adds or overrides.
// A class declares `static const MethodTable kMethods;` defined in its unit with `constinit`, and
// overrides Methods() to return it. Template objects will extend this base with their own virtual
// Load, Save, Create and GenerarRenderizable, and their document's factory becomes a table keyed by
// the object type.
class Object;

// One method a class answers to. `invoke`, when set, calls it with positional arguments (missing
// ones count as nil) and returns its result: nil for a method that returns nothing, the object
// for one that returns the object (InvokeMember below makes one from a member function). Entries
// without an invoker can be probed but not invoked.
struct MethodEntry {
    std::string_view name;
    Value (*invoke)(Object& self, std::span<const Value> args) = nullptr;
};

// The methods of one class: its own entries, then through `base` those of the class it extends.
struct MethodTable {
    std::span<const MethodEntry> own;
    const MethodTable* base = nullptr;

    // The entry of the name in this table or its bases, the most derived first; null when absent.
    const MethodEntry* Find(std::string_view name) const noexcept;
};

// True when no name appears twice in one table (checked at compile time by each class).
consteval bool DistinctNames(std::span<const MethodEntry> entries) {
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = i + 1; j < entries.size(); ++j)
            if (entries[i].name == entries[j].name) return false;
    return true;
}

// The cell through which weak links reach an object. The object keeps one share and empties the
// cell when it is destroyed; each WeakRef keeps one share.
struct LinkCell : HeapCell {
    Object* target = nullptr;
};

// Base of every engine class that travels as a value.
class Object : public HeapCell {
public:
    // The root of every table: End, which every object answers to.
    static const MethodTable kMethods;

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    virtual std::string_view ClassName() const = 0;
    // The method table of the object's class.
    virtual const MethodTable& Methods() const { return kMethods; }
    // Whether the object answers to the method name (exact, case-sensitive). Never throws.
    bool HasMethod(std::string_view name) const noexcept { return Methods().Find(name) != nullptr; }
    // Calls the method by name through its table entry. Throws RuntimeError when the class has no
    // such method or the method cannot be called by name.
    Value Invoke(std::string_view name, std::span<const Value> args = {});
    // Releases what the object holds and returns it to its initial state (see above).
    virtual void End() {}

    // The argument at the 0-based index, nil past the end: the reading invokers use.
    static const Value& Arg(std::span<const Value> args, size_t index) noexcept;

protected:
    Object() = default;

private:
    template <typename T>
    friend class WeakRef;
    // The object's link cell, created on first use.
    LinkCell* Link();

    LinkCell* link_ = nullptr;
};

// One method name's entries, remembered for the last few method tables it was looked up in: tables
// are constant, so a call site that asks objects of a few classes again and again looks the name up
// once per class. Keep one per thread (thread_local) at a hot call site.
class MethodMemo {
public:
    constexpr explicit MethodMemo(std::string_view name) noexcept : name_(name) {}
    // The entry of the name in the object's table or its bases; null when absent.
    const MethodEntry* In(const Object& target) noexcept {
        const MethodTable* table = &target.Methods();
        for (const Slot& slot : slots_)
            if (slot.table == table) return slot.entry;
        Slot& slot = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        slot = {table, table->Find(name_)};
        return slot.entry;
    }
    // Object::Invoke through the remembered entry (and its error when the object cannot answer).
    Value Invoke(Object& target, std::span<const Value> args = {}) {
        const MethodEntry* entry = In(target);
        return entry && entry->invoke ? entry->invoke(target, args) : target.Invoke(name_, args);
    }

private:
    struct Slot {
        const MethodTable* table = nullptr;
        const MethodEntry* entry = nullptr;
    };
    std::string_view name_;
    std::array<Slot, 4> slots_{};
    size_t next_ = 0;
};

namespace detail {

template <typename M>
struct MemberTraits;
template <typename C, typename R, typename... P>
struct MemberTraits<R (C::*)(P...)> {
    using Class = C;
    using Result = R;
    static constexpr size_t kArity = sizeof...(P);
};
template <typename C, typename R, typename... P>
struct MemberTraits<R (C::*)(P...) const> : MemberTraits<R (C::*)(P...)> {};

}  // namespace detail

// The invoker of a method table entry for a member function whose parameters are all
// `const Value&`: argument i goes to parameter i (nil when missing). A result that is the object
// itself gives the object, no result gives nil, any other result becomes a Value.
template <auto Method>
Value InvokeMember(Object& self, std::span<const Value> args) {
    using Traits = detail::MemberTraits<decltype(Method)>;
    using Result = typename Traits::Result;
    auto& object = static_cast<typename Traits::Class&>(self);
    auto call = [&]<size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
        return (object.*Method)(Object::Arg(args, I)...);
    };
    constexpr auto indexes = std::make_index_sequence<Traits::kArity>();
    if constexpr (std::is_void_v<Result>) {
        call(indexes);
        return Value();
    } else if constexpr (std::is_base_of_v<Object, std::remove_cvref_t<Result>>) {
        return Value::FromObject(&call(indexes));
    } else {
        return Value(call(indexes));
    }
}

// A callable closure with positional parameters.
class Block : public HeapCell {
public:
    using Function = std::function<Value(std::span<const Value>)>;
    explicit Block(Function fn) : fn_(std::move(fn)) {}
    Value Eval(std::span<const Value> args) const { return fn_(args); }
    template <typename... A>
    Value operator()(A&&... args) const {
        Value argv[] = {Value(std::forward<A>(args))..., Value()};
        return fn_(std::span<const Value>(argv, sizeof...(A)));
    }

private:
    Function fn_;
};

// Releases one share of an object, freeing it (and what it holds) when that was the last.
void ReleaseObject(Object* object) noexcept;
// Releases one share of a link cell, freeing it when that was the last.
void ReleaseLink(LinkCell* cell) noexcept;

// An owning handle on an engine object, sharing the object's reference count with Values.
template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes a share of the object (none for null).
    explicit Ref(T* p) noexcept : p_(p) { if (p_) ++p_->refs; }
    Ref(const Ref& o) noexcept : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <typename U>
        requires std::convertible_to<U*, T*>
    Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { reset(); }
    void reset() noexcept {
        if (p_) ReleaseObject(std::exchange(p_, nullptr));
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    operator Value() const noexcept { return Value::FromObject(p_); }

private:
    T* p_ = nullptr;
};

// A non-owning link to an engine object: it does not keep the object alive and reads null once
// the object is destroyed or the link is cleared. Parts link to their owner with it (`oParent`),
// and code blocks that call back into an object capture one.
template <typename T>
class WeakRef {
public:
    WeakRef() = default;
    explicit WeakRef(T* object) : cell_(object ? object->Link() : nullptr) { if (cell_) ++cell_->refs; }
    WeakRef(const WeakRef& o) noexcept : cell_(o.cell_) { if (cell_) ++cell_->refs; }
    WeakRef(WeakRef&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
    WeakRef& operator=(WeakRef o) noexcept { std::swap(cell_, o.cell_); return *this; }
    ~WeakRef() { reset(); }
    // Clears the link.
    void reset() noexcept {
        if (cell_) ReleaseLink(std::exchange(cell_, nullptr));
    }
    // The object, or null when the link is clear or the object is gone.
    T* get() const noexcept { return cell_ && cell_->target ? static_cast<T*>(cell_->target) : nullptr; }
    T* operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    // An owning handle for the length of a call, so the object outlives what the call does.
    Ref<T> Lock() const noexcept { return Ref<T>(get()); }

private:
    LinkCell* cell_ = nullptr;
};

// Marks a container as being on a traversal's path for as long as it lives. A traversal keeps
// one per container it has entered; entering a container already marked means a cycle.
class PathMark {
public:
    PathMark() = default;
    explicit PathMark(const Value& container) noexcept : cell_(CellOf(container)) {
        if (cell_) cell_->onPath = true;
    }
    PathMark(PathMark&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
    PathMark& operator=(PathMark&& o) noexcept { std::swap(cell_, o.cell_); return *this; }
    ~PathMark() { if (cell_) cell_->onPath = false; }
    // True when the container is already on the path (always false for scalars and strings).
    static bool IsOnPath(const Value& v) noexcept {
        const HeapCell* c = CellOf(v);
        return c && c->onPath;
    }

private:
    static const HeapCell* CellOf(const Value& v) noexcept {
        return (v.IsArray() || v.IsHash()) ? static_cast<const HeapCell*>(v.ContainerId()) : nullptr;
    }
    const HeapCell* cell_ = nullptr;
};

// The engine object a value holds, when it is one of class T; null otherwise.
template <typename T>
T* ObjectAs(const Value& v) noexcept {
    return v.IsObject() ? dynamic_cast<T*>(v.AsObject()) : nullptr;
}

}  // namespace tarnik
