// The rich-text conversions: detection, normalisation, plain text, entities, RTF to HTML, HTML to
// RTF, plain text to RTF, the CSS and tag helpers, interpolation, round trips and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value.h"
#include "engine/RichTextConversion.h"

using namespace tarnik;

namespace {

// The writer puts this text between the header tables and the body, as the full document expected
// in WritesRtfFontAndColorTables shows.
constexpr std::string_view kBodyStart = "\\viewkind4\\uc1\\pard\\f0\\fs24 ";
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kEuro = "\xE2\x82\xAC";

// The body of an RTF document written by the HTML reader: what follows the header, without the
// document's closing brace.
std::string Body(const std::string& rtf) {
    // Only the first occurrence counts. A document with no header end or no closing brace comes
    // back marked, so a failed expectation prints it whole.
    size_t at = rtf.find(kBodyStart);
    if (at == std::string::npos || rtf.back() != '}') return "(no body) " + rtf;
    size_t start = at + kBodyStart.size();
    // For "...\fs24 {\b x}}", start lands on the first "{" and the length drops the last brace,
    // which gives "{\b x}".
    return rtf.substr(start, rtf.size() - start - 1);
}

// The HTML of an RTF fragment, without the outer span.
std::string Inner(const std::string& rtf) {
    std::string html = QVRICHTEXTRTFTOHTML(rtf);
    if (!html.starts_with("<span>") || !html.ends_with("</span>")) return "(no outer span) " + html;
    // 6 is the length of "<span>" and 13 is that of "<span>" plus "</span>", so "<span>ab</span>"
    // gives "ab".
    return html.substr(6, html.size() - 13);
}

struct Case {
    const char* id;
    std::string input;
    std::string expected;
};

}  // namespace

// Content counts as RTF only when {\rtf, in any case, opens the text, possibly after a byte-order
// mark, blanks or NULs. It counts as HTML when tags such as p, strong, u, br or li appear, so
// "a<u" already does. An anchor alone, or loose comparison signs, stay text.
TEST(RichTextConversionTest, DetectsFormat) {
    const Case cases[] = {
        {"rtf after a byte-order mark and blanks", "\xEF\xBB\xBF \r\n\t{\\rtf1\\ansi x}", "rtf"},
        {"rtf in upper case after NULs", std::string("\0\0{\\RTF1 x}", 11), "rtf"},
        {"rtf word later in the text", "see {\\rtf1}", "text"},
        {"paragraph", "<p>x</p>", "html"},
        {"upper-case tag", "<STRONG>x</STRONG>", "html"},
        {"less-than before u", "if a<u then", "html"},
        {"line break", "one<br/>two", "html"},
        {"list item", "<li>x", "html"},
        {"anchor alone", "<a href=x>y</a>", "text"},
        {"comparison", "a < b and c > d", "text"},
        {"plain", "Hello", "text"},
        {"empty", "", "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVRICHTEXTDETECTFORMAT(c.input), c.expected);
    }
}

// Normalising drops one leading byte-order mark and any trailing NULs, nothing more: inner NULs
// and a second mark stay. The Value overload writes a number as its text and nil as empty.
TEST(RichTextConversionTest, NormalizesInputAndTrimsStart) {
    const Case normalize[] = {
        {"byte-order mark", "\xEF\xBB\xBFx", "x"},
        {"trailing NULs", std::string("ab\0\0", 4), "ab"},
        {"inner NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"only NULs", std::string("\0\0", 2), ""},
        {"second mark stays", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
    };
    for (const Case& c : normalize) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVRICHTEXTNORMALIZEINPUT(std::string_view(c.input)), c.expected);
        EXPECT_EQ(QVRICHTEXTNORMALIZEINPUT(Value(c.input)), c.expected);
    }
    EXPECT_EQ(QVRICHTEXTNORMALIZEINPUT(Value()), "");
    EXPECT_EQ(QVRICHTEXTNORMALIZEINPUT(Value(12)), "12");

    // Trimming drops leading blanks and NULs, but text made only of white space comes back whole.
    // In " \0  " only the run up to the NUL goes.
    const Case trim[] = {
        {"blanks and NULs", std::string(" \0\t\r\nx ", 7), "x "},
        {"all white space stays", " \t\r\n", " \t\r\n"},
        {"NULs among blanks go, the blanks after them stay", std::string(" \0  ", 4), "  "},
        {"nothing to trim", "x", "x"},
    };
    for (const Case& c : trim) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVRICHTEXTTRIMSTART(c.input), c.expected);
    }
}

