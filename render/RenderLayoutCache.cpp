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
    // Glyphs drawn right to left map their clusters backwards: such text goes through a layout.
    if ((like.analysis.level & 1) != 0) return nullptr;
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
    line->MakeCairoGlyphs();
    return line;
}

// Pango's renderer places glyph i at the point drawn at plus (the advances before it + its x
// offset, its y offset) / PANGO_SCALE, skips empty glyphs, and maps each cluster (the glyphs of
// one text position, left to right) to the bytes up to the next cluster's; the same arithmetic
// here draws the same pixels and writes the same PDF text.
void GlyphLine::MakeCairoGlyphs() {
    const std::span glyphs(run_.glyphs->glyphs, run_.glyphs->num_glyphs);
    const std::span clusterOf(run_.glyphs->log_clusters, run_.glyphs->num_glyphs);
    glyphs_.reserve(glyphs.size());
    clusters_.reserve(glyphs.size());
    int advance = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const PangoGlyphInfo& glyph = glyphs[i];
        if (i == 0 || clusterOf[i] != clusterOf[i - 1]) {
            const auto next = std::find_if(clusterOf.begin() + static_cast<std::ptrdiff_t>(i), clusterOf.end(),
                                           [&](int position) { return position != clusterOf[i]; });
            const int end = next == clusterOf.end() ? static_cast<int>(text_.size()) : *next;
            clusters_.push_back(cairo_text_cluster_t{end - clusterOf[i], 0});
        }
        if (glyph.glyph != PANGO_GLYPH_EMPTY) {
            glyphs_.push_back(cairo_glyph_t{glyph.glyph, static_cast<double>(advance + glyph.geometry.x_offset) / PANGO_SCALE,
                                            static_cast<double>(glyph.geometry.y_offset) / PANGO_SCALE});
            ++clusters_.back().num_glyphs;
        }
        advance += glyph.geometry.width;
    }
}

void GlyphLine::Show(cairo_t* cr, double x, double y, bool asPath) const {
    cairo_move_to(cr, x, y);
    if (asPath) {
        pango_cairo_glyph_string_path(cr, run_.item->analysis.font, run_.glyphs);
        return;
    }
    cairo_scaled_font_t* font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run_.item->analysis.font));
    if (!font || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) return;
    // Where the current point lands after Cairo's fixed-point rounding, as Pango reads it.
    double baseX = 0, baseY = 0;
    cairo_get_current_point(cr, &baseX, &baseY);
    std::vector<cairo_glyph_t> placed(glyphs_);
    for (cairo_glyph_t& glyph : placed) {
        glyph.x = baseX + glyph.x;
        glyph.y = baseY + glyph.y;
    }
    cairo_set_scaled_font(cr, font);
    const int count = static_cast<int>(placed.size());
    if (cairo_surface_has_show_text_glyphs(cairo_get_target(cr))) {
        cairo_show_text_glyphs(cr, text_.data(), static_cast<int>(text_.size()), placed.data(), count, clusters_.data(),
                               static_cast<int>(clusters_.size()), cairo_text_cluster_flags_t{});
    } else {
        cairo_show_glyphs(cr, placed.data(), count);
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
