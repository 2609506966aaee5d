// TText: the text keys through Load and Save with their normalisations, the record with evaluated
// formulas, colours, fonts and visibility, the content formula through the plan cache (a constant
// plan is not evaluated; a cached plan outlives the evaluator that compiled it), blank paragraphs
// and text-flow heights, and the prebuilt record of table cell texts.
#include "engine/TText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/name_index.h"
#include "core/value_ops.h"
#include "tests/TemplateObjectFakes.h"

using namespace tarnik;
using tarnik::test::RecordingContext;
using tarnik::test::RunContext;

namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

std::string Show(const Value& v) {
    return JsonEncode(v);
}

Ref<TText> Loaded(std::string_view json, const Value& parent = Value()) {
    Ref<TText> text = TText::New(parent);
    text->Load(J(json));
    return text;
}

// The saved keys of a text after the 46 shared ones.
std::string OwnKeys(const Value& saved) {
    Value own = Value::NewHash();
    size_t i = 0;
    for (const Hash::Entry& entry : saved.AsHash())
        if (i++ >= 46) own.AsHash().Set(entry.key, entry.value);
    return Show(own);
}

}  // namespace

// A default-constructed text fixes the name, type and the four border flags, then compares every
// text key after the shared ones against one string, so both the defaults and the key order are
// checked together.
TEST(TTextTest, SaveWritesTheSharedKeysThenTheTextKeysInOrder) {
    Value saved = TText::New()->Save();
    EXPECT_EQ(Show(HGet(saved, "cName")), R"("Texto")");
    EXPECT_EQ(Show(HGet(saved, "cType")), R"("TText")");
    for (const char* border : {"lBorderTop", "lBorderRight", "lBorderBottom", "lBorderLeft"}) {
        SCOPED_TRACE(border);
        EXPECT_EQ(Show(HGet(saved, border)), "false");
    }
    // The default cText is itself a quoted formula, "\"Texto\"", so an untouched text renders the
    // literal word Texto; nTextDecimalPosition defaults to -10 and cTextFitMode to wrap with
    // lTextWrap true.
    EXPECT_EQ(OwnKeys(saved),
              R"({"cText":"\"Texto\"","cFontFamily":"Arial","nFontSize":12,"cFontSizeFormula":"",)"
              R"("nFontOutPrecision":0,"nFontPitchAndFamily":0,"lFontBold":false,"cFontBoldFormula":"",)"
              R"("lFontItalic":false,"cFontItalicFormula":"","lFontUnderline":false,"cFontUnderlineFormula":"",)"
              R"("lFontStrikeout":false,"cFontStrikeoutFormula":"","cTextFitMode":"wrap","lTextWrap":true,)"
              R"("lForceWrap":false,"lAllowPageBreak":false,"nLineSpacing":0,"nParagraphSpacing":0,)"
              R"("lKeepEmptyParagraphs":true,"lTextAdjusted":false,"lTrimSpaces":false,"cTextFlowGroup":"",)"
              R"("nTextFlowOrder":0,"nTextFlowLineHeight":0,"cTextColor":"#000000","cTextColorFormula":"",)"
              R"("nTextOpacity":1,"cTextAlign":"left","nTextDecimalPosition":-10,"cTextVerticalAlign":"top",)"
              R"("cQv12SourceType":"","cQv12SourceJson":""})");
}

