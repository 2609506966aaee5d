// TQVEngine data intake: variables and their changes, detail fields and records, name and value
// normalisation, the inferred field descriptions, the diagnostics and the input record.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "core/datetime.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TConectorDatosReg.h"
#include "engine/TQVEngine.h"

using namespace tarnik;

namespace {

// A hash of the given pairs, in order.
Value Fields(std::initializer_list<std::pair<std::string, Value>> pairs) {
    Value h = Value::NewHash();
    for (const auto& [k, v] : pairs) h.AsHash().Set(k, v);
    return h;
}

// An engine with an open job on an empty template.
// The detail rows as one list, each read as a run reads it (the store is not handed out).
std::string RowsJson(const TFilasDetalle& rows) {
    Value list = Value::NewArray();
    // Row counts rows of the store from 0, while Value arrays are read from 1 with At, as the
    // tests below do.
    for (int64_t i = 0; i < rows.Len(); ++i) list.AsArray().Append(rows.Row(i));
    return JsonEncode(list);
}

// An empty object as template registers no used variables, so nothing is reported missing. Sends
// are taken only while this job is open.
Ref<TQVEngine> OpenEngine() {
    Ref<TQVEngine> e = TQVEngine::New();
    e->SetPlantillaContent(Value("{}"));
    e->OpenJob();
    return e;
}

}  // namespace

// Change indexes are taken as whole numbers: 3.7 becomes 3, while a negative number or a string
// gives 0. The group matches in any case, and each change is kept in the order sent.
TEST(TQVEngineIntakeTest, VariableChangesDeclareOnceAndKeepTheCurrentValue) {
    Ref<TQVEngine> e = OpenEngine();
    e->SendDataVar(Value("DATOS"), Fields({{"CLIENTE", Value("Cliente API")}}));
    e->SendDataVarAt(Value(1), Value("DATOS"), Fields({{"CLIENTE", Value("Cliente 2")}}));
    e->SendDataVarAt(Value(2), Value("datos"), Fields({{"CLIENTE", Value("Cliente 3")}}));
    e->SendDataVarAt(Value::Double(3.7, 1), Value("DATOS"), Fields({{"PORTES", Value(12)}}));
    e->SendDataVarAt(Value(-4), Value("DATOS"), Fields({{"CLIENTE", Value("x")}}));
    e->SendDataVarAt(Value("9"), Value("DATOS"), Fields({{"CLIENTE", Value("y")}}));
    Value input = e->CloseJob();
    // Each variable is declared once in aStructVar, with type and length read from the first value
    // it gets. "Cliente API" is text of length 11; 12 is numeric of length 2 with no decimals.
    EXPECT_EQ(JsonEncode(HGet(input, "aStructVar")),
              R"([{"grupo":"DATOS","nombre":"CLIENTE","tipo":"texto","longitud":11},)"
              R"({"grupo":"DATOS","nombre":"PORTES","tipo":"numerico","longitud":2,"decimales":0}])");
    // A variable first seen in a change is declared with that value as its current value.
    EXPECT_EQ(JsonEncode(HGet(input, "aRegVar")), R"([["Cliente API",12]])");
    // Every change is kept separately, index first, with the variable named GROUP.FIELD in
    // uppercase. CLIENTE's current value in aRegVar stays "Cliente API" despite the later changes.
    EXPECT_EQ(JsonEncode(HGet(input, "aDataVarChanges")),
              R"([{"nIndiceDetalle":1,"hVariables":{"DATOS.CLIENTE":"Cliente 2"}},)"
              R"({"nIndiceDetalle":2,"hVariables":{"DATOS.CLIENTE":"Cliente 3"}},)"
              R"({"nIndiceDetalle":3,"hVariables":{"DATOS.PORTES":12}},)"
              R"({"nIndiceDetalle":0,"hVariables":{"DATOS.CLIENTE":"x"}},)"
              R"({"nIndiceDetalle":0,"hVariables":{"DATOS.CLIENTE":"y"}}])");
    // The runtime options carry the same changes list under aDataVarChangesRuntime.
    EXPECT_TRUE(ExactEqual(e->hOpcionesRuntime.AsHash().Get("aDataVarChangesRuntime"), e->aDataVarChanges));
}

