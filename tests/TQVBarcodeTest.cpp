// Tests of TQVBarcode: its defaults and load rules through Load and Save, the record built on the
// barcode record in key order with evaluated colours and text style, the error record, formula
// errors, trimming, barcode records given as content, and visibility.
#include "engine/TQVBarcode.h"

#include <gtest/gtest.h>

#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

// A context that only evaluates: each formula's value comes from a table (nil when not listed).
// It does not report formula errors.
class PlainContext final : public Object {
public:
    // Looked up with the formula's text as key, so the entry must match cContent exactly.
    Value hValues = Value::NewHash();  // formula text -> value

    static Ref<PlainContext> New() { return Ref<PlainContext>(new PlainContext()); }
    // Converts the formula to text with ValueString and returns whatever the table holds under
    // that key.
    Value EvaluarFormula(const Value& formula) const { return HGet(hValues, ValueString(formula)); }

    // The method table through which EvaluarFormula is reachable by name. It chains to
    // Object::kMethods for the inherited entries.
    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "PlainContext"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    // A private constructor forces creation through New, so each instance is held by a Ref.
    PlainContext() = default;
};

constexpr MethodEntry kPlainContextMethods[] = {
    {"EvaluarFormula", InvokeMember<&PlainContext::EvaluarFormula>},
};
// Built at compile time from the entry array, with Object's table as the parent to fall back on.
constinit const MethodTable PlainContext::kMethods{kPlainContextMethods, &Object::kMethods};

// The keys that every object saves between cType and its own keys. The trailing comma lets the
// string be spliced into the middle of a JSON object.
constexpr std::string_view kSharedDefaults =
    R"("nLeft":0,"nTop":0,"nWidth":0,"nHeight":0,"lVisible":true,"lLocked":false,"lSelected":false,)"
    R"("nLayerId":0,"nZIndex":1,"cBorderColor":"#000000","cBorderColorFormula":"","nBorderWidth":0.1,)"
    R"("lBorderTop":false,"lBorderRight":false,"lBorderBottom":false,"lBorderLeft":false,)"
    R"("cBackgroundColor":"#ffffff","cBackgroundColorFormula":"","cFillStyle":"solid","nPattern":1,)"
    R"("cFillColor2":"#ffffff","cFillColor2Formula":"","cFillColor3":"#ffffff","cFillColor3Formula":"",)"
    R"("nFillOpacity":1,"nFillGradientFactor":50,"nRounded":0,"nShadowSize":0,"nShadowTransparency":50,)"
    R"("cShadowColor":"#000000","cShadowColorFormula":"","nRotation":0,"nOpacity":1,"cCondition":"",)"
    R"("nPaddingTop":0,"nPaddingRight":0,"nPaddingBottom":0,"nPaddingLeft":0,"nQv12LinkID":0,)"
    R"("nQv12LinkToID":0,"nQv12LinkMode":0,"nQv12GroupId":0,"lQv12WrapBefore":false,)";

// The key order is cId, cName, cType, then the shared keys, then the barcode's own keys. The
// default content is a formula whose value is the quoted string.
TEST(TQVBarcodeTest, SaveWritesTheDefaultsInOrder) {
    EXPECT_EQ(JsonEncode(TQVBarcode::New()->Save()),
              R"({"cId":"","cName":"Código de barras","cType":"TBarcode",)" + std::string(kSharedDefaults) +
                  R"("cContent":"\"123456789012\"","cBarcodeType":"EAN13","lShowText":true,"lTrimSpaces":false,)"
                  R"("cColor":"#000000","cColorFormula":"","cFontFamily":"Arial","nFontSize":12,)"
                  R"("cFontSizeFormula":"","lFontBold":false,"cFontBoldFormula":"","lFontItalic":false,)"
                  R"("cFontItalicFormula":"","lFontUnderline":false,"cFontUnderlineFormula":"",)"
                  R"("lFontStrikeout":false,"cFontStrikeoutFormula":""})");
}

