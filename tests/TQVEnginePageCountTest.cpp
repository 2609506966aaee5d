// TQVEngine page counts: which formulas ask for the total, which uses a single pass can settle,
// the record position read from a table row's id, and the single pass's fix-ups through
// RunEngine: page X of Y on every page (a last page-run of several pages, table rows, spooled
// pages), the split of a last page that no longer holds the rest, and the templates that must run
// in two passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#include "engine/qvengine/PageOrigins.h"
#include "tests/RunFixtures.h"

using namespace tarnik;
using namespace tarnik::runfixtures;

namespace {

// A footer "Hoja X de Y" after the detail list.
constexpr std::string_view kPaged = R"~({"nPaperWidth":210,"nPaperHeight":297,"aObjects":[
  {"cType":"TText","cId":"hoja","nLeft":10,"nTop":280,"nWidth":100,"nHeight":8,
   "cText":"'Hoja ' + Alltrim(Str(Page())) + ' de ' + Alltrim(Str(TotalPages()))"}]})~";

std::string Reason(const Ref<TQVEngine>& engine) {
    return ValueString(HGet(engine->GetPaginationDiagnostics(), "cTerminationReason"));
}

std::string Mode(const Ref<TQVEngine>& engine) {
    return ValueString(HGet(engine->GetPerformanceDiagnostics(), "cMode"));
}

}  // namespace