TEST(TQVEngineIntakeTest, ALaterValueReplacesAVariableUnderAnySpelling) {
    Ref<TQVEngine> e = OpenEngine();
    // Group and field are trimmed and matched without regard to case, so both sends land on one
    // variable.
    e->SendDataVar(Value(" datos "), Fields({{"Cliente", Value("A")}}));
    e->SendDataVar(Value("DATOS"), Fields({{" CLIENTE ", Value(7)}}));
    EXPECT_EQ(e->aStructVar.AsArray().Len(), 1u);
    // The later send replaces the value in the single row of current values.
    EXPECT_EQ(JsonEncode(e->aRegVar), R"([[7]])");
    EXPECT_EQ(HGet(e->aStructVar.AsArray().At(1), "tipo").Str(), "texto");  // first value decides
    // The index maps the uppercase GROUP.FIELD name to the variable's 1-based place in aStructVar.
    EXPECT_EQ(IntegerValue(HGet(e->hStructVarIndex, "DATOS.CLIENTE")), 1);
}

TEST(TQVEngineIntakeTest, FieldNamesAreConvertedOnceAndLoseTheirAccents) {
    struct Case {
        const char* id;
        const char* encoding;
        std::string sent;
        std::string stored;
    };
    // With Windows-1252 input, the name is converted to UTF-8 once. Accented vowels, lower and
    // upper, fold to plain letters, while the eñe and the ordinal sign are kept. Under UTF-8,
    // bytes that are not valid UTF-8 are left exactly as sent.
    const Case cases[] = {
        {"ordinal sign", "WIN", "3_desde_n\xBA*factura*", "3_desde_n\xC2\xBA*factura*"},
        {"ordinal sign in UTF-8", "UTF8", "3_desde_n\xC2\xBA*factura*", "3_desde_n\xC2\xBA*factura*"},
        {"lower vowels", "WIN", "Direcci\xF3n Poblaci\xF3n Tel\xE9" "fono \xE1\xED\xFA\xFC", "Direccion Poblacion Telefono aiuu"},
        {"upper vowels", "WIN", "\xC1\xC9\xCD\xD3\xDA\xDC", "AEIOUU"},
        {"upper vowels in UTF-8", "UTF8", "\xC3\x81\xC3\x89\xC3\x8D\xC3\x93\xC3\x9A\xC3\x9C", "AEIOUU"},
        {"eñe stays", "WIN", "A\xF1o \xD1", "A\xC3\xB1o \xC3\x91"},
        {"invalid UTF-8 kept", "UTF8", "Cami\xF3n", "Cami\xF3n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TQVEngine> e = OpenEngine();
        e->SetInputEncoding(Value(c.encoding));
        e->SendDetalle(Value("LINEAS"), Fields({{c.sent, Value(1)}}));
        // The stored name is read back from the first entry of aStructLine.
        EXPECT_EQ(HGet(e->aStructLine.AsArray().At(1), "nombre").Str(), c.stored);
    }
}

TEST(TQVEngineIntakeTest, NamesAndGroupsFollowTheInputEncodingInForce) {
    // The encoding in force at each send decides how its names are read. The first send is read as
    // Windows-1252, then uppercased and folded into position 1. After SetEncodingUTF8 the same
    // bytes are invalid UTF-8: they are kept unfolded and form a second field at position 2. The
    // valid UTF-8 spelling folds back onto position 1.
    Ref<TQVEngine> e = OpenEngine();
    e->SendDetalle(Value("a\xF1o"), Fields({{"Direcci\xF3n", Value(1)}}));
    e->SetEncodingUTF8();
    e->SendDetalle(Value("a\xF1o"), Fields({{"Direcci\xF3n", Value(2)}}));
    e->SendDetalle(Value("a\xC3\xB1o"), Fields({{"Direcci\xC3\xB3n", Value(3)}}));
    EXPECT_EQ(JsonEncode(e->hStructLineIndex),
              "{\"A\xC3\x91O.DIRECCION\":1,\"A\xD1O.DIRECCI\xD3N\":2}");
    // Each record holds its value at its field's position, so the second record has nil at 1 and
    // its value at 2.
    EXPECT_EQ(RowsJson(*e->aRegLine), "[[1],[null,2],[3]]");
}

TEST(TQVEngineIntakeTest, NamesThatFoldTogetherKeepTheFirstPlaceAndTheLaterValue) {
    Ref<TQVEngine> e = OpenEngine();
    // When two names fold to one, the field keeps the place of the first spelling and takes the
    // later value. Here the accented and the plain Direccion, sent as 1 and 3, give Direccion=3,
    // placed ahead of Otro.
    Value fields = Fields({{"Direcci\xF3n", Value(1)}, {"Otro", Value(2)}, {"Direccion", Value(3)}});
    EXPECT_EQ(JsonEncode(e->NormalizarCamposEntrada(fields)), R"({"Direccion":3,"Otro":2})");
    e->SendDetalle(Value("LINEAS"), fields);
    EXPECT_EQ(RowsJson(*e->aRegLine), "[[3,2]]");
}

// Text values follow the same encoding rule as names. Under Windows-1252, every byte from 1 to 255
// converts to UTF-8 and back unchanged. Text already in UTF-8 is still read as Windows-1252 and
// converted once more. Strings inside nested arrays are stored as sent.
TEST(TQVEngineIntakeTest, TextValuesAreConvertedOnceAndWithoutLoss) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    Value nested = Value::NewArray();
    nested.AsArray().Append(Value("caf\xE9"));

    Ref<TQVEngine> e = OpenEngine();
    e->SendDetalle(Value("L"), Fields({{"A", Value(everyByte)}, {"B", Value("caf\xC3\xA9")}, {"C", nested}}));
    // Variable values, and the values carried by a change, are converted the same way.
    e->SendDataVar(Value("D"), Fields({{"V", Value("\x80")}}));
    e->SendDataVarAt(Value(0), Value("D"), Fields({{"W", Value("\xE9")}}));
    const Value first = e->aRegLine->Row(0);
    const Array& row = first.AsArray();
    EXPECT_EQ(Utf8ToWin1252(row.At(1).Str()), everyByte);
    EXPECT_EQ(row.At(2).Str(), "caf\xC3\x83\xC2\xA9");  // read as Windows-1252, converted once
    EXPECT_EQ(row.At(3).AsArray().At(1).Str(), "caf\xE9");  // nested texts are not touched
    EXPECT_EQ(JsonEncode(e->aRegVar), "[[\"\xE2\x82\xAC\",\"\xC3\xA9\"]]");
    EXPECT_EQ(JsonEncode(HGet(e->aDataVarChanges.AsArray().At(1), "hVariables")), "{\"D.W\":\"\xC3\xA9\"}");

    e->SetEncodingUTF8();
    // After switching to UTF-8, invalid bytes in a value are kept as sent.
    e->SendDetalle(Value("L"), Fields({{"A", Value("\xFF\xC3 ok")}}));
    EXPECT_EQ(e->aRegLine->Row(1).AsArray().At(1).Str(), "\xFF\xC3 ok");
}

