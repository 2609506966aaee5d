// Tests of TTable: the model (load, normalisation and save in key order, the older header, width
// fitting, cells, zebra patterns, height mode, page-break migration, group settings), line and
// cell rendering (records and identifiers, line selection, backgrounds, zebra fill, separators,
// the previous-bottom rule, the cell-object cache), the record loop through a real execution
// context over page-runs as the run drives them (sections, grouping with nested groups and totals,
// keep-together and split records, repeated headers and carried totals across pages, page breaks,
// blocks taller than the body, records without data), and the tabular export.
#include "engine/TTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TContextoEjecucion.h"
#include "tests/ObjectRunContext.h"
#include "tests/RunFixtures.h"

namespace tarnik {
namespace {

// Decodes JSON text into a Value; every template, record list and option set in these tests is
// written as JSON and passed through here.
Value J(std::string_view json) {
    return JsonDecode(json);
}

// Joins the keys of a hash with commas in the order the hash holds them, so a test can assert both
// which keys a saved or normalised value has and their order; an empty hash gives an empty string.
std::string Keys(const Value& hash) {
    std::string out;
    // The comma is added only once the output is non-empty, so the result never starts with one.
    for (const Hash::Entry& e : hash.AsHash()) out += (out.empty() ? "" : ",") + std::string(e.key.Str());
    return out;
}

// Builds a table from a JSON template by calling Load and then Create, the pair the model and run
// tests rely on; the older-header test calls Load alone.
Ref<TTable> LoadTable(std::string_view json) {
    Ref<TTable> table = TTable::New();
    table->Load(J(json));
    table->Create();
    return table;
}

// The widths of the cells of a normalised line.
std::vector<double> Widths(const Value& line) {
    std::vector<double> out;
    // Reads each cell's normalised nWidth in order, so the result matches the line's cells index
    // for index.
    for (const Value& cell : HGet(line, "aCells").AsArray()) out.push_back(ValueNumber(HGet(cell, "nWidth")).AsDouble());
    return out;
}

Value FirstLine(TTable& table, std::string_view section) {
    // Arrays here count from 1, so At(1) is the first line of the section, looked up in hSections
    // after normalisation.
    return HGet(HGet(table.hSections, section), "aLines").AsArray().At(1);
}

// ---- Model ----

TEST(TTableTest, DefaultsAndSaveWriteTheTableKeysAfterTheSharedOnes) {
    // A table made with New and never loaded already has the default name and background colour.
    Ref<TTable> table = TTable::New();
    EXPECT_EQ(ValueString(table->cName), "Tabla");
    EXPECT_EQ(ValueString(table->cBackgroundColor), "#f8fafc");
    const Value saved = table->Save();
    // Only the tail of the key list is checked: the table's own keys must come last and in this
    // order, whatever shared keys come before them.
    EXPECT_TRUE(Keys(saved).ends_with(",lQv12WrapBefore,hSections,cPageBreakCondition,lFixedSeparators,"
                                      "lFooterOnBottom,cHeightMode,hHeader,hGroup"));
    // Every section saves an aLines array even when it is empty, and the two group sections also
    // save their own flag, false by default.
    EXPECT_EQ(JsonEncode(HGet(saved, "hSections")),
              R"({"header":{"aLines":[]},"detail":{"aLines":[]},"footer":{"aLines":[]},)"
              R"("groupHeader":{"aLines":[],"lConcatNextDataLine":false},)"
              R"("groupFooter":{"aLines":[],"lAlsoOnEmptyGroup":false}})");
    EXPECT_EQ(ValueString(HGet(saved, "cType")), "TTable");
}

// The detail line carries unknown keys (cExtra, cOther) and loosely typed values, and the group
// lines carry a numeric name, a mixed reset list and a string flag, so the test shows what
// normalisation keeps, converts and drops.
TEST(TTableTest, LinesNormaliseToTheirSectionsKeysInOrder) {
    Ref<TTable> table = LoadTable(
        R"({"cId":"t","nWidth":80,"hSections":{)"
        R"("detail":{"lShowGrid":false,"aLines":[{"nHeight":"0,5","lKeepTogether":0,"cExtra":1,)"
        R"("hZebraPattern":{"lEnabled":true,"cColor1":"#ABCDEF","cColor2":" #abcdef","nColor1Opacity":3},)"
        R"("aCells":[{"nWidth":0,"cOther":1,"hContent":{"cType":"TText","hObject":{"cText":"L.A"}}},)"
        R"({"nWidth":20,"hContent":{"cType":"TTable","hObject":{}}},{"hContent":{"cType":"TImage","hObject":"x"}}]}]},)"
        R"("groupHeader":{"aLines":[{"cName":7,"aResetAcumuladores":["A",1,"B"],"lKeepWithPrevious":"yes"}]},)"
        R"("groupFooter":{"aLines":[{}]}}})");
    // The detail line ends with exactly the detail keys in a fixed order, and cExtra is gone.
    const Value detail = FirstLine(*table, "detail");
    EXPECT_EQ(Keys(detail),
              "cName,nHeight,cConditionFormula,lKeepTogether,lIgnoreEmpty,lPageBreakBefore,cSuppressCondition,"
              "lPageBreakAfter,lForceAccumulators,hZebraPattern,hBackground,hBorder,hPadding,hReservedSpace,aCells");
    // The text "0,5" given for nHeight ends up as the number 1.
    EXPECT_EQ(JsonEncode(HGet(detail, "nHeight")), "1");
    // A numeric 0 does not turn lKeepTogether off; it reads as true.
    EXPECT_EQ(JsonEncode(HGet(detail, "lKeepTogether")), "true");
    // The first colour is lower-cased, the second, which starts with a blank, falls back to
    // #f3f4f6, an opacity of 3 is brought down to 1, and the missing nPattern and nColor2Opacity
    // are filled in with 0 and 1.
    EXPECT_EQ(JsonEncode(HGet(detail, "hZebraPattern")),
              R"({"lEnabled":true,"nPattern":0,"cColor1":"#abcdef","cColor2":"#f3f4f6","nColor1Opacity":1,)"
              R"("nColor2Opacity":1})");
    // A line without hBorder gets all four sides on, no vertical separators, and zero width and
    // rounding.
    EXPECT_EQ(JsonEncode(HGet(detail, "hBorder")),
              R"({"lTop":true,"lBottom":true,"lLeft":true,"lRight":true,"lVerticalSeparators":false,"cColor":"",)"
              R"("cColorFormula":"","nWidth":0,"nRounded":0})");
    const Array& cells = HGet(detail, "aCells").AsArray();
    // The first cell's nWidth of 0 becomes 5, cOther is dropped, and a background and a border
    // with default values are added. The three cells total 5 + 20 + 5 = 30, under the table's 80,
    // so no scaling happens.
    EXPECT_EQ(JsonEncode(cells.At(1)),
              R"({"nWidth":5,"hContent":{"cType":"TText","hObject":{"cText":"L.A"}},)"
              R"("hBackground":{"cColor":"","cColorFormula":"","cFillStyle":"solid","cFillColor2":"#ffffff",)"
              R"("cFillColor3":"#ffffff","nFillOpacity":1},)"
              R"("hBorder":{"lTop":true,"lRight":true,"lBottom":true,"lLeft":true,"cColor":"","nWidth":0}})");
    // A table inside a table and a content whose object is no hash are empty cells.
    EXPECT_TRUE(HGet(cells.At(2), "hContent").IsNil());
    EXPECT_TRUE(HGet(cells.At(3), "hContent").IsNil());

    // Group header lines use their own key set: no zebra, page-break-after or forced-accumulator
    // keys, but a group expression, keep-with-previous, a reset list and a repeat-as-header flag.
    const Value header = FirstLine(*table, "groupHeader");
    EXPECT_EQ(Keys(header),
              "cName,nHeight,cConditionFormula,lKeepTogether,lIgnoreEmpty,lPageBreakBefore,cSuppressCondition,"
              "cGroupExpression,lKeepWithPrevious,aResetAcumuladores,lRepeatAsHeader,hBackground,hBorder,hPadding,"
              "hReservedSpace,aCells");
    // A number given as the name is turned into its string.
    EXPECT_EQ(JsonEncode(HGet(header, "cName")), R"("7")");
    // The reset list keeps only its string entries, in order, and the 1 is dropped.
    EXPECT_EQ(JsonEncode(HGet(header, "aResetAcumuladores")), R"(["A","B"])");
    // The string "yes" does not count as true.
    EXPECT_EQ(JsonEncode(HGet(header, "lKeepWithPrevious")), "false");
    // A line without cells gets one as wide as the table; a group footer keeps with its record.
    const Value footer = FirstLine(*table, "groupFooter");
    // A line loaded without a name gets a generated one.
    EXPECT_EQ(JsonEncode(HGet(footer, "cName")), R"("Cabecera 1")");
    EXPECT_EQ(Widths(footer), std::vector<double>{80});
    EXPECT_EQ(JsonEncode(HGet(footer, "lKeepWithPrevious")), "true");
}

// Each case puts one line into a table 80 wide and checks the cell widths after normalisation.
TEST(TTableTest, CellWidthsFitTheLine) {
    struct Case {
        const char* id;
        const char* line;
        std::vector<double> widths;
    };
    // Three cells of 40 make 120, more than 80, so each is scaled by 80/120 to 26.666 and rounded
    // to 26.7, and the last cell takes 80 - 53.4 = 26.6. With 40 + 39.995 = 79.995 both cells end
    // at 40. With 5 + 5 of padding and 10 of reserved space, 60 is left, so a cell of 100 shrinks
    // to 60, and the string "5" is read as a number.
    const Case cases[] = {
        {"scaled down and rounded, the last cell takes the rest",
         R"({"aCells":[{"nWidth":40},{"nWidth":40},{"nWidth":40}]})", {26.7, 26.7, 26.6}},
        {"nearly full: the last cell absorbs the difference", R"({"aCells":[{"nWidth":40},{"nWidth":39.995}]})",
         {40, 40}},
        {"narrower lines keep their widths", R"({"aCells":[{"nWidth":30},{"nWidth":30}]})", {30, 30}},
        {"padding and reserved space narrow the line",
         R"({"hPadding":{"nLeft":5,"nRight":"5"},"hReservedSpace":{"nLeft":10},"aCells":[{"nWidth":100}]})", {60}},
        {"a tiny positive width is raised to 0.1", R"({"aCells":[{"nWidth":0.01},{"nWidth":-3}]})", {0.1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The case's line is spliced into the aLines array of the detail section of an 80 mm
        // table.
        Ref<TTable> table = LoadTable(std::string(R"({"nWidth":80,"hSections":{"detail":{"aLines":[)") + c.line + "]}}}");
        const std::vector<double> widths = Widths(FirstLine(*table, "detail"));
        ASSERT_EQ(widths.size(), c.widths.size());
        // Widths are compared with a tolerance because scaling and rounding give floating-point
        // results.
        for (size_t k = 0; k < widths.size(); ++k) EXPECT_NEAR(widths[k], c.widths[k], 1e-9);
    }
}

// Each case loads a template, saves it, and compares the JSON of one saved key with what
// normalisation should leave there.
TEST(TTableTest, TableKeysAreReadByTheirRules) {
    struct Case {
        const char* id;
        const char* json;
        const char* key;
        const char* expected;
    };
    // The height mode is trimmed and lower-cased, and any value other than content becomes fixed.
    // lFooterOnBottom is false only for a logical false, and lFixedSeparators is true only for a
    // logical true. A detail line's break condition is trimmed and moves to a table that has none,
    // ahead of the footer line's, but it does not replace the table's own. Break expressions keep
    // only non-blank strings, each once, with cBreakExpression first.
    const Case cases[] = {
        {"height mode with blanks and capitals", R"({"cHeightMode":" Content "})", "cHeightMode", R"("content")"},
        {"any other height mode is fixed", R"({"cHeightMode":"grow"})", "cHeightMode", R"("fixed")"},
        {"footer on bottom unless false", R"({"lFooterOnBottom":0})", "lFooterOnBottom", "true"},
        {"fixed separators only if true", R"({"lFixedSeparators":"true"})", "lFixedSeparators", "false"},
        {"a line's break condition moves to the table",
         R"({"hSections":{"footer":{"aLines":[{"cPageBreakCondition":"F"}]},)"
         R"("detail":{"aLines":[{"cPageBreakCondition":"  D > 1 "}]}}})",
         "cPageBreakCondition", R"("D > 1")"},
        {"the table's own condition is kept",
         R"({"cPageBreakCondition":"T","hSections":{"detail":{"aLines":[{"cPageBreakCondition":"D"}]}}})",
         "cPageBreakCondition", R"("T")"},
        {"break expressions: strings, not blank, once, the break expression first",
         R"({"hGroup":{"cBreakExpression":"C","aBreakExpressions":["A"," ","B","A",7],"lSkipEmptyValues":1}})",
         "hGroup", R"({"cBreakExpression":"C","aBreakExpressions":["C","A","B"],"lSkipEmptyValues":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TTable> table = LoadTable(c.json);
        // Only the one key named by the case is compared, so the cases stay independent of the
        // rest of the saved hash.
        EXPECT_EQ(JsonEncode(HGet(table->Save(), c.key)), c.expected);
    }
}

// The template has only the older hHeader key, with no hSections.
TEST(TTableTest, AnOlderHeaderLoadsAsTheHeaderSectionAndSavesUnderBothKeys) {
    const Value source = J(R"({"nWidth":50,"hHeader":{"aLines":[{"cName":"H","nHeight":6}]}})");
    Ref<TTable> table = TTable::New();
    table->Load(source);
    const Value saved = table->Save();
    // Reading the line back through hSections shows that the older key was loaded as the header
    // section.
    EXPECT_EQ(JsonEncode(HGet(HGet(HGet(saved, "hSections"), "header"), "aLines").AsArray().At(1).AsHash().Get("cName")),
              R"("H")");
    // Both keys save the same content.
    EXPECT_EQ(JsonEncode(HGet(saved, "hHeader")), JsonEncode(HGet(HGet(saved, "hSections"), "header")));
    // The template's own hash is left as it was.
    EXPECT_FALSE(source.AsHash().Has("hSections"));
    // Loading what was saved gives the same template.
    Ref<TTable> again = TTable::New();
    // Loading the saved hash, which now has both keys, must reproduce it exactly, so saving is
    // stable across a round trip.
    again->Load(saved);
    EXPECT_EQ(JsonEncode(again->Save()), JsonEncode(saved));
}

// ---- Runs ----

// A run's context over detail records, with page-runs driven as the run drives them: each starts
// at the first record not consumed, with the totals and continuations the previous one left.
struct TableRun {
    // The connector, evaluator and context are shared by every page-run of one TableRun; each
    // page-run only swaps the options and calls Create again.
    Ref<TConectorDatos> connector = TConectorDatos::New();
    Ref<TEvaluadorFormulas> evaluator = TEvaluadorFormulas::New();
    Ref<TContextoEjecucion> context;
    // The decoded detail records, handed to the context as the runtime record list; acumVars holds
    // the accumulator definitions and mode the run mode text.
    Value records;
    Value acumVars;
    std::string mode;

    explicit TableRun(std::string_view recordsJson, std::string_view acumVarsJson = "{}",
                      std::string_view mode = "real")
        : records(J(recordsJson)), acumVars(J(acumVarsJson)), mode(mode) {
        // The data document holds only DATOS.TITULO; the detail records come from the options, not
        // from here.
        connector->hDatos = J(R"({"DataVar":{"DATOS":{"TITULO":"Lista"}}})");
        // The evaluator is created before it is handed to the context.
        evaluator->Create();
        // The first options start at record 0 with no carried totals or continuations; Pages
        // replaces them before each page-run.
        context = TContextoEjecucion::New(connector, evaluator, Options(0, Value::NewHash(), Value::NewHash()));
        context->Create();
    }
    // Builds the option hash for one page-run. base is the global index of the first record not
    // yet consumed, and totals and continuations are what the previous page-run left.
    Value Options(int64_t base, const Value& totals, const Value& continuations) const {
        Value options = Value::NewHash();
        Hash& h = options.AsHash();
        h.Set("modoEjecucion", Value(mode));
        h.Set("hAcumVars", acumVars);
        h.Set("nRegistroBase", Value(base));
        // The count and the list are always the whole record set, never only the part after base;
        // the r3 identifier and zebra colours on later pages show indexes counted from the first
        // record.
        h.Set("nTotalRegistrosRuntime", Value(static_cast<int64_t>(records.AsArray().Len())));
        h.Set("aRegistrosDetalleRuntime", records);
        h.Set("lRegistrosDetalleGlobalRuntime", Value(true));
        h.Set("hAcumuladoresIniciales", totals);
        h.Set("hContinuacionesTabla", continuations);
        // The flag is set only when totals were carried over, so the first page-run, with an empty
        // hash, gets false.
        h.Set("lOmitirResetInicialAcumuladores", Value(!totals.AsHash().Empty()));
        return options;
    }
    // Every page of the table, until all records are consumed (or a page-run changes nothing).
    std::vector<Value> Pages(TTable& table, size_t maxPages = 100) {
        // The do-while makes at least one page even for an empty record list, which the tests with
        // no records rely on.
        std::vector<Value> pages;
        Value totals = Value::NewHash();
        Value continuations = Value::NewHash();
        const auto n = static_cast<int64_t>(records.AsArray().Len());
        int64_t base = 0;
        do {
            context->SetOpciones(Options(base, totals, continuations));
            context->Create();
            pages.push_back(table.GenerarRenderizable(Value(context)));
            // The number of records this page-run used up; added to base, it decides where the
            // next page starts.
            const int64_t consumed = context->GetRegistrosDetalleConsumidosRuntime();
            // The totals are deep-copied, so the hash handed to the next page-run as its starting
            // totals is a separate copy and not the context's own hash.
            totals = DeepCopy(context->GetAcumuladores());
            const Value next = context->GetContinuacionesTabla();
            // The loop stops when a page consumed no records and left the continuations unchanged,
            // compared by their expression text, because another page-run would only repeat it.
            if (consumed == 0 && ValueToExpression(next) == ValueToExpression(continuations)) break;
            continuations = next;
            // With five records and three per page, base 0 consumes 3, base 3 consumes 2, base
            // reaches 5 and the loop ends after two pages.
            base += consumed;
        } while (base < n && pages.size() < maxPages);
        // The totals after the last page-run are kept for tests that check the grand total.
        finalTotals = totals;
        return pages;
    }
    Value finalTotals;
    std::string Warnings() const { return JsonEncode(context->GetAvisos()); }
};

// The records of L.N = 1..count, with a group field G changing every `perGroup` records and an
// amount A = N.
std::string Records(int count, int perGroup = 1000) {
    // Records(5, 2) gives N from 1 to 5 with groups G1, G1, G2, G2, G3 and A equal to N; the
    // default of 1000 per group keeps up to 1000 records in G1.
    std::string out = "[";
    for (int n = 1; n <= count; ++n) {
        out += (n > 1 ? "," : "");
        out += R"({"L.N":)" + std::to_string(n) + R"(,"L.G":"G)" + std::to_string((n - 1) / perGroup + 1) +
               R"(","L.A":)" + std::to_string(n) + "}";
    }
    return out + "]";
}

// A text cell of the given width and formula.
std::string TextCell(std::string_view formula, int width = 80) {
    std::string escaped;
    // Only double quotes are escaped, because the formula is placed inside a JSON string.
    for (char c : formula) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"nWidth":)" + std::to_string(width) + R"(,"hContent":{"cType":"TText","hObject":{"cText":")" +
           escaped + R"("}}})";
}

