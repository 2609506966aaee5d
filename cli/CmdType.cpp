// tarnik type FILE: the kind of template a file holds, as the engine detects it.
#include "cli/Commands.h"
#include "engine/TQVEngine.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik type FILE\n"
    "Prints the kind of template FILE holds: QVMIRAVEL (a native JSON template), QV12 (an older\n"
    "INI-style list or label project, read as Windows-1252) or DESCONOCIDO.\n";

}  // namespace

int CmdType(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    // Exactly one positional word is accepted; a nonnegative exitStatus means help was shown or a
    // usage error printed, and that status is returned unchanged.
    const ParsedArgs parsed = ParseArgs(args, kUsage, 1, 1);
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    const std::string& path = parsed.positional[0];
    std::string text;
    if (!ReadInput(path, text)) return Failure("cannot read " + path);
    tarnik::Ref<tarnik::TQVEngine> engine = tarnik::TQVEngine::New();
    // The kind is judged from the file's whole text alone, passed as a Value; the engine is built
    // with no template name and ended once the kind is printed.
    PrintResult(engine->GetTipoPlantilla(tarnik::Value(text)));
    engine->End();
    return 0;
}
