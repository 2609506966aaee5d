// tarnik barcode SYMBOLOGY TEXT: prints the JSON encoding of the barcode record (or the error
// record) that TBarcodeUtil builds for the text. An error record is a result, so the exit
// status is 0 for it too.
#include "cli/Commands.h"
#include "core/json.h"
#include "engine/TBarcodeUtil.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik barcode SYMBOLOGY TEXT\n"
    "Encodes TEXT in SYMBOLOGY (EAN13, EAN8, CODE128, EAN128/GS1-128, DATAMATRIX, QR) and prints\n"
    "the barcode record, or the error record, as JSON on one line. Use -- before a TEXT that\n"
    "begins with \"-\".\n";

}  // namespace

int CmdBarcode(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && IsHelp(arg)) return Help(kUsage);
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError(kUsage, "unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }
    if (words.size() < 2) return UsageError(kUsage, "missing argument");
    if (words.size() > 2) return UsageError(kUsage, "too many arguments");
    const tarnik::Ref<tarnik::TBarcodeUtil> util = tarnik::TBarcodeUtil::New();
    PrintResult(tarnik::JsonEncode(util->Crear(tarnik::Value(words[1]), tarnik::Value(words[0]))));
    return 0;
}
