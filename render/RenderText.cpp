// Text, formatted-text and rich-text records: styles from records and runs, paragraph layouts,
// fit modes, alignment and the box around the text.
#include "render/RenderText.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "render/RenderLayoutCache.h"
#include "render/RenderMarkup.h"
#include "render/RenderShapes.h"

namespace tarnik::render {

namespace {

constexpr std::string_view kDefaultFamily = "Arial";
constexpr double kDefaultPoints = 12;
constexpr double kMinPoints = 0.5;
constexpr double kMaxPoints = 1000;
constexpr int kShrinkSteps = 10;       // halvings of the interval when shrinking to fit
constexpr double kMinShrinkScale = 0.05;

struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

struct AttrListDeleter {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
using AttrListPtr = std::unique_ptr<PangoAttrList, AttrListDeleter>;

// The style of a stretch of text.
struct TextStyle {
    std::string family{kDefaultFamily};
    double points = kDefaultPoints;
    bool bold = false, italic = false, underline = false, strike = false;
    Rgba color;
};

// The record's own style keys; a run reads the same under either name set.
enum class StyleKey : uint8_t { Family, Size, Bold, Italic, Underline, Strike, Color };

struct StyleName {
    std::string_view name;
    StyleKey key;
};

constexpr StyleName kStyleNames[] = {
    {"fuente", StyleKey::Family},       {"cFontFamily", StyleKey::Family},    {"cFontName", StyleKey::Family},
    {"tamano", StyleKey::Size},         {"nFontSize", StyleKey::Size},
    {"negrita", StyleKey::Bold},        {"lFontBold", StyleKey::Bold},
    {"cursiva", StyleKey::Italic},      {"lFontItalic", StyleKey::Italic},
    {"subrayado", StyleKey::Underline}, {"lFontUnderline", StyleKey::Underline},
    {"tachado", StyleKey::Strike},      {"lFontStrikeout", StyleKey::Strike},
    {"color", StyleKey::Color},         {"cTextColor", StyleKey::Color},
};

// The style with every key the hash holds applied (text opacity multiplies colours).
TextStyle Styled(const Value& hash, TextStyle style, double opacity) {
    for (const StyleName& entry : kStyleNames) {
        const Value* field = RecordField(hash, entry.name);
        if (!field || field->IsNil()) continue;
        const Value& v = *field;
        switch (entry.key) {
            case StyleKey::Family:
                if (std::string family = ValueString(v); !IsBlank(family)) style.family = std::move(family);
                break;
            case StyleKey::Size: style.points = Clamp(FieldNumber(field, style.points), kMinPoints, kMaxPoints); break;
            case StyleKey::Bold: style.bold = ValueBool(v); break;
            case StyleKey::Italic: style.italic = ValueBool(v); break;
            case StyleKey::Underline: style.underline = ValueBool(v); break;
            case StyleKey::Strike: style.strike = ValueBool(v); break;
            case StyleKey::Color:
                if (std::optional<Rgba> color = ParseColor(v.IsString() ? v.Str() : ValueString(v))) {
                    style.color = *color;
                    style.color.a *= opacity;
                }
                break;
        }
    }
    return style;
}

TextStyle RecordStyle(const Value& record) {
    TextStyle base;
    base.color.a = Clamp(RecordNumber(record, "opacidadTexto", 1), 0.0, 1.0);
    return Styled(record, base, base.color.a);
}

// A stretch of bytes [start, end) of the text and its style.
struct StyledSpan {
    size_t start, end;
    TextStyle style;
};

struct StyledText {
    std::string text;
    TextStyle base;
    std::vector<StyledSpan> spans;
};

// The first character boundary of text at or after at.
size_t CharBoundary(std::string_view text, size_t at) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return std::min(at, text.size());
}

// The spans of a formatted text's runs over its text (see the header).
std::vector<StyledSpan> RunSpans(const Value& runs, std::string_view text, const TextStyle& base) {
    std::vector<StyledSpan> spans;
    if (!runs.IsArray()) return spans;
    size_t position = 0;
    std::optional<TextStyle> last;
    for (const Value& run : runs.AsArray()) {
        if (position >= text.size()) break;
        if (!run.IsHash()) continue;
        TextStyle style = Styled(run, base, base.color.a);
        size_t length = ValidUtf8(ValueString(HGet(run, "cText"))).size();
        size_t start = CharBoundary(text, position), end = CharBoundary(text, position + length);
        if (end > start) spans.push_back({start, end, style});
        position += length;
        last = std::move(style);
    }
    if (last && position < text.size()) spans.push_back({CharBoundary(text, position), text.size(), *last});
    return spans;
}

// The style's font size in Pango units, scaled.
int PangoSize(const TextStyle& style, double scale) {
    return static_cast<int>(style.points * scale * PANGO_SCALE);
}

PangoFontDescription* FontDescription(const TextStyle& style, double scale) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, style.family.c_str());
    pango_font_description_set_size(font, PangoSize(style, scale));
    pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return font;
}

