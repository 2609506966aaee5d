// tarnik eval [--vars FILE] FORMULA: evaluates a formula with a new formula evaluator and prints
// the result's type letter and its value-to-expression rendering ("N 2.50"). A formula error is
// a value: its text goes to stderr as "error: ..." and the exit status stays 0.
#include "cli/Commands.h"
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
    ParsedArgs parsed = ParseArgs(args, kUsage, 1, 1, {"--vars"});
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    const std::string& formula = parsed.positional[0];

    tarnik::Value variables = tarnik::Value::NewHash();
    if (auto vars = parsed.options.find("--vars"); vars != parsed.options.end()) {
        const std::string& varsPath = vars->second;
        std::string text;
        if (!ReadInput(varsPath, text)) return Failure("cannot read " + varsPath);
        variables = tarnik::JsonDecode(text);
        if (!variables.IsHash()) return Failure(varsPath + " holds no JSON object");
    }

    auto evaluator = tarnik::TEvaluadorFormulas::New();
    evaluator->Create();
    tarnik::Value result = evaluator->Evaluar(tarnik::Value(formula), variables);
    std::string error = evaluator->GetLastError();
    evaluator->End();

    PrintResult(std::string(1, result.TypeLetter()) + " " + tarnik::ValueToExpression(result));
    if (!error.empty()) PrintError(error);
    return 0;
}
