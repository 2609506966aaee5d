// A run's execution context for the template-object tests: a data connector over a small data
// document, a formula evaluator and a created context over both, with readers for the warnings
// and the reasons of discarded objects.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "engine/TContextoEjecucion.h"

namespace tarnik {

struct ObjectRunContext {
    Ref<TConectorDatos> connector = TConectorDatos::New();
    Ref<TEvaluadorFormulas> evaluator = TEvaluadorFormulas::New();
    Ref<TContextoEjecucion> context;

    // dataJson is the connector's data document; mode "disenador" selects design mode.
    explicit ObjectRunContext(std::string_view dataJson = R"({"DataVar":{"DATOS":{"PAIS":"ES"}}})",
                              std::string_view mode = "real") {
        connector->hDatos = JsonDecode(dataJson);
        evaluator->Create();
        Value options = Value::NewHash();
        options.AsHash().Set("modoEjecucion", Value(mode));
        context = TContextoEjecucion::New(connector, evaluator, options);
        EXPECT_NE(context->Create(), nullptr);
    }
    Value Context() const { return Value(context); }
    std::string Warnings() const { return JsonEncode(context->GetAvisos()); }
    std::vector<std::string> Reasons() const {
        std::vector<std::string> out;
        for (const Value& d : context->GetDescartados().AsArray()) out.push_back(ValueString(HGet(d, "motivo")));
        return out;
    }
};

}  // namespace tarnik
