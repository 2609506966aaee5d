// Tests of TQVImage: defaults and own keys through Load and Save, the image record in key order
// with the source evaluated and resolved (a file named by the data, a data URI, a blank source,
// a missing file, the "datos" source type, a file read once per run), and visibility.
#include "engine/TQVImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/file.h"
#include "engine/TImageUtil.h"
#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

namespace fs = std::filesystem;

// Decodes template JSON text into a Value, so each test can pass Load the keys as a template
// writes them.
Value J(std::string_view json) {
    return JsonDecode(json);
}

// Sixteen bytes that include zero bytes, so the length is given explicitly; a std::string built
// from the literal alone would stop at the first zero. Each run test writes these bytes to
// logo.png and expects them back base64-encoded in the data URI.
const std::string kPngBytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

TEST(TQVImageTest, SaveWritesTheSharedKeysWithAnImagesDefaultsThenItsOwn) {
    Ref<TQVImage> image = TQVImage::New();
    // cSourceType keeps the number 7 as given, but lKeepRatio "no" is saved as the boolean false,
    // so Save converts the logical key and leaves the source type alone.
    image->Load(J(R"({"cId":"I1","cSource":"DATOS.LOGO","cSourceType":7,"lKeepRatio":"no"})"));
    // The shared keys come first in a fixed order with an image's name and type, then the image's
    // own keys; cFit was not loaded and saves its default, contain.
    EXPECT_EQ(JsonEncode(image->Save()),
              R"({"cId":"I1","cName":"Imagen","cType":"TImage","nLeft":0,"nTop":0,"nWidth":0,"nHeight":0,)"
              R"("lVisible":true,"lLocked":false,"lSelected":false,"nLayerId":0,"nZIndex":1,"cBorderColor":"#000000",)"
              R"("cBorderColorFormula":"","nBorderWidth":0.1,"lBorderTop":false,"lBorderRight":false,)"
              R"("lBorderBottom":false,"lBorderLeft":false,"cBackgroundColor":"#ffffff",)"
              R"("cBackgroundColorFormula":"","cFillStyle":"solid","nPattern":1,"cFillColor2":"#ffffff",)"
              R"("cFillColor2Formula":"","cFillColor3":"#ffffff","cFillColor3Formula":"","nFillOpacity":1,)"
              R"("nFillGradientFactor":50,"nRounded":0,"nShadowSize":0,"nShadowTransparency":50,)"
              R"("cShadowColor":"#000000","cShadowColorFormula":"","nRotation":0,"nOpacity":1,"cCondition":"",)"
              R"("nPaddingTop":0,"nPaddingRight":0,"nPaddingBottom":0,"nPaddingLeft":0,"nQv12LinkID":0,)"
              R"("nQv12LinkToID":0,"nQv12LinkMode":0,"nQv12GroupId":0,"lQv12WrapBefore":false,)"
              R"("cSource":"DATOS.LOGO","cSourceType":7,"lKeepRatio":false,"cFit":"contain"})");
    // A fresh image's Save shows the defaults that Load replaced above.
    const Value defaults = TQVImage::New()->Save();
    EXPECT_EQ(JsonEncode(HGet(defaults, "cSource")), R"("RUTA_LOGO")");
    EXPECT_EQ(JsonEncode(HGet(defaults, "cSourceType")), R"("auto")");
    EXPECT_EQ(JsonEncode(HGet(defaults, "lKeepRatio")), "true");
}