std::string Line(std::string_view cells, double height, std::string_view extra = "") {
    // std::to_string writes the height with six decimals, such as 5.000000, which is still valid
    // JSON; extra is joined after the cells, with a comma only when it is given.
    return R"({"nHeight":)" + std::to_string(height) + R"(,"aCells":[)" + std::string(cells) + "]" +
           (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// A table at (10, 20), 80 wide and `height` tall, with the given sections.
Ref<TTable> Table(std::string_view sections, double height = 50, std::string_view extra = "") {
    // An empty extra leaves no trailing comma, and the sections are wrapped in hSections.
    return LoadTable(R"({"cId":"t","nLeft":10,"nTop":20,"nWidth":80,"nHeight":)" + std::to_string(height) +
                     R"(,"hSections":{)" + std::string(sections) + "}" + (extra.empty() ? "" : ",") +
                     std::string(extra) + "}");
}

// The texts of the text records of the pages, in order.
std::vector<std::string> Texts(const std::vector<Value>& pages) {
    std::vector<std::string> out;
    // Pages that are not arrays are skipped, and only records whose tipo is "texto" count, so rich
    // text, barcodes and lines are left out.
    for (const Value& page : pages)
        if (page.IsArray())
            for (const Value& r : page.AsArray())
                if (ValueString(HGet(r, "tipo")) == "texto") out.push_back(ValueString(HGet(r, "texto")));
    return out;
}

std::vector<std::string> PageTexts(const Value& page) {
    return Texts(std::vector<Value>{page});
}

// The records of a page whose id contains the text.
std::vector<Value> WithId(const Value& page, std::string_view part) {
    std::vector<Value> out;
    // The id is matched as a substring, so "_line_" finds both the lines and their "_border"
    // overlays.
    for (const Value& r : page.AsArray())
        if (ValueString(HGet(r, "id")).find(part) != std::string::npos) out.push_back(r);
    return out;
}

// The line records of a page, without their border overlays.
std::vector<Value> LineRecords(const Value& page) {
    std::vector<Value> out;
    for (const Value& r : WithId(page, "_line_"))
        if (!ValueString(HGet(r, "id")).ends_with("_border")) out.push_back(r);
    return out;
}

double Num(const Value& record, std::string_view key) {
    return ValueNumber(HGet(record, key)).AsDouble();
}

// Expected(1, 3) gives "1", "2" and "3".
std::vector<std::string> Expected(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
    return out;
}

// The footer at the bottom of the frame sits at 20 + 50 - 4 = 66, and in content mode the frame is
// 6 + 3 × 5 + 4 = 25 tall.
TEST(TTableTest, SectionsDrawHeaderRecordsAndFooterWhereTheirModeSaysInKeyOrder) {
    struct Case {
        const char* id;
        const char* extra;
        double footerY;
        double frameHeight;
    };
    // Header 6 at y 20; three records of 5 from 26 to 41; footer 4.
    const Case cases[] = {
        {"footer at the bottom of the frame", "", 66, 50},
        {"footer under the last line", R"("lFooterOnBottom":false)", 41, 50},
        {"content height: the frame covers header, body and footer", R"("cHeightMode":"content")", 41, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TTable> table =
            Table(R"("header":{"aLines":[)" + Line(TextCell("\"Lista\""), 6) + R"(]},"detail":{"aLines":[)" +
                      Line(TextCell("L.N"), 5) + R"(]},"footer":{"aLines":[)" + Line(TextCell("\"Fin\""), 4) + "]}",
                  50, c.extra);
        TableRun run(Records(3));
        const std::vector<Value> pages = run.Pages(*table);
        // All three records fit in the 50 mm frame, so there is one page.
        ASSERT_EQ(pages.size(), 1u);
        const Value& page = pages[0];
        EXPECT_EQ(PageTexts(page), (std::vector<std::string>{"Lista", "1", "2", "3", "Fin"}));
        // The first record of the page is the table's frame, carrying the table's id.
        const Value frame = page.AsArray().At(1);
        EXPECT_EQ(ValueString(HGet(frame, "id")), "t");
        EXPECT_DOUBLE_EQ(Num(frame, "alto"), c.frameHeight);
        // The frame carries modoAlto as a string only in content mode.
        EXPECT_EQ(HGet(frame, "modoAlto").IsString(), std::string(c.extra).find("content") != std::string::npos);
        const std::vector<Value> lines = LineRecords(page);
        // There are five line records (header, three records, footer), with their border overlays
        // filtered out.
        ASSERT_EQ(lines.size(), 5u);
        // Record lines are named by section, record index counted from 0, and line index.
        EXPECT_EQ(ValueString(HGet(lines[1], "id")), "t_detail_r0_line_0");
        EXPECT_DOUBLE_EQ(Num(lines[3], "y"), 36);
        EXPECT_EQ(ValueString(HGet(lines[4], "id")), "t_footer_line_0");
        EXPECT_DOUBLE_EQ(Num(lines[4], "y"), c.footerY);
    }
}

// One detail line of three cells: the first has no right border and a background, the second and
// third have no left border, and the line has padding of 1 at top and bottom and 2 on the left.
TEST(TTableTest, LineCellAndSeparatorRecordsCarryTheirKeysAndIdentifiers) {
    Ref<TTable> table = Table(
        R"("detail":{"aLines":[{"nHeight":8,"hBorder":{"nWidth":0.4,"cColor":"#FF0000","nRounded":50},)"
        R"("hPadding":{"nTop":1,"nBottom":1,"nLeft":2},"aCells":[)"
        R"({"nWidth":20,"hBorder":{"lRight":false},"hBackground":{"cColor":" #00FF00 "},)"
        R"("hContent":{"cType":"TText","hObject":{"cText":"\"a  \""}}},)"
        R"({"nWidth":20,"hBorder":{"lLeft":false,"lRight":true},"hContent":{"cType":"TBarcode",)"
        R"("hObject":{"cContent":"\"4006381333931\""}}},)"
        R"({"nWidth":20,"hBorder":{"lLeft":false},"hContent":{"cType":"TText","hObject":{"cText":"L.N"}}}]}]})");
    TableRun run(Records(5));
    // Starting at base 4, the identifiers carry r4 and L.N is 5, the fifth record.
    run.context->SetOpciones(run.Options(4, Value::NewHash(), Value::NewHash()));
    run.context->Create();
    const Value page = table->GenerarRenderizable(Value(run.context));
    std::vector<std::string> ids;
    for (const Value& r : page.AsArray()) ids.push_back(ValueString(HGet(r, "id")));
    // Records are drawn in order: frame, line, the first cell's background, its text, the barcode,
    // the single separator, the third text, and the line's border overlay last. Only the first
    // cell has a background, so only it gets a cell_bg record. There is no separator between the
    // first two cells, whose facing borders are both off.
    EXPECT_EQ(ids, (std::vector<std::string>{"t", "t_detail_r4_line_0", "t_detail_r4_0_0_cell_bg",
                                              "t_detail_r4_0_0_text", "t_detail_r4_0_1_barcode", "t_detail_r4_v_0_2",
                                              "t_detail_r4_0_2_text", "t_detail_r4_line_0_border"}));
    // At(2) is the line record, right after the frame.
    const Value line = page.AsArray().At(2);
    EXPECT_EQ(Keys(line),
              "id,tipo,x,y,ancho,alto,colorBorde,grosorBorde,bordeSuperior,bordeDerecho,bordeInferior,"
              "bordeIzquierdo,colorFondo,estiloRelleno,colorRelleno2,colorRelleno3,opacidadRelleno,redondeo,"
              "redondeoMm,rotacionOriginal,rotacion,opacidad,sombraTamano,sombraTransparencia,sombraColor,"
              "ordenOriginal,capa,zIndex");
    // A line narrower than the table is centred.
    EXPECT_DOUBLE_EQ(Num(line, "x"), 20);
    // Colours are lower-cased on output, and the line itself has no fill, which shows as
    // transparent.
    EXPECT_EQ(ValueString(HGet(line, "colorBorde")), "#ff0000");
    EXPECT_EQ(ValueString(HGet(line, "colorFondo")), "transparent");
    EXPECT_DOUBLE_EQ(Num(line, "redondeoMm"), 2);
    EXPECT_DOUBLE_EQ(Num(line, "zIndex"), 1.01);
    const Value background = page.AsArray().At(3);
    EXPECT_EQ(ValueString(HGet(background, "colorFondo")), "#00ff00");
    // The background starts at the line's x of 20 plus the 2 mm left padding, and it is 8 - 1 - 1
    // = 6 tall after the top and bottom padding.
    EXPECT_DOUBLE_EQ(Num(background, "x"), 22);
    EXPECT_DOUBLE_EQ(Num(background, "alto"), 6);
    EXPECT_DOUBLE_EQ(Num(background, "zIndex"), 1.02);
    const Value text = page.AsArray().At(4);
    // The text's trailing blanks are removed.
    EXPECT_EQ(ValueString(HGet(text, "texto")), "a");
    EXPECT_DOUBLE_EQ(Num(text, "zIndex"), 1.03);
    EXPECT_EQ(ValueString(HGet(page.AsArray().At(7), "texto")), "5");
    // The separator between the second and the third cell, centred on the cells' edge.
    const Value separator = page.AsArray().At(6);
    EXPECT_EQ(ValueString(HGet(separator, "tipo")), "linea");
    // The second cell ends at 22 + 20 + 20 = 62; stepping back half the 0.4 border width gives
    // 61.8, and the separator is as wide as that border.
    EXPECT_DOUBLE_EQ(Num(separator, "x"), 61.8);
    EXPECT_DOUBLE_EQ(Num(separator, "ancho"), 0.4);
    EXPECT_DOUBLE_EQ(Num(separator, "zIndex"), 1.04);
    const Value overlay = page.AsArray().At(8);
    EXPECT_EQ(ValueString(HGet(overlay, "colorFondo")), "transparent");
    EXPECT_DOUBLE_EQ(Num(overlay, "zIndex"), 1.04);
}