// Each key has its own rule. Content, barcode type, colour and font size are kept as given. "no"
// and "x" read as false, while "Si" and 1 read as true. The name cFontName fills cFontFamily. The
// formula 16 becomes "16" and true becomes "1". An absent style formula becomes "".
TEST(TQVBarcodeTest, LoadReadsEachKeyByItsRule) {
    Ref<TQVBarcode> barcode = TQVBarcode::New();
    barcode->Load(J(R"({"cContent":5,"cBarcodeType":"qr code","lShowText":"no","lTrimSpaces":"Si",)"
                    R"("cColor":" #ABC","nFontSize":"14","cFontName":"Courier","cFontSizeFormula":16,)"
                    R"("lFontBold":1,"cFontItalicFormula":true,"lFontStrikeout":"x"})"));
    struct Row {
        const char* key;
        const char* saved;  // JSON
    };
    const Row loaded[] = {
        {"cContent", "5"},           {"cBarcodeType", R"("qr code")"}, {"lShowText", "false"},
        {"lTrimSpaces", "true"},     {"cColor", R"(" #ABC")"},         {"nFontSize", R"("14")"},
        {"cFontFamily", R"("Courier")"}, {"cFontSizeFormula", R"("16")"}, {"lFontBold", "true"},
        {"cFontItalicFormula", R"("1")"}, {"lFontStrikeout", "false"},   {"cFontBoldFormula", R"("")"},
    };
    Value saved = barcode->Save();
    for (const Row& row : loaded) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(JsonEncode(HGet(saved, row.key)), row.saved);
    }
    // The family wins over the name; style formulas absent from a later load become "".
    barcode->Load(J(R"({"cFontFamily":"Verdana","cFontName":"Courier","lFontBold":0})"));
    saved = barcode->Save();
    const Row reloaded[] = {
        {"cFontFamily", R"("Verdana")"}, {"cFontSizeFormula", R"("")"}, {"cFontItalicFormula", R"("")"},
        {"lFontBold", "false"},          {"cContent", "5"},             {"lShowText", "false"},
    };
    for (const Row& row : reloaded) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(JsonEncode(HGet(saved, row.key)), row.saved);
    }
    // A non-hash changes nothing, not even the style formulas.
    barcode->cFontBoldFormula = Value("1");
    // A string instead of a hash leaves every field as it was, including the style formulas that a
    // hash without them would clear.
    barcode->Load(Value("cFontBoldFormula"));
    EXPECT_EQ(JsonEncode(barcode->cFontBoldFormula), R"("1")");
}

// "ean-8" is read as EAN8, and the seven digits get the check digit 0: weights 3,1,3,1,3,1,3 give
// a sum of 60. "2,5" becomes 2.5, -1 padding becomes 0.0 and "1,5" becomes 1.5. The colour result
// is lower-cased and "TRANSPARENT" becomes "transparent". A size formula of 0 gives 1 in place of
// 9. The formula "1 == 2" turns underline off despite lUnderline being true. Bold is true, so the
// context's data makes the country test hold.
TEST(TQVBarcodeTest, RecordIsTheBarcodeRecordFollowedByTheObjectsKeys) {
    ObjectRunContext run;
    Ref<TQVBarcode> barcode = TQVBarcode::New();
    barcode->Load(J(R"j({"cId":"B1","nLeft":10,"nTop":"2,5","nWidth":40,"nHeight":15,"nZIndex":7,)j"
                    R"j("cContent":"\"1234567\"","cBarcodeType":"ean-8","lShowText":false,)j"
                    R"j("cColorFormula":"IIf(DATOS.PAIS == \"ES\", \"#C00000\", \"#000000\")",)j"
                    R"j("cBackgroundColorFormula":"\"TRANSPARENT\"","cFontFamily":"Courier","nFontSize":9,)j"
                    R"j("cFontSizeFormula":"0","cFontBoldFormula":"DATOS.PAIS == \"ES\"","lFontItalic":true,)j"
                    R"j("lFontUnderline":true,"cFontUnderlineFormula":"1 == 2","nRotation":90,"nOpacity":0.7,)j"
                    R"j("nPaddingTop":-1,"nPaddingLeft":"1,5"})j"));
    EXPECT_EQ(JsonEncode(barcode->GenerarRenderizable(run.Context())),
              R"({"tipo":"barcode","barcodeTipo":"EAN8","texto":"12345670",)"
              R"("bits":"1010011001001001101111010100011010101001110101000010001001110010101",)"
              R"("margenIzquierdoModulos":7,"margenDerechoModulos":7,"mostrarTexto":false,"id":"B1",)"
              R"("formula":"\"1234567\"","formulaError":false,"formulaErrorMessage":"","x":10,"y":2.5,"ancho":40,)"
              R"("alto":15,"color":"#c00000","colorFondo":"transparent","optimizarEspacios":false,)"
              R"("fuente":"Courier","tamano":1,"negrita":true,"cursiva":true,"subrayado":false,"tachado":false,)"
              R"("rotacion":90,"opacidad":0.7,"zIndex":7,"paddingSuperior":0.0,"paddingDerecho":0,)"
              R"("paddingInferior":0,"paddingIzquierdo":1.5})");
    EXPECT_EQ(run.Warnings(), "[]");
}

