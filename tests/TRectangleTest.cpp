// Tests of TRectangle: its defaults through Save, the rectangle record in key order with its
// plain colours evaluated, the unchanged fallback after an invalid colour, and visibility.
#include "engine/TRectangle.h"

#include <gtest/gtest.h>

#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

TEST(TRectangleTest, SaveWritesOnlyTheSharedKeysWithARectanglesName) {
    Ref<TRectangle> rectangle = TRectangle::New();
    // cOrientation is not a rectangle key and is left out of Save; nRounded "2" stays the string
    // given; all four borders default to true, unlike the image's.
    rectangle->Load(J(R"({"cId":"R1","cOrientation":"vertical","nRounded":"2"})"));
    EXPECT_EQ(JsonEncode(rectangle->Save()),
              R"({"cId":"R1","cName":"Rectángulo","cType":"TRectangle","nLeft":0,"nTop":0,"nWidth":0,"nHeight":0,)"
              R"("lVisible":true,"lLocked":false,"lSelected":false,"nLayerId":0,"nZIndex":1,"cBorderColor":"#000000",)"
              R"("cBorderColorFormula":"","nBorderWidth":0.1,"lBorderTop":true,"lBorderRight":true,)"
              R"("lBorderBottom":true,"lBorderLeft":true,"cBackgroundColor":"#ffffff",)"
              R"("cBackgroundColorFormula":"","cFillStyle":"solid","nPattern":1,"cFillColor2":"#ffffff",)"
              R"("cFillColor2Formula":"","cFillColor3":"#ffffff","cFillColor3Formula":"","nFillOpacity":1,)"
              R"("nFillGradientFactor":50,"nRounded":"2","nShadowSize":0,"nShadowTransparency":50,)"
              R"("cShadowColor":"#000000","cShadowColorFormula":"","nRotation":0,"nOpacity":1,"cCondition":"",)"
              R"("nPaddingTop":0,"nPaddingRight":0,"nPaddingBottom":0,"nPaddingLeft":0,"nQv12LinkID":0,)"
              R"("nQv12LinkToID":0,"nQv12LinkMode":0,"nQv12GroupId":0,"lQv12WrapBefore":false})");
}

TEST(TRectangleTest, RecordHasItsKeysInOrderWithEvaluatedColours) {
    ObjectRunContext run;
    Ref<TRectangle> rectangle = TRectangle::New();
    // No position or size: the frame is 0, 0, 0 x 0.
    rectangle->Load(J(R"({"cId":"R2","nZIndex":2,"cBorderColorFormula":"\"#A1B2C3\"","nBorderWidth":"0,25",)"
                      R"("lBorderTop":"no","lBorderLeft":0,"cBackgroundColorFormula":"\"TRANSPARENT\"",)"
                      R"("cFillStyle":"gradient","nPattern":3,"cFillColor2":"#FF0000",)"
                      R"j("cFillColor3Formula":"IIf(DATOS.PAIS == \"ES\", \"#00FF00\", \"#0000FF\")",)j"
                      R"("nFillOpacity":0.5,"nFillGradientFactor":20,"nRounded":4,"nRotation":-45,"nOpacity":0.8,)"
                      R"("nShadowSize":2,"nShadowTransparency":30,"cShadowColor":"#123456","nPaddingTop":5})"));
    // Colours from formulas come out lower-case (#a1b2c3, transparent, #00ff00), while the plain
    // cFillColor2 and cShadowColor keep their case. nRotation fills both rotacionOriginal and
    // rotacion, and nZIndex fills ordenOriginal, capa and zIndex.
    EXPECT_EQ(JsonEncode(rectangle->GenerarRenderizable(run.Context())),
              R"({"id":"R2","tipo":"rectangulo","x":0,"y":0,"ancho":0,"alto":0,"colorBorde":"#a1b2c3",)"
              R"("grosorBorde":0.25,"bordeSuperior":false,"bordeDerecho":true,"bordeInferior":true,)"
              R"("bordeIzquierdo":false,"colorFondo":"transparent","estiloRelleno":"gradient","patronRelleno":3,)"
              R"("colorRelleno2":"#FF0000","colorRelleno3":"#00ff00","opacidadRelleno":0.5,)"
              R"("factorGradienteRelleno":20,"redondeo":4,"rotacionOriginal":-45,"rotacion":-45,"opacidad":0.8,)"
              R"("sombraTamano":2,"sombraTransparencia":30,"sombraColor":"#123456","ordenOriginal":2,"capa":2,)"
              R"("zIndex":2})");
    EXPECT_EQ(run.Warnings(), "[]");
}

TEST(TRectangleTest, AnInvalidColourWarnsAndKeepsTheConfiguredColourUnchanged) {
    ObjectRunContext run;
    Ref<TRectangle> rectangle = TRectangle::New();
    // The border formula gives "red", which is rejected, so the record keeps cBorderColor exactly
    // as written, spaces and case included. The shadow formula fails, so the default cShadowColor
    // is used.
    rectangle->Load(J(R"({"cId":"R3","cBorderColor":" #ABC ","cBorderColorFormula":"\"red\"",)"
                      R"j("cShadowColorFormula":"Nada(1)"})j"));
    const Value record = rectangle->GenerarRenderizable(run.Context());
    EXPECT_EQ(ValueString(HGet(record, "colorBorde")), " #ABC ");
    EXPECT_EQ(ValueString(HGet(record, "sombraColor")), "#000000");
    // Each rejected colour adds one warning with the object id and the formula's text, border
    // first, then shadow.
    EXPECT_EQ(run.Warnings(), R"j(["Color no valido en R3: \"red\"","Color no valido en R3: Nada(1)"])j");
}

TEST(TRectangleTest, ARectangleThatDoesNotTakePartGivesNothing) {
    ObjectRunContext run;
    Ref<TRectangle> rectangle = TRectangle::New();
    // lVisible 0 counts as false, so there is no record and the run records visible=false as the
    // reason.
    rectangle->lVisible = Value(0);
    EXPECT_TRUE(rectangle->GenerarRenderizable(run.Context()).IsNil());
    EXPECT_EQ(run.Reasons(), std::vector<std::string>{"visible=false"});
}

}  // namespace
}  // namespace tarnik
