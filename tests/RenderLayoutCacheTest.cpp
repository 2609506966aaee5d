// Tests of the layout cache: layouts found by key, the least recently used dropped past the
// capacity, and references that outlive the cache.
#include "render/RenderLayoutCache.h"

#include <gtest/gtest.h>

#include "tests/RenderCanvas.h"

namespace tarnik {
namespace {

using render::LayoutCache;

class RenderLayoutCacheTest : public ::testing::Test {
protected:
    // A new layout of the canvas's context, the caller's reference.
    PangoLayout* NewLayout() { return pango_layout_new(canvas_.Context().pango); }

    // Keeps a new layout under key, and gives it (the cache holding the only reference).
    PangoLayout* KeepNew(LayoutCache& cache, const std::string& key) {
        PangoLayout* layout = NewLayout();
        cache.Keep(key, layout);
        g_object_unref(layout);
        return layout;
    }

    // The layout found under key, or null; the reference found is given back.
    static PangoLayout* Found(LayoutCache& cache, const std::string& key) {
        PangoLayout* layout = cache.Find(key);
        if (layout) g_object_unref(layout);
        return layout;
    }

    test::Canvas canvas_{10, 10};
};

TEST_F(RenderLayoutCacheTest, KeepsTheMostRecentlyUsedUpToItsCapacity) {
    LayoutCache cache(2);
    PangoLayout* a = KeepNew(cache, "a");
    KeepNew(cache, "b");
    EXPECT_EQ(Found(cache, "a"), a);  // "a" becomes the most recent, "b" the least
    PangoLayout* c = KeepNew(cache, "c");
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(Found(cache, "b"), nullptr);
    EXPECT_EQ(Found(cache, "a"), a);
    EXPECT_EQ(Found(cache, "c"), c);
    EXPECT_EQ(cache.Kept(), 3);
}

TEST_F(RenderLayoutCacheTest, KeysDifferingInAnyByteAreDifferentEntries) {
    LayoutCache cache;
    const std::string first("a\0b", 3), second("a\0c", 3);
    PangoLayout* one = KeepNew(cache, first);
    PangoLayout* two = KeepNew(cache, second);
    EXPECT_EQ(Found(cache, first), one);
    EXPECT_EQ(Found(cache, second), two);
    EXPECT_EQ(Found(cache, "a"), nullptr);
}

TEST_F(RenderLayoutCacheTest, AFoundLayoutOutlivesTheCache) {
    PangoLayout* found = nullptr;
    {
        LayoutCache cache(1);
        PangoLayout* layout = KeepNew(cache, "x");
        pango_layout_set_text(layout, "texto", -1);
        found = cache.Find("x");
        KeepNew(cache, "y");  // drops "x"
    }
    EXPECT_STREQ(pango_layout_get_text(found), "texto");
    g_object_unref(found);
}

TEST_F(RenderLayoutCacheTest, AZeroCapacityKeepsNothing) {
    LayoutCache cache(0);
    KeepNew(cache, "a");
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(Found(cache, "a"), nullptr);
}

}  // namespace
}  // namespace tarnik
