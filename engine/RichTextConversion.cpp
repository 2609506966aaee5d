// The rich-text conversion functions (see RichTextConversion.h): shared text functions, the RTF
// reader that writes HTML, the HTML reader that writes RTF, and double-brace interpolation.
#include "engine/RichTextConversion.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "core/file.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"

namespace tarnik {

namespace {

// Removed only from the very start of the input by QVRICHTEXTNORMALIZEINPUT, so a leading
// byte-order mark neither reaches the output nor hides "{\rtf" from format detection.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
// The characters the RTF reader's tab and bullet entities stand for: U+2003, and U+2022 with a blank.
constexpr std::string_view kEmSpace = "\xE2\x80\x83";
// The entity table uses only its first three bytes, the bullet without the blank, while the RTF
// reader's plain text writes all four.
constexpr std::string_view kBulletAndBlank = "\xE2\x80\xA2 ";
// RTF parameters are read with saturation at this magnitude.
constexpr int64_t kMaxRtfParameter = std::numeric_limits<int32_t>::max();

// Only ASCII letters count, whatever the locale, so a control-word name ends at the first other
// byte, including any UTF-8 lead byte.
bool IsAsciiLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Only ASCII hex digits pass, which is the precondition of HexValue.
bool IsHexDigit(char c) noexcept {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Precondition: c passes IsHexDigit. 'B' lowers to 'b' and gives 'b' - 'a' + 10 = 11; any other
// byte gives a meaningless value.
int HexValue(char c) noexcept {
    if (IsDigit(c)) return c - '0';
    return AsciiLower(c) - 'a' + 10;
}

// ASCII white space only; QVRICHTEXTTAGNAME uses it to find where a tag name ends.
bool IsWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The pos <= size test runs first, so size - pos cannot wrap. A position past the end gives false
// instead of reaching a throwing substr.
bool StartsIgnoringCase(std::string_view s, size_t pos, std::string_view prefix) noexcept {
    return pos <= s.size() && s.size() - pos >= prefix.size() && EqualsIgnoringCase(s.substr(pos, prefix.size()), prefix);
}

// 0-based position of needle (lower-case) in s without regard to ASCII case, or npos.
size_t FindIgnoringCase(std::string_view s, std::string_view needle, size_t from = 0) noexcept {
    // A start past the end gives npos at once, so the iterator arithmetic below never leaves the
    // string.
    if (from > s.size()) return std::string_view::npos;
    // The comparator lowers only the character of s. An upper-case letter in the needle therefore
    // never matches, and every caller passes a lower-case needle.
    auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), needle.begin(), needle.end(),
                          [](char x, char y) { return AsciiLower(x) == y; });
    // An empty needle yields from itself, even when from equals the size, because std::search
    // returns its first iterator for an empty pattern.
    return it == s.end() && !needle.empty() ? std::string_view::npos : static_cast<size_t>(it - s.begin());
}

// Appends one Windows-1252 byte as UTF-8.
void AppendWin1252(std::string& out, char byte) {
    // ASCII bytes are copied as they are. Bytes 0x80 and above go through Win1252ToUtf8 one at a
    // time, so one input byte may become several.
    if (static_cast<unsigned char>(byte) < 0x80)
        out += byte;
    else
        out += Win1252ToUtf8(std::string_view(&byte, 1));
}

// Replaces, in one pass, each occurrence of a table's texts by its replacement.
template <size_t N>
std::string ReplaceEach(std::string_view s, const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                        char trigger) {
    // Replacements are never scanned again, so "&amp;lt;" decodes to "&lt;" and not to "<".
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        // Only positions that hold the trigger are tried against the table, so every table key
        // must begin with trigger. The text between triggers is copied as one block.
        size_t next = s.find(trigger, pos);
        if (next == std::string_view::npos) {
            out.append(s.substr(pos));
            break;
        }
        out.append(s.substr(pos, next - pos));
        pos = next;
        // The first entry whose key starts at pos wins, so the order of the table decides between
        // keys that share a start.
        auto match = std::find_if(table.begin(), table.end(),
                                  [&](const auto& entry) { return s.substr(pos).starts_with(entry.first); });
        if (match == table.end()) {
            // With no entry matching, only the trigger character is copied, and the search resumes
            // right after it.
            out += s[pos++];
        } else {
            out.append(match->second);
            pos += match->first.size();
        }
    }
    return out;
}

// The plain text of an RTF text, read in one pass (defined with the RTF reader).
std::string RtfPlainText(std::string_view rtf);

}  // namespace

// ---- Shared text functions ----

std::string QVRICHTEXTNORMALIZEINPUT(std::string_view text) {
    // Only one leading mark is removed. Trailing NULs are then cut one by one, so "a\0\0" gives
    // "a".
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return std::string(text);
}

// A string Value is used directly. Any other Value is first turned into text by ValueString and
// then normalised the same way.
std::string QVRICHTEXTNORMALIZEINPUT(const Value& value) {
    if (value.IsString()) return QVRICHTEXTNORMALIZEINPUT(value.Str());
    return QVRICHTEXTNORMALIZEINPUT(std::string_view(ValueString(value)));
}

std::string_view QVRICHTEXTTRIMSTART(std::string_view text) noexcept {
    // Leading NULs and white space go, but never so far that only white space is left.
    size_t first = text.find_first_not_of(std::string_view("\0\t\n\r ", 5));
    // For "\n\t{\rtf" the first kept character is "{", so detection sees "{\rtf" at position 0.
    if (first != std::string_view::npos) return text.substr(first);
    // When the text is nothing but blanks and NULs, the part after the last NUL is kept: "\0 \n"
    // gives " \n". With no NUL the text comes back whole.
    size_t lastNul = text.rfind('\0');
    return lastNul == std::string_view::npos ? text : text.substr(lastNul + 1);
}

std::string_view QVRICHTEXTDETECTFORMAT(std::string_view content) {
    // The names are matched as prefixes after "<", so "<section>" counts as HTML because it starts
    // with "s", and "<ul>" starts with "u".
    static constexpr std::array<std::string_view, 13> kHtmlTagStarts = {
        "p", "div", "br", "span", "strong", "em", "u", "s", "ul", "ol", "li", "sup", "sub",
    };
    std::string normalized = QVRICHTEXTNORMALIZEINPUT(content);
    std::string_view text = QVRICHTEXTTRIMSTART(normalized);
    // RTF is recognised only at the start of the trimmed text, in any letter case, and it is
    // tested before any HTML tag.
    if (StartsIgnoringCase(text, 0, "{\\rtf")) return "rtf";
    // Every "<" anywhere in the text is tried, so "1 <p 2" is taken as HTML although no tag
    // closes.
    for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
        for (std::string_view start : kHtmlTagStarts)
            if (StartsIgnoringCase(text, lt + 1, start)) return "html";
    }
    return "text";
}

