// The pagination engine: continuous pages sized to their content, fixed pages with breakable texts
// measured, wrapped and cut into fragments at their own position, formatted-text runs cut to match
// each fragment, page breaks ignored for labels, and malformed input.
#include "engine/TMotorPaginacion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"

using namespace tarnik;

namespace {

using P = TMotorPaginacion;

// At 10 points a character is 1.834 mm wide and a line 3.528 mm high: a box 100 mm wide holds 54
// characters, 18.5 mm holds 10; a box 3.6 mm high holds one line, 10 mm two.
constexpr std::string_view kBreakableText =
    R"({"id":"t1","tipo":"texto","x":15,"y":40,"ancho":100,"alto":3.6,"tamano":10,
        "color":"#112233","permiteSaltoPagina":true})";

Value Json(std::string_view text) {
    return JsonDecode(text);
}

Value List(std::initializer_list<Value> items) {
    Value list = Value::NewArray();
    for (const Value& item : items) list.AsArray().Append(item);
    return list;
}

// A breakable text record holding the text, with the keys of `overrides` set over the defaults.
Value TextRecord(const std::string& text, std::string_view overrides = "{}") {
    Value record = Json(kBreakableText);
    record.AsHash().Set("texto", Value(text));
    Value extra = Json(overrides);
    for (const Hash::Entry& entry : extra.AsHash()) record.AsHash().Set(entry.key, entry.value);
    return record;
}

Ref<P> Engine() {
    Ref<P> engine = P::New();
    engine->Create();
    return engine;
}

// The records of a page of DividirObjetos.
const Array& PageAt(const Value& pages, int64_t k) {
    return pages.AsArray().At(k).AsArray();
}

// The "texto" of the text on each page when the record is the only one paginated.
std::vector<std::string> FragmentTexts(const Value& record) {
    // Paginates the record alone on a fresh engine and collects each page's "texto" in page order,
    // so one entry stands for one fragment.
    Value pages = Engine()->DividirObjetos(List({record}));
    std::vector<std::string> texts;
    for (const Value& page : pages.AsArray()) {
        // Every page must hold exactly the one fragment of the record; a second object would mean
        // the record was not the only thing paginated.
        EXPECT_EQ(page.AsArray().Len(), 1u);
        texts.push_back(ValueString(HGet(page.AsArray().Get(1), "texto")));
    }
    return texts;
}

std::string Times(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Covers construction, options, the page-break switch, calls by name and End.
TEST(TMotorPaginacionTest, LifecycleOptionsAndCallsByName) {
    // A constructor argument that is no hash still leaves hOpciones a hash.
    Ref<P> engine = P::New(Value(3));
    EXPECT_TRUE(engine->hOpciones.IsHash());
    EXPECT_FALSE(engine->lCreated);
    Value options = Json(R"({"a":1})");
    // SetOpciones returns the engine, so Create can be chained. The hash is kept as given, not
    // copied, which the matching ContainerId shows.
    engine->SetOpciones(options).Create();
    EXPECT_EQ(engine->hOpciones.ContainerId(), options.ContainerId());
    EXPECT_TRUE(engine->lCreated);

    // Only the logical true switches page breaks off.
    for (const Value& flag : {Value(1), Value("true"), Value()}) {
        // The flag is set to true first, so each candidate must actively switch it back off. The
        // number 1, the text "true" and nil all count as not true.
        engine->SetIgnorarSaltosPagina(Value(true)).SetIgnorarSaltosPagina(flag);
        EXPECT_FALSE(engine->lIgnorarSaltosPagina);
    }
    engine->SetIgnorarSaltosPagina(Value(true));
    EXPECT_TRUE(engine->lIgnorarSaltosPagina);

    Value page = Json(R"({"ancho":210,"alto":297})");
    // Invoke takes the method name and a vector of arguments, and hands the document back wrapped
    // in a Value.
    Value document = engine->Invoke("Paginar", std::vector<Value>{page, List({TextRecord("a")})});
    auto* doc = ObjectAs<TDocumentoRenderizable>(document);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->TotalPaginas(), 1);
    // A record list that is no list still yields one page, as the malformed-input test below
    // shows.
    EXPECT_EQ(engine->Invoke("DividirObjetos", std::vector<Value>{Value(7)}).AsArray().Len(), 1u);

    // End empties the options back to a hash with no keys and clears both lCreated and
    // lIgnorarSaltosPagina.
    engine->End();
    EXPECT_TRUE(engine->hOpciones.IsHash());
    EXPECT_TRUE(engine->hOpciones.AsHash().Empty());
    EXPECT_FALSE(engine->lCreated);
    EXPECT_FALSE(engine->lIgnorarSaltosPagina);
}