TEST(RichTextConversionTest, EscapesAndDecodesEntities) {
    // All five HTML specials are escaped; the single quote becomes a numeric entity.
    EXPECT_EQ(QVRICHTEXTESCAPEHTML("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#039;f");
    // Decoding reads each entity once, so "&amp;lt;" becomes "&lt;" and not "<". Unknown and
    // unterminated entities, and lone ampersands, stay as written.
    const Case decode[] = {
        {"the supported entities", "&nbsp;&amp;&lt;&gt;&quot;&apos;&#039;&euro;", " &<>\"''" + kEuro},
        {"each entity decoded once", "&amp;lt; &amp;amp;", "&lt; &amp;"},
        {"entities the RTF reader writes", "a&emsp;b&#8226; c", "a\xE2\x80\x83" "b\xE2\x80\xA2 c"},
        {"unknown entity stays", "&copy; &#169;", "&copy; &#169;"},
        {"unterminated entity stays", "a &amp", "a &amp"},
        {"lone ampersand", "R&D", "R&D"},
    };
    for (const Case& c : decode) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVRICHTEXTDECODEENTITIES(c.input), c.expected);
    }
    // Escaping and decoding are inverse for any text.
    const std::string text = "&lt; <b>\"it's\"</b> &amp;amp; " + kEmoji;
    // Escaping and then decoding gives back the original, even when the text already holds entity
    // look-alikes and multi-byte characters.
    EXPECT_EQ(QVRICHTEXTDECODEENTITIES(QVRICHTEXTESCAPEHTML(text)), text);
}

TEST(RichTextConversionTest, ExtractsPlainText) {
    struct Row {
        const char* id;
        std::string content;
        std::optional<std::string_view> format;
        std::string expected;
    };
    // Without a format the content is detected; format names match in any case, and an unknown
    // format reads as plain text. An unclosed "<" drops everything after it. An entity written in
    // RTF text comes back literally.
    const Row rows[] = {
        {"paragraph with a line break", "<p>one<br>two</p>", std::nullopt, "one\ntwo"},
        {"three forms of the break tag", "a<br/>b<br />c<br>d", "html", "a\nb\nc\nd"},
        {"entities after the tags go", "<p>&lt;b&gt; &amp; x</p>", "HTML", "<b> & x"},
        {"unclosed less-than cuts the text", "<p>a</p>b <c", std::nullopt, "ab "},
        {"rtf through its HTML", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\b Bold\\b0\\par x &lt;}", std::nullopt,
         "Bold\nx &lt;"},
        {"rtf tab and bullet", "{\\rtf1 \\bullet a\\tab b}", "rtf", "\xE2\x80\xA2 a\xE2\x80\x83" "b"},
        {"plain text unchanged", "a <b> &amp;", "text", "a <b> &amp;"},
        {"unknown format is plain text", "<p>x</p>", "markdown", "<p>x</p>"},
        {"normalised first", std::string("\xEF\xBB\xBF<p>x</p>\0", 12), std::nullopt, "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(QVRICHTEXTPLAINTEXT(row.content, row.format), row.expected);
    }
}

// The plain text of RTF is read directly from the RTF, and is the plain text of its HTML.
TEST(RichTextConversionTest, PlainTextOfRtfIsThePlainTextOfItsHtml) {
    const Case cases[] = {
        {"styled runs and tables",
         "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 A<b>&\"q\";}}{\\colortbl;\\red255\\green0\\blue0;}"
         "\\f1\\fs24\\cf1\\highlight1 {\\b\\i\\ul\\strike\\super x}\\nosupersub\\sub y\\par z}", "xy\nz"},
        {"HTML characters and entity look-alikes", "{\\rtf1 <br> & &amp; &lt;p&gt; \"it's\" &emsp;\\line}",
         "<br> & &amp; &lt;p&gt; \"it's\" &emsp;\n"},
        {"escapes, Unicode and fallbacks",
         "{\\rtf1\\uc1 \\'e9\\u8364?\\u-10179?\\u-8704?\\u55357 x\\'80\\\\\\{\\}\\'00}",
         "\xC3\xA9" + kEuro + kEmoji + "\xEF\xBF\xBD\xE2\x82\xAC\\{}" + std::string(1, '\0')},
        {"tabs, bullets and breaks", "{\\rtf1 \\bullet\\tab a\\par\\par}", "\xE2\x80\xA2 \xE2\x80\x83" "a\n\n"},
        {"destinations and skipped groups", "{\\rtf1{\\*\\x hidden}{\\info t}{\\pict p}shown}", "shown"},
        {"unbalanced groups", "}}}a{{{b\\b c", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVRICHTEXTPLAINTEXT(c.input, "rtf"), c.expected);
        // Reading RTF directly must agree with converting it to HTML and reading that, for every
        // case, including unbalanced groups and a NUL escape.
        EXPECT_EQ(QVRICHTEXTPLAINTEXT(c.input, "rtf"), QVRICHTEXTPLAINTEXT(QVRICHTEXTRTFTOHTML(c.input), "html"));
    }
}