// The rich text formula is a quoted HTML string whose {{...}} placeholders are filled from each
// record.
TEST(TTableTest, ARichTextCellDrawsEachRecordsInterpolatedContentInItsCell) {
    Ref<TTable> table = Table(
        R"("detail":{"aLines":[{"nHeight":6,"aCells":[)"
        R"({"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"L.N"}}},)"
        R"({"nWidth":50,"hContent":{"cType":"richText","hObject":{"cContent":)"
        R"("'<p>Line <b>{{L.N}}</b> of <i>{{L.G}}</i></p>'"}}}]}]})");
    // Records(3, 2) gives groups G1, G1 and G2, as the third expected string shows.
    TableRun run(Records(3, 2));
    const std::vector<Value> pages = run.Pages(*table);
    ASSERT_EQ(pages.size(), 1u);
    std::vector<Value> cells;
    for (const Value& r : pages[0].AsArray())
        if (ValueString(HGet(r, "tipo")) == "texto_enriquecido") cells.push_back(r);
    ASSERT_EQ(cells.size(), 3u);
    const char* const expected[][3] = {{"<p>Line <b>1</b> of <i>G1</i></p>", "Line 1 of G1", "t_detail_r0_0_1_text"},
                                       {"<p>Line <b>2</b> of <i>G1</i></p>", "Line 2 of G1", "t_detail_r1_0_1_text"},
                                       {"<p>Line <b>3</b> of <i>G2</i></p>", "Line 3 of G2", "t_detail_r2_0_1_text"}};
    for (size_t k = 0; k < cells.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ValueString(HGet(cells[k], "contentFormat")), "html");
        EXPECT_EQ(ValueString(HGet(cells[k], "content")), expected[k][0]);
        EXPECT_EQ(ValueString(HGet(cells[k], "plainContent")), expected[k][1]);
        EXPECT_EQ(ValueString(HGet(cells[k], "id")), expected[k][2]);
        // The RTF form contains the bold control word produced for the <b> element.
        EXPECT_NE(ValueString(HGet(cells[k], "rtfContent")).find("\\b "), std::string::npos);
        // In the second cell of its record's line.
        EXPECT_DOUBLE_EQ(Num(cells[k], "x"), 40);
        // There is no header, so record k's line starts at the table top of 20 plus k lines of 6.
        EXPECT_DOUBLE_EQ(Num(cells[k], "y"), 20 + 6.0 * static_cast<double>(k));
        EXPECT_DOUBLE_EQ(Num(cells[k], "ancho"), 50);
    }
}

