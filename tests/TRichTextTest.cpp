// Tests of TRichText: defaults and save order, content migration from every older key, the
// normalised alignment and overflow, the record in key order, interpolation in each content
// format, the rule that only the author's literal content is read for expressions, visible
// content, and taking part in a run.
#include "engine/TRichText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/file.h"
#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

// A rich text loaded from the template JSON.
Ref<TRichText> Loaded(std::string_view json) {
    Ref<TRichText> text = TRichText::New();
    text->Load(J(json));
    return text;
}

// The data every run of these tests sees: a customer with an ampersand, a Windows path with
// braces and an accent, an RTF value and an HTML value holding an expression.
constexpr std::string_view kData =
    R"({"DataVar":{"DATOS":{"PAIS":"ES","CLIENTE":"Smith & Sons","RUTA":"C:\\temp {x} \u00e9",)"
    R"("RTF":"{\\rtf1\\b Bold\\b0}","HTML":"<p>{{DATOS.PAIS}}</p>"}}})";

TEST(TRichTextTest, SaveWritesTheSharedKeysThenItsOwnNormalised) {
    // The template's cType TText is replaced by richText on save; with no content key the content
    // is the empty string literal (two quote characters), and align and overflow take top and
    // hidden.
    Ref<TRichText> text = Loaded(R"({"cId":"R1","cType":"TText","nLeft":4})");
    EXPECT_EQ(JsonEncode(text->Save()),
              R"({"cId":"R1","cName":"Texto enriquecido","cType":"richText","nLeft":4,"nTop":0,"nWidth":0,)"
              R"("nHeight":0,"lVisible":true,"lLocked":false,"lSelected":false,"nLayerId":0,"nZIndex":1,)"
              R"("cBorderColor":"#000000","cBorderColorFormula":"","nBorderWidth":0.1,"lBorderTop":true,)"
              R"("lBorderRight":true,"lBorderBottom":true,"lBorderLeft":true,"cBackgroundColor":"#ffffff",)"
              R"("cBackgroundColorFormula":"","cFillStyle":"solid","nPattern":1,"cFillColor2":"#ffffff",)"
              R"("cFillColor2Formula":"","cFillColor3":"#ffffff","cFillColor3Formula":"","nFillOpacity":1,)"
              R"("nFillGradientFactor":50,"nRounded":0,"nShadowSize":0,"nShadowTransparency":50,)"
              R"("cShadowColor":"#000000","cShadowColorFormula":"","nRotation":0,"nOpacity":1,"cCondition":"",)"
              R"("nPaddingTop":0,"nPaddingRight":0,"nPaddingBottom":0,"nPaddingLeft":0,"nQv12LinkID":0,)"
              R"("nQv12LinkToID":0,"nQv12LinkMode":0,"nQv12GroupId":0,"lQv12WrapBefore":false,)"
              R"("cContent":"\"\"","cVerticalAlign":"top","cOverflow":"hidden"})");

    // A new object keeps its literal paragraph; fields set directly are normalised on the way out.
    Ref<TRichText> fresh = TRichText::New();
    // cType and both settings are set directly, bypassing Load, to show that Save normalises them:
    // cType becomes richText, the align is trimmed and lower-cased, and overflow is lower-cased.
    fresh->cType = Value("other");
    fresh->cVerticalAlign = Value(" Bottom ");
    fresh->cOverflow = Value("VISIBLE");
    const Value saved = fresh->Save();
    EXPECT_EQ(JsonEncode(HGet(saved, "cType")), R"("richText")");
    // A new object's content is a paragraph holding its name, wrapped as a string literal formula.
    EXPECT_EQ(JsonEncode(HGet(saved, "cContent")), R"("\"<p>Texto enriquecido</p>\"")");
    EXPECT_EQ(JsonEncode(HGet(saved, "cVerticalAlign")), R"("bottom")");
    EXPECT_EQ(JsonEncode(HGet(saved, "cOverflow")), R"("visible")");
    // A number is not one of the overflow words, so Save falls back to hidden.
    fresh->cOverflow = Value(1);
    EXPECT_EQ(JsonEncode(HGet(fresh->Save(), "cOverflow")), R"("hidden")");
}

