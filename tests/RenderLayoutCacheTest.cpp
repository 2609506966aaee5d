// Tests of the laid-out paragraphs and their cache: paragraphs found by key, the least recently
// used dropped past the capacity, and glyph lines placed and drawn as Pango lays out and draws
// the same line.
#include "render/RenderLayoutCache.h"

#include <gtest/gtest.h>

#include "tests/RenderCanvas.h"

namespace tarnik {
namespace {

using render::GlyphLine;
using render::LaidOutLayout;
using render::LaidOutPtr;
using render::LayoutCache;

// A paragraph that draws nothing.
class Blank final : public render::LaidOutText {
public:
    PangoRectangle Extents() const override { return {}; }
    void Show(cairo_t*, double, double, bool) const override {}
};

TEST(RenderLayoutCacheTest, KeepsTheMostRecentlyUsedUpToItsCapacity) {
    LayoutCache cache(2);
    const LaidOutPtr a = std::make_shared<Blank>(), b = std::make_shared<Blank>(), c = std::make_shared<Blank>();
    cache.Keep("a", a);
    cache.Keep("b", b);
    EXPECT_EQ(cache.Find("a"), a);  // "a" becomes the most recent, "b" the least
    cache.Keep("c", c);
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Find("b"), nullptr);
    EXPECT_EQ(cache.Find("a"), a);
    EXPECT_EQ(cache.Find("c"), c);
    EXPECT_EQ(cache.Kept(), 3);
}

TEST(RenderLayoutCacheTest, KeysDifferingInAnyByteAreDifferentEntries) {
    LayoutCache cache;
    const std::string first("a\0b", 3), second("a\0c", 3);
    const LaidOutPtr one = std::make_shared<Blank>(), two = std::make_shared<Blank>();
    cache.Keep(first, one);
    cache.Keep(second, two);
    EXPECT_EQ(cache.Find(first), one);
    EXPECT_EQ(cache.Find(second), two);
    EXPECT_EQ(cache.Find("a"), nullptr);
}

TEST(RenderLayoutCacheTest, AZeroCapacityKeepsNothing) {
    LayoutCache cache(0);
    cache.Keep("a", std::make_shared<Blank>());
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Find("a"), nullptr);
}

// A layout of the text in DejaVu Sans 9 pt on the canvas, with the width (Pango units, -1 for
// none) and alignment.
PangoLayout* NewLayout(test::Canvas& canvas, const char* text, int width = -1, PangoAlignment align = PANGO_ALIGN_LEFT) {
    PangoLayout* layout = pango_layout_new(canvas.Context().pango);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 9");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
    pango_layout_set_width(layout, width);
    pango_layout_set_alignment(layout, align);
    return layout;
}

// The item of a one-character layout, to shape lines like it.
class GlyphLineTest : public ::testing::Test {
protected:
    const PangoItem& Like() {
        PangoLayoutLine* line = pango_layout_get_line_readonly(sample_.Layout(), 0);
        return *static_cast<PangoGlyphItem*>(line->runs->data)->item;
    }

    test::Canvas canvas_{100, 20};
    LaidOutLayout sample_{NewLayout(canvas_, "A")};
};

TEST_F(GlyphLineTest, PlacesAndDrawsALineAsItsLayoutDoes) {
    struct Row {
        const char* text;
        int width;
        PangoAlignment align;
    };
    const Row rows[] = {
        {"Fecha: 15/06/2024", -1, PANGO_ALIGN_LEFT},
        {"Ñandú ñu, 12,50 €", 60 * PANGO_SCALE, PANGO_ALIGN_RIGHT},
        {"ART-000064", 60 * PANGO_SCALE + 7, PANGO_ALIGN_CENTER},
        {"«Tornillo» — 3 ud", 70 * PANGO_SCALE, PANGO_ALIGN_CENTER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const LaidOutLayout layout(NewLayout(canvas_, row.text, row.width, row.align));
        const auto line = GlyphLine::Shape(row.text, Like(), row.width, row.align);
        ASSERT_NE(line, nullptr);
        const PangoRectangle expected = layout.Extents(), got = line->Extents();
        EXPECT_EQ(got.x, expected.x);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        test::Canvas drawn(100, 20), laidOut(100, 20);
        for (cairo_t* cr : {drawn.Context().cr, laidOut.Context().cr}) cairo_set_source_rgb(cr, 0, 0, 0);
        line->Show(drawn.Context().cr, 10.3, 5.7, false);
        layout.Show(laidOut.Context().cr, 10.3, 5.7, false);
        EXPECT_TRUE(drawn.SamePixels(laidOut));
        EXPECT_TRUE(drawn.InkIn(0, 0, 100, 20));
    }
}

TEST_F(GlyphLineTest, NoLineForACharacterTheFontLacksOrPastTheWidth) {
    EXPECT_EQ(GlyphLine::Shape("abc 漢字", Like(), -1, PANGO_ALIGN_LEFT), nullptr);
    EXPECT_EQ(GlyphLine::Shape("uno dos tres", Like(), 5 * PANGO_SCALE, PANGO_ALIGN_LEFT), nullptr);
    EXPECT_NE(GlyphLine::Shape("uno dos tres", Like(), 50 * PANGO_SCALE, PANGO_ALIGN_LEFT), nullptr);
}

}  // namespace
}  // namespace tarnik
