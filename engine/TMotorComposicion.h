// TMotorComposicion: the composition engine. It asks one template object for its renderable
// records in the run's execution context, and exports TMotorComposicion.
//
// An object answers with nothing, one renderable record (a hash) or a list of them; Componer hands
// the answer back unchanged. A value that is no object answering to GenerarRenderizable gives
// nothing and the warning "Objeto sin metodo generarRenderizable." in the context.
//
// Also exports InvokeIfOffered, the call of an optional method of a collaborator by name, which
// the execution engine shares.
//
// Failure channel: values only. Nothing here throws, except what the object or the context throw.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/value.h"

namespace tarnik {

// The result of the method of that name when the target is an object whose method table offers it
// as callable; nil otherwise, with *offered (when given) telling the two apart.
Value InvokeIfOffered(const Value& target, std::string_view method, std::initializer_list<Value> args,
                      bool* offered = nullptr);

class TMotorComposicion : public Object {
public:
    static constexpr std::string_view kSinGenerarRenderizable = "Objeto sin metodo generarRenderizable.";

    // ---- Instance variables (all public), in order ----
    Value hOpciones = Value::NewHash();  // kept for callers; composition does not read it
    bool lCreated = false;               // true between Create and End

    static Ref<TMotorComposicion> New(const Value& options = Value());
    // hOpciones := the options when a hash, else a new empty hash; lCreated := false.
    TMotorComposicion& Init(const Value& options);
    TMotorComposicion& Create();
    TMotorComposicion& SetOpciones(const Value& options);
    // The object's GenerarRenderizable(context), unchanged; nil (with the warning, when the context
    // takes warnings through AddAviso) when the value is no object offering it.
    Value Componer(const Value& object, const Value& context);
    // hOpciones := a new empty hash; lCreated := false.
    void End() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TMotorComposicion"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TMotorComposicion() = default;
};

}  // namespace tarnik