TEST(TRichTextTest, ContentComesFromTheCurrentKeyOrTheOlderOnes) {
    struct Row {
        const char* id;
        const char* json;
        const char* content;  // JSON of cContent after loading
    };
    // Precedence shown by the rows: cContent wins as given, even a number; then content. After
    // that, a mode from cContentMode, contentOrigin, origin or contentSource picks the formula or
    // the HTML, and a blank one gives way to the other. cHtml is taken before htmlContent even
    // when blank. A contentSource that is no mode is itself the formula, but cContentFormula beats
    // it. Fixed HTML becomes a literal with quotes and backslashes doubled and CR LF written as
    // \r\n escapes.
    const Row rows[] = {
        {"current key first", R"({"cContent":"DATOS.X","content":"\"b\"","cHtml":"<p>h</p>"})", R"("DATOS.X")"},
        {"current key as given", R"({"cContent":5})", "5"},
        {"then content", R"({"content":"\"b\"","cHtml":"<p>h</p>"})", R"("\"b\"")"},
        {"mode Formula beats the HTML", R"({"cContentMode":"Formula","cContentFormula":"DATOS.F","cHtml":"<p>h</p>"})",
         R"("DATOS.F")"},
        {"mode fixed takes the HTML as a literal",
         R"({"cContentMode":"fixed","cContentFormula":"DATOS.F","cHtml":"<p>a\"b\\c</p>\r\n<p>d</p>"})",
         R"("\"<p>a\"\"b\\\\c</p>\\r\\n<p>d</p>\"")"},
        {"contentOrigin and contentFormula", R"({"contentOrigin":"FORMULA","contentFormula":"DATOS.F","htmlContent":"<p>h</p>"})",
         R"("DATOS.F")"},
        {"mode before contentSource", R"({"origin":"fixed","contentSource":"formula","cContentFormula":"DATOS.F","cHtml":"<p>h</p>"})",
         R"("\"<p>h</p>\"")"},
        {"a blank formula gives way to the HTML", R"({"origin":"formula","cContentFormula":"  ","htmlContent":"<p>h</p>"})",
         R"("\"<p>h</p>\"")"},
        {"contentSource as the mode", R"({"contentSource":"Formula","cContentFormula":"DATOS.F","cHtml":"<p>h</p>"})",
         R"("DATOS.F")"},
        {"contentSource fixed", R"({"contentSource":"fixed","cContentFormula":"DATOS.F","cHtml":"<p>h</p>"})",
         R"("\"<p>h</p>\"")"},
        {"cHtml before htmlContent, even blank", R"({"cHtml":" ","htmlContent":"<p>h</p>"})", R"("\"\"")"},
        {"a blank HTML gives way to the formula", R"({"cContentMode":"fixed","contentFormula":"DATOS.F","cHtml":" "})",
         R"("DATOS.F")"},
        {"a formula without a mode", R"({"cContentFormula":"DATOS.F"})", R"("DATOS.F")"},
        {"contentSource holding the formula", R"({"contentSource":"DATOS.NOTA"})", R"("DATOS.NOTA")"},
        {"a formula before contentSource", R"({"contentSource":"DATOS.NOTA","cContentFormula":"DATOS.F"})", R"("DATOS.F")"},
        {"contentSource naming a mode only", R"({"cContentMode":"formula","contentSource":"fixed"})", R"("\"\"")"},
        {"no content key", R"({"nLeft":3})", R"("\"\"")"},
    };
    // Each row is checked through the migration function and through Load, which must agree.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(JsonEncode(QVRICHTEXTMIGRATECONTENT(J(row.json))), row.content);
        EXPECT_EQ(JsonEncode(Loaded(row.json)->cContent), row.content);
    }
    // A value that is no hash migrates to the empty literal, even a string equal to the key name.
    EXPECT_EQ(JsonEncode(QVRICHTEXTMIGRATECONTENT(Value("cContent"))), R"("\"\"")");
    // A value that is not a hash leaves the object as it was.
    Ref<TRichText> text = Loaded(R"({"cContent":"DATOS.X"})");
    // Loading a value that is no hash leaves cContent as it was, whereas an empty hash does reset
    // the settings in the next test.
    text->Load(Value("cContent"));
    EXPECT_EQ(JsonEncode(text->cContent), R"("DATOS.X")");
}