std::string QVRICHTEXTPLAINTEXT(std::string_view content, std::optional<std::string_view> format) {
    std::string text = QVRICHTEXTNORMALIZEINPUT(content);
    // An explicit format is only lower-cased, not trimmed, so " html" falls through to the
    // plain-text branch.
    std::string kind = format ? AsciiLower(*format) : std::string(QVRICHTEXTDETECTFORMAT(text));
    // RTF gives the plain text of its HTML fragment, written directly.
    if (kind == "rtf") return RtfPlainText(text);
    // Any kind other than "rtf" and "html", "text" included, returns the normalised input
    // unchanged.
    if (kind != "html") return text;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBreaks = {{
        {"<br />", kEndOfLine}, {"<br/>", kEndOfLine}, {"<br>", kEndOfLine},
    }};
    // Breaks become line ends before the tags are stripped. All other tags vanish without a trace,
    // so "<p>a</p><p>b</p>" gives "ab".
    std::string broken = ReplaceEach(text, kBreaks, '<');
    std::string_view html = broken;
    std::string stripped;
    stripped.reserve(html.size());
    for (size_t pos = 0; pos < html.size();) {
        size_t lt = html.find('<', pos);
        // When no "<" follows, substr with npos takes the rest of the text.
        stripped.append(html.substr(pos, lt == std::string_view::npos ? lt : lt - pos));
        if (lt == std::string_view::npos) break;
        size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) break;  // an unclosed "<" cuts the text
        pos = gt + 1;
    }
    // Entities are decoded only after the tags are gone, so "&lt;b&gt;" survives as the text "<b>"
    // and is not stripped as a tag.
    return QVRICHTEXTDECODEENTITIES(stripped);
}

std::string QVRICHTEXTESCAPEHTML(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEscapes = {{
        {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&#039;"},
    }};
    std::string out;
    // About one extra byte is reserved per eight, room for a few escapes before the string has to
    // grow.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        // Every key is one character, so each byte is tested against the key's first character.
        // UTF-8 bytes of 0x80 and above never match and pass through unchanged.
        auto escape = std::find_if(kEscapes.begin(), kEscapes.end(), [c](const auto& e) { return e.first[0] == c; });
        if (escape == kEscapes.end())
            out += c;
        else
            out.append(escape->second);
    }
    return out;
}

std::string QVRICHTEXTDECODEENTITIES(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kEntities = {{
        {"&nbsp;", " "},
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&apos;", "'"},
        {"&#039;", "'"},
        {"&euro;", "\xE2\x82\xAC"},
        {"&emsp;", kEmSpace},
        {"&#8226;", kBulletAndBlank.substr(0, 3)},
    }};
    // Unknown entities are kept as they are: "&copy;" stays "&copy;".
    return ReplaceEach(text, kEntities, '&');
}

int64_t QVRICHTEXTATFROM(std::string_view needle, std::string_view text, int64_t start) noexcept {
    // Positions are 1-based, and a start below 1 counts as 1. For needle "b" in "abc", start 0
    // gives 2 and start 3 gives 0.
    size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
    // An empty needle, or a start more than one past the end, gives 0, the not-found value.
    if (needle.empty() || from > text.size()) return 0;
    size_t found = text.find(needle, from);
    return found == std::string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
}

// ---- RTF to HTML ----

namespace {

// A control word as the reader sees it: its name (as written), parameter and whether one was
// given; `end` is the position after it (and after the blank that ends it).
struct ControlWord {
    std::string_view name;
    // The default of 1 lets a bare "\b" read as on, since Bold tests parameter != 0, while "\b0"
    // reads as off.
    int64_t parameter = 1;
    bool hasParameter = false;
    // Position after the name, the parameter and at most one delimiting blank. It is where the
    // caller resumes.
    size_t end = 0;
};

// Reads the control word whose letters begin at pos (just after the backslash). Digits are read
// with saturation.
ControlWord ReadControlWord(std::string_view rtf, size_t pos) {
    ControlWord word;
    size_t i = pos;
    while (i < rtf.size() && IsAsciiLetter(rtf[i])) ++i;
    word.name = rtf.substr(pos, i - pos);
    bool negative = i + 1 < rtf.size() && rtf[i] == '-' && IsDigit(rtf[i + 1]);
    if (negative) ++i;
    if (i < rtf.size() && IsDigit(rtf[i])) {
        int64_t n = 0;
        // Each step is capped at the int32 maximum, so n * 10 + 9 always fits in int64.
        // "\fs99999999999" reads as 2147483647.
        for (; i < rtf.size() && IsDigit(rtf[i]); ++i) n = std::min(kMaxRtfParameter, n * 10 + (rtf[i] - '0'));
        word.parameter = negative ? -n : n;
        word.hasParameter = true;
    }
    // Only one blank belongs to the control word. A second blank is text: "\b  x" writes " x" in
    // bold.
    if (i < rtf.size() && rtf[i] == ' ') ++i;
    word.end = i;
    return word;
}

// What a control word does to the reader.
enum class RtfAction {
    // The actions of kRtfControls. Destination marks groups whose text is dropped, and Unicode is
    // handled apart from the formatting actions.
    Destination, Bold, Italic, Underline, Strike, UnderlineNone, Font, Size, Color, Highlight,
    Super, Sub, NoSuperSub, Break, Tab, Bullet, UnicodeCount, Unicode,
};

struct RtfControl {
    std::string_view name;
    RtfAction action;
};

// Whole names are compared, so "u" and "ul", or "f" and "fs", never match each other.
constexpr RtfControl kRtfControls[] = {
    {"fonttbl", RtfAction::Destination},   {"colortbl", RtfAction::Destination},
    {"stylesheet", RtfAction::Destination}, {"info", RtfAction::Destination},
    {"pict", RtfAction::Destination},      {"object", RtfAction::Destination},
    {"b", RtfAction::Bold},                {"i", RtfAction::Italic},
    {"ul", RtfAction::Underline},          {"strike", RtfAction::Strike},
    {"ulnone", RtfAction::UnderlineNone},  {"f", RtfAction::Font},
    {"fs", RtfAction::Size},               {"cf", RtfAction::Color},
    {"highlight", RtfAction::Highlight},   {"super", RtfAction::Super},
    {"sub", RtfAction::Sub},               {"nosupersub", RtfAction::NoSuperSub},
    {"par", RtfAction::Break},             {"line", RtfAction::Break},
    {"tab", RtfAction::Tab},               {"bullet", RtfAction::Bullet},
    {"uc", RtfAction::UnicodeCount},       {"u", RtfAction::Unicode},
};

// A linear, case-insensitive search. An unknown word gives nullptr; Apply still flushes the run
// for it but changes no state.
const RtfControl* FindRtfControl(std::string_view name) noexcept {
    for (const RtfControl& control : kRtfControls)
        if (EqualsIgnoringCase(name, control.name)) return &control;
    return nullptr;
}

// What the RTF reader writes: the HTML fragment of QVRICHTEXTRTFTOHTML, or the plain text that
// fragment gives (runs as they are, line ends for breaks, the characters of tabs and bullets),
// written directly without the font and colour tables.
enum class RtfOutput { Html, Plain };

// The RTF reader of QVRICHTEXTRTFTOHTML and of the plain text of RTF: one pass over the text, the
// state stack on the heap.
class RtfReader {
public:
    // Plain output writes no styling, so the font and colour tables, each found by its own scan of
    // the whole text, are read only for HTML.
    RtfReader(std::string_view rtf, RtfOutput output) : rtf_(rtf), output_(output) {
        if (output_ == RtfOutput::Plain) return;
        fonts_ = QVRICHTEXTRTFFONTS(rtf);
        colors_ = QVRICHTEXTRTFCOLORS(rtf);
    }

