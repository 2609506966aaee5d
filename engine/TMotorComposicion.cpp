// TMotorComposicion: one object's renderable records, asked for by name.
#include "engine/TMotorComposicion.h"

namespace tarnik {

namespace {

using C = TMotorComposicion;

// "New" has no invoker; the other four can be called by name.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&C::Init>},
    {"Create", InvokeMember<&C::Create>},
    {"SetOpciones", InvokeMember<&C::SetOpciones>},
    {"Componer", InvokeMember<&C::Componer>},
};
static_assert(DistinctNames(kOwnMethods));

// Any non-hash, nil included, becomes a new empty hash, so hOpciones is always a hash.
Value HashOrNew(const Value& v) {
    return v.IsHash() ? v : Value::NewHash();
}

}  // namespace

Value InvokeIfOffered(const Value& target, std::string_view method, std::initializer_list<Value> args,
                      bool* offered) {
    // A non-object, or an object whose table lacks the name, counts as not offered.
    const MethodEntry* entry = target.IsObject() ? target.AsObject()->Methods().Find(method) : nullptr;
    // An entry listed without an invoker, such as "New", is not callable either.
    const bool callable = entry && entry->invoke;
    if (offered) *offered = callable;
    if (!callable) return Value();
    // The span views the initializer list, which lives only until this call returns.
    return entry->invoke(*target.AsObject(), std::span<const Value>(args.begin(), args.size()));
}

constinit const MethodTable TMotorComposicion::kMethods{kOwnMethods, &Object::kMethods};

Ref<TMotorComposicion> TMotorComposicion::New(const Value& options) {
    Ref<TMotorComposicion> engine(new TMotorComposicion());
    engine->Init(options);
    return engine;
}

TMotorComposicion& TMotorComposicion::Init(const Value& options) {
    hOpciones = HashOrNew(options);
    lCreated = false;
    return *this;
}

TMotorComposicion& TMotorComposicion::Create() {
    lCreated = true;
    return *this;
}

TMotorComposicion& TMotorComposicion::SetOpciones(const Value& options) {
    hOpciones = HashOrNew(options);
    return *this;
}

Value TMotorComposicion::Componer(const Value& object, const Value& context) {
    bool offered = false;
    // Whatever the object returns, nil included, is handed back unchanged.
    Value result = InvokeIfOffered(object, "GenerarRenderizable", {context}, &offered);
    // The warning goes out only when the method is not offered, and is skipped quietly when the
    // context offers no AddAviso.
    if (!offered) InvokeIfOffered(context, "AddAviso", {Value(kSinGenerarRenderizable)});
    return result;
}

void TMotorComposicion::End() {
    hOpciones = Value::NewHash();
    lCreated = false;
}

}  // namespace tarnik