TEST(TRichTextTest, AlignmentAndOverflowLoadNormalised) {
    struct Row {
        const char* json;
        const char* align;
        const char* overflow;
    };
    // Only top, center and bottom, and hidden and visible, are kept. The align is trimmed before
    // matching, but overflow is not, so " visible" falls back to hidden; middle, scroll and values
    // that are not text fall back too.
    const Row rows[] = {
        {"{}", "top", "hidden"},  // absent keys reset what was there
        {R"({"cVerticalAlign":" Center ","cOverflow":"Visible"})", "center", "visible"},
        {R"({"cVerticalAlign":"BOTTOM","cOverflow":"scroll"})", "bottom", "hidden"},
        {R"({"cVerticalAlign":"middle","cOverflow":" visible"})", "top", "hidden"},
        {R"({"cVerticalAlign":3,"cOverflow":true})", "top", "hidden"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        Ref<TRichText> text = TRichText::New();
        // Non-default values set first show that Load overwrites them even when the key is absent.
        text->cVerticalAlign = Value("bottom");
        text->cOverflow = Value("visible");
        text->Load(J(row.json));
        EXPECT_EQ(ValueString(text->cVerticalAlign), row.align);
        EXPECT_EQ(ValueString(text->cOverflow), row.overflow);
    }
    // Nil also maps to top.
    EXPECT_EQ(QVRICHTEXTVERTICALALIGN(Value()), "top");
}

TEST(TRichTextTest, RecordHasItsKeysInOrderWithTheContentInThreeForms) {
    ObjectRunContext run(kData);
    Ref<TRichText> text = Loaded(
        R"({"cId":"R2","nLeft":"5,5","nTop":7,"nWidth":80,"nHeight":20,"nZIndex":3,"nPaddingLeft":-2,)"
        R"j("cBackgroundColorFormula":"IIf(DATOS.PAIS == \"ES\", \"#AABBCC\", \"#000000\")",)j"
        R"("cHtml":"<p><strong>Hola</strong> {{ DATOS.CLIENTE }}</p>","cVerticalAlign":"Center","cOverflow":"visible"})");
    // nLeft "5,5" reads as 5.5. The customer's ampersand becomes &amp; in content and stays plain
    // in plainContent, the RTF form puts the bold run in its own group, and Center is lower-cased.
    EXPECT_EQ(JsonEncode(text->GenerarRenderizable(run.Context())),
              R"({"id":"R2","tipo":"texto_enriquecido","x":5.5,"y":7,"ancho":80,"alto":20,"contentFormat":"html",)"
              R"("content":"<p><strong>Hola</strong> Smith &amp; Sons</p>","plainContent":"Hola Smith & Sons",)"
              R"("hasVisibleContent":true,"rtfContent":"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}})"
              R"({\\colortbl;}\\viewkind4\\uc1\\pard\\f0\\fs24 {{\\b Hola} Smith & Sons}\\par }",)"
              R"("alineacionVertical":"center","overflow":"visible","colorFondo":"#aabbcc","colorBorde":"#000000",)"
              R"("grosorBorde":0.1,"bordeSuperior":true,"bordeDerecho":true,"bordeInferior":true,)"
              R"("bordeIzquierdo":true,"redondeo":0,"rotacionOriginal":0,"rotacion":0,"opacidad":1,)"
              R"("sombraTamano":0,"sombraTransparencia":50,"sombraColor":"#000000","paddingSuperior":0,)"
              R"("paddingDerecho":0,"paddingInferior":0,"paddingIzquierdo":0.0,"ordenOriginal":3,"capa":3,"zIndex":3})");
    EXPECT_EQ(run.Warnings(), "[]");
}

