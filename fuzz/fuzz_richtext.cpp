// Fuzz harness: the rich-text conversions. The input is taken as HTML, as RTF and as a text of
// the detected format: converted to RTF, to HTML, to plain text, and back again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/RichTextConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string rtf = QVRICHTEXTHTMLTORTF(text);
    QVRICHTEXTRTFTOHTML(rtf);
    const std::string html = QVRICHTEXTRTFTOHTML(text);
    QVRICHTEXTHTMLTORTF(html);
    const std::string_view format = QVRICHTEXTDETECTFORMAT(text);
    QVRICHTEXTPLAINTEXT(text);
    QVRICHTEXTPLAINTEXT(text, "html");
    QVRICHTEXTPLAINTEXT(text, "rtf");
    QVRICHTEXTTORTF(text, format);
    QVRICHTEXTDECODEENTITIES(text);
    QVRICHTEXTNORMALIZEINPUT(text);
    return 0;
}