guint16 Channel(double v) {
    return static_cast<guint16>(Clamp(v, 0.0, 1.0) * 65535);
}

void AddAttribute(PangoAttrList* list, PangoAttribute* attribute, size_t start, size_t end) {
    attribute->start_index = static_cast<guint>(start);
    attribute->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attribute);
}

// The attributes of one span, its indexes moved by -offset.
void AddSpanAttributes(PangoAttrList* list, const StyledSpan& span, size_t offset, double scale) {
    size_t start = span.start - offset, end = span.end - offset;
    const TextStyle& s = span.style;
    AddAttribute(list, pango_attr_family_new(s.family.c_str()), start, end);
    AddAttribute(list, pango_attr_size_new(PangoSize(s, scale)), start, end);
    AddAttribute(list, pango_attr_weight_new(s.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL), start, end);
    AddAttribute(list, pango_attr_style_new(s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL), start, end);
    AddAttribute(list, pango_attr_underline_new(s.underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE), start, end);
    AddAttribute(list, pango_attr_strikethrough_new(s.strike), start, end);
    AddAttribute(list, pango_attr_foreground_new(Channel(s.color.r), Channel(s.color.g), Channel(s.color.b)), start, end);
    AddAttribute(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, Channel(s.color.a))), start, end);
}

// How the paragraphs of a text are laid out.
struct LayoutParams {
    int width = -1;  // Pango units; -1: lines are not wrapped
    PangoWrapMode wrap = PANGO_WRAP_WORD;
    PangoAlignment align = PANGO_ALIGN_LEFT;
    bool justify = false;
    double lineSpacing = 0;  // mm
    double scale = 1;        // font-size factor (shrink)
    bool plainLines = true;  // plain lines may be shaped straight into glyphs (see PlainLine)
};

int PangoSpacing(const LayoutParams& params) {
    return static_cast<int>(params.lineSpacing * PANGO_SCALE);
}

// A new layout of the bytes [start, end) of the styled text.
LayoutPtr NewParagraphLayout(const DrawContext& dc, const StyledText& styled, size_t start, size_t end,
                             const LayoutParams& params) {
    LayoutPtr layout(NewLayout(dc));
    PangoLayout* l = layout.get();
    PangoFontDescription* font = FontDescription(styled.base, params.scale);
    pango_layout_set_font_description(l, font);
    pango_font_description_free(font);
    pango_layout_set_text(l, styled.text.data() + start, static_cast<int>(end - start));
    pango_layout_set_width(l, params.width);
    pango_layout_set_wrap(l, params.wrap);
    pango_layout_set_alignment(l, params.align);
    pango_layout_set_justify(l, params.justify);
    pango_layout_set_spacing(l, PangoSpacing(params));
    if (!styled.base.underline && !styled.base.strike && styled.spans.empty()) return layout;
    AttrListPtr attributes(pango_attr_list_new());
    const size_t length = end - start;
    if (styled.base.underline) AddAttribute(attributes.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, length);
    if (styled.base.strike) AddAttribute(attributes.get(), pango_attr_strikethrough_new(true), 0, length);
    for (const StyledSpan& span : styled.spans) {
        if (span.end <= start || span.start >= end) continue;
        StyledSpan clipped{std::max(span.start, start), std::min(span.end, end), span.style};
        AddSpanAttributes(attributes.get(), clipped, start, params.scale);
    }
    pango_layout_set_attributes(l, attributes.get());
    return layout;
}

// ---- The key of a layout in the document's layout cache: every input of NewParagraphLayout ----

