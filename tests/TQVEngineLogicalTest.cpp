// TQVEngine logical documents: the break from the template and from the host, its normalisation,
// the ranges of equal keys, the variable changes of one range, the documents run one by one (page
// numbers, page counts and totals starting afresh, pages concatenated, spooled or held), their
// diagnostics, the failures, and progress and cancellation across documents.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#include "tests/RunFixtures.h"

using namespace tarnik;
using namespace tarnik::runfixtures;

namespace {

// The customer, the detail list between, the running total and "page/pages"; the break on
// LINEAS.DOC comes from `breakJson` (a member of the template, or "").
std::string Invoices(std::string_view breakJson = R"~("hLogicalDocumentBreak":{"cDetailGroup":"LINEAS","aFields":["DOC"]},)~") {
    // The break member is spliced in just before hAcumVars, so a non-empty `breakJson` must end
    // with a comma, as the default does; with "" the template has no break. TOTAL adds up
    // LINEAS.IMPORTE, so each page shows the running sum of the amounts printed so far.
    return R"~({"nPaperWidth":210,"nPaperHeight":297,)~" + std::string(breakJson) +
           R"~("hAcumVars":{"TOTAL":{"formula":"LINEAS.IMPORTE"}},"aObjects":[
  {"cType":"TText","cId":"cliente","nLeft":10,"nTop":5,"nWidth":100,"nHeight":8,"cText":"DATOS.CLIENTE"},
  {"cType":"TText","cId":"total","nLeft":10,"nTop":280,"nWidth":100,"nHeight":8,"cText":"SUM.TOTAL"},
  {"cType":"TText","cId":"hoja","nLeft":120,"nTop":280,"nWidth":60,"nHeight":8,
   "cText":"Alltrim(Str(Page())) + '/' + Alltrim(Str(TotalPages()))"}]})~";
}

Value Fields(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
    // Each pair is set in order on a new hash. The tests use it both for a record's fields and for
    // a group of variables.
    Value h = Value::NewHash();
    for (const auto& [key, value] : pairs) h.AsHash().Set(key, value);
    return h;
}

// An engine over the template with the list (three records a page) placed after the customer;
// the detail fields declared, then one line per letter of `keys`: LINEAS.DOC the letter,
// NOMBRE "R1".., IMPORTE 1...
// `beforeOpen` runs before OpenJob.
Ref<TQVEngine> EngineFor(const std::string& json, std::string_view keys, const Ref<DetailList>& list,
                         const std::function<void(TQVEngine&)>& beforeOpen = {}) {
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(json));
    // Host settings made here come before OpenJob. The first test shows that a break set at this
    // point does not survive the opening of the job.
    if (beforeOpen) beforeOpen(*engine);
    engine->OpenJob();
    engine->SendDataVar(Value("DATOS"), Fields({{"CLIENTE", Value("ACME")}}));
    engine->SendDetalleSchema(Value("LINEAS"), Fields({{"DOC", Value("")}, {"NOMBRE", Value("")}, {"IMPORTE", Value(0)}}));
    for (size_t i = 0; i < keys.size(); ++i) {
        // Records count from 1, so for "AAB" the lines are A/R1/1, A/R2/2 and B/R3/3.
        const auto n = static_cast<int64_t>(i + 1);
        engine->SendDetalle(Value("LINEAS"), Fields({{"DOC", Value(std::string(1, keys[i]))},
                                                     {"NOMBRE", Value("R" + std::to_string(n))},
                                                     {"IMPORTE", Value(n)}}));
    }
    // The template built from the JSON is ended first. It is then replaced by one that also holds
    // the fixture's list, so the run lays out detail rows through `list`.
    engine->oPlantillaRuntime.AsObject()->End();
    engine->oPlantillaRuntime = Value(TemplateWithList(json, list, 1));
    return engine;
}

