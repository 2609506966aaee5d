// Fuzz harness: the template loader and a run of what it loaded. The input is a template text
// taken by content; every variable its formulas use gets a value, three detail records are sent,
// and the engine runs it. A bad template must fail as a value (an empty template, a run that
// returns nil with cLastError), never as a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"

namespace {

using tarnik::Value;

Value Fields(std::string_view field, Value value) {
    Value h = Value::NewHash();
    h.AsHash().Set(field, std::move(value));
    return h;
}

// Sends a value for every variable the template uses and no data provides yet.
void SendMissing(tarnik::TQVEngine& engine) {
    const Value missing = engine.GetVariablesFaltantes();
    if (!missing.IsArray()) return;
    for (const Value& name : missing.AsArray()) {
        if (!name.IsString()) continue;
        const std::string_view text = name.Str();
        const size_t dot = text.find('.');
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) continue;
        engine.SendDataVar(Value(text.substr(0, dot)), Fields(text.substr(dot + 1), Value("7")));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarnik::Ref<tarnik::TQVEngine> engine = tarnik::TQVEngine::New();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(std::string_view(reinterpret_cast<const char*>(data), size)));
    engine->OpenJob();
    for (int i = 1; i <= 3; ++i) {
        Value line = Fields("NOMBRE", Value("Linea " + std::to_string(i)));
        line.AsHash().Set("IMPORTE", Value(i * 10));
        engine->SendDetalle(Value("LINEAS"), line);
    }
    SendMissing(*engine);
    const Value document = engine->RunEngine();
    if (auto* output = tarnik::ObjectAs<tarnik::TDocumentoRenderizable>(document)) {
        size_t bytes = 0;
        output->WriteJson([&bytes](std::string_view piece) { bytes += piece.size(); });
        if (bytes == 0) __builtin_trap();
    }
    engine->End();
    return 0;
}