// Each record has two identical detail lines of two 40 mm cells.
TEST(TTableTest, ALineUnderABottomBorderDropsItsTopBorderAndSeparatorsFollowTheCells) {
    Ref<TTable> table =
        Table(R"("detail":{"aLines":[)" + Line(TextCell("L.N", 40) + "," + TextCell("L.A", 40), 5) + "," +
              Line(TextCell("L.N", 40) + "," + TextCell("L.A", 40), 5) + "]}");
    TableRun run(Records(1));
    const Value page = run.Pages(*table)[0];
    const std::vector<Value> lines = WithId(page, "_line_");
    ASSERT_EQ(lines.size(), 4u);  // two lines and their overlays
    // The first line keeps its top border; the second, which sits under the first line's bottom
    // border, has its top border off.
    EXPECT_TRUE(HGet(lines[0], "bordeSuperior").Logical());
    EXPECT_FALSE(HGet(lines[2], "bordeSuperior").Logical());
    // Each line gets one separator, between its two cells.
    EXPECT_EQ(WithId(page, "_v_").size(), 2u);

    // Outer cells without an inner border and a middle cell without borders: no separator.
    Ref<TTable> open = Table(
        R"("detail":{"aLines":[{"aCells":[{"nWidth":20,"hBorder":{"lRight":false}},)"
        R"({"nWidth":20,"hBorder":{"lLeft":false,"lRight":false}},{"nWidth":20,"hBorder":{"lLeft":false}}]}]})");
    // No pair of facing cell edges has a border, so no separator is made; the same run is reused
    // with its single record.
    EXPECT_TRUE(WithId(run.Pages(*open)[0], "_v_").empty());
}

