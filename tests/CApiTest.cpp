// The C interface (include/tarnik.h): a job driven end to end through it, the refusals of bad
// arguments with their statuses and messages, run failures and cancellation, and the progress
// callback's user pointer and re-entry rules.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/json.h"
#include "core/value_ops.h"
#include "tarnik.h"

using namespace tarnik;

namespace {

// A header text, a detail table of one column, and a page total of the amounts.
constexpr std::string_view kTemplate = R"~({"nPaperWidth":100,"nPaperHeight":60,
  "hAcumVars":{"TOTAL":{"formula":"LINEAS.IMPORTE"}},
  "hUserVars":{"SALUDO":{"formula":"AskString(\"Saludo\",False,\"Hola\",20)"}},
  "aObjects":[
  {"cType":"TText","cId":"cliente","nLeft":5,"nTop":5,"nWidth":90,"nHeight":6,"cText":"VAR.SALUDO + ' ' + DATOS.CLIENTE"},
  {"cType":"TTable","cId":"det","nLeft":5,"nTop":15,"nWidth":90,"nHeight":30,"hSections":{
    "detail":{"aLines":[{"nHeight":5,"aCells":[
      {"nWidth":90,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE"}}}]}]}}},
  {"cType":"TText","cId":"total","nLeft":5,"nTop":50,"nWidth":90,"nHeight":6,"cText":"SUM.TOTAL"}]})~";

// One engine per case, freed at the end; strings are copied out of the engine at once.
struct Engine {
    // Made with the struct and freed in its destructor, so an ASSERT that leaves a test early
    // still releases the handle.
    tarnik_engine* e = tarnik_engine_new();
    // A null handle from tarnik_engine_new would not matter here: the refusal test below shows
    // that freeing NULL does nothing.
    ~Engine() { tarnik_engine_free(e); }

    // The message is built from the pointer and the reported length, so it does not rely on a
    // terminator. After a successful call the message is empty, and several tests compare it
    // against "".
    std::string Error() const {
        size_t length = 0;
        const char* message = tarnik_last_error(e, &length);
        return std::string(message, length);
    }
    tarnik_status Content(std::string_view text) { return tarnik_set_template_content(e, text.data(), text.size()); }
    // Sends one object of named fields for a group, such as the customer fields under DATOS.
    tarnik_status DataVar(std::string_view group, std::string_view json) {
        return tarnik_send_data_var(e, group.data(), group.size(), json.data(), json.size());
    }
    // Sends an array of records for a detail group; every element must be an object, as the
    // refusal table checks.
    tarnik_status Detail(std::string_view group, std::string_view json) {
        return tarnik_send_detail(e, group.data(), group.size(), json.data(), json.size());
    }
    // The string a call hands back, or "<status N: message>" when it fails.
    template <typename Call>
    std::string Text(Call call) {
        // Takes any call of the form (engine, const char**, size_t*): either a plain function such
        // as tarnik_document_json, or a lambda that binds extra arguments such as a page number.
        const char* json = nullptr;
        size_t length = 0;
        const tarnik_status status = call(e, &json, &length);
        // A failure turns into readable text and the output pointer is never read, so a failed
        // comparison shows the status and the message.
        if (status != TARNIK_OK) return "<status " + std::to_string(status) + ": " + Error() + ">";
        // The engine must also end the text with a NUL just past the reported length, so that C
        // callers can use it as a C string.
        EXPECT_EQ(json[length], '\0');
        return std::string(json, length);
    }
    // A job on kTemplate with the customer and `lines` detail records.
    void Job(int lines) {
        // An ASSERT inside a void helper returns only from Job, not from the test. The order of
        // the steps is template, encoding, open job, then data.
        ASSERT_EQ(Content(kTemplate), TARNIK_OK);
        // Input and output are both given as UTF-8 (five bytes each). The ó sent below is then
        // expected as its UTF-8 bytes in the document.
        ASSERT_EQ(tarnik_set_encoding(e, "UTF-8", 5, "UTF-8", 5), TARNIK_OK);
        ASSERT_EQ(tarnik_open_job(e), TARNIK_OK);
        ASSERT_EQ(DataVar("DATOS", R"({"CLIENTE":"Cami\u00f3n"})"), TARNIK_OK);
        // With lines = 2 the array is [{"NOMBRE":"L1","IMPORTE":1},{"NOMBRE":"L2","IMPORTE":2}]. A
        // comma goes before every record but the first, and the amounts feed the TOTAL
        // accumulator.
        std::string records = "[";
        for (int i = 1; i <= lines; ++i)
            records += (i > 1 ? "," : "") + std::string(R"({"NOMBRE":"L)") + std::to_string(i) + R"(","IMPORTE":)" +
                       std::to_string(i) + "}";
        ASSERT_EQ(Detail("LINEAS", records + "]"), TARNIK_OK);
    }
};

// EXPECT rather than ASSERT, so text that is not strict JSON is logged and an empty Value comes
// back; the caller's later checks then fail on their own.
Value Decoded(const std::string& json) {
    Value v;
    EXPECT_TRUE(JsonDecodeStrict(json, v)) << json;
    return v;
}

TEST(CApiTest, RendersAJobAndHandsBackItsDocumentWholeAndByPage) {
    Engine h;
    ASSERT_NE(h.e, nullptr);
    h.Job(12);
    // The customer and both detail fields were sent, so nothing the template uses is missing.
    EXPECT_EQ(h.Text(tarnik_missing_variables), "[]");
    // The answer replaces the AskString default "Hola" for the prompt "Saludo"; both texts are six
    // bytes long.
    EXPECT_EQ(tarnik_set_ask_string(h.e, "Saludo", 6, "Buenas", 6), TARNIK_OK);
    EXPECT_NE(h.Text(tarnik_get_ask_strings).find("Saludo"), std::string::npos);
    ASSERT_EQ(tarnik_run(h.e), TARNIK_OK) << h.Error();
    // A successful run leaves no message behind.
    EXPECT_EQ(h.Error(), "");

    // The detail table is 30 mm high with 5 mm rows, so 30 / 5 = 6 rows fit, and twelve records
    // need at least two pages.
    int64_t pages = 0;
    ASSERT_EQ(tarnik_page_count(h.e, &pages), TARNIK_OK);
    ASSERT_GE(pages, 2);  // six rows fit a page
    const Value document = Decoded(h.Text(tarnik_document_json));
    EXPECT_EQ(JsonEncode(HGet(document, "nAncho")), "100");
    ASSERT_EQ(Length(HGet(document, "aPaginas")), pages);
    // Page numbers start at 1, and the decoded array is indexed from 1 too, so page and At(page)
    // name the same page.
    for (int64_t page = 1; page <= pages; ++page) {
        SCOPED_TRACE(page);
        const std::string json = h.Text([page](tarnik_engine* e, const char** out, size_t* length) {
            return tarnik_page_json(e, page, out, length);
        });
        // Byte equality means that a page read alone is encoded exactly as it appears inside the
        // whole document.
        EXPECT_EQ(json, JsonEncode(HGet(document, "aPaginas").AsArray().At(page)));
    }
    const std::string whole = JsonEncode(document);
    // The header joins the answered greeting, a space and the customer name in UTF-8.
    EXPECT_NE(whole.find("Buenas Cami\xC3\xB3n"), std::string::npos);
    // Finding the twelfth line shows that no record was lost at the page break.
    EXPECT_NE(whole.find("\"L12\""), std::string::npos);
    // The info object repeats width, height and page count without the pages. A twelve-record run
    // is not spooled.
    EXPECT_EQ(h.Text(tarnik_document_info_json),
              "{\"nAncho\":100,\"nAlto\":60,\"nPaginas\":" + std::to_string(pages) + ",\"lSpooled\":false}");
    EXPECT_TRUE(Decoded(h.Text(tarnik_data_tables_json)).IsArray());
    const Value diagnostics = Decoded(h.Text(tarnik_diagnostics_json));
    for (std::string_view key : {"hPagination", "hPerformance", "hInput"}) EXPECT_TRUE(HGet(diagnostics, key).IsHash()) << key;

    // Closing the job hands back the input record; the data stays for another run.
    const Value record = Decoded(h.Text(tarnik_close_job));
    EXPECT_EQ(Length(HGet(record, "aRegLine")), 12);
    EXPECT_EQ(tarnik_run(h.e), TARNIK_OK);
}

// A run of 20,000 detail records or more spools its pages to temporary files from the first one:
// the pages read one at a time, joined, are the whole document, and no record is lost.
TEST(CApiTest, SpooledDocumentReadsPageByPage) {
    // 500 lines of 2 mm a page.
    constexpr std::string_view kTall = R"~({"nPaperWidth":100,"nPaperHeight":1010,"aObjects":[
      {"cType":"TTable","cId":"det","nLeft":5,"nTop":5,"nWidth":90,"nHeight":1000,"hSections":{
        "detail":{"aLines":[{"nHeight":2,"aCells":[
          {"nWidth":90,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE"}}}]}]}}}]})~";
    // With 2 mm rows in a 1000 mm table, a page holds 500 records.
    constexpr int kRecords = 20000;
    Engine h;
    ASSERT_EQ(h.Content(kTall), TARNIK_OK);
    ASSERT_EQ(tarnik_set_encoding(h.e, "UTF-8", 5, "UTF-8", 5), TARNIK_OK);
    ASSERT_EQ(tarnik_open_job(h.e), TARNIK_OK);
    std::string records = "[";
    for (int i = 1; i <= kRecords; ++i) records += (i > 1 ? ",{\"NOMBRE\":\"L" : "{\"NOMBRE\":\"L") + std::to_string(i) + "\"}";
    ASSERT_EQ(h.Detail("LINEAS", records + "]"), TARNIK_OK);
    ASSERT_EQ(tarnik_run(h.e), TARNIK_OK) << h.Error();

    int64_t pages = 0;
    ASSERT_EQ(tarnik_page_count(h.e, &pages), TARNIK_OK);
    // 20000 / 500 = 40 pages.
    EXPECT_EQ(pages, kRecords / 500);
    EXPECT_EQ(h.Text(tarnik_document_info_json),
              "{\"nAncho\":100,\"nAlto\":1010,\"nPaginas\":" + std::to_string(pages) + ",\"lSpooled\":true}");
    // The envelope is written by hand with the engine's key order (nAncho, nAlto, aPaginas), so
    // that byte equality with the whole document can hold.
    std::string joined = "{\"nAncho\":100,\"nAlto\":1010,\"aPaginas\":[";
    for (int64_t page = 1; page <= pages; ++page) {
        if (page > 1) joined += ",";
        joined += h.Text([page](tarnik_engine* e, const char** out, size_t* length) {
            return tarnik_page_json(e, page, out, length);
        });
    }
    joined += "]}";
    const std::string whole = h.Text(tarnik_document_json);
    // First the sizes, then a bare boolean, so that a mismatch does not print two very large
    // strings into the test log.
    EXPECT_EQ(joined.size(), whole.size());
    EXPECT_TRUE(joined == whole);
    const Value all = Decoded(whole);
    // Every text object is counted on every page. 20000 texts means no record was lost, and a last
    // text of L20000 shows the order held to the end.
    int64_t texts = 0;
    std::string last;
    for (const Value& page : HGet(all, "aPaginas").AsArray())
        for (const Value& record : HGet(page, "objetos").AsArray())
            if (const Value text = HGet(record, "texto"); text.IsString()) {
                ++texts;
                last = text.Str();
            }
    EXPECT_EQ(texts, kRecords);
    EXPECT_EQ(last, "L" + std::to_string(kRecords));
    const char* beyond = nullptr;
    size_t length = 0;
    // The page after the last one is refused when the pages are spooled too.
    EXPECT_EQ(tarnik_page_json(h.e, pages + 1, &beyond, &length), TARNIK_INVALID_ARGUMENT);
}

TEST(CApiTest, TypedDateValuesAndWholeDataDocuments) {
    Engine h;
    ASSERT_EQ(h.Content(R"({"nPaperWidth":80,"nPaperHeight":40,"aObjects":[
        {"cType":"TText","cId":"f","nLeft":1,"nTop":1,"nWidth":70,"nHeight":6,"cText":"DToS(DATOS.FECHA) + ' ' + DATOS.N"}]})"),
              TARNIK_OK);
    ASSERT_EQ(tarnik_open_job(h.e), TARNIK_OK);
    // Each field is an object with tipo and valor: fecha gives a date value and texto a string.
    const std::string_view data =
        R"({"DataVar":{"DATOS":{"FECHA":{"tipo":"fecha","valor":"7/3/2026"},"N":{"tipo":"texto","valor":"x"}}}})";
    // Takes a whole data document, whose DataVar key holds the groups, instead of one group at a
    // time.
    ASSERT_EQ(tarnik_send_data(h.e, data.data(), data.size()), TARNIK_OK);
    ASSERT_EQ(tarnik_run(h.e), TARNIK_OK) << h.Error();
    // DToS gives eight digits (year, month, day), and the expected text shows that the valor was
    // read day first.
    EXPECT_NE(h.Text(tarnik_document_json).find("\"20260307 x\""), std::string::npos);
}

TEST(CApiTest, RefusesBadArgumentsWithAStatusAndAMessage) {
    struct Row {
        const char* id;
        // Captureless lambdas convert to this plain function pointer, which lets the table be
        // static.
        tarnik_status (*call)(tarnik_engine*);
        tarnik_status status;
        const char* message;  // a part of the message
    };
    // The rows cover JSON cut short or followed by other text, the wrong JSON kind at each level,
    // a NULL text with a nonzero length, an encoding the engine refuses, label and detail indexes
    // below 1, a NULL output pointer, and a page count asked for before any run.
    static const Row kRows[] = {
        {"truncated fields", [](tarnik_engine* e) { return tarnik_send_data_var(e, "G", 1, "{\"A\":1", 6); },
         TARNIK_INVALID_ARGUMENT, "not well-formed JSON"},
        {"trailing garbage", [](tarnik_engine* e) { return tarnik_send_data_var(e, "G", 1, "{} x", 4); },
         TARNIK_INVALID_ARGUMENT, "not well-formed JSON"},
        {"fields not an object", [](tarnik_engine* e) { return tarnik_send_data_var(e, "G", 1, "[1]", 3); },
         TARNIK_INVALID_ARGUMENT, "not a JSON object"},
        {"a record not an object", [](tarnik_engine* e) { return tarnik_send_detail(e, "G", 1, "[{},2]", 6); },
         TARNIK_INVALID_ARGUMENT, "a record is not"},
        {"data not an object", [](tarnik_engine* e) { return tarnik_send_data(e, "[]", 2); },
         TARNIK_INVALID_ARGUMENT, "not a JSON object"},
        {"NULL text with a length", [](tarnik_engine* e) { return tarnik_set_template_name(e, nullptr, 3); },
         TARNIK_INVALID_ARGUMENT, "is NULL"},
        {"unknown encoding", [](tarnik_engine* e) { return tarnik_set_encoding(e, "LATIN9", 6, "UTF-8", 5); },
         TARNIK_INVALID_ARGUMENT, "Codificacion no admitida"},
        {"first label 0", [](tarnik_engine* e) { return tarnik_set_first_label(e, 0); }, TARNIK_INVALID_ARGUMENT,
         "below 1"},
        {"detail index 0", [](tarnik_engine* e) { return tarnik_send_data_var_at(e, 0, "G", 1, "{}", 2); },
         TARNIK_INVALID_ARGUMENT, "below 1"},
        {"NULL output", [](tarnik_engine* e) { return tarnik_missing_variables(e, nullptr, nullptr); },
         TARNIK_INVALID_ARGUMENT, "NULL"},
        {"no document yet",
         [](tarnik_engine* e) {
             // n stays unset because the call is expected to fail.
             int64_t n;
             return tarnik_page_count(e, &n);
         },
         TARNIK_NO_DOCUMENT, "no output document"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        Engine h;
        // Each row starts from a fresh engine with an open job, so that every refusal is checked
        // from the same state.
        ASSERT_EQ(tarnik_open_job(h.e), TARNIK_OK);
        EXPECT_EQ(row.call(h.e), row.status);
        // Only a part of the message is matched.
        EXPECT_NE(h.Error().find(row.message), std::string::npos) << h.Error();
        // Re-opening the job is a call that succeeds; it shows that a success clears the stored
        // message.
        EXPECT_EQ(tarnik_open_job(h.e), TARNIK_OK);
        EXPECT_EQ(h.Error(), "");  // a call that succeeds clears the message
    }

    // A NULL handle is refused by every call and freeing it does nothing.
    EXPECT_EQ(tarnik_open_job(nullptr), TARNIK_INVALID_ARGUMENT);
    EXPECT_EQ(tarnik_run(nullptr), TARNIK_INVALID_ARGUMENT);
    // Even without an engine the call returns a non-empty message, and a NULL length pointer is
    // accepted.
    EXPECT_STRNE(tarnik_last_error(nullptr, nullptr), "");
    tarnik_engine_free(nullptr);

    // A page out of range once there is a document.
    Engine h;
    // One record gives a single page, so page 2 is already past the end.
    h.Job(1);
    ASSERT_EQ(tarnik_run(h.e), TARNIK_OK) << h.Error();
    for (int64_t page : {int64_t{0}, int64_t{2}, INT64_MIN}) {
        const char* json = nullptr;
        EXPECT_EQ(tarnik_page_json(h.e, page, &json, nullptr), TARNIK_INVALID_ARGUMENT) << page;
    }
}

TEST(CApiTest, AFailedRunGivesTheEnginesMessageAndDropsTheDocument) {
    Engine h;
    h.Job(1);
    // The first run leaves a document, which the failed run below must drop.
    ASSERT_EQ(tarnik_run(h.e), TARNIK_OK);
    // A new job without the customer: the run fails on the missing variable.
    ASSERT_EQ(tarnik_open_job(h.e), TARNIK_OK);
    // The list is sorted, names group and field with a dot, and includes both detail fields
    // because the new job has no records.
    EXPECT_EQ(h.Text(tarnik_missing_variables), R"(["DATOS.CLIENTE","LINEAS.IMPORTE","LINEAS.NOMBRE"])");
    EXPECT_EQ(tarnik_run(h.e), TARNIK_RUN_FAILED);
    // rfind at position 0 checks that the message begins with this text.
    EXPECT_EQ(h.Error().rfind("Faltan variables requeridas por la plantilla:", 0), 0u) << h.Error();
    int64_t pages = 0;
    // The document of the earlier successful run is gone as well.
    EXPECT_EQ(tarnik_page_count(h.e, &pages), TARNIK_NO_DOCUMENT);
}

// What a progress callback sees and does, through its user pointer.
struct Progress {
    tarnik_engine* engine = nullptr;
    int calls = 0;
    // -1 marks that the callback was never called.
    int64_t lastTotal = -1;
    // The callback returns this: 1 lets the run go on and 0 cancels it, as the test below shows.
    int answer = 1;
    // The status of the open_job made from inside the callback, kept so the test can check it
    // after the run.
    tarnik_status reentry = TARNIK_OK;
    bool freeEngine = false;

    static int Callback(void* user, int64_t, int64_t total, int64_t) {
        auto* p = static_cast<Progress*>(user);
        ++p->calls;
        p->lastTotal = total;
        // Every call tries to re-enter the engine while it is running.
        p->reentry = tarnik_open_job(p->engine);
        // The free takes effect only when tarnik_run returns, so nothing may use the engine after
        // that.
        if (p->freeEngine) tarnik_engine_free(p->engine);
        return p->answer;
    }
};

TEST(CApiTest, ProgressCallbackGetsItsUserPointerAndMayCancel) {
    Engine h;
    h.Job(3);
    // Aggregate initialisation sets only engine; the other fields keep their defaults.
    Progress progress{h.e};
    ASSERT_EQ(tarnik_set_progress_callback(h.e, Progress::Callback, &progress), TARNIK_OK);
    ASSERT_EQ(tarnik_run(h.e), TARNIK_OK) << h.Error();
    EXPECT_GE(progress.calls, 1);
    // The total is the number of detail records, three here.
    EXPECT_EQ(progress.lastTotal, 3);
    EXPECT_EQ(progress.reentry, TARNIK_BUSY);  // the engine cannot be called from its own run

    progress.answer = 0;
    EXPECT_EQ(tarnik_run(h.e), TARNIK_CANCELED);
    EXPECT_EQ(h.Error(), "the run was cancelled");
    int64_t pages = 0;
    EXPECT_EQ(tarnik_page_count(h.e, &pages), TARNIK_NO_DOCUMENT);

    // Removed, the callback is called no more.
    ASSERT_EQ(tarnik_set_progress_callback(h.e, nullptr, nullptr), TARNIK_OK);
    // The count is taken before the run, to show that the removed callback adds no calls.
    const int calls = progress.calls;
    EXPECT_EQ(tarnik_run(h.e), TARNIK_OK);
    EXPECT_EQ(progress.calls, calls);
}

TEST(CApiTest, FreeingTheEngineFromItsCallbackTakesEffectWhenTheRunReturns) {
    // A raw handle rather than Engine, because the callback frees it and a destructor would free
    // it a second time.
    tarnik_engine* engine = tarnik_engine_new();
    // A template with no objects is enough to give at least one progress call.
    const std::string_view tpl = R"({"nPaperWidth":50,"nPaperHeight":50,"aObjects":[]})";
    ASSERT_EQ(tarnik_set_template_content(engine, tpl.data(), tpl.size()), TARNIK_OK);
    Progress progress{engine};
    progress.freeEngine = true;
    ASSERT_EQ(tarnik_set_progress_callback(engine, Progress::Callback, &progress), TARNIK_OK);
    EXPECT_EQ(tarnik_run(engine), TARNIK_OK);  // the engine is gone now; the leak check proves it was freed
    // Only the Progress struct, which lives on the stack, is read after the run.
    EXPECT_GE(progress.calls, 1);
}

}  // namespace