template <typename T>
void AppendBytes(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void AppendText(std::string& key, std::string_view text) {
    AppendBytes(key, text.size());
    key.append(text);
}

void AppendStyle(std::string& key, const TextStyle& style, double scale) {
    AppendText(key, style.family);
    AppendBytes(key, PangoSize(style, scale));
    AppendBytes(key, static_cast<uint8_t>(style.bold | style.italic << 1 | style.underline << 2 | style.strike << 3));
}

// What a key is the key of.
enum class KeyKind : char { Paragraph = 'p', Sample = 's' };

// The key of the layout of the bytes [start, end) of the styled text: the text colour of a span
// is an attribute of the layout, the base colour is not.
std::string LayoutKey(KeyKind kind, const StyledText& styled, size_t start, size_t end, const LayoutParams& params) {
    std::string key(1, static_cast<char>(kind));
    AppendBytes(key, params.width);
    AppendBytes(key, params.wrap);
    AppendBytes(key, params.align);
    AppendBytes(key, params.justify);
    AppendBytes(key, PangoSpacing(params));
    AppendBytes(key, params.plainLines);
    AppendStyle(key, styled.base, params.scale);
    for (const StyledSpan& span : styled.spans) {
        if (span.end <= start || span.start >= end) continue;
        AppendBytes(key, std::max(span.start, start) - start);
        AppendBytes(key, std::min(span.end, end) - start);
        AppendStyle(key, span.style, params.scale);
        for (double channel : {span.style.color.r, span.style.color.g, span.style.color.b, span.style.color.a})
            AppendBytes(key, Channel(channel));
    }
    AppendText(key, std::string_view(styled.text).substr(start, end - start));
    return key;
}

LaidOutPtr LaidOut(LayoutPtr layout) {
    return std::make_shared<LaidOutLayout>(layout.release());
}

// ---- Plain lines: texts shaped straight into one glyph run (GlyphLine) ----

// Whether a character may stand on a plain line: printable ASCII and Latin letters, general
// punctuation and the euro sign, all of which Pango itemizes into one run of one script (or of
// none) without emoji, and lays out without tabs, line separators or soft hyphens.
bool PlainLineChar(gunichar c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0x24F && c != 0xAD) || (c >= 0x2010 && c <= 0x2027) ||
           c == 0x20AC;
}

// The item Pango makes of a one-character sample of the style in the script of the text (a
// Latin letter, or a digit for text without letters), from the document's cache; null when the
// sample has no run.
const PangoItem* SampleItem(const DrawContext& dc, const TextStyle& style, double scale, bool latin) {
    const StyledText sample{latin ? "A" : "0", style, {}};
    LayoutParams params;
    params.scale = scale;
    const std::string key = LayoutKey(KeyKind::Sample, sample, 0, 1, params);
    LaidOutPtr kept = dc.layouts->Find(key);
    if (!kept) {
        kept = LaidOut(NewParagraphLayout(dc, sample, 0, 1, params));
        dc.layouts->Keep(key, kept);
    }
    PangoLayoutLine* line = pango_layout_get_line_readonly(static_cast<const LaidOutLayout&>(*kept).Layout(), 0);
    if (!line || !line->runs) return nullptr;
    return static_cast<const PangoGlyphItem*>(line->runs->data)->item;
}

// The bytes [start, end) of the styled text as a plain line, or null when they are no plain line:
// one style without lines or attributes, characters PlainLineChar takes that the style's font
// has (GlyphLine::Shape tells), no white space at the end (a layout lays that out specially), no
// wider than a wrapping width.
LaidOutPtr PlainLine(const DrawContext& dc, const StyledText& styled, size_t start, size_t end, const LayoutParams& params) {
    if (!styled.spans.empty() || styled.base.underline || styled.base.strike || end <= start) return nullptr;
    const std::string_view text = std::string_view(styled.text).substr(start, end - start);
    const char* const textEnd = text.data() + text.size();
    if (g_unichar_isspace(g_utf8_get_char(g_utf8_find_prev_char(text.data(), textEnd)))) return nullptr;
    bool latin = false;
    for (const char* p = text.data(); p < textEnd; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (!PlainLineChar(c)) return nullptr;
        latin = latin || g_unichar_get_script(c) == G_UNICODE_SCRIPT_LATIN;
    }
    const PangoItem* like = SampleItem(dc, styled.base, params.scale, latin);
    return like ? GlyphLine::Shape(std::string(text), *like, params.width, params.align) : nullptr;
}

