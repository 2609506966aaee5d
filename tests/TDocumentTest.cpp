// Tests of TDocument: the normalisation of every document-level setting, variable definitions,
// label layouts and layers; reloading; the object factory and z-order; objects reaching their
// layer through the document; the save order; and a document and its objects freeing each other.
#include "engine/TDocument.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/helpers.h"
#include "core/json.h"
#include "engine/TRectangle.h"
#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

// Every fixture below is JSON text; this turns it into the engine's Value, so Load sees hashes,
// arrays and scalars exactly as written, including the wrong shapes some tests feed on purpose.
Value J(std::string_view json) {
    return JsonDecode(json);
}

// The saved document's values under the given keys, as one JSON object.
std::string SavedKeys(TDocument& document, std::initializer_list<std::string_view> keys) {
    // Save runs on every call, so the picked values reflect the document as it stands now, after
    // any reload or MarkSaved that came before.
    const Value saved = document.Save();
    Value picked = Value::NewHash();
    // The picked object keeps the order of the keys list, not the save order, so each expected
    // string must list its keys in the same order as the list passed in.
    for (std::string_view key : keys) picked.AsHash().Set(key, HGet(saved, key));
    return JsonEncode(picked);
}

// Create comes before Load, the order most tests here use; the factory and template-copy tests
// build a bare TDocument::New instead and still work without Create.
Ref<TDocument> Loaded(std::string_view json) {
    Ref<TDocument> document = TDocument::New();
    document->Create();
    document->Load(J(json));
    return document;
}

// The layout Load produces when hLabelLayout is absent or not a hash. Comparisons are on encoded
// JSON, so key order and number form both matter: these defaults encode as 70.0, while a value
// converted from input can keep integer form (-2, 0).
constexpr std::string_view kDefaultLabelLayout =
    R"({"nLabelWidth":70.0,"nLabelHeight":37.0,"nColumns":3,"nRows":8,"nMarginLeft":0.0,"nMarginTop":0.0,)"
    R"("nGapHorizontal":0.0,"nGapVertical":0.0,"cFlow":"row","cLabelFormat":"manual","nPrintOffsetX":0.0,)"
    R"("nPrintOffsetY":0.0})";

// A key/value fragment rather than a whole object, so callers wrap it in braces or splice it after
// other layers. Default names are the id plus one: id 0 is "Capa 1", id 3 is "Capa 4", id -5 is
// "Capa -4".
constexpr std::string_view kLayerZero =
    R"("0":{"nId":0,"cName":"Capa 1","cCondition":"","lDesignerVisible":true,"cColor":"#000000"})";

class TDocumentTest : public ::testing::Test {
protected:
    // 2026-01-02 03:04:05 on the wall clock, so timestamps are exact.
    void SetUp() override {
        // The time part is (3*60+4)*60+5 = 11045 seconds, i.e. 11045000 ms past the day's start,
        // so tModifiedAt and tLastSavedAt can be compared as exact strings.
        SetWallClockForTesting(JulianDay(2026, 1, 2) * 86400000 + ((3 * 60 + 4) * 60 + 5) * 1000);
    }
    // Sets the clock override back to 0 after every test.
    void TearDown() override { SetWallClockForTesting(0); }
};

// A number, null, an array and an empty hash all give the same fully defaulted document; the
// expected string also fixes the save order of every top-level key.
TEST_F(TDocumentTest, AnythingButAHashLoadsEveryDefaultAndSavesInTemplateOrder) {
    for (std::string_view json : {"5", "null", "[1,2]", "{}"}) {
        SCOPED_TRACE(json);
        Ref<TDocument> document = Loaded(json);
        // tModifiedAt takes the fixed clock when the input has none, and paper sizes encode as
        // integers (210, 297) while the label layout defaults keep a decimal point.
        EXPECT_EQ(JsonEncode(document->Save()),
                  std::string(R"({"cType":"TDocument","cFormatVersion":"1.0","cTemplateId":"","cTemplateName":"Documento",)"
                              R"("cDocumentKind":"report","cPaperFormat":"a4","cPaperOrientation":"portrait",)"
                              R"("tModifiedAt":"20260102T03:04:05","cFileName":"","nPaperWidth":210,"nPaperHeight":297,)"
                              R"("cPaperHeightMode":"fixed","nDesignHeight":250,"nContinuousBottomMargin":5,)"
                              R"("lShowGrid":true,"hUserVars":{},"hAcumVars":{},"hImportMetadata":{},"hLabelLayout":)") +
                      std::string(kDefaultLabelLayout) + R"(,"hLayers":{)" + std::string(kLayerZero) +
                      R"(},"aObjects":[]})");
        // With no cDocumentKind given, the kind is report, so neither the label nor the continuous
        // test holds.
        EXPECT_TRUE(document->IsReportDocument());
        EXPECT_FALSE(document->IsLabelDocument());
        EXPECT_FALSE(document->IsContinuousDocument());
    }
}

