// Rich-text content as Pango markup: the HTML tag reader, its span and paragraph rules, entity
// decoding and markup escaping.
#include "render/RenderMarkup.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/number.h"
#include "core/text.h"
#include "engine/RichTextConversion.h"

namespace tarnik::render {

namespace {

constexpr double kBaseFontPoints = 12;  // what "em" and "%" sizes are relative to
constexpr int kPangoUnitsPerPoint = 1024;

// What an HTML tag does to the markup.
enum class TagKind : uint8_t {
    Inline,     // a span of its own formatting and style attribute
    Block,      // breaks the paragraph before and after
    ListItem,   // a block starting with its bullet or number
    Bullets,    // ul
    Numbers,    // ol
    LineBreak,  // br
    Void,       // no content, nothing drawn
    Skipped,    // its content is dropped (script, style)
};

struct TagRule {
    std::string_view name;
    TagKind kind;
    std::string_view attributes;  // Pango span attributes of the tag itself
};

constexpr TagRule kTagRules[] = {
    {"b", TagKind::Inline, R"( weight="bold")"},
    {"strong", TagKind::Inline, R"( weight="bold")"},
    {"i", TagKind::Inline, R"( style="italic")"},
    {"em", TagKind::Inline, R"( style="italic")"},
    {"u", TagKind::Inline, R"( underline="single")"},
    {"s", TagKind::Inline, R"( strikethrough="true")"},
    {"strike", TagKind::Inline, R"( strikethrough="true")"},
    {"del", TagKind::Inline, R"( strikethrough="true")"},
    {"sup", TagKind::Inline, R"( rise="4096" size="smaller")"},
    {"sub", TagKind::Inline, R"( rise="-2048" size="smaller")"},
    {"p", TagKind::Block, ""},
    {"div", TagKind::Block, ""},
    {"blockquote", TagKind::Block, ""},
    {"tr", TagKind::Block, ""},
    {"h1", TagKind::Block, R"( weight="bold" size="larger")"},
    {"h2", TagKind::Block, R"( weight="bold" size="larger")"},
    {"h3", TagKind::Block, R"( weight="bold" size="larger")"},
    {"h4", TagKind::Block, R"( weight="bold")"},
    {"h5", TagKind::Block, R"( weight="bold")"},
    {"h6", TagKind::Block, R"( weight="bold")"},
    {"li", TagKind::ListItem, ""},
    {"ul", TagKind::Bullets, ""},
    {"ol", TagKind::Numbers, ""},
    {"br", TagKind::LineBreak, ""},
    {"hr", TagKind::Void, ""},
    {"img", TagKind::Void, ""},
    {"meta", TagKind::Void, ""},
    {"link", TagKind::Void, ""},
    {"input", TagKind::Void, ""},
    {"script", TagKind::Skipped, ""},
    {"style", TagKind::Skipped, ""},
};

const TagRule* FindTagRule(std::string_view name) {
    for (const TagRule& rule : kTagRules)
        if (rule.name == name) return &rule;
    return nullptr;
}

// The position of needle (lower-case ASCII) in text at or after from, ASCII case aside; npos when
// absent.
size_t FindIgnoringCase(std::string_view text, std::string_view needle, size_t from) {
    for (size_t at = from; at + needle.size() <= text.size(); ++at) {
        size_t k = 0;
        while (k < needle.size() && AsciiLower(text[at + k]) == needle[k]) ++k;
        if (k == needle.size()) return at;
    }
    return std::string_view::npos;
}

constexpr std::string_view kAlignments[] = {"left", "center", "right", "justify"};

void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

std::string Escaped(std::string_view text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

// The code point of a numeric entity's digits ("#233", "#xE9"), or nothing.
std::optional<uint32_t> NumericEntity(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t code = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    return code;
}

// Text with its entities decoded once each: numeric ones to their characters, named ones the
// engine's decoder knows; others stay as written.
std::string DecodeEntities(std::string_view text) {
    constexpr size_t kLongestEntity = 12;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t semicolon = text[i] == '&' ? text.find(';', i + 1) : std::string_view::npos;
        if (semicolon == std::string_view::npos || semicolon - i > kLongestEntity) {
            out += text[i++];
            continue;
        }
        std::string_view entity = text.substr(i, semicolon - i + 1);
        if (std::optional<uint32_t> code = NumericEntity(entity.substr(1, entity.size() - 2)); code && *code != 0)
            out += Utf8Encode(*code);
        else
            out += QVRICHTEXTDECODEENTITIES(entity);
        i = semicolon + 1;
    }
    return out;
}

// Pango span attributes of a style attribute's properties.
std::string StyleAttributes(std::string_view style) {
    std::string out;
    std::string weight = AsciiLower(QVRICHTEXTCSSVALUE(style, "font-weight"));
    if (!weight.empty()) {
        bool bold = weight == "bold" || weight == "bolder" || TextToNumber(weight).AsDouble() >= 600;
        out += bold ? R"( weight="bold")" : R"( weight="normal")";
    }
    std::string fontStyle = AsciiLower(QVRICHTEXTCSSVALUE(style, "font-style"));
    if (!fontStyle.empty()) out += fontStyle == "italic" || fontStyle == "oblique" ? R"( style="italic")" : R"( style="normal")";
    std::string decoration = AsciiLower(QVRICHTEXTCSSVALUE(style, "text-decoration"));
    if (decoration.find("underline") != std::string::npos) out += R"( underline="single")";
    if (decoration.find("line-through") != std::string::npos) out += R"( strikethrough="true")";
    if (decoration == "none") out += R"( underline="none" strikethrough="false")";
    std::string family = QVRICHTEXTCLEANCSSVALUE(QVRICHTEXTCSSVALUE(style, "font-family"));
    if (!family.empty()) out += " font_family=\"" + Escaped(family) + "\"";
    std::string size = AsciiLower(QVRICHTEXTCSSVALUE(style, "font-size"));
    if (!size.empty()) {
        double number = TextToNumber(size).AsDouble();
        double points = size.ends_with("px") ? number * 0.75
                        : size.ends_with("em") ? number * kBaseFontPoints
                        : size.ends_with("%") ? number * kBaseFontPoints / 100
                                              : number;
        if (points >= 1 && points <= 1000)
            out += " size=\"" + std::to_string(static_cast<int64_t>(points * kPangoUnitsPerPoint)) + "\"";
    }
    std::string color = QVRICHTEXTNORMALIZECOLOR(QVRICHTEXTCSSVALUE(style, "color"));
    if (!color.empty()) out += " foreground=\"" + color + "\"";
    std::string background = QVRICHTEXTNORMALIZECOLOR(QVRICHTEXTCSSVALUE(style, "background-color"));
    if (!background.empty()) out += " background=\"" + background + "\"";
    return out;
}

// The value of a plain attribute of a tag (name="value", name='value' or name=value), or "".
std::string TagAttribute(std::string_view tag, std::string_view name) {
    std::string lower = AsciiLower(tag);
    std::string key = std::string(name) + "=";
    for (size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
        if (at == 0 || (lower[at - 1] != ' ' && lower[at - 1] != '\t' && lower[at - 1] != '\n')) continue;
        size_t start = at + key.size();
        if (start >= tag.size()) return "";
        char quote = tag[start];
        if (quote == '"' || quote == '\'') {
            size_t end = tag.find(quote, start + 1);
            return std::string(tag.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
        }
        size_t end = tag.find_first_of(" \t\n", start);
        return std::string(tag.substr(start, end == std::string_view::npos ? end : end - start));
    }
    return "";
}

// The older font tag's face and color as span attributes.
std::string FontTagAttributes(std::string_view tag) {
    std::string out;
    std::string face = QVRICHTEXTCLEANCSSVALUE(TagAttribute(tag, "face"));
    if (!face.empty()) out += " font_family=\"" + Escaped(face) + "\"";
    std::string color = QVRICHTEXTNORMALIZECOLOR(TagAttribute(tag, "color"));
    if (!color.empty()) out += " foreground=\"" + color + "\"";
    return out;
}

// Reads HTML and writes markup.
class HtmlMarkupWriter {
public:
    RichMarkup Convert(std::string_view html) {
        size_t i = 0;
        while (i < html.size()) {
            size_t open = html.find('<', i);
            AddText(html.substr(i, (open == std::string_view::npos ? html.size() : open) - i));
            if (open == std::string_view::npos) break;
            if (html.substr(open, 4) == "<!--") {
                size_t end = html.find("-->", open + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            size_t close = html.find('>', open + 1);
            if (close == std::string_view::npos) break;  // an unterminated tag ends the content
            i = Tag(html, html.substr(open + 1, close - open - 1), close + 1);
        }
        while (!open_.empty()) Pop();
        return RichMarkup{std::move(paragraphs_)};
    }

private:
    struct OpenElement {
        std::string name;
        std::string attributes;  // of its span; "" when it wrote none
        std::string align;       // its own text-align, else that of the element around it
        bool block;
    };

    // Handles the tag whose text (between "<" and ">") is `tag`; returns where reading goes on.
    size_t Tag(std::string_view html, std::string_view tag, size_t next) {
        bool closing = !tag.empty() && tag[0] == '/';
        std::string name = AsciiLower(QVRICHTEXTTAGNAME(tag));
        if (name.empty() || name[0] == '!' || name[0] == '?') return next;
        const TagRule* rule = FindTagRule(name);
        TagKind kind = rule ? rule->kind : TagKind::Inline;
        if (closing) {
            Close(name);
            return next;
        }
        switch (kind) {
            case TagKind::Skipped: {
                size_t end = FindIgnoringCase(html, "</" + name, next);
                return end == std::string_view::npos ? html.size() : end;
            }
            case TagKind::LineBreak: LineBreak(); return next;
            case TagKind::Void: return next;
            default: break;
        }
        bool selfClosing = tag.ends_with("/");
        bool block = kind != TagKind::Inline;
        if (block) ParagraphBreak();
        if (kind == TagKind::Bullets || kind == TagKind::Numbers) lists_.push_back(kind == TagKind::Numbers ? 1 : 0);
        std::string_view style = QVRICHTEXTTAGSTYLE(tag);
        std::string attributes = std::string(rule ? rule->attributes : "") + StyleAttributes(style);
        if (name == "font") attributes += FontTagAttributes(tag);
        if (selfClosing) return next;
        // While a paragraph break is pending, the span waits for the paragraph its text begins.
        if (!pendingBreak_) OpenSpan(attributes);
        open_.push_back({name, std::move(attributes), OwnAlignment(style), block});
        if (!pendingBreak_) written_ = open_.size();
        if (kind == TagKind::ListItem) ListMarker();
        return next;
    }

    void Close(const std::string& name) {
        for (size_t k = open_.size(); k-- > 0;) {
            if (open_[k].name != name) continue;
            while (open_.size() > k) Pop();
            return;
        }
    }

    void Pop() {
        const OpenElement& element = open_.back();
        if (written_ == open_.size()) {
            CloseSpan(element.attributes);
            --written_;
        }
        if (element.block) ParagraphBreak();
        if ((element.name == "ul" || element.name == "ol") && !lists_.empty()) lists_.pop_back();
        open_.pop_back();
    }

    void ListMarker() {
        if (lists_.empty() || lists_.back() == 0) {
            AddLiteral("\u2022 ");
        } else {
            AddLiteral(std::to_string(lists_.back()++) + ". ");
        }
    }

    void OpenSpan(std::string_view attributes) {
        if (!attributes.empty()) Markup().append("<span").append(attributes).append(">");
    }

    void CloseSpan(std::string_view attributes) {
        if (!attributes.empty()) Markup() += "</span>";
    }

    // The alignment a style attribute gives, or else the one in force around it.
    std::string OwnAlignment(std::string_view style) const {
        std::string value = AsciiLower(QVRICHTEXTCSSVALUE(style, "text-align"));
        for (std::string_view known : kAlignments)
            if (value == known) return value;
        return CurrentAlignment();
    }

    std::string CurrentAlignment() const { return open_.empty() ? std::string() : open_.back().align; }

    std::string& Markup() { return paragraphs_.back().markup; }

    // Ends the paragraph, closing the spans written in it, and starts the next with the spans of
    // every open element.
    void NewParagraph() {
        for (size_t k = written_; k-- > 0;) CloseSpan(open_[k].attributes);
        paragraphs_.push_back({"", CurrentAlignment()});
        for (const OpenElement& element : open_) OpenSpan(element.attributes);
        written_ = open_.size();
        paragraphHasText_ = false;
    }

    // Text between tags: entities decoded, white space collapsed, escaped.
    void AddText(std::string_view raw) {
        if (raw.empty()) return;
        std::string text = DecodeEntities(raw);
        std::string collapsed;
        for (char c : text) {
            bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (space) {
                if (!collapsed.empty() && collapsed.back() == ' ') continue;
                if (collapsed.empty() && (atLineStart_ || lastWasSpace_)) continue;
                collapsed += ' ';
            } else {
                collapsed += c;
            }
        }
        if (collapsed.empty()) return;
        AddLiteral(collapsed);
        lastWasSpace_ = collapsed.back() == ' ';
    }

    void AddLiteral(std::string_view text) {
        if (pendingBreak_) {
            NewParagraph();
            pendingBreak_ = false;
        }
        // A paragraph takes the alignment in force where its text begins.
        if (!paragraphHasText_) paragraphs_.back().align = CurrentAlignment();
        paragraphHasText_ = true;
        AppendEscaped(Markup(), ValidUtf8(text));
        atLineStart_ = false;
        lastWasSpace_ = false;
        hasText_ = true;
    }

    // A paragraph break before the next text, unless at the start or already at one.
    void ParagraphBreak() {
        if (hasText_ && !atLineStart_) pendingBreak_ = true;
        atLineStart_ = true;
    }

    void LineBreak() {
        if (pendingBreak_) NewParagraph();
        pendingBreak_ = false;
        NewParagraph();
        atLineStart_ = true;
        hasText_ = true;
    }

    std::vector<RichParagraph> paragraphs_{1};
    std::vector<OpenElement> open_;
    size_t written_ = 0;      // open_[0, written_) have their spans in the current paragraph
    std::vector<int> lists_;  // per open list: 0 bullets, else the next item's number
    bool paragraphHasText_ = false;
    bool pendingBreak_ = false;
    bool atLineStart_ = true;
    bool lastWasSpace_ = false;
    bool hasText_ = false;
};

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t length = c == 0 ? 0 : Utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

RichMarkup RichTextToPangoMarkup(std::string_view content, std::string_view format) {
    if (format == "rtf") return HtmlMarkupWriter().Convert(QVRICHTEXTRTFTOHTML(content));
    if (format == "html") return HtmlMarkupWriter().Convert(content);
    RichMarkup plain;
    for (std::string_view line : Split(content, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        plain.paragraphs.push_back({Escaped(ValidUtf8(line)), ""});
    }
    return plain;
}

}  // namespace tarnik::render