TEST(TQVEngineIntakeTest, FieldDescriptionsComeFromTheFirstValue) {
    struct Case {
        const char* id;
        Value value;
        std::string description;
    };
    const Case cases[] = {
        {"text", Value("abc"), R"("tipo":"texto","longitud":3)"},
        {"empty text", Value(""), R"("tipo":"texto","longitud":0)"},
        {"multi-byte text", Value("\xC3\xB1"), R"("tipo":"texto","longitud":2)"},
        {"nil", Value(), R"("tipo":"texto")"},
        {"true", Value(true), R"("tipo":"logico","longitud":1)"},
        {"false", Value(false), R"("tipo":"logico","longitud":1)"},
        {"date", MakeDate(2026, 8, 30), R"("tipo":"fecha","longitud":8)"},
        {"empty date", Value::Date(0), R"("tipo":"fecha","longitud":8)"},
        {"integer", Value(100), R"("tipo":"numerico","longitud":3,"decimales":0)"},
        {"one decimal", Value::Double(12.5, 1), R"("tipo":"numerico","longitud":4,"decimales":1)"},
        {"trailing zero", Value::Double(2.5, 2), R"("tipo":"numerico","longitud":4,"decimales":1)"},
        {"three decimals", Value::Double(0.125, 3), R"("tipo":"numerico","longitud":5,"decimales":3)"},
        {"whole double", Value::Double(7.0, 2), R"("tipo":"numerico","longitud":4,"decimales":0)"},
        {"negative", Value::Double(-0.5, 1), R"("tipo":"numerico","longitud":4,"decimales":1)"},
        {"huge", Value::Double(1e300, 0), R"("tipo":"numerico")"},
        {"list", Value::NewArray(), R"("tipo":"texto")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string encoded = JsonEncode(TQVEngine::EstructuraCampo(Value("G"), Value("F"), c.value));
        // Each description must start with group and name, and the rest is checked by substring,
        // so the nil, list and huge cases pin only the type.
        EXPECT_EQ(encoded.rfind(R"({"grupo":"G","nombre":"F",)", 0), 0u);
        EXPECT_NE(encoded.find(c.description), std::string::npos) << encoded;
    }
}

TEST(TQVEngineIntakeTest, RecordsOfSeveralGroupsShareOnePositionalLayout) {
    Ref<TQVEngine> e = OpenEngine();
    // Field positions are shared by all groups and given in order of first appearance: A.X 1, A.Y
    // 2, B.Z 3, C.W 4. A field with an empty name is dropped.
    e->SendDetalle(Value("A"), Fields({{"X", Value(1)}, {"Y", Value(2)}}));
    e->SendDetalle(Value("B"), Fields({{"Z", Value(3)}}));
    e->SendDetalle(Value("A"), Fields({{"Y", Value(4)}, {"", Value(9)}}));
    e->SendDetalleSchema(Value("C"), Fields({{"W", Value("")}}));
    EXPECT_EQ(JsonEncode(e->hStructLineIndex), R"({"A.X":1,"A.Y":2,"B.Z":3,"C.W":4})");
    // A record ends at its last field; declaring a field touches no record received before it.
    Value input = e->CloseJob();
    // The B record holds nil at 1 and 2 before its value at 3, and the second A record has nil
    // where X goes.
    EXPECT_EQ(JsonEncode(HGet(input, "aRegLine")), "[[1,2],[null,null,3],[null,4]]");
    // Row 0 has two elements, so Get(3) reads past its end and gives nil.
    EXPECT_TRUE(e->aRegLine->Row(0).AsArray().Get(3).IsNil());
}

TEST(TQVEngineIntakeTest, ASchemaDeclaresWithoutRecords) {
    Ref<TQVEngine> e = OpenEngine();
    // A schema value only describes the field: the empty text gives type texto with length 0, and
    // no record is added.
    e->SendDetalleSchema(Value("LINEAS"), Fields({{"NOMBRE", Value("")}}));
    Value input = e->CloseJob();
    EXPECT_TRUE(HGet(input, "aRegLine").AsArray().Empty());
    EXPECT_EQ(JsonEncode(HGet(input, "aStructLine")), R"([{"grupo":"LINEAS","nombre":"NOMBRE","tipo":"texto","longitud":0}])");
}

TEST(TQVEngineIntakeTest, ADataDocumentSendsItsGroupsInOrderAndSkipsOtherShapes) {
    Ref<TQVEngine> e = OpenEngine();
    // SendDataDocument takes a hash only. Entries of the wrong shape are skipped one by one: the 7
    // in the LINEAS list, MAL given as a hash or a list, a DataVarAt entry without fields, the
    // bare "x" and the empty VACIO group. A value given as tipo and valor is converted: Fecha with
    // 7/3/2026 becomes a date encoded 20260307, and numero gives 4.
    EXPECT_FALSE(e->SendDataDocument(Value::NewArray()));
    EXPECT_TRUE(e->SendDataDocument(JsonDecode(R"({
        "DetalleVar": {"LINEAS": [{"NOMBRE": "Uno", "PRECIO": 1.5}, 7, {"NOMBRE": "Dos"}], "MAL": {"X": 1}},
        "DataVarAt": [[2, "DATOS", {"CLIENTE": "B"}], [3, "DATOS"], "x"],
        "DetalleSchema": {"LINEAS": {"TALLA": ""}},
        "DataVar": {"DATOS": {"CLIENTE": "A", "FECHA": {"tipo": "Fecha", "valor": "7/3/2026"},
                              "NUM": {"tipo": "numero", "valor": 4}}, "VACIO": {}, "MAL": [1]}})")));
    Value input = e->CloseJob();
    EXPECT_EQ(JsonEncode(HGet(input, "aRegVar")), R"([["A","20260307",4]])");
    EXPECT_TRUE(HGet(input, "aRegVar").AsArray().At(1).AsArray().At(2).IsDate());
    EXPECT_EQ(JsonEncode(HGet(input, "aDataVarChanges")), R"([{"nIndiceDetalle":2,"hVariables":{"DATOS.CLIENTE":"B"}}])");
    Value fields = Value::NewArray();
    for (const Value& field : HGet(input, "aStructLine").AsArray()) fields.AsArray().Append(HGet(field, "nombre"));
    EXPECT_EQ(JsonEncode(fields), R"(["TALLA","NOMBRE","PRECIO"])");  // the schema goes before the records
    // The records keep TALLA's place at 1, so each row starts with nil.
    EXPECT_EQ(JsonEncode(HGet(input, "aRegLine")), R"([[null,"Uno",1.5],[null,"Dos"]])");
}

TEST(TQVEngineIntakeTest, ADataDocumentHandedOverGivesUpItsRecordsAndAHeldOneStaysWhole) {
    const char* text = R"({"DataVar": {"DATOS": {"CLIENTE": "A"}},
        "DetalleVar": {"LINEAS": [{"NOMBRE": "Uno", "PRECIO": 1.5}, {"NOMBRE": "Dos"}]}})";
    // The input comes out the same whether the caller keeps a hold on the document, hands it over
    // with std::move, or passes a temporary. A held document reads the same afterwards, and an
    // inner array still held elsewhere keeps its records.
    Ref<TQVEngine> holder = OpenEngine();
    Value held = JsonDecode(text);
    const Value view = held;  // the caller keeps a hold on the document
    EXPECT_TRUE(holder->SendDataDocument(held));
    EXPECT_EQ(JsonEncode(view), JsonEncode(JsonDecode(text)));

    Ref<TQVEngine> taker = OpenEngine();
    Value handed = JsonDecode(text);
    const Value lines = HGet(HGet(handed, "DetalleVar"), "LINEAS");  // an inner array someone holds
    EXPECT_TRUE(taker->SendDataDocument(std::move(handed)));
    EXPECT_EQ(JsonEncode(lines), R"([{"NOMBRE":"Uno","PRECIO":1.5},{"NOMBRE":"Dos"}])");

    Ref<TQVEngine> owner = OpenEngine();
    EXPECT_TRUE(owner->SendDataDocument(JsonDecode(text)));
    for (TQVEngine* e : {holder.get(), taker.get(), owner.get()}) {
        Value input = e->CloseJob();
        EXPECT_EQ(JsonEncode(HGet(input, "aRegVar")), R"([["A"]])");
        EXPECT_EQ(JsonEncode(HGet(input, "aRegLine")), R"([["Uno",1.5],["Dos"]])");
    }
}

