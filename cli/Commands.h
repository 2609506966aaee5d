// The subcommands of the `tarnik` command line. Each takes the words after its name and returns
// the process exit status (0 success, 1 the job could not be done, 2 usage error).
#pragma once

#include <string>
#include <vector>

int CmdJson(const std::vector<std::string>& args);
int CmdEval(const std::vector<std::string>& args);
int CmdBarcode(const std::vector<std::string>& args);
