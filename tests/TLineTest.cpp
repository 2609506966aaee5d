// Tests of TLine: its defaults and own keys through Load and Save, the line record in key order
// with evaluated colours, the text-colour fallback of "color", and visibility.
#include "engine/TLine.h"

#include <gtest/gtest.h>

#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

// Decodes JSON text into a Value, so each test can hand Load a hash written inline.
Value J(std::string_view json) {
    return JsonDecode(json);
}

// Shared keys come first with a line's own defaults (cName "Línea", nWidth 50, nHeight 1), then
// the two line keys close the record; cLineStyle keeps the number 3 as loaded, while cOrientation
// falls back to "horizontal".
TEST(TLineTest, SaveWritesTheSharedKeysWithALinesDefaultsThenItsOwn) {
    Ref<TLine> line = TLine::New();
    line->Load(J(R"({"cId":"L1","cLineStyle":3})"));
    EXPECT_EQ(JsonEncode(line->Save()),
              R"({"cId":"L1","cName":"Línea","cType":"TLine","nLeft":20,"nTop":20,"nWidth":50,"nHeight":1,)"
              R"("lVisible":true,"lLocked":false,"lSelected":false,"nLayerId":0,"nZIndex":1,"cBorderColor":"#000000",)"
              R"("cBorderColorFormula":"","nBorderWidth":0.1,"lBorderTop":false,"lBorderRight":false,)"
              R"("lBorderBottom":false,"lBorderLeft":false,"cBackgroundColor":"transparent",)"
              R"("cBackgroundColorFormula":"","cFillStyle":"solid","nPattern":1,"cFillColor2":"#ffffff",)"
              R"("cFillColor2Formula":"","cFillColor3":"#ffffff","cFillColor3Formula":"","nFillOpacity":1,)"
              R"("nFillGradientFactor":50,"nRounded":0,"nShadowSize":0,"nShadowTransparency":50,)"
              R"("cShadowColor":"#000000","cShadowColorFormula":"","nRotation":0,"nOpacity":1,"cCondition":"",)"
              R"("nPaddingTop":0,"nPaddingRight":0,"nPaddingBottom":0,"nPaddingLeft":0,"nQv12LinkID":0,)"
              R"("nQv12LinkToID":0,"nQv12LinkMode":0,"nQv12GroupId":0,"lQv12WrapBefore":false,)"
              R"("cOrientation":"horizontal","cLineStyle":3})");
    // Own keys load as given; absent ones and a non-hash change nothing.
    line->Load(J(R"({"cOrientation":"vertical"})"));
    // A plain string is no hash, so this Load changes nothing; the checks below show cOrientation
    // kept from the previous Load and cLineStyle still 3.
    line->Load(Value("cLineStyle"));
    const Value saved = line->Save();
    EXPECT_EQ(JsonEncode(HGet(saved, "cOrientation")), R"("vertical")");
    EXPECT_EQ(JsonEncode(HGet(saved, "cLineStyle")), "3");
}

TEST(TLineTest, RecordHasItsKeysInOrderWithEvaluatedColours) {
    ObjectRunContext run;
    Ref<TLine> line = TLine::New();
    // nLeft "5,5" uses a decimal comma and comes out as x 5.5; the border formula takes its first
    // branch under the run's data, giving "#aa00bb" lower-cased, and the shadow formula's
    // "Transparent" comes out as "transparent". nZIndex 3 fills ordenOriginal, capa and zIndex
    // alike, and nRotation 90 fills both rotation keys.
    line->Load(J(R"({"cId":"L2","nLeft":"5,5","nTop":7,"nWidth":100,"nHeight":0,"nZIndex":3,)"
                 R"j("cBorderColorFormula":"IIf(DATOS.PAIS == \"ES\", \"#AA00BB\", \"#000000\")","nBorderWidth":0.5,)j"
                 R"("cOrientation":"vertical","cLineStyle":"dashed","nRotation":90,"nOpacity":0.5,)"
                 R"("nShadowSize":1,"nShadowTransparency":20,"cShadowColorFormula":"\"Transparent\""})"));
    EXPECT_EQ(JsonEncode(line->GenerarRenderizable(run.Context())),
              R"({"id":"L2","tipo":"linea","x":5.5,"y":7,"ancho":100,"alto":0,"color":"#aa00bb","grosor":0.5,)"
              R"("orientacion":"vertical","estilo":"dashed","rotacionOriginal":90,"rotacion":90,"opacidad":0.5,)"
              R"("sombraTamano":1,"sombraTransparencia":20,"sombraColor":"transparent","ordenOriginal":3,"capa":3,)"
              R"("zIndex":3})");
    EXPECT_EQ(run.Warnings(), "[]");
}