TEST(TQVEngineIntakeTest, ADataDocumentReadInPartsGivesWhatItsDecodedDocumentGives) {
    const char* const documents[] = {
        // "DetalleVar" first, several groups, typed values and entries of other shapes.
        R"({"DetalleVar": {"LINEAS": [{"NOMBRE": "Uno", "ALTA": {"tipo": "fecha", "valor": "7/3/2026"}}, 7, {"NOMBRE": "Dos"}],
                           "OTRAS": [{"X": 1.50, "Y": "\u00f1\ud83d\ude00"}], "MAL": {"X": 1}},
            "DataVarAt": [[2, "DATOS", {"CLIENTE": "B", "DIA": {"tipo": "fecha", "valor": "1/2/2025"}}], [3, "DATOS"], "x"],
            "DetalleSchema": {"LINEAS": {"TALLA": ""}},
            "DataVar": {"DATOS": {"CLIENTE": "A", "FECHA": {"tipo": "Fecha", "valor": "7/3/2026"},
                                  "NUM": {"tipo": "numero", "valor": 4}}, "VACIO": {}, "MAL": [1]}})",
        // "DetalleVar" last, after a key that is not sent.
        R"({"otro": {"x": [1, {"y": null}]}, "DataVar": {"DATOS": {"CLIENTE": "A"}},
            "DetalleVar": {"LINEAS": [{"NOMBRE": "Uno", "PRECIO": 1.5}, {"NOMBRE": "Dos"}]}})",
        // An empty "DetalleVar", and one that is no object.
        R"({"DataVar": {"DATOS": {"CLIENTE": "A"}}, "DetalleVar": {}})",
        R"({"DetalleVar": [[{"NOMBRE": "Uno"}]], "DataVar": {"DATOS": {"CLIENTE": "A"}}})",
        // Repeated keys: the last value, in the place of the first.
        R"({"DetalleVar": {"A": [{"N": 1}], "B": [{"N": 2}], "A": [{"N": 3}], "C": [{"N": 4}], "C": 5},
            "DataVar": {"DATOS": {"CLIENTE": "A"}}, "DataVar": {"DATOS": {"CLIENTE": "B", "CLIENTE": "C"}},
            "DetalleVar": {"B": [{"N": 6}], "A": [{"N": 7}], "B": [{"N": 8}, {"N": 9}]}})",
        "\xEF\xBB\xBF {}  ",
    };
    // Reading the text through JsonReader in chunks, down to one byte, must give exactly the
    // serialised input that sending the decoded document gives. This must hold whatever the key
    // order, repeated keys, values of other shapes, or escapes that fall across chunk edges.
    for (const std::string text : documents) {
        Ref<TQVEngine> decoded = OpenEngine();
        EXPECT_TRUE(decoded->SendDataDocument(JsonDecode(text)));
        // The decoded run sets the expected serialisation, and each chunked run must match it
        // exactly.
        const std::string expected = Serialize(decoded->CloseJob());
        for (size_t chunk : {1, 2, 3, 5, 16, 64, 65536}) {
            SCOPED_TRACE(text + " in chunks of " + std::to_string(chunk));
            Ref<TQVEngine> streamed = OpenEngine();
            // The reader takes a text source and a chunk size. A chunk of 1 splits every
            // multi-byte sequence and escape across reads.
            JsonReader reader(JsonTextSource(text), chunk);
            EXPECT_TRUE(streamed->SendDataDocument(reader));
            EXPECT_EQ(Serialize(streamed->CloseJob()), expected);
        }
    }
}

