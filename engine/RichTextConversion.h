// The rich-text conversion functions: input normalisation, format detection ("rtf", "html",
// "text"), plain-text extraction, HTML escaping and entity decoding, RTF to HTML (a small RTF
// reader keeping character formatting, font and colour tables and Unicode escapes), HTML to RTF
// (a small HTML reader for a fixed set of tags and inline CSS properties), plain text to RTF, and
// the double-brace interpolation of expressions into content.
//
// Text inside is UTF-8. RTF is written with the Windows-1252 code page declared and every
// non-ASCII character as a "\u" escape (characters above U+FFFF as a UTF-16 surrogate pair); bytes
// of RTF input that are not ASCII are read as Windows-1252. Positions are 1-based where a function
// returns one.
//
// Every conversion accepts any bytes and runs in time linear in its input: unknown tags, control
// words and destinations are dropped, unbalanced groups are closed or left open, an unterminated
// tag ends the conversion. Nesting state lives on the heap, font tables are sparse, so no input
// exhausts the machine stack or allocates by the size of a number it holds. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/name_index.h"
#include "core/value.h"

namespace tarnik {

// ---- Shared text functions ----

// A string unchanged, nil as "", any other value as its text; then a leading UTF-8 byte-order
// mark and every trailing NUL byte removed.
std::string QVRICHTEXTNORMALIZEINPUT(const Value& value);
std::string QVRICHTEXTNORMALIZEINPUT(std::string_view text);
// Without its leading NUL, TAB, LF, CR and blank bytes; a text made only of blanks, TABs, LFs and
// CRs comes back unchanged.
std::string_view QVRICHTEXTTRIMSTART(std::string_view text) noexcept;
// "rtf" when the normalised text begins, after its leading blanks and case aside, with "{\rtf";
// "html" when it holds one of the opening tag starts the editors write ("<p", "<span", "<u", ...);
// "text" otherwise.
std::string_view QVRICHTEXTDETECTFORMAT(std::string_view content);
// The plain text of content in the given format ("rtf", "html", anything else plain text), or in
// the detected one when none is given. Line-break tags give the platform's end of line, tags are
// removed (an unclosed "<" cuts the text), entities decoded.
std::string QVRICHTEXTPLAINTEXT(std::string_view content, std::optional<std::string_view> format = std::nullopt);
// "&", "<", ">", the double and the single quote as "&amp;", "&lt;", "&gt;", "&quot;", "&#039;".
std::string QVRICHTEXTESCAPEHTML(std::string_view text);
// Decodes "&nbsp;" (a blank), "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#039;", "&euro;"
// and the two entities the RTF reader writes, "&emsp;" and "&#8226;". Each entity is decoded
// once: "&amp;lt;" gives "&lt;". Other entities stay as written.
std::string QVRICHTEXTDECODEENTITIES(std::string_view text);
// The 1-based position of needle in text at or after start (a start below 1 counts as 1), 0 when
// absent or when needle is "".
int64_t QVRICHTEXTATFROM(std::string_view needle, std::string_view text, int64_t start) noexcept;

// ---- RTF to HTML ----

// The character state of the RTF reader, saved at every "{" and restored at its "}".
struct RtfCharState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool sup = false;
    bool sub = false;
    bool skip = false;        // the group is a destination, not text
    int64_t font = 0;         // font number
    int64_t size = 0;         // half-points; 0 when not set
    int64_t color = 0;        // colour number; 0 automatic
    int64_t background = 0;   // highlight colour number; 0 none
    int64_t uc = 1;           // fallback characters after a Unicode escape

    bool operator==(const RtfCharState&) const = default;
};

// Font names by font number. Sparse, so a font number of nine digits costs one entry.
using RtfFontTable = std::map<int64_t, std::string>;

// The HTML fragment of an RTF text: "<span>" + the runs of text, each wrapped in the elements and
// the styled span of its character state, "<br>" for paragraph and line breaks + "</span>".
std::string QVRICHTEXTRTFTOHTML(std::string_view rtf);
// The HTML of a pending run of text in the given state; clears the run. "" for an empty run.
std::string QVRICHTEXTRTFFLUSHRUN(std::string& run, const RtfCharState& state, const RtfFontTable& fonts,
                                  const std::vector<std::string>& colors);