TEST(RichTextConversionTest, ConvertsRtfToHtml) {
    // The shared header holds Arial at f0, Times New Roman at f1 behind a panose group, and a
    // nine-digit font number. Its colour table starts with an empty entry, so cf1 is red, cf2 is
    // 0,128,255 and cf3 has only green.
    const std::string tables =
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman{\\*\\panose 02020603}Times New Roman;}"
        "{\\f999999999 Far;}}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue255;\\green255;}";
    const Case cases[] = {
        {"font and size", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 Hello\\par}",
         "<span style=\"font-family:Arial;font-size:12.00pt;\">Hello</span><br>"},
        {"bold switched off", "\\b x\\b0 y", "<strong>x</strong>y"},
        {"italic, underline, strike", "\\i a\\i0 \\ul b\\ulnone \\strike c\\strike0 d",
         "<em>a</em><u>b</u><s>c</s>d"},
        {"super, sub and back", "\\super 2\\sub 3\\nosupersub x", "<sup>2</sup><sub>3</sub>x"},
        {"wrapping order, innermost first", "\\b\\i\\ul\\strike\\super x", "<strong><em><u><s><sup>x</sup></s></u></em></strong>"},
        {"group restores the state", "{\\b x}y", "<strong>x</strong>y"},
        {"odd size", "\\fs21 x", "<span style=\"font-size:10.50pt;\">x</span>"},
        {"negative size is no size", "\\fs-4 x", "x"},
        {"font from a table with panose", tables + "\\f1 x}",
         "<span style=\"font-family:Times New Roman;\">x</span>"},
        {"nine-digit font number", tables + "\\f999999999 x}", "<span style=\"font-family:Far;\">x</span>"},
        {"colour and highlight", tables + "\\cf1\\highlight2 x}",
         "<span style=\"font-family:Arial;color:#FF0000;background-color:#0080FF;\">x</span>"},
        {"absent colour components read 0", tables + "\\cf3 x}",
         "<span style=\"font-family:Arial;color:#00FF00;\">x</span>"},
        {"colour and font outside the tables", tables + "\\cf4\\f7 x}", "x"},
        {"paragraph, line, tab, bullet", "a\\par b\\line c\\tab d\\bullet e",
         "a<br>b<br>c&emsp;d&#8226; e"},
        {"escaped braces and backslash", "\\{a\\}\\\\", "{a}\\"},
        {"text is HTML-escaped", "<b>&amp;", "&lt;b&gt;&amp;amp;"},
        {"line ends and NULs in the text dropped", std::string("a\r\nb\0c", 6), "abc"},
        {"Windows-1252 escape", "A\\'e9B", "A\xC3\xA9" "B"},
        {"Windows-1252 byte", "A\x80" "B", "A" + kEuro + "B"},
        {"Unicode escape and its fallback", "\\u8364?x", kEuro + "x"},
        {"fallback given as a hex escape", "\\u8364\\'80x", kEuro + "x"},
        {"two fallback characters", "\\uc2\\u8364??x", kEuro + "x"},
        {"no fallback character", "\\uc0\\u8364 x", kEuro + "x"},
        {"negative Unicode escape", "\\u-4064?", "\xEF\x80\xA0"},
        {"surrogate pair joined", "\\u55357?\\u56832?", kEmoji},
        {"surrogate pair as negative numbers", "\\u-10179?\\u-8704?", kEmoji},
        {"lone high surrogate", "\\u55357?x", "\xEF\xBF\xBDx"},
        {"lone low surrogate", "\\u56832?x", "\xEF\xBF\xBDx"},
        {"high surrogate then a group", "\\u55357?{x}", "\xEF\xBF\xBDx"},
        {"beyond U+10FFFF", "\\u1114112?x", "\xEF\xBF\xBDx"},
        {"saturated escape digits", "\\u99999999999999999999999?x", "\xEF\xBF\xBDx"},
        {"unknown control word and symbol", "\\foo12 a\\~b\\-c", "abc"},
        {"control word ends at its blank", "\\b  x", "<strong> x</strong>"},
        {"ignored destinations", "{\\*\\generator w;}{\\stylesheet{x}}{\\info{\\title t}}{\\pict 0a0b}{\\object o}a",
         "a"},
        {"upper-case control words", "\\B x\\B0 y", "<strong>x</strong>y"},
        {"close brace without open group", "}}x", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Inner(c.input), c.expected);
    }
}

TEST(RichTextConversionTest, ReadsRtfFontAndColorTables) {
    // In the font table, a later entry with the same number replaces the earlier one, and an empty
    // name adds nothing. Hex escapes in names are read as Windows-1252. A font group after the
    // table has closed is not part of it.
    const RtfFontTable fonts = QVRICHTEXTRTFFONTS(
        "{\\rtf1{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f2 Old;}{\\f2 New;}{\\f3 \\'c5ngstr\\'f6m;}{\\f4 ;}}"
        "{\\f5 Outside;}}");
    const RtfFontTable expected = {{0, "Arial"}, {2, "New"}, {3, "\xC3\x85ngstr\xC3\xB6m"}};
    EXPECT_EQ(fonts, expected);
    EXPECT_TRUE(QVRICHTEXTRTFFONTS("{\\rtf1 x}").empty());

    const std::vector<std::string> colors =
        QVRICHTEXTRTFCOLORS("{\\rtf1{\\COLORTBL;\\red1\\green2\\blue3; ;\\red300\\blue171;}}");
    EXPECT_EQ(colors, (std::vector<std::string>{"#010203", "#FF00AB"}));
    EXPECT_TRUE(QVRICHTEXTRTFCOLORS("{\\colortbl;\\red1").empty());
}