    std::string Convert() {
        if (output_ == RtfOutput::Plain) {
            out_.reserve(rtf_.size());
            Read();
            // Plain text gets no wrapping element and no reserve for markup.
            return std::move(out_);
        }
        // Reserved at once for the usual growth of styled runs, so the output is not copied.
        out_.reserve(rtf_.size() * 4 + 16);
        // One span wraps the whole fragment, so even empty RTF gives the single element
        // "<span></span>".
        out_ = "<span>";
        Read();
        out_ += "</span>";
        return std::move(out_);
    }

private:
    // Every byte once, then the last run.
    void Read() {
        size_t pos = 0;
        while (pos < rtf_.size()) pos = Step(pos);
        // The last run has no brace or control word after it to flush it, so it is written here.
        Flush();
    }

    // Reads what begins at pos; returns the position after it.
    size_t Step(size_t pos) {
        char c = rtf_[pos];
        // The run is flushed before the state is saved, so text before the group keeps the outer
        // formatting.
        if (c == '{') {
            Flush();
            // Groups opened without a state change between them share one entry: "{{{" pushes one
            // entry of depth 3 instead of three.
            if (!stack_.empty() && stack_.back().state == state_)
                ++stack_.back().depth;
            else
                stack_.push_back({state_, 1});
            return pos + 1;
        }
        // The state saved at the group's "{" comes back, so bold, skip and the other settings made
        // inside the group end with it. An unmatched "}" leaves the state as it is.
        if (c == '}') {
            Flush();
            if (!stack_.empty()) {
                state_ = stack_.back().state;
                // The entry is removed only when all the groups that shared it are closed.
                if (--stack_.back().depth == 0) stack_.pop_back();
            }
            return pos + 1;
        }
        if (c == '\\') return Escape(pos);
        // Braces are still counted above while skipping, so the skip set for a destination ends
        // exactly at its matching "}".
        if (state_.skip) return pos + 1;
        if (fallback_ > 0) {
            --fallback_;
        } else if (c != '\0' && c != '\n' && c != '\r') {
            AppendToRun(c);
        }
        return pos + 1;
    }

    // A backslash at pos: a control symbol or a control word.
    size_t Escape(size_t pos) {
        // A backslash as the last byte ends the reading.
        if (pos + 1 == rtf_.size()) return rtf_.size();
        char next = rtf_[pos + 1];
        // Escaped braces and backslashes become text, not grouping.
        if (next == '\\' || next == '{' || next == '}') {
            if (!state_.skip) AppendToRun(next);
            return pos + 2;
        }
        if (next == '\'') return HexEscape(pos);
        // "\*" starts a skipped destination for the rest of the group, whether or not the word
        // after it is known.
        if (next == '*') {
            Flush();
            state_.skip = true;
            return pos + 2;
        }
        // Other control symbols, such as "\~" or "\-", are dropped together with their one
        // character.
        if (!IsAsciiLetter(next)) return pos + 2;
        ControlWord word = ReadControlWord(rtf_, pos + 1);
        Apply(word);
        // word.end already lies past the blank that ends the word, so that blank is not written.
        return word.end;
    }

    // "\'hh": one Windows-1252 character, or one fallback character after a Unicode escape.
    size_t HexEscape(size_t pos) {
        // A "\'" too close to the end to hold two digits ends the reading.
        if (pos + 4 > rtf_.size()) return rtf_.size();
        // With non-hex digits only "\'" is consumed; the two characters after it are then read as
        // ordinary text.
        if (!IsHexDigit(rtf_[pos + 2]) || !IsHexDigit(rtf_[pos + 3])) return pos + 2;
        if (fallback_ > 0) {
            --fallback_;
        } else if (!state_.skip) {
            // Two hex digits form one byte: "\'e9" gives 14 * 16 + 9 = 233, which AppendWin1252
            // then converts.
            char byte = static_cast<char>(HexValue(rtf_[pos + 2]) * 16 + HexValue(rtf_[pos + 3]));
            AppendToRun(byte);
        }
        return pos + 4;
    }

    void Apply(const ControlWord& word) {
        const RtfControl* control = FindRtfControl(word.name);
        // A destination word sets skip even when the group is already skipped, so nested
        // destinations need no special case.
        if (control && control->action == RtfAction::Destination) {
            Flush();
            state_.skip = true;
            return;
        }
        // Inside a skipped group, every word but a destination is ignored, formatting included.
        if (state_.skip) return;
        // A Unicode escape adds to the run without changing the state, so the run goes on.
        if (control && control->action == RtfAction::Unicode) {
            UnicodeEscape(word.parameter);
            return;
        }
        // Flushing first writes the text so far under the old state. It also keeps order for
        // Break, Tab and Bullet, which write to out_ directly.
        Flush();
        if (control) ApplyFormatting(control->action, word.parameter);
    }

    void ApplyFormatting(RtfAction action, int64_t parameter) {
        // Size, colour, highlight and uc take no negative values; "\cf-3" reads as colour 0.
        int64_t nonNegative = std::max<int64_t>(0, parameter);
        switch (action) {
            case RtfAction::Bold: state_.bold = parameter != 0; break;
            case RtfAction::Italic: state_.italic = parameter != 0; break;
            case RtfAction::Underline: state_.underline = parameter != 0; break;
            case RtfAction::Strike: state_.strike = parameter != 0; break;
            case RtfAction::UnderlineNone: state_.underline = false; break;
            // The font number is kept as given, even if negative, and is looked up as a key of the
            // font table.
            case RtfAction::Font: state_.font = parameter; break;
            case RtfAction::Size: state_.size = nonNegative; break;
            case RtfAction::Color: state_.color = nonNegative; break;
            case RtfAction::Highlight: state_.background = nonNegative; break;
            // The comma operator sets both flags, so super and sub exclude each other.
            case RtfAction::Super: state_.sup = true, state_.sub = false; break;
            case RtfAction::Sub: state_.sub = true, state_.sup = false; break;
            case RtfAction::NoSuperSub: state_.sup = state_.sub = false; break;
            // Write appends to out_ directly, after the Flush in Apply, so a break follows the
            // text written before it.
            case RtfAction::Break: Write("<br>", kEndOfLine); break;
            case RtfAction::Tab: Write("&emsp;", kEmSpace); break;
            case RtfAction::Bullet: Write("&#8226; ", kBulletAndBlank); break;
            case RtfAction::UnicodeCount: state_.uc = nonNegative; break;
            case RtfAction::Destination:
            case RtfAction::Unicode: break;
        }
    }