TEST(TQVEnginePageCountTest, PageCountFunctionsAreFoundAnywhere) {
    struct Row {
        const char* json;
        bool uses;
    };
    const Row rows[] = {
        {R"~({"a":"TotalPages()"})~", true},
        {R"~({"a":["x",{"b":"Pages ( )"}]})~", true},
        {R"~({"a":[1,{"b":"lastpage ()"}]})~", true},
        {R"~({"nota":"PageBy('g')"})~", true},
        {R"~({"a":"Page()","b":"'Total pages'"})~", false},
        {R"~(["TOTALPAGESBY(x)"])~", true},
        {R"~({"a":5})~", false},
        // Read lower-cased without spaces (only spaces): names broken by spaces or ending a longer name.
        {R"~({"a":"Str(Total Pa ges  ())"})~", true},
        {R"~({"a":"MyOwnLastPageBy(1)"})~", true},
        {R"~({"a":"Pages\t()"})~", false},
        {R"~({"a":"'Total pages' + (1)"})~", false},
        {R"~({"a":"Page(s(1))"})~", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(TQVEngine::ContieneFuncionPaginacionPrevia(JsonDecode(row.json)), row.uses);
    }
}

TEST(TQVEnginePageCountTest, SelectiveFinalisationSettlesPlainTextsAndLastPageConditions) {
    struct Row {
        const char* json;
        bool settles;
    };
    const Row rows[] = {
        {R"~({"aObjects":[{"cType":"TText","cText":"TotalPages()"}]})~", true},
        {R"~({"aObjects":[{"cType":"TText","cFormula":"Str(TotalPages())"}]})~", true},
        {R"~({"cPageBreakCondition":"LastPage()"})~", true},
        {R"~({"hUserVars":{"X":{"formula":"IF(LastPage(),1,0)"}}})~", true},
        {R"~({"cPageBreakCondition":"LastPage() .AND. TotalPages() > 2"})~", false},
        {R"~({"aObjects":[{"cType":"TText","cText":"'x'","cCondition":"LastPage()"}]})~", false},
        {R"~({"aObjects":[{"cType":"TFormattedText","cText":"TotalPages()"}]})~", false},
        {R"~({"aObjects":[{"cType":"TFormattedText","aRichTextRuns":[{"cExpression":"TotalPages()"}]}]})~", false},
        {R"~({"aObjects":[{"cType":"richText","cContent":"TotalPages()"}]})~", false},
        {R"~({"aObjects":[{"cType":"TText","cText":"TotalPages()","lAllowPageBreak":true}]})~", false},
        {R"~({"aObjects":[{"cType":"TText","cFontSizeFormula":"TotalPages()"}]})~", false},
        {R"~({"cDescripcion":"muestra TotalPages() en el pie"})~", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(TQVEngine::PermiteFinalizacionSelectiva(JsonDecode(row.json), Value("")), row.settles);
    }
}

TEST(TQVEnginePageCountTest, RecordPositionIsReadAfterTheSectionName) {
    struct Row {
        const char* id;
        int64_t position;
    };
    const Row rows[] = {
        {"t1_detail_r3_0_2_text", 3},
        {"t1_detail_r0_line_0", 0},
        {"t_r9_detail_r12_0_0_cell_bg", 12},  // a table id holding "_r" is not misread
        {"t1_groupHeaderRepeat_r4_line_1", 4},
        {"t1_detail_line_0", -1},
        {"t1_detail_rx_0", -1},
        {"t1_detail_r07_0", -1},
        {"t1_detail_r7", -1},
        {"texto_r5_", -1},
        {"", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(TQVEngine::IndiceRegistroRender(Value(row.id)), row.position);
    }
    EXPECT_EQ(TQVEngine::IndiceRegistroRender(Value(7)), -1);
}

TEST(TQVEnginePageCountTest, PageOfTotalIsFinalOnEveryPageAndEveryRow) {
    Ref<DetailList> list = DetailList::New();
    list->rowFormula = "LINEAS.NOMBRE + ' de ' + Alltrim(Str(TotalPages()))";
    Ref<TQVEngine> engine = EngineWith(kPaged, 7, list, 0);
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    EXPECT_EQ(Mode(engine), "single-pass-selective-finalization");
    ASSERT_EQ(PageCount(document), 3);
    EXPECT_EQ(PageTexts(document, 1), "lista_detail_r0_0_0_text=R1 de 3 | lista_detail_r1_0_0_text=R2 de 3 | "
                                      "lista_detail_r2_0_0_text=R3 de 3 | hoja=Hoja 1 de 3");
    // Rows of later page-runs keep their own records.
    EXPECT_EQ(PageTexts(document, 2), "lista_detail_r3_0_0_text=R4 de 3 | lista_detail_r4_0_0_text=R5 de 3 | "
                                      "lista_detail_r5_0_0_text=R6 de 3 | hoja=Hoja 2 de 3");
    EXPECT_EQ(PageTexts(document, 3), "lista_detail_r6_0_0_text=R7 de 3 | hoja=Hoja 3 de 3");
    EXPECT_EQ(Reason(engine), "all-data-consumed");
    engine->End();
}

TEST(TQVEnginePageCountTest, LastPageRunOfSeveralPagesIsReplacedAsABlock) {
    // Every page-run makes two pages: a breakable note continues on the second.
    const std::string json = ReplaceAll(kPaged, "\"aObjects\":[", R"("aObjects":[
        {"cType":"TText","cId":"nota","nLeft":10,"nTop":250,"nWidth":50,"nHeight":10,"nFontSize":10,
         "cText":"'a' + Chr(10) + 'b' + Chr(10) + 'c'","lAllowPageBreak":true},)");
    Ref<DetailList> list = DetailList::New();
    Ref<TQVEngine> engine = EngineWith(json, 5, list, 0);
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    ASSERT_EQ(PageCount(document), 4);
    EXPECT_EQ(PageTexts(document, 3), "lista_detail_r3_0_0_text=R4 | lista_detail_r4_0_0_text=R5 | nota=a\nb | "
                                      "hoja=Hoja 3 de 4");
    EXPECT_EQ(PageTexts(document, 4), "nota__page_2=c");
    EXPECT_EQ(PageTexts(document, 1).substr(PageTexts(document, 1).rfind('|')), "| hoja=Hoja 1 de 4");
    engine->End();
}

// Spooled, every page keeps its own "X of Y" and the totals its page-run ended with (each
// page-run's totals are its own copy: a total carried on and counted again would show on an
// earlier page), the last page-run of several pages included, and the pages equal those of the
// run held in memory. The stored pages carry the fix-up as patches, not as containers in the list.
TEST(TQVEnginePageCountTest, SpooledPagesAreFixedUpWithTheirPageRunsTotals) {
    std::string json = ReplaceAll(kPaged, "\"aObjects\":[", R"("hAcumVars":{"TOTAL":{"formula":"LINEAS.IMPORTE"}},
        "aObjects":[
        {"cType":"TText","cId":"nota","nLeft":10,"nTop":250,"nWidth":50,"nHeight":10,"nFontSize":10,
         "cText":"'a' + Chr(10) + 'b' + Chr(10) + 'c'","lAllowPageBreak":true},)");
    json = ReplaceAll(json, "Alltrim(Str(TotalPages()))\"", "Alltrim(Str(TotalPages())) + ' suma ' + Alltrim(Str(SUM.TOTAL))\"");
    std::string pages[2];
    for (int spool = 0; spool < 2; ++spool) {
        SCOPED_TRACE(spool);
        Ref<DetailList> list = DetailList::New();
        Ref<TQVEngine> engine = EngineWith(json, 8, list, 0);
        if (spool) engine->nSpoolFromRecords = 1;
        const Value document = engine->RunEngine();
        ASSERT_TRUE(document.IsObject()) << engine->cLastError;
        EXPECT_EQ(Mode(engine), "single-pass-selective-finalization");
        auto* output = ObjectAs<TDocumentoRenderizable>(document);
        EXPECT_EQ(output->IsPageSpooling(), spool == 1);
        ASSERT_EQ(PageCount(document), 6);
        const char* footers[] = {"hoja=Hoja 1 de 6 suma 6", "hoja=Hoja 3 de 6 suma 21", "hoja=Hoja 5 de 6 suma 36"};
        for (int run = 0; run < 3; ++run) {
            const std::string texts = PageTexts(document, 2 * run + 1);
            EXPECT_EQ(texts.substr(texts.rfind(" | ") + 3), footers[run]);
            EXPECT_EQ(PageTexts(document, 2 * run + 2), "nota__page_2=c");
        }
        if (spool) {
            for (const Value& entry : output->aPaginas.AsArray()) EXPECT_FALSE(entry.IsHash());
            EXPECT_EQ(JsonEncode(HGet(output->PageEntry(Value(5)), TDocumentoRenderizable::kTextPatchesKey)),
                      R"([{"nIndex":4,"uTexto":"Hoja 5 de 6 suma 36"}])");
        }
        pages[spool] = JsonEncode(output->GetPaginas());
        engine->End();
    }
    EXPECT_EQ(pages[0], pages[1]);
}

// Held in memory or spooled from the first page, a run gives the same pages: the page-count
// texts of stored pages are found through what the document noted of them, across the last
// page-run dropped and placed again (once more when it makes another number of pages), the last
// page split, table rows and continued texts.
TEST(TQVEnginePageCountTest, SpooledRunsGiveThePagesOfRunsHeldInMemory) {
    const std::string rowsOfTotal = "LINEAS.NOMBRE + ' de ' + Alltrim(Str(TotalPages()))";
    const std::string continued = ReplaceAll(kPaged, "\"aObjects\":[", R"("aObjects":[
        {"cType":"TText","cId":"nota","nLeft":10,"nTop":250,"nWidth":50,"nHeight":10,"nFontSize":10,
         "cText":"'a' + Chr(10) + 'b' + Chr(10) + 'c'","lAllowPageBreak":true},)");
    struct Row {
        const char* name;
        std::string json;
        int records;
        std::string rowFormula;
        int64_t lastCapacity;
        int64_t pages;
        std::string lastFooter;  // of the last page that has one
    };
    const Row rows[] = {
        {"rows and footer", std::string(kPaged), 7, rowsOfTotal, 3, 3, "Hoja 3 de 3"},
        {"last page split", std::string(kPaged), 6, rowsOfTotal, 2, 3, "Hoja 3 de 3"},
        {"split twice", std::string(kPaged), 9, "LINEAS.NOMBRE", 1, 5, "Hoja 5 de 5"},
        {"continued note", continued, 5, rowsOfTotal, 3, 4, "Hoja 3 de 4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string pages[2];
        for (int spool = 0; spool < 2; ++spool) {
            Ref<DetailList> list = DetailList::New();
            list->rowFormula = row.rowFormula;
            list->lastCapacity = row.lastCapacity;
            Ref<TQVEngine> engine = EngineWith(row.json, row.records, list, 0);
            if (spool) engine->nSpoolFromRecords = 1;
            const Value document = engine->RunEngine();
            ASSERT_TRUE(document.IsObject()) << engine->cLastError;
            auto* output = ObjectAs<TDocumentoRenderizable>(document);
            EXPECT_EQ(output->IsPageSpooling(), spool == 1);
            EXPECT_FALSE(output->HasPageSpoolError());
            EXPECT_EQ(PageCount(document), row.pages);
            const std::string texts = JsonEncode(output->GetPaginas());
            EXPECT_NE(texts.find(row.lastFooter), std::string::npos) << texts;
            pages[spool] = JsonEncode(output->GetPaginas());
            engine->End();
        }
        EXPECT_EQ(pages[0], pages[1]);
    }
}

// The fix-up of stored pages reads none of them back: with every page file gone, each page still
// gets the patches of its page-count texts (a table row's with its own record), and no read-back
// error is raised.
TEST(TQVEnginePageCountTest, FixUpOfStoredPagesReadsNoPageBack) {
    Ref<TQVEngine> engine = EngineWith(kPaged, 6);
    Ref<TDocumentoRenderizable> document = TDocumentoRenderizable::New(Value(210), Value(297));
    document->EnablePageSpooling();
    for (int p = 0; p < 3; ++p) {
        Value records = Value::NewArray();
        for (int i = 2 * p; i < 2 * p + 2; ++i) {
            Value row = Value::NewHash();
            row.AsHash().Set("id", Value("lista_detail_r" + std::to_string(i) + "_0_0_text"));
            row.AsHash().Set("tipo", Value("texto"));
            row.AsHash().Set("texto", Value("?"));
            row.AsHash().Set("formula", Value("LINEAS.NOMBRE + '/' + Alltrim(Str(TotalPages()))"));
            records.AsArray().Append(row);
        }
        Value footer = JsonDecode(R"({"id":"hoja","tipo":"texto","texto":"?","optimizarEspacios":true,
            "formula":"'  Hoja ' + Alltrim(Str(Page())) + ' de ' + Alltrim(Str(TotalPages())) + '  '"})");
        records.AsArray().Append(footer);
        document->AddPagina(records);
    }
    for (int64_t p = 1; p <= 3; ++p)
        ASSERT_TRUE(std::filesystem::remove(std::string(HGet(document->PageEntry(Value(p)),
                                                             TDocumentoRenderizable::kPageFileKey).Str())));

    const TQVEngine::PageOrigins origins;
    engine->ActualizarTextosPaginacion(Value(document), origins, 3, engine->oPlantillaRuntime,
                                       engine->RegistrosDetalleRuntime());
    EXPECT_FALSE(document->HasPageSpoolError()) << document->GetPageSpoolError();
    const char* expected[] = {
        R"([{"nIndex":1,"uTexto":"R1/3"},{"nIndex":2,"uTexto":"R2/3"},{"nIndex":3,"uTexto":"Hoja 1 de 3"}])",
        R"([{"nIndex":1,"uTexto":"R3/3"},{"nIndex":2,"uTexto":"R4/3"},{"nIndex":3,"uTexto":"Hoja 2 de 3"}])",
        R"([{"nIndex":1,"uTexto":"R5/3"},{"nIndex":2,"uTexto":"R6/3"},{"nIndex":3,"uTexto":"Hoja 3 de 3"}])",
    };
    for (int64_t p = 1; p <= 3; ++p)
        EXPECT_EQ(JsonEncode(HGet(document->PageEntry(Value(p)), TDocumentoRenderizable::kTextPatchesKey)),
                  expected[p - 1]);
    document->End();
    engine->End();
}

TEST(TQVEnginePageCountTest, LastPageThatNoLongerHoldsTheRestIsSplit) {
    // Three rows a page, two on the page known to be the last (its footer takes room).
    Ref<DetailList> list = DetailList::New();
    list->lastCapacity = 2;
    Ref<TQVEngine> engine = EngineWith(kPaged, 6, list, 0);
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    ASSERT_EQ(PageCount(document), 3);
    EXPECT_EQ(PageTexts(document, 2), "lista_detail_r3_0_0_text=R4 | lista_detail_r4_0_0_text=R5 | hoja=Hoja 2 de 3");
    EXPECT_EQ(PageTexts(document, 3), "lista_detail_r5_0_0_text=R6 | hoja=Hoja 3 de 3");
    const Value pagination = engine->GetPaginationDiagnostics();
    EXPECT_EQ(JsonEncode(pagination), R"({"nTotalDataLines":6,"nLastDataLine":6,"nPages":3,)"
                                      R"("cTerminationReason":"all-data-consumed-after-lastpage-split",)"
                                      R"("lLastPageSplit":true,"nLastPageSplitPages":1})");
    engine->End();
}

TEST(TQVEnginePageCountTest, FormattedTextWithTheTotalRunsInTwoPasses) {
    const std::string json = R"~({"nPaperWidth":210,"nPaperHeight":297,"aObjects":[
        {"cType":"TFormattedText","cId":"f","nLeft":10,"nTop":280,"nWidth":100,"nHeight":8,
         "aRichTextRuns":[{"cExpression":"'de ' + Alltrim(Str(TotalPages()))"}]}]})~";
    Ref<DetailList> list = DetailList::New();
    Ref<TQVEngine> engine = EngineWith(json, 7, list, 0);
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    EXPECT_EQ(Mode(engine), "two-pass");
    ASSERT_EQ(PageCount(document), 3);
    const Value page = ObjectAs<TDocumentoRenderizable>(document)->GetPagina(Value(1));
    EXPECT_NE(JsonEncode(page).find(R"("cText":"de 3")"), std::string::npos);
    const Value performance = engine->GetPerformanceDiagnostics();
    EXPECT_GT(HGet(performance, "nPageExecutions").Int(), 3);
    engine->End();
}