TEST(TMotorPaginacionTest, ContentModeIsOnePageAsTallAsItsContent) {
    struct Row {
        const char* name;
        const char* page;
        const char* records;
        double height;
    };
    // The bottoms are 100 + 20 = 120 and 120 + 15 + the shadow of 2 = 137. So the tallest bottom
    // is 137, and each row adds its margin to it.
    const char* kTwoBoxes = R"([{"tipo":"rectangulo","y":100,"alto":20},
                                {"tipo":"rectangulo","y":120,"alto":15,"sombraTamano":2}])";
    // In mode content the height is the lowest bottom (y + alto + sombraTamano) plus
    // margenInferiorContinuo, with a minimum of 1 mm. The margin defaults to 5, and a negative
    // margin counts as 0. modoAlto is trimmed and read without regard to case. Numbers may use a
    // decimal comma, so "10,5" + "4,25" = 14.75. Records that are not hashes add nothing to the
    // height. Content above the top gives -20 + 5 + 5 = -10, which is raised to 1.
    const Row rows[] = {
        {"bottom 137 plus a margin of 5", R"({"modoAlto":"content","margenInferiorContinuo":5})", kTwoBoxes, 142},
        {"a negative margin counts as 0", R"({"modoAlto":"content","margenInferiorContinuo":-3})", kTwoBoxes, 137},
        {"the margin defaults to 5", R"({"modoAlto":" Content "})", kTwoBoxes, 142},
        {"a margin with a decimal comma", R"({"modoAlto":"content","margenInferiorContinuo":"2,5"})", kTwoBoxes, 139.5},
        {"negative height and shadow count as 0", R"({"modoAlto":"content"})",
         R"([{"y":50,"alto":-10,"sombraTamano":-2},7])", 55},
        {"a text with a decimal comma", R"({"modoAlto":"content","margenInferiorContinuo":0})",
         R"([{"y":"10,5","alto":"4,25"}])", 14.75},
        {"no records: the margin", R"({"modoAlto":"content"})", "[]", 5},
        {"no records and no margin: 1 mm", R"({"modoAlto":"content","margenInferiorContinuo":0})", "[]", 1},
        {"content above the page top: 1 mm", R"({"modoAlto":"content"})", R"([{"y":-20,"alto":5}])", 1},
        {"records that are no list", R"({"modoAlto":"content","margenInferiorContinuo":8})", R"("x")", 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Value records = Json(row.records);
        // Each row takes a fresh engine, so one row's result cannot leak into the next.
        Ref<TDocumentoRenderizable> doc = Engine()->Paginar(Json(row.page), records);
        EXPECT_EQ(doc->cPaperHeightMode, "content");
        EXPECT_NEAR(doc->nAlto.AsDouble(), row.height, 1e-9);
        ASSERT_EQ(doc->TotalPaginas(), 1);
        Value objects = HGet(doc->GetPagina(Value(1)), "objetos");
        // The page lists every element of a record list, the non-hash 7 included. A records value
        // that is no list gives no objects.
        EXPECT_EQ(objects.AsArray().Len(), records.IsArray() ? records.AsArray().Len() : 0u);
    }
}

