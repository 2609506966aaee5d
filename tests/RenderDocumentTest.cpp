// Tests of the document outputs: a PDF with one page per output page at the document's size, one
// PNG per page at the chosen resolution with its pixels where the records put them, SVG pages
// that are well-formed XML with the drawn elements, spooled documents, page file names, and the
// failures (bad size or resolution, unwritable files) reported without leaving a broken PDF.
#include "render/RenderDocument.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/file.h"
#include "core/helpers.h"
#include "tests/BarcodeScan.h"
#include "tests/RenderCanvas.h"

namespace tarnik {
namespace {

using render::OutputFormat;
using render::RenderDocument;
using render::RenderResult;
using test::TempFolder;

// Binary mode keeps the PDF and SVG bytes exactly as written, with no newline translation on the
// way in.
std::string ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A document of 100 x 50 mm whose page k (1-based) holds a red square at x = 10 * k mm.
Ref<TDocumentoRenderizable> SquaresDocument(int pages) {
    // Width and height are in millimetres. The PDF test checks this: a width of 100 becomes 100 ×
    // 72 / 25.4 = 283.464567 points.
    Ref<TDocumentoRenderizable> document = TDocumentoRenderizable::New(Value(100), Value(50));
    // Page k's square starts at x = 10k mm, so page 3 covers x 30 to 40 mm and y 10 to 20 mm. The
    // "Página k" text record adds glyphs, which the SVG test looks for.
    for (int k = 1; k <= pages; ++k)
        document->AddPagina(JsonDecode(R"([{"tipo":"rectangulo","x":)" + std::to_string(10 * k) +
                                       R"(,"y":10,"ancho":10,"alto":10,"colorFondo":"#ff0000","grosorBorde":0},)"
                                       R"({"tipo":"texto","x":10,"y":30,"ancho":80,"alto":10,"texto":"Página )" +
                                       std::to_string(k) + R"(","colorFondo":"transparent"}])"));
    return document;
}

// The page count and every page's media box of a PDF as Cairo writes it.
struct PdfPages {
    // Counts page objects only. The page tree node is left out of the count.
    int count = 0;
    std::vector<std::string> mediaBoxes;
};

// Reads the PDF as text instead of parsing it. It relies on Cairo writing these keys with single
// spaces exactly as in the two patterns.
PdfPages ReadPdfPages(const std::string& bytes) {
    PdfPages pages;
    constexpr std::string_view kPage = "/Type /Page", kBox = "/MediaBox [ ";
    // "/Type /Pages" starts with "/Type /Page", so a match followed by 's' is the page tree and is
    // skipped. Each other match counts as one page object.
    for (size_t at = bytes.find(kPage); at != std::string::npos; at = bytes.find(kPage, at + 1))
        if (bytes[at + kPage.size()] != 's') ++pages.count;
    // Each "/MediaBox [ " found yields the text up to the next " ]", for example "0 0 283.464567
    // 141.732283".
    for (size_t at = bytes.find(kBox); at != std::string::npos; at = bytes.find(kBox, at + 1)) {
        size_t start = at + kBox.size(), end = bytes.find(" ]", start);
        pages.mediaBoxes.push_back(bytes.substr(start, end - start));
    }
    return pages;
}

TEST(RenderDocumentTest, PdfHasOnePagePerOutputPageAtTheDocumentsSize) {
    TempFolder folder;
    Ref<TDocumentoRenderizable> document = SquaresDocument(3);
    // The options are the format, the output file name and the resolution in dpi. The media boxes
    // expected below come from the millimetre size alone.
    RenderResult result = RenderDocument(*document, {OutputFormat::Pdf, folder.File("out.pdf"), 150});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pages, 3);
    // A PDF output lists just the one file it wrote, with every page inside it.
    EXPECT_EQ(result.files, std::vector<std::string>{folder.File("out.pdf")});
    const std::string pdf = ReadBytes(folder.File("out.pdf"));
    ASSERT_TRUE(pdf.starts_with("%PDF-"));
    PdfPages pages = ReadPdfPages(pdf);
    // Three pages were added, so three page objects are expected. The height of 50 mm becomes 50 ×
    // 72 / 25.4 = 141.732283 points.
    EXPECT_EQ(pages.count, 3);
    // 100 x 50 mm in points.
    for (const std::string& box : pages.mediaBoxes) EXPECT_EQ(box, "0 0 283.464567 141.732283");
}

