// tarnik vars TEMPLATE [--utf8]: the variables a template's formulas use, those still missing
// with no data sent, and its ask-strings, as a host learns them after opening a job.
#include "cli/Commands.h"
#include "core/file.h"
#include "core/json.h"
#include "engine/TQVEngine.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik vars TEMPLATE [--utf8]\n"
    "Opens a job on the template file TEMPLATE (also looked for in lbl/) and prints, as JSON on one\n"
    "line, {\"aVariablesUsadas\", \"aVariablesFaltantes\", \"hAskStrings\"}: the variables its formulas\n"
    "use, those missing before any data is sent, and its ask-strings by key.\n"
    "  --utf8   the host's texts are UTF-8 (default Windows-1252)\n";

}  // namespace

int CmdVars(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    // --utf8 is a flag with no value, and exactly one template name is required.
    const ParsedArgs parsed = ParseArgs(args, kUsage, 1, 1, {}, {"--utf8"});
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    const std::string& name = parsed.positional[0];
    tarnik::Ref<tarnik::TQVEngine> engine = tarnik::TQVEngine::New(tarnik::Value(name));
    engine->Create();
    // The engine is created first because the readability check runs on the path the engine
    // resolves for the name, not on the name as given; when that fails the engine is still ended
    // before the error is returned.
    if (!tarnik::TryReadFile(engine->RutaPlantilla(tarnik::Value(name)))) {
        engine->End();
        return Failure("cannot read " + name);
    }
    // The encoding is chosen before OpenJob is called.
    if (parsed.options.contains("--utf8")) engine->SetEncodingUTF8();
    engine->OpenJob();
    tarnik::Value result = tarnik::Value::NewHash();
    // All three are read straight after OpenJob with no data fed, so aVariablesFaltantes holds
    // what is missing before any data is sent.
    result.AsHash().Set("aVariablesUsadas", engine->GetVariablesUsadas());
    result.AsHash().Set("aVariablesFaltantes", engine->GetVariablesFaltantes());
    result.AsHash().Set("hAskStrings", engine->GetAskStrings());
    PrintResult(tarnik::JsonEncode(result));
    engine->End();
    return 0;
}