std::string Diagnostic(const Value& hash, std::string_view key) {
    // Renders the value as expression text, so strings come back quoted (for example
    // "\"logical-documents\""), while numbers and arrays come back bare.
    return ValueToExpression(HGet(hash, key));
}

// Every page's texts, one line a page.
std::string AllPages(const Value& document) {
    std::string out;
    // Pages count from 1. Each page's texts end in "\n", so an empty document gives "".
    for (int64_t page = 1; page <= PageCount(document); ++page) out += PageTexts(document, page) + "\n";
    return out;
}

}  // namespace

TEST(TQVEngineLogicalTest, BreakComesFromTheTemplateOrTheHost) {
    // A template with no break of its own, used for the rows where only the host sets one.
    const std::string noBreak = Invoices("");
    struct Row {
        const char* name;
        std::string json;
        std::function<void(TQVEngine&)> beforeOpen;
        std::function<void(TQVEngine&)> afterOpen;
        const char* mode;
    };
    // Lower-case names are given on purpose. They are normalised to LINEAS and DOC, as the
    // BreakNormalisation test shows.
    const auto setBreak = [](TQVEngine& e) { e.SetLogicalDocumentBreak(Value("lineas"), Value("LINEAS.doc")); };
    const Row rows[] = {
        {"template field list", Invoices(), {}, {}, "logical-documents"},
        {"template source expression",
         Invoices(R"~("hLogicalDocumentBreak":{"cDetailGroup":"LINEAS","cSourceExpression":"LINEAS.doc"},)~"), {}, {},
         "logical-documents"},
        {"template whole detail",
         Invoices(R"~("hLogicalDocumentBreak":{"cDetailGroup":"LINEAS","cSourceExpression":"DOCUMENTO"},)~"), {}, {},
         "single-pass-selective-finalization"},
        {"template function call",
         Invoices(R"~("hLogicalDocumentBreak":{"cDetailGroup":"LINEAS","cSourceExpression":"Upper(LINEAS.DOC)"},)~"),
         {}, {}, "single-pass-selective-finalization"},
        {"host after the job opened", noBreak, {}, setBreak, "logical-documents"},
        {"host before the job opened", noBreak, setBreak, {}, "single-pass-selective-finalization"},
        {"host disables the template's", Invoices(), {}, [](TQVEngine& e) { e.DisableLogicalDocumentBreak(); },
         "single-pass-selective-finalization"},
        {"host enables again", Invoices(), {},
         [&](TQVEngine& e) {
             // Re-enabling after a disable works through the same SetLogicalDocumentBreak call.
             e.DisableLogicalDocumentBreak();
             setBreak(e);
         },
         "logical-documents"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<DetailList> list = DetailList::New();
        // With keys "AAB", split documents give pages of two A records and one B record, while one
        // pass puts all three records on a single page.
        Ref<TQVEngine> engine = EngineFor(row.json, "AAB", list, row.beforeOpen);
        if (row.afterOpen) row.afterOpen(*engine);
        const Value document = engine->RunEngine();
        ASSERT_TRUE(document.IsObject()) << engine->cLastError;
        EXPECT_EQ(ValueString(HGet(engine->GetPerformanceDiagnostics(), "cMode")), row.mode);
        // Only "logical-documents" splits the batch. Every other mode expected here yields the
        // single page.
        const bool logical = std::string_view(row.mode) == "logical-documents";
        EXPECT_EQ(PageCount(document), logical ? 2 : 1);
        engine->End();
    }
}

TEST(TQVEngineLogicalTest, BreakNormalisation) {
    struct Row {
        const char* name;
        Value group;
        Value fields;
        const char* expected;  // JSON
    };
    // This list mixes a padded name, a number, a repeat and a name with a prefix, to exercise each
    // skipping rule.
    Value list = Value::NewArray();
    for (const Value& item : {Value(" doc "), Value(5), Value("doc"), Value("X.serie")}) list.AsArray().Append(item);
    // Names are trimmed and upper-cased, and anything up to a dot is dropped whatever the prefix
    // is. "DOCUMENTO", a function call, an empty name after "+", a number or an empty list each
    // reject the whole break and give {}.
    const Row rows[] = {
        {"source expression", Value("lineas"), Value("OMEMQUERY.tipodoc+OMEMQUERY.seriefac"),
         R"({"cDetailGroup":"LINEAS","aFields":["TIPODOC","SERIEFAC"]})"},
        {"list: non-texts and repeats skipped", Value(" Lineas "), list,
         R"({"cDetailGroup":"LINEAS","aFields":["DOC","SERIE"]})"},
        {"whole detail", Value("LINEAS"), Value(" documento "), "{}"},
        {"no group", Value(""), Value("DOC"), "{}"},
        {"function call", Value("LINEAS"), Value("Upper(DOC)"), "{}"},
        {"an empty name", Value("LINEAS"), Value("DOC+"), "{}"},
        {"a number", Value("LINEAS"), Value(5), "{}"},
        {"an empty list", Value("LINEAS"), Value::NewArray(), "{}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JsonEncode(TQVEngine::NormalizeLogicalDocumentBreak(row.group, row.fields)), row.expected);
    }
}

TEST(TQVEngineLogicalTest, RangesFollowRunsOfEqualKeys) {
    Ref<DetailList> list = DetailList::New();
    // With "AABA", the key A comes back after B at record 4.
    Ref<TQVEngine> engine = EngineFor(Invoices(), "AABA", list);
    const Value ranges = engine->LogicalDocumentRanges();
    std::string spans;
    for (const Value& range : ranges.AsArray())
        spans += Diagnostic(range, "nStart") + "-" + Diagnostic(range, "nEnd") + "=" + ValueString(HGet(range, "cKey")) + " ";
    // A key that comes back after another is a new document.
    EXPECT_EQ(spans, R"(1-2="A" 3-3="B" 4-4="A" )");

    // With NOMBRE in the key every record differs, so each record becomes its own range. The key
    // joins the two values, each quoted, with a separator character.
    engine->SetLogicalDocumentBreak(Value("LINEAS"), Value("DOC+NOMBRE"));
    const Value both = engine->LogicalDocumentRanges();
    ASSERT_EQ(Length(both), 4);
    // The expected key holds R1, the first record's name, so At(1) here is the first range.
    EXPECT_EQ(ValueString(HGet(both.AsArray().At(1), "cKey")), "\"A\"\x1E\"R1\"");
    engine->End();
}

TEST(TQVEngineLogicalTest, DocumentsRestartPageNumbersAndTotals) {
    Ref<DetailList> list = DetailList::New();
    // "AAAABAA" gives documents of records 1-4, 5 and 6-7. At three records a page, that is 2, 1
    // and 1 pages.
    Ref<TQVEngine> engine = EngineFor(Invoices(), "AAAABAA", list);
    // The customer changes from the second record on and again from the sixth.
    engine->SendDataVarAt(Value(1), Value("DATOS"), Fields({{"CLIENTE", Value("BETA")}}));
    engine->SendDataVarAt(Value(5), Value("DATOS"), Fields({{"CLIENTE", Value("GAMMA")}}));
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    // Inside one document the total keeps running (6 = 1+2+3, then 10 = 1+2+3+4), and the customer
    // follows its record. The second document restarts at 5 and at 1/1 but still shows BETA. The
    // third shows 6+7 = 13 with GAMMA.
    EXPECT_EQ(AllPages(document),
              "cliente=ACME | lista_detail_r0_0_0_text=R1 | lista_detail_r1_0_0_text=R2 | "
              "lista_detail_r2_0_0_text=R3 | total=6 | hoja=1/2\n"
              "cliente=BETA | lista_detail_r3_0_0_text=R4 | total=10 | hoja=2/2\n"
              "cliente=BETA | lista_detail_r0_0_0_text=R5 | total=5 | hoja=1/1\n"
              "cliente=GAMMA | lista_detail_r0_0_0_text=R6 | lista_detail_r1_0_0_text=R7 | total=13 | hoja=1/1\n");
    EXPECT_EQ(JsonEncode(engine->GetPaginationDiagnostics()),
              R"({"nTotalDataLines":7,"nLastDataLine":7,"nPages":4,"nLogicalDocuments":3,)"
              R"("cTerminationReason":"all-logical-documents-consumed","lLastPageSplit":false,"nLastPageSplitPages":0})");
    const Value performance = engine->GetPerformanceDiagnostics();
    EXPECT_EQ(Diagnostic(performance, "cMode"), "\"logical-documents\"");
    // One page execution per page, so no second pass was run.
    EXPECT_EQ(Diagnostic(performance, "nPageExecutions"), "4");
    // The batch's input is untouched by the documents' runs.
    EXPECT_EQ(engine->aRegLine->Len(), 7);
    // Both changes sent stay in the batch's runtime options after the documents' runs.
    EXPECT_EQ(Length(HGet(engine->hOpcionesRuntime, "aDataVarChangesRuntime")), 2);
    engine->End();
}

TEST(TQVEngineLogicalTest, SpooledOutputEqualsOutputHeldInMemory) {
    std::string pages[2];
    for (int spool = 0; spool < 2; ++spool) {
        SCOPED_TRACE(spool);
        Ref<DetailList> list = DetailList::New();
        // The documents hold 4, 1, 7 and 1 records, which makes 2, 1, 3 and 1 pages. The third
        // document is where "2/3" appears.
        Ref<TQVEngine> engine = EngineFor(Invoices(), "AAAABAAAAAAAC", list);
        // With a threshold of one record, the output spools its pages, as the next assertion
        // checks.
        if (spool) engine->nSpoolFromRecords = 1;
        const Value document = engine->RunEngine();
        ASSERT_TRUE(document.IsObject()) << engine->cLastError;
        EXPECT_EQ(ObjectAs<TDocumentoRenderizable>(document)->IsPageSpooling(), spool == 1);
        pages[spool] = AllPages(document);
        engine->End();
    }
    // The pages must match text for text whether they are spooled or held in memory.
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_NE(pages[0].find("hoja=2/3"), std::string::npos);
}

// Changes sent out of record order: the values in force before a range are those a run over the
// whole batch sees at its first record (the highest record index wins), the changes inside are
// re-based to the range, and the changes past it are dropped.
// A warning of one document's run reaches the batch's diagnostics, named with the document: here
// two tables over the same records, the second slower, in each of two documents of 12 records.
TEST(TQVEngineLogicalTest, DocumentWarningsReachTheBatch) {
    // Builds a table whose single detail line prints LINEAS.NOMBRE. Both tables are 50 high, so
    // with lines of 5 and 10 "rapida" fits ten rows and "lenta" fits five. This matches the
    // warning's record 10 and records 6 to 10.
    auto table = [](std::string_view id, int left, int lineHeight) {
        return R"({"cType":"TTable","cId":")" + std::string(id) + R"(","nLeft":)" + std::to_string(left) +
               R"(,"nTop":20,"nWidth":90,"nHeight":50,"hSections":{"detail":{"aLines":[{"nHeight":)" +
               std::to_string(lineHeight) +
               R"(,"aCells":[{"nWidth":90,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE"}}}]}]}}})";
    };
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetEncodingUTF8();
    // This engine is built directly, with real tables and no list fixture or customer variable, so
    // the warning comes from the engine's own layout.
    engine->SetPlantillaContent(Value(R"({"nPaperWidth":210,"nPaperHeight":297,)"
                                      R"("hLogicalDocumentBreak":{"cDetailGroup":"LINEAS","aFields":["DOC"]},"aObjects":[)" +
                                      table("rapida", 10, 5) + "," + table("lenta", 110, 10) + "]}"));
    engine->OpenJob();
    // Records 1-12 carry DOC "A" and records 13-24 carry "B", giving two documents of twelve.
    for (int i = 1; i <= 24; ++i)
        engine->SendDetalle(Value("LINEAS"), Fields({{"DOC", Value(i <= 12 ? "A" : "B")},
                                                     {"NOMBRE", Value("R" + std::to_string(i))}}));
    const Value document = engine->RunEngine();
    ASSERT_TRUE(document.IsObject()) << engine->cLastError;
    const std::string behind = R"(La tabla "lenta" recorre los mismos registros de detalle que la tabla "rapida" y va mas )"
                               R"(lenta: la pagina siguiente continua tras el registro 10 y la tabla "lenta" no imprime )"
                               R"(los registros 6 a 10.)";
    // Each document's warning is kept, prefixed with its 1-based document number, in batch order.
    EXPECT_EQ(Diagnostic(engine->GetPaginationDiagnostics(), "aWarnings"),
              "{'Documento logico 1: " + behind + "', 'Documento logico 2: " + behind + "'}");
    ObjectAs<TDocumentoRenderizable>(document)->End();
    engine->End();
}