// Each row loads one JSON hash into a fresh text and checks one saved key. Read together, the rows
// show the key matching rules: the exact-case key wins, then the all-uppercase spelling, then the
// first other case variant met, and near misses such as ctextx are ignored.
TEST(TTextTest, LoadConvertsAndNormalisesTheTextKeys) {
    struct Row {
        const char* json;
        const char* key;       // saved key
        const char* expected;  // its saved value as JSON
    };
    // A non-blank cFormula replaces cText verbatim, spaces kept, and a blank one is skipped;
    // CFORMULA in another case is not honoured. cFontFamily in any case beats the cFontName alias,
    // and cTextVerticalAlign beats cVerticalAlign, with middle or centro saved as center and
    // INFERIOR as bottom.
    const Row rows[] = {
        {R"({"cFormula":"A","cText":"B"})", "cText", R"("A")"},
        {R"({"cFormula":" \t","cText":"B"})", "cText", R"("B")"},
        {R"({"cFormula":" A ","cText":"B"})", "cText", R"(" A ")"},
        {R"({"CTEXT":"C"})", "cText", R"("C")"},
        {R"({"ctext":"c","CTEXT":"C"})", "cText", R"("C")"},
        {R"({"CTEXT":"C","ctext":"c","cText":"T"})", "cText", R"("T")"},
        {R"({"ctext":"c","cTEXT":"d"})", "cText", R"("c")"},
        {R"({"cTEXT":"d","ctext":"c","CText":"e"})", "cText", R"("d")"},
        {R"({"ctextx":"x","ctex":"y"})", "cText", R"("\"Texto\"")"},
        {R"({"CFORMULA":"X","cText":"B"})", "cText", R"("B")"},
        {R"({"cText":12.50})", "cText", R"("12.50")"},
        {R"({"cFontName":"Verdana"})", "cFontFamily", R"("Verdana")"},
        {R"({"cFontName":"Verdana","CFONTFAMILY":"Tahoma"})", "cFontFamily", R"("Tahoma")"},
        {R"({"CFONTNAME":"Verdana"})", "cFontFamily", R"("Verdana")"},
        {R"({"cfontname":"Verdana","cfontFamily":"Tahoma"})", "cFontFamily", R"("Tahoma")"},
        {R"({"cFontFamily":"Tahoma","cFontName":"Verdana"})", "cFontFamily", R"("Tahoma")"},
        {R"({"CFONTFAMILY":"Tahoma","cFontName":"Verdana"})", "cFontFamily", R"("Tahoma")"},
        {R"({"cfontfamily":"Tahoma","CFONTNAME":"Verdana"})", "cFontFamily", R"("Tahoma")"},
        {R"({"cVerticalAlign":"bottom","cTextVerticalAlign":"middle"})", "cTextVerticalAlign", R"("center")"},
        {R"({"CTEXTFITMODE":"shrink"})", "cTextFitMode", R"("shrink")"},
        {R"({"LFONTBOLD":true,"lfontbold":false})", "lFontBold", "true"},
        {R"({"nFontSize":"9,5"})", "nFontSize", R"("9,5")"},
        {R"({"nFontOutPrecision":"3,7"})", "nFontOutPrecision", "3"},
        {R"({"lFontBold":"si"})", "lFontBold", "true"},
        {R"({"lTextWrap":false})", "cTextFitMode", R"("truncate")"},
        {R"({"lTextWrap":false})", "lTextWrap", "false"},
        {R"({"lTextWrap":"yes"})", "cTextFitMode", R"("truncate")"},
        {R"({"cTextFitMode":" Shrink","lTextWrap":true})", "cTextFitMode", R"("shrink")"},
        {R"({"cTextFitMode":" Shrink","lTextWrap":true})", "lTextWrap", "false"},
        {R"({"cTextFitMode":"squeeze"})", "cTextFitMode", R"("wrap")"},
        {R"({"cTextFitMode":"WRAP","lTextWrap":false})", "lTextWrap", "true"},
        {R"({"nLineSpacing":"1,5"})", "nLineSpacing", "1.5"},
        {R"({"nTextFlowOrder":2.9})", "nTextFlowOrder", "2"},
        {R"({"cTextColor":"#ABC"})", "cTextColor", R"("#aabbcc")"},
        {R"({"cTextColor":" #A1B2C3 "})", "cTextColor", R"("#a1b2c3")"},
        {R"({"cTextColor":"transparent"})", "cTextColor", R"("#000000")"},
        {R"j({"cTextColor":"rgba(10, 20, 30, .0)"})j", "cTextColor", R"("#000000")"},
        {R"({"cTextColor":"#11223300"})", "cTextColor", R"("#000000")"},
        {R"({"cTextColor":"red"})", "cTextColor", R"("#000000")"},
        {R"({"nTextOpacity":"0,5"})", "nTextOpacity", "0.5"},
        {R"({"nTextOpacity":3})", "nTextOpacity", "1.0"},
        {R"({"nTextOpacity":-0.2})", "nTextOpacity", "0.0"},
        {R"({"cVerticalAlign":" Middle"})", "cTextVerticalAlign", R"("center")"},
        {R"({"cVerticalAlign":"centro","cTextVerticalAlign":"INFERIOR"})", "cTextVerticalAlign", R"("bottom")"},
        {R"({"cTextVerticalAlign":"arriba"})", "cTextVerticalAlign", R"("top")"},
    };
    // Numeric and flag rows: "3,7" truncates to 3, "1,5" becomes 1.5, 2.9 becomes 2, "si" and
    // "yes" count as true, yet nFontSize keeps "9,5" as a string. Opacity is clamped to 0..1 and
    // saved as a float, so 3 becomes 1.0.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.json) + " " + row.key);
        // Colours expand #ABC to #aabbcc and trim and lowercase; transparent, a zero-alpha rgba or
        // 8-digit hex, and a named colour all fall back to #000000. An explicit fit mode sets
        // lTextWrap to match (shrink gives false, WRAP gives true); otherwise lTextWrap false
        // gives truncate, and an unknown mode gives wrap.
        EXPECT_EQ(Show(HGet(Loaded(row.json)->Save(), row.key)), row.expected);
    }
}

TEST(TTextTest, SharedAndTextKeysLoadTogetherInAnyOrder) {
    // The text keys are read in the same pass as the shared ones: none of them may ever equal a
    // shared key, or one of the two readers would miss it.
    Value shared = TObjectBase::New()->Save();
    // The legacy aliases are read in the same pass even though Save never writes them, so they are
    // checked against the shared keys as well.
    std::vector<std::string> ownNames = {"cFontName", "cVerticalAlign", "cFormula"};
    // The text's own key names come from the saved record after the shared ones, so any key added
    // to Save is covered here automatically.
    const Value own = J(OwnKeys(TText::New()->Save()));
    for (const Hash::Entry& entry : own.AsHash()) ownNames.emplace_back(entry.key.Str());
    for (const std::string& own : ownNames)
        for (const Hash::Entry& entry : shared.AsHash()) {
            SCOPED_TRACE(own);
            // The check ignores case because the reader matches keys case-insensitively, as the
            // rows of the previous test show.
            EXPECT_FALSE(EqualsIgnoringCase(own, entry.key.Str()));
        }
    // The two orders are mirror images. Both hold cId and CID, and in each the exact-case cId must
    // win, while NTEXTOPACITY, uppercase and with a decimal comma, must still load as 0.5.
    const char* const orders[] = {
        R"({"cText":"A","cId":"T1","lFontBold":true,"CID":"T2","nLeft":4,"NTEXTOPACITY":"0,5"})",
        R"({"NTEXTOPACITY":"0,5","nLeft":4,"CID":"T2","lFontBold":true,"cId":"T1","cText":"A"})",
    };
    for (const char* json : orders) {
        SCOPED_TRACE(json);
        Value saved = Loaded(json)->Save();
        EXPECT_EQ(Show(HGet(saved, "cId")), R"("T1")");
        EXPECT_EQ(Show(HGet(saved, "nLeft")), "4");
        EXPECT_EQ(Show(HGet(saved, "cText")), R"("A")");
        EXPECT_EQ(Show(HGet(saved, "lFontBold")), "true");
        EXPECT_EQ(Show(HGet(saved, "nTextOpacity")), "0.5");
    }
}

TEST(TTextTest, KeysMarkedAlwaysReturnToTheirDefaultWhenAbsent) {
    // The first Load sets each key checked below to a value other than its default, so the empty
    // second Load shows which keys are reset.
    Ref<TText> text = Loaded(R"({"cFontSizeFormula":"9","cFontBoldFormula":"1","nFontOutPrecision":4,)"
                             R"("cQv12SourceType":"t","cTextAlign":"right","lTextWrap":false})");
    text->Load(J("{}"));
    Value saved = text->Save();
    EXPECT_EQ(Show(HGet(saved, "cFontSizeFormula")), R"("")");
    EXPECT_EQ(Show(HGet(saved, "cFontBoldFormula")), R"("")");
    EXPECT_EQ(Show(HGet(saved, "nFontOutPrecision")), "0");
    EXPECT_EQ(Show(HGet(saved, "cQv12SourceType")), R"("")");
    // Keys not marked always keep their value, and so does the wrap flag the fit mode follows.
    EXPECT_EQ(Show(HGet(saved, "cTextAlign")), R"("right")");
    EXPECT_EQ(Show(HGet(saved, "cTextFitMode")), R"("truncate")");
}

TEST(TTextTest, RecordHoldsEveryKeyInOrderWithEvaluatedFormulas) {
    RunContext run;
    Ref<TText> text = Loaded(
        R"({"cId":"T1","nLeft":10,"nTop":"5,5","nWidth":80,"nHeight":12,"nZIndex":3,"cText":"DATOS.CLIENTE",)"
        R"("cFontFamily":"Verdana","nFontSize":10,"cFontSizeFormula":"14","nFontPitchAndFamily":34,)"
        R"("cFontBoldFormula":"DATOS.PAIS == \"ES\"","lFontItalic":true,"cFontItalicFormula":"1 == 2",)"
        R"("lFontUnderline":true,"cTextColorFormula":"\"#FF0000\"","nTextOpacity":"0,8","cTextAlign":"right",)"
        R"("nTextDecimalPosition":4,"cVerticalAlign":"bottom","lAllowPageBreak":true,"nLineSpacing":1.5,)"
        R"("cBackgroundColorFormula":"\"Transparent\"","lBorderTop":true,"nBorderWidth":0.5,"nRotation":90,)"
        R"("nPaddingLeft":"-1","nPaddingTop":2})");
    // Style formulas override configured values: size 14 over 10, italic false from 1 == 2 despite
    // lFontItalic, colour lowercased to #ff0000, background "Transparent" saved as transparent. A
    // padding of "-1" clamps to the float 0.0 while the other paddings stay integers, and nZIndex
    // 3 feeds ordenOriginal, capa and zIndex alike.
    EXPECT_EQ(Show(text->GenerarRenderizable(run.context)),
              R"({"id":"T1","tipo":"texto","x":10,"y":5.5,"ancho":80,"alto":12,"texto":"Ana",)"
              R"("formula":"DATOS.CLIENTE","formulaError":false,"formulaErrorMessage":"","fuente":"Verdana",)"
              R"("tamano":14,"precisionFuente":0,"familiaPitchFuente":34,"color":"#ff0000","opacidadTexto":0.8,)"
              R"("alineacion":"right","posicionDecimal":4,"alineacionVertical":"bottom","negrita":true,)"
              R"("cursiva":false,"subrayado":true,"tachado":false,"modoAjusteTexto":"wrap","ajusteLinea":true,)"
              R"("forzarParticionPalabra":false,"permiteSaltoPagina":true,"interlineado":1.5,)"
              R"("espaciadoParrafo":0,"conservarParrafosVacios":true,"ajustado":false,"optimizarEspacios":false,)"
              R"("grupoFlujoTexto":"","ordenFlujoTexto":0,"alturaLineaFlujoTexto":0,)"
              R"("alturaSuprimidaFlujoTexto":0,"colorFondo":"transparent","colorBorde":"#000000",)"
              R"("grosorBorde":0.5,"bordeSuperior":true,"bordeDerecho":false,"bordeInferior":false,)"
              R"("bordeIzquierdo":false,"redondeo":0,"rotacionOriginal":90,"rotacion":90,"opacidad":1,)"
              R"("sombraTamano":0,"sombraTransparencia":50,"sombraColor":"#000000","ordenOriginal":3,"capa":3,)"
              R"("zIndex":3,"paddingSuperior":2,"paddingDerecho":0,"paddingInferior":0,"paddingIzquierdo":0.0})");
    // No warnings are expected, because every formula here yields a value the record accepts.
    EXPECT_EQ(run.Warnings(), "[]");
}

// A text colour formula that yields transparent is rejected, and the configured #00FF00 is used,
// lowercased. The border colour "azul" falls back to #ABCDEF with its case kept. A font size
// formula of 0 gives the minimum 1 without a warning.
TEST(TTextTest, BadStyleFormulasFallBackWithWarnings) {
    RunContext run;
    Ref<TText> text = Loaded(R"({"cId":"T2","cTextColor":"#00FF00","cTextColorFormula":"\"transparent\"",)"
                             R"("cBorderColor":"#ABCDEF","cBorderColorFormula":"\"azul\"","cFontSizeFormula":"0"})");
    Value record = text->GenerarRenderizable(run.context);
    EXPECT_EQ(Show(HGet(record, "color")), R"("#00ff00")");
    EXPECT_EQ(Show(HGet(record, "colorBorde")), R"("#ABCDEF")");
    EXPECT_EQ(Show(HGet(record, "tamano")), "1");
    // One warning is recorded for each rejected colour, naming the object id and the rejected
    // value.
    EXPECT_EQ(run.Warnings(), R"(["Color no valido en T2: \"transparent\"","Color no valido en T2: \"azul\""])");
}

TEST(TTextTest, AFailedContentFormulaReportsItsError) {
    RunContext run;
    // Nada(1) is a call the run cannot evaluate, so the content formula fails.
    Ref<TText> text = Loaded(R"j({"cId":"T3","cText":"Nada(1)"})j");
    Value record = text->GenerarRenderizable(run.context);
    EXPECT_EQ(Show(HGet(record, "formulaError")), "true");
    EXPECT_FALSE(ValueString(HGet(record, "formulaErrorMessage")).empty());
    // On failure the rendered text starts with '[' rather than being empty, and exactly one entry
    // is added to the context's avisos.
    EXPECT_EQ(ValueString(HGet(record, "texto")).front(), '[');
    EXPECT_EQ(run.context->GetAvisos().AsArray().Len(), 1u);
}

TEST(TTextTest, AnInvisibleTextGivesNothingAndEvaluatesNothing) {
    // The recording context logs each call it receives by name and argument, and answers
    // conditions, plans and values from its hashes.
    Ref<RecordingContext> context = RecordingContext::New();
    context->hConditions.AsHash().Set("NoMostrar", J(R"({"lVisible":false,"cMotivo":""})"));
    Ref<TText> text = Loaded(R"({"cCondition":"NoMostrar","cText":"DATOS.CLIENTE","cTextColorFormula":"X"})");
    // A false lVisible makes the record nil, and the calls log proves that the content and colour
    // formulas were never reached: the condition is checked before anything else.
    EXPECT_TRUE(text->GenerarRenderizable(Value(context)).IsNil());
    EXPECT_EQ(context->calls, std::vector<std::string>{"EvaluarCondicion(NoMostrar)"});
}

TEST(TTextTest, TheContentPlanIsCompiledOnceAndAConstantPlanIsNotEvaluated) {
    Ref<RecordingContext> context = RecordingContext::New();
    // A plan of tipo value is a constant; one of tipo variable must be evaluated against hValues.
    context->hPlans.AsHash().Set("\"Hola\"", J(R"({"tipo":"value","valor":"Hola"})"));
    context->hPlans.AsHash().Set("DATOS.X", J(R"({"tipo":"variable","valor":"DATOS.X"})"));
    context->hValues.AsHash().Set("DATOS.X", Value(42));
    Ref<TText> text = Loaded(R"({"cText":"\"Hola\""})");
    EXPECT_EQ(Show(HGet(text->GenerarRenderizable(Value(context)), "texto")), R"("Hola")");
    EXPECT_EQ(Show(HGet(text->GenerarRenderizable(Value(context)), "texto")), R"("Hola")");
    // Two renders give a single compile and no evaluate call: the plan is cached by its source,
    // and a constant plan's value is used directly.
    EXPECT_EQ(context->calls, std::vector<std::string>{"CompilarPlanFormula(\"Hola\")"});

    // A changed content is compiled again; without error reports the record says no error.
    context->calls.clear();
    // Assigning cText changes the source the cache is keyed on (cTextFormulaPlanSource), so the
    // next render compiles again.
    text->cText = Value("DATOS.X");
    Value changed = text->GenerarRenderizable(Value(context));
    // The evaluated 42 is rendered as the string "42".
    EXPECT_EQ(Show(HGet(changed, "texto")), R"("42")");
    EXPECT_EQ(Show(HGet(changed, "formulaError")), "false");
    EXPECT_EQ(context->calls,
              (std::vector<std::string>{"CompilarPlanFormula(DATOS.X)", "EvaluarPlanFormula(DATOS.X)"}));

    // A content that cannot be compiled is remembered as having no plan.
    text->cText = Value("Raro");
    // Raro has no entry in hPlans, so it cannot be compiled. The cache records false together with
    // the source, so a failed compile is also remembered.
    text->GenerarRenderizable(Value(context));
    EXPECT_EQ(Show(text->uTextFormulaPlan), "false");
    EXPECT_EQ(Show(text->cTextFormulaPlanSource), R"("Raro")");
    // Load clears the cache.
    text->Load(J("{}"));
    EXPECT_TRUE(text->uTextFormulaPlan.IsNil());
    // Without a context nothing is compiled or evaluated: the text is empty, the colours configured.
    Value record =
        Loaded(R"({"cText":"DATOS.X","cTextColor":"#ABC","cTextColorFormula":"X"})")->GenerarRenderizable(Value());
    EXPECT_EQ(Show(HGet(record, "texto")), R"("")");
    EXPECT_EQ(Show(HGet(record, "color")), R"("#aabbcc")");
}

// Objects live for the job, evaluators for one run: the plan cached in the first run is run by
// the evaluator of the second, after the first is gone.
TEST(TTextTest, ACachedPlanOutlivesTheEvaluatorThatCompiledIt) {
    Ref<TText> text = Loaded(R"({"cText":"DATOS.CLIENTE + \"!\""})");
    {
        // A real evaluator runs over the given data, so DATOS.CLIENTE resolves to Ana here and to
        // Luis in the second run.
        RunContext first("real", R"({"DataVar":{"DATOS":{"CLIENTE":"Ana"}}})");
        EXPECT_EQ(Show(HGet(text->GenerarRenderizable(first.context), "texto")), R"("Ana!")");
        // Both the context and the evaluator of the first run are ended before the cached plan is
        // used again.
        first.context->End();
        first.evaluator->End();
    }
    ASSERT_TRUE(text->uTextFormulaPlan.IsHash());
    const void* plan = text->uTextFormulaPlan.ContainerId();
    RunContext second("real", R"({"DataVar":{"DATOS":{"CLIENTE":"Luis"}}})");
    EXPECT_EQ(Show(HGet(text->GenerarRenderizable(second.context), "texto")), R"("Luis!")");
    // ContainerId compares identity, so the second run reuses the very same plan hash instead of
    // recompiling, yet it reads the second run's data.
    EXPECT_EQ(text->uTextFormulaPlan.ContainerId(), plan);
}

TEST(TTextTest, BlankParagraphsAndSuppressedFlowHeight) {
    struct Row {
        const char* name;
        const char* keys;
        const char* texto;
        const char* suppressed;
    };
    // When paragraphs are dropped inside a flow group, each removed blank paragraph suppresses one
    // line height, capped by the height. "A\n\nB" drops one: 4. An empty text is one paragraph, 4,
    // capped at height 3: 3. Turned -90, "\n\n" drops three paragraphs, 3 × 2.5 = 7.5, capped by
    // width 50 instead. A negative line height, or kept paragraphs, suppress 0.
    const Row rows[] = {
        {"kept by default", R"({"cText":"\"A\r\n\r\nB\""})", "A\r\n\r\nB", "0"},
        {"dropped", R"({"cText":"\"A\r\n \rB\n\"","lKeepEmptyParagraphs":false})", "A\nB", "0"},
        {"dropped in a flow group", R"({"cText":"\"A\n\nB\"","lKeepEmptyParagraphs":false,"cTextFlowGroup":"g",)"
                                    R"("nTextFlowLineHeight":4,"nHeight":20})", "A\nB", "4"},
        {"empty text in a flow group", R"({"cText":"\"\"","lKeepEmptyParagraphs":false,"cTextFlowGroup":"g",)"
                                       R"("nTextFlowLineHeight":4,"nHeight":3})", "", "3"},
        {"turned a quarter uses the width", R"({"cText":"\"\n\n\"","lKeepEmptyParagraphs":false,)"
                                            R"("cTextFlowGroup":"g","nTextFlowLineHeight":2.5,"nHeight":3,)"
                                            R"("nWidth":50,"nRotation":-90})", "", "7.5"},
        {"negative line height", R"({"cText":"\"\"","lKeepEmptyParagraphs":false,"cTextFlowGroup":"g",)"
                                 R"("nTextFlowLineHeight":-4,"nHeight":3})", "", "0"},
        {"kept paragraphs suppress nothing", R"({"cText":"\"\n\"","cTextFlowGroup":"g",)"
                                             R"("nTextFlowLineHeight":4,"nHeight":30})", "\n", "0"},
        {"trimmed", R"({"cText":"\"  A  \"","lTrimSpaces":true})", "A", "0"},
    };
    // Outside a flow group nothing is suppressed. Dropping turns \r\n and \r into \n and removes
    // whitespace-only paragraphs, including the trailing empty one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own run, so no state leaks between rows.
        RunContext run;
        Value record = Loaded(row.keys)->GenerarRenderizable(run.context);
        EXPECT_EQ(ValueString(HGet(record, "texto")), row.texto);
        EXPECT_EQ(Show(HGet(record, "alturaSuprimidaFlujoTexto")), row.suppressed);
    }
}