    // "\uN": the character of code N (N + 65536 when negative). A high surrogate waits for the low
    // one that completes it; a surrogate left alone, or a code beyond U+10FFFF, gives U+FFFD.
    void UnicodeEscape(int64_t parameter) {
        int64_t code = parameter < 0 ? parameter + 65536 : parameter;
        bool low = code >= 0xDC00 && code <= 0xDFFF;
        // The fallback count restarts at each escape, so characters left over from an earlier
        // escape are not counted on.
        fallback_ = state_.uc;
        // The fallback between the two escapes is consumed through fallback_ before AppendToRun,
        // so it does not settle a pending high surrogate. 0xD83D then 0xDE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (highSurrogate_ && low) {
            run_.append(Utf8Encode(static_cast<uint32_t>(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (code - 0xDC00))));
            highSurrogate_ = 0;
            return;
        }
        SettleSurrogate();
        if (code >= 0xD800 && code <= 0xDBFF)
            highSurrogate_ = code;
        else if (code < 0 || code > 0x10FFFF)
            run_.append(kReplacementCharacter);
        else if (code != 0)
            run_.append(Utf8Encode(static_cast<uint32_t>(code)));  // a lone low surrogate gives U+FFFD
    }

    // A high surrogate that found no low one becomes U+FFFD in the run.
    void SettleSurrogate() {
        // Called before any other write, so a pending high surrogate is written at the place where
        // the pair was broken.
        if (!highSurrogate_) return;
        highSurrogate_ = 0;
        run_.append(kReplacementCharacter);
    }

    // Appends one byte of the text, read as Windows-1252.
    void AppendToRun(char byte) {
        // Any ordinary character ends a wait for a low surrogate.
        SettleSurrogate();
        AppendWin1252(run_, byte);
    }

    // Appends the HTML or the plain text of a break, tab or bullet.
    void Write(std::string_view html, std::string_view plain) {
        // The break, tab or bullet goes straight to the output in the form of the chosen output
        // kind.
        out_.append(output_ == RtfOutput::Html ? html : plain);
    }

    void Flush() {
        // A pending high surrogate becomes U+FFFD inside the run being written, before the state
        // that follows can change.
        SettleSurrogate();
        if (output_ == RtfOutput::Html) {
            // QVRICHTEXTRTFFLUSHRUN escapes the run and clears it, so only the plain branch clears
            // it here.
            out_ += QVRICHTEXTRTFFLUSHRUN(run_, state_, fonts_, colors_);
        } else {
            out_ += run_;
            run_.clear();
        }
    }

    std::string_view rtf_;
    RtfOutput output_;
    RtfFontTable fonts_;
    std::vector<std::string> colors_;
    // The formatting in force; it also carries skip and uc, so groups restore those as well.
    RtfCharState state_;
    // Saved states, each with the number of nested groups that saved it: a run of "{" without
    // a change between them takes one entry.
    struct SavedState {
        RtfCharState state;
        int64_t depth;
    };
    // Empty outside any group; the "}" handler never pops an empty stack.
    std::vector<SavedState> stack_;
    std::string out_;
    std::string run_;
    int64_t fallback_ = 0;
    // The pending high surrogate code, or 0 when none waits.
    int64_t highSurrogate_ = 0;
};

// The font size of a state in points with two decimals: 24 half-points give "12.00".
std::string PointsText(int64_t halfPoints) {
    // RTF sizes are in half points, so odd values give a half point: 25 gives "12.50".
    return std::to_string(halfPoints / 2) + (halfPoints % 2 ? ".50" : ".00");
}

// \cf and \highlight numbers are 1-based into the colour list; 0, the default colour, and numbers
// past the end give nullptr and no style.
const std::string* ColorAt(const std::vector<std::string>& colors, int64_t number) {
    return number >= 1 && static_cast<uint64_t>(number) <= colors.size() ? &colors[static_cast<size_t>(number - 1)]
                                                                          : nullptr;
}

// Reads the font table that starts at pos (just after "{\fonttbl"). Each "\fN" starts an entry
// whose name is the text after the first blank up to ";", leaving out control words and nested
// groups (such as the panose destination).
class FontTableReader {
public:
    FontTableReader(std::string_view rtf, size_t pos) : rtf_(rtf), pos_(pos) {}

    RtfFontTable Read() {
        // Reading starts inside "{\fonttbl", so depth 1 stands for that group, and the loop ends
        // at its closing "}".
        int64_t depth = 1;
        while (pos_ < rtf_.size() && depth > 0) {
            char c = rtf_[pos_];
            if (c == '{' || c == '}') {
                depth += c == '{' ? 1 : -1;
                ++pos_;
                // Leaving the group that holds the entry drops a name that no ";" completed.
                if (depth < entryDepth_) entry_ = Entry::None;
            } else if (c == '\\') {
                ControlSymbolOrWord(depth);
            } else {
                Text(c, depth);
                ++pos_;
            }
        }
        return std::move(fonts_);
    }

private:
    enum class Entry { None, AwaitingBlank, Name };

    void ControlSymbolOrWord(int64_t depth) {
        if (pos_ + 1 < rtf_.size() && IsAsciiLetter(rtf_[pos_ + 1])) {
            ControlWord word = ReadControlWord(rtf_, pos_ + 1);
            pos_ = word.end;
            // Only "\f" with a number, compared in exact case, starts an entry and discards any
            // unfinished name.
            if (word.name == "f" && word.hasParameter) {
                entry_ = Entry::AwaitingBlank;
                entryDepth_ = depth;
                number_ = word.parameter;
                name_.clear();
            }
            // The name starts after a blank: in "\f0\fswiss\fcharset0 Arial;" the blank ends
            // "\fcharset0", so the name is "Arial".
            bool endedByBlank = word.end > 0 && rtf_[word.end - 1] == ' ';
            if (entry_ == Entry::AwaitingBlank && endedByBlank) entry_ = Entry::Name;
            return;
        }
        // Hex escapes in a name add their raw byte; the whole name is converted from Windows-1252
        // at the ";".
        bool hex = pos_ + 3 < rtf_.size() && rtf_[pos_ + 1] == '\'' && IsHexDigit(rtf_[pos_ + 2]) &&
                   IsHexDigit(rtf_[pos_ + 3]);
        if (hex && entry_ == Entry::Name && depth == entryDepth_)
            name_ += static_cast<char>(HexValue(rtf_[pos_ + 2]) * 16 + HexValue(rtf_[pos_ + 3]));
        // Other control symbols are skipped with their one character, or four for a hex escape
        // outside a name.
        pos_ += hex ? 4 : 2;
    }

    void Text(char c, int64_t depth) {
        // A blank not consumed by a control word, as after "\f0}", also opens the name.
        if (entry_ == Entry::AwaitingBlank && c == ' ') {
            entry_ = Entry::Name;
            return;
        }
        // Text in nested groups, such as a panose destination, is left out because it lies deeper
        // than the entry.
        if (entry_ != Entry::Name || depth != entryDepth_ || c == '\n' || c == '\r' || c == '\0') return;
        if (c != ';') {
            name_ += c;
            return;
        }
        // The name is trimmed before conversion; an empty name is not stored, and a repeated font
        // number replaces the earlier name.
        std::string name = Win1252ToUtf8(Trim(name_));
        if (!name.empty()) fonts_[number_] = std::move(name);
        entry_ = Entry::None;
    }

    std::string_view rtf_;
    size_t pos_;
    RtfFontTable fonts_;
    Entry entry_ = Entry::None;
    int64_t entryDepth_ = 0;
    int64_t number_ = 0;
    std::string name_;
};