// The bytes [start, end) of the styled text laid out: what the document's cache keeps for the
// same text and settings, else a plain line or a new layout (then kept).
LaidOutPtr ParagraphLayout(const DrawContext& dc, const StyledText& styled, size_t start, size_t end,
                           const LayoutParams& params) {
    if (!dc.layouts) return LaidOut(NewParagraphLayout(dc, styled, start, end, params));
    SyncContext(dc.cr, dc.pango);
    std::string key = LayoutKey(KeyKind::Paragraph, styled, start, end, params);
    if (LaidOutPtr kept = dc.layouts->Find(key)) return kept;
    LaidOutPtr made = params.plainLines ? PlainLine(dc, styled, start, end, params) : nullptr;
    if (!made) made = LaidOut(NewParagraphLayout(dc, styled, start, end, params));
    dc.layouts->Keep(std::move(key), made);
    return made;
}

// The paragraphs of a text: one per paragraph when paragraphs are spaced, else one for all.
struct TextBlock {
    std::vector<LaidOutPtr> layouts;
    double paragraphSpacing = 0;  // mm

    double Height() const {
        double height = 0;
        for (const LaidOutPtr& layout : layouts) height += static_cast<double>(layout->Extents().height) / PANGO_SCALE;
        return height + paragraphSpacing * static_cast<double>(layouts.size() > 0 ? layouts.size() - 1 : 0);
    }
    double Width() const {
        double width = 0;
        for (const LaidOutPtr& layout : layouts)
            width = std::max(width, static_cast<double>(layout->Extents().width) / PANGO_SCALE);
        return width;
    }
};

TextBlock MakeBlock(const DrawContext& dc, const StyledText& styled, const LayoutParams& params, double paragraphSpacing) {
    TextBlock block;
    block.paragraphSpacing = paragraphSpacing;
    const std::string& text = styled.text;
    if (!(paragraphSpacing > 0)) {
        block.layouts.push_back(ParagraphLayout(dc, styled, 0, text.size(), params));
        return block;
    }
    size_t start = 0;
    while (true) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
        block.layouts.push_back(ParagraphLayout(dc, styled, start, cut, params));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return block;
}

struct AlignName {
    std::string_view name;
    PangoAlignment align;
    bool justify;
};

constexpr AlignName kAlignNames[] = {
    {"left", PANGO_ALIGN_LEFT, false},     {"izquierda", PANGO_ALIGN_LEFT, false},
    {"center", PANGO_ALIGN_CENTER, false}, {"centro", PANGO_ALIGN_CENTER, false},
    {"centrado", PANGO_ALIGN_CENTER, false}, {"right", PANGO_ALIGN_RIGHT, false},
    {"derecha", PANGO_ALIGN_RIGHT, false}, {"justify", PANGO_ALIGN_LEFT, true},
    {"justificado", PANGO_ALIGN_LEFT, true},
};

const AlignName& Alignment(std::string_view text) {
    std::string lower = AsciiLower(Trim(text));
    for (const AlignName& entry : kAlignNames)
        if (entry.name == lower) return entry;
    return kAlignNames[0];
}

// The share of free space left above the text: 0 top, 0.5 center, 1 bottom.
double VerticalFactor(std::string_view text) {
    std::string lower = AsciiLower(Trim(text));
    if (lower == "center" || lower == "middle" || lower == "centro") return 0.5;
    if (lower == "bottom" || lower == "inferior") return 1.0;
    return 0.0;
}

double HorizontalFactor(PangoAlignment align) {
    return align == PANGO_ALIGN_CENTER ? 0.5 : align == PANGO_ALIGN_RIGHT ? 1.0 : 0.0;
}

enum class FitMode : uint8_t { Wrap, Truncate, Shrink, Condense };

FitMode RecordFitMode(const Value& record) {
    std::string mode = AsciiLower(Trim(RecordText(record, "modoAjusteTexto", "wrap")));
    if (mode == "truncate") return FitMode::Truncate;
    if (mode == "shrink") return FitMode::Shrink;
    if (mode == "condense") return FitMode::Condense;
    return FitMode::Wrap;
}