// Each test runs in a fresh directory holding "logo.png".
class TQVImageRunTest : public ::testing::Test {
protected:
    // Moves into a new temporary directory so the relative name logo.png in the data resolves
    // there and tests see only their own files; previous_ is kept so TearDown can go back.
    void SetUp() override {
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "tarnik_qvimage_XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, hence the mutable buffer; a null result fails the
        // setup.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        ASSERT_TRUE(WriteFile("logo.png", kPngBytes));
    }
    void TearDown() override {
        // Restores the earlier working directory first, so the process is not left inside the
        // directory removed on the next line.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // The record of an image with the given template keys, in a run whose DATOS.LOGO is "logo.png".
    Value Record(std::string_view keys) {
        Ref<TQVImage> image = TQVImage::New();
        image->Load(J(keys));
        // Each call builds a new image but uses the fixture's single run context, so anything the
        // run keeps, such as a file already read, is shared by all calls in one test.
        return image->GenerarRenderizable(run_.Context());
    }

    // DATOS.LOGO names the relative file written in SetUp, and DATOS.PAIS drives the conditions
    // and colour formulas.
    ObjectRunContext run_{R"({"DataVar":{"DATOS":{"LOGO":"logo.png","PAIS":"ES"}}})"};
    fs::path previous_;
    fs::path dir_;
};

TEST_F(TQVImageRunTest, RecordHasItsKeysInOrderWithTheFileAsADataUri) {
    // The decimal-comma strings "20,5" and "0,5" read as 20.5 and 0.5, a negative left padding
    // comes out as 0.0, and the upper-case border formula comes out lower-case.
    const Value record = Record(
        R"j({"cId":"I2","nLeft":1,"nTop":2,"nWidth":30,"nHeight":"20,5","nZIndex":6,"cSource":"DATOS.LOGO",)j"
        R"j("cFit":"cover","lKeepRatio":0,"cBackgroundColor":"transparent","cBorderColorFormula":"\"#00AA00\"",)j"
        R"j("lBorderTop":true,"nBorderWidth":0.2,"nRounded":3,"nRotation":180,"nOpacity":0.9,"nShadowSize":1,)j"
        R"j("nShadowTransparency":10,"cShadowColorFormula":"IIf(DATOS.PAIS == \"ES\", \"#111111\", \"\")",)j"
        R"j("nPaddingLeft":-1,"nPaddingTop":"0,5"})j");
    // The expected data URI is built from the same bytes, so its mime and payload follow from the
    // file's content; lKeepRatio 0 gives false.
    EXPECT_EQ(JsonEncode(record),
              R"({"id":"I2","tipo":"imagen","x":1,"y":2,"ancho":30,"alto":20.5,"dataUri":")" +
                  ("data:image/png;base64," + Base64Encode(kPngBytes)) +
                  R"(","mime":"image/png","error":"","ajuste":"cover","mantenerProporcion":false,)"
                  R"("colorFondo":"transparent","colorBorde":"#00aa00","grosorBorde":0.2,"bordeSuperior":true,)"
                  R"("bordeDerecho":false,"bordeInferior":false,"bordeIzquierdo":false,"redondeo":3,"rotacion":180,)"
                  R"("opacidad":0.9,"sombraTamano":1,"sombraTransparencia":10,"sombraColor":"#111111","zIndex":6,)"
                  R"("paddingSuperior":0.5,"paddingDerecho":0,"paddingInferior":0,"paddingIzquierdo":0.0})");
    // No warnings, because the shadow formula gives a colour when DATOS.PAIS is ES.
    EXPECT_EQ(run_.Warnings(), "[]");
}

TEST_F(TQVImageRunTest, TheSourceIsEvaluatedThenResolved) {
    const std::string dataUri = "data:image/gif;base64,R0lGODlh";  // "GIF89a"
    struct Row {
        const char* id;
        std::string keys;
        std::string dataUri;  // "" when no image
    };
    // A quoted file name is read like a file named by the data, and a formula that gives a data
    // URI passes it through. With source type DATOS there is no image although the file exists,
    // and a blank source is not evaluated.
    const Row rows[] = {
        {"file named by the data", R"({"cSource":"DATOS.LOGO"})", "data:image/png;base64," + Base64Encode(kPngBytes)},
        {"file named by a literal", R"({"cSource":"\"logo.png\""})", "data:image/png;base64," + Base64Encode(kPngBytes)},
        {"data uri from a formula", R"({"cSource":"\"data:image/gif;base64,R0lGODlh\""})", dataUri},
        {"datos never reads the file", R"({"cSource":"DATOS.LOGO","cSourceType":"DATOS"})", ""},
        {"missing file", R"({"cSource":"\"nowhere.png\""})", ""},
        {"empty source", R"({"cSource":""})", ""},
        {"blank source, not evaluated", R"({"cSource":"   "})", ""},
        {"formula error", R"j({"cSource":"Nada(1)"})j", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const Value record = Record(row.keys);
        EXPECT_EQ(ValueString(HGet(record, "dataUri")), row.dataUri);
        // Each failing row gives an empty dataUri and the same error text, and tipo stays imagen,
        // so the record is still produced.
        EXPECT_EQ(ValueString(HGet(record, "error")), row.dataUri.empty() ? "Imagen no disponible" : "");
        EXPECT_EQ(ValueString(HGet(record, "tipo")), "imagen");
    }
}