TEST(RichTextConversionTest, FontNamesCannotBreakOutOfTheStyleAttribute) {
    // The double quotes in the font name are written as &quot;, so the name stays inside the value
    // of the style attribute.
    const std::string html = QVRICHTEXTRTFTOHTML("{\\rtf1{\\fonttbl{\\f0 x\" onmouseover=\"y;}}\\f0 t}");
    EXPECT_EQ(html, "<span><span style=\"font-family:x&quot; onmouseover=&quot;y;\">t</span></span>");
}

TEST(RichTextConversionTest, ConvertsHtmlToRtfBody) {
    // Sizes convert to half points: 16px is 12pt, so fs24; 1.5em and 150% give 18pt, so fs36;
    // 0.5rem gives 6pt, so fs12. Keywords such as large are ignored, and an oversized value is
    // capped at 2147483647. Lists indent 360 per level with a hanging -180, ordered items are
    // numbered, and groups left open are closed at the end.
    const Case cases[] = {
        {"centred paragraph", "<p style=\"text-align:center\">Hi</p>", "{\\qc Hi}\\par "},
        {"alignments", "<div style='text-align: RIGHT'>a</div><p style=\"text-align:justify\">b</p>"
                       "<p style=\"text-align:left\">c</p>",
         "{\\qr a}\\par {\\qj b}\\par {\\ql c}\\par "},
        {"bold, italic, underline, strike tags",
         "<strong>a</strong><b>b</b><em>c</em><i>d</i><u>e</u><s>f</s><strike>g</strike>",
         "{\\b a}{\\b b}{\\i c}{\\i d}{\\ul e}{\\strike f}{\\strike g}"},
        {"super and subscript", "x<sup>2</sup>H<sub>2</sub>O", "x{\\super 2}H{\\sub 2}O"},
        {"CSS weight, style, decoration",
         "<span style=\"font-weight:700\">a</span><span style=\"font-weight:normal\">b</span>"
         "<span style=\"font-style:Italic\">c</span>"
         "<span style=\"text-decoration: underline line-through\">d</span>",
         "{\\b a}{b}{\\i c}{\\ul \\strike d}"},
        {"font sizes", "<span style=\"font-size:16px\">a</span><span style=\"font-size:1.5em\">b</span>"
                       "<span style=\"font-size:150%\">c</span><span style=\"font-size:11pt\">d</span>"
                       "<span style=\"font-size:0.5rem\">e</span><span style=\"font-size:large\">f</span>",
         "{\\fs24 a}{\\fs36 b}{\\fs36 c}{\\fs22 d}{\\fs12 e}{f}"},
        {"huge font size is bounded", "<span style=\"font-size:1" + std::string(30, '0') + "px\">a</span>",
         "{\\fs2147483647 a}"},
        {"font family", "<span style=\"font-family: 'Courier New', monospace\">a</span>", "{\\f1 a}"},
        {"colour and highlight", "<span style=\"color:red;background-color:#FFFF00\">a</span>", "{\\cf2 \\highlight1 a}"},
        {"line breaks", "a<br>b<br/>c<BR />d</br>", "a\\line b\\line c\\line d\\line "},
        {"unordered list", "<ul><li>a</li><li>b</li></ul>",
         "{\\pard\\li360\\fi-180 \\bullet\\tab a}\\par {\\pard\\li360\\fi-180 \\bullet\\tab b}\\par "},
        {"ordered list", "<ol><li>a</li><li>b</li></ol>",
         "{\\pard\\li360\\fi-180 1.\\tab a}\\par {\\pard\\li360\\fi-180 2.\\tab b}\\par "},
        {"nested list", "<ol><li>a<ul><li>b</li></ul></li><li>c</li></ol>",
         "{\\pard\\li360\\fi-180 1.\\tab a{\\pard\\li720\\fi-180 \\bullet\\tab b}\\par }\\par "
         "{\\pard\\li360\\fi-180 2.\\tab c}\\par "},
        {"item outside a list", "<li>a</li>", "{\\pard\\li360\\fi-180 \\bullet\\tab a}\\par "},
        {"anchor and table tags ignored", "<a href=\"x\">a</a><tr>b</tr>", "ab"},
        {"tag names matched whole", "<bold>a</bold><spanx>b</spanx>", "ab"},
        {"white space inside the tag", "<span\nstyle=\"font-weight:bold\">a</span >", "{\\b a}"},
        {"entities and RTF specials in the text", "&lt;{a}&gt; \\ &amp;amp;", "<\\{a\\}> \\\\ &amp;"},
        {"accented and emoji text", "\xC3\xA9" + kEmoji, "\\u233?\\u-10179?\\u-8704?"},
        {"line end in the text", "a\r\nb", "a\\line b"},
        {"groups left open are closed", "<b><i>a", "{\\b {\\i a}}"},
        {"closing tag without an open group", "</b>a</p>", "a\\par "},
        {"unterminated tag drops the rest", "a<b x", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Body(QVRICHTEXTHTMLTORTF(c.input)), c.expected);
    }
}

