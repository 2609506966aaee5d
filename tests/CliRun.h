// Runs the `tarnik` executable for the command-line tests and collects what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "core/file.h"

namespace tarnik::testing_support {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs `tarnik` with the given argument line (already quoted), feeding `input` on standard input.
// Standard output goes to `outputPath` when one is given (`out` then stays empty).
inline CliResult RunCli(const std::string& arguments, const std::string& input = "",
                        const std::string& outputPath = "") {
    TempFile in = CreateTempFile("tarnik_cli_in_");
    TempFile out = CreateTempFile("tarnik_cli_out_");
    TempFile err = CreateTempFile("tarnik_cli_err_");
    for (TempFile* f : {&in, &out, &err})
        if (f->handle) std::fclose(f->handle);
    WriteFile(in.name, input);
    std::string command = std::string(TARNIK_CLI_PATH) + " " + arguments + " <" + in.name + " >" +
                          (outputPath.empty() ? out.name : outputPath) + " 2>" + err.name;
    int raw = std::system(command.c_str());
    CliResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out.name), ReadFile(err.name)};
    for (TempFile* f : {&in, &out, &err}) DeleteFile(f->name);
    return result;
}

}  // namespace tarnik::testing_support