TEST_F(TDocumentTest, SettingsAreNormalisedOnLoad) {
    // Fixes the order of keys in every expected string below.
    const std::initializer_list<std::string_view> kKeys = {
        "cDocumentKind", "cPaperFormat", "cPaperOrientation", "nPaperWidth", "nPaperHeight",
        "cPaperHeightMode", "nDesignHeight", "nContinuousBottomMargin", "lShowGrid"};
    struct Case {
        const char* id;
        const char* json;
        const char* expected;
    };
    // Inference traced: 297x210 matches a4 turned, so orientation becomes landscape; "215,9" reads
    // as 215.9 and with 279.4 matches letter; 200.004x79.995 lies within a hundredth of the
    // ticket-80 size rotated; 100x100 matches nothing and becomes custom. A given format or
    // orientation wins even over a matching size (210x297 with "Landscape " stays landscape). A
    // blank format gives custom, not a4. nDesignHeight 0 is raised to 1.0, margin -3 to 0.0, while
    // an unreadable margin "x" becomes integer 0.
    const Case cases[] = {
        {"landscape a4 inferred", R"({"nPaperWidth":297,"nPaperHeight":210})",
         R"({"cDocumentKind":"report","cPaperFormat":"a4","cPaperOrientation":"landscape","nPaperWidth":297,)"
         R"("nPaperHeight":210,"cPaperHeightMode":"fixed","nDesignHeight":250,"nContinuousBottomMargin":5,)"
         R"("lShowGrid":true})"},
        {"letter from a decimal comma", R"({"nPaperWidth":"215,9","nPaperHeight":279.4})",
         R"({"cDocumentKind":"report","cPaperFormat":"letter","cPaperOrientation":"portrait","nPaperWidth":215.9,)"
         R"("nPaperHeight":279.4,"cPaperHeightMode":"fixed","nDesignHeight":250,"nContinuousBottomMargin":5,)"
         R"("lShowGrid":true})"},
        {"within a hundredth, rotated", R"({"nPaperWidth":200.004,"nPaperHeight":79.995})",
         R"({"cDocumentKind":"report","cPaperFormat":"ticket-80","cPaperOrientation":"landscape",)"
         R"("nPaperWidth":200.004,"nPaperHeight":79.995,"cPaperHeightMode":"fixed","nDesignHeight":250,)"
         R"("nContinuousBottomMargin":5,"lShowGrid":true})"},
        {"no known size", R"({"nPaperWidth":100,"nPaperHeight":"100"})",
         R"({"cDocumentKind":"report","cPaperFormat":"custom","cPaperOrientation":"portrait","nPaperWidth":100,)"
         R"("nPaperHeight":100,"cPaperHeightMode":"fixed","nDesignHeight":250,"nContinuousBottomMargin":5,)"
         R"("lShowGrid":true})"},
        {"given texts folded, given values win over inference",
         R"({"cDocumentKind":" LABEL","cPaperFormat":"  Custom-Roll ","cPaperOrientation":"Landscape ",)"
         R"("cPaperHeightMode":"CoNtent","nDesignHeight":0,"nContinuousBottomMargin":-3,"lShowGrid":"no"})",
         R"({"cDocumentKind":"label","cPaperFormat":"custom-roll","cPaperOrientation":"landscape","nPaperWidth":210,)"
         R"("nPaperHeight":297,"cPaperHeightMode":"content","nDesignHeight":1.0,"nContinuousBottomMargin":0.0,)"
         R"("lShowGrid":false})"},
        {"unknown words fall back",
         R"({"cDocumentKind":"list","cPaperFormat":"","cPaperOrientation":"sideways","cPaperHeightMode":"auto",)"
         R"("nDesignHeight":"120,5","nContinuousBottomMargin":"x","lShowGrid":0})",
         R"({"cDocumentKind":"report","cPaperFormat":"custom","cPaperOrientation":"portrait","nPaperWidth":210,)"
         R"("nPaperHeight":297,"cPaperHeightMode":"fixed","nDesignHeight":120.5,"nContinuousBottomMargin":0,)"
         R"("lShowGrid":false})"},
        {"grid words", R"({"lShowGrid":" Yes"})",
         R"({"cDocumentKind":"report","cPaperFormat":"a4","cPaperOrientation":"portrait","nPaperWidth":210,)"
         R"("nPaperHeight":297,"cPaperHeightMode":"fixed","nDesignHeight":250,"nContinuousBottomMargin":5,)"
         R"("lShowGrid":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TDocument> document = Loaded(c.json);
        EXPECT_EQ(SavedKeys(*document, kKeys), c.expected);
    }
}

// Non-text values are turned into text: the number 2 becomes "2" and true becomes "1".
TEST_F(TDocumentTest, TextSettingsAreTakenAsText) {
    Ref<TDocument> document = Loaded(R"({"cFormatVersion":2,"cTemplateId":true,"cTemplateName":"Factura",)"
                                     R"("tModifiedAt":"20250101T00:00:00","cFileName":"f.lbl"})");
    EXPECT_EQ(SavedKeys(*document, {"cFormatVersion", "cTemplateId", "cTemplateName", "tModifiedAt", "cFileName"}),
              R"({"cFormatVersion":"2","cTemplateId":"1","cTemplateName":"Factura","tModifiedAt":"20250101T00:00:00",)"
              R"("cFileName":"f.lbl"})");
    // The loaded file name is also copied into cCurrentFileName.
    EXPECT_EQ(document->cCurrentFileName, "f.lbl");
}

// A second load falls back to the values held, except the settings with fixed defaults.
TEST_F(TDocumentTest, ReloadKeepsHeldValuesButResetsFixedDefaults) {
    // Loaded with a non-default value for nearly every setting, so the reload below shows which
    // ones survive.
    Ref<TDocument> document = Loaded(
        R"({"cTemplateName":"Etiquetas","cDocumentKind":"label","nPaperWidth":100,"nPaperHeight":50,)"
        R"("cPaperHeightMode":"content","nDesignHeight":80,"lShowGrid":false,"hUserVars":{"A":{}},)"
        R"("hAcumVars":{"B":{}},"hImportMetadata":{"origen":"x"},"hLabelLayout":{"nColumns":2},)"
        R"("hLayers":[{},{"cName":"Fondo"}],"aObjects":[{"cType":"TLine"}]})");
    // Marked dirty beforehand to show that the reload leaves the flag as it was.
    document->MarkDirty();
    document->Load(J("{}"));
    // Template name, paper width, design height and grid keep their held values; kind and height
    // mode go back to their fixed defaults, and variables, metadata, label layout, layers and
    // objects are rebuilt empty. cPaperFormat becomes custom because the held 100 width with a
    // default height matches no known size.
    EXPECT_EQ(SavedKeys(*document, {"cTemplateName", "cDocumentKind", "cPaperFormat", "nPaperWidth", "cPaperHeightMode",
                                    "nDesignHeight", "lShowGrid", "hUserVars", "hAcumVars", "hImportMetadata",
                                    "hLabelLayout", "hLayers", "aObjects"}),
              std::string(R"({"cTemplateName":"Etiquetas","cDocumentKind":"report","cPaperFormat":"custom",)"
                          R"("nPaperWidth":100,"cPaperHeightMode":"fixed","nDesignHeight":80,"lShowGrid":false,)"
                          R"("hUserVars":{},"hAcumVars":{},"hImportMetadata":{},"hLabelLayout":)") +
                  std::string(kDefaultLabelLayout) + R"(,"hLayers":{)" + std::string(kLayerZero) + R"(},"aObjects":[]})");
    // Load does not clear the dirty flag.
    EXPECT_TRUE(document->lDirty);
}

TEST_F(TDocumentTest, VariableDefinitionsAreNormalisedFromEitherSpelling) {
    struct Case {
        const char* id;
        const char* json;
        const char* userVars;
        const char* acumVars;
    };
    // Traced: "Total " is trimmed to Total and the blank name dropped; each record gets tipo
    // "texto" and a text formula, and a non-hash record (5) gets an empty formula. A native key
    // present even as null (hAcumVars) hides its older spelling. " A" and "A " both trim to A: the
    // later record replaces the first but keeps its place before B.
    const Case cases[] = {
        {"older keys, names trimmed, blank names dropped",
         R"({"UserVar":{"Total ":{"formula":"A+B"},"   ":{"formula":"x"}},"AcumVar":{"Suma":5}})",
         R"({"Total":{"tipo":"texto","formula":"A+B"}})", R"({"Suma":{"tipo":"texto","formula":""}})"},
        {"native keys win over older ones",
         R"({"hUserVars":{"N":{"tipo":"numero","formula":3}},"UserVar":{"Old":{}},"hAcumVars":null,"AcumVar":{"X":{}}})",
         R"({"N":{"tipo":"numero","formula":"3"}})", R"({})"},
        {"a later repeat of a trimmed name replaces the record in its place",
         R"({"hUserVars":{" A":{"formula":"1"},"B":{},"A ":{"tipo":"fecha"}}})",
         R"({"A":{"tipo":"fecha","formula":""},"B":{"tipo":"texto","formula":""}})", R"({})"},
        {"not a hash", R"({"hUserVars":[1,2],"hAcumVars":"x"})", R"({})", R"({})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TDocument> document = Loaded(c.json);
        EXPECT_EQ(JsonEncode(document->hUserVars), c.userVars);
        EXPECT_EQ(JsonEncode(document->hAcumVars), c.acumVars);
    }
}

TEST_F(TDocumentTest, LabelLayoutIsConvertedAndBounded) {
    struct Case {
        const char* id;
        const char* layout;
        const char* expected;
    };
    // Traced: "Column" is not an accepted flow and falls back to row; 0 and -7 columns become 1;
    // "50,5" becomes 50.5; "2.9" rows truncate to 2; height 0.5 rises to 1.0; margin -1 becomes
    // 0.0 while an unreadable gap "x" becomes integer 0; a blank format becomes manual; unknown
    // keys such as extra are dropped.
    const Case cases[] = {
        {"flow is case-sensitive, columns at least 1, comma decimals, negative offsets kept",
         R"({"cFlow":"Column","nColumns":0,"nLabelWidth":"50,5","nPrintOffsetX":-2})",
         R"({"nLabelWidth":50.5,"nLabelHeight":37.0,"nColumns":1,"nRows":8,"nMarginLeft":0.0,"nMarginTop":0.0,)"
         R"("nGapHorizontal":0.0,"nGapVertical":0.0,"cFlow":"row","cLabelFormat":"manual","nPrintOffsetX":-2,)"
         R"("nPrintOffsetY":0.0})"},
        {"lower bounds, integers truncated, blank format",
         R"({"cFlow":"column","nRows":"2.9","nLabelHeight":0.5,"nMarginLeft":-1,"nGapVertical":"x",)"
         R"("cLabelFormat":"  ","nMarginTop":4.25,"nColumns":-7,"extra":1})",
         R"({"nLabelWidth":70.0,"nLabelHeight":1.0,"nColumns":1,"nRows":2,"nMarginLeft":0.0,"nMarginTop":4.25,)"
         R"("nGapHorizontal":0.0,"nGapVertical":0,"cFlow":"column","cLabelFormat":"manual","nPrintOffsetX":0.0,)"
         R"("nPrintOffsetY":0.0})"},
        {"format trimmed, flow not trimmed", R"({"cLabelFormat":" Avery L7160 ","cFlow":" row"})",
         R"({"nLabelWidth":70.0,"nLabelHeight":37.0,"nColumns":3,"nRows":8,"nMarginLeft":0.0,"nMarginTop":0.0,)"
         R"("nGapHorizontal":0.0,"nGapVertical":0.0,"cFlow":"row","cLabelFormat":"Avery L7160","nPrintOffsetX":0.0,)"
         R"("nPrintOffsetY":0.0})"},
        {"not a hash", R"("3x8")", kDefaultLabelLayout.data()},
    };
    // The not-a-hash case compares against the data() of a string_view made from a literal, which
    // is therefore null-terminated.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TDocument> document = Loaded(std::string(R"({"hLabelLayout":)") + c.layout + "}");
        EXPECT_EQ(JsonEncode(document->hLabelLayout), c.expected);
    }
}

TEST_F(TDocumentTest, LayersAreNormalisedWithLayerZeroAlwaysPresent) {
    struct Case {
        const char* id;
        const char* layers;
        std::string expected;
    };
    // Traced: array entries take their position as id, and the non-hash 7 is dropped; "red" is no
    // accepted colour and becomes #000000; a missing layer 0 is appended last; nId "2" places
    // entry a at id 2, then key "2" replaces it whole in that earlier place; "no" hides a layer in
    // design while null and 1 leave it visible. The name for the largest id is one past that id
    // without wrapping.
    const Case cases[] = {
        {"absent", "null", "{" + std::string(kLayerZero) + "}"},
        {"array: ids by position, default names, invalid colour",
         R"([{"cName":""},{"cColor":"red","cCondition":" DATOS.X > 1 "},7])",
         R"({"0":{"nId":0,"cName":"Capa 1","cCondition":"","lDesignerVisible":true,"cColor":"#000000"},)"
         R"("1":{"nId":1,"cName":"Capa 2","cCondition":"DATOS.X > 1","lDesignerVisible":true,"cColor":"#000000"}})"},
        {"hash without layer 0 gets it appended last", R"({"3":{}})",
         R"({"3":{"nId":3,"cName":"Capa 4","cCondition":"","lDesignerVisible":true,"cColor":"#000000"},)" +
             std::string(kLayerZero) + "}"},
        {"nId wins over the key; a later entry with the same id replaces in the earlier place",
         R"({"a":{"nId":"2","cName":"A","cColor":" #ABCDEF "},"0":{"cName":" Base "},"2":{"cName":"B",)"
         R"("lDesignerVisible":false}})",
         R"({"2":{"nId":2,"cName":"B","cCondition":"","lDesignerVisible":false,"cColor":"#000000"},)"
         R"("0":{"nId":0,"cName":"Base","cCondition":"","lDesignerVisible":true,"cColor":"#000000"}})"},
        {"design visibility of other kinds, colours lower-cased",
         R"({"0":{"lDesignerVisible":"no","cColor":"#ABCDEF"},"1":{"lDesignerVisible":null},)"
         R"("2":{"lDesignerVisible":1}})",
         R"({"0":{"nId":0,"cName":"Capa 1","cCondition":"","lDesignerVisible":false,"cColor":"#abcdef"},)"
         R"("1":{"nId":1,"cName":"Capa 2","cCondition":"","lDesignerVisible":true,"cColor":"#000000"},)"
         R"("2":{"nId":2,"cName":"Capa 3","cCondition":"","lDesignerVisible":true,"cColor":"#000000"}})"},
        {"ids at the integer ends", R"({"x":{"nId":9223372036854775807},"y":{"nId":-5}})",
         R"({"9223372036854775807":{"nId":9223372036854775807,"cName":"Capa 9223372036854775808","cCondition":"",)"
         R"("lDesignerVisible":true,"cColor":"#000000"},"-5":{"nId":-5,"cName":"Capa -4","cCondition":"",)"
         R"("lDesignerVisible":true,"cColor":"#000000"},)" +
             std::string(kLayerZero) + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TDocument> document = Loaded(std::string(R"({"hLayers":)") + c.layers + "}");
        EXPECT_EQ(JsonEncode(document->hLayers), c.expected);
    }
}

// Conditions and design visibility come from the layer an id resolves to, falling back to layer 0.
TEST_F(TDocumentTest, LayerLookUpFallsBackToLayerZeroAndSeesChangesToTheLayers) {
    Ref<TDocument> document =
        Loaded(R"({"hLayers":{"0":{"cCondition":"A"},"2":{"cCondition":"DATOS.PAIS == \"ES\"",)"
               R"("lDesignerVisible":false}}})");
    // Id 7 is absent, so layer 0's condition "A" is returned.
    EXPECT_EQ(document->GetLayerCondition(Value(7)), "A");
    // The text "2,9" resolves to layer 2.
    EXPECT_EQ(document->GetLayerCondition(Value("2,9")), R"(DATOS.PAIS == "ES")");
    EXPECT_FALSE(document->IsLayerVisibleInDesign(Value(2)));
    // A null id also resolves to layer 0, which is visible in design.
    EXPECT_TRUE(document->IsLayerVisibleInDesign(Value()));
    EXPECT_EQ(ValueString(HGet(document->GetLayer(Value(-1)), "cName")), "Capa 1");

    // Changed in place after the load: the next look-up sees it, normalised.
    document->hLayers.AsHash().Set("5", J(R"({"cCondition":"  B  "})"));
    EXPECT_EQ(document->GetLayerCondition(Value(5)), "B");
    // With layers no longer a hash, every id answers with the default layer 0, whose condition is
    // empty.
    document->hLayers = Value(3);
    EXPECT_EQ(document->GetLayerCondition(Value(2)), "");

    // Objects call these by name.
    Value id(5);
    // Layer 5 is gone since hLayers was replaced, so the by-name call gets the default empty
    // condition and visibility true.
    EXPECT_EQ(ValueString(document->Invoke("GetLayerCondition", std::span<const Value>(&id, 1))), "");
    EXPECT_TRUE(document->Invoke("IsLayerVisibleInDesign", std::span<const Value>(&id, 1)).ToLogical());
}

// A look-up reads only the entry it needs, yet answers as the whole layers normalised would:
// the last entry of an id wins, "nId" over the key, list positions as ids, layer 0 as fallback.
TEST_F(TDocumentTest, LayerLookUpAnswersAsTheNormalisedLayers) {
    // Shapes chosen to repeat an id (a later nId 0 in the array, three entries resolving toward id
    // 2), mix keys and nId, and include non-hash entries.
    const char* shapes[] = {
        "null",
        R"([{"cName":""},{"cColor":"red","cCondition":" DATOS.X > 1 "},7,{"nId":0,"cCondition":"Z"}])",
        R"({"a":{"nId":"2","cCondition":"A"},"0":{"cCondition":" Base "},"2":{"cCondition":"B",)"
        R"("lDesignerVisible":false},"b":{"nId":2.7,"cCondition":"C"}})",
        R"({"3":{"cCondition":"T","lDesignerVisible":"no"},"x":5,"-1":{"nId":"-1","cCondition":"M"}})",
    };
    Ref<TDocument> document = Loaded("{}");
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        // Set directly, bypassing Load, so only the look-up's own normalisation is under test.
        document->hLayers = J(shape);
        // The expectation comes from normalising the whole layers, so each shape checks agreement
        // between the two paths rather than fixed values.
        const Value normalised = TDocument::NormalizarCapas(document->hLayers);
        for (int64_t id : {-1, 0, 1, 2, 3, 4}) {
            SCOPED_TRACE(id);
            const Value* layer = normalised.AsHash().Find(std::to_string(id));
            // An id absent from the normalised layers expects layer 0, as the look-up falls back.
            const Value expected = layer ? *layer : normalised.AsHash().Get("0");
            EXPECT_EQ(JsonEncode(document->GetLayer(Value(id))), JsonEncode(expected));
            EXPECT_EQ(document->GetLayerCondition(Value(id)), ValueString(HGet(expected, "cCondition")));
            EXPECT_EQ(document->IsLayerVisibleInDesign(Value(id)), HGet(expected, "lDesignerVisible").ToLogical());
        }
    }
}

TEST_F(TDocumentTest, FactoryBuildsEveryKnownTypeWithTheDocumentAsParent) {
    struct Case {
        const char* type;
        const char* className;  // "" when the type is unknown
    };
    // Type names must match exactly: case, trailing spaces and the lower-case r of richText all
    // count. Some types are built under another class name (TImage as TQVImage, TBarcode as
    // TQVBarcode); TDocument and TObjectBase cannot be built this way.
    const Case cases[] = {
        {"TImage", "TQVImage"},
        {"TLine", "TLine"},
        {"TEllipse", "TEllipse"},
        {"TBarcode", "TQVBarcode"},
        {"TRectangle", "TRectangle"},
        {"TFormattedText", "TFormattedText"},
        {"TText", "TText"},
        {"richText", "TRichText"},
        {"TChart", "TChart"},
        {"RichText", ""},
        {"trectangle", ""},
        {"TText ", ""},
        {"", ""},
        {"TDocument", ""},
        {"TObjectBase", ""},
    };
    // No Create is needed for the factory.
    Ref<TDocument> document = TDocument::New();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Ref<TObjectBase> object = document->CreateObjectByType(Value(c.type));
        if (*c.className == '\0') {
            EXPECT_FALSE(object);
            continue;
        }
        ASSERT_TRUE(object);
        EXPECT_EQ(object->ClassName(), c.className);
        EXPECT_EQ(object->Parent(), document.get());
        // The object's cType keeps the name it was asked for.
        EXPECT_EQ(ValueString(object->cType), c.type);
    }
    Ref<TObjectBase> loaded = document->CreateObjectFromData(J(R"({"cType":"TLine","cId":"L1","nWidth":"12"})"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ValueString(loaded->cId), "L1");
    EXPECT_EQ(ValueString(loaded->nWidth), "12");
    // A hash without cType, or data that is no hash, builds nothing.
    EXPECT_FALSE(document->CreateObjectFromData(J(R"({"cId":"no type"})")));
    EXPECT_FALSE(document->CreateObjectFromData(J("7")));

    // The type is the exact key "cType", wherever it stands among the keys, and only a text names one.
    struct DataCase {
        const char* json;
        const char* className;  // "" when no object is built
    };
    // The type is found after nine other keys; near spellings (ctype, CTYPE, a trailing space) and
    // non-text values build nothing.
    const DataCase data[] = {
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"cType":"TEllipse"})", "TEllipse"},
        {R"({"ctype":"TLine"})", ""},
        {R"({"CTYPE":"TLine","cType ":"TLine"})", ""},
        {R"({"cType":7})", ""},
        {R"({"cType":null})", ""},
        {R"({"cType":["TLine"]})", ""},
    };
    for (const DataCase& c : data) {
        SCOPED_TRACE(c.json);
        Ref<TObjectBase> object = document->CreateObjectFromData(J(c.json));
        EXPECT_EQ(object ? object->ClassName() : "", c.className);
    }
    // A key deleted before the type leaves a gap in the hash; the type is still found.
    Value gapped = J(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"cType":"TLine"})");
    // Deleting b before cType leaves a gap the type search must step over.
    gapped.AsHash().Delete("b");
    Ref<TObjectBase> object = document->CreateObjectFromData(gapped);
    EXPECT_EQ(object ? object->ClassName() : "", "TLine");
}

