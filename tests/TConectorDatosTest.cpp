// TConectorDatos: loading data documents, the variables and detail records derived from them,
// the rewriting of older numeric pictures, and documents of the wrong shape.
#include "engine/TConectorDatos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/file.h"
#include "core/json.h"
#include "core/value_ops.h"

using namespace tarnik;

namespace {

// A connector over a document given as JSON text, loaded through a file as a host would.
class TConectorDatosTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX suffix in place and creates a unique directory; the ASSERT
        // stops the test if that fails.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnik_conector_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Removes the directory and all files the test wrote.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string PathOf(std::string_view name) const { return dir_ + "/" + std::string(name); }

    Ref<TConectorDatos> Load(std::string_view json) {
        // Every Load writes the same file name, so a later call overwrites the earlier document
        // before the next connector reads it.
        const std::string path = PathOf("datos.json");
        EXPECT_TRUE(WriteFile(path, json));
        Ref<TConectorDatos> connector = TConectorDatos::New(Value(path));
        connector->Create();
        return connector;
    }

    std::string dir_;
};

// The document with one "OMEM_PICTURES" group holding the given values, after normalisation.
Value NormalisedPictures(std::string_view picturesJson) {
    // Wraps the given JSON as DataVar.OMEM_PICTURES, the only place the rewriting touches.
    Value doc = JsonDecode(std::string(R"({"DataVar":{"OMEM_PICTURES":)") + std::string(picturesJson) + "}}");
    // The result is the given document itself, changed in place, as the identity check shows.
    Value out = TConectorDatos::New()->NormalizarDatosRuntime(doc);
    EXPECT_TRUE(ExactEqual(out, doc));  // rewritten in place
    return doc.AsHash().Get("DataVar").AsHash().Get("OMEM_PICTURES");
}

}  // namespace