TEST(TTableTest, FixedSeparatorsSpanTheBodyOnce) {
    const std::string detail = R"("detail":{"aLines":[)" + Line(TextCell("L.N", 40) + "," + TextCell("L.A", 40), 5) + "]}";
    // Fixed separators are used with the footer under the last line, so the body ends right after
    // the records.
    Ref<TTable> table = Table(detail, 50, R"("lFixedSeparators":true,"lFooterOnBottom":false)");
    TableRun run(Records(3));
    const Value page = run.Pages(*table)[0];
    // With fixed separators, no per-line separators are drawn.
    EXPECT_TRUE(WithId(page, "_v_").empty());
    const std::vector<Value> fixed = WithId(page, "_fixed_sep_");
    ASSERT_EQ(fixed.size(), 2u);
    EXPECT_EQ(ValueString(HGet(fixed[0], "id")), "t_fixed_sep_edges");
    EXPECT_EQ(ValueString(HGet(fixed[1], "id")), "t_fixed_sep_0");
    // One record covers the edges and one the cells' inner edge, each spanning the body's height,
    // 15.2 here for three records of 5.
    EXPECT_DOUBLE_EQ(Num(fixed[1], "alto"), 15.2);
    // The line record's left border is off while the fixed edges are drawn.
    EXPECT_FALSE(HGet(WithId(page, "_line_")[0], "bordeIzquierdo").Logical());

    // A body shorter than the tolerance draws none.
    TableRun none("[]");
    // With no records, the body is shorter than the tolerance and no fixed separator is drawn.
    EXPECT_TRUE(WithId(none.Pages(*table)[0], "_fixed_sep_").empty());
}

// Each record has three lines: the first shows only when L.N > 1, the second is suppressed when
// L.N == 3, and the third gives two blanks except for record 2 and is ignored when blank.
TEST(TTableTest, LinesTakePartByTheirConditionsAndContent) {
    Ref<TTable> table = Table(
        R"("detail":{"aLines":[)" + Line(TextCell("L.N"), 5, R"("cConditionFormula":"L.N > 1")") + "," +
        Line(TextCell("\"s\""), 5, R"("cSuppressCondition":"L.N == 3")") + "," +
        Line(TextCell("IIf(L.N == 2, \"x\", \"  \")"), 5, R"("lIgnoreEmpty":true)") + "]}");
    TableRun run(Records(3));
    // Record 1 gives only "s"; record 2 gives "2", "s" and "x"; record 3 gives "3" alone.
    EXPECT_EQ(Texts(run.Pages(*table)), (std::vector<std::string>{"s", "2", "s", "x", "3"}));
    const std::string warnings = run.Warnings();
    // The index in brackets is the line's position in the detail section: 0 for the condition line
    // and 1 for the suppressed one.
    EXPECT_NE(warnings.find("Linea de tabla detail no visible en t[0]: condicion falsa"), std::string::npos);
    EXPECT_NE(warnings.find("Linea de tabla detail suprimida en t[1]"), std::string::npos);
}

// One 10 mm line in a 30 mm table holds three records per page, so five records take two pages.
TEST(TTableTest, ZebraFillFollowsTheGlobalRecordIndexAcrossPages) {
    Ref<TTable> table = Table(
        R"("detail":{"aLines":[)" +
            Line(TextCell("L.N"), 10,
                 R"("hBackground":{"cColor":"#123456"},"hZebraPattern":{"lEnabled":true,"cColor1":"#AAAAAA",)"
                 R"("cColor2":"bad","nColor2Opacity":0.5})") +
            "]}",
        30);
    TableRun run(Records(5));
    const std::vector<Value> pages = run.Pages(*table);
    ASSERT_EQ(pages.size(), 2u);
    std::vector<std::string> fills;
    for (const Value& page : pages)
        for (const Value& line : LineRecords(page))
            fills.push_back(ValueString(HGet(line, "colorFondo")) + "/" + ValueString(HGet(line, "opacidadRelleno")));
    // An invalid zebra colour keeps the line's fill but takes its opacity.
    EXPECT_EQ(fills, (std::vector<std::string>{"#aaaaaa/1", "#f3f4f6/0.5", "#aaaaaa/1", "#f3f4f6/0.5", "#aaaaaa/1"}));
    // The first line on page 2 is record index 3, and its #f3f4f6 fill at 0.5 continues the
    // alternation from page 1 instead of starting over.
    EXPECT_EQ(ValueString(HGet(WithId(pages[1], "_line_0")[0], "id")), "t_detail_r3_line_0");
}