TEST(TRichTextTest, InsertsValuesInTheContentsFormat) {
    struct Row {
        const char* id;
        const char* formula;  // the content formula
        const char* format;
        std::string content;
        std::string plain;
    };
    // Plain text taken from RTF content ends its paragraph with kEndOfLine, so the rtf row appends
    // it.
    const std::string eol(kEndOfLine);
    const Row rows[] = {
        {"html escapes the value", R"("<p>{{DATOS.CLIENTE}}</p>")", "html", "<p>Smith &amp; Sons</p>", "Smith & Sons"},
        {"html takes an RTF value as HTML", R"("<p>{{DATOS.RTF}}</p>")", "html",
         "<p><span><strong>Bold</strong></span></p>", "Bold"},
        {"text inserts unchanged", R"("Cliente: {{DATOS.CLIENTE}}")", "text", "Cliente: Smith & Sons",
         "Cliente: Smith & Sons"},
        // A path, braces and UTF-8 stay text in RTF content instead of becoming control words.
        {"rtf escapes a text value", R"("{\\rtf1\\ansi {{DATOS.RUTA}}\\par}")", "rtf",
         "{\\rtf1\\ansi C:\\\\temp \\{x\\} \\u233?\\par}", "C:\\temp {x} \xC3\xA9" + eol},
        {"rtf keeps an RTF value", R"("{\\rtf1 {{DATOS.RTF}}}")", "rtf", "{\\rtf1 {\\rtf1\\b Bold\\b0}}", "Bold"},
        {"a value may make the content RTF", R"("{{DATOS.RTF}}")", "rtf", "{\\rtf1\\b Bold\\b0}", "Bold"},
        {"unterminated expression stays", R"("<p>{{DATOS.CLIENTE</p>")", "html", "<p>{{DATOS.CLIENTE</p>",
         "{{DATOS.CLIENTE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        ObjectRunContext run(kData);
        Ref<TRichText> text = TRichText::New();
        text->cContent = Value(row.formula);
        const Value record = text->GenerarRenderizable(run.Context());
        EXPECT_EQ(ValueString(HGet(record, "contentFormat")), row.format);
        EXPECT_EQ(ValueString(HGet(record, "content")), row.content);
        EXPECT_EQ(ValueString(HGet(record, "plainContent")), row.plain);
        // Every row also yields an RTF form, whatever the content format.
        EXPECT_EQ(ValueString(HGet(record, "rtfContent")).substr(0, 5), "{\\rtf");
        EXPECT_EQ(run.Warnings(), "[]");
    }
}

// Expressions are read only from the content the author wrote as a literal; a content computed
// from data, and every inserted value, keeps its "{{ }}" as text.
TEST(TRichTextTest, OnlyTheAuthorsLiteralContentIsReadForExpressions) {
    // A real file whose text only a LoadFile call could bring in, so the expected content shows
    // whether an expression was evaluated.
    const std::string secretFile = ::testing::TempDir() + "tarnik_richtext_secret.txt";
    std::ofstream(secretFile) << "SECRETO";
    // The quotes are escaped because this text goes inside the JSON data string built next.
    const std::string loadFile = "{{ LoadFile(\\\"" + secretFile + "\\\") }}";  // as JSON text
    const std::string data = R"({"DataVar":{"DATOS":{"PAIS":"ES","NOTA":")" + loadFile +
                             R"(","HTML":"<p>{{DATOS.PAIS}}</p>"}}})";
    struct Row {
        const char* id;
        std::string json;  // template keys
        std::string content;
    };
    // The same call as it reads after the data's JSON is decoded.
    const std::string loadFileText = "{{ LoadFile(\"" + secretFile + "\") }}";
    // Only a quoted literal written in the template, alone, in parentheses or migrated from cHtml,
    // has its {{ }} evaluated. Content computed by concatenation or IIf, and values inserted from
    // data, keep the braces, and inserted text is still HTML-escaped.
    const Row rows[] = {
        {"computed from data", R"({"cContent":"\"<p>\" + DATOS.NOTA + \"</p>\""})", "<p>" + loadFileText + "</p>"},
        {"data as the whole content", R"({"contentSource":"DATOS.HTML"})", "<p>{{DATOS.PAIS}}</p>"},
        {"a literal inserting the data", R"({"cContent":"\"<p>{{DATOS.NOTA}}</p>\""})",
         "<p>{{ LoadFile(&quot;" + secretFile + "&quot;) }}</p>"},
        {"a literal with the author's own call", R"({"cContent":"\"<p>{{ LoadFile(')" + secretFile + R"(') }}</p>\""})",
         "<p>SECRETO</p>"},
        {"a choice between literals is computed",
         R"j({"cContent":"IIf(DATOS.PAIS == \"ES\", \"<p>{{DATOS.PAIS}}</p>\", \"\")"})j", "<p>{{DATOS.PAIS}}</p>"},
        {"a choice inside the expression",
         R"({"cContent":"\"<p>{{ IIf(DATOS.PAIS == \"\"ES\"\", \"\"si\"\", \"\"no\"\") }}</p>\""})", "<p>si</p>"},
        {"a literal in parentheses", R"({"cContent":" (\"<p>{{DATOS.PAIS}}</p>\") "})", "<p>ES</p>"},
        {"a migrated HTML", R"({"cHtml":"<p>{{DATOS.PAIS}}</p>"})", "<p>ES</p>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        ObjectRunContext run(data);
        const Value record = Loaded(row.json)->GenerarRenderizable(run.Context());
        EXPECT_EQ(ValueString(HGet(record, "content")), row.content);
    }
    std::remove(secretFile.c_str());
}

