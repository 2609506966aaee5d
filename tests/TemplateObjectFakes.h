// Test support for the template-object suites: a document as objects see it (per-layer conditions
// and design visibility, the objects it owns), a context that records the calls objects make, and
// a real run context over a small data document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "engine/TContextoEjecucion.h"

namespace tarnik::test {

// Answers "GetLayerCondition" and "IsLayerVisibleInDesign" by layer id; ends its objects with it.
class FakeDocument final : public Object {
public:
    Value hConditions = Value::NewHash();    // layer id text -> condition
    Value hDesignHidden = Value::NewHash();  // layer id text -> true when hidden in design
    Value aObjetos = Value::NewArray();

    static Ref<FakeDocument> New() { return Ref<FakeDocument>(new FakeDocument()); }
    Value GetLayerCondition(const Value& id) const { return HGet(hConditions, ValueString(id), Value("")); }
    bool IsLayerVisibleInDesign(const Value& id) const { return !HGet(hDesignHidden, ValueString(id)).ToLogical(); }
    void Add(const Value& object) { aObjetos.AsArray().Append(object); }
    void End() override {
        for (const Value& object : aObjetos.AsArray()) object.AsObject()->End();
        aObjetos = Value::NewArray();
    }

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "FakeDocument"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    FakeDocument() = default;
};

inline constexpr MethodEntry kFakeDocumentMethods[] = {
    {"GetLayerCondition", InvokeMember<&FakeDocument::GetLayerCondition>},
    {"IsLayerVisibleInDesign", InvokeMember<&FakeDocument::IsLayerVisibleInDesign>},
};
inline constinit const MethodTable FakeDocument::kMethods{kFakeDocumentMethods, &Object::kMethods};

// A context that offers plan compilation, plan and plain evaluation and conditions, records every
// call as "Method(formula)" and answers from its maps (formula -> value; a formula not in the map
// evaluates to its own text). It has no error-reporting evaluations.
class RecordingContext final : public Object {
public:
    Value hValues = Value::NewHash();      // formula -> value
    Value hPlans = Value::NewHash();       // formula -> compiled plan
    Value hConditions = Value::NewHash();  // formula -> {"lVisible", "cMotivo"}
    std::vector<std::string> calls;

    static Ref<RecordingContext> New() { return Ref<RecordingContext>(new RecordingContext()); }
    Value EvaluarFormula(const Value& f) { return Answer("EvaluarFormula", f); }
    Value CompilarPlanFormula(const Value& f) {
        calls.push_back("CompilarPlanFormula(" + ValueString(f) + ")");
        return HGet(hPlans, ValueString(f));
    }
    Value EvaluarPlanFormula(const Value&, const Value& f) { return Answer("EvaluarPlanFormula", f); }
    Value EvaluarCondicion(const Value& f) {
        calls.push_back("EvaluarCondicion(" + ValueString(f) + ")");
        return HGet(hConditions, ValueString(f), JsonDecode(R"({"lVisible":true,"cMotivo":""})"));
    }
    void AddAviso(const Value& text) { calls.push_back("AddAviso(" + ValueString(text) + ")"); }

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "RecordingContext"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    RecordingContext() = default;
    Value Answer(std::string_view method, const Value& f) {
        calls.push_back(std::string(method) + "(" + ValueString(f) + ")");
        return HGet(hValues, ValueString(f), f);
    }
};

inline constexpr MethodEntry kRecordingContextMethods[] = {
    {"EvaluarFormula", InvokeMember<&RecordingContext::EvaluarFormula>},
    {"CompilarPlanFormula", InvokeMember<&RecordingContext::CompilarPlanFormula>},
    {"EvaluarPlanFormula", InvokeMember<&RecordingContext::EvaluarPlanFormula>},
    {"EvaluarCondicion", InvokeMember<&RecordingContext::EvaluarCondicion>},
    {"AddAviso", InvokeMember<&RecordingContext::AddAviso>},
};
inline constinit const MethodTable RecordingContext::kMethods{kRecordingContextMethods, &Object::kMethods};

// A created run context over a data document; mode "disenador" selects design mode.
struct RunContext {
    Ref<TConectorDatos> connector = TConectorDatos::New();
    Ref<TEvaluadorFormulas> evaluator = TEvaluadorFormulas::New();
    Ref<TContextoEjecucion> context;

    explicit RunContext(std::string_view mode = "real",
                        std::string_view data = R"({"DataVar":{"DATOS":{"PAIS":"ES","CLIENTE":"Ana"}}})") {
        connector->hDatos = JsonDecode(data);
        evaluator->Create();
        Value options = Value::NewHash();
        options.AsHash().Set("modoEjecucion", Value(mode));
        context = TContextoEjecucion::New(connector, evaluator, options);
        context->Create();
    }
    std::vector<std::string> Reasons() const {
        std::vector<std::string> out;
        for (const Value& d : context->GetDescartados().AsArray()) out.push_back(ValueString(HGet(d, "motivo")));
        return out;
    }
    std::string Warnings() const { return JsonEncode(context->GetAvisos()); }
};

}  // namespace tarnik::test