// Group header "G" + the group value, detail lines, group footer with the group's total; outer
// groups by L.O, inner by L.G.
std::string GroupedSections(std::string_view detailExtra = "", std::string_view footerExtra = "",
                            std::string_view headerExtra = "") {
    // The group header resets TOTAL when L.G changes and the footer prints SUM.TOTAL; each extra
    // string is appended to its own line's keys after a comma.
    return R"("groupHeader":{"aLines":[)" +
           Line(TextCell("\"H \" + L.G"), 5,
                std::string(R"("cGroupExpression":"L.G","aResetAcumuladores":["TOTAL"])") +
                    (headerExtra.empty() ? "" : ",") + std::string(headerExtra)) +
           R"(]},"detail":{"aLines":[)" + Line(TextCell("L.N"), 5, detailExtra) +
           R"(]},"groupFooter":{"aLines":[)" +
           Line(TextCell("\"T \" + AllTrim(Str(SUM.TOTAL))"), 5,
                std::string(R"("cGroupExpression":"L.G")") + (footerExtra.empty() ? "" : ",") + std::string(footerExtra)) +
           "]}";
}

TEST(TTableTest, GroupsFrameTheirRecordsWithHeadersAndTotals) {
    Ref<TTable> table = Table(GroupedSections(), 200);
    // TOTAL accumulates L.A; five records in groups of two give G1 with 1 and 2, G2 with 3 and 4,
    // and G3 with 5.
    TableRun run(Records(5, 2), R"({"TOTAL":{"formula":"L.A"}})");
    const std::vector<Value> pages = run.Pages(*table);
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::string> texts = Texts(pages);
    for (std::string& t : texts) t = std::string(Trim(t));
    // Group totals are 1 + 2 = 3, 3 + 4 = 7, and 5 alone.
    EXPECT_EQ(texts, (std::vector<std::string>{"H G1", "1", "2", "T 3", "H G2", "3", "4", "T 7", "H G3", "5", "T 5"}));
}

TEST(TTableTest, NestedGroupsBreakAtTheirOwnLevelWithTheirOwnTotals) {
    // Outer group L.O (every four records), inner group L.G (every two); the outer footer shows the
    // outer total, which only the outer header resets.
    Value records = J(Records(8, 2));
    int n = 0;
    // The first four records get L.O "A" and the rest "B", so each outer group holds two inner
    // groups.
    for (Value& r : records.AsArray()) r.AsHash().Set("L.O", Value(n++ < 4 ? "A" : "B"));
    Ref<TTable> table = Table(
        R"("groupHeader":{"aLines":[)" +
            Line(TextCell("\"O \" + L.O"), 5, R"("cGroupExpression":"L.O","aResetAcumuladores":["OUTER"])") + "," +
            Line(TextCell("\"G \" + L.G"), 5, R"("cGroupExpression":"L.G","aResetAcumuladores":["INNER"])") +
            R"(]},"detail":{"aLines":[)" + Line(TextCell("L.N"), 5) + R"(]},"groupFooter":{"aLines":[)" +
            Line(TextCell("\"g \" + AllTrim(Str(SUM.INNER))"), 5, R"("cGroupExpression":"L.G")") + "," +
            Line(TextCell("\"o \" + AllTrim(Str(SUM.OUTER))"), 5, R"("cGroupExpression":"L.O")") + "]}",
        300, R"("hGroup":{"aBreakExpressions":["L.O","L.G"]})");
    // Both accumulators sum L.A, but each one is reset only by its own header.
    TableRun run(JsonEncode(records), R"({"INNER":{"formula":"L.A"},"OUTER":{"formula":"L.A"}})");
    std::vector<std::string> texts = Texts(run.Pages(*table));
    for (std::string& t : texts) t = std::string(Trim(t));
    // Inner totals are 3, 7, 11 and 15, and outer totals are 1+2+3+4 = 10 and 5+6+7+8 = 26; the
    // inner footer comes before the outer one at each outer break.
    EXPECT_EQ(texts, (std::vector<std::string>{"O A", "G G1", "1", "2", "g 3", "G G2", "3", "4", "g 7", "o 10",
                                               "O B", "G G3", "5", "6", "g 11", "G G4", "7", "8", "g 15", "o 26"}));
}

TEST(TTableTest, ATableContinuesAcrossPagesWithRepeatedHeadersAndCarriedTotals) {
    // Body of 30 mm under a 5 mm header: each page holds the group header and a few records.
    Ref<TTable> table = Table(R"("header":{"aLines":[)" + Line(TextCell("\"Cab\""), 5) + "]}," +
                                  GroupedSections("", "", R"("lRepeatAsHeader":true)"),
                              35);
    // Twelve records, all in G1, with a running TOTAL: too many for one 30 mm body.
    TableRun run(Records(12, 12), R"({"TOTAL":{"formula":"L.A"}})");
    const std::vector<Value> pages = run.Pages(*table);
    ASSERT_GE(pages.size(), 3u);
    std::vector<std::string> numbers;
    for (size_t k = 0; k < pages.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<std::string> texts = PageTexts(pages[k]);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[0], "Cab");
        EXPECT_EQ(std::string(Trim(texts[1])), "H G1");  // the group header, repeated from page 2 on
        // Only repeated headers carry "groupHeaderRepeat" in their ids; the first page has the
        // original header.
        EXPECT_EQ(WithId(pages[k], "groupHeaderRepeat").empty(), k == 0);
        for (const std::string& t : texts)
            if (!t.empty() && t[0] >= '0' && t[0] <= '9') numbers.push_back(t);
    }
    // Every record number appears once across the pages, in order, so none is lost or repeated at
    // a page edge.
    EXPECT_EQ(numbers, Expected(1, 12));
    // The footer on the last page shows 1 + ... + 12 = 78, the total carried across page-runs.
    EXPECT_EQ(std::string(Trim(PageTexts(pages.back()).back())), "T 78");
    EXPECT_EQ(ValueNumber(HGet(run.finalTotals, "SUM.TOTAL")).AsDouble(), 78);
}