// A PDF page holds its records and nothing under them: what they do not cover stays transparent,
// so the page can be laid over another.
TEST(RenderDocumentTest, PdfPagesLeaveWhatTheirRecordsDoNotCoverTransparent) {
    // The check needs the PDF turned back into pixels, so the test is skipped, not failed, when
    // the rasteriser is absent.
    if (!test::HaveProgram("pdftocairo")) GTEST_SKIP() << "pdftocairo not installed";
    TempFolder folder;
    Ref<TDocumentoRenderizable> document = SquaresDocument(2);
    RenderResult result = RenderDocument(*document, {OutputFormat::Pdf, folder.File("out.pdf"), 150});
    ASSERT_TRUE(result.ok) << result.error;
    // -r 254 gives 10 pixels per millimetre. -transp keeps uncovered areas transparent instead of
    // white. The prefix "r" makes the files r-1.png and r-2.png read below.
    ASSERT_TRUE(test::RunCapture("pdftocairo -r 254 -png -transp " + folder.File("out.pdf") + " " + folder.File("r")));
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        cairo_surface_t* png = cairo_image_surface_create_from_png(folder.File("r-" + std::to_string(k) + ".png").c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        // At 10 px/mm, page k's square covers x 100k to 100k+100 and y 100 to 200. So (100k+50,
        // 150) is its centre, which is (250, 150) for k = 2.
        EXPECT_EQ(test::SurfacePixel(png, 100 * k + 50, 150), test::kRed);
        EXPECT_EQ(test::SurfaceAlpha(png, 100 * k + 50, 150), 255);
        // Pixel (5, 5) lies 0.5 mm in from the corner and outside every record. An alpha of 0
        // there shows that no page background was painted.
        EXPECT_EQ(test::SurfaceAlpha(png, 5, 5), 0);
        cairo_surface_destroy(png);
    }
}

TEST(RenderDocumentTest, PngPagesAtTheChosenResolution) {
    TempFolder folder;
    Ref<TDocumentoRenderizable> document = SquaresDocument(2);
    // "%d" in the file name is replaced by each page number, giving one PNG per page.
    RenderResult result = RenderDocument(*document, {OutputFormat::Png, folder.File("page-%d.png"), 254});
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.files, (std::vector<std::string>{folder.File("page-1.png"), folder.File("page-2.png")}));
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        cairo_surface_t* png = cairo_image_surface_create_from_png(result.files[k - 1].c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        // 254 dpi: 10 pixels per millimetre.
        EXPECT_EQ(cairo_image_surface_get_width(png), 1000);
        EXPECT_EQ(cairo_image_surface_get_height(png), 500);
        EXPECT_EQ(test::SurfacePixel(png, 100 * k + 50, 150), test::kRed);
        // Each page is checked at the spot where the other page's square sits: x = 250 on page 1
        // and x = 150 on page 2. Finding white there shows that each page holds only its own
        // square.
        EXPECT_EQ(test::SurfacePixel(png, 100 * k + 50 + (k == 1 ? 100 : -100), 150), test::kWhite);
        // Unlike the PDF, a PNG page is white wherever no record covers it.
        EXPECT_EQ(test::SurfacePixel(png, 5, 5), test::kWhite);
        cairo_surface_destroy(png);
    }
}

