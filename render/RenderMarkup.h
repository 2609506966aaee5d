// Rich-text content (HTML, RTF or plain text, as a "texto_enriquecido" record carries it) as Pango
// markup. RTF goes through the engine's RTF-to-HTML conversion first; HTML is read with a small
// tag reader:
// - b/strong, i/em, u, s/strike/del, sup and sub, and the style attribute of any tag (font-weight,
//   font-style, text-decoration, font-family, font-size in pt, px or em, color, background-color;
//   the older font tag's face and color too) become spans;
// - p, div, h1 to h6, li, blockquote, tr and the list tags break paragraphs, br breaks the line;
//   list items get a bullet (ul) or their number (ol); h1 to h6 are bold and larger;
// - white space in text collapses to one blank; entities are decoded (named ones the engine knows
//   and every numeric one); script, style and comments are dropped; unknown tags are dropped and
//   their text kept; closing tags that were never opened are ignored and open ones are closed.
// The markup comes as paragraphs (what p, div, li and the others, br and the line feeds of plain
// text separate), each with the CSS text-align of the innermost element around it that gives one,
// so that each paragraph is laid out with its own alignment.
//
// Each paragraph's markup is well formed on its own: every text byte is escaped, and the spans
// open at a paragraph break are closed before it and opened again after it. Bytes that are not
// well-formed UTF-8 become U+FFFD. Linear in the input; nothing here throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnik::render {

struct RichParagraph {
    std::string markup;
    std::string align;  // "left", "center", "right", "justify" or "" (not given)
};

// The paragraphs of a rich text in order; there is always at least one.
struct RichMarkup {
    std::vector<RichParagraph> paragraphs;
};

// The markup of content in format "rtf", "html" or anything else (plain text).
RichMarkup RichTextToPangoMarkup(std::string_view content, std::string_view format);

// Text with every byte outside a well-formed UTF-8 sequence, and every NUL, as U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace tarnik::render
