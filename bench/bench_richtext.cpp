// Scaling of the rich-text conversions: HTML to RTF, RTF to HTML and plain-text extraction on
// 100 KB and 1 MB inputs of each shape users send (designer HTML with styles, lists and accents;
// RTF as a word processor writes it; deep nesting of tags and groups; many distinct fonts and
// colours). Linear time shows as a 1 MB time about ten times the 100 KB one. The reference is one
// pass over the same bytes that copies them lower-cased: the least work any conversion does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine/RichTextConversion.h"

namespace {

constexpr int64_t kSmall = 100 << 10;
constexpr int64_t kLarge = 1 << 20;

// Copies of piece until the text holds size bytes, cut there.
std::string Repeated(const std::string& piece, int64_t size) {
    std::string text;
    text.reserve(static_cast<size_t>(size) + piece.size());
    while (static_cast<int64_t>(text.size()) < size) text += piece;
    text.resize(static_cast<size_t>(size));
    return text;
}

std::string DesignerHtml(int64_t size) {
    return Repeated(
        "<p style=\"text-align:center\"><span style=\"font-family:'Times New Roman', serif;font-size:14px;"
        "color:#1f3864\">Factura n\xC2\xBA 2024-0117</span> para <strong>Construcciones L\xC3\xB3pez &amp; "
        "Hijos</strong></p><ul><li>Cemento <em>gris</em> 25 kg</li><li>Arena <u>lavada</u> &euro; 3,50</li></ul>"
        "<p>Precio en m<sup>2</sup>, H<sub>2</sub>O <span style=\"background-color:yellow\">urgente</span><br>"
        "Gracias \xF0\x9F\x98\x80</p>",
        size);
}

std::string WordRtf(int64_t size) {
    const std::string header =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman{\\*\\panose "
        "02020603050405020304}Times New Roman;}}{\\colortbl;\\red31\\green56\\blue100;\\red255\\green255\\blue0;}"
        "{\\*\\generator Writer;}\\viewkind4\\uc1\\pard\\f0\\fs24 ";
    return header + Repeated("{\\b\\f1\\fs28\\cf1 Factura n\\'ba 2024-0117}\\par Construcciones L\\u243?pez "
                             "\\{S.A.\\}\\line {\\i\\highlight2 urgente}\\tab \\u-10179?\\u-8704? m{\\super 2}\\par ",
                             size - static_cast<int64_t>(header.size())) + "}";
}

std::string NestedTags(int64_t size) {
    return Repeated("<b>", size);
}

std::string NestedGroups(int64_t size) {
    return Repeated("{", size / 2) + Repeated("}", size / 2);
}

// Every span a font and a colour of its own.
std::string ManyStyles(int64_t size) {
    std::string text;
    for (int i = 0; static_cast<int64_t>(text.size()) < size; ++i) {
        char color[8];
        std::snprintf(color, sizeof color, "#%06x", i & 0xFFFFFF);
        text += "<span style=\"font-family:Font" + std::to_string(i) + ";color:" + color + "\">x</span>";
    }
    return text;
}

std::string ManyRtfFonts(int64_t size) {
    std::string table = "{\\rtf1{\\fonttbl";
    for (int i = 0; static_cast<int64_t>(table.size()) < size / 2; ++i)
        table += "{\\f" + std::to_string(i * 7919) + " Font" + std::to_string(i) + ";}";
    table += "}";
    return table + Repeated("\\f7919 a\\f999999999 b", size - static_cast<int64_t>(table.size())) + "}";
}

void HtmlToRtf(benchmark::State& state, std::string (*make)(int64_t)) {
    const std::string html = make(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::QVRICHTEXTHTMLTORTF(html));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void RtfToHtml(benchmark::State& state, std::string (*make)(int64_t)) {
    const std::string rtf = make(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::QVRICHTEXTRTFTOHTML(rtf));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PlainText(benchmark::State& state, std::string (*make)(int64_t)) {
    const std::string content = make(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::QVRICHTEXTPLAINTEXT(content));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ReferenceLowerCopy(benchmark::State& state, std::string (*make)(int64_t)) {
    const std::string content = make(state.range(0));
    for (auto _ : state) {
        std::string copy;
        copy.reserve(content.size());
        for (char c : content) copy += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

#define RICHTEXT_BENCHMARK(function, shape) \
    BENCHMARK_CAPTURE(function, shape, shape)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond)

RICHTEXT_BENCHMARK(ReferenceLowerCopy, DesignerHtml);
RICHTEXT_BENCHMARK(HtmlToRtf, DesignerHtml);
RICHTEXT_BENCHMARK(HtmlToRtf, NestedTags);
RICHTEXT_BENCHMARK(HtmlToRtf, ManyStyles);
RICHTEXT_BENCHMARK(RtfToHtml, WordRtf);
RICHTEXT_BENCHMARK(RtfToHtml, NestedGroups);
RICHTEXT_BENCHMARK(RtfToHtml, ManyRtfFonts);
RICHTEXT_BENCHMARK(PlainText, DesignerHtml);
RICHTEXT_BENCHMARK(PlainText, WordRtf);
RICHTEXT_BENCHMARK(PlainText, NestedTags);

BENCHMARK_MAIN();
