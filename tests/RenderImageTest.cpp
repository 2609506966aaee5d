// Tests of the image records: PNG and JPEG data URIs drawn fitted into their boxes, every kind
// of damaged or unusable image drawn as the placeholder with a warning, and a document's pictures
// decoded once however often they are drawn.
#include "render/RenderImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "engine/TImageUtil.h"
#include "engine/TQVImage.h"
#include "tests/ObjectRunContext.h"
#include "tests/RenderCanvas.h"

namespace tarnik {
namespace {

using test::Canvas;
using test::Pixel;

// The bytes of a PNG of width x height pixels, left half red and right half blue.
std::string TwoColourPng(int width, int height) {
    // RGB24 has no alpha channel. The split at width / 2.0 makes a 20-pixel image 10 pixels red
    // and 10 pixels blue.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, width / 2.0, height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, width / 2.0, 0, width / 2.0, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string bytes;
    // The callback appends each chunk Cairo hands it to the string. Returning success lets the
    // write go on to the end.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

// The bytes of a JPEG of one colour.
std::string SolidJpeg(guint32 rgba) {
    // Makes a 16 × 16 image with no alpha. gdk_pixbuf_fill takes 0xRRGGBBAA, so 0x00ff00ff is
    // opaque green, matching Pixel{0, 255, 0} below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    // Quality 100 keeps the colour close to the fill, but comparisons still allow a tolerance for
    // JPEG rounding.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "100", nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

std::string DataUri(std::string_view mime, std::string_view bytes) {
    return "data:" + std::string(mime) + ";base64," + Base64Encode(bytes);
}

// The box is 40 × 20 mm at (10, 10), so it covers x 10 to 50 and y 10 to 30. Any extra text is
// spliced in before the closing brace and must start with a comma. The URI is set afterwards, so
// it needs no JSON escaping.
Value ImageRecord(const std::string& dataUri, std::string_view extra = "") {
    Value record = JsonDecode(R"({"tipo":"imagen","id":"IMG1","x":10,"y":10,"ancho":40,"alto":20,"colorFondo":"transparent",)"
                              R"("grosorBorde":0)" + std::string(extra) + "}");
    record.AsHash().Set("dataUri", Value(dataUri));
    return record;
}

TEST(RenderImageTest, PicturesAreFittedIntoTheirBoxes) {
    const std::string png = DataUri("image/png", TwoColourPng(20, 20));
    struct Row {
        const char* name;
        std::string uri;
        const char* extra;
        std::vector<std::pair<std::pair<double, double>, Pixel>> expected;
    };
    // With "contain", the square image scales to 20 × 20 mm and is centred at x 20 to 40. That
    // leaves 12 and 48 blank, with red at 22 and blue at 38. With "cover", it scales to 40 × 40 mm
    // and is cropped to the box. So y 11 and 29 show the picture, and y 31, outside the box, stays
    // white.
    const Row rows[] = {
        {"contain: a square picture centred in a wide box", png, "",
         {{{12, 20}, test::kWhite}, {{22, 20}, test::kRed}, {{38, 20}, test::kBlue}, {{48, 20}, test::kWhite}}},
        {"fill stretches it over the box", png, R"(,"ajuste":"fill")", {{{12, 20}, test::kRed}, {{48, 20}, test::kBlue}}},
        {"no kept ratio stretches it too", png, R"(,"mantenerProporcion":false)", {{{12, 20}, test::kRed}, {{48, 20}, test::kBlue}}},
        {"cover fills the box and crops", png, R"(,"ajuste":"cover")",
         {{{12, 11}, test::kRed}, {{48, 29}, test::kBlue}, {{30, 31}, test::kWhite}}},
        {"jpeg", DataUri("image/jpeg", SolidJpeg(0x00ff00ff)), "", {{{30, 20}, Pixel{0, 255, 0}}, {{12, 20}, test::kWhite}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(60, 40);
        render::DrawRecord(canvas.Context(), ImageRecord(row.uri, row.extra));
        for (const auto& [point, colour] : row.expected) {
            SCOPED_TRACE(testing::Message() << "at " << point.first << "," << point.second);
            // Each channel may differ by up to 6 to allow for edge smoothing and JPEG rounding.
            EXPECT_TRUE(canvas.AtMm(point.first, point.second).Near(colour, 6)) << canvas.AtMm(point.first, point.second);
        }
        // A picture that draws must do so without any warning.
        EXPECT_TRUE(canvas.Warnings().empty());
    }
}

TEST(RenderImageTest, ImagesThatCannotBeDrawnGiveThePlaceholderAndAWarning) {
    std::string png = TwoColourPng(20, 20);
    // Half of the bytes, cutting the image data off partway.
    std::string truncated = png.substr(0, png.size() / 2);
    std::string huge = png;  // the header claims 100000 x 100000 pixels
    // In a PNG, bytes 16 and 20 start the 4-byte width and height fields of the header chunk. Both
    // are overwritten here.
    for (size_t at : {16u, 20u}) huge.replace(at, 4, std::string("\x00\x01\x86\xa0", 4));
    struct Row {
        const char* name;
        std::string uri;
        const char* reason;
    };
    const Row rows[] = {
        {"truncated png", DataUri("image/png", truncated), "PNG danado"},
        {"garbage after a png header", DataUri("image/png", png.substr(0, 33) + std::string(200, 'x')), "PNG danado"},
        {"a header claiming a giant picture", DataUri("image/png", huge), "imagen demasiado grande"},
        {"garbage called jpeg", DataUri("image/jpeg", "\xff\xd8\xff" + std::string(100, '\x01')), "imagen danada (image/jpeg)"},
        {"a png called jpeg", DataUri("image/jpeg", png), "imagen danada (image/jpeg)"},
        {"a type no decoder takes", DataUri("image/svg+xml", "<svg/>"), "formato no soportado (image/svg+xml)"},
        {"broken base64", "data:image/png;base64,iVBOR=w0KGgo", "sin datos de imagen"},
        {"no data uri", "", "sin datos de imagen"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(60, 40);
        render::DrawRecord(canvas.Context(), ImageRecord(row.uri));
        // Exactly one warning, naming the record's id and the reason.
        EXPECT_EQ(canvas.Warnings(), std::vector<std::string>{"Imagen no dibujada en IMG1: " + std::string(row.reason)});
        // The placeholder is a light grey box with a darker cross. (30, 20) is the centre of the
        // box, where the cross lines meet.
        EXPECT_TRUE(canvas.AtMm(12, 18).Near(Pixel{230, 230, 230}, 3)) << canvas.AtMm(12, 18);  // grey fill
        EXPECT_TRUE(canvas.AtMm(30, 20).Near(Pixel{153, 153, 153}, 30)) << canvas.AtMm(30, 20);  // the cross
    }
}

TEST(RenderImageTest, TheImageObjectsRecordDraws) {
    ObjectRunContext run;
    Ref<TQVImage> image = TQVImage::New();
    // cSource holds the URI inside double quotes, the same form as the cSource of the second
    // object loaded from JSON.
    Value source = Value("\"" + DataUri("image/png", TwoColourPng(20, 20)) + "\"");
    // A 20 × 20 mm box at (10, 10) holds the square image exactly: red from 10 to 20 mm and blue
    // from 20 to 30 mm, checked at 12 and 28.
    image->Load(JsonDecode(R"({"cId":"I1","nLeft":10,"nTop":10,"nWidth":20,"nHeight":20,"cSourceType":"datos"})"));
    image->cSource = source;
    Ref<TQVImage> missing = TQVImage::New();
    // This object has no cSourceType, and its file does not exist, so drawing it only gives the
    // warning.
    missing->Load(JsonDecode(R"({"cId":"I2","nLeft":30,"nTop":10,"nWidth":20,"nHeight":20,"cSource":"\"no-such-file.png\""})"));
    Canvas canvas(60, 40);
    render::DrawRecord(canvas.Context(), image->GenerarRenderizable(run.Context()));
    render::DrawRecord(canvas.Context(), missing->GenerarRenderizable(run.Context()));
    EXPECT_TRUE(canvas.AtMm(12, 20).Near(test::kRed, 6));
    EXPECT_TRUE(canvas.AtMm(28, 20).Near(test::kBlue, 6));
    EXPECT_EQ(canvas.Warnings(), std::vector<std::string>{"Imagen no dibujada en I2: Imagen no disponible"});
}

}  // namespace
}  // namespace tarnik

namespace tarnik {
namespace {

TEST(RenderImageTest, ADocumentsPicturesAreDecodedOnce) {
    const std::string png = DataUri("image/png", TwoColourPng(20, 20));
    const std::string whole = TwoColourPng(20, 20);
    const std::string damaged = DataUri("image/png", whole.substr(0, whole.size() / 2));
    // One cache is shared by three canvases, as the pages of one document share it.
    render::ImageCache cache;
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        Canvas canvas(60, 60);
        render::DrawContext dc = canvas.Context();
        dc.images = &cache;
        render::DrawRecord(dc, ImageRecord(png));
        Value below = ImageRecord(damaged);
        // Moved to y 35, its box covers 35 to 55 mm, on the 60 mm canvas and clear of the first
        // box.
        below.AsHash().Set("y", Value(35));
        render::DrawRecord(dc, below);
        // Every time drawn as it is when decoded anew, the damaged one warned about each time.
        EXPECT_TRUE(canvas.AtMm(22, 20).Near(test::kRed, 6));
        EXPECT_TRUE(canvas.AtMm(38, 20).Near(test::kBlue, 6));
        EXPECT_EQ(canvas.Warnings(), std::vector<std::string>{"Imagen no dibujada en IMG1: PNG danado"});
    }
    // Two different URIs over three pages give two decodes. So each one is decoded once, the
    // damaged one included.
    EXPECT_EQ(cache.Decodes(), 2);
}

}  // namespace
}  // namespace tarnik