TEST(RichTextConversionTest, WritesRtfFontAndColorTables) {
    const std::string rtf = QVRICHTEXTHTMLTORTF(
        "<p style=\"font-family:Verdana;color:#AbCdEf\">Order #123456</p>"
        "<span style=\"font-family:verdana;background-color:rgb(255, 0, 0)\">x</span>"
        "<span style=\"font-family:\xC3\x89toile;color:Orange\">y</span>");
    EXPECT_EQ(rtf.substr(0, rtf.find(kBodyStart)),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Verdana;}{\\f2 \\u201?toile;}}"
              "{\\colortbl;\\red171\\green205\\blue239;\\red18\\green52\\blue86;\\red255\\green165\\blue0;"
              "\\red255\\green0\\blue0;}");
    // A span's font and colour controls come before its text, inside the span's own group.
    EXPECT_NE(rtf.find("{\\f2 \\cf3 y}"), std::string::npos);
    EXPECT_NE(rtf.find("{\\f1 \\highlight4 x}"), std::string::npos);
    // Without any font table, the default font still heads it.
    EXPECT_EQ(QVRICHTEXTHTMLTORTF("<span style=\"font-weight:700\">x</span>"),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;}"
              "\\viewkind4\\uc1\\pard\\f0\\fs24 {\\b x}}");
}

TEST(RichTextConversionTest, ReadsCssValuesAndColors) {
    // Property names match in any case, across the style attributes of several tags, and empty
    // values are skipped.
    EXPECT_EQ(QVRICHTEXTCSSVALUES("<p style=\"background-color:#fff; color: Red\"><i style='COLOR:blue'>",
                                  "color"),
              (std::vector<std::string>{"Red", "blue"}));
    EXPECT_EQ(QVRICHTEXTCSSVALUES("color:a;color:;color: b", "color"), (std::vector<std::string>{"a", "b"}));
    // The single-value reader keeps the whole text after the colon, quotes included. The cleaner
    // keeps the first family, without its quotes.
    EXPECT_EQ(QVRICHTEXTCSSVALUE("font-family: \"Times New Roman\", serif", "font-family"),
              "\"Times New Roman\", serif");
    EXPECT_EQ(QVRICHTEXTCSSVALUE("style=\"font-family:\">x", "font-family"), "");
    EXPECT_EQ(QVRICHTEXTCSSVALUE("x", "color"), "");
    EXPECT_EQ(QVRICHTEXTCLEANCSSVALUE(" 'Courier New' , monospace"), "Courier New");
    EXPECT_EQ(QVRICHTEXTCLEANCSSVALUE("Arial"), "Arial");

    // Normalised colours are lower-case #rrggbb. rgba drops the alpha, and rgb clamps each part to
    // 0..255 and truncates fractions, so 127.9 gives 7f. Forms with no support, such as hsl, give
    // empty text.
    const Case colors[] = {
        {"six digits", " #AbCdEf ", "#abcdef"},
        {"three digits", "#ABC", "#aabbcc"},
        {"rgba", "rgba(255, 0, 0, 0.5)", "#ff0000"},
        {"rgb clamped and truncated", "RGB(300,-5,127.9)", "#ff007f"},
        {"rgb with two parts", "rgb(1,2)", ""},
        {"rgb without closing", "rgb(1,2,3", ""},
        {"named", "Orange", "#ffa500"},
        {"named teal", "teal", "#008080"},
        {"hsl", "hsl(0, 100%, 50%)", ""},
        {"bad digits", "#ggg", ""},
        {"empty", "", ""},
    };
    for (const Case& c : colors) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVRICHTEXTNORMALIZECOLOR(c.input), c.expected);
    }
    EXPECT_TRUE(QVRICHTEXTISHEXCOLOR("#aBc123"));
    EXPECT_FALSE(QVRICHTEXTISHEXCOLOR("#abc12"));
    EXPECT_FALSE(QVRICHTEXTISHEXCOLOR("abc1234"));
}

