// Tests of the text records: ink inside the padded box where the alignment puts it, truncation
// clipping, shrinking to fit, wrapping, formatted runs colouring their own bytes, rich-text
// formatting, and text records built by the text objects themselves.
#include "render/RenderText.h"

#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include "engine/TFormattedText.h"
#include "engine/TRichText.h"
#include "engine/TText.h"
#include "render/RenderLayoutCache.h"
#include "tests/ObjectRunContext.h"
#include "tests/RenderCanvas.h"

namespace tarnik {
namespace {

using test::Canvas;

// A text record in a box at (10, 10) of 60 x 20 mm, with the extra keys given.
std::string TextRecord(std::string_view extra) {
    return R"({"tipo":"texto","x":10,"y":10,"ancho":60,"alto":20,"texto":"Mmm","fuente":"DejaVu Sans","tamano":20,)"
           R"("color":"#000000","colorFondo":"transparent")" +
           std::string(extra) + "}";
}

TEST(RenderTextTest, AlignmentPlacesTheInkInsideTheBox) {
    struct Row {
        const char* name;
        const char* extra;
        // The thirds of the box (left, middle, right) and halves (top, bottom) that hold ink.
        bool left, middle, right, top, bottom;
    };
    const Row rows[] = {
        {"top left by default", "", true, false, false, true, false},
        {"right", R"(,"alineacion":"right")", false, false, true, true, false},
        {"centred (Spanish name)", R"(,"alineacion":"centro")", false, true, false, true, false},
        {"bottom", R"(,"alineacionVertical":"bottom")", true, false, false, false, true},
        {"right in truncate mode", R"(,"alineacion":"right","modoAjusteTexto":"truncate")", false, false, true, true, false},
        {"padding moves the text", R"(,"paddingIzquierdo":45)", false, false, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(80, 40);
        canvas.Draw(TextRecord(row.extra));
        EXPECT_EQ(canvas.InkIn(10, 10, 20, 20), row.left);
        EXPECT_EQ(canvas.InkIn(30, 10, 20, 20), row.middle);
        EXPECT_EQ(canvas.InkIn(50, 10, 20, 20), row.right);
        EXPECT_EQ(canvas.InkIn(10, 10, 60, 10), row.top);
        EXPECT_EQ(canvas.InkIn(10, 20, 60, 10), row.bottom);
        EXPECT_FALSE(canvas.InkIn(0, 0, 80, 9.5)) << "ink above the box";
    }
}

TEST(RenderTextTest, FitModesWrapClipOrShrinkALongLine) {
    const std::string longText = R"(,"texto":"uno dos tres cuatro cinco seis siete ocho nueve diez once doce")";
    struct Row {
        const char* mode;
        bool inkBelowBox;  // the text runs past the box's bottom edge
        bool inkRightOfBox;
    };
    const Row rows[] = {
        {"wrap", true, false},
        {"truncate", false, false},
        {"shrink", false, false},
        {"condense", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        Canvas canvas(90, 60);
        canvas.Draw(TextRecord(longText + R"(,"modoAjusteTexto":")" + row.mode + "\""));
        EXPECT_TRUE(canvas.InkIn(10, 10, 60, 20));
        EXPECT_EQ(canvas.InkIn(10, 30.5, 60, 29.5), row.inkBelowBox);
        EXPECT_EQ(canvas.InkIn(70.5, 0, 19.5, 60), row.inkRightOfBox);
    }
}

TEST(RenderTextTest, BoxBackgroundBordersAndTextColour) {
    Canvas canvas(80, 40);
    canvas.Draw(TextRecord(R"(,"texto":"███","color":"#ff0000","colorFondo":"#0000ff","colorBorde":"#000000",)"
                           R"("grosorBorde":1,"bordeSuperior":true,"bordeDerecho":false,"bordeInferior":false,"bordeIzquierdo":false)"));
    EXPECT_EQ(canvas.AtMm(69, 29), test::kBlue);
    EXPECT_EQ(canvas.AtMm(40, 10), test::kBlack);
    EXPECT_TRUE(canvas.ColourIn(test::kRed, 10, 10, 30, 20, 10));
}

TEST(RenderTextTest, FormattedRunsColourTheirOwnBytes) {
    Canvas canvas(80, 40);
    // Two-byte characters in the first run: the second run starts at its byte position.
    canvas.Draw(R"({"tipo":"texto_formateado","x":10,"y":10,"ancho":60,"alto":20,"texto":"ÑÑÑ███","fuente":"DejaVu Sans",)"
                R"("tamano":20,"color":"#000000","colorFondo":"transparent",)"
                R"("runs":[{"cText":"ÑÑÑ","color":"#ff0000"},7,{"cText":"█","cTextColor":"#0000ff","lFontBold":true}]})");
    EXPECT_TRUE(canvas.ColourIn(test::kRed, 10, 10, 12, 20, 10));
    EXPECT_FALSE(canvas.ColourIn(test::kBlue, 10, 10, 12, 20, 10));
    // The text past the last run keeps the last run's colour.
    EXPECT_TRUE(canvas.ColourIn(test::kBlue, 35, 10, 35, 20, 10));
    EXPECT_FALSE(canvas.ColourIn(test::kRed, 35, 10, 35, 20, 10));
}

// A text record of a 60 x 9 mm box in row n (10 mm apart), with the extra keys given.
std::string RowRecord(int n, std::string_view extra) {
    return R"({"tipo":"texto","x":5,"y":)" + std::to_string(1 + n * 10) +
           R"(,"ancho":60,"alto":9,"texto":"uno dos tres cuatro","fuente":"DejaVu Sans","tamano":10,)"
           R"("color":"#000000","colorFondo":"transparent")" +
           std::string(extra) + "}";
}

TEST(RenderTextTest, CachedLayoutsDrawLikeNewOnes) {
    // Each text after the first differs from it in one setting its layout is made of, then the
    // first comes again: a layout kept for one must never be drawn for another. Through the
    // cache, texts of one plain line are shaped straight into glyphs (GlyphLine): they must draw
    // as the layouts drawn without the cache do.
    const std::string variants[] = {
        "",
        R"(,"negrita":true)",
        R"(,"cursiva":true)",
        R"(,"tamano":11)",
        R"(,"subrayado":true)",
        R"(,"tachado":true)",
        R"(,"fuente":"DejaVu Serif")",
        R"(,"texto":"uno dos tres cuatr")",
        R"(,"ancho":30)",
        R"(,"ancho":30,"forzarParticionPalabra":true,"texto":"unodostrescuatrocinco")",
        R"(,"ancho":30,"interlineado":4)",
        R"(,"ancho":30,"espaciadoParrafo":3,"texto":"uno dos\ntres cuatro")",
        R"(,"alineacion":"justify","ancho":40)",
        R"(,"alineacion":"right")",
        R"(,"modoAjusteTexto":"shrink","ancho":30,"alto":4)",
        R"(,"modoAjusteTexto":"condense","ancho":30)",
        R"(,"rotacion":180)",
        R"(,"texto":"12,50 €")",
        R"(,"texto":"Ñandú ñu «sí»")",
        R"(,"alineacion":"center")",
        R"(,"sombraTamano":0.5,"sombraColor":"#ff0000")",
        R"(,"texto":"uno dos tres cuatro ")",
        R"(,"texto":"uno\tdos")",
        R"(,"texto":"uno 漢字")",
        R"(,"color":"#ff0000")",
        R"(,"color":"#0000ff","opacidadTexto":0.5)",
        R"(,"opacidad":0.5)",
        R"(,"rotacion":90,"texto":"12,50 €")",
        R"(,"tipo":"texto_formateado","runs":[{"cText":"uno ","color":"#ff0000"},{"cText":"dos","color":"#0000ff"}])",
        R"(,"tipo":"texto_formateado","runs":[{"cText":"uno ","color":"#0000ff"},{"cText":"dos","color":"#ff0000"}])",
    };
    render::LayoutCache layouts;
    for (const std::string& variant : variants) {
        SCOPED_TRACE(variant);
        Canvas cached(70, 20), fresh(70, 20);
        cached.UseLayouts(&layouts);
        for (int row : {0, 1}) {
            const std::string record = RowRecord(row, row == 0 ? variant : std::string());
            cached.Draw(record);
            fresh.Draw(record);
        }
        EXPECT_TRUE(cached.SamePixels(fresh));
    }
    EXPECT_GT(layouts.Size(), std::size(variants) - 1);
}

// The PDF bytes of the records drawn on a 70 x 40 mm page, through the cache or each laid out anew.
std::string PdfOf(const std::vector<std::string>& records, render::LayoutCache* layouts) {
    std::string bytes;
    auto write = [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write, &bytes, 70 / render::kMmPerPoint, 40 / render::kMmPerPoint);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2024-01-01T00:00:00");
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 1 / render::kMmPerPoint, 1 / render::kMmPerPoint);
    PangoContext* pango = render::NewPangoContext(cr);
    render::RenderLog log;
    const render::DrawContext dc{cr, pango, 0, &log, nullptr, layouts};
    for (const std::string& record : records) render::DrawRecord(dc, JsonDecode(record));
    g_object_unref(pango);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

TEST(RenderTextTest, CachedLinesWriteThePdfOfTheirLayouts) {
    // A line shaped straight into glyphs is written with the glyphs, positions, colour and the
    // text bytes of each cluster its layout gives: characters of two and three bytes, a ligature
    // (one glyph for two characters), colours and opacities.
    const std::string variants[] = {
        "",
        R"(,"texto":"Ñandú ñu, 12,50 €")",
        R"(,"texto":"fi ffl final")",
        R"(,"color":"#ff0000","texto":"«sí» — 3 ud")",
        R"(,"color":"#0000ff","opacidadTexto":0.4)",
        R"(,"opacidad":0.5,"alineacion":"right")",
        R"(,"rotacion":30,"alineacion":"center")",
    };
    for (const std::string& variant : variants) {
        SCOPED_TRACE(variant);
        const std::vector<std::string> records = {RowRecord(0, variant), RowRecord(1, variant)};
        render::LayoutCache layouts;
        const std::string cached = PdfOf(records, &layouts), fresh = PdfOf(records, nullptr);
        EXPECT_GT(layouts.Size(), 0u);
        EXPECT_EQ(cached, fresh);
    }
}

TEST(RenderTextTest, ARepeatedTextIsLaidOutOnce) {
    Canvas canvas(70, 40);
    render::LayoutCache layouts;
    canvas.UseLayouts(&layouts);
    canvas.Draw(RowRecord(0, ""));
    const int64_t kept = layouts.Kept();
    for (int row = 1; row < 3; ++row) canvas.Draw(RowRecord(row, ""));
    EXPECT_EQ(layouts.Kept(), kept);
    EXPECT_TRUE(canvas.InkIn(5, 21, 60, 9));
}

TEST(RenderTextTest, RichTextDrawsItsMarkupFormatting) {
    struct Row {
        const char* name;
        const char* format;
        const char* content;
    };
    const Row rows[] = {
        {"html", "html", R"(<p>Hola <span style=\"color:#ff0000;font-size:30pt\">███</span></p>)"},
        {"rtf", "rtf", R"({\\rtf1{\\colortbl;\\red255\\green0\\blue0;}Hola \\cf1\\fs60 ███\\cf0})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(80, 40);
        canvas.Draw(std::string(R"({"tipo":"texto_enriquecido","x":10,"y":10,"ancho":60,"alto":20,"contentFormat":")") +
                    row.format + R"(","content":")" + row.content + R"(","colorFondo":"transparent"})");
        EXPECT_TRUE(canvas.ColourIn(test::kRed, 10, 10, 60, 20, 10));
        EXPECT_TRUE(canvas.ColourIn(test::kBlack, 10, 10, 60, 20, 10));
        EXPECT_TRUE(canvas.Warnings().empty());
    }
}

TEST(RenderTextTest, RichTextClipsUnlessItsOverflowIsVisible) {
    for (bool visible : {false, true}) {
        SCOPED_TRACE(visible);
        Canvas canvas(80, 60);
        canvas.Draw(std::string(R"({"tipo":"texto_enriquecido","x":10,"y":10,"ancho":20,"alto":5,"contentFormat":"text",)") +
                    R"("content":"uno dos tres cuatro cinco seis siete ocho","colorFondo":"transparent","overflow":")" +
                    (visible ? "visible" : "hidden") + "\"}");
        EXPECT_EQ(canvas.InkIn(0, 15.5, 80, 44), visible);
    }
}

TEST(RenderTextTest, RichTextParagraphsKeepTheirOwnAlignment) {
    Canvas canvas(80, 40);
    canvas.Draw(R"({"tipo":"texto_enriquecido","x":10,"y":10,"ancho":60,"alto":20,"contentFormat":"html",)"
                R"("content":"<p style='text-align:right'>███</p><p>███</p><p style='text-align:center'>███</p>",)"
                R"("colorFondo":"transparent"})");
    // Each paragraph is one line about 4 mm tall and 12.5 mm wide: right, left, then centred.
    EXPECT_TRUE(canvas.InkIn(58, 11.5, 12, 1.5));
    EXPECT_FALSE(canvas.InkIn(10, 11.5, 45, 1.5));
    EXPECT_TRUE(canvas.InkIn(10, 15.3, 12, 1.5));
    EXPECT_FALSE(canvas.InkIn(25, 15.3, 45, 1.5));
    EXPECT_TRUE(canvas.InkIn(36, 19.5, 8, 1.5));
    EXPECT_FALSE(canvas.InkIn(10, 19.5, 22, 1.5));
    EXPECT_FALSE(canvas.InkIn(48, 19.5, 22, 1.5));
    EXPECT_TRUE(canvas.Warnings().empty());
}

TEST(RenderTextTest, RecordsOfTheTextObjectsDraw) {
    ObjectRunContext run;
    Ref<TText> text = TText::New();
    text->Load(JsonDecode(R"({"cId":"T1","nLeft":5,"nTop":5,"nWidth":60,"nHeight":10,"cText":"\"███\"",)"
                          R"("cTextColor":"#FF0000","cBackgroundColor":"#0000ff","nFontSize":14})"));
    Ref<TFormattedText> formatted = TFormattedText::New();
    formatted->Load(JsonDecode(R"({"cId":"F1","nLeft":5,"nTop":20,"nWidth":60,"nHeight":10,"cText":"\"███\"",)"
                               R"("cBackgroundColor":"transparent","aRichTextRuns":[{"cExpression":"\"███\"","color":"#ff0000"}]})"));
    Ref<TRichText> rich = TRichText::New();
    rich->Load(JsonDecode(R"({"cId":"R1","nLeft":5,"nTop":35,"nWidth":60,"nHeight":10,)"
                          R"("cContent":"\"<p><b style='color:#ff0000'>███</b></p>\"","cBackgroundColor":"transparent"})"));
    Canvas canvas(70, 50);
    for (const Value& record : {text->GenerarRenderizable(run.Context()), formatted->GenerarRenderizable(run.Context()),
                                rich->GenerarRenderizable(run.Context())})
        render::DrawRecord(canvas.Context(), record);
    EXPECT_TRUE(canvas.ColourIn(test::kRed, 5, 5, 60, 10, 10));
    EXPECT_TRUE(canvas.ColourIn(test::kBlue, 5, 5, 60, 10, 10));
    EXPECT_TRUE(canvas.ColourIn(test::kRed, 5, 20, 60, 10, 10));
    EXPECT_TRUE(canvas.ColourIn(test::kRed, 5, 35, 60, 10, 10));
    EXPECT_TRUE(canvas.Warnings().empty());
}

TEST(RenderTextTest, BadTextBytesAreDrawnWithoutComplaint) {
    Canvas canvas(80, 40);
    canvas.Draw(TextRecord(std::string(R"(,"texto":"A\u0000B)") + "\xff\xfe" + R"(C")"));
    canvas.Draw(R"({"tipo":"texto_formateado","x":0,"y":0,"ancho":30,"alto":10,"texto":"abc",)"
                R"("runs":[{"cText":"abcdefgh","color":"#ff0000"},{"cText":"zz"}]})");
    EXPECT_TRUE(canvas.InkIn(10, 10, 60, 20));
}

}  // namespace
}  // namespace tarnik
