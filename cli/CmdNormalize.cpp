// tarnik normalize TEMPLATE: loads a template file with the template loader (converting the older
// page/objects layout) and prints the document model's Save, the template as the engine's
// document model writes it back, as JSON on one line.
#include "cli/Commands.h"
#include "core/file.h"
#include "core/json.h"
#include "engine/TPlantilla.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik normalize TEMPLATE\n"
    "Loads the template file TEMPLATE (an older page/objects layout is converted) and prints, as\n"
    "JSON on one line, the template as the document model saves it back: every setting normalised,\n"
    "objects of unknown types dropped, z-order numbered.\n";

// Whether the file's JSON part is an object (the loader gives empty data for a file that holds
// none, as it does for an empty object).
bool HoldsJsonObject(const std::string& path) {
    return tarnik::JsonDecode(tarnik::ReadFile(path)).IsHash();
}

}  // namespace

int CmdNormalize(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    const ParsedArgs parsed = ParseArgs(args, kUsage, 1, 1);
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    const std::string& path = parsed.positional[0];
    if (!tarnik::FileExists(path)) return Failure("cannot read " + path);
    tarnik::Ref<tarnik::TPlantilla> loader = tarnik::TPlantilla::New(tarnik::Value(path));
    loader->Create();
    const bool loaded = !loader->GetData().AsHash().Empty() || HoldsJsonObject(path);
    if (loaded) PrintResult(tarnik::JsonEncode(loader->GetDocumento()->Save()));
    loader->End();
    return loaded ? 0 : Failure(path + " holds no JSON object");
}