TEST(TLineTest, AnInvalidLineColourWarnsAndTakesTheNormalisedFallback) {
    struct Row {
        const char* borderColor;
        const char* formula;
        const char* color;
        const char* warnings;  // JSON
    };
    // Each row traces the fallback: an invalid formula result warns, then cBorderColor is trimmed
    // and lower-cased when it is a six-digit colour (" #FFAA00 " gives "#ffaa00"), while the short
    // "#ABC" falls to "#000000"; "transparent" is refused as a line colour; an empty formula goes
    // straight to the fallback with no warning.
    const Row rows[] = {
        {" #FFAA00 ", R"("red")", "#ffaa00", R"j(["Color no valido en L3: \"red\""])j"},
        {"#ABC", R"("red")", "#000000", R"j(["Color no valido en L3: \"red\""])j"},
        {"#FFAA00", R"("transparent")", "#ffaa00", R"j(["Color no valido en L3: \"transparent\""])j"},  // no ink
        {"#ABC", "", "#000000", "[]"},
        {" #12AB34", "", "#12ab34", "[]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.borderColor) + " / " + row.formula);
        // A fresh run for each row keeps the warnings of one row out of the next.
        ObjectRunContext run;
        Ref<TLine> line = TLine::New();
        line->cId = Value("L3");
        line->cBorderColor = Value(row.borderColor);
        line->cBorderColorFormula = Value(row.formula);
        EXPECT_EQ(ValueString(HGet(line->GenerarRenderizable(run.Context()), "color")), row.color);
        EXPECT_EQ(run.Warnings(), row.warnings);
    }
}

TEST(TLineTest, ALineThatDoesNotTakePartGivesNothing) {
    ObjectRunContext run;
    Ref<TLine> line = TLine::New();
    // The condition is false under the run's data, so the line gives nil and records "condicion
    // falsa"; next the condition is cleared and lVisible "no" counts as false.
    line->Load(J(R"({"cCondition":"DATOS.PAIS == \"FR\""})"));
    EXPECT_TRUE(line->GenerarRenderizable(run.Context()).IsNil());
    line->Load(J(R"({"cCondition":"","lVisible":"no"})"));
    EXPECT_TRUE(line->GenerarRenderizable(run.Context()).IsNil());
    EXPECT_EQ(run.Reasons(), (std::vector<std::string>{"condicion falsa", "visible=false"}));
}

TEST(TLineTest, MethodsCalledByNameReachTheLine) {
    ObjectRunContext run;
    Ref<TLine> line = TLine::New();
    const Value hash = J(R"({"cOrientation":"vertical"})");
    // Invoke finds the method by name and passes the span as its arguments, here the single hash
    // for Load.
    line->Invoke("Load", std::span<const Value>(&hash, 1));
    EXPECT_EQ(JsonEncode(HGet(line->Invoke("Save"), "cOrientation")), R"("vertical")");
    const Value context = run.Context();
    EXPECT_EQ(JsonEncode(HGet(line->Invoke("GenerarRenderizable", std::span<const Value>(&context, 1)), "tipo")),
              R"("linea")");
}

}  // namespace
}  // namespace tarnik