TEST(TMotorPaginacionTest, ContentModeSplitsNothing) {
    // Twenty paragraphs in a box one line high would give twenty fragments in fixed mode. Content
    // mode keeps the record whole.
    Value text = TextRecord(Times("a\n", 20));
    Ref<TDocumentoRenderizable> doc =
        Engine()->Paginar(Json(R"({"ancho":80,"alto":297,"modoAlto":"content"})"), List({text}));
    ASSERT_EQ(doc->TotalPaginas(), 1);
    EXPECT_EQ(doc->nAncho.AsDouble(), 80);
    // The page height is the text's bottom (y 40 + alto 3.6) plus the default margin of 5.
    EXPECT_NEAR(doc->nAlto.AsDouble(), 40 + 3.6 + 5, 1e-9);
    Value objects = HGet(doc->GetPagina(Value(1)), "objetos");
    ASSERT_EQ(objects.AsArray().Len(), 1u);
    // The page holds the source record itself rather than a copy.
    EXPECT_EQ(objects.AsArray().Get(1).ContainerId(), text.ContainerId());
}

TEST(TMotorPaginacionTest, FixedModePutsEachFragmentOnItsPageAndEverythingElseOnPageOne) {
    Value before = Json(R"({"id":"r1","tipo":"rectangulo","y":5,"alto":300})");
    Value text = TextRecord("uno\ndos\ntres");
    Value after = Json(R"({"id":"r2","tipo":"linea"})");
    // A rich text is never split, even when it allows page breaks. Only the texto record is cut.
    Value rich = Json(R"({"id":"e1","tipo":"texto_enriquecido","alto":3.6,"texto":"a\nb","permiteSaltoPagina":true})");
    // permiteSaltoPagina must be the boolean true; the text "true" leaves the record whole.
    Value notExactlyTrue = TextRecord("a\nb", R"({"id":"t2","permiteSaltoPagina":"true"})");
    // Any modoAlto other than content, here "Continuo", gives fixed pages the size of the page
    // hash.
    Value page = Json(R"({"ancho":210,"alto":297,"modoAlto":"Continuo"})");

    Ref<TDocumentoRenderizable> doc =
        Engine()->Paginar(page, List({before, text, after, rich, notExactlyTrue, Value(42)}));
    EXPECT_EQ(doc->cPaperHeightMode, "fixed");
    EXPECT_EQ(doc->nAncho.AsDouble(), 210);
    EXPECT_EQ(doc->nAlto.AsDouble(), 297);
    ASSERT_EQ(doc->TotalPaginas(), 3);
    EXPECT_EQ(doc->TotalObjetos(), 7);

    auto ids = [&](int64_t k) {
        std::vector<std::string> out;
        for (const Value& r : HGet(doc->GetPagina(Value(k)), "objetos").AsArray()) out.push_back(ValueString(HGet(r, "id")));
        return out;
    };
    EXPECT_EQ(ids(1), (std::vector<std::string>{"r1", "t1", "r2", "e1", "t2"}));
    EXPECT_EQ(ids(2), (std::vector<std::string>{"t1__page_2"}));
    EXPECT_EQ(ids(3), (std::vector<std::string>{"t1__page_3"}));

    const char* texts[] = {"uno", "dos", "tres"};
    for (int64_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        Value objects = HGet(doc->GetPagina(Value(k)), "objetos");
        // On page 1 the fragment sits second, after r1. On the continuation pages it is the only
        // object.
        Value fragment = objects.AsArray().Get(k == 1 ? 2 : 1);
        EXPECT_EQ(HGet(fragment, "texto").Str(), texts[k - 1]);
        EXPECT_EQ(HGet(fragment, "idOrigenPaginacion").Str(), "t1");
        EXPECT_EQ(HGet(fragment, "nPaginaContinuacion").Int(), k);
        // finalesParrafo holds one flag per visual line, true where that line closes a paragraph.
        // Here every fragment is one whole paragraph.
        EXPECT_EQ(JsonEncode(HGet(fragment, "finalesParrafo")), "[true]");
        // A plain texto record gets no runs key. Only texto_formateado fragments carry runs.
        EXPECT_FALSE(fragment.AsHash().Has("runs"));
        // Each fragment keeps the source's position, size, colour and type. So every continuation
        // is drawn at the same x and y on its own page.
        for (const char* key : {"x", "y", "ancho", "alto", "color", "tipo"})
            EXPECT_TRUE(DeepEqual(HGet(fragment, key), HGet(text, key))) << key;
    }
    // The source record is left as it was.
    EXPECT_EQ(HGet(text, "texto").Str(), "uno\ndos\ntres");
    // The fragments are new hashes; the source keeps its id and gains no continuation number.
    EXPECT_EQ(HGet(text, "id").Str(), "t1");
    EXPECT_FALSE(text.AsHash().Has("nPaginaContinuacion"));
}

