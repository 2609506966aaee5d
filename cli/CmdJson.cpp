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
    ParsedArgs parsed = ParseArgs(args, kUsage, 0, 1);
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    std::string path = parsed.positional.empty() ? "-" : parsed.positional[0];
    std::string text;
    if (!ReadInput(path, text)) return Failure("cannot read " + path);
    PrintResult(tarnik::JsonEncode(tarnik::JsonDecode(text)));
    return 0;
}