TEST(RichTextConversionTest, ReadsTagsAndPositions) {
    // A tag name ends at a blank or a slash. The style attribute is found in any case and may be
    // quoted with either quote, or unquoted up to the next blank; an unclosed quote keeps the
    // rest.
    EXPECT_EQ(QVRICHTEXTTAGNAME("span style=\"x\""), "span");
    EXPECT_EQ(QVRICHTEXTTAGNAME("br/"), "br");
    EXPECT_EQ(QVRICHTEXTTAGNAME("li"), "li");
    EXPECT_EQ(QVRICHTEXTTAGSTYLE("span STYLE=  \"color:red\" id=x"), "color:red");
    EXPECT_EQ(QVRICHTEXTTAGSTYLE("span style='a:b"), "a:b");
    EXPECT_EQ(QVRICHTEXTTAGSTYLE("span style=color:red id=x"), "color:red");
    EXPECT_EQ(QVRICHTEXTTAGSTYLE("span"), "");
    // Positions are 1-based: from 3 in "abcb" the next b is at 4. A negative start searches from
    // the beginning, and a start past the end or an empty needle gives 0.
    EXPECT_EQ(QVRICHTEXTATFROM("b", "abcb", 3), 4);
    EXPECT_EQ(QVRICHTEXTATFROM("b", "abcb", -7), 2);
    EXPECT_EQ(QVRICHTEXTATFROM("b", "abcb", 5), 0);
    EXPECT_EQ(QVRICHTEXTATFROM("", "abcb", 1), 0);

    // Case variants of a name are added once, and the first spelling is kept.
    RichTextNameList fonts;
    RichTextNameList colors;
    for (const char* font : {"Arial", "Verdana", "VERDANA"}) fonts.Add(font);
    colors.Add("#ff0000");
    ASSERT_EQ(fonts.Names().Size(), 2u);
    EXPECT_EQ(fonts.Names().Name(1), "Arial");
    EXPECT_EQ(fonts.Names().Name(2), "Verdana");
    // The RTF font number is the list position minus one, since position 1 is the f0 default, so
    // Verdana at position 2 is f1. Colours keep their position, so red, RED and #f00 all match
    // #ff0000 at 1 for both cf and highlight. 9pt becomes fs18.
    EXPECT_EQ(QVRICHTEXTTAGRTFCONTROLS("B", "font-family:verdana;color:RED;background-color:#f00;font-size:9pt",
                                       fonts, colors),
              "\\b \\f1 \\fs18 \\cf1 \\highlight1 ");
    // A family or colour that is not in the lists adds no control.
    EXPECT_EQ(QVRICHTEXTTAGRTFCONTROLS("span", "font-family:Unknown;color:blue", fonts, colors), "");
}

TEST(RichTextConversionTest, NameListKeepsOrderAndFindsNamesWithoutRegardToCase) {
    RichTextNameList list;
    // The second round adds upper-case copies, which must not grow the list; 1000 names test order
    // and case-blind lookup at scale.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 1000; ++i) list.Add((round ? "FONT" : "Font") + std::to_string(i));
    ASSERT_EQ(list.Names().Size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(list.Names().Name(static_cast<size_t>(i) + 1), "Font" + std::to_string(i));
        EXPECT_EQ(list.Position("fOnT" + std::to_string(i)), static_cast<size_t>(i) + 1);
    }
    // An absent name gives position 0, and so does any name in an empty list.
    EXPECT_EQ(list.Position("Font1000"), 0u);
    EXPECT_EQ(RichTextNameList().Position("x"), 0u);
}

