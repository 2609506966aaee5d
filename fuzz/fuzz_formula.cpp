// Fuzz harness: the formula reader and evaluator. The input is one formula, compiled and evaluated
// against a few variables of every kind (texts, numbers, a date, a logical, a nil, an array, a
// hash), twice: the second evaluation runs the cached plan. Failures must come back as values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/datetime.h"
#include "core/value.h"
#include "engine/TEvaluadorFormulas.h"

namespace {

tarnik::Value Variables() {
    using tarnik::Value;
    Value h = Value::NewHash();
    h.AsHash().Set("DATOS.CLIENTE", Value("Ferreter\xC3\xAD" "a Almansa"));
    h.AsHash().Set("DATOS.NUMERO", Value(42));
    h.AsHash().Set("DATOS.PRECIO", Value::Double(12.345, 3));
    h.AsHash().Set("DATOS.FECHA", tarnik::TextToDate("20261214"));
    h.AsHash().Set("DATOS.ACTIVO", Value(true));
    h.AsHash().Set("DATOS.NADA", Value());
    Value list = Value::NewArray();
    list.AsArray().Append(Value(1));
    list.AsArray().Append(Value("dos"));
    h.AsHash().Set("DATOS.LISTA", list);
    h.AsHash().Set("VAR.TOTAL", Value::Double(99.5, 2));
    h.AsHash().Set("SUM.TOTAL", Value(7));
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tarnik::Value formula(std::string_view(reinterpret_cast<const char*>(data), size));
    const tarnik::Value variables = Variables();
    tarnik::Ref<tarnik::TEvaluadorFormulas> evaluator = tarnik::TEvaluadorFormulas::New();
    evaluator->Evaluar(formula, variables);
    evaluator->Evaluar(formula, variables);
    evaluator->EvaluarTexto(formula, variables);
    evaluator->CumpleCondicion(formula, variables);
    evaluator->End();
    return 0;
}