// Collects the element names of an XML text; false when it is not well formed.
bool ParseXml(const std::string& text, std::vector<std::string>& elements) {
    // Value-initialising the parser leaves every other callback null, so GMarkup skips those
    // events.
    GMarkupParser parser{};
    // The lambda captures nothing, so it converts to the C function pointer GMarkup expects. The
    // user data it receives is the vector given to the context.
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer names, GError**) {
        static_cast<std::vector<std::string>*>(names)->push_back(name);
    };
    // No destroy notify is passed because the vector belongs to the caller and outlives the
    // context.
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &elements, nullptr);
    GError* error = nullptr;
    // The XML declaration is no element; GMarkup takes it as a processing instruction.
    bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), &error) &&
              g_markup_parse_context_end_parse(context, &error);
    // Either call may set the error. It is reported as a test failure as well as through the false
    // result, then cleared so that the GError is freed.
    if (error) ADD_FAILURE() << error->message;
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    return ok;
}

TEST(RenderDocumentTest, SvgPagesAreWellFormedWithTheirDrawing) {
    TempFolder folder;
    Ref<TDocumentoRenderizable> document = SquaresDocument(2);
    // A name without "%d" used for several pages gets "-k" before its extension, so "page.svg"
    // becomes page-1.svg and page-2.svg.
    RenderResult result = RenderDocument(*document, {OutputFormat::Svg, folder.File("page.svg"), 150});
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.files, (std::vector<std::string>{folder.File("page-1.svg"), folder.File("page-2.svg")}));
    for (const std::string& file : result.files) {
        SCOPED_TRACE(file);
        const std::string svg = ReadBytes(file);
        std::vector<std::string> elements;
        ASSERT_TRUE(ParseXml(svg, elements));
        ASSERT_FALSE(elements.empty());
        EXPECT_EQ(elements.front(), "svg");
        // Cairo's SVG surface writes the page size in points, the same values as the PDF media
        // box.
        EXPECT_NE(svg.find(R"(width="283.464567pt" height="141.732283pt")"), std::string::npos);
        EXPECT_NE(std::find(elements.begin(), elements.end(), "path"), elements.end());
        // Cairo writes the fill colour as percentages, so the red square appears as this rgb()
        // string.
        EXPECT_NE(svg.find("rgb(100%,0%,0%)"), std::string::npos);  // the red square
        EXPECT_NE(std::find(elements.begin(), elements.end(), "use"), elements.end());  // the text's glyphs
    }
}

TEST(RenderDocumentTest, SpooledPagesAreReadBackOneAtATime) {
    TempFolder folder;
    Ref<TDocumentoRenderizable> document = SquaresDocument(3);
    // Each page is stored in its own file and read back only when it is drawn.
    document->EnablePageSpooling();
    // 25.4 dpi is 1 pixel per millimetre, so each page is 100 × 50 pixels.
    RenderResult result = RenderDocument(*document, {OutputFormat::Png, folder.File("p%d.png"), 25.4});
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.files.size(), 3u);
    cairo_surface_t* png = cairo_image_surface_create_from_png(result.files[2].c_str());
    // Page 3's square covers 30 to 40 mm across and 10 to 20 mm down. Red at its centre (35, 15)
    // shows that the third file came from the third stored page.
    EXPECT_EQ(test::SurfacePixel(png, 35, 15), test::kRed);
    cairo_surface_destroy(png);

    // A stored page whose file vanished fails the output instead of drawing an empty page.
    const std::string stored = ValueString(HGet(document->PageEntry(Value(2)), "__qvPageFile"));
    ASSERT_FALSE(stored.empty());
    std::remove(stored.c_str());
    // The whole PDF output must fail with the page number in its message and leave nothing at the
    // output name.
    result = RenderDocument(*document, {OutputFormat::Pdf, folder.File("spooled.pdf"), 150});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Pagina 2: No se ha podido recuperar una pagina temporal del informe.");
    EXPECT_FALSE(FileExists(folder.File("spooled.pdf")));
}

