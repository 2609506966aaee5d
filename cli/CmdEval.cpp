// Placeholder until the command lands: reports that it is not available yet.
#include "cli/Commands.h"

int CmdEval(const std::vector<std::string>&) {
    return tarnik::cli::Failure("command not available yet");
}
