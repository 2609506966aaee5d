// The laid-out texts of one document, so that a text met again (a column header, a page footer,
// a quantity) is drawn from what was laid out for it instead of being shaped again.
//
// A paragraph is kept under a key that holds everything it was made of: the text, its fonts and
// attributes, its width, wrapping, alignment and line spacing (RenderText.cpp builds it). The
// cache keeps the kLayoutCacheEntries paragraphs used most recently and drops the least recently
// used past that, so what it holds never grows with the document. Its paragraphs belong to the one
// Pango context the document is drawn with; a Pango layout drawn after that context changed (a
// rotated record) is laid out again by Pango on its next use.
//
// Failure channel: none; nothing here fails or throws.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnik::render {

// A paragraph of text laid out for drawing.
class LaidOutText {
public:
    virtual ~LaidOutText() = default;
    // The logical extents in Pango units, from the point it is drawn at (its top left).
    virtual PangoRectangle Extents() const = 0;
    // Draws it from (x, y): filled with the current source, or added to the path as outlines.
    virtual void Show(cairo_t* cr, double x, double y, bool asPath) const = 0;
};

using LaidOutPtr = std::shared_ptr<const LaidOutText>;

// A Pango layout as a laid-out paragraph.
class LaidOutLayout final : public LaidOutText {
public:
    explicit LaidOutLayout(PangoLayout* layout) : layout_(layout) {}  // takes the caller's reference
    ~LaidOutLayout() override;
    LaidOutLayout(const LaidOutLayout&) = delete;
    LaidOutLayout& operator=(const LaidOutLayout&) = delete;

    PangoLayout* Layout() const { return layout_; }
    PangoRectangle Extents() const override;
    void Show(cairo_t* cr, double x, double y, bool asPath) const override;

private:
    PangoLayout* layout_;
};

// A line of text in one font shaped straight into one glyph run, placed where a Pango layout of
// the same line would place it, without the layout's itemizing and line breaking. Only a line
// that Pango would itemize into one item of the same analysis (font, script, language) as the
// item it is shaped like, and that it would not break, draws alike. It is filled straight through
// Cairo from glyphs and clusters made once, as Pango's renderer would place and map them (so a
// PDF keeps the text each glyph shows), in the current source; its outlines go through Pango.
class GlyphLine final : public LaidOutText {
public:
    // The text shaped like the item, aligned as a layout of the width (Pango units; -1 when lines
    // are not wrapped) aligns it; null when the item's font lacks one of its characters, it is
    // wider than the width or the item runs right to left.
    static std::shared_ptr<const GlyphLine> Shape(std::string text, const PangoItem& like, int width, PangoAlignment align);

    GlyphLine(const GlyphLine&) = delete;
    GlyphLine& operator=(const GlyphLine&) = delete;
    ~GlyphLine() override;

    PangoRectangle Extents() const override { return logical_; }
    void Show(cairo_t* cr, double x, double y, bool asPath) const override;

private:
    GlyphLine(std::string text, const PangoItem& like);

    // The glyphs to fill, placed from the point the line is drawn at, and the text bytes each
    // cluster of them shows.
    void MakeCairoGlyphs();

    std::string text_;
    PangoGlyphItem run_{};
    PangoRectangle logical_{};  // x: the alignment's offset
    std::vector<cairo_glyph_t> glyphs_;
    std::vector<cairo_text_cluster_t> clusters_;
};

// The most paragraphs a cache keeps: a few pages' worth of texts, some kilobytes each.
constexpr size_t kLayoutCacheEntries = 2048;

class LayoutCache {
public:
    explicit LayoutCache(size_t capacity = kLayoutCacheEntries) : capacity_(capacity) {}
    LayoutCache(const LayoutCache&) = delete;
    LayoutCache& operator=(const LayoutCache&) = delete;

    // The paragraph kept under key (it becomes the most recently used), or null.
    LaidOutPtr Find(std::string_view key);
    // Keeps the paragraph under key (which must not be kept already), dropping the least recently
    // used one when full.
    void Keep(std::string key, LaidOutPtr text);

    size_t Size() const { return index_.size(); }
    // The paragraphs kept so far, dropped ones included.
    int64_t Kept() const { return kept_; }

private:
    struct Entry {
        std::string key;
        LaidOutPtr text;
    };
    using Entries = std::list<Entry>;  // most recently used first

    size_t capacity_;
    Entries entries_;
    std::unordered_map<std::string_view, Entries::iterator> index_;  // views of the entries' keys
    int64_t kept_ = 0;
};

}  // namespace tarnik::render
