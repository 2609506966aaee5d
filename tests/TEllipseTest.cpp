// Tests of TEllipse: its defaults through Save, the ellipse record with the rectangle's keys and
// its rounding fixed at 50, and visibility.
#include "engine/TEllipse.h"

#include <gtest/gtest.h>

#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

// J decodes a JSON literal into a Value, so each test can write its input map inline as JSON text.
Value J(std::string_view json) {
    return JsonDecode(json);
}

// Only an id and a line style are loaded. Every other key comes back at the ellipse's defaults:
// the name, the type, 20/20/50/30 geometry and nRounded 50. The loaded cLineStyle does not appear
// in the output, so Save writes only its own fixed list of keys, in a fixed order.
TEST(TEllipseTest, SaveWritesOnlyTheSharedKeysWithAnEllipsesDefaults) {
    Ref<TEllipse> ellipse = TEllipse::New();
    ellipse->Load(J(R"({"cId":"E1","cLineStyle":"dashed"})"));
    EXPECT_EQ(JsonEncode(ellipse->Save()),
              R"({"cId":"E1","cName":"Elipse","cType":"TEllipse","nLeft":20,"nTop":20,"nWidth":50,"nHeight":30,)"
              R"("lVisible":true,"lLocked":false,"lSelected":false,"nLayerId":0,"nZIndex":1,"cBorderColor":"#000000",)"
              R"("cBorderColorFormula":"","nBorderWidth":0.1,"lBorderTop":true,"lBorderRight":true,)"
              R"("lBorderBottom":true,"lBorderLeft":true,"cBackgroundColor":"#ffffff",)"
              R"("cBackgroundColorFormula":"","cFillStyle":"solid","nPattern":1,"cFillColor2":"#ffffff",)"
              R"("cFillColor2Formula":"","cFillColor3":"#ffffff","cFillColor3Formula":"","nFillOpacity":1,)"
              R"("nFillGradientFactor":50,"nRounded":50,"nShadowSize":0,"nShadowTransparency":50,)"
              R"("cShadowColor":"#000000","cShadowColorFormula":"","nRotation":0,"nOpacity":1,"cCondition":"",)"
              R"("nPaddingTop":0,"nPaddingRight":0,"nPaddingBottom":0,"nPaddingLeft":0,"nQv12LinkID":0,)"
              R"("nQv12LinkToID":0,"nQv12LinkMode":0,"nQv12GroupId":0,"lQv12WrapBefore":false})");
}

// The loaded nRounded of 10 never reaches the record, which always says "redondeo" 50, yet Save
// still returns 10. The background formula's quoted color replaces the stored color and comes out
// lower-cased. The fill-color formula yields no valid color, so the stored white is kept and one
// warning naming the object id is recorded. nZIndex 5 feeds "ordenOriginal", "capa" and "zIndex".
TEST(TEllipseTest, RecordHasTheRectanglesKeysAndIsAlwaysFullyRounded) {
    ObjectRunContext run;
    Ref<TEllipse> ellipse = TEllipse::New();
    ellipse->Load(J(R"({"cId":"E2","nRounded":10,"nZIndex":5,"cBackgroundColorFormula":"\"#ABCDEF\"",)"
                    R"("cFillColor2Formula":"\"nope\""})"));
    EXPECT_EQ(JsonEncode(ellipse->GenerarRenderizable(run.Context())),
              R"({"id":"E2","tipo":"elipse","x":20,"y":20,"ancho":50,"alto":30,"colorBorde":"#000000",)"
              R"("grosorBorde":0.1,"bordeSuperior":true,"bordeDerecho":true,"bordeInferior":true,)"
              R"("bordeIzquierdo":true,"colorFondo":"#abcdef","estiloRelleno":"solid","patronRelleno":1,)"
              R"("colorRelleno2":"#ffffff","colorRelleno3":"#ffffff","opacidadRelleno":1,)"
              R"("factorGradienteRelleno":50,"redondeo":50,"rotacionOriginal":0,"rotacion":0,"opacidad":1,)"
              R"("sombraTamano":0,"sombraTransparencia":50,"sombraColor":"#000000","ordenOriginal":5,"capa":5,)"
              R"("zIndex":5})");
    EXPECT_EQ(run.Warnings(), R"(["Color no valido en E2: \"nope\""])");
    EXPECT_EQ(JsonEncode(HGet(ellipse->Save(), "nRounded")), "10");
}

// A condition that evaluates false makes GenerarRenderizable return nil rather than a record, and
// the run context keeps "condicion falsa" as the reason.
TEST(TEllipseTest, AnEllipseThatDoesNotTakePartGivesNothing) {
    ObjectRunContext run;
    Ref<TEllipse> ellipse = TEllipse::New();
    ellipse->cCondition = Value("1 == 2");
    EXPECT_TRUE(ellipse->GenerarRenderizable(run.Context()).IsNil());
    EXPECT_EQ(run.Reasons(), std::vector<std::string>{"condicion falsa"});
}

}  // namespace
}  // namespace tarnik