// A table cell text without style formulas copies its prebuilt record: the same keys and values
// as the full record, with the error keys last.
namespace {

// A free text's full record as a table cell's prebuilt record gives it: the error keys last.
Value WithErrorKeysLast(const Value& full) {
    // The deep copy keeps the caller's record unchanged while keys are moved.
    Value expected = DeepCopy(full);
    for (const char* key : {"formulaError", "formulaErrorMessage"}) {
        Value v = HGet(full, key);
        // Deleting and then setting a key moves it to the end of the insertion order.
        expected.AsHash().Delete(key);
        expected.AsHash().Set(key, v);
    }
    return expected;
}

}  // namespace

TEST(TTextTest, ACellTextReusesItsPrebuiltRecord) {
    RunContext run;
    const char* keys = R"({"cId":"C1","nLeft":4,"nTop":9,"nWidth":30,"nHeight":5,"nZIndex":2,"cText":"DATOS.CLIENTE",)"
                       R"("cTextColor":"#ABC","lFontBold":true,"cBackgroundColor":"#EEEEEE"})";
    // A free text with the same keys gives the reference record the cell must match.
    Value full = Loaded(keys)->GenerarRenderizable(run.context);

    Ref<TObjectBase> table = TObjectBase::New();
    // A parent whose cType is TTable makes the text a table cell, the path that builds a prebuilt
    // record.
    table->cType = Value("TTable");
    Ref<TText> cell = Loaded(keys, Value(table));
    Value record = cell->GenerarRenderizable(run.context);
    EXPECT_EQ(Show(record), Show(WithErrorKeysLast(full)));
    // The prebuilt record holds only the static keys. Per-row keys such as texto and zIndex are
    // blanked to "" and 0 and filled for each row.
    EXPECT_EQ(Show(HGet(cell->hStaticRenderPrototype, "texto")), R"("")");
    EXPECT_EQ(Show(HGet(cell->hStaticRenderPrototype, "zIndex")), "0");

    // The next row changes only what a row changes; the prebuilt record stays as it was.
    cell->nTop = Value(14);
    cell->cText = Value("\"Otro\"");
    record = cell->GenerarRenderizable(run.context);
    EXPECT_EQ(Show(HGet(record, "y")), "14");
    EXPECT_EQ(Show(HGet(record, "texto")), R"("Otro")");
    // The prototype's y stays 0 after a row with nTop 14, so each record is built from a copy, not
    // by writing into the prototype.
    EXPECT_EQ(Show(HGet(cell->hStaticRenderPrototype, "y")), "0");

    // Row after row, every key a row changes lands in its own place: each record is the full
    // record of a free text with the same fields, the error keys last.
    Ref<TText> free = Loaded(keys);
    struct Row {
        int64_t top, z;
        const char* text;
    };
    // The rows cover a missing field, a constant expression and a field that resolves. Top 0 and z
    // 0 equal the prototype's blanks, so they show that row values are written even when they
    // match.
    for (const Row& row : {Row{21, 3, "DATOS.FALTA"}, Row{0, 0, "'a' + 'b'"}, Row{7, 1, "DATOS.CLIENTE"}}) {
        SCOPED_TRACE(row.text);
        // The same changes are applied to the cell and to its free twin, so any divergence comes
        // from the prebuilt-record path.
        for (TText* text : {cell.get(), free.get()}) {
            text->nTop = Value(row.top);
            text->nZIndex = Value(row.z);
            text->cText = Value(row.text);
        }
        EXPECT_EQ(Show(cell->GenerarRenderizable(run.context)),
                  Show(WithErrorKeysLast(free->GenerarRenderizable(run.context))));
    }

    // A style formula rules the prebuilt record out.
    Ref<TText> styled = Loaded(R"({"cFontBoldFormula":"1 == 1"})", Value(table));
    styled->GenerarRenderizable(run.context);
    // Any style formula, here bold, means no prebuilt record is kept, so the prototype stays nil
    // after rendering.
    EXPECT_TRUE(styled->hStaticRenderPrototype.IsNil());
}

TEST(TTextTest, EndClearsTheCachesAndTheParent) {
    RunContext run;
    Ref<TObjectBase> table = TObjectBase::New();
    table->cType = Value("TTable");
    Ref<TText> cell = Loaded(R"({"cText":"DATOS.CLIENTE"})", Value(table));
    cell->GenerarRenderizable(run.context);
    // One render of a cell fills both caches: the prebuilt record and the content plan.
    EXPECT_TRUE(cell->hStaticRenderPrototype.IsHash());
    EXPECT_TRUE(cell->uTextFormulaPlan.IsHash());
    cell->End();
    EXPECT_TRUE(cell->hStaticRenderPrototype.IsNil());
    EXPECT_TRUE(cell->uTextFormulaPlan.IsNil());
    // After End, the cell no longer refers to its table.
    EXPECT_EQ(cell->Parent(), nullptr);
    // Called by name, the text's own Load and Save run.
    Value hash = J(R"({"CTEXT":"x"})");
    // Invoke dispatches by name with one argument; the uppercase CTEXT is matched to cText as in a
    // direct Load.
    cell->Invoke("Load", std::span<const Value>(&hash, 1));
    EXPECT_EQ(Show(HGet(cell->Invoke("Save"), "cText")), R"("x")");
}