// Draws the block's layouts from (x, y) down, filled with the source or as paths (shadow).
void ShowBlock(cairo_t* cr, const TextBlock& block, double x, double y, bool asPath) {
    for (const LaidOutPtr& layout : block.layouts) {
        layout->Show(cr, x, y, asPath);
        y += static_cast<double>(layout->Extents().height) / PANGO_SCALE + block.paragraphSpacing;
    }
    if (asPath) cairo_fill(cr);
}

// Lays out and draws a plain or formatted text inside its padded box.
void DrawStyledText(const DrawContext& dc, const Value& record, const Box& box, const StyledText& styled) {
    const Box content = ContentBox(record, box);
    const FitMode fit = RecordFitMode(record);
    const AlignName& alignment = Alignment(RecordText(record, "alineacion", "left"));
    LayoutParams params;
    params.align = alignment.align;
    params.justify = alignment.justify || RecordFlag(record, "ajustado", false);
    params.lineSpacing = std::max(0.0, RecordNumber(record, "interlineado", 0)) * kMmPerPoint;
    params.wrap = RecordFlag(record, "forzarParticionPalabra", false) ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_WORD;
    const bool wraps = fit == FitMode::Wrap || fit == FitMode::Shrink;
    if (wraps) params.width = static_cast<int>(content.width * PANGO_SCALE);
    const double paragraphSpacing = std::max(0.0, RecordNumber(record, "espaciadoParrafo", 0)) * kMmPerPoint;

    TextBlock block = MakeBlock(dc, styled, params, paragraphSpacing);
    if (fit == FitMode::Shrink && block.Height() > content.height) {
        double low = kMinShrinkScale, high = 1.0;
        for (int step = 0; step < kShrinkSteps; ++step) {
            params.scale = (low + high) / 2;
            (MakeBlock(dc, styled, params, paragraphSpacing).Height() > content.height ? high : low) = params.scale;
        }
        params.scale = low;
        block = MakeBlock(dc, styled, params, paragraphSpacing);
    }

    const double height = block.Height(), width = block.Width();
    double narrowing = 1.0;
    if (fit == FitMode::Condense && width > content.width && width > 0) {
        narrowing = content.width / width;
        // Pango lays a text out again under the narrowed transformation, where its glyph advances
        // come out slightly different: a narrowed text is drawn from layouts alone.
        params.plainLines = false;
        block = MakeBlock(dc, styled, params, paragraphSpacing);
    }
    double x = content.x;
    if (!wraps) x += std::max(0.0, content.width - width * narrowing) * HorizontalFactor(params.align);
    double y = content.y + std::max(0.0, content.height - height) * VerticalFactor(RecordText(record, "alineacionVertical"));

    cairo_t* cr = dc.cr;
    // Clipping costs a clip path per text in vector output: only text that overflows needs it.
    const bool overflows = width > content.width || height > content.height;
    const bool clips = (fit == FitMode::Truncate || fit == FitMode::Condense) && overflows;
    // The record is drawn in a state of its own (DrawRecord): only a clip or a narrowing, which
    // must not reach the rest of the record, needs one more.
    const bool ownState = clips || narrowing < 1.0;
    if (ownState) cairo_save(cr);
    if (clips) {
        cairo_rectangle(cr, content.x, content.y, content.width, content.height);
        cairo_clip(cr);
    }
    if (narrowing < 1.0) {
        cairo_translate(cr, x, 0);
        cairo_scale(cr, narrowing, 1.0);
        x = 0;
    }
    if (!RecordColor(record, "colorFondo")) {
        if (std::optional<Rgba> shadow = ShadowColor(record)) {
            double by = RecordNumber(record, "sombraTamano", 0);
            SetSource(cr, *shadow);
            ShowBlock(cr, block, x + by / narrowing, y + by, true);
        }
    }
    if (styled.base.color.a > 0) {
        SetSource(cr, styled.base.color);
        ShowBlock(cr, block, x, y, false);
    }
    if (ownState) cairo_restore(cr);
}

// The box decoration every boxed text draws before its text.
void DrawTextBox(const DrawContext& dc, const Value& record, const Box& box) {
    if (RecordColor(record, "colorFondo")) DrawBoxShadow(dc, record, box);
    DrawBoxBackground(dc, record, box);
    DrawBoxBorders(dc, record, box);
}

