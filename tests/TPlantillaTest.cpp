// Tests of TPlantilla: reading template files (missing, blank, not JSON, with a trailing section),
// the older page/objects layout and how it is recognised, the accessors with and without a
// document, data that is never written to, and a second Create or End ending the document.
#include "engine/TPlantilla.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"

namespace tarnik {
namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

// A template file holding the given text, deleted at the end of the test.
class TemplateFile {
public:
    // Creates an empty temp file and keeps only its name. The handle is closed at once so
    // WriteFile can open the path itself; a null handle is skipped. A failed write is a non-fatal
    // expectation, so the test still runs and shows what the loader makes of the file.
    explicit TemplateFile(std::string_view text) {
        TempFile file = CreateTempFile("tarnik_plantilla_");
        if (file.handle) std::fclose(file.handle);
        path_ = file.name;
        EXPECT_TRUE(WriteFile(path_, text));
    }
    // Deletes the file when the object leaves scope, so each loop iteration in a case table cleans
    // up its own file before the next one is made.
    ~TemplateFile() { DeleteFile(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Builds a loader with no path, hands it decoded data and runs Create, so conversion and
// recognition can be tested without touching the disk.
Ref<TPlantilla> FromData(std::string_view json) {
    Ref<TPlantilla> loader = TPlantilla::New();
    loader->SetData(J(json));
    loader->Create();
    return loader;
}

// The label layout the accessors give when there is no document. The floats encode with ".0", as
// the other defaults given before Create do.
constexpr std::string_view kDefaultLabelLayout =
    R"({"nLabelWidth":70.0,"nLabelHeight":37.0,"nColumns":3,"nRows":8,"nMarginLeft":0.0,"nMarginTop":0.0,)"
    R"("nGapHorizontal":0.0,"nGapVertical":0.0,"cFlow":"row","cLabelFormat":"manual","nPrintOffsetX":0.0,)"
    R"("nPrintOffsetY":0.0})";

// A non-string path such as the number 12 leaves cRuta empty. Without Create there is no document,
// so each accessor falls back to its own default. The page encodes as 210.0 here but as 210 after
// a failed load, so the two defaults are held in different numeric forms.
TEST(TPlantillaTest, WithoutADocumentTheAccessorsGiveTheDefaults) {
    Ref<TPlantilla> loader = TPlantilla::New(Value(12));
    EXPECT_EQ(loader->cRuta, "");
    EXPECT_EQ(JsonEncode(loader->GetPagina()),
              R"({"ancho":210.0,"alto":297.0,"modoAlto":"fixed","altoDiseno":250.0,"margenInferiorContinuo":5.0,)"
              R"("unidad":"mm"})");
    EXPECT_EQ(JsonEncode(loader->GetObjetos()), "[]");
    EXPECT_EQ(JsonEncode(loader->GetUserVars()), "{}");
    EXPECT_EQ(JsonEncode(loader->GetAcumVars()), "{}");
    EXPECT_EQ(JsonEncode(loader->GetLabelLayout()), kDefaultLabelLayout);
    EXPECT_FALSE(loader->IsLabelDocument());
    EXPECT_EQ(JsonEncode(loader->GetData()), "{}");
    EXPECT_FALSE(loader->GetDocumento());
}

// Each text either fails to decode or decodes to something other than a hash. The loader then
// keeps an empty hash as data and still builds a document with the default name "Documento".
TEST(TPlantillaTest, FilesThatHoldNoTemplateGiveEmptyDataAndADefaultDocument) {
    struct Case {
        const char* id;
        const char* text;
    };
    const Case cases[] = {
        {"empty", ""}, {"blank", " \t\r\n "}, {"an array", "[1,2]"}, {"not JSON", "hola"}, {"a number", "12"},
    };
    for (const Case& c : cases) {
        // Tags any failure inside the loop with the case id, since all cases share the same
        // assertions.
        SCOPED_TRACE(c.id);
        TemplateFile file(c.text);
        Ref<TPlantilla> loader = TPlantilla::New(Value(file.path()));
        loader->Create();
        EXPECT_EQ(JsonEncode(loader->GetData()), "{}");
        EXPECT_EQ(JsonEncode(loader->GetObjetos()), "[]");
        // ASSERT stops this iteration before the dereference on the next line if no document was
        // built.
        ASSERT_TRUE(loader->GetDocumento());
        EXPECT_EQ(loader->GetDocumento()->cTemplateName, "Documento");
    }
    // An unreadable path behaves like an empty file. The page then comes from the created default
    // document, which is why the numbers encode without ".0".
    Ref<TPlantilla> missing = TPlantilla::New(Value("/nonexistent/plantilla.json"));
    missing->Create();
    EXPECT_EQ(JsonEncode(missing->GetData()), "{}");
    EXPECT_EQ(JsonEncode(missing->GetObjetos()), "[]");
    EXPECT_EQ(JsonEncode(missing->GetPagina()),
              R"({"ancho":210,"alto":297,"modoAlto":"fixed","altoDiseno":250,"margenInferiorContinuo":5,"unidad":"mm"})");
}

// The file holds JSON followed by CRLF and an INI-style section. Only the JSON part is decoded,
// and it replaces the data given through SetData before Create.
TEST(TPlantillaTest, AFileLoadsItsJsonPartAndReplacesDataSetBefore) {
    TemplateFile file("{\"cTemplateName\":\"Factura\",\"aObjects\":[{\"cType\":\"TText\",\"cId\":\"T1\"}]}\r\n"
                      "[UserSection]\r\nClave=Valor\r\n");
    Ref<TPlantilla> loader = TPlantilla::New(Value(file.path()));
    loader->SetData(J(R"({"cTemplateName":"Otra"})"));
    loader->Create();
    // "Factura" from the file wins over "Otra" from SetData, in both the data and the built
    // document.
    EXPECT_EQ(ValueString(HGet(loader->GetData(), "cTemplateName")), "Factura");
    EXPECT_EQ(loader->GetDocumento()->cTemplateName, "Factura");
    ASSERT_EQ(loader->GetObjetos().AsArray().Len(), 1u);

    // A malformed file gives the members decoded before the fault (the unfinished objects are
    // lost); the template still loads as native, with its name.
    TemplateFile broken(R"({"cTemplateName":"Rota","aObjects":[{"cType":"TLine"},{"cType":)");
    // The same loader is pointed at a new path, and a second Create reads it again from scratch.
    loader->SetRuta(Value(broken.path()));
    loader->Create();
    EXPECT_EQ(JsonEncode(loader->GetData()), R"({"cTemplateName":"Rota"})");
    EXPECT_EQ(loader->GetDocumento()->cTemplateName, "Rota");
    EXPECT_EQ(loader->GetObjetos().AsArray().Len(), 0u);
}

// Older keys map to native ones. For example, "100,5" with a decimal comma becomes 100.5, and a
// numeric id 1 becomes the string "1" for both cId and cName. The type "texto" becomes TText, and
// so does the lower-case "trectangle". The bare number 7 in the list is dropped, so four entries
// give three objects, and missing fields become 0 or "".
TEST(TPlantillaTest, TheOlderLayoutIsConvertedAndTheDataKeepsIt) {
    const std::string_view older =
        R"({"nombre":"Viejo","pagina":{"ancho":"100,5","alto":50},"objetos":[)"
        R"({"id":1,"tipo":"TRectangle","x":"1,5","y":2,"ancho":3,"alto":4,"condicion":"A > 1"},)"
        R"({"id":"t2","nombre":"Saludo","tipo":"texto","valor":"Hola"},7,{"tipo":"trectangle"}]})";
    EXPECT_EQ(JsonEncode(TPlantilla::NormalizarDocumento(J(older))),
              R"({"cType":"TDocument","cFormatVersion":"1.0","cTemplateName":"Viejo","nPaperWidth":100.5,)"
              R"("nPaperHeight":50,"aObjects":[{"cId":"1","cName":"1","cType":"TRectangle","nLeft":1.5,"nTop":2,)"
              R"("nWidth":3,"nHeight":4,"cText":"","cCondition":"A > 1"},{"cId":"t2","cName":"Saludo",)"
              R"("cType":"TText","nLeft":0,"nTop":0,"nWidth":0,"nHeight":0,"cText":"Hola","cCondition":""},)"
              R"({"cId":"","cName":"","cType":"TText","nLeft":0,"nTop":0,"nWidth":0,"nHeight":0,"cText":"",)"
              R"("cCondition":""}]})");

    // Create converts for the document, but GetData still encodes as the older form that was
    // decoded.
    Ref<TPlantilla> loader = FromData(older);
    EXPECT_EQ(JsonEncode(loader->GetData()), JsonEncode(J(older)));
    const Array& objects = loader->GetObjetos().AsArray();
    ASSERT_EQ(objects.Len(), 3u);
    // At counts from 1, so 1 and 2 are the first two converted objects.
    EXPECT_EQ(objects.At(1).AsObject()->ClassName(), "TRectangle");
    EXPECT_EQ(objects.At(2).AsObject()->ClassName(), "TText");
    // Only the width and height come from the converted document; the other page keys keep their
    // defaults.
    EXPECT_EQ(JsonEncode(loader->GetPagina()),
              R"({"ancho":100.5,"alto":50,"modoAlto":"fixed","altoDiseno":250,"margenInferiorContinuo":5,"unidad":"mm"})");
    EXPECT_EQ(loader->GetDocumento()->cPaperFormat, "custom");

    // Only the older keys that are present count: a page alone converts with the default name.
    EXPECT_EQ(JsonEncode(TPlantilla::NormalizarDocumento(J(R"({"pagina":[],"objetos":{}})"))),
              R"({"cType":"TDocument","cFormatVersion":"1.0","cTemplateName":"Documento","nPaperWidth":210,)"
              R"("nPaperHeight":297,"aObjects":[]})");
}

// Create converts the older objects one by one rather than through NormalizarDocumento's array;
// the document must hold exactly the objects that loading the converted template gives, whatever
// each object lacks or holds in an odd form, and the data must stay as decoded.
TEST(TPlantillaTest, OlderObjectsLoadAsTheirConvertedForm) {
    // Seven entries whose odd forms include a number as the name, both "x" and "X" as keys, a null
    // condition, a type with a trailing space, a bare number, an empty hash, an array id, a hash
    // value, an unknown key and "2,25". The check below expects six objects from them.
    const std::string older =
        R"({"nombre":7,"pagina":{"ancho":80},"objetos":[)"
        R"({"id":1,"tipo":"TRectangle","x":"1,5","y":2,"ancho":3,"alto":4,"condicion":"A > 1"},)"
        R"({"id":"t2","nombre":"Saludo largo del texto","tipo":"texto","valor":"\"Hola\" + DATOS.NOMBRE"},)"
        R"({"nombre":4,"valor":12.5,"x":true,"X":9,"condicion":null,"tipo":"TRectangle "},)"
        R"(7,{},{"id":[1],"tipo":"trectangle","valor":{"a":1},"extra":"x"},)"
        R"({"tipo":"TRectangle","id":"r9","nombre":"","alto":"2,25"}]})";
    Ref<TPlantilla> loader = FromData(older);
    EXPECT_EQ(JsonEncode(loader->GetData()), JsonEncode(J(older)));

    // The reference is a fresh TDocument loaded with the NormalizarDocumento form. Comparing the
    // Save output of both shows the per-object path gives the same document.
    Ref<TDocument> expected = TDocument::New();
    expected->Create();
    expected->Load(TPlantilla::NormalizarDocumento(J(older)));
    const Value saved = loader->GetDocumento()->Save();
    const Value expectedSaved = expected->Save();
    EXPECT_EQ(HGet(saved, "aObjects").AsArray().Len(), 6u);
    EXPECT_EQ(JsonEncode(HGet(saved, "aObjects")), JsonEncode(HGet(expectedSaved, "aObjects")));
    // Document-level keys are compared as well, with the key streamed into the failure message.
    for (const char* key : {"cTemplateName", "nPaperWidth", "nPaperHeight", "cPaperFormat", "hLayers"})
        EXPECT_EQ(JsonEncode(HGet(saved, key)), JsonEncode(HGet(expectedSaved, key))) << key;
}

// A hash is converted as the older layout only when it has "pagina" or "objetos" and no
// "aObjects" array; any other hash is native, so its settings survive even without objects.
TEST(TPlantillaTest, NativeTemplatesAreRecognisedWithOrWithoutObjects) {
    // converted is true when NormalizarDocumento must return a new hash. A native hash is returned
    // as the very container passed in, which ContainerId identity detects.
    struct Case {
        const char* id;
        const char* json;
        bool converted;
    };
    const Case cases[] = {
        {"objects array beside older keys", R"({"aObjects":[],"pagina":{"ancho":1},"cTemplateName":"N"})", false},
        {"no objects", R"({"cTemplateName":"N","cDocumentKind":"label"})", false},
        {"damaged objects", R"({"cTemplateName":"N","aObjects":"x"})", false},
        {"empty", "{}", false},
        {"older page", R"({"pagina":{"ancho":100},"aObjects":"x"})", true},
        {"older objects", R"({"objetos":[]})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Value data = J(c.json);
        const Value normalised = TPlantilla::NormalizarDocumento(data);
        EXPECT_EQ(normalised.ContainerId() != data.ContainerId(), c.converted);
    }
    // A non-hash input normalises to an empty hash.
    EXPECT_EQ(JsonEncode(TPlantilla::NormalizarDocumento(J("[1]"))), "{}");

    // A native label template with no objects still carries its layers, variables and label layout
    // into the document.
    Ref<TPlantilla> loader =
        FromData(R"({"cTemplateName":"Etiqueta","cDocumentKind":"label","nPaperWidth":100,"nPaperHeight":50,)"
                 R"("hLayers":{"2":{"cName":"Fondo"}},"hUserVars":{"A":{"formula":"1"}},"hAcumVars":{"S":{}},)"
                 R"("hLabelLayout":{"nColumns":2}})");
    TDocument& document = *loader->GetDocumento();
    EXPECT_EQ(document.cTemplateName, "Etiqueta");
    EXPECT_TRUE(loader->IsLabelDocument());
    EXPECT_EQ(JsonEncode(document.nPaperWidth), "100");
    EXPECT_EQ(ValueString(HGet(HGet(document.hLayers, "2"), "cName")), "Fondo");
    // Each user or accumulator variable gets "tipo":"texto" placed before its formula, and a
    // missing formula becomes "".
    EXPECT_EQ(JsonEncode(loader->GetUserVars()), R"({"A":{"tipo":"texto","formula":"1"}})");
    EXPECT_EQ(JsonEncode(loader->GetAcumVars()), R"({"S":{"tipo":"texto","formula":""}})");
    EXPECT_EQ(JsonEncode(HGet(loader->GetLabelLayout(), "nColumns")), "2");
}

// The data holds odd values: a padded " LABEL " kind, a padded variable name, layers given as an
// array, an unknown object type and a bare number as an object. Create must read them without
// altering the caller's hash.
TEST(TPlantillaTest, TheDataIsSharedAndNeverWritten) {
    const std::string json =
        R"({"cDocumentKind":" LABEL ","UserVar":{" T ":{}},"hLayers":[{"cColor":"#ABCDEF"}],)"
        R"("aObjects":[{"cType":"TRectangle","nZIndex":7},{"cType":"Nada"},3]})";
    const Value data = J(json);
    Ref<TPlantilla> loader = TPlantilla::New();
    loader->SetData(data);
    loader->Create();
    // GetData returns the same container passed to SetData, not a copy.
    EXPECT_EQ(loader->GetData().ContainerId(), data.ContainerId());
    EXPECT_EQ(JsonEncode(data), JsonEncode(J(json)));
    // A non-hash given to SetData is replaced by an empty hash.
    loader->SetData(Value("no hash"));
    EXPECT_EQ(JsonEncode(loader->GetData()), "{}");
}

// A second Create builds a new document and ends the one it replaces; End ends it too.
TEST(TPlantillaTest, CreateAgainAndEndEndTheDocumentHeld) {
    TemplateFile file(R"({"cTemplateName":"Uno","aObjects":[{"cType":"TRectangle"}]})");
    Ref<TPlantilla> loader = TPlantilla::New(Value(file.path()));
    loader->Create();
    Ref<TDocument> first = loader->GetDocumento();
    // Only a weak link is kept to the first document's first object, so the test can see whether
    // that object is freed.
    WeakRef<Object> firstObject(first->aObjects.AsArray().At(1).AsObject());

    // The file is rewritten under the same path, so the second Create reads different contents.
    EXPECT_TRUE(WriteFile(file.path(), R"({"cTemplateName":"Dos","aObjects":[{"cType":"TLine"}]})"));
    loader->Create();
    EXPECT_EQ(loader->GetDocumento()->cTemplateName, "Dos");
    EXPECT_NE(loader->GetDocumento().get(), first.get());
    // The replaced document is emptied rather than left holding its objects, and nothing else
    // keeps the object alive.
    EXPECT_EQ(first->aObjects.AsArray().Len(), 0u);
    EXPECT_FALSE(firstObject);

    Ref<TDocument> second = loader->GetDocumento();
    // The objects Value is held past End, which keeps the array's objects alive so their
    // detachment can be checked.
    const Value objects = loader->GetObjetos();
    loader->End();
    EXPECT_EQ(ObjectAs<TObjectBase>(objects.AsArray().At(1))->Parent(), nullptr);
    EXPECT_EQ(second->aObjects.AsArray().Len(), 0u);
    EXPECT_FALSE(loader->GetDocumento());
    // End also clears the path and the data, not only the document.
    EXPECT_EQ(loader->cRuta, "");
    EXPECT_EQ(JsonEncode(loader->GetData()), "{}");
}

// All strong references live inside the inner scope. Weak links that expire once it closes show
// that no cycle among the loader, its document and its objects keeps them alive.
TEST(TPlantillaTest, ALoaderAndItsDocumentAreFreedWhenDropped) {
    WeakRef<Object> documentLink, objectLink;
    {
        Ref<TPlantilla> loader = FromData(R"({"aObjects":[{"cType":"TText"},{"cType":"TBarcode"}]})");
        documentLink = WeakRef<Object>(loader->GetDocumento().get());
        objectLink = WeakRef<Object>(loader->GetObjetos().AsArray().At(2).AsObject());
    }
    EXPECT_FALSE(documentLink);
    EXPECT_FALSE(objectLink);
}

}  // namespace
}  // namespace tarnik
