// The subcommands of the `tarnik` command line and the support they share. Each command takes
// the words after its name and returns the process exit status: 0 success, 1 the job could not
// be done, 2 a usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

int CmdJson(const std::vector<std::string>& args);
int CmdEval(const std::vector<std::string>& args);
int CmdBarcode(const std::vector<std::string>& args);

namespace tarnik::cli {

// Writes `text` and one LF on standard output.
void PrintResult(std::string_view text);
// "error: " + message on standard error; returns 1.
int Failure(std::string_view message);
// "error: " + message and the usage text on standard error; returns 2.
int UsageError(std::string_view usage, std::string_view message);
// The usage text on standard output; returns 0.
int Help(std::string_view usage);
// True when the word asks for help.
bool IsHelp(std::string_view word);
// The whole content of a file, or of standard input for "-"; false when it cannot be read.
bool ReadInput(const std::string& path, std::string& out);

}  // namespace tarnik::cli