// Eleven digits cannot be encoded as EAN-13. The record then has an empty type and text and an
// error message, with no bits or margins, and mostrarTexto moves among the object's keys. The
// invalid colour formula gives "#000000" rather than the stored "#ABC" and adds a warning.
TEST(TQVBarcodeTest, AContentThatCannotBeEncodedGivesTheErrorRecord) {
    ObjectRunContext run;
    Ref<TQVBarcode> barcode = TQVBarcode::New();
    barcode->Load(J(R"({"cId":"B2","cContent":"\"59012341234\"","cColor":"#ABC","cColorFormula":"\"red\""})"));
    EXPECT_EQ(JsonEncode(barcode->GenerarRenderizable(run.Context())),
              R"({"tipo":"barcode","barcodeTipo":"","texto":"","error":"EAN-13 debe contener 12 o 13 digitos.",)"
              R"("id":"B2","formula":"\"59012341234\"","formulaError":false,"formulaErrorMessage":"","x":0,"y":0,)"
              R"("ancho":0,"alto":0,"color":"#000000","colorFondo":"#ffffff","mostrarTexto":true,)"
              R"("optimizarEspacios":false,"fuente":"Arial","tamano":12,"negrita":false,"cursiva":false,)"
              R"("subrayado":false,"tachado":false,"rotacion":0,"opacidad":1,"zIndex":1,"paddingSuperior":0,)"
              R"("paddingDerecho":0,"paddingInferior":0,"paddingIzquierdo":0})");
    EXPECT_EQ(run.Warnings(), R"j(["Color no valido en B2: \"red\""])j");
}

// An unknown function sets formulaError and its message, and the text it yields is still encoded
// as CODE128. The warning takes the form "Error de formula: <formula> -> <message>".
TEST(TQVBarcodeTest, AFormulaErrorIsPassedOnAndItsValueStillEncoded) {
    ObjectRunContext run;
    Ref<TQVBarcode> barcode = TQVBarcode::New();
    barcode->Load(J(R"j({"cContent":"Nada(1)","cBarcodeType":"CODE128"})j"));
    const Value record = barcode->GenerarRenderizable(run.Context());
    EXPECT_EQ(JsonEncode(HGet(record, "formulaError")), "true");
    const std::string message = ValueString(HGet(record, "formulaErrorMessage"));
    EXPECT_NE(message, "");
    EXPECT_EQ(ValueString(HGet(record, "barcodeTipo")), "CODE128");
    EXPECT_EQ(ValueString(HGet(record, "texto")), "[Funcion no implementada: NADA]");
    Value warnings = Value::NewArray();
    warnings.AsArray().Append(Value("Error de formula: Nada(1) -> " + message));
    EXPECT_EQ(run.Warnings(), JsonEncode(warnings));
}