TEST(TRichTextTest, VisibleContentNeedsMoreThanBlanksAndLineBreaks) {
    struct Row {
        const char* formula;
        bool visible;
    };
    // Spaces, &nbsp;, <br>, empty paragraphs and RTF \par or \line count as no visible content; a
    // single dot or letter does.
    const Row rows[] = {
        {R"("<p> </p><br><p>&nbsp;</p>")", false},
        {R"("{\\rtf1\\par\\line  }")", false},
        {R"("")", false},
        {R"("<p>.</p>")", true},
        {R"("{\\rtf1 x}")", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula);
        ObjectRunContext run;
        Ref<TRichText> text = TRichText::New();
        text->cContent = Value(row.formula);
        EXPECT_EQ(JsonEncode(HGet(text->GenerarRenderizable(run.Context()), "hasVisibleContent")), row.visible ? "true" : "false");
    }
}

TEST(TRichTextTest, ARichTextThatDoesNotTakePartGivesNothing) {
    ObjectRunContext run;
    // lVisible "no" reads as false, so nothing is produced and the run records the reason.
    Ref<TRichText> text = Loaded(R"({"cId":"R3","lVisible":"no"})");
    EXPECT_TRUE(text->GenerarRenderizable(run.Context()).IsNil());
    EXPECT_EQ(run.Reasons(), std::vector<std::string>{"visible=false"});
}

TEST(TRichTextTest, EndEmptiesTheContentAndReleasesTheParent) {
    Ref<TRichText> owner = TRichText::New();
    // Created with owner as its parent; End must clear both the content and that link.
    Ref<TRichText> text = TRichText::New(Value(owner));
    ASSERT_EQ(text->Parent(), owner.get());
    text->End();
    EXPECT_EQ(JsonEncode(text->cContent), R"("")");
    EXPECT_EQ(text->Parent(), nullptr);
}

}  // namespace
}  // namespace tarnik