TEST_F(TDocumentTest, ObjectsKeepArrayOrderAsZOrderAndDropWhatCannotBeBuilt) {
    // Of seven entries only three survive: an unknown type, a number, an array and a hash without
    // cType are dropped.
    Ref<TDocument> document =
        Loaded(R"({"aObjects":[{"cType":"TText","cId":"T","nZIndex":9},{"cType":"TTextoRaro","cId":"X"},5,[],)"
               R"({"cType":"TRectangle","cId":"R","nZIndex":1},{"cId":"sin tipo"},{"cType":"TLine","cId":"L"}]})");
    const Value saved = document->Save();
    const Array& objects = HGet(saved, "aObjects").AsArray();
    ASSERT_EQ(objects.Len(), 3u);
    // The given nZIndex values 9 and 1 are ignored; the survivors are renumbered 1 to 3 by array
    // position.
    const char* const expected[][3] = {{"T", "1", "TText"}, {"R", "2", "TRectangle"}, {"L", "3", "TLine"}};
    for (int64_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ValueString(HGet(objects.At(i), "cId")), expected[i - 1][0]);
        EXPECT_EQ(JsonEncode(HGet(objects.At(i), "nZIndex")), expected[i - 1][1]);
        EXPECT_EQ(ValueString(HGet(objects.At(i), "cType")), expected[i - 1][2]);
    }
    // Each object saves its own keys after the shared ones.
    EXPECT_EQ(JsonEncode(HGet(objects.At(3), "cOrientation")), R"("horizontal")");

    // An aObjects that is a hash or a text loads no objects and saves as an empty array.
    for (std::string_view json : {R"({"aObjects":{"a":{"cType":"TLine"}}})", R"({"aObjects":"x"})"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(JsonEncode(HGet(Loaded(json)->Save(), "aObjects")), "[]");
    }
}

