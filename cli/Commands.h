// The subcommands of the `tarnik` command line and the support they share. Each command takes
// the words after its name and returns the process exit status: 0 success, 1 the job could not
// be done, 2 a usage error.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

int CmdJson(const std::vector<std::string>& args);
int CmdEval(const std::vector<std::string>& args);
int CmdBarcode(const std::vector<std::string>& args);
int CmdRichText(const std::vector<std::string>& args);
int CmdNormalize(const std::vector<std::string>& args);
int CmdType(const std::vector<std::string>& args);
int CmdVars(const std::vector<std::string>& args);
int CmdInput(const std::vector<std::string>& args);
int CmdRender(const std::vector<std::string>& args);

namespace tarnik {
class TQVEngine;
}

namespace tarnik::cli {

// Writes `text` and one LF on standard output.
void PrintResult(std::string_view text);
// "error: " + message on standard error, ended by one LF. A message of several lines keeps its
// lines, CR LF written as LF; only the first carries the prefix.
void PrintError(std::string_view message);
// PrintError(message); returns 1.
int Failure(std::string_view message);
// Flushes standard output. Returns status when everything written reached it; otherwise prints
// "error: cannot write the output" (with the system's reason) and returns 1.
int FinishOutput(int status);
// "error: " + message and the usage text on standard error; returns 2.
int UsageError(std::string_view usage, std::string_view message);
// The words of a command line, split into options and positional words.
struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options;  // option name to its value ("" for a flag)
    // Every option in the order given, repeated ones included (options keeps the last of each).
    std::vector<std::pair<std::string, std::string>> sequence;
    int exitStatus = -1;  // set when parsing already ended the command (help shown, usage error)
};

// Parses a command's words. "--help" prints the usage (exit 0); "--" ends the options; the
// options named in `valueOptions` take the next word as their value, those in `flags` none; any
// other word beginning with "-" (but "-" itself) is a usage error (exit 2). Positional words must
// number between minPositional and maxPositional.
ParsedArgs ParseArgs(const std::vector<std::string>& args, std::string_view usage, size_t minPositional,
                     size_t maxPositional, std::initializer_list<std::string_view> valueOptions = {},
                     std::initializer_list<std::string_view> flags = {});

// The usage text on standard output; returns 0.
int Help(std::string_view usage);
// True when the word asks for help.
bool IsHelp(std::string_view word);
// The whole content of a file, or of standard input for "-"; false when it cannot be read.
bool ReadInput(const std::string& path, std::string& out);
// Feeds the data file at path to an engine whose job is open (groups of "DataVar", "DetalleSchema",
// "DataVarAt", then "DetalleVar", values typed as the self-check's sample data). 0, or 1 after
// an error message, having fed nothing, when the file cannot be read or holds no JSON object (its
// text is anything but one well-formed JSON object).
int FeedDataFile(TQVEngine& engine, const std::string& path);

}  // namespace tarnik::cli
