// tarnik json [FILE]: decodes a JSON text with the engine's decoder and prints its encoding.
#include "cli/Commands.h"
#include "core/json.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik json [FILE]\n"
    "Decodes FILE (standard input when absent or -) with the engine's JSON decoder and prints\n"
    "the JSON encoding of the result on one line; null when nothing could be decoded.\n";

}  // namespace

int CmdJson(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && IsHelp(arg)) return Help(kUsage);
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError(kUsage, "unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() > 1) return UsageError(kUsage, "too many arguments");
    std::string path = files.empty() ? "-" : files[0];
    std::string text;
    if (!ReadInput(path, text)) return Failure("cannot read " + path);
    PrintResult(tarnik::JsonEncode(tarnik::JsonDecode(text)));
    return 0;
}