// Loading reads the template and never writes into it: the caller's hash, nested ones included,
// stays as it was, and the document's own hashes are not shared with it.
TEST_F(TDocumentTest, LoadLeavesTheTemplateAsItWas) {
    // Each part of this template needs normalising (kind trimmed, older UserVar spelling, 0
    // columns, upper-case colour, a nested array in an object), so any write-back would show.
    const std::string json =
        R"({"cDocumentKind":" LABEL ","UserVar":{" T ":{"formula":"1"}},"hImportMetadata":{"a":{"b":[1]}},)"
        R"("hLabelLayout":{"nColumns":0},"hLayers":[{"cColor":"#ABCDEF"}],)"
        R"("aObjects":[{"cType":"TRectangle","nZIndex":7,"aExtra":[1,2]}]})";
    const Value source = J(json);
    // No Create here, so Load alone is shown leaving the source untouched.
    Ref<TDocument> document = TDocument::New();
    document->Load(source);
    EXPECT_EQ(JsonEncode(source), JsonEncode(J(json)));
    // Changing a nested hash of the document leaves the source's nested hash unchanged, so the two
    // are not shared.
    document->hImportMetadata.AsHash().Get("a").AsHash().Set("b", Value("changed"));
    EXPECT_EQ(JsonEncode(HGet(source, "hImportMetadata")), R"({"a":{"b":[1]}})");
}

