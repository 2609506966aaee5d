// tarnik eval [--vars FILE] FORMULA: evaluates a formula with a new formula evaluator and prints
// the result's type letter and its value-to-expression rendering ("N 2.50"). A formula error is
// a value: its text goes to stderr as "error: ..." and the exit status stays 0.
#include "cli/Commands.h"
#include "core/file.h"
#include "core/json.h"
#include "core/value_ops.h"
#include "engine/TEvaluadorFormulas.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik eval [--vars FILE] FORMULA\n"
    "Evaluates FORMULA against the variables of FILE (a JSON object; none by default) and prints\n"
    "the result's type letter and value, as in: N 2.50. Use -- before a formula that begins\n"
    "with \"-\". A formula error is printed on standard error as \"error: ...\".\n";

}  // namespace

int CmdEval(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    std::vector<std::string> formulas;
    std::string varsPath;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            formulas.push_back(arg);
        } else if (IsHelp(arg)) {
            return Help(kUsage);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--vars") {
            if (i + 1 == args.size()) return UsageError(kUsage, "--vars needs a file");
            varsPath = args[++i];
        } else {
            return UsageError(kUsage, "unknown option " + arg);
        }
    }
    if (formulas.empty()) return UsageError(kUsage, "missing formula");
    if (formulas.size() > 1) return UsageError(kUsage, "too many arguments");

    tarnik::Value variables = tarnik::Value::NewHash();
    if (!varsPath.empty()) {
        std::string text;
        if (!ReadInput(varsPath, text)) return Failure("cannot read " + varsPath);
        variables = tarnik::JsonDecode(text);
        if (!variables.IsHash()) return Failure(varsPath + " holds no JSON object");
    }

    auto evaluator = tarnik::TEvaluadorFormulas::New();
    evaluator->Create();
    tarnik::Value result = evaluator->Evaluar(tarnik::Value(formulas[0]), variables);
    std::string error = evaluator->GetLastError();
    evaluator->End();

    PrintResult(std::string(1, result.TypeLetter()) + " " + tarnik::ValueToExpression(result));
    if (!error.empty()) tarnik::WriteStderr("error: " + error + "\n");
    return 0;
}
