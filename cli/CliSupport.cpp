// Output, usage and input helpers shared by the `tarnik` commands.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>

#include "cli/Commands.h"
#include "core/file.h"
#include "core/text.h"

namespace tarnik::cli {

// Writes the text with one newline added, so each result takes exactly one line on standard
// output.
void PrintResult(std::string_view text) {
    std::string line(text);
    line += '\n';
    WriteStdout(line);
}

// Turns CRLF into LF, puts "error: " in front and adds a final newline only when the message has
// none, so a message ending in "\r\n" still ends in a single newline.
void PrintError(std::string_view message) {
    std::string text = "error: ";
    text += ReplaceAll(message, "\r\n", "\n");
    if (!text.ends_with('\n')) text += '\n';
    WriteStderr(text);
}

// Status 1 marks a runtime failure; callers return it as their exit status.
int Failure(std::string_view message) {
    PrintError(message);
    return 1;
}

// Status 2 marks a usage error; the usage text follows the message on standard error.
int UsageError(std::string_view usage, std::string_view message) {
    PrintError(message);
    WriteStderr(usage);
    return 2;
}

int FinishOutput(int status) {
    // errno is cleared first so that a reason is added only when the flush itself set one.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::string message = "cannot write the output";
    if (errno != 0) message += std::string(": ") + std::strerror(errno);
    return Failure(message);
}

int Help(std::string_view usage) {
    WriteStdout(usage);
    return 0;
}

bool IsHelp(std::string_view word) {
    return word == "--help" || word == "-h";
}

// A non-negative exitStatus means the caller should return it at once. "-" and words under two
// characters count as positional, so "-" can name standard input. A repeated option keeps its last
// value in options, while sequence keeps every occurrence in order, which repeated options such as
// --ask need. The positional count is checked only after every word is read.
ParsedArgs ParseArgs(const std::vector<std::string>& args, std::string_view usage, size_t minPositional,
                     size_t maxPositional, std::initializer_list<std::string_view> valueOptions,
                     std::initializer_list<std::string_view> flags) {
    auto listed = [](std::initializer_list<std::string_view> names, std::string_view word) {
        return std::find(names.begin(), names.end(), word) != names.end();
    };
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            parsed.positional.push_back(word);
        } else if (IsHelp(word)) {
            parsed.exitStatus = Help(usage);
            return parsed;
        } else if (word == "--") {
            optionsEnded = true;
        } else if (listed(valueOptions, word)) {
            // A value option given as the last word has no value to take.
            if (i + 1 == args.size()) {
                parsed.exitStatus = UsageError(usage, word + " needs a value");
                return parsed;
            }
            parsed.options[word] = args[++i];
            parsed.sequence.emplace_back(word, args[i]);
        } else if (listed(flags, word)) {
            parsed.options[word] = "";
            parsed.sequence.emplace_back(word, "");
        } else {
            parsed.exitStatus = UsageError(usage, "unknown option " + word);
            return parsed;
        }
    }
    if (parsed.positional.size() < minPositional)
        parsed.exitStatus = UsageError(usage, "missing argument");
    else if (parsed.positional.size() > maxPositional)
        parsed.exitStatus = UsageError(usage, "too many arguments");
    return parsed;
}

// "-" reads all of standard input. Only bad() counts as failure, because reaching end of input
// also sets failbit. On a file that cannot be read, out is left untouched.
bool ReadInput(const std::string& path, std::string& out) {
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::optional<std::string> content = TryReadFile(path);
    if (!content) return false;
    out = std::move(*content);
    return true;
}

}  // namespace tarnik::cli