// The number after word in an entry of the colour table, limited to 0..255; 0 when absent.
int ColorComponent(std::string_view entry, std::string_view word) {
    // Only the first occurrence of the word is read, and its digits must follow it directly.
    size_t at = entry.find(word);
    if (at == std::string_view::npos) return 0;
    int64_t n = 0;
    // Each component is capped at 255: "\red300" gives 255. A word missing from the entry gives 0.
    for (size_t i = at + word.size(); i < entry.size() && IsDigit(entry[i]); ++i) n = std::min<int64_t>(255, n * 10 + (entry[i] - '0'));
    return static_cast<int>(n);
}

// Reads the text as given; QVRICHTEXTPLAINTEXT normalises it before calling here.
std::string RtfPlainText(std::string_view rtf) {
    return RtfReader(rtf, RtfOutput::Plain).Convert();
}

}  // namespace

std::string QVRICHTEXTRTFTOHTML(std::string_view rtf) {
    // The normalised copy lives until Convert returns, which the reader needs because it keeps
    // only a view of the text.
    std::string text = QVRICHTEXTNORMALIZEINPUT(rtf);
    return RtfReader(text, RtfOutput::Html).Convert();
}

std::string QVRICHTEXTRTFFLUSHRUN(std::string& run, const RtfCharState& state, const RtfFontTable& fonts,
                                  const std::vector<std::string>& colors) {
    // An empty run gives no markup, so flushes with no text between them add nothing.
    if (run.empty()) return "";
    // The text is escaped before it is wrapped, so the tags added below are not escaped.
    std::string html = QVRICHTEXTESCAPEHTML(run);
    run.clear();
    struct Wrapper {
        bool RtfCharState::*flag;
        std::string_view open;
        std::string_view close;
    };
    // Each wrapper encloses the result so far, so bold ends outermost: bold and italic "x" gives
    // "<strong><em>x</em></strong>".
    static constexpr Wrapper kWrappers[] = {
        {&RtfCharState::sup, "<sup>", "</sup>"},  {&RtfCharState::sub, "<sub>", "</sub>"},
        {&RtfCharState::strike, "<s>", "</s>"},   {&RtfCharState::underline, "<u>", "</u>"},
        {&RtfCharState::italic, "<em>", "</em>"}, {&RtfCharState::bold, "<strong>", "</strong>"},
    };
    for (const Wrapper& wrapper : kWrappers)
        if (state.*wrapper.flag) html = std::string(wrapper.open) + html + std::string(wrapper.close);
    std::string style;
    auto font = fonts.find(state.font);
    // The font name goes inside an attribute value, so it is escaped; the colours are already "#"
    // hex forms.
    if (font != fonts.end() && !font->second.empty()) style += "font-family:" + QVRICHTEXTESCAPEHTML(font->second) + ";";
    // A size of 0, the default or "\fs0", adds no font size.
    if (state.size > 0) style += "font-size:" + PointsText(state.size) + "pt;";
    if (const std::string* color = ColorAt(colors, state.color)) style += "color:" + *color + ";";
    if (const std::string* color = ColorAt(colors, state.background)) style += "background-color:" + *color + ";";
    if (style.empty()) return html;
    // Without any style the wrappers stand alone, with no extra span.
    return "<span style=\"" + style + "\">" + html + "</span>";
}

RtfFontTable QVRICHTEXTRTFFONTS(std::string_view rtf) {
    constexpr std::string_view kFontTable = "{\\fonttbl";
    // Only the first font table is read, matched in any letter case.
    size_t at = FindIgnoringCase(rtf, kFontTable);
    if (at == std::string_view::npos) return {};
    return FontTableReader(rtf, at + kFontTable.size()).Read();
}

std::vector<std::string> QVRICHTEXTRTFCOLORS(std::string_view rtf) {
    constexpr std::string_view kColorTable = "{\\colortbl";
    size_t at = FindIgnoringCase(rtf, kColorTable);
    if (at == std::string_view::npos) return {};
    // The one character after "{\colortbl" is skipped; usually it is the ";" that closes the empty
    // first entry.
    size_t start = at + kColorTable.size() + 1;
    // The table ends at the first "}" after it.
    size_t close = rtf.find('}', at);
    if (close == std::string_view::npos) return {};
    std::vector<std::string> colors;
    // A table with no entries gives an empty list, so every \cf number falls outside it.
    if (start >= close) return colors;
    for (const std::string& entry : Split(rtf.substr(start, close - start), ";")) {
        // Blank entries are left out of the list.
        if (IsBlank(entry)) continue;
        // Each entry becomes "#" and two hex digits for each of red, green and blue;
        // "\red255\green0\blue0" gives 255, 0 and 0.
        colors.push_back("#" + HexText(ColorComponent(entry, "\\red"), 2) + HexText(ColorComponent(entry, "\\green"), 2) +
                         HexText(ColorComponent(entry, "\\blue"), 2));
    }
    return colors;
}

// ---- HTML and plain text to RTF ----

size_t RichTextNameList::Position(std::string_view name) const noexcept {
    // Positions are 1-based, and 0 stands for a missing name. Each hit becomes the starting hint
    // for the next lookup.
    const size_t position = names_.PositionNear(name, lastFound_);
    if (position != 0) lastFound_ = position;
    return position;
}