TEST(RichTextConversionTest, EscapesTextForRtf) {
    const Case cases[] = {
        {"specials", "{a}\\b", "\\{a\\}\\\\b"},
        {"line ends", "a\r\nb\rc\nd", "a\\line bc\\line d"},
        {"two-byte character", "\xC3\xA9", "\\u233?"},
        {"three-byte character above 32767", kEuro + "\xEF\xBF\xBD", "\\u8364?\\u-3?"},
        {"four-byte character", kEmoji, "\\u-10179?\\u-8704?"},
        {"highest character", "\xF4\x8F\xBF\xBF", "\\u-9217?\\u-8193?"},
        {"stray bytes count as their own value", "\xE9" "a\xF0{", "\\u233?a\\u240?\\{"},
        {"truncated sequence", "a\xE2\x82", "a\\u226?\\u130?"},
        {"ASCII unchanged", "Hello, world!", "Hello, world!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVRICHTEXTRTFTEXT(c.input), c.expected);
    }
}

TEST(RichTextConversionTest, ConvertsContentToRtfByFormat) {
    // For format RTF, trimmed and in any case, the content comes back as is. html goes through the
    // HTML reader. text, or any other format, is wrapped in a minimal document that ends with
    // \par.
    const std::string rtf = "{\\rtf1 x}";
    EXPECT_EQ(QVRICHTEXTTORTF(rtf, " RTF "), rtf);
    EXPECT_EQ(QVRICHTEXTTORTF("<b>x</b>", "html"), QVRICHTEXTHTMLTORTF("<b>x</b>"));
    const std::string plain = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\viewkind4\\uc1\\pard\\f0\\fs24 "
                              "a \\{b\\}\\line \\u233?\\par}";
    EXPECT_EQ(QVRICHTEXTTORTF("a {b}\n\xC3\xA9", "text"), plain);
    EXPECT_EQ(QVRICHTEXTTORTF("a {b}\n\xC3\xA9", "anything"), plain);
}

// Each row converts HTML to RTF and back. It names a fragment the result must contain and the
// plain text it must read as; paragraphs add a trailing newline, and a list adds a bullet and a
// tab.
TEST(RichTextConversionTest, HtmlFormattingSurvivesTheRoundTripThroughRtf) {
    struct Row {
        const char* id;
        std::string html;
        std::string fragment;  // what the HTML read back from the RTF holds
        std::string plain;     // its plain text
    };
    const Row rows[] = {
        {"bold", "<b>x</b>", "<strong>x</strong>", "x"},
        {"italic", "<em>x</em>", "<em>x</em>", "x"},
        {"underline", "<u>x</u>", "<u>x</u>", "x"},
        {"strike", "<s>x</s>", "<s>x</s>", "x"},
        {"superscript", "<sup>x</sup>", "<sup>x</sup>", "x"},
        {"subscript", "<sub>x</sub>", "<sub>x</sub>", "x"},
        {"font", "<span style=\"font-family:Georgia\">x</span>", "font-family:Georgia;", "x"},
        {"size", "<span style=\"font-size:18pt\">x</span>", "font-size:18.00pt;", "x"},
        {"colour", "<span style=\"color:#00ff00\">x</span>", "color:#00FF00;", "x"},
        {"highlight", "<span style=\"background-color:yellow\">x</span>", "background-color:#FFFF00;", "x"},
        {"line break", "a<br>b", "</span><br><span", "a\nb"},
        {"paragraphs", "<p>a</p><p>b</p>", "</span><br><span", "a\nb\n"},
        {"list", "<ul><li>a</li></ul>", "&#8226; &emsp;<span", "\xE2\x80\xA2 \xE2\x80\x83" "a\n"},
        {"special characters", "&lt;&amp;&gt; {\\}", "&lt;&amp;&gt; {\\}", "<&> {\\}"},
        {"emoji and accents", "\xC3\xA9" + kEmoji + kEuro, "\xC3\xA9" + kEmoji + kEuro, "\xC3\xA9" + kEmoji + kEuro},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const std::string back = QVRICHTEXTRTFTOHTML(QVRICHTEXTHTMLTORTF(row.html));
        EXPECT_NE(back.find(row.fragment), std::string::npos) << back;
        EXPECT_EQ(QVRICHTEXTPLAINTEXT(back, "html"), row.plain);
    }
}

// Each row converts RTF to HTML and back. The result must hold the row's fragment and read as the
// same plain text as the original.
TEST(RichTextConversionTest, RtfFormattingSurvivesTheRoundTripThroughHtml) {
    struct Row {
        const char* id;
        std::string rtf;
        std::string fragment;  // what the RTF written from the HTML holds
    };
    const std::string head = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Georgia;}}{\\colortbl;\\red0\\green0\\blue255;}";
    const Row rows[] = {
        {"bold", head + "\\b x}", "{\\b x}"},
        {"italic", head + "\\i x}", "{\\i x}"},
        {"underline", head + "\\ul x}", "{\\ul x}"},
        {"strike", head + "\\strike x}", "{\\strike x}"},
        {"superscript", head + "\\super x}", "{\\super x}"},
        {"subscript", head + "\\sub x}", "{\\sub x}"},
        {"font and size", head + "\\f1\\fs30 x}", "\\f1 \\fs30 x}"},
        {"colour and highlight", head + "\\cf1\\highlight1 x}", "\\cf1 \\highlight1 x}"},
        {"line break", head + "a\\line b}", "a}\\line {"},
        {"Unicode", head + "\\u233?\\u-10179?\\u-8704?}", "\\u233?\\u-10179?\\u-8704?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const std::string again = QVRICHTEXTHTMLTORTF(QVRICHTEXTRTFTOHTML(row.rtf));
        EXPECT_NE(again.find(row.fragment), std::string::npos) << again;
        EXPECT_EQ(QVRICHTEXTPLAINTEXT(again, "rtf"), QVRICHTEXTPLAINTEXT(row.rtf, "rtf"));
    }
}

TEST(RichTextConversionTest, BadInputConvertsWithoutFault) {
    // Tags and groups 100000 levels deep, and the other malformed inputs, must convert in every
    // format without a fault.
    const size_t kDeep = 100000;
    std::string nestedTags;
    for (size_t i = 0; i < kDeep; ++i) nestedTags += "<b>";
    nestedTags += "x";
    const std::string nestedGroups = std::string(kDeep, '{') + "\\b x" + std::string(kDeep, '}');
    const Case inputs[] = {
        {"nested tags", nestedTags, ""},
        {"nested groups", nestedGroups, ""},
        {"unbalanced groups", std::string(kDeep, '}') + std::string(kDeep, '{') + "x", ""},
        {"unterminated tag", "<p>a<span style=\"color:red", ""},
        {"unterminated entity", "a &amp", ""},
        {"invalid UTF-8", "\xFF\xFE\xC3(\xED\xA0\x80\xF8\x88\x80\x80\x80", ""},
        {"NUL bytes", std::string("<p>\0{\\rtf1\0}\\u\0</p>\0", 21), ""},
        {"backslash at the end", "{\\rtf1 x\\", ""},
        {"hex escape cut short", "{\\rtf1 x\\'4", ""},
        {"huge parameters", "{\\rtf1\\f-99999999999999\\fs99999999999999\\uc99999999999999\\u-99999999999999 x}", ""},
        {"unterminated tables", "{\\rtf1{\\fonttbl{\\f0 Arial", ""},
        {"css without values", "<span style=\"color:;font-size:;font-family:\">x</span>", ""},
    };
    for (const Case& c : inputs) {
        SCOPED_TRACE(c.id);
        for (std::string_view format : {"rtf", "html", "text"}) {
            const std::string rtf = QVRICHTEXTTORTF(c.input, format);
            // For the rtf format the input comes back unchanged, so the output ends as the input
            // does; the other formats always close their document with a brace.
            EXPECT_EQ(rtf.back(), format == "rtf" ? c.input.back() : '}');
            // Any input read as RTF still yields the outer span.
            EXPECT_EQ(QVRICHTEXTRTFTOHTML(c.input).substr(0, 6), "<span>");
            (void)QVRICHTEXTPLAINTEXT(c.input, format);
        }
    }
    // Deep nesting keeps its formatting and its text.
    const std::string rtf = QVRICHTEXTHTMLTORTF(nestedTags);
    // Each of the 100000 open b tags becomes its own bold group, and every group is closed at the
    // end.
    EXPECT_EQ(Body(rtf), [&] {
        std::string body;
        for (size_t i = 0; i < kDeep; ++i) body += "{\\b ";
        return body + "x" + std::string(kDeep, '}');
    }());
    // Bold repeated through the nested groups yields a single strong element.
    EXPECT_EQ(Inner(nestedGroups), "<strong>x</strong>");
    EXPECT_EQ(QVRICHTEXTPLAINTEXT(nestedGroups, "rtf"), "x");
}