TEST(TQVEngineLogicalTest, VariableChangesOfOneRange) {
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->OpenJob();
    // Changes are sent out of order at 0-based record indices 3, 1, 6, 4 and 9. The ranges below
    // are 1-based inclusive records.
    engine->SendDataVarAt(Value(3), Value("DATOS"), Fields({{"X", Value(1)}}));
    engine->SendDataVarAt(Value(1), Value("DATOS"), Fields({{"X", Value(2)}}));
    engine->SendDataVarAt(Value(6), Value("DATOS"), Fields({{"Y", Value(9)}}));
    engine->SendDataVarAt(Value(4), Value("DATOS"), Fields({{"X", Value(3)}, {"Z", Value(1)}}));
    engine->SendDataVarAt(Value(9), Value("DATOS"), Fields({{"Y", Value(0)}}));
    struct Row {
        int64_t start, end;
        const char* expected;
    };
    // Take {4,7}, which covers indices 3-6. In force at its start are index 1's X=2 and index 3's
    // X=1; the higher index wins, giving X=1 at relative index 0. Index 4 becomes 1 and index 6
    // becomes 3, kept in the order sent. For {8,9}, the values from indices 4 and 6 merge at 0,
    // and index 9 falls past the range.
    const Row rows[] = {
        {1, 1, "[]"},
        {1, 2, R"([{"nIndiceDetalle":1,"hVariables":{"DATOS.X":2}}])"},
        {4, 7,
         R"([{"nIndiceDetalle":0,"hVariables":{"DATOS.X":1}},{"nIndiceDetalle":3,"hVariables":{"DATOS.Y":9}},)"
         R"({"nIndiceDetalle":1,"hVariables":{"DATOS.X":3,"DATOS.Z":1}}])"},
        {8, 9, R"([{"nIndiceDetalle":0,"hVariables":{"DATOS.X":3,"DATOS.Z":1,"DATOS.Y":9}}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        EXPECT_EQ(JsonEncode(engine->SliceLogicalDataVarChanges(Value(row.start), Value(row.end))), row.expected);
    }
    Ref<TQVEngine> other = TQVEngine::New();
    // Copies the input for records 4-7 into `other`. Its changes must equal the slice, and its
    // runtime options get the same three entries.
    engine->CloneLogicalDocumentInput(Value(other), Value(4), Value(7));
    EXPECT_EQ(JsonEncode(other->aDataVarChanges), JsonEncode(engine->SliceLogicalDataVarChanges(Value(4), Value(7))));
    EXPECT_EQ(HGet(other->hOpcionesRuntime, "aDataVarChangesRuntime").AsArray().Len(), 3u);
    other->End();
    engine->End();
}

TEST(TQVEngineLogicalTest, FailuresNameTheirCause) {
    struct Row {
        const char* name;
        std::string_view keys;
        const char* fields;
        const char* criticalError;
        const char* message;
    };
    // Each failure returns nil with a message that names the cause. The third row's fixture error
    // ends up inside the message for document 1.
    const Row rows[] = {
        {"a field the detail lacks", "AB", "DOC+NOPE", "",
         "La ruptura logica de documentos requiere campos que no existen en el detalle LINEAS: {\"DOC\", \"NOPE\"}"},
        {"no detail record", "", "DOC", "", "No se han podido determinar los documentos logicos del detalle."},
        {"a document that fails", "AB", "DOC", "sin sitio", "No se ha podido generar el documento logico 1: sin sitio"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<DetailList> list = DetailList::New();
        list->criticalError = row.criticalError;
        // The template has no break of its own, so only the host's break below is in force.
        Ref<TQVEngine> engine = EngineFor(Invoices(""), row.keys, list);
        engine->SetLogicalDocumentBreak(Value("LINEAS"), Value(row.fields));
        EXPECT_TRUE(engine->RunEngine().IsNil());
        EXPECT_EQ(engine->cLastError, row.message);
        // A failure is not reported as a cancellation. The cancellation test checks the reverse.
        EXPECT_FALSE(engine->WasCanceled());
        engine->End();
    }
}

// Progress runs over the whole batch: counts that never go down, offset by the documents before,
// and a cancellation that stops a document in the middle.
TEST(TQVEngineLogicalTest, ProgressAndCancellationAcrossDocuments) {
    struct Call {
        int64_t line, total, pages;
    };
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        Ref<DetailList> list = DetailList::New();
        // Documents of 7, 9 and 2 records: 3, 3 and 1 pages.
        Ref<TQVEngine> engine = EngineFor(Invoices(), "AAAAAAABBBBBBBBBCC", list);
        // Each read of the clock returns 1000 more than the last, so every progress check sees
        // time has passed.
        engine->SetProgressClock([n = 0.0]() mutable { return n += 1000.0; });
        std::vector<Call> calls;
        // The arguments are the current batch record, the batch total and the pages made so far.
        // Returning false asks the engine to stop.
        engine->SetProgressCallback(Value::NewBlock([&](std::span<const Value> a) {
            calls.push_back({a[0].Int(), a[1].Int(), a[2].Int()});
            // When cancelling, the answer turns false at the first call past record 7, the end of
            // the first document.
            return Value(!cancel || a[0].Int() <= 7);
        }));
        const Value document = engine->RunEngine();
        // Ensures calls.back() below is valid.
        ASSERT_FALSE(calls.empty());
        for (size_t i = 1; i < calls.size(); ++i) {
            EXPECT_GE(calls[i].line, calls[i - 1].line);
            EXPECT_GE(calls[i].pages, calls[i - 1].pages);
            // The total stays the batch's 18 in every call, not a document's own count.
            EXPECT_EQ(calls[i].total, 18);
        }
        if (cancel) {
            EXPECT_TRUE(document.IsNil());
            EXPECT_TRUE(engine->WasCanceled());
            EXPECT_EQ(engine->cLastError, "");
            // Stopped inside the second document, after its first page, and never called again.
            EXPECT_EQ(calls.back().line, 10);
            EXPECT_EQ(calls.back().pages, 4);
            EXPECT_EQ(ValueString(HGet(engine->GetPaginationDiagnostics(), "cTerminationReason")),
                      "stopped-before-all-data");
        } else {
            ASSERT_TRUE(document.IsObject()) << engine->cLastError;
            // The three documents of 7, 9 and 2 records make 3 + 3 + 1 = 7 pages.
            EXPECT_EQ(PageCount(document), 7);
            EXPECT_EQ(calls.back().line, 18);
            EXPECT_EQ(calls.back().pages, 7);
        }
        engine->End();
    }
}