namespace {

// The font table stays open so AppendRtfHeader can add its entries; \deff0 makes font 0 the
// default.
constexpr std::string_view kRtfHeaderStart = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
constexpr std::string_view kRtfBodyStart = "\\viewkind4\\uc1\\pard\\f0\\fs24 ";

struct NamedColor {
    std::string_view name;
    std::string_view hex;
};

// Only these names are recognised; any other word gives no colour.
constexpr NamedColor kNamedColors[] = {
    {"black", "#000000"},  {"silver", "#c0c0c0"}, {"gray", "#808080"},   {"white", "#ffffff"},
    {"maroon", "#800000"}, {"red", "#ff0000"},    {"purple", "#800080"}, {"fuchsia", "#ff00ff"},
    {"green", "#008000"},  {"lime", "#00ff00"},   {"olive", "#808000"},  {"yellow", "#ffff00"},
    {"navy", "#000080"},   {"blue", "#0000ff"},   {"teal", "#008080"},   {"aqua", "#00ffff"},
    {"orange", "#ffa500"},
};

// Tags that open a formatting group, with their own control words.
struct FormattingTag {
    std::string_view name;
    std::string_view controls;
};

// Block and span tags open a group with no controls of their own, so their closing tag has a "}"
// to match and their style can still apply.
constexpr FormattingTag kFormattingTags[] = {
    {"p", ""},           {"div", ""},         {"span", ""},        {"li", ""},
    {"strong", "\\b "},  {"b", "\\b "},       {"em", "\\i "},      {"i", "\\i "},
    {"u", "\\ul "},      {"s", "\\strike "},  {"strike", "\\strike "},
    {"sup", "\\super "}, {"sub", "\\sub "},
};

// An exact, case-sensitive match; callers lower-case the name first.
const FormattingTag* FindFormattingTag(std::string_view name) noexcept {
    for (const FormattingTag& tag : kFormattingTags)
        if (tag.name == name) return &tag;
    return nullptr;
}

// Matched exactly against the lower-cased value, so "normal" and "500" do not bold.
constexpr std::string_view kBoldWeights[] = {"bold", "bolder", "600", "700", "800", "900"};

struct Alignment {
    std::string_view value;
    std::string_view control;
};

// Matched exactly against the lower-cased value; a matching entry adds its control word.
constexpr Alignment kAlignments[] = {{"center", "\\qc "}, {"right", "\\qr "}, {"justify", "\\qj "}, {"left", "\\ql "}};

// The font size of a CSS value in points (px at 96 per inch, em and rem of 12 pt, % of 12 pt).
double CssFontSizePoints(std::string_view value) {
    // The unit is found by substring: with n = 16, "16px" gives 16 * 72 / 96 = 12; "1.5em" and
    // "1.5rem" give 18; "150%" gives 18; a bare or "pt" value is taken as points.
    double n = TextToNumber(value).AsDouble();
    if (value.find("px") != std::string_view::npos) return n * 72 / 96;
    if (value.find("em") != std::string_view::npos) return n * 12;
    if (value.find('%') != std::string_view::npos) return n * 12 / 100;
    return n;
}

// The position after a CSS value that begins at pos: the next ";", quote, "<" or ">". A value
// beginning with a quote runs past the quoted part, unless that quote closes nothing before the
// next tag bracket (it is then the attribute's own quote).
size_t CssValueEnd(std::string_view text, size_t pos) {
    constexpr std::string_view kEnds = ";\"'<>";
    size_t first = text.find_first_not_of(" \t", pos);
    // In style="font-family:'A B', serif" the value starts with "'", which closes before any
    // bracket, so the value runs to the '"': "'A B', serif".
    if (first != std::string_view::npos && (text[first] == '"' || text[first] == '\'')) {
        const char stops[] = {text[first], '<', '>'};
        size_t closing = text.find_first_of(std::string_view(stops, 3), first + 1);
        if (closing != std::string_view::npos && text[closing] == text[first]) pos = closing + 1;
    }
    size_t end = text.find_first_of(kEnds, pos);
    return end == std::string_view::npos ? text.size() : end;
}

// Calls visit with each non-empty value of a CSS property in text, in order, while it returns
// true. An occurrence counts at the start of the text or after ";", a blank, a TAB or a quote, so
// "color" is not found inside "background-color".
template <typename Visit>
void ForEachCssValue(std::string_view text, std::string_view property, Visit visit) {
    // The key is lower-cased because FindIgnoringCase needs a lower-case needle.
    std::string key = AsciiLower(property) + ":";
    constexpr std::string_view kBefore = "; \t\"'";
    size_t from = 0;
    while (true) {
        size_t at = FindIgnoringCase(text, key, from);
        if (at == std::string_view::npos) return;
        // "background-color:" holds "color:" after "-", which is not an allowed preceding
        // character, so the search moves on by one.
        if (at > 0 && kBefore.find(text[at - 1]) == std::string_view::npos) {
            from = at + 1;
            continue;
        }
        size_t start = at + key.size();
        size_t end = CssValueEnd(text, start);
        std::string_view value = Trim(text.substr(start, end - start));
        // An empty value is skipped without stopping the search.
        if (!value.empty() && !visit(value)) return;
        from = end;
    }
}

// The RTF colour-table entry of "#rrggbb".
std::string ColorTableEntry(std::string_view hex) {
    // Precondition: hex is "#rrggbb", which is what the colour list holds. "#ff8000" gives
    // "\red255\green128\blue0;".
    auto component = [&](size_t at) { return std::to_string(HexValue(hex[at]) * 16 + HexValue(hex[at + 1])); };
    return "\\red" + component(1) + "\\green" + component(3) + "\\blue" + component(5) + ";";
}

// Appends UTF-8 text escaped for RTF (see QVRICHTEXTRTFTEXT).
void AppendRtfText(std::string& out, std::string_view text) {
    auto unicodeEscape = [&out](uint32_t unit) {
        char digits[8];
        int64_t value = unit > 32767 ? static_cast<int64_t>(unit) - 65536 : unit;  // a signed 16-bit number
        out += "\\u";
        // Eight characters hold any value from -32768 to 32767.
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        out += '?';
    };
    for (size_t pos = 0; pos < text.size();) {
        auto byte = static_cast<unsigned char>(text[pos]);
        // The length is at least 1, so the loop always moves forward, even on a byte that starts
        // no valid sequence.
        size_t length = byte < 0x80 ? 1 : std::max<size_t>(1, Utf8SequenceLength(text, pos));
        uint32_t code = byte;
        if (length > 1) {
            // The bits of a well-formed sequence: the lead byte's low bits, six per continuation.
            code = byte & (0x7F >> length);
            for (size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
        }
        pos += length;
        if (code == '{' || code == '}' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code == '\r') {
            continue;  // line ends are written once, for the LF
        } else if (code == '\n') {
            out += "\\line ";
        } else if (code > 0xFFFF) {
            // Codes above 0xFFFF become a surrogate pair: 0x1F600 gives 0xD83D and 0xDE00, written
            // as -10179 and -8704.
            unicodeEscape(0xD800 + ((code - 0x10000) >> 10));
            unicodeEscape(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else if (code >= 0x80) {
            unicodeEscape(code);
        } else {
            out += static_cast<char>(code);
        }
    }
}

// The fonts and colours an HTML text uses, in the order of the RTF tables.
void CollectTables(std::string_view html, RichTextNameList& fonts, RichTextNameList& colors) {
    // Arial is added first so it becomes font 0, which \deff0 and the \f0 of the body start
    // select.
    fonts.Add("Arial");
    ForEachCssValue(html, "font-family", [&](std::string_view family) {
        std::string name = QVRICHTEXTCLEANCSSVALUE(family);
        if (!name.empty()) fonts.Add(name);
        return true;
    });
    // Every "#" followed by six hex digits anywhere in the HTML, text or attribute, enters the
    // colour list lower-cased.
    for (size_t hash = html.find('#'); hash != std::string_view::npos; hash = html.find('#', hash + 1)) {
        std::string_view candidate = html.substr(hash, 7);
        if (QVRICHTEXTISHEXCOLOR(candidate)) colors.Add(AsciiLower(candidate));
    }
    // The order of additions decides the table numbers that QVRICHTEXTTAGRTFCONTROLS later finds
    // by Position.
    for (std::string_view property : {"color", "background-color"}) {
        ForEachCssValue(html, property, [&](std::string_view value) {
            std::string color = QVRICHTEXTNORMALIZECOLOR(value);
            if (!color.empty()) colors.Add(color);
            return true;
        });
    }
}

// Appends the header of the RTF document with these tables.
void AppendRtfHeader(std::string& header, const RichTextNameList& fonts, const RichTextNameList& colors) {
    header += kRtfHeaderStart;
    for (size_t i = 1; i <= fonts.Names().Size(); ++i) {
        // List position i is written as font i - 1, matching the "\f" + (font - 1) of
        // QVRICHTEXTTAGRTFCONTROLS.
        header += "{\\f" + std::to_string(i - 1) + " ";
        AppendRtfText(header, fonts.Names().Name(i));
        header += ";}";
    }
    // The leading ";" is the empty default entry, so list position i is colour i, as the \cf and
    // \highlight controls use it.
    header += "}{\\colortbl;";
    for (size_t i = 1; i <= colors.Names().Size(); ++i) header += ColorTableEntry(colors.Names().Name(i));
    header += "}";
    header += kRtfBodyStart;
}

// The body writer of QVRICHTEXTHTMLTORTF: open formatting groups are counted, open lists kept on
// a heap stack.
class HtmlRtfWriter {
public:
    // Appends to document, which holds the header.
    HtmlRtfWriter(std::string& document, const RichTextNameList& fonts, const RichTextNameList& colors)
        : body_(document), fonts_(fonts), colors_(colors) {}

    void Convert(std::string_view html) {
        size_t pos = 0;
        while (pos < html.size()) {
            size_t lt = html.find('<', pos);
            std::string_view text = html.substr(pos, lt == std::string_view::npos ? lt : lt - pos);
            // Entities are decoded only when an "&" is present, which saves a copy for most text.
            if (text.find('&') == std::string_view::npos)
                AppendRtfText(body_, text);
            else
                AppendRtfText(body_, QVRICHTEXTDECODEENTITIES(text));
            if (lt == std::string_view::npos) break;
            size_t gt = html.find('>', lt);
            if (gt == std::string_view::npos) break;  // an unterminated tag drops the rest
            // Everything between "<" and ">", trimmed, goes to Tag; comments and attributes
            // included.
            Tag(Trim(html.substr(lt + 1, gt - lt - 1)));
            pos = gt + 1;
        }
        // Every group still open is closed, so unbalanced HTML still gives balanced braces.
        body_.append(static_cast<size_t>(openGroups_), '}');
    }

private:
    // counter is the number of the last item written in an ordered list.
    struct List {
        bool ordered;
        int64_t counter;
    };

    void Tag(std::string_view text) {
        bool closing = text.starts_with('/');
        if (closing) text = Trim(text.substr(1));
        std::string name = AsciiLower(QVRICHTEXTTAGNAME(text));
        // A "<br>" writes a line break whether it is written as opening or closing.
        if (name == "br") {
            body_ += "\\line ";
        } else if (name == "ul" || name == "ol") {
            if (!closing)
                lists_.push_back({name == "ol", 0});
            else if (!lists_.empty())
                lists_.pop_back();
        } else if (FindFormattingTag(name)) {
            if (closing)
                CloseGroup(name);
            else
                OpenGroup(name, QVRICHTEXTTAGSTYLE(text));
        }
    }

    // The most recent group closes whatever its name; closing tags beyond the open groups close
    // nothing.
    void CloseGroup(std::string_view name) {
        if (openGroups_ > 0) {
            body_ += '}';
            --openGroups_;
        }
        // Block tags end their paragraph even when no group was open to close.
        if (name == "p" || name == "div" || name == "li") body_ += "\\par ";
    }

    void OpenGroup(std::string_view name, std::string_view style) {
        body_ += '{';
        body_.append(QVRICHTEXTTAGRTFCONTROLS(name, style, fonts_, colors_));
        if (name == "li") {
            // Each list level indents 360 twips, at least one level; a nested item gets \li720.
            // The first line hangs back 180 twips for the marker.
            body_ += "\\pard\\li" + std::to_string(360 * std::max<size_t>(1, lists_.size())) + "\\fi-180 ";
            // Ordered items number themselves from 1 within their list: "1.\tab", "2.\tab".
            if (!lists_.empty() && lists_.back().ordered)
                body_ += std::to_string(++lists_.back().counter) + ".\\tab ";
            else
                body_ += "\\bullet\\tab ";
        }
        ++openGroups_;
    }

    std::string& body_;
    const RichTextNameList& fonts_;
    const RichTextNameList& colors_;
    std::vector<List> lists_;
    int64_t openGroups_ = 0;
};

}  // namespace

std::string QVRICHTEXTTORTF(std::string_view content, std::string_view format) {
    std::string kind = AsciiLower(Trim(format));
    // RTF is returned as given, without normalising.
    if (kind == "rtf") return std::string(content);
    if (kind == "html") return QVRICHTEXTHTMLTORTF(content);
    // Any other format is plain text: one Arial font, no colour table, escaped text and a closing
    // \par. "a\nb" ends in "a\line b\par}".
    return std::string(kRtfHeaderStart) + "{\\f0 Arial;}}" + std::string(kRtfBodyStart) + QVRICHTEXTRTFTEXT(content) +
           "\\par}";
}

std::string QVRICHTEXTHTMLTORTF(std::string_view html) {
    RichTextNameList fonts;
    RichTextNameList colors;
    // The tables are collected first because the header precedes the body and the body's controls
    // need the table positions.
    CollectTables(html, fonts, colors);
    std::string document;
    document.reserve(html.size() * 2);
    AppendRtfHeader(document, fonts, colors);
    HtmlRtfWriter(document, fonts, colors).Convert(html);
    // Closes the "{\rtf1" group opened by the header.
    document += '}';
    return document;
}

std::string QVRICHTEXTTAGRTFCONTROLS(std::string_view name, std::string_view style, const RichTextNameList& fonts,
                                     const RichTextNameList& colors) {
    std::string controls;
    // The tag's own controls come first, then those of its style.
    if (const FormattingTag* tag = FindFormattingTag(AsciiLower(name))) controls += tag->controls;
    if (IsBlank(style)) return controls;
    std::string weight = AsciiLower(QVRICHTEXTCSSVALUE(style, "font-weight"));
    if (std::find(std::begin(kBoldWeights), std::end(kBoldWeights), weight) != std::end(kBoldWeights)) controls += "\\b ";
    if (AsciiLower(QVRICHTEXTCSSVALUE(style, "font-style")) == "italic") controls += "\\i ";
    std::string decoration = AsciiLower(QVRICHTEXTCSSVALUE(style, "text-decoration"));
    if (decoration.find("underline") != std::string::npos) controls += "\\ul ";
    if (decoration.find("line-through") != std::string::npos) controls += "\\strike ";
    // The family is cleaned to its first name before the lookup; list position p is written as
    // \f(p - 1).
    if (size_t font = fonts.Position(QVRICHTEXTCLEANCSSVALUE(QVRICHTEXTCSSVALUE(style, "font-family"))))
        controls += "\\f" + std::to_string(font - 1) + " ";
    std::string size = AsciiLower(QVRICHTEXTCSSVALUE(style, "font-size"));
    if (!size.empty()) {
        // Points double into half points and are rounded: "10.5pt" gives 21 and "\fs21". Zero and
        // negative sizes add nothing.
        double halfPoints = Clamp(RoundHalfAway(CssFontSizePoints(size) * 2, 0), 0, static_cast<double>(kMaxRtfParameter));
        if (halfPoints > 0) controls += "\\fs" + std::to_string(static_cast<int64_t>(halfPoints)) + " ";
    }
    std::string color = QVRICHTEXTNORMALIZECOLOR(QVRICHTEXTCSSVALUE(style, "color"));
    // The list position is the colour number directly, since colour 0 is the empty default entry.
    if (size_t at = color.empty() ? 0 : colors.Position(color)) controls += "\\cf" + std::to_string(at) + " ";
    std::string background = QVRICHTEXTNORMALIZECOLOR(QVRICHTEXTCSSVALUE(style, "background-color"));
    if (size_t at = background.empty() ? 0 : colors.Position(background)) controls += "\\highlight" + std::to_string(at) + " ";
    std::string align = AsciiLower(QVRICHTEXTCSSVALUE(style, "text-align"));
    // Matching is exact, so "Center" is lower-cased first and "start" adds nothing.
    for (const Alignment& alignment : kAlignments)
        if (align == alignment.value) controls += alignment.control;
    return controls;
}

// Every non-empty value, in order, with "color" not found inside "background-color".
std::vector<std::string> QVRICHTEXTCSSVALUES(std::string_view text, std::string_view property) {
    std::vector<std::string> values;
    ForEachCssValue(text, property, [&](std::string_view value) {
        values.emplace_back(value);
        return true;
    });
    return values;
}

// Stops at the first non-empty value; an empty string when there is none.
std::string QVRICHTEXTCSSVALUE(std::string_view text, std::string_view property) {
    std::string first;
    ForEachCssValue(text, property, [&](std::string_view value) {
        first = value;
        return false;
    });
    return first;
}

// Quotes are removed wherever they stand, and only the first name of a list is kept: "'Times New
// Roman', serif" gives "Times New Roman".
std::string QVRICHTEXTCLEANCSSVALUE(std::string_view value) {
    std::string unquoted;
    for (char c : value)
        if (c != '"' && c != '\'') unquoted += c;
    std::string_view cleaned = Trim(unquoted);
    size_t comma = cleaned.find(',');
    return std::string(comma == std::string_view::npos ? cleaned : Trim(cleaned.substr(0, comma)));
}

std::string QVRICHTEXTNORMALIZECOLOR(std::string_view value) {
    std::string color = AsciiLower(Trim(value));
    if (QVRICHTEXTISHEXCOLOR(color)) return color;
    // The short form doubles each digit: "#abc" gives "#aabbcc".
    if (color.size() == 4 && color[0] == '#' && std::all_of(color.begin() + 1, color.end(), IsHexDigit))
        return std::string{'#', color[1], color[1], color[2], color[2], color[3], color[3]};
    size_t close = color.find(')');
    // Only the first three parts count, each clamped to 0..255 and truncated, so alpha is ignored:
    // "rgb(300, 128, 0)" gives 255, 128 and 0.
    if ((color.starts_with("rgb(") || color.starts_with("rgba(")) && close != std::string::npos) {
        size_t open = color.find('(');
        std::vector<std::string> parts = Split(std::string_view(color).substr(open + 1, close - open - 1), ",");
        // Fewer than three parts give an empty string, as an unknown colour does.
        if (parts.size() < 3) return "";
        std::string hex = "#";
        for (size_t i = 0; i < 3; ++i)
            hex += AsciiLower(HexText(static_cast<int64_t>(Clamp(TextToNumber(Trim(parts[i])).AsDouble(), 0, 255)), 2));
        return hex;
    }
    for (const NamedColor& named : kNamedColors)
        if (color == named.name) return std::string(named.hex);
    // Callers treat the empty string as no colour.
    return "";
}

std::string QVRICHTEXTTAGNAME(std::string_view tag) {
    // The name ends at the first white space, and slashes are removed: "br/" gives "br".
    size_t space = std::find_if(tag.begin(), tag.end(), IsWhiteSpace) - tag.begin();
    std::string name;
    for (char c : Trim(tag.substr(0, space)))
        if (c != '/') name += c;
    return name;
}

std::string_view QVRICHTEXTTAGSTYLE(std::string_view tag) {
    constexpr std::string_view kStyle = "style=";
    // The first "style=" in the tag, in any letter case, is used.
    size_t at = FindIgnoringCase(tag, kStyle);
    if (at == std::string_view::npos) return "";
    size_t start = tag.find_first_not_of(' ', at + kStyle.size());
    if (start == std::string_view::npos) return "";
    char quote = tag[start];
    // A quoted value runs to its matching quote, or to the end of the tag when none closes it.
    if (quote == '"' || quote == '\'') {
        size_t end = tag.find(quote, start + 1);
        return tag.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    }
    // An unquoted value ends at the next blank.
    size_t end = tag.find(' ', start);
    return tag.substr(start, end == std::string_view::npos ? end : end - start);
}

std::string QVRICHTEXTRTFTEXT(std::string_view text) {
    std::string out;
    AppendRtfText(out, text);
    return out;
}


bool QVRICHTEXTISHEXCOLOR(std::string_view value) noexcept {
    // Exactly "#" and six hex digits in either case; "#abc" does not pass.
    return value.size() == 7 && value[0] == '#' && std::all_of(value.begin() + 1, value.end(), IsHexDigit);
}

// ---- Interpolation ----

namespace {

// The text of an inserted value in the content's format.
std::string InsertedText(const std::string& value, std::string_view format) {
    bool valueIsRtf = QVRICHTEXTDETECTFORMAT(value) == "rtf";
    // For HTML, an RTF value becomes its HTML fragment and any other value is escaped.
    if (format == "html") return valueIsRtf ? QVRICHTEXTRTFTOHTML(value) : QVRICHTEXTESCAPEHTML(value);
    // For RTF, an RTF value is inserted verbatim, header included, and other values are escaped as
    // RTF text.
    if (format == "rtf") return valueIsRtf ? value : QVRICHTEXTRTFTEXT(value);
    return value;
}

}  // namespace

std::string QVRICHTEXTINTERPOLATE(std::string_view content, std::string_view format,
                                  const RichTextEvaluator& evaluator) {
    // Without an evaluator the content comes back unchanged, "{{ }}" markers included.
    if (!evaluator) return std::string(content);
    std::string out;
    out.reserve(content.size());
    size_t pos = 0;
    // Each search resumes after the last "}}", so text that an expression inserts is never read as
    // a marker.
    for (size_t open = content.find("{{"); open != std::string_view::npos; open = content.find("{{", pos)) {
        size_t close = content.find("}}", open + 2);
        // A "{{" with no "}}" after it ends the loop, and the rest is copied unchanged.
        if (close == std::string_view::npos) break;
        out.append(content.substr(pos, open - pos));
        std::string_view expression = Trim(content.substr(open + 2, close - open - 2));
        // In HTML, "Hi {{ name }}!" with name giving "A&B" yields "Hi A&amp;B!".
        out += InsertedText(QVRICHTEXTNORMALIZEINPUT(evaluator(expression)), format);
        pos = close + 2;
    }
    out.append(content.substr(pos));
    return out;
}

std::string QVRICHTEXTENCODELITERAL(std::string_view text) {
    // Quotes are doubled, backslashes doubled and line ends written as \r and \n: say "hi" becomes
    // "say ""hi""" in quotes.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEscapes = {{
        {"\\", "\\\\"}, {"\"", "\"\""}, {"\r", "\\r"}, {"\n", "\\n"},
    }};
    std::string out = "\"";
    for (char c : text) {
        auto escape = std::find_if(kEscapes.begin(), kEscapes.end(), [c](const auto& e) { return e.first[0] == c; });
        if (escape == kEscapes.end())
            out += c;
        else
            out.append(escape->second);
    }
    return out + "\"";
}

}  // namespace tarnik