// A bad text is rejected as a whole: one that is cut, carries extra text or braces, is no object,
// is empty or lacks a comma. SendDataDocument returns false, and the reader reports no read
// failure because the source itself read fine. The closed input equals that of a job that received
// nothing, even when records come before the error.
TEST(TQVEngineIntakeTest, ADataDocumentTextThatIsNoWellFormedObjectSendsNothing) {
    const std::string valid = R"({"DataVar": {"DATOS": {"CLIENTE": "A"}}, "DetalleSchema": {"LINEAS": {"TALLA": ""}},
        "DetalleVar": {"LINEAS": [{"NOMBRE": "Uno"}, {"NOMBRE": "Dos"}, {"NOMBRE": "Tres"}]}})";
    const std::string texts[] = {
        valid.substr(0, valid.find("Dos")),  // cut inside "DetalleVar"
        valid.substr(0, valid.size() - 1),
        valid + " x",
        valid + "}",
        "[" + valid + "]",
        R"("DataVar")",
        "",
        R"({"DataVar": {"DATOS": {"CLIENTE": "A"}}, "DetalleVar": {"LINEAS": [{"NOMBRE": "Uno"} {"NOMBRE": "Dos"}]}})",
    };
    // The serialised input of an untouched job is the baseline that every rejected text must
    // leave.
    const std::string untouched = Serialize(OpenEngine()->CloseJob());
    for (const std::string& text : texts) {
        for (size_t chunk : {1, 7, 65536}) {
            SCOPED_TRACE(text + " in chunks of " + std::to_string(chunk));
            Ref<TQVEngine> e = OpenEngine();
            JsonReader reader(JsonTextSource(text), chunk);
            EXPECT_FALSE(e->SendDataDocument(reader));
            EXPECT_FALSE(reader.ReadFailed());
            EXPECT_EQ(Serialize(e->CloseJob()), untouched);
        }
    }
    // A text whose reading fails past its first records.
    Ref<TQVEngine> e = OpenEngine();
    // The source is called with an offset and a buffer and returns the bytes it gave, or -1. It
    // fails at the offset of Tres, after the earlier records were served.
    JsonReader broken([&](uint64_t offset, std::span<char> out) -> std::ptrdiff_t {
        const uint64_t readable = valid.find("Tres");
        if (offset >= readable) return -1;
        // Each read is cut short at the failing offset, so no byte past it is served.
        return JsonTextSource(valid)(offset, out.first(std::min<uint64_t>(out.size(), readable - offset)));
    }, 16);
    // A failing read is rejected like bad text, but the reader does report the read failure, and
    // nothing already read stays in the job.
    EXPECT_FALSE(e->SendDataDocument(broken));
    EXPECT_TRUE(broken.ReadFailed());
    EXPECT_EQ(Serialize(e->CloseJob()), untouched);
}