// Each row tests one content value. With trimming, " 590123412345 " becomes 12 digits and gets the
// check digit 7; without it the default EAN-13 fails. A number is turned into its digits, and nil
// fails. A barcode record with bits or with an error passes through, with only its text trimmed.
// Otherwise the record is encoded again in its own type, or in EAN-13 when it has none. A hash
// whose "tipo" is not "barcode" is not taken as a record.
TEST(TQVBarcodeTest, TheValueIsTrimmedAndBarcodeRecordsAreTakenAsContent) {
    struct Row {
        const char* id;
        const char* value;  // JSON of the content formula's value
        bool trim;
        const char* expected;  // JSON of "barcodeTipo", "texto" and the rest that tells
    };
    const Row rows[] = {
        {"string untrimmed", R"(" 590123412345 ")", false, R"(["","","EAN-13 debe contener 12 o 13 digitos."])"},
        {"string trimmed", R"(" 590123412345 ")", true, R"(["EAN13","5901234123457",null])"},
        {"number", "590123412345", false, R"(["EAN13","5901234123457",null])"},
        {"nil", "null", false, R"(["","","EAN-13 debe contener 12 o 13 digitos."])"},
        {"record with bits kept", R"({"tipo":"barcode","barcodeTipo":"QR","texto":" x ","bits":"1"})", true,
         R"(["QR","x",null])"},
        {"record with error kept", R"({"tipo":"barcode","barcodeTipo":"","texto":"","error":"E"})", false,
         R"(["","","E"])"},
        {"record re-encoded in its type", R"({"tipo":"barcode","barcodeTipo":"ean 8","texto":" 1234567"})", true,
         R"(["EAN8","12345670",null])"},
        {"record re-encoded untrimmed", R"({"tipo":"barcode","barcodeTipo":"ean 8","texto":" 1234567"})", false,
         R"(["","","EAN-8 debe contener 7 u 8 digitos."])"},
        {"record without a type", R"({"tipo":"barcode","texto":5901234123457})", false,
         R"(["EAN13","5901234123457",null])"},
        {"other hash", R"({"tipo":"texto","texto":"590123412345"})", true,
         R"(["","","EAN-13 debe contener 12 o 13 digitos."])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // A fresh context and barcode for each row keep values and settings from carrying over.
        // PlainContext reports no errors, so formulaError stays false in every row.
        Ref<PlainContext> context = PlainContext::New();
        const Value value = J(row.value);
        context->hValues.AsHash().Set("CODIGO", value);
        Ref<TQVBarcode> barcode = TQVBarcode::New();
        barcode->cContent = Value("CODIGO");
        barcode->lTrimSpaces = Value(row.trim);
        const Value record = barcode->GenerarRenderizable(Value(context));
        const Value error = HGet(record, "error");
        Value shown = Value::NewArray();
        shown.AsArray().Append(HGet(record, "barcodeTipo"));
        shown.AsArray().Append(HGet(record, "texto"));
        shown.AsArray().Append(error);
        EXPECT_EQ(JsonEncode(shown), row.expected);
        EXPECT_EQ(JsonEncode(HGet(record, "formulaError")), "false");
        EXPECT_EQ(JsonEncode(value), row.value);  // the formula's value is never changed
    }
}

// The string "no" makes the barcode invisible. It then yields nil and records "visible=false" as
// the reason it was left out.
TEST(TQVBarcodeTest, ABarcodeThatDoesNotTakePartGivesNothing) {
    ObjectRunContext run;
    Ref<TQVBarcode> barcode = TQVBarcode::New();
    barcode->lVisible = Value("no");
    EXPECT_TRUE(barcode->GenerarRenderizable(run.Context()).IsNil());
    EXPECT_EQ(run.Reasons(), std::vector<std::string>{"visible=false"});
}

}  // namespace
}  // namespace tarnik