TEST(TTableTest, KeepTogetherMovesARecordWholeAndASplitRecordContinues) {
    struct Case {
        const char* id;
        const char* keep;
        std::vector<std::vector<std::string>> pages;
    };
    // Body 20 mm: records of three 5 mm lines (a, b, c) each.
    const Case cases[] = {
        {"kept together: the second record moves whole", "", {{"1a", "1b", "1c"}, {"2a", "2b", "2c"}}},
        {"split: the lines that fit, then the rest without the group header", R"("lKeepTogether":false)",
         {{"H", "1a", "1b", "1c", "2a", "2b"}, {"2c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Only the split case has a group header, an hGroup break on L.G and a 30 mm body; the
        // kept-together case has none of these and a 20 mm body.
        const std::string group = std::string(c.keep).empty() ? "" : R"("groupHeader":{"aLines":[)" +
                                                                         Line(TextCell("\"H\""), 5) + "]},";
        // The split case's lKeepTogether false is placed on the second of the record's three
        // lines.
        Ref<TTable> table = Table(group + R"("detail":{"aLines":[)" + Line(TextCell("Str(L.N) + \"a\""), 5) + "," +
                                      Line(TextCell("Str(L.N) + \"b\""), 5, c.keep) + "," +
                                      Line(TextCell("Str(L.N) + \"c\""), 5) + "]}",
                                  std::string(c.keep).empty() ? 20 : 30,
                                  std::string(c.keep).empty() ? "" : R"("hGroup":{"cBreakExpression":"L.G"})");
        TableRun run(Records(2));
        const std::vector<Value> pages = run.Pages(*table);
        // Kept together: record 1 takes 15 of the 20 mm, and record 2 needs 15 with only 5 left,
        // so it moves to page 2. Split: H at 5 plus record 1 at 15 uses 20 of 30, the 10 left hold
        // 2a and 2b, and 2c goes to page 2.
        ASSERT_EQ(pages.size(), c.pages.size());
        for (size_t k = 0; k < pages.size(); ++k) {
            std::vector<std::string> texts = PageTexts(pages[k]);
            for (std::string& t : texts) t = std::string(Trim(t));
            EXPECT_EQ(texts, c.pages[k]);
        }
    }
}

TEST(TTableTest, BlocksTallerThanTheBodyArePlacedAtItsTopSoEveryRecordPrints) {
    struct Case {
        const char* id;
        std::string sections;
    };
    // A body of 10 mm under a 5 mm header.
    const std::string header = R"("header":{"aLines":[)" + Line(TextCell("\"Cab\""), 5) + "]},";
    // Each block is at least as tall as the 10 mm body: a group header of 12, a record of 14, a
    // group footer of 12, and a repeated header of 10.
    const Case cases[] = {
        {"a group header taller than the body",
         header + R"("groupHeader":{"aLines":[)" + Line(TextCell("\"H\""), 12, R"("cGroupExpression":"L.N")") +
             R"(]},"detail":{"aLines":[)" + Line(TextCell("L.N"), 5) + "]}"},
        {"a record taller than the body", header + R"("detail":{"aLines":[)" + Line(TextCell("L.N"), 14) + "]}"},
        {"a group footer taller than the body",
         header + R"("detail":{"aLines":[)" + Line(TextCell("L.N"), 5) + R"(]},"groupFooter":{"aLines":[)" +
             Line(TextCell("\"F\""), 12, R"("cGroupExpression":"L.N")") + "]}"},
        {"a repeated header filling the body",
         header + R"("groupHeader":{"aLines":[)" +
             Line(TextCell("\"H\""), 10, R"("cGroupExpression":"L.G","lRepeatAsHeader":true)") +
             R"(]},"detail":{"aLines":[)" + Line(TextCell("L.N"), 5) + "]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // In a 15 mm table the 5 mm header leaves 10 mm for the body.
        Ref<TTable> table = Table(c.sections, 15);
        TableRun run(Records(3));
        const std::vector<Value> pages = run.Pages(*table);
        std::vector<std::string> numbers;
        for (const std::string& t : Texts(pages))
            if (!t.empty() && t[0] >= '0' && t[0] <= '9') numbers.push_back(t);
        // Every record number still prints, in order.
        EXPECT_EQ(numbers, Expected(1, 3));
        // The run needs no more than one page per record.
        EXPECT_LE(pages.size(), 3u);
    }
}

TEST(TTableTest, ARecordHeldBackWithItsFooterIsCountedOnce) {
    // The detail line is empty (held back) but forces accumulation; the group footer of each
    // record only fits on a new page once the body has filled.
    Ref<TTable> table = Table(
        R"("detail":{"aLines":[)" + Line(TextCell("\"\""), 5, R"("lIgnoreEmpty":true,"lForceAccumulators":true)") +
            R"(]},"groupFooter":{"aLines":[)" + Line(TextCell("\"T \" + AllTrim(Str(SUM.TOTAL))"), 8, R"("cGroupExpression":"L.N")") +
            "]}",
        20);
    // Footers break on L.N, so each record is its own group, and no line resets TOTAL.
    TableRun run(Records(5), R"({"TOTAL":{"formula":"L.A"}})");
    std::vector<std::string> texts = Texts(run.Pages(*table));
    for (std::string& t : texts) t = std::string(Trim(t));
    // The running totals are 1, then 1 + 2 = 3, then 6, 10 and 15, so a record whose footer moved
    // to the next page is not added again there.
    EXPECT_EQ(texts, (std::vector<std::string>{"T 1", "T 3", "T 6", "T 10", "T 15"}));
    EXPECT_EQ(ValueNumber(HGet(run.finalTotals, "SUM.TOTAL")).AsDouble(), 15);
}

TEST(TTableTest, PageBreaksBeforeAndAfterRecordsSpareTheTopOfTheBody) {
    struct Case {
        const char* id;
        const char* tableExtra;
        const char* lineExtra;
        size_t pages;
    };
    // Three records of 5 would fit on one 50 mm page, so the extra pages in each case come only
    // from the breaks.
    const Case cases[] = {
        {"a condition true from the second record on breaks before each but the first on a page",
         R"("cPageBreakCondition":"L.N > 1")", "", 3},
        {"a break after each record but the last", "", R"("lPageBreakAfter":true)", 3},
        {"a break before each record", "", R"("lPageBreakBefore":true)", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TTable> table = Table(R"("detail":{"aLines":[)" + Line(TextCell("L.N"), 5, c.lineExtra) + "]}", 50,
                                  c.tableExtra);
        TableRun run(Records(3));
        const std::vector<Value> pages = run.Pages(*table);
        EXPECT_EQ(pages.size(), c.pages);
        EXPECT_EQ(Texts(pages), Expected(1, 3));
    }
}

TEST(TTableTest, AnInvalidPageBreakConditionIsACriticalErrorAndDoesNotBreak) {
    Ref<TTable> table = Table(R"("detail":{"aLines":[)" + Line(TextCell("L.N"), 5) + "]}", 50,
                              R"j("cPageBreakCondition":"Nada(1)")j");
    TableRun run(Records(2));
    // Both records still print.
    EXPECT_EQ(Texts(run.Pages(*table)), Expected(1, 2));
    // The error text names the table id and the condition as written.
    EXPECT_TRUE(run.context->GetErrorCriticoComposicion().starts_with(
        "Condicion de salto no valida en tabla t: Nada(1)"));
}

TEST(TTableTest, WithoutRecordsARealRunDrawsNoRecordLineAndDesignModeShowsSamples) {
    const std::string sections = R"("header":{"aLines":[)" + Line(TextCell("\"Cab\""), 5) +
                                 R"(]},"detail":{"aLines":[)" + Line(TextCell("LINEAS_FACTURA.DESCRIPCION"), 5) +
                                 R"(]},"footer":{"aLines":[)" + Line(TextCell("\"Pie\""), 5) + "]}";
    Ref<TTable> table = Table(sections);
    TableRun real("[]");
    // With no records, a real run draws only the header and the footer.
    EXPECT_EQ(Texts(real.Pages(*table)), (std::vector<std::string>{"Cab", "Pie"}));
    // The export of the same run counts zero records.
    EXPECT_EQ(ValueNumber(HGet(table->GenerarDatosExportables(Value(real.context)), "nRecordCount")).AsDouble(), 0);

    // A run in designer mode with an empty DataVar.
    ObjectRunContext designer(R"({"DataVar":{}})", "disenador");
    const Value page = table->GenerarRenderizable(designer.Context());
    // In designer mode the detail line is drawn four times with sample texts between the header
    // and the footer.
    EXPECT_EQ(PageTexts(page), (std::vector<std::string>{"Cab", "Articulo prueba 1", "Articulo prueba 2",
                                                         "Articulo prueba 3", "Articulo prueba 4", "Pie"}));
}

TEST(TTableTest, RecordsComeFromTheDataDocumentWhenTheRunGivesNone) {
    Ref<TTable> table = Table(R"("detail":{"aLines":[)" + Line(TextCell("LIN.NOMBRE"), 5) + "]}");
    // LIN has three entries: a field given as a hash with valor, an entry without the field, and a
    // plain string; VACIO is an empty list.
    ObjectRunContext run(R"({"DetalleVar":{"VACIO":[],"LIN":[{"NOMBRE":{"valor":"Ana"}},{},{"NOMBRE":"Luis"}]}})");
    // Only the two entries that have a NOMBRE add text.
    EXPECT_EQ(PageTexts(table->GenerarRenderizable(run.Context())), (std::vector<std::string>{"Ana", "Luis"}));
}

TEST(TTableTest, CellObjectsAreMadeOncePerCellAndEndedWithTheTable) {
    Ref<TTable> table = Table(R"("detail":{"aLines":[)" + Line(TextCell("L.N", 40) + "," + TextCell("L.A", 40), 5) + "]}");
    TableRun run(Records(6));
    run.Pages(*table);
    // Six records over two cells leave two cached objects, one per cell, not one per record.
    EXPECT_EQ(table->hCellObjectCache.AsHash().Len(), 2u);
    const Value object = table->hCellObjectCache.AsHash().Entries()[0].value;
    // The diagnostics count each record examined.
    EXPECT_EQ(ValueNumber(HGet(table->GetPerformanceDiagnostics(), "nRecordsExamined")).AsDouble(), 6);
    // End empties the cache and detaches each cached object from its parent.
    table->End();
    EXPECT_TRUE(table->hCellObjectCache.AsHash().Empty());
    EXPECT_EQ(static_cast<TObjectBase*>(object.AsObject())->Parent(), nullptr);
}

// The template has a blank name, a header line with a padded title and a blank one, a detail line
// of three cells (a field, a formula, an empty cell), and a conditional line with a barcode.
TEST(TTableTest, ExportHasOneColumnPerDetailCellAndOneRowPerShownRecord) {
    Ref<TTable> table = LoadTable(
        R"({"cId":"t","cName":" ","nWidth":90,"hSections":{)"
        R"("header":{"aLines":[{"aCells":[{"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"\" Numero \""}}},)"
        R"({"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"\"  \""}}}]}]},)"
        R"("detail":{"aLines":[{"aCells":[{"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"L.N"}}},)"
        R"({"nWidth":30,"hContent":{"cType":"TText","hObject":{"cFormula":"L.A * 2"}}},{"nWidth":30}]},)"
        R"({"cConditionFormula":"L.N == 2","aCells":[{"hContent":{"cType":"TBarcode","hObject":{"cContent":"L.G"}}}]}]}}})");
    TableRun run(Records(2));
    // SetOpciones replaces the options, so the record list is put back into the new hash before
    // Create.
    run.context->SetOpciones(J(R"({"lSemanticDataRuntime":true})"));
    run.context->GetOpciones().AsHash().Set("aRegistrosDetalleRuntime", run.records);
    run.context->Create();
    // cName " " becomes the id "t". Titles come from the header cells, trimmed, with "" for the
    // blank one. cField is the part after the dot of a plain field formula, and empty for L.A * 2.
    // Numeric columns get type N. The barcode in the second detail line makes column 4, filled
    // only for record 2, where its condition holds, and null for record 1.
    EXPECT_EQ(JsonEncode(table->GenerarDatosExportables(Value(run.context))),
              R"({"cId":"t","cName":"t","aColumns":[)"
              R"({"cId":"column_1","cTitle":"Numero","cField":"N","cFormula":"L.N","cType":"N"},)"
              R"({"cId":"column_2","cTitle":"","cField":"","cFormula":"L.A * 2","cType":"N"},)"
              R"({"cId":"column_3","cTitle":"","cField":"","cFormula":"","cType":"C"},)"
              R"({"cId":"column_4","cTitle":"G","cField":"G","cFormula":"L.G","cType":"C"}],)"
              R"("aRows":[[1,2,"",null],[2,4,"","G1"]],"nRecordCount":2,)"
              R"("lHasGroupHeaders":false,"lHasGroupFooters":false,"lHasTotals":false})");
}

