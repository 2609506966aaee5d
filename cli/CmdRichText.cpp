// tarnik richtext FILE: shows what the engine makes of a piece of rich-text content (HTML, RTF or
// plain text): its format, plain text, RTF and HTML, as one JSON object on one line. No
// expression is interpolated.
#include "cli/Commands.h"
#include "core/json.h"
#include "engine/RichTextConversion.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik richtext FILE\n"
    "Reads FILE (standard input for -) as rich-text content and prints, as JSON on one line, its\n"
    "\"contentFormat\" (rtf, html or text), \"plainContent\", \"rtfContent\" and \"htmlContent\".\n";

// The HTML form of normalised content in its format.
std::string HtmlContent(const std::string& content, std::string_view format) {
    if (format == "rtf") return tarnik::QVRICHTEXTRTFTOHTML(content);
    if (format == "html") return content;
    return tarnik::QVRICHTEXTESCAPEHTML(content);
}

}  // namespace

int CmdRichText(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    const ParsedArgs parsed = ParseArgs(args, kUsage, 1, 1);
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    std::string bytes;
    if (!ReadInput(parsed.positional[0], bytes)) return Failure("cannot read " + parsed.positional[0]);
    const std::string content = tarnik::QVRICHTEXTNORMALIZEINPUT(std::string_view(bytes));
    const std::string_view format = tarnik::QVRICHTEXTDETECTFORMAT(content);
    tarnik::Value record = tarnik::Value::NewHash();
    tarnik::Hash& fields = record.AsHash();
    fields.Set("contentFormat", tarnik::Value(format));
    fields.Set("plainContent", tarnik::Value(tarnik::QVRICHTEXTPLAINTEXT(content, format)));
    fields.Set("rtfContent", tarnik::Value(tarnik::QVRICHTEXTTORTF(content, format)));
    fields.Set("htmlContent", tarnik::Value(HtmlContent(content, format)));
    PrintResult(tarnik::JsonEncode(record));
    return 0;
}