TEST(TMotorPaginacionTest, FragmentIdsFollowTheSourceId) {
    struct Row {
        const char* name;
        const char* overrides;
        // The rows check two cases. A non-empty id gets "__page_k" from the second fragment on. An
        // empty id gets no suffix.
        std::vector<std::string> ids;  // "-" for no "id" key
        std::string origin;
    };
    const Row rows[] = {
        {"an id gains the page suffix after the first", R"({"id":"t1"})", {"t1", "t1__page_2", "t1__page_3"}, "t1"},
        {"an empty id stays empty", R"({"id":""})", {"", "", ""}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Value pages = Engine()->DividirObjetos(List({TextRecord("a\nb\nc", row.overrides)}));
        ASSERT_EQ(pages.AsArray().Len(), 3u);
        for (int64_t k = 1; k <= 3; ++k) {
            Value fragment = PageAt(pages, k).Get(1);
            EXPECT_EQ(HGet(fragment, "id").Str(), row.ids[k - 1]);
            EXPECT_EQ(HGet(fragment, "idOrigenPaginacion").Str(), row.origin);
        }
    }
    Value noId = TextRecord("a\nb");
    // With no id key the fragments carry none either, and idOrigenPaginacion reads as the empty
    // text.
    noId.AsHash().Delete("id");
    Value pages = Engine()->DividirObjetos(List({noId}));
    ASSERT_EQ(pages.AsArray().Len(), 2u);
    EXPECT_FALSE(PageAt(pages, 2).Get(1).AsHash().Has("id"));
    EXPECT_EQ(HGet(PageAt(pages, 2).Get(1), "idOrigenPaginacion").Str(), "");
}

// Boxes one line high put every visual line in a fragment of its own, so the fragments show how
// the text was wrapped.
TEST(TMotorPaginacionTest, TextsWrapIntoLinesOfTheBoxWidth) {
    struct Row {
        const char* name;
        std::string text;
        const char* overrides;
        std::vector<std::string> lines;
    };
    // Width per line is the box width less the paddings, divided by 1.834 mm per 10 points of
    // size. So 18.5 / 1.834 gives 10 characters. "hello world" is 11 characters, so the line
    // breaks after the last blank, "hello ". A character counts once whatever its UTF-8 length, so
    // twelve ñ give lines of 10 and 2. With tamano 20 each character takes 3.668 mm, and 37 again
    // fits 10.
    const Row rows[] = {
        {"54 characters a line; a longer word is cut", Times("x", 60), "{}", {Times("x", 54), Times("x", 6)}},
        {"a line ends after its last blank", "hello world again", R"({"ancho":18.5})", {"hello ", "world ", "again"}},
        {"a TAB is a blank", "hello\tworld again", R"({"ancho":18.5})", {"hello\t", "world ", "again"}},
        {"a blank as the last character that fits", "abcdefghi jklm", R"({"ancho":18.5})", {"abcdefghi ", "jklm"}},
        {"characters, not bytes", Times("ñ", 12), R"({"ancho":18.5})", {Times("ñ", 10), Times("ñ", 2)}},
        {"wide characters before a blank", "€€€ 😀😀😀😀😀😀😀 abc", R"({"ancho":18.5})", {"€€€ ", "😀😀😀😀😀😀😀 ", "abc"}},
        {"paddings narrow the box", "hello world again",
         R"({"ancho":21.5,"paddingIzquierdo":1.5,"paddingDerecho":1.5})", {"hello ", "world ", "again"}},
        {"negative paddings count as 0", "hello world again", R"({"ancho":18.5,"paddingIzquierdo":-5})",
         {"hello ", "world ", "again"}},
        {"a width with a decimal comma", "hello world again", R"({"ancho":"18,5"})", {"hello ", "world ", "again"}},
        {"a larger font takes more width", "hello world again", R"({"ancho":37,"tamano":20})",
         {"hello ", "world ", "again"}},
        {"no usable width: a paragraph is one line", Times("x", 60) + "\nab", R"({"ancho":0})", {Times("x", 60), "ab"}},
        {"wrapping off: a paragraph is one line", "hello world again\nab", R"({"ancho":18.5,"ajusteLinea":false})",
         {"hello world again", "ab"}},
        {"CR LF and a lone CR end paragraphs", "a\r\nb\rc", "{}", {"a", "b", "c"}},
        {"empty paragraphs stay", "a\n\nb", "{}", {"a", "", "b"}},
        {"a trailing LF gives a last empty paragraph", "a\nb\n", "{}", {"a", "b", ""}},
    };
    // A height of 3.6 holds only one 3.528 mm line, so each wrapped line comes back as its own
    // fragment.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FragmentTexts(TextRecord(row.text, row.overrides)), row.lines);
    }
}