TEST(TQVEngineIntakeTest, SendsOutsideAJobOrWithoutGroupOrFieldsAreIgnored) {
    // Sends before a job is open are ignored.
    Ref<TQVEngine> e = TQVEngine::New();
    e->SendDataVar(Value("DATOS"), Fields({{"A", Value(1)}}));
    e->SendDetalle(Value("L"), Fields({{"A", Value(1)}}));
    EXPECT_TRUE(e->aStructVar.AsArray().Empty());
    EXPECT_EQ(e->aRegLine->Len(), 0);

    e->SetPlantillaContent(Value("{}"));
    e->OpenJob();
    // Empty, blank and nil groups are ignored by each of the four sends.
    const Value badGroups[] = {Value(""), Value("   "), Value()};
    for (const Value& group : badGroups) {
        e->SendDataVar(group, Fields({{"A", Value(1)}}));
        e->SendDataVarAt(Value(0), group, Fields({{"A", Value(1)}}));
        e->SendDetalleSchema(group, Fields({{"A", Value(1)}}));
        e->SendDetalle(group, Fields({{"A", Value(1)}}));
    }
    // Fields that are not a hash, and field names that are empty or blank, are ignored as well.
    e->SendDataVar(Value("D"), Value("A=1"));
    e->SendDetalle(Value("D"), Value::NewArray());
    e->SendDataVar(Value("D"), Fields({{"", Value(1)}, {"  ", Value(2)}}));
    e->SendDataVarAt(Value(0), Value("D"), Fields({{"  ", Value(2)}}));
    EXPECT_TRUE(e->aStructVar.AsArray().Empty());
    EXPECT_TRUE(e->aDataVarChanges.AsArray().Empty());
    EXPECT_TRUE(e->aStructLine.AsArray().Empty());
    EXPECT_EQ(e->aRegLine->Len(), 0);

    // Data sent, then the job opened again: gone. After CloseJob nothing more is taken.
    e->SendDataVar(Value("D"), Fields({{"A", Value(1)}}));
    // Opening the job again discards what was sent before.
    e->OpenJob();
    EXPECT_TRUE(e->aStructVar.AsArray().Empty());
    e->CloseJob();
    // After CloseJob the job is no longer open, so this send is ignored.
    e->SendDataVar(Value("D"), Fields({{"A", Value(1)}}));
    EXPECT_TRUE(e->aStructVar.AsArray().Empty());
}

