// tarnik input TEMPLATE [--data FILE] [--utf8]: what the engine received from a data file, shown
// as the input record CloseJob returns.
#include "cli/Commands.h"
#include "core/file.h"
#include "core/json.h"
#include "engine/TQVEngine.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik input TEMPLATE [--data FILE] [--utf8]\n"
    "Opens a job on the template file TEMPLATE (also looked for in lbl/), feeds it the data file\n"
    "FILE and prints the input record the engine closes the job with, as JSON on one line.\n"
    "FILE is a JSON object: \"DataVar\" (group -> fields), \"DetalleSchema\" (group -> fields),\n"
    "\"DataVarAt\" ([index, group, fields] entries) and \"DetalleVar\" (group -> list of fields),\n"
    "sent in that order; a value may be typed as {\"tipo\": ..., \"valor\": ...}.\n"
    "  --data FILE   the data to send (default: none)\n"
    "  --utf8        the data's texts are UTF-8 (default Windows-1252)\n";

}  // namespace

// The template is looked up through the engine's RutaPlantilla, so a bare name can be found there.
// The file is checked before the job opens, and End is called on every path after Create.
int CmdInput(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    const ParsedArgs parsed = ParseArgs(args, kUsage, 1, 1, {"--data"}, {"--utf8"});
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    const std::string& name = parsed.positional[0];
    tarnik::Ref<tarnik::TQVEngine> engine = tarnik::TQVEngine::New(tarnik::Value(name));
    engine->Create();
    // Only readability is checked here; the content is read again by the engine.
    int status = tarnik::TryReadFile(engine->RutaPlantilla(tarnik::Value(name))) ? 0 : Failure("cannot read " + name);
    if (status == 0) {
        // The encoding is set before OpenJob, before any data is fed.
        if (parsed.options.contains("--utf8")) engine->SetEncodingUTF8();
        engine->OpenJob();
        auto data = parsed.options.find("--data");
        if (data != parsed.options.end()) status = FeedDataFile(*engine, data->second);
    }
    // The input record is printed only when reading and feeding both succeeded; after a failure,
    // CloseJob is never called.
    if (status == 0) PrintResult(tarnik::JsonEncode(engine->CloseJob()));
    engine->End();
    return status;
}
