// Laid-out paragraphs (Pango layouts and glyph lines) and their least-recently-used store by key.
#include "render/RenderLayoutCache.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <span>

#include "render/RenderSupport.h"

namespace tarnik::render {

namespace {

// Where a layout of the width puts a line of the line width with the alignment, as Pango does
// (a centred line on whole units lands on a whole unit).
int AlignedOffset(int width, int lineWidth, PangoAlignment align) {
    if (width < 0 || align == PANGO_ALIGN_LEFT) return 0;
    if (align == PANGO_ALIGN_RIGHT) return width - lineWidth;
    const int offset = (width - lineWidth) / 2;
    return ((width | lineWidth) & (PANGO_SCALE - 1)) == 0 ? PANGO_UNITS_ROUND(offset) : offset;
}

}  // namespace

LaidOutLayout::~LaidOutLayout() {
    g_object_unref(layout_);
}

PangoRectangle LaidOutLayout::Extents() const {
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    return logical;
}

void LaidOutLayout::Show(cairo_t* cr, double x, double y, bool asPath) const {
    cairo_move_to(cr, x, y);
    SyncContext(cr, pango_layout_get_context(layout_));
    if (asPath) {
        pango_cairo_layout_path(cr, layout_);
    } else {
        pango_cairo_show_layout(cr, layout_);
    }
}

GlyphLine::GlyphLine(std::string text, const PangoItem& like) : text_(std::move(text)) {
    const int length = static_cast<int>(text_.size());
    run_.item = pango_item_copy(const_cast<PangoItem*>(&like));
    run_.item->offset = 0;
    run_.item->length = length;
    run_.item->num_chars = static_cast<int>(g_utf8_strlen(text_.data(), length));
    run_.glyphs = pango_glyph_string_new();
    pango_shape_with_flags(text_.data(), length, text_.data(), length, &run_.item->analysis, run_.glyphs, PANGO_SHAPE_NONE);
}

GlyphLine::~GlyphLine() {
    pango_glyph_string_free(run_.glyphs);
    pango_item_free(run_.item);
}

std::shared_ptr<const GlyphLine> GlyphLine::Shape(std::string text, const PangoItem& like, int width, PangoAlignment align) {
    std::shared_ptr<GlyphLine> line(new GlyphLine(std::move(text), like));
    // A character the font lacks would take another font in a layout.
    const std::span glyphs(line->run_.glyphs->glyphs, line->run_.glyphs->num_glyphs);
    if (std::any_of(glyphs.begin(), glyphs.end(), [](const PangoGlyphInfo& glyph) { return (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0; }))
        return nullptr;
    PangoRectangle logical;
    pango_glyph_string_extents(line->run_.glyphs, line->run_.item->analysis.font, nullptr, &logical);
    if (width >= 0 && logical.width > width) return nullptr;
    line->logical_ = PangoRectangle{AlignedOffset(width, logical.width, align), 0, logical.width, logical.height};
    // The run is drawn from the line's top left, as a layout is: Cairo keeps the current point in
    // fixed point, so moving to the baseline instead could round a glyph onto another pixel row.
    for (PangoGlyphInfo& glyph : glyphs) {
        glyph.geometry.x_offset += line->logical_.x;
        glyph.geometry.y_offset -= logical.y;
    }
    return line;
}

void GlyphLine::Show(cairo_t* cr, double x, double y, bool asPath) const {
    cairo_move_to(cr, x, y);
    if (asPath) {
        pango_cairo_glyph_string_path(cr, run_.item->analysis.font, run_.glyphs);
    } else {
        pango_cairo_show_glyph_item(cr, text_.c_str(), const_cast<PangoGlyphItem*>(&run_));
    }
}

LaidOutPtr LayoutCache::Find(std::string_view key) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->text;
}

void LayoutCache::Keep(std::string key, LaidOutPtr text) {
    if (capacity_ == 0) return;
    if (index_.size() >= capacity_) {
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
    entries_.push_front(Entry{std::move(key), std::move(text)});
    index_.emplace(entries_.front().key, entries_.begin());
    ++kept_;
}

}  // namespace tarnik::render