TEST(TMotorPaginacionTest, FragmentsHoldTheLinesThatFitTheirHeight) {
    struct Row {
        const char* name;
        const char* text;
        const char* overrides;
        std::vector<std::string> fragments;
    };
    // Two lines take 7.056 mm and fit 10 mm. Three lines take 10.584 mm, which fits 10.583333 only
    // through the tolerance. Paddings come off the height, so 14 - 2 - 2 = 10 again. A 100-point
    // line is taller than 5 mm, yet each fragment still takes one line so the split always
    // advances. With tamano 0 a line still counts 0.1 mm, so 0.25 holds two. A usable height of
    // zero or less means no split at all.
    const Row rows[] = {
        {"10 mm hold two lines", "a\nb\nc\nd\ne", R"({"alto":10})", {"a\nb", "c\nd", "e"}},
        {"three lines fit within the tolerance", "a\nb\nc\nd\ne", R"({"alto":10.583333})", {"a\nb\nc", "d\ne"}},
        {"paddings reduce the height", "a\nb\nc\nd\ne", R"({"alto":14,"paddingSuperior":2,"paddingInferior":2})",
         {"a\nb", "c\nd", "e"}},
        {"paragraph spacing on lines that end a paragraph", "a\nb\nc\nd\ne", R"({"alto":15,"espaciadoParrafo":10})",
         {"a\nb", "c\nd", "e"}},
        {"paragraph spacing defaults to line spacing", "a\nb\nc\nd\ne", R"({"alto":15,"interlineado":10})",
         {"a\nb", "c\nd", "e"}},
        {"line spacing inside a paragraph only", "aaaa bbbb cccc dddd",
         R"({"ancho":9.2,"alto":15,"interlineado":10,"espaciadoParrafo":0})", {"aaaa \nbbbb ", "cccc \ndddd"}},
        {"a line taller than the box goes alone", "a\nb\nc", R"({"alto":5,"tamano":100})", {"a", "b", "c"}},
        {"tiny type: lines of at least 0.1 mm", "a\nb\nc", R"({"alto":0.25,"tamano":0})", {"a\nb", "c"}},
        {"no usable height: no split", "a\nb\nc", R"({"alto":0})", {"a\nb\nc"}},
        {"paddings taller than the box: no split", "a\nb\nc", R"({"alto":5,"paddingSuperior":6})", {"a\nb\nc"}},
        {"everything fits: no split", "a\nb\nc", R"({"alto":100})", {"a\nb\nc"}},
        {"an empty text", "", "{}", {""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FragmentTexts(TextRecord(row.text, row.overrides)), row.fragments);
    }

    Value whole = TextRecord("a\nb", R"({"alto":100})");
    // A record that fits whole is placed itself, not as a one-fragment copy.
    EXPECT_EQ(PageAt(Engine()->DividirObjetos(List({whole})), 1).Get(1).ContainerId(), whole.ContainerId());
    // At 9.2 mm a line holds 5 characters, so "aaaa bbbb" wraps into "aaaa " and "bbbb". Then 7.2
    // mm holds those two lines, and "cc" goes to the next page.
    Value pages = Engine()->DividirObjetos(List({TextRecord("aaaa bbbb\ncc", R"({"ancho":9.2,"alto":7.2})")}));
    // The wrapped first line does not end a paragraph and the second does, giving [false,true].
    EXPECT_EQ(JsonEncode(HGet(PageAt(pages, 1).Get(1), "finalesParrafo")), "[false,true]");
    EXPECT_EQ(JsonEncode(HGet(PageAt(pages, 2).Get(1), "finalesParrafo")), "[true]");
}

TEST(TMotorPaginacionTest, FormattedRunsAreCutAtFragmentBoundaries) {
    struct Row {
        const char* name;
        const char* text;
        const char* runs;  // nullptr: no "runs" key
        const char* overrides;
        std::vector<std::string> fragmentRuns;  // each fragment's runs as JSON
    };
    // Runs are cut at the same source bytes as the fragment's text. A paragraph break between
    // fragments belongs to neither fragment. A wrap inserts an LF into the run it falls in. Text
    // beyond the runs takes the last run's keys. Elements that are not hashes count as empty runs,
    // an empty runs list gives one unstyled run, and a non-list or missing runs key gives an empty
    // list.
    const Row rows[] = {
        {"the next fragment does not start with the LF that closed the previous one",
         "Año uno\nÜber zwei\nfin", R"([{"cText":"Año uno\nÜb","b":true},{"cText":"er zwei\nfin","b":false}])", "{}",
         {R"([{"cText":"Año uno","b":true}])", R"([{"cText":"Üb","b":true},{"cText":"er zwei","b":false}])",
          R"([{"cText":"fin","b":false}])"}},
        {"a wrap adds an LF to its run without taking a source byte", "hello world again",
         R"([{"cText":"hello wor","s":1},{"cText":"ld again","s":2}])", R"({"ancho":18.5,"alto":7.2})",
         {R"([{"cText":"hello \nwor","s":1},{"cText":"ld ","s":2}])", R"([{"cText":"again","s":2}])"}},
        {"a run that ends with the paragraph break", "uno\ndos",
         R"([{"cText":"uno\n","s":1},{"cText":"dos","s":2}])", "{}",
         {R"([{"cText":"uno","s":1}])", R"([{"cText":"dos","s":2}])"}},
        {"CR LF and a lone CR in the runs", "uno\r\ndos\rtres",
         R"([{"cText":"uno\r\ndos\r","s":1},{"cText":"tres","s":2}])", "{}",
         {R"([{"cText":"uno","s":1}])", R"([{"cText":"dos","s":1}])", R"([{"cText":"tres","s":2}])"}},
        {"a paragraph break inside a fragment stays in its run", "a\nb\nc",
         R"([{"cText":"a\n","s":1},{"cText":"b\nc","s":2}])", R"({"alto":7.2})",
         {R"([{"cText":"a\n","s":1},{"cText":"b","s":2}])", R"([{"cText":"c","s":2}])"}},
        {"a fragment that starts with an empty paragraph takes its own break", "aaaa bbbb\n\nc",
         R"([{"cText":"aaaa bbbb\n","s":1},{"cText":"\nc","s":2}])", R"({"ancho":9.2,"alto":7.2})",
         {R"([{"cText":"aaaa \nbbbb","s":1}])", R"([{"cText":"\nc","s":2}])"}},
        {"text past the runs takes the last run's style", "abc\ndef", R"([{"cText":"ab","s":1}])", "{}",
         {R"([{"cText":"abc","s":1}])", R"([{"cText":"def","s":1}])"}},
        {"elements that are no hash count as empty runs", "uno\ndos",
         R"([5,{"cText":"uno\n","s":1},"x",{"cText":"dos","s":2}])", "{}",
         {R"([{"cText":"uno","s":1}])", R"([{"cText":"dos","s":2}])"}},
        {"no runs: one run without style per fragment", "uno\ndos", "[]", "{}",
         {R"([{"cText":"uno"}])", R"([{"cText":"dos"}])"}},
        {"runs that are no list give none", "uno\ndos", R"({"cText":"x"})", "{}", {"[]", "[]"}},
        {"no runs key gives none", "uno\ndos", nullptr, "{}", {"[]", "[]"}},
        {"an empty paragraph gives an empty fragment without runs", "a\n\nb",
         R"([{"cText":"a\n\nb","s":1}])", "{}", {R"([{"cText":"a","s":1}])", "[]", R"([{"cText":"b","s":1}])"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Value record = TextRecord(row.text, row.overrides);
        // Only texto_formateado records have their runs cut; plain texto fragments get none.
        record.AsHash().Set("tipo", Value("texto_formateado"));
        if (row.runs) record.AsHash().Set("runs", Json(row.runs));
        // A deep copy is kept so the check can prove that splitting changed nothing inside the
        // source record or its runs.
        Value original = DeepCopy(record);
        Value pages = Engine()->DividirObjetos(List({record}));
        std::vector<std::string> got;
        for (const Value& page : pages.AsArray()) got.push_back(JsonEncode(HGet(page.AsArray().Get(1), "runs")));
        EXPECT_EQ(got, row.fragmentRuns);
        EXPECT_TRUE(DeepEqual(record, original));
    }
}

// A long formatted text of mixed one- to four-byte characters, in runs cut at random characters,
// wrapped and cut into many fragments: every fragment's runs spell its text, no run splits a
// character, and putting the fragments back together gives the source text with every byte in the
// style of the run it came from.
TEST(TMotorPaginacionTest, RunStylesFollowEveryByteOfALongText) {
    // A fixed seed makes the random text and the run cuts the same on every run.
    std::mt19937 random(12);
    const char* pieces[] = {"a", "bc", "ñ", "€", "😀", " ", "\t", "\n", "palabra"};
    std::vector<std::string> characters;
    std::string text;
    while (text.size() < 20000) {
        std::string piece = pieces[random() % std::size(pieces)];
        text += piece;
        // Each piece is split into characters by UTF-8 sequence length. The max with 1 keeps the
        // loop moving if a length came back as 0.
        for (size_t i = 0; i < piece.size(); i += std::max<size_t>(1, Utf8SequenceLength(piece, i)))
            characters.push_back(piece.substr(i, std::max<size_t>(1, Utf8SequenceLength(piece, i))));
    }
    Value runs = Value::NewArray();
    std::vector<int> styleOf;  // the run of each source byte
    for (size_t c = 0; c < characters.size();) {
        // Runs take 1 to 40 whole characters, so every run boundary falls between characters.
        size_t count = 1 + random() % 40;
        std::string runText;
        for (size_t i = 0; i < count && c < characters.size(); ++i, ++c) runText += characters[c];
        int style = static_cast<int>(runs.AsArray().Len());
        // styleOf maps each source byte to the index of the run it came from, and that index is
        // also stored in the run's "n".
        styleOf.insert(styleOf.end(), runText.size(), style);
        Value run = Value::NewHash();
        run.AsHash().Set("cText", Value(runText));
        run.AsHash().Set("n", Value(style));
        runs.AsArray().Append(run);
    }
    // At 30 mm a line holds 16 characters and 20 mm holds five lines, so 20000 bytes give many
    // fragments.
    Value record = TextRecord(text, R"({"tipo":"texto_formateado","ancho":30,"alto":20})");
    record.AsHash().Set("runs", runs);

    Value pages = Engine()->DividirObjetos(List({record}));
    ASSERT_GE(pages.AsArray().Len(), 3u);
    std::string rebuilt;
    std::vector<int> rebuiltStyles;  // -1 for a paragraph break between fragments
    bool previousEndedParagraph = false;
    for (const Value& page : pages.AsArray()) {
        Value fragment = page.AsArray().Get(1);
        std::string fragmentText(HGet(fragment, "texto").Str());
        std::string spelled;
        std::vector<int> styles;
        for (const Value& run : HGet(fragment, "runs").AsArray()) {
            std::string part(HGet(run, "cText").Str());
            // Utf8SequenceLength gives 0 at a byte that cannot start a character, which means a
            // run began or ended inside one.
            for (size_t i = 0; i < part.size(); i += Utf8SequenceLength(part, i))
                ASSERT_GT(Utf8SequenceLength(part, i), 0u) << "a run splits a character";
            spelled += part;
            styles.insert(styles.end(), part.size(), static_cast<int>(HGet(run, "n").Int()));
        }
        ASSERT_EQ(spelled, fragmentText);

        // The break that ended the previous fragment is in neither fragment's text. It is put back
        // here with style -1, since no run carries it.
        if (previousEndedParagraph) {
            rebuilt += '\n';
            rebuiltStyles.push_back(-1);
        }
        const Array& ends = HGet(fragment, "finalesParrafo").AsArray();
        size_t line = 1;
        for (size_t i = 0; i < fragmentText.size(); ++i) {
            // Each LF in a fragment closes a visual line. That line's finalesParrafo flag tells a
            // paragraph break, which is kept, from one inserted by wrapping, which is dropped.
            if (fragmentText[i] == '\n') {
                bool paragraphEnd = ends.Get(static_cast<int64_t>(line++)).Logical();
                if (!paragraphEnd) continue;  // a break that wrapping inserted
            }
            rebuilt += fragmentText[i];
            rebuiltStyles.push_back(styles[i]);
        }
        // The last visual line has no LF after it, so after n LFs the counter stands at n + 1.
        // That equals the number of flags.
        ASSERT_EQ(line, ends.Len());
        // The last flag tells whether the next fragment starts a new paragraph.
        previousEndedParagraph = ends.Get(static_cast<int64_t>(ends.Len())).Logical();
    }
    ASSERT_EQ(rebuilt, text);
    for (size_t i = 0; i < text.size(); ++i) {
        // Restored breaks have no run, so only bytes that came from a run are compared with their
        // source style.
        if (rebuiltStyles[i] >= 0) {
            ASSERT_EQ(rebuiltStyles[i], styleOf[i]) << "byte " << i;
        }
    }
}

TEST(TMotorPaginacionTest, IgnoredPageBreaksKeepEveryRecordWholeOnOnePage) {
    Ref<P> engine = Engine();
    engine->SetIgnorarSaltosPagina(Value(true));
    Value text = TextRecord("a\nb\nc");
    Value box = Json(R"({"tipo":"rectangulo"})");
    // With page breaks ignored, every hash stays whole on one page in input order, and non-hash
    // elements such as 7 are dropped.
    Value pages = engine->DividirObjetos(List({text, Value(7), box}));
    ASSERT_EQ(pages.AsArray().Len(), 1u);
    ASSERT_EQ(PageAt(pages, 1).Len(), 2u);
    EXPECT_EQ(PageAt(pages, 1).Get(1).ContainerId(), text.ContainerId());
    EXPECT_EQ(PageAt(pages, 1).Get(2).ContainerId(), box.ContainerId());
    // Paginar follows the same flag, so the three-line text still makes one page.
    EXPECT_EQ(engine->Paginar(Json(R"({"alto":297})"), List({text}))->TotalPaginas(), 1);

    engine->SetIgnorarSaltosPagina(Value(false));
    // Switching the flag back lets the same record split again into its three lines.
    EXPECT_EQ(engine->DividirObjetos(List({text})).AsArray().Len(), 3u);
}

TEST(TMotorPaginacionTest, MalformedInputGivesOneEmptyPage) {
    struct Row {
        const char* name;
        Value records;
    };
    // Nil, a number, a lone hash, an empty list and a list without hashes all hold nothing to
    // place.
    const Row rows[] = {
        {"nil", Value()},
        {"a number", Value(3)},
        {"a hash", Json(R"({"tipo":"texto"})")},
        {"an empty list", Value::NewArray()},
        {"a list without hashes", List({Value(1), Value("x"), Value::NewArray()})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Value pages = Engine()->DividirObjetos(row.records);
        ASSERT_EQ(pages.AsArray().Len(), 1u);
        EXPECT_TRUE(PageAt(pages, 1).Empty());
        // A page value that is no hash leaves the width at 0 and the mode fixed, yet one empty
        // page is still made.
        Ref<TDocumentoRenderizable> doc = Engine()->Paginar(Value("no page"), row.records);
        EXPECT_EQ(doc->TotalPaginas(), 1);
        EXPECT_EQ(doc->TotalObjetos(), 0);
        EXPECT_EQ(doc->nAncho.AsDouble(), 0);
        EXPECT_EQ(doc->cPaperHeightMode, "fixed");
    }
}

}  // namespace
