// Output, usage and input helpers shared by the `tarnik` commands.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/Commands.h"
#include "core/file.h"

namespace tarnik::cli {

void PrintResult(std::string_view text) {
    std::string line(text);
    line += '\n';
    WriteStdout(line);
}

int Failure(std::string_view message) {
    WriteStderr("error: " + std::string(message) + "\n");
    return 1;
}

int UsageError(std::string_view usage, std::string_view message) {
    WriteStderr("error: " + std::string(message) + "\n" + std::string(usage));
    return 2;
}

int Help(std::string_view usage) {
    WriteStdout(usage);
    return 0;
}

bool IsHelp(std::string_view word) {
    return word == "--help" || word == "-h";
}

bool ReadInput(const std::string& path, std::string& out) {
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace tarnik::cli