TEST(TQVEngineIntakeTest, DiagnosticsMeasureDetailRecordsOnly) {
    Ref<TQVEngine> e = OpenEngine();
    // With measuring on, only detail records count. Five records of one value each give nRecords 5
    // and nValues 5, and the variables sent afterwards add nothing.
    e->SetInputDiagnostics(Value(true));
    for (int i = 0; i < 5; ++i) e->SendDetalle(Value("L"), Fields({{"N", Value(i)}}));
    e->SendDataVar(Value("D"), Fields({{"A", Value(1)}, {"B", Value(2)}}));
    Value d = e->GetInputDiagnostics();
    EXPECT_EQ(IntegerValue(HGet(d, "nRecords")), 5);
    EXPECT_EQ(IntegerValue(HGet(d, "nValues")), 5);
    EXPECT_GE(HGet(d, "nNormalizeMs").AsDouble(), 0.0);
    EXPECT_GE(HGet(d, "nAccumulateMs").AsDouble(), 0.0);
    d.AsHash().Set("nRecords", Value(99));  // a copy
    EXPECT_EQ(IntegerValue(HGet(e->hInputDiagnostics, "nRecords")), 5);

    e->SetInputDiagnostics(Value(1));  // only the logical true switches measuring on
    e->SendDetalle(Value("L"), Fields({{"N", Value(1)}}));
    // Setting the switch again resets every counter and timing to zero, and with measuring off the
    // record sent is not counted.
    EXPECT_EQ(JsonEncode(e->GetInputDiagnostics()), R"({"nNormalizeMs":0.0,"nAccumulateMs":0.0,"nRecords":0,"nValues":0})");
}