// The font table of an RTF text (names in UTF-8), empty when it has none.
RtfFontTable QVRICHTEXTRTFFONTS(std::string_view rtf);
// The colour table of an RTF text as "#RRGGBB" texts, colour number N at position N (index N-1);
// the automatic entry and blank entries are not kept. Empty when it has none.
std::vector<std::string> QVRICHTEXTRTFCOLORS(std::string_view rtf);

// ---- HTML and plain text to RTF ----

// The fonts or colours of an HTML text, in the order of the RTF tables, looked up without regard to
// ASCII case: a NameIndex (names in one buffer, an open-addressing index beside them) that tries
// the name it found last and the one after it first, since a text names its fonts and colours
// again in the order it first named them. Not for use by two threads at once (the last find is
// remembered).
class RichTextNameList {
public:
    // Appends name unless it is present already.
    void Add(std::string_view name) { names_.Add(name); }
    // 1-based position of name, 0 when absent.
    size_t Position(std::string_view name) const noexcept;
    const NameIndex& Names() const noexcept { return names_; }

private:
    NameIndex names_;
    mutable size_t lastFound_ = 0;  // the position Position found last, 0 before any
};

// An RTF document of content in the given format: "rtf" content unchanged, "html" through
// QVRICHTEXTHTMLTORTF, anything else as one paragraph of plain text in Arial 12 pt.
std::string QVRICHTEXTTORTF(std::string_view content, std::string_view format);
// The RTF document of an HTML text. Text is entity-decoded; p, div, span, strong, b, em, i, u, s,
// strike, sup, sub and li open groups with their control words, br breaks the line, ul and ol
// number or bullet their items; other tags are dropped and their text kept.
std::string QVRICHTEXTHTMLTORTF(std::string_view html);
// The RTF control words of a tag: its own formatting, then that of its style attribute (weight,
// style, decoration, family, size, colour, background, alignment), each followed by a blank.
std::string QVRICHTEXTTAGRTFCONTROLS(std::string_view name, std::string_view style, const RichTextNameList& fonts,
                                     const RichTextNameList& colors);
// Every non-empty value of a CSS property anywhere in text, in order. A value runs to the next
// ";", quote, "<" or ">", except that a value beginning with a quote keeps the quoted part.
std::vector<std::string> QVRICHTEXTCSSVALUES(std::string_view text, std::string_view property);
// The first of those values, or "".
std::string QVRICHTEXTCSSVALUE(std::string_view text, std::string_view property);
// Without its quotes, trimmed, only the part before a first comma.
std::string QVRICHTEXTCLEANCSSVALUE(std::string_view value);
// A CSS colour (#rrggbb, #rgb, rgb(), rgba() or one of 17 names) as "#" and six lower-case
// hexadecimal digits, or "".
std::string QVRICHTEXTNORMALIZECOLOR(std::string_view value);
// The name of a tag from its text between "<" and ">": up to the first white space, without "/".
std::string QVRICHTEXTTAGNAME(std::string_view tag);
// The value of the tag's style attribute, or "".
std::string_view QVRICHTEXTTAGSTYLE(std::string_view tag);
// UTF-8 text escaped for RTF: braces and backslash escaped, CR dropped, LF as "\line ", other
// characters from U+0080 up as "\u" escapes followed by "?". A byte outside a well-formed UTF-8
// sequence counts as the character of its own value.
std::string QVRICHTEXTRTFTEXT(std::string_view text);
// True for "#" followed by six hexadecimal digits of either case.
bool QVRICHTEXTISHEXCOLOR(std::string_view value) noexcept;

// ---- Interpolation ----

// Evaluates the expression between "{{" and "}}" and returns its value.
using RichTextEvaluator = std::function<Value(std::string_view expression)>;

// content with every "{{ expression }}" replaced by the normalised value the evaluator returns
// for the trimmed expression, inserted in the content's format: into "html" an RTF value as its
// HTML, any other value HTML-escaped; into "rtf" an RTF value unchanged, any other value escaped
// for RTF; into "text" unchanged. Inserted values are never scanned for expressions. A "{{"
// without a closing "}}" stays as written with the rest. Without an evaluator, content unchanged.
std::string QVRICHTEXTINTERPOLATE(std::string_view content, std::string_view format,
                                  const RichTextEvaluator& evaluator);
// A text as a string-literal formula: backslashes and double quotes doubled, CR as \r, LF as \n,
// enclosed in double quotes.
std::string QVRICHTEXTENCODELITERAL(std::string_view text);

}  // namespace tarnik