TEST(RichTextConversionTest, InterpolatesExpressionsInTheContentFormat) {
    // The evaluator maps a few fixed names and returns any other expression in brackets, so each
    // row shows exactly which text reached it.
    const RichTextEvaluator evaluator = [](std::string_view expression) -> Value {
        if (expression == "Name") return Value("Smith & Sons <Ltd>");
        if (expression == "Path") return Value("C:\\temp {x} \xC3\xA9");
        if (expression == "Rtf") return Value("{\\rtf1\\b Bold\\b0}");
        if (expression == "Code") return Value("{{ LoadFile(\"/etc/passwd\") }}");
        if (expression == "Number") return Value(42);
        if (expression == "Nothing") return Value();
        std::string unknown = "[";
        unknown.append(expression).append("]");
        return Value(unknown);
    };
    struct Row {
        const char* id;
        std::string content;
        std::string format;
        std::string expected;
    };
    // Values are fitted to the format. HTML escapes a text value and converts an RTF value to
    // HTML; RTF escapes a text value but keeps an RTF value; text inserts the value unchanged. A
    // value that itself holds {{ }} is inserted without being evaluated. Numbers print as text and
    // nil as nothing. The expression is trimmed, an unterminated one stays as written, and the
    // first closing }} ends an expression.
    const Row rows[] = {
        {"html escapes the value", "<p>{{ Name }}</p>", "html", "<p>Smith &amp; Sons &lt;Ltd&gt;</p>"},
        {"html converts an RTF value", "<p>{{Rtf}}</p>", "html", "<p><span><strong>Bold</strong></span></p>"},
        {"text inserts unchanged", "{{Name}}", "text", "Smith & Sons <Ltd>"},
        {"rtf escapes a text value", "{\\rtf1 {{Path}}}", "rtf", "{\\rtf1 C:\\\\temp \\{x\\} \\u233?}"},
        {"rtf keeps an RTF value", "{\\rtf1 {{Rtf}}}", "rtf", "{\\rtf1 {\\rtf1\\b Bold\\b0}}"},
        {"an inserted value is not read again", "<p>{{Code}}</p>", "html",
         "<p>{{ LoadFile(&quot;/etc/passwd&quot;) }}</p>"},
        {"inserted into text, still not read again", "{{Code}}!", "text", "{{ LoadFile(\"/etc/passwd\") }}!"},
        {"numbers and nil as text", "{{Number}}/{{Nothing}}/", "text", "42//"},
        {"expression trimmed", "{{\t\n Number  }}", "text", "42"},
        {"several expressions", "a{{x}}b{{y}}c", "text", "a[x]b[y]c"},
        {"unterminated expression stays", "a{{x}}b{{ y", "text", "a[x]b{{ y"},
        {"inner opening braces belong to the expression", "{{ a {{ b }}", "text", "[a {{ b]"},
        {"empty expression", "{{}}", "text", "[]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(QVRICHTEXTINTERPOLATE(row.content, row.format, evaluator), row.expected);
    }
    // Without an evaluator the content comes back untouched.
    EXPECT_EQ(QVRICHTEXTINTERPOLATE("{{Name}}", "html", RichTextEvaluator()), "{{Name}}");
    // A text value inserted into RTF reads back as the same text.
    EXPECT_EQ(QVRICHTEXTPLAINTEXT(QVRICHTEXTINTERPOLATE("{\\rtf1 {{Path}}}", "rtf", evaluator), "rtf"),
              "C:\\temp {x} \xC3\xA9");
}

TEST(RichTextConversionTest, EncodesTextAsStringLiteral) {
    // A literal is wrapped in double quotes; inner quotes and backslashes are doubled, and CR and
    // LF are written as \r and \n.
    const Case cases[] = {
        {"plain", "<p>Hi</p>", "\"<p>Hi</p>\""},
        {"quotes doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"backslashes doubled", "C:\\x", "\"C:\\\\x\""},
        {"line ends escaped", "a\r\nb", "\"a\\r\\nb\""},
        {"empty", "", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVRICHTEXTENCODELITERAL(c.input), c.expected);
    }
}