TEST_F(TDocumentTest, MarkSavedTakesANonEmptyFileNameAndClearsTheDirtyFlag) {
    Ref<TDocument> document = Loaded(R"({"cFileName":"a.lbl"})");
    document->MarkDirty();
    // Set by hand only to show that MarkSaved clears it.
    document->lSaving = true;
    // An empty name keeps the held a.lbl.
    document->MarkSaved(Value(""));
    EXPECT_EQ(document->cFileName, "a.lbl");
    EXPECT_FALSE(document->lDirty);
    EXPECT_FALSE(document->lSaving);
    // The save time is the fixed clock.
    EXPECT_EQ(document->tLastSavedAt, "20260102T03:04:05");
    // A non-empty name replaces both cCurrentFileName and the saved cFileName.
    document->MarkSaved(Value("b.lbl"));
    EXPECT_EQ(document->cCurrentFileName, "b.lbl");
    EXPECT_EQ(SavedKeys(*document, {"cFileName"}), R"({"cFileName":"b.lbl"})");
}

// Objects ask their document for their layer's condition and design visibility.
TEST_F(TDocumentTest, ObjectsReachTheirLayerThroughTheDocument) {
    // R1 sits on a layer with a condition, R2 on a layer hidden in design with its id given as
    // text, and R0 has no layer id and so uses layer 0.
    const std::string_view json =
        R"({"hLayers":{"1":{"cCondition":"DATOS.PAIS == \"FR\""},"2":{"lDesignerVisible":false}},)"
        R"("aObjects":[{"cType":"TRectangle","cId":"R1","nLayerId":1},{"cType":"TRectangle","cId":"R2",)"
        R"("nLayerId":"2"},{"cType":"TRectangle","cId":"R0"}]})";
    Ref<TDocument> document = Loaded(json);
    const Array& objects = document->aObjects.AsArray();
    {
        ObjectRunContext run;
        Value context = run.Context();
        std::span<const Value> args(&context, 1);
        // R1's layer condition is false for this run's data, so it is hidden and one reason is
        // recorded.
        EXPECT_FALSE(objects.At(1).AsObject()->Invoke("EsVisibleEnEjecucion", args).ToLogical());
        // R2's layer has no condition, so it shows when running even though it is hidden in
        // design.
        EXPECT_TRUE(objects.At(2).AsObject()->Invoke("EsVisibleEnEjecucion", args).ToLogical());
        EXPECT_EQ(run.Reasons(), std::vector<std::string>{"capa: condicion falsa"});
    }
    {
        // In designer mode conditions are not applied, so R1 shows, but design visibility is: R2
        // is hidden.
        ObjectRunContext design(R"({})", "disenador");
        Value context = design.Context();
        std::span<const Value> args(&context, 1);
        EXPECT_TRUE(objects.At(1).AsObject()->Invoke("EsVisibleEnEjecucion", args).ToLogical());
        EXPECT_FALSE(objects.At(2).AsObject()->Invoke("EsVisibleEnEjecucion", args).ToLogical());
        EXPECT_TRUE(objects.At(3).AsObject()->Invoke("EsVisibleEnEjecucion", args).ToLogical());
        EXPECT_EQ(design.Reasons(), std::vector<std::string>{"capa no visible en diseno"});
    }
}

