// tarnik: the engine's command line for template authors, scripts and tests.
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "core/error.h"
#include "core/text.h"
#include "runner/SelfCheck.h"

namespace {

// Shared by the help request and by both usage errors of Dispatch, for a missing command and an
// unknown command.
constexpr std::string_view kUsage =
    "usage: tarnik COMMAND [ARGS]\n"
    "Commands:\n"
    "  eval [--vars FILE] FORMULA   evaluate a formula\n"
    "  barcode SYMBOLOGY TEXT       encode a barcode record\n"
    "  json [FILE]                  decode and re-encode JSON\n"
    "  richtext FILE                show a rich text's format, plain text, RTF and HTML\n"
    "  normalize TEMPLATE           print a template as the document model saves it back\n"
    "  type FILE                    tell a native template from an older project\n"
    "  vars TEMPLATE [--utf8]       list the variables and ask-strings a template needs\n"
    "  input TEMPLATE [--data FILE] [--utf8]\n"
    "                               show the input record the engine received\n"
    "  render TEMPLATE [--data FILE] [--utf8] [--ask NAME=VALUE]... [--first-label N] [--out FILE]\n"
    "                 [--progress] [--format json|pdf|png|svg] [--dpi N]\n"
    "                               run a template: its pages as JSON, or drawn\n"
    "Run 'tarnik COMMAND --help' for a command's usage.\n";

// Maps a command word to its handler; the handler gets only the words after the command word and
// returns the exit status.
struct Command {
    std::string_view name;
    int (*run)(const std::vector<std::string>&);
};

// Searched in order by an exact, case-sensitive comparison with the command word, so the first
// entry with a matching name runs.
constexpr Command kCommands[] = {
    {"eval", CmdEval},
    {"barcode", CmdBarcode},
    {"json", CmdJson},
    {"richtext", CmdRichText},
    {"normalize", CmdNormalize},
    {"type", CmdType},
    {"vars", CmdVars},
    {"input", CmdInput},
    {"render", CmdRender},
};

// Returns 2 with the usage text when no command is given or it is unknown, 0 after printing help,
// otherwise the command's own status.
int Dispatch(int argc, char** argv) {
    using namespace tarnik::cli;
    if (argc < 2) return UsageError(kUsage, "missing command");
    std::string_view name = argv[1];
    if (IsHelp(name)) return Help(kUsage);
    // Drops the program name and the command word, so each handler sees only its own arguments.
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& command : kCommands)
        if (command.name == name) return command.run(args);
    return UsageError(kUsage, "unknown command " + std::string(name));
}

}  // namespace

int main(int argc, char** argv) {
    tarnik::FrameGuard frame("main");
    // The code page is selected before any command runs, so every command works under it.
    tarnik::SelectCodePage("ESWIN");
    tarnik::selfcheck::INSTALLCONSOLEERRORHANDLER();
    try {
        // FinishOutput flushes standard output and turns a failed write into status 1 whatever the
        // command returned.
        return tarnik::cli::FinishOutput(Dispatch(argc, argv));
    } catch (const tarnik::RuntimeError& e) {
        // A RuntimeError from any command is passed to the console error handler installed above.
        tarnik::selfcheck::CONSOLEERRORHANDLER(e);
    }
}