TEST(TTableTest, ATableThroughAWholeRunPrintsEveryRecordWithCarriedTotalsAndExportsItsRows) {
    const std::string json = R"j({"nPaperWidth":210,"nPaperHeight":297,
      "hAcumVars":{"TOTAL":{"formula":"LINEAS.IMPORTE"}},
      "aObjects":[{"cType":"TTable","cId":"t","nLeft":10,"nTop":20,"nWidth":100,"nHeight":60,"hSections":{
        "header":{"aLines":[{"nHeight":6,"aCells":[{"nWidth":100,"hContent":{"cType":"TText","hObject":{"cText":"\"Nombre\""}}}]}]},
        "detail":{"aLines":[{"nHeight":5,"aCells":[{"nWidth":100,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE"}}}]}]},
        "footer":{"aLines":[{"nHeight":6,"aCells":[{"nWidth":100,"hContent":{"cType":"TText","hObject":{"cText":"AllTrim(Str(SUM.TOTAL))"}}}]}]}}}]})j";
    // The names R1 to R25 expected below come from this fixture's records.
    Ref<TQVEngine> engine = runfixtures::EngineWith(json, 25);
    const Value document = engine->RunEngine();
    auto* output = ObjectAs<TDocumentoRenderizable>(document);
    ASSERT_NE(output, nullptr) << engine->cLastError;
    std::vector<std::string> names, totals;
    // Pages count from 1, and each page's objetos are scanned for the text records of detail and
    // footer cells.
    for (int64_t p = 1; p <= output->TotalPaginas(); ++p)
        for (const Value& r : HGet(output->GetPagina(Value(p)), "objetos").AsArray()) {
            const std::string id = ValueString(HGet(r, "id"));
            // Only text records count, matched by the suffix of their id.
            if (!id.ends_with("_text")) continue;
            if (id.find("_detail_") != std::string::npos) names.push_back(ValueString(HGet(r, "texto")));
            if (id.find("_footer_") != std::string::npos) totals.push_back(ValueString(HGet(r, "texto")));
        }
    std::vector<std::string> expected;
    for (int n = 1; n <= 25; ++n) expected.push_back("R" + std::to_string(n));
    // All 25 names print once, in order. The 48 mm body (60 less the 6 mm header and the 6 mm
    // footer) gives the totals 1+…+9 = 45, then through 18 = 171, then through 25 = 325.
    EXPECT_EQ(names, expected);
    // Nine records per page; each page's footer shows the total carried up to it.
    EXPECT_EQ(totals, (std::vector<std::string>{"45", "171", "325"}));
    const Value tables = output->GetDataTables();
    ASSERT_EQ(tables.AsArray().Len(), 1u);
    // The export of the whole run has one table and counts all 25 records, not one page's share.
    EXPECT_EQ(ValueNumber(HGet(tables.AsArray().At(1), "nRecordCount")).AsDouble(), 25);
    EXPECT_EQ(JsonEncode(HGet(tables.AsArray().At(1), "aColumns")),
              R"([{"cId":"column_1","cTitle":"Nombre","cField":"NOMBRE","cFormula":"LINEAS.NOMBRE","cType":"C"}])");
    // The output is ended once the checks are done.
    output->End();
}

}  // namespace
}  // namespace tarnik
