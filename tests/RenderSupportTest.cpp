// Tests of the renderer's shared readers: colours in every form records write them, the common
// "#rrggbb" read the same in either case and whatever surrounds it.
#include "render/RenderSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarnik {
namespace {

using render::ParseColor;
using render::Rgba;

TEST(RenderSupportTest, ColoursInEveryWrittenForm) {
    struct Row {
        const char* text;
        std::optional<Rgba> expected;
    };
    const Row rows[] = {
        {"#ff8000", Rgba{1, 128 / 255.0, 0, 1}},
        {"#FF8000", Rgba{1, 128 / 255.0, 0, 1}},
        {"#aBcDeF", Rgba{0xab / 255.0, 0xcd / 255.0, 0xef / 255.0, 1}},
        {"  #ff8000\t", Rgba{1, 128 / 255.0, 0, 1}},
        {"#f80", Rgba{1, 0x88 / 255.0, 0, 1}},
        {"#ff800080", Rgba{1, 128 / 255.0, 0, 128 / 255.0}},
        {"rgb(255, 128, 0)", Rgba{1, 128 / 255.0, 0, 1}},
        {"rgba(255, 128, 0, 0.5)", Rgba{1, 128 / 255.0, 0, 0.5}},
        {"Red", Rgba{1, 0, 0, 1}},
        {"#ff80zz", std::nullopt},
        {"#ff800", std::nullopt},
        {"ff8000", std::nullopt},
        {"transparent", std::nullopt},
        {"TRANSPARENT", std::nullopt},
        {"#ff800000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<Rgba> color = ParseColor(row.text);
        ASSERT_EQ(color.has_value(), row.expected.has_value());
        if (!color) continue;
        EXPECT_DOUBLE_EQ(color->r, row.expected->r);
        EXPECT_DOUBLE_EQ(color->g, row.expected->g);
        EXPECT_DOUBLE_EQ(color->b, row.expected->b);
        EXPECT_DOUBLE_EQ(color->a, row.expected->a);
    }
}

}  // namespace
}  // namespace tarnik