// The document holds its objects; they link back without owning it. Ending and dropping the
// document frees every object; dropping it without End does too, and a holder of an object sees
// its parent link cleared (the sanitizer build's leak checker would also report a cycle).
TEST_F(TDocumentTest, ADocumentAndItsObjectsFreeEachOther) {
    constexpr std::string_view kTwoObjects = R"({"aObjects":[{"cType":"TRectangle"},{"cType":"TBarcode"}]})";
    // Weak links observe whether each object is freed without keeping it alive.
    WeakRef<Object> documentLink, firstLink, secondLink;
    {
        Ref<TDocument> document = Loaded(kTwoObjects);
        documentLink = WeakRef<Object>(document.get());
        firstLink = WeakRef<Object>(document->aObjects.AsArray().At(1).AsObject());
        secondLink = WeakRef<Object>(document->aObjects.AsArray().At(2).AsObject());
        // A second hold on the array keeps its objects alive past End, so the cleared parent link
        // can be seen.
        const Value held = document->aObjects;
        document->End();
        EXPECT_EQ(document->aObjects.AsArray().Len(), 0u);
        EXPECT_EQ(ObjectAs<TObjectBase>(held.AsArray().At(1))->Parent(), nullptr);
        // End empties the objects but leaves settings such as the template name.
        EXPECT_EQ(document->cTemplateName, "Documento");
    }
    // Once the document and the held array leave scope, all three are freed.
    EXPECT_FALSE(documentLink);
    EXPECT_FALSE(firstLink);
    EXPECT_FALSE(secondLink);

    // Holds one object beyond its document's lifetime.
    Value survivor;
    {
        Ref<TDocument> document = Loaded(kTwoObjects);
        survivor = document->aObjects.AsArray().At(1);
        secondLink = WeakRef<Object>(document->aObjects.AsArray().At(2).AsObject());
        EXPECT_EQ(ObjectAs<TObjectBase>(survivor)->Parent(), document.get());
    }
    // The document and the object nobody held are freed without End; the survivor's parent link is
    // cleared rather than left pointing at a freed document.
    EXPECT_FALSE(secondLink);
    EXPECT_EQ(ObjectAs<TObjectBase>(survivor)->Parent(), nullptr);

    // A reload ends the objects it replaces.
    Ref<TDocument> document = Loaded(kTwoObjects);
    firstLink = WeakRef<Object>(document->aObjects.AsArray().At(1).AsObject());
    // A reload with the same objects still ends the ones it replaces, so the weak link to the old
    // first object expires.
    document->Load(J(kTwoObjects));
    EXPECT_FALSE(firstLink);
}

}  // namespace
}  // namespace tarnik