// One paragraph of rich text laid out at the given width with its own alignment, or null when
// Pango rejects its markup (error set).
LayoutPtr RichParagraphLayout(const DrawContext& dc, const RichParagraph& paragraph, double width, GError** error) {
    PangoAttrList* attributes = nullptr;
    char* text = nullptr;
    if (!pango_parse_markup(paragraph.markup.c_str(), static_cast<int>(paragraph.markup.size()), 0, &attributes, &text,
                            nullptr, error))
        return nullptr;
    LayoutPtr layout(NewLayout(dc));
    PangoFontDescription* font = FontDescription(TextStyle{}, 1.0);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    const AlignName& alignment = Alignment(paragraph.align);
    pango_layout_set_alignment(layout.get(), alignment.align);
    pango_layout_set_justify(layout.get(), alignment.justify);
    pango_layout_set_text(layout.get(), text, -1);
    pango_layout_set_attributes(layout.get(), attributes);
    g_free(text);
    pango_attr_list_unref(attributes);
    return layout;
}

// A rich text's paragraphs laid out one under the other; when Pango rejects the markup of one, a
// warning and the record's plain text instead.
TextBlock RichBlock(const DrawContext& dc, const Value& record, const RichMarkup& rich, double width,
                    bool plain = false) {
    TextBlock block;
    for (const RichParagraph& paragraph : rich.paragraphs) {
        GError* error = nullptr;
        LayoutPtr layout = RichParagraphLayout(dc, paragraph, width, &error);
        if (!layout && !plain) {
            dc.Warn("Texto enriquecido no valido en " + RecordId(record) + ": " + (error ? error->message : "") +
                    "; se dibuja su texto plano.");
            g_clear_error(&error);
            return RichBlock(dc, record, RichTextToPangoMarkup(RecordText(record, "plainContent"), "text"), width, true);
        }
        g_clear_error(&error);
        if (layout) block.layouts.push_back(LaidOut(std::move(layout)));
    }
    return block;
}

}  // namespace

void DrawTexto(const DrawContext& dc, const Value& record, const Box& box) {
    DrawTextBox(dc, record, box);
    StyledText styled{ValidUtf8(RecordText(record, "texto")), RecordStyle(record), {}};
    if (!styled.text.empty()) DrawStyledText(dc, record, box, styled);
}

void DrawTextoFormateado(const DrawContext& dc, const Value& record, const Box& box) {
    DrawTextBox(dc, record, box);
    StyledText styled{ValidUtf8(RecordText(record, "texto")), RecordStyle(record), {}};
    if (styled.text.empty()) return;
    styled.spans = RunSpans(HGet(record, "runs"), styled.text, styled.base);
    DrawStyledText(dc, record, box, styled);
}

void DrawTextoEnriquecido(const DrawContext& dc, const Value& record, const Box& box) {
    DrawTextBox(dc, record, box);
    std::string format = RecordText(record, "contentFormat", "text");
    Value content = HGet(record, "content");
    RichMarkup rich = content.IsString() ? RichTextToPangoMarkup(content.Str(), format)
                                         : RichTextToPangoMarkup(RecordText(record, "plainContent"), "text");
    if (std::all_of(rich.paragraphs.begin(), rich.paragraphs.end(),
                    [](const RichParagraph& paragraph) { return paragraph.markup.empty(); }))
        return;

    const Box content_box = ContentBox(record, box);
    const TextBlock block = RichBlock(dc, record, rich, content_box.width);
    double y = content_box.y + std::max(0.0, content_box.height - block.Height()) *
                                   VerticalFactor(RecordText(record, "alineacionVertical"));
    cairo_t* cr = dc.cr;
    cairo_save(cr);
    if (AsciiLower(RecordText(record, "overflow", "hidden")) != "visible") {
        cairo_rectangle(cr, content_box.x, content_box.y, content_box.width, content_box.height);
        cairo_clip(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    ShowBlock(cr, block, content_box.x, y, false);
    cairo_restore(cr);
}

void DrawCaption(const DrawContext& dc, const Value& record, std::string_view text, const Box& box, const Rgba& color) {
    StyledText styled{ValidUtf8(text), RecordStyle(record), {}};
    if (styled.text.empty()) return;
    LayoutParams params;
    params.align = PANGO_ALIGN_CENTER;
    TextBlock block = MakeBlock(dc, styled, params, 0);
    double x = box.x + (box.width - block.Width()) / 2;
    SetSource(dc.cr, color);
    ShowBlock(dc.cr, block, x, box.y, false);
}

}  // namespace tarnik::render