TEST(TQVEngineIntakeTest, TheInputRecordSharesTheEngineBuffers) {
    // CloseJob returns the input record, whose buffers are the engine's own.
    Ref<TQVEngine> e = TQVEngine::New();
    e->SetPlantillaContent(Value(R"({"aObjects":[{"cText":"DATOS.CLIENTE + DATOS.IMPORTE"}]})"));
    e->OpenJob();
    Value empty = e->CloseJob();
    EXPECT_EQ(JsonEncode(HGet(empty, "aRegVar")), "[]");  // no variables: no variables' record
    // The engine opens a new job after closing one.
    e->OpenJob();
    e->SendDataVar(Value("DATOS"), Fields({{"CLIENTE", Value("C")}}));
    e->SendDetalle(Value("L"), Fields({{"A", Value(1)}}));
    Value input = e->CloseJob();
    EXPECT_FALSE(e->lJobAbierto);
    std::vector<std::string> keys;
    for (const Hash::Entry& entry : input.AsHash()) keys.emplace_back(entry.key.Str());
    // The input keys come in this fixed order.
    EXPECT_EQ(keys, (std::vector<std::string>{"cPlantilla", "aStructVar", "aRegVar", "aDataVarChanges", "aStructLine",
                                              "aRegLine", "aUsedVar", "aMissingVar", "hAskStrings", "hOpcionesRuntime"}));
    EXPECT_EQ(HGet(input, "cPlantilla").Str(), "");
    // Each listed entry must be exactly the engine's buffer; aRegLine is compared with the store's
    // shared rows.
    for (auto [key, buffer] : {std::pair{"aStructVar", e->aStructVar}, {"aRegVar", e->aRegVar},
                               {"aDataVarChanges", e->aDataVarChanges}, {"aStructLine", e->aStructLine},
                               {"aRegLine", e->aRegLine->Shared()}, {"hOpcionesRuntime", e->hOpcionesRuntime}}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(ExactEqual(HGet(input, key), buffer));
    }
    // aUsedVar comes from the template analysed when the job opened. aMissingVar keeps the used
    // names no value was sent for, here only DATOS.IMPORTE.
    EXPECT_EQ(JsonEncode(HGet(input, "aUsedVar")), R"(["DATOS.CLIENTE","DATOS.IMPORTE"])");
    EXPECT_EQ(JsonEncode(HGet(input, "aMissingVar")), R"(["DATOS.IMPORTE"])");
    // The rows handed out are the engine's input: a host that changes them changes what runs.
    HGet(input, "aRegLine").AsArray().At(1).AsArray().At(1) = Value(5);
    HGet(input, "aRegLine").AsArray().Append(Value::NewArray());
    // The appended row counts in the store, which now holds two rows.
    EXPECT_EQ(e->aRegLine->Len(), 2);
    EXPECT_EQ(RowsJson(*e->aRegLine), "[[5],[]]");
    // Calling CloseJob again returns the same rows the host changed.
    EXPECT_TRUE(ExactEqual(HGet(e->CloseJob(), "aRegLine"), HGet(input, "aRegLine")));
}

TEST(TQVEngineIntakeTest, TheConnectorServesTheInputAsTyped) {
    Ref<TQVEngine> e = OpenEngine();
    // CrearConector serves the input to a run. With nil it takes every detail record; with a list
    // it takes only those rows.
    Ref<TConectorDatosReg> none = e->CrearConector(Value());
    EXPECT_EQ(none->GetTotalLine(), 0);
    e->SendDataVar(Value("DATOS"), Fields({{"CLIENTE", Value("ACME")}}));
    e->SendDetalle(Value("LINEAS"), Fields({{"IMPORTE", Value::Double(12.5, 1)}}));
    e->SendDetalle(Value("LINEAS"), Fields({{"IMPORTE", Value(3)}, {"NOTA", Value("x")}}));
    Ref<TConectorDatosReg> all = e->CrearConector(Value());
    EXPECT_EQ(all->GetTotalLine(), 2);
    EXPECT_EQ(all->GetVarValue(Value("DATOS.CLIENTE")).Str(), "ACME");
    // Each detail record comes as a hash keyed GROUP.FIELD over every declared field, with null
    // where the record has no value, as for NOTA in the first.
    EXPECT_EQ(JsonEncode(all->GetRegistrosDetalle()),
              R"([{"LINEAS.IMPORTE":12.5,"LINEAS.NOTA":null},{"LINEAS.IMPORTE":3,"LINEAS.NOTA":"x"}])");
    Value first = Value::NewArray();
    first.AsArray().Append(e->aRegLine->Row(1));
    // A list holding only the first row gives a connector with one line.
    EXPECT_EQ(e->CrearConector(first)->GetTotalLine(), 1);
    // Each connector is ended once the checks are done with it.
    all->End();
    none->End();
}
