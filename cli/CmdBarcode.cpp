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
    const ParsedArgs parsed = ParseArgs(args, kUsage, 2, 2);
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    const tarnik::Ref<tarnik::TBarcodeUtil> util = tarnik::TBarcodeUtil::New();
    const tarnik::Value record = util->Crear(tarnik::Value(parsed.positional[1]), tarnik::Value(parsed.positional[0]));
    PrintResult(tarnik::JsonEncode(record));
    return 0;
}