TEST(RenderDocumentTest, ADocumentWithoutPagesGivesOneBlankPage) {
    TempFolder folder;
    // 210 × 297 mm with no pages added; the output still holds one page.
    Ref<TDocumentoRenderizable> document = TDocumentoRenderizable::New(Value(210), Value(297));
    RenderResult result = RenderDocument(*document, {OutputFormat::Pdf, folder.File("blank.pdf"), 150});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(ReadPdfPages(ReadBytes(folder.File("blank.pdf"))).count, 1);
}

TEST(RenderDocumentTest, FailuresAreReportedWithTheirReason) {
    TempFolder folder;
    struct Row {
        const char* name;
        int width, height;
        OutputFormat format;
        std::string out;
        double dpi;
        std::string error;
    };
    // Every row uses an empty document of the given size. Each failure must give exactly its
    // message and report no files. 5000 mm at 2400 dpi is about 472441 pixels per side. The
    // "missing" folder does not exist, so Cairo's write error text ends each of the last three
    // messages.
    const Row rows[] = {
        {"no page size", 0, 50, OutputFormat::Pdf, folder.File("a.pdf"), 150, "Tamano de pagina no valido."},
        {"negative height", 100, -5, OutputFormat::Png, folder.File("a.png"), 150, "Tamano de pagina no valido."},
        {"no output name", 100, 50, OutputFormat::Svg, "", 150, "Falta el nombre del archivo de salida."},
        {"resolution 0", 100, 50, OutputFormat::Png, folder.File("a.png"), 0, "Resolucion no valida: debe estar entre 1 y 2400 ppp."},
        {"a page too big for an image", 5000, 5000, OutputFormat::Png, folder.File("a.png"), 2400,
         "La pagina no cabe en una imagen a 2400 ppp."},
        {"unwritable pdf", 100, 50, OutputFormat::Pdf, folder.File("missing/a.pdf"), 150,
         "No se ha podido escribir " + folder.File("missing/a.pdf") + ": error while writing to output stream"},
        {"unwritable svg", 100, 50, OutputFormat::Svg, folder.File("missing/a.svg"), 150,
         "No se ha podido escribir " + folder.File("missing/a.svg") + ": error while writing to output stream"},
        {"unwritable png", 100, 50, OutputFormat::Png, folder.File("missing/a.png"), 150,
         "No se ha podido escribir " + folder.File("missing/a.png") + ": error while writing to output stream"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<TDocumentoRenderizable> document = TDocumentoRenderizable::New(Value(row.width), Value(row.height));
        RenderResult result = RenderDocument(*document, {row.format, row.out, row.dpi});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, row.error);
        // A failed output lists no files, not even the ones it had begun.
        EXPECT_TRUE(result.files.empty());
    }
}

TEST(RenderDocumentTest, PageFileNames) {
    struct Row {
        const char* pattern;
        int64_t page, pages;
        const char* expected;
    };
    // The rows show these rules. Each "%d" is replaced by the page number, even with one page. A
    // name without "%d" stays as given for a single page; with several pages it gets "-k" before
    // the extension. A dot in a folder name or at the start of a file name is no extension, so
    // "dir.v2/out" becomes "dir.v2/out-2".
    const Row rows[] = {
        {"page-%d.png", 3, 5, "page-3.png"},
        {"out.png", 1, 1, "out.png"},
        {"out.png", 2, 3, "out-2.png"},
        {"dir.v2/out", 2, 3, "dir.v2/out-2"},
        {"dir/.hidden", 2, 3, "dir/.hidden-2"},
        {"%d-%d.svg", 4, 9, "4-4.svg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(render::PageFileName(row.pattern, row.page, row.pages), row.expected);
    }
    // Format names are matched without regard to case. An unknown name gives no format.
    EXPECT_EQ(render::OutputFormatNamed("PDF"), OutputFormat::Pdf);
    EXPECT_EQ(render::OutputFormatNamed("svg"), OutputFormat::Svg);
    EXPECT_EQ(render::OutputFormatNamed("json"), std::nullopt);
}

}  // namespace
}  // namespace tarnik