TEST_F(TQVImageRunTest, AFileIsReadOncePerRunAndName) {
    Ref<TQVImage> image = TQVImage::New();
    image->Load(J(R"({"cSource":"DATOS.LOGO"})"));
    const std::string png = "data:image/png;base64," + Base64Encode(kPngBytes);
    EXPECT_EQ(ValueString(HGet(image->GenerarRenderizable(run_.Context()), "dataUri")), png);
    // With the file deleted, the next call can only succeed by using the read this run already
    // made.
    fs::remove("logo.png");
    // The same run (its context) still has the image; another run reads the file again.
    EXPECT_EQ(ValueString(HGet(image->GenerarRenderizable(run_.Context()), "dataUri")), png);
    // A new context has no earlier read, so with the file gone it reports the error.
    ObjectRunContext other(R"({"DataVar":{"DATOS":{"LOGO":"logo.png"}}})");
    EXPECT_EQ(ValueString(HGet(image->GenerarRenderizable(other.Context()), "error")), "Imagen no disponible");
}

// A table's image cell builds its records from a prototype: each row carries its own placement and
// source, never an earlier row's, and the same record as an image outside a table.
TEST_F(TQVImageRunTest, ATableCellsRecordCarriesOnlyItsOwnRowsValues) {
    Ref<TObjectBase> table = TObjectBase::New();
    table->cType = Value("TTable");
    const Value keys = J(R"({"cSource":"DATOS.LOGO","cFit":"cover","lBorderTop":true,"nRounded":2,"nPaddingLeft":1})");
    // The parent is a plain object whose cType is TTable, which makes this image a table cell
    // built from one loaded prototype.
    Ref<TQVImage> cell = TQVImage::New(Value(table));
    cell->Load(keys);
    struct Row {
        const char* logo;
        const char* id;
        int64_t x, y, z;
        const char* height;
    };
    const Row rows[] = {
        {"logo.png", "c_1", 1, 2, 6, "20,5"},
        {"nowhere.png", "c_2", 3, 4, 7, "21"},
        {"data:image/gif;base64,R0lGODlh", "c_3", 5, 6, 8, "22"},
        {"logo.png", "c_4", 7, 8, 9, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // Each row gets a new run, so each row's DATOS.LOGO is read fresh; across the rows it is a
        // file, a missing file, a data URI and the file again.
        ObjectRunContext run(R"({"DataVar":{"DATOS":{"LOGO":")" + std::string(row.logo) + R"("}}})");
        Ref<TQVImage> alone = TQVImage::New();
        alone->Load(keys);
        // The cell and the stand-alone image get identical placement from the row, so any
        // difference in their records would come from state the cell kept.
        for (TQVImage* image : {cell.get(), alone.get()}) {
            image->cId = Value(row.id);
            image->nLeft = Value(row.x);
            image->nTop = Value(row.y);
            image->nWidth = Value(row.x * 10);
            image->nHeight = Value(row.height);
            image->nZIndex = Value(row.z);
        }
        // Equal records show the cell carries nothing from an earlier row, including c_4's empty
        // height after c_3's value.
        EXPECT_EQ(JsonEncode(cell->GenerarRenderizable(run.Context())),
                  JsonEncode(alone->GenerarRenderizable(run.Context())));
    }
}

TEST_F(TQVImageRunTest, AnImageThatDoesNotTakePartGivesNothing) {
    // The condition is false because PAIS is ES, so GenerarRenderizable returns nil and the run
    // records the reason.
    EXPECT_TRUE(Record(R"({"cCondition":"DATOS.PAIS == \"FR\"","cSource":"DATOS.LOGO"})").IsNil());
    EXPECT_EQ(run_.Reasons(), std::vector<std::string>{"condicion falsa"});
}

}  // namespace
}  // namespace tarnik