TEST(TConectorDatosPictures, OlderNumericPicturesBecomeEditPictures) {
    struct Row {
        std::string_view given;  // a JSON value
        std::string_view normalised;
    };
    // "#" becomes "9" behind "@E ". With a "." the commas stay ("###.###,##" gives "@E
    // 999.999,99"); without one they are removed ("##,##" gives "@E 9999"). Only text values are
    // rewritten.
    const Row rows[] = {
        {R"("###.###,##")", R"("@E 999.999,99")"},
        {R"("#,##.##")", R"("@E 9,99.99")"},
        {R"("##,##")", R"("@E 9999")"},      // without "." the commas go
        {R"("-&&9.99")", R"("@E 9999.99")"},  // "-" and "&" become digits too
        {R"("  ##.## ")", R"("@E 99.99")"},   // read trimmed
        {R"("@E 999.99")", R"("@E 999.99")"},  // already an edit picture
        {R"("#0.00")", R"("#0.00")"},          // "0" is no picture character
        {R"("-,.")", R"("-,.")"},              // no digit placeholder
        {R"("")", R"("")"},
        {"999", "999"},                        // only texts are pictures
        {"null", "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        Value pictures = NormalisedPictures(std::string(R"({"P":)") + std::string(row.given) + "}");
        EXPECT_EQ(JsonEncode(pictures.AsHash().Get("P")), row.normalised);
    }
}

TEST(TConectorDatosPictures, TypedPictureKeepsItsHashAndOtherKeys) {
    // Only "valor" is rewritten and "nLongitud" is kept. A hash without "valor" is left alone.
    Value pictures = NormalisedPictures(R"({"IMPORTE":{"tipo":"texto","valor":"###,##","nLongitud":6},"SIN":{"tipo":"texto"}})");
    EXPECT_EQ(JsonEncode(pictures), R"({"IMPORTE":{"tipo":"texto","valor":"@E 99999","nLongitud":6},"SIN":{"tipo":"texto"}})");
}

TEST(TConectorDatosPictures, OnlyThePicturesGroupOfAHashDocumentChanges) {
    Ref<TConectorDatos> connector = TConectorDatos::New();
    // Left unchanged: a picture in another DataVar group, an OMEM_PICTURES entry that is text, and
    // a top-level OMEM_PICTURES.
    Value doc = JsonDecode(R"({"DataVar":{"DATOS":{"MASCARA":"##.##"},"OMEM_PICTURES":"##.##"},"OMEM_PICTURES":{"P":"##.##"}})");
    const std::string before = JsonEncode(doc);
    connector->NormalizarDatosRuntime(doc);
    EXPECT_EQ(JsonEncode(doc), before);
    // A document that is not a hash comes back as a new empty hash.
    for (const Value& notAHash : {Value(), Value("datos"), JsonDecode("[1]")}) {
        Value out = connector->NormalizarDatosRuntime(notAHash);
        ASSERT_TRUE(out.IsHash());
        EXPECT_TRUE(out.AsHash().Empty());
    }
}

TEST_F(TConectorDatosTest, VariablesComeFromDataFirstRecordAndFormulas) {
    // Typed values give their "valor", and a hash without one is kept whole (NOTA). Only the first
    // detail group's first record is used, so DATOS.TOTAL stays 12.50, not 99. UserVar and AcumVar
    // entries become "VAR." and "SUM." names holding their formula text; an entry without a hash
    // or formula gives "".
    Ref<TConectorDatos> c = Load(R"({
        "DataVar": {"DATOS": {"CLIENTE": {"tipo": "texto", "valor": "Ana"}, "TOTAL": 12.50, "NOTA": {"tipo": "texto"}},
                    "OMEM_PICTURES": {"IMPORTE": "#.###,##"}},
        "DetalleVar": {"LINEAS": [{"NOMBRE": {"valor": "Tornillo"}, "CANT": 3}, {"NOMBRE": "Tuerca", "CANT": 5}],
                       "DATOS": [{"TOTAL": 99}]},
        "UserVar": {"IVA": {"formula": "DATOS.TOTAL * 0.21"}, "RARA": "no es un hash", "SINFORMULA": {}},
        "AcumVar": {"SUMA": {"formula": "LINEAS.CANT"}}})");
    EXPECT_EQ(JsonEncode(c->GetVariables()),
              R"({"DATOS.CLIENTE":"Ana","DATOS.TOTAL":12.50,"DATOS.NOTA":{"tipo":"texto"},)"
              R"("OMEM_PICTURES.IMPORTE":"@E 9.999,99","LINEAS.NOMBRE":"Tornillo","LINEAS.CANT":3,)"
              R"("VAR.IVA":"DATOS.TOTAL * 0.21","VAR.RARA":"","VAR.SINFORMULA":"","SUM.SUMA":"LINEAS.CANT"})");
    // Built anew on every call.
    EXPECT_FALSE(ExactEqual(c->GetVariables(), c->GetVariables()));
}

TEST_F(TConectorDatosTest, FirstRecordFieldReplacesSameNamedDataVariable) {
    // The first record's value replaces "cabecera" under the same key.
    Ref<TConectorDatos> c = Load(R"({"DataVar": {"LINEAS": {"NOMBRE": "cabecera"}},
                                    "DetalleVar": {"LINEAS": [{"NOMBRE": "primera"}, {"NOMBRE": "segunda"}]}})");
    EXPECT_EQ(JsonEncode(c->GetVariables()), R"({"LINEAS.NOMBRE":"primera"})");
}

TEST_F(TConectorDatosTest, OnlyTheFirstDetailGroupWithRecordsIsServed) {
    // Passed over: VACIO (no hash with a named field), NOLISTA (not a list) and the empty group
    // name. In PRIMERO the typed value is unwrapped, the empty key and the element 7 are dropped,
    // and SEGUNDO and "detalle" are never reached.
    Ref<TConectorDatos> c = Load(R"({"DetalleVar": {
        "VACIO": [1, "x", {}, {"": 4}],
        "NOLISTA": {"A": 1},
        "": [{"A": 1}],
        "PRIMERO": [{"A": {"tipo": "numerico", "valor": 1}, "": 9, "B": "b"}, 7, {"A": 2}],
        "SEGUNDO": [{"A": 3}]},
        "detalle": [{"X": 1}]})");
    EXPECT_EQ(JsonEncode(c->GetRegistrosDetalle()), R"([{"PRIMERO.A":1,"PRIMERO.B":"b"},{"PRIMERO.A":2}])");
}

TEST_F(TConectorDatosTest, AlternativeListsServeTheirRecordsUnchanged) {
    struct Row {
        std::string_view name;
        std::string_view doc;
        std::string_view records;
    };
    // When DetalleVar serves nothing, the first key present in a fixed key order holding an array
    // is used, even an empty one. lineasTabla wins over registros although it comes later in the
    // document, and a text value such as LINEAS_TABLA is passed over. Non-hash elements are
    // dropped, and the hashes are served unchanged.
    const Row rows[] = {
        {"detalle", R"({"DetalleVar": {"LINEAS": [{}]}, "detalle": [{"X": {"valor": 1}}, 5, {"Y": 2}]})",
         R"([{"X":{"valor":1}},{"Y":2}])"},
        {"order of the keys", R"({"registros": [{"R": 1}], "lineasTabla": [{"L": 1}]})", R"([{"L":1}])"},
        {"first list wins even empty", R"({"LINEAS_TABLA": "x", "detalleTabla": [], "DETALLE": [{"D": 1}]})", "[]"},
        {"none", R"({"DetalleVar": "x", "detalle": {"X": 1}})", "[]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<TConectorDatos> c = Load(row.doc);
        EXPECT_EQ(JsonEncode(c->GetRegistrosDetalle()), row.records);
    }
    // The alternative list's hashes are the document's own, and its first one lends its fields
    // to the variables as they stand.
    Ref<TConectorDatos> c = Load(R"({"detalle": [{"X": 1}]})");
    Value record = c->GetRegistrosDetalle().AsArray().At(1);
    // Identity: the served record is the document's own hash, not a copy.
    EXPECT_TRUE(ExactEqual(record, c->GetData().AsHash().Get("detalle").AsArray().At(1)));
    EXPECT_EQ(JsonEncode(c->GetVariables()), R"({"X":1})");
}

TEST_F(TConectorDatosTest, UnreadableOrNonHashDocumentsGiveNoData) {
    struct Row {
        std::string_view name;
        std::string_view content;
    };
    // Empty files, text that is not JSON, and JSON whose top value is not a hash all leave an
    // empty document.
    const Row rows[] = {
        {"empty", ""}, {"not JSON", "datos: 1"}, {"array", R"([{"DataVar": {}}])"},
        {"text", R"("DataVar")"}, {"number", "42"}, {"only blanks", " \r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<TConectorDatos> c = Load(row.content);
        ASSERT_TRUE(c->GetData().IsHash());
        EXPECT_TRUE(c->GetData().AsHash().Empty());
        EXPECT_TRUE(c->GetVariables().AsHash().Empty());
        EXPECT_TRUE(c->GetRegistrosDetalle().AsArray().Empty());
    }
    // A missing file, an empty path, a path that is not text and a directory all load nothing.
    for (const Value& path : {Value(PathOf("no-existe.json")), Value(""), Value(12), Value(dir_)}) {
        SCOPED_TRACE(JsonEncode(path));
        Ref<TConectorDatos> c = TConectorDatos::New(path);
        c->Create();
        EXPECT_TRUE(c->GetData().AsHash().Empty());
    }
}

TEST_F(TConectorDatosTest, WrongShapesAreSkippedAndWellFormedPartsKept) {
    // Skipped: a group that is text or a list, an empty group or field name, a non-hash detail
    // element, a UserVar that is not a hash, and an empty AcumVar name. The numeric formula 5
    // becomes the text "5".
    Ref<TConectorDatos> c = Load(R"({
        "DataVar": {"MAL": "texto", "LISTA": [1, 2], "": {"A": 1}, "BIEN": {"A": 1, "": 2}},
        "DetalleVar": {"MAL": "texto", "BIEN": ["x", {"C": 1}]},
        "UserVar": ["no", "es", "hash"],
        "AcumVar": {"": {"formula": "1"}, "T": {"formula": 5}}})");
    EXPECT_EQ(JsonEncode(c->GetVariables()), R"({"BIEN.A":1,"BIEN.C":1,"SUM.T":"5"})");
    EXPECT_EQ(JsonEncode(c->GetRegistrosDetalle()), R"([{"BIEN.C":1}])");
}

TEST_F(TConectorDatosTest, CutOffJsonKeepsItsCompletedMembers) {
    // The parse keeps the finished DataVar member; the truncated DetalleVar yields nothing.
    Ref<TConectorDatos> c = Load(R"({"DataVar": {"DATOS": {"A": 1}}, "DetalleVar": {"L": [{"X": )");
    EXPECT_EQ(JsonEncode(c->GetVariables()), R"({"DATOS.A":1})");
}

TEST_F(TConectorDatosTest, EndReleasesTheDocumentAndStaysUsable) {
    const std::string path = PathOf("uno.json");
    ASSERT_TRUE(WriteFile(path, R"({"DataVar": {"DATOS": {"A": 1}}})"));
    Ref<TConectorDatos> c = TConectorDatos::New();
    // SetRuta returns the connector, so Create can be chained.
    c->SetRuta(Value(path)).Create();
    Value handedOut = c->GetData();
    // End empties cRuta and the document but leaves the Value handed out before unchanged.
    c->End();
    EXPECT_EQ(c->cRuta, "");
    EXPECT_TRUE(c->GetData().AsHash().Empty());
    EXPECT_EQ(JsonEncode(handedOut), R"({"DataVar":{"DATOS":{"A":1}}})");  // not cleared
    c->SetRuta(Value(path)).Create();
    EXPECT_EQ(JsonEncode(c->GetVariables()), R"({"DATOS.A":1})");
    // A path that is not text leaves cRuta empty.
    c->SetRuta(Value(3));
    EXPECT_EQ(c->cRuta, "");
    EXPECT_TRUE(c->HasMethod("GetData"));
    EXPECT_TRUE(c->HasMethod("End"));
}
