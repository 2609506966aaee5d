// Tests of the renderer's shared readers: colours in every form records write them, the common
// "#rrggbb" read the same in either case and whatever surrounds it.
#include "render/RenderSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "core/json.h"

namespace tarnik {
namespace {

using render::ParseColor;
using render::Rgba;

// ParseColor accepts these forms: #rgb, #rrggbb and #rrggbbaa in either case and with surrounding
// blanks, rgb(), rgba(), and names such as Red. Each channel is scaled to 0..1, so 0x80 gives
// 128/255.
TEST(RenderSupportTest, ColoursInEveryWrittenForm) {
    struct Row {
        const char* text;
        std::optional<Rgba> expected;
    };
    // "#f80" doubles each digit, which gives 0x88 for green. A zero alpha, as in "#ff800000",
    // reads as no colour, and so do "transparent" in any case, malformed digits, a missing "#" and
    // empty text.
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
        // The ASSERT ends the row when presence differs, so the dereferences of expected below
        // only run when both sides hold a colour.
        ASSERT_EQ(color.has_value(), row.expected.has_value());
        if (!color) continue;
        EXPECT_DOUBLE_EQ(color->r, row.expected->r);
        EXPECT_DOUBLE_EQ(color->g, row.expected->g);
        EXPECT_DOUBLE_EQ(color->b, row.expected->b);
        EXPECT_DOUBLE_EQ(color->a, row.expected->a);
    }
}

// Each row reads one key as a number, a flag and a text. Null, missing and infinite values give
// the fallback. The numeric string "7.25" reads as a number but as a false flag, and false reads
// as 0, false and empty text.
TEST(RenderSupportTest, RecordReadersFallBackForWhatIsMissingOrUnreadable) {
    Value record = JsonDecode(R"({"n":2.5,"texto":"7.25","nada":null,"si":true,"no":false,"cero":0})");
    record.AsHash().Set("inf", Value::Double(std::numeric_limits<double>::infinity(), 2));
    struct Row {
        const char* key;
        double number;
        bool flag;
        const char* text;  // null: not checked
    };
    const Row rows[] = {
        {"n", 2.5, true, "2.5"},
        {"texto", 7.25, false, "7.25"},
        {"nada", -1, true, "fallback"},
        {"falta", -1, true, "fallback"},
        {"inf", -1, true, nullptr},
        {"si", 1, true, "1"},
        {"no", 0, false, ""},
        {"cero", 0, false, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(render::RecordNumber(record, row.key, -1), row.number);
        EXPECT_EQ(render::RecordFlag(record, row.key, true), row.flag);
        if (row.text) {
            EXPECT_EQ(render::RecordText(record, row.key, "fallback"), row.text);
        }
    }
    // A value that is not a hash gives the fallback rather than failing, and RecordField returns
    // null for such a value.
    EXPECT_EQ(render::RecordNumber(Value("no es un registro"), "n", -1), -1);
    EXPECT_EQ(render::RecordField(Value(3), "n"), nullptr);
}

}  // namespace
}  // namespace tarnik
