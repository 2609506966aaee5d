// Tests of rich text as Pango markup: tags and styles as spans, paragraphs, lists, entities,
// white space, RTF through its HTML, and markup that Pango always accepts whatever the input.
#include "render/RenderMarkup.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <string>
#include <vector>

namespace tarnik {
namespace {

using render::RichTextToPangoMarkup;

// One field of every paragraph, joined by the separator.
std::string Joined(std::string_view content, std::string_view format, std::string render::RichParagraph::*field,
                   char separator) {
    // The member pointer lets one helper gather either the markups or the alignments.
    std::string joined;
    const render::RichMarkup rich = RichTextToPangoMarkup(content, format);
    for (const render::RichParagraph& paragraph : rich.paragraphs) {
        // Comparing addresses with the first paragraph puts the separator only between paragraphs,
        // never after the last.
        if (&paragraph != &rich.paragraphs.front()) joined += separator;
        joined += paragraph.*field;
    }
    return joined;
}

std::string Markup(std::string_view content, std::string_view format) {
    return Joined(content, format, &render::RichParagraph::markup, '\n');
}

// An empty alignment shows as nothing between bars. For example, "center|right|" means the third
// paragraph has no alignment.
std::string Alignments(std::string_view content, std::string_view format) {
    return Joined(content, format, &render::RichParagraph::align, '|');
}

TEST(RenderMarkupTest, HtmlBecomesSpansAndParagraphs) {
    struct Row {
        const char* html;
        const char* markup;
    };
    // The rows show these conversions. 16px is 12 pt, and 12 × 1024 Pango units gives 12288; a
    // superscript rises 4 pt, giving 4096. Runs of white space become one space, dropped at the
    // start and kept once at the end. Numeric entities are decoded, while the unknown "&copy;"
    // stays as text with its ampersand escaped. Script, style and comments vanish with their
    // content. Unclosed tags close at the end. A close for an outer tag also closes the inner
    // ones, and closes with nothing open are dropped.
    const Row rows[] = {
        {"<p>Hola <b>mundo</b></p>", R"(Hola <span weight="bold">mundo</span>)"},
        {"<p>uno</p><p>dos</p>", "uno\ndos"},
        {"a<br>b<br/>c", "a\nb\nc"},
        {"<i>x</i><u>y</u><s>z</s>", R"(<span style="italic">x</span><span underline="single">y</span><span strikethrough="true">z</span>)"},
        {R"(<span style="color:#F00;font-size:16px;font-family:'DejaVu Serif', serif">r</span>)",
         R"(<span font_family="DejaVu Serif" size="12288" foreground="#ff0000">r</span>)"},
        {R"(<span style="background-color:rgb(0,0,255);font-weight:700">w</span>)",
         R"(<span weight="bold" background="#0000ff">w</span>)"},
        {R"(<font face="Arial" color="red">f</font>)", R"(<span font_family="Arial" foreground="#ff0000">f</span>)"},
        {"<ul><li>uno</li><li>dos</li></ul><ol><li>a</li><li>b</li></ol>", "\u2022 uno\n\u2022 dos\n1. a\n2. b"},
        {"  mucho \n\t  espacio  ", "mucho espacio "},
        {"a &amp; b &lt;c&gt; &#233;&#xE9; &copy;", "a &amp; b &lt;c&gt; éé &amp;copy;"},
        {"x<script>alert('<b>')</script>y<style>p{}</style>z<!-- <b> -->!", "xyz!"},
        {"<b>sin cerrar <i>nada", R"(<span weight="bold">sin cerrar <span style="italic">nada</span></span>)"},
        {"cierre</b> sin abrir", "cierre sin abrir"},
        {"<b><i>mal</b> anidado</i>", R"(<span weight="bold"><span style="italic">mal</span></span> anidado)"},
        {"<unknown attr='1'>texto</unknown>", "texto"},
        {"corte <b", "corte "},
        {"x<sup>2</sup>", R"(x<span rise="4096" size="smaller">2</span>)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.html);
        EXPECT_EQ(Markup(row.html, "html"), row.markup);
    }
}

TEST(RenderMarkupTest, EachParagraphKeepsItsOwnAlignment) {
    struct Row {
        const char* html;
        const char* alignments;
    };
    // A div's alignment passes to the paragraphs and loose text inside it unless a paragraph sets
    // its own. A <br> splits a paragraph into two that keep its alignment. An unknown value such
    // as "middle" gives none.
    const Row rows[] = {
        {R"(<p style="text-align:center">t</p><p style="text-align:right">u</p><p>v</p>)", "center|right|"},
        {"<p>t</p>", ""},
        {R"(<div style="text-align:right"><p>a</p><p style="text-align:justify">b</p>c</div>)", "right|justify|right"},
        {R"(<p style="text-align:center">a<br>b</p>d)", "center|center|"},
        {R"(<span style="text-align:center">x</span>)", "center"},
        {R"(<p style="text-align:middle">x</p>)", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.html);
        EXPECT_EQ(Alignments(row.html, "html"), row.alignments);
    }
}

TEST(RenderMarkupTest, SpansOpenAtAParagraphBreakCloseBeforeItAndOpenAgainAfter) {
    // Every open span closes before each paragraph break, from <p> or <br>, and opens again in the
    // same nesting after it.
    const render::RichMarkup rich = RichTextToPangoMarkup("<b>uno<p>dos</p><i>tres<br>cuatro</i></b>", "html");
    std::vector<std::string> markups;
    for (const render::RichParagraph& paragraph : rich.paragraphs) markups.push_back(paragraph.markup);
    EXPECT_EQ(markups, (std::vector<std::string>{
                           R"(<span weight="bold">uno</span>)",
                           R"(<span weight="bold">dos</span>)",
                           R"(<span weight="bold"><span style="italic">tres</span></span>)",
                           R"(<span weight="bold"><span style="italic">cuatro</span></span>)",
                       }));
}

TEST(RenderMarkupTest, PlainTextAndRtf) {
    // Plain text has its markup characters escaped, including the apostrophe as &#39;. CRLF
    // becomes LF, and a trailing newline is kept. In RTF, a {\b ...} group becomes bold, and \par
    // starts a new paragraph.
    EXPECT_EQ(Markup("a <b> & 'c'", "text"), "a &lt;b&gt; &amp; &#39;c&#39;");
    EXPECT_EQ(Markup("uno\r\ndos\n", "text"), "uno\ndos\n");
    EXPECT_EQ(Markup(R"({\rtf1 {\b negrita}\par linea})", "rtf"),
              R"(<span weight="bold">negrita</span>)"
              "\nlinea");
}

TEST(RenderMarkupTest, PangoAcceptsTheMarkupOfAnyInput) {
    // The inputs include invalid UTF-8, a NUL, out-of-range character codes, stray closing tags
    // and damaged RTF.
    const char* inputs[] = {
        "<<<>>>&&&;;", "<p style=\"font-size:9999999pt;color:&quot;\">x</p>", "<span style=\"font-family:\\\"<>&\">y</span>",
        "\xff\xfe<b>\xc3</b>", "<b\x00>z</b>", "&#0; &#x110000; &#99999999999;", "<p><p><p></b></i></u>",
        "{\\rtf1\\u-4064?\\u55357?\\'e9{\\*\\x}}", "<li>huérfano</li>",
    };
    for (const char* input : inputs) {
        for (const char* format : {"html", "rtf", "text"}) {
            SCOPED_TRACE(testing::Message() << format << ": " << input);
            for (const render::RichParagraph& paragraph : RichTextToPangoMarkup(input, format).paragraphs) {
                const std::string& markup = paragraph.markup;
                GError* error = nullptr;
                // The length is passed along with a 0 accelerator marker. The null outputs are
                // discarded, so only the validity of the markup is checked.
                EXPECT_TRUE(pango_parse_markup(markup.c_str(), static_cast<int>(markup.size()), 0, nullptr, nullptr,
                                               nullptr, &error))
                    << (error ? error->message : "") << " in " << markup;
                g_clear_error(&error);
            }
        }
    }
}

}  // namespace
}  // namespace tarnik
