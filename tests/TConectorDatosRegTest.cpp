// TConectorDatosReg: field structures and rows in, typed values, the cached variables and detail
// records of all groups, the line cursor, and input of the wrong shape.
#include "engine/TConectorDatosReg.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/json.h"
#include "core/value_ops.h"

using namespace tarnik;

namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

// The pieces joined (appended one by one, which keeps release builds free of a spurious
// overlap warning on concatenated temporaries).
std::string Cat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view piece : pieces) out.append(piece);
    return out;
}

// Encodes one top-level key of the connector's data document as JSON text, so a test can compare a
// whole subtree with one string. The expected strings rely on hashes keeping their keys in
// insertion order.
std::string DocPart(const Ref<TConectorDatosReg>& c, std::string_view key) {
    return JsonEncode(c->GetData().AsHash().Get(key));
}

// An invoice's input as the engine collects it: two variables, and detail lines of two groups
// sharing one structure (a row of one group holds nil in the other's columns).
Ref<TConectorDatosReg> Invoice() {
    Ref<TConectorDatosReg> c = TConectorDatosReg::New();
    c->Create();
    // The first row gives DATOS.CLIENTE the value "Ana" and LINEAS.NOMBRE the value "cabecera".
    // Later tests show that the first detail record replaces "cabecera".
    c->SendDataVar(J(R"([{"grupo":"DATOS","nombre":"CLIENTE","tipo":"texto","longitud":3},
                        {"grupo":"LINEAS","nombre":"NOMBRE","tipo":"texto","longitud":8}])"),
                   J(R"([["Ana","cabecera"]])"));
    // Three rows over two groups: the third row is nil in both LINEAS columns, and only the third
    // row has a PORTES.IMPORTE value (7.5). NOMBRE names no group and lands in LINEAS, as the
    // expected records show.
    c->SendDataLine(J(R"([{"grupo":"LINEAS","nombre":"NOMBRE","tipo":"texto"},
                         {"grupo":"LINEAS","nombre":"CANT","tipo":"numerico","longitud":1,"decimales":0},
                         {"grupo":"PORTES","nombre":"IMPORTE","tipo":"numerico"}])"),
                    J(R"([["Tornillo",3,null],["Tuerca",5,null],[null,null,7.5]])"));
    return c;
}

}  // namespace

TEST(TConectorDatosRegTest, DefinitionsAreNormalised) {
    struct Row {
        std::string_view received;
        std::string_view normalised;  // "" when the definition is dropped
    };
    // The dotted prefix wins over an explicit group ("CLIENTES.NOMBRE" under "DATOS"), a blank or
    // null group becomes "DATOS", and ".X" keeps an empty group. A Spanish key wins over its
    // English alias, even when it is empty ("tipo":"" beats "type":"N"; "nombre":"" drops the
    // definition despite "name"). A numeric name becomes text.
    const Row rows[] = {
        {R"({"grupo":"DATOS","nombre":"CLIENTES.NOMBRE"})",
         R"({"nombre":"NOMBRE","grupo":"CLIENTES","tipo":"texto","longitud":null,"decimales":null})"},
        {R"({"name":" total ","group":" ","type":"N","length":10,"decimals":2})",
         R"({"nombre":"total","grupo":"DATOS","tipo":"numerico","longitud":10,"decimales":2})"},
        {R"({"campo":"F","tabla":"T","cType":" Moneda ","nLength":4,"nDecimals":1})",
         R"({"nombre":"F","grupo":"T","tipo":"moneda","longitud":4,"decimales":1})"},
        {R"({"cName":"X","alias":"A","tipo":"","type":"N"})",
         R"({"nombre":"X","grupo":"A","tipo":"texto","longitud":null,"decimales":null})"},
        {R"({"nombre":"A","name":"B","grupo":"G","group":"H"})",
         R"({"nombre":"A","grupo":"G","tipo":"texto","longitud":null,"decimales":null})"},
        {R"({"nombre":".X"})", R"({"nombre":"X","grupo":"","tipo":"texto","longitud":null,"decimales":null})"},
        {R"({"nombre":7,"grupo":null})",
         R"({"nombre":"7","grupo":"DATOS","tipo":"texto","longitud":null,"decimales":null})"},
        {R"({"nombre":"","name":"B"})", ""},
        {R"({"nombre":null})", ""},
        {R"({"tipo":"N"})", ""},
        {R"("CLIENTE")", ""},
        {"[]", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.received);
        Ref<TConectorDatosReg> c = TConectorDatosReg::New();
        // Each definition is sent alone with no rows, so only the stored structure is checked. A
        // dropped definition leaves "[]", because the expected text wraps an empty normalised
        // string in brackets.
        c->SendDataVar(J(Cat({"[", row.received, "]"})), J("[]"));
        std::string expected = Cat({"[", row.normalised, "]"});
        EXPECT_EQ(DocPart(c, "_StructVar"), expected);
    }
}

TEST(TConectorDatosRegTest, TypeNamesAreNormalised) {
    struct Row {
        std::string_view given;
        std::string_view normalised;
    };
    // Abbreviations and English names map to the Spanish type names without regard to case, and
    // are trimmed first. A blank type becomes "texto". Any other name is only lower-cased
    // ("Moneda" gives "moneda"); "text" is not recognised as "texto".
    const Row rows[] = {
        {"c", "texto"}, {"CHAR", "texto"}, {"Character", "texto"}, {"string", "texto"}, {"texto", "texto"},
        {"n", "numerico"}, {"num", "numerico"}, {"Number", "numerico"}, {"numeric", "numerico"},
        {"numerico", "numerico"}, {"decimal", "numerico"},
        {"d", "fecha"}, {"date", "fecha"}, {"FECHA", "fecha"},
        {"l", "logico"}, {"logical", "logico"}, {"bool", "logico"}, {"boolean", "logico"}, {"logico", "logico"},
        {"m", "memo"}, {"MEMO", "memo"}, {"i", "imagen"}, {"image", "imagen"}, {"imagen", "imagen"},
        {" N ", "numerico"}, {"", "texto"}, {"  ", "texto"}, {"Moneda", "moneda"}, {"text", "text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        Ref<TConectorDatosReg> c = TConectorDatosReg::New();
        // The definition is built by hand so the type reaches the connector exactly as given,
        // blanks included.
        Value def = Value::NewHash();
        def.AsHash().Set("nombre", Value("F"));
        def.AsHash().Set("tipo", Value(row.given));
        Value structure = Value::NewArray();
        structure.AsArray().Append(def);
        // One row with one value, so field F is stored and its type can be read back.
        c->SendDataVar(structure, J("[[1]]"));
        EXPECT_EQ(c->GetData().AsHash().Get("DataVar").AsHash().Get("DATOS").AsHash().Get("F").AsHash().Get("tipo").Str(),
                  row.normalised);
    }
}

TEST(TConectorDatosRegTest, DataVariablesBecomeTypedValues) {
    Ref<TConectorDatosReg> c = TConectorDatosReg::New();
    // Columns map by position: 0 to CLIENTE, 1 to TOTAL, 2 to PAGADO, 3 to the picture, 4 to
    // CLIENTES.NOMBRE (its prefix beats "grupo":"DATOS"), 5 to .HUERFANO, 6 to the second CLIENTE
    // and 7 to nothing. Only the first row is read, so ["ignorada"] has no effect.
    Value rows = J(R"([["Ana", 12.50, true, "##.##", "nombre", "huerfano", "Carla", "sobra"], ["ignorada"]])");
    c->SendDataVar(J(R"([{"nombre":"CLIENTE"},{"nombre":"TOTAL","tipo":"N"},{"nombre":"PAGADO","tipo":"L"},
                        {"nombre":"OMEM_PICTURES.TOTAL"},{"nombre":"CLIENTES.NOMBRE","grupo":"DATOS"},
                        {"nombre":".HUERFANO"},{"nombre":"CLIENTE","tipo":"memo"}])"),
                   rows);
    // Values beyond the structure are ignored, a repeated field keeps its first place and takes
    // its last definition, a picture is rewritten, a field without group is passed over.
    EXPECT_EQ(DocPart(c, "DataVar"),
              R"({"DATOS":{"CLIENTE":{"tipo":"memo","valor":"Carla"},"TOTAL":{"tipo":"numerico","valor":12.50},)"
              R"("PAGADO":{"tipo":"logico","valor":true}},"OMEM_PICTURES":{"TOTAL":{"tipo":"texto","valor":"@E 99.99"}},)"
              R"("CLIENTES":{"NOMBRE":{"tipo":"texto","valor":"nombre"}}})");
    EXPECT_TRUE(ExactEqual(c->GetData().AsHash().Get("_RegVar"), rows));  // as received
    // Flat variables are named "GROUP.NAME", hold bare values and follow the order of DataVar; the
    // empty-group field never appears.
    EXPECT_EQ(JsonEncode(c->GetVariables()),
              R"({"DATOS.CLIENTE":"Carla","DATOS.TOTAL":12.50,"DATOS.PAGADO":true,"OMEM_PICTURES.TOTAL":"@E 99.99",)"
              R"("CLIENTES.NOMBRE":"nombre"})");

    // A second call replaces the variables as a whole.
    c->SendDataVar(J(R"([{"nombre":"A"}])"), J(R"([["a"]])"));
    // Nothing from the first call survives: the groups DATOS, OMEM_PICTURES and CLIENTES are all
    // rebuilt from the new structure.
    EXPECT_EQ(DocPart(c, "DataVar"), R"({"DATOS":{"A":{"tipo":"texto","valor":"a"}}})");
    EXPECT_EQ(JsonEncode(c->GetVariables()), R"({"DATOS.A":"a"})");
}

TEST(TConectorDatosRegTest, VariablesWithoutAUsableRowAreNil) {
    // None of these gives a first row that is a list with values: an empty list, null, text, a
    // list holding text, a list holding a hash, and an empty row. Each field is still created,
    // with a nil value.
    const std::string_view rowsCases[] = {"[]", "null", R"("fila")", R"(["fila"])", R"([{"A":1}])", "[[]]"};
    for (std::string_view rows : rowsCases) {
        SCOPED_TRACE(rows);
        Ref<TConectorDatosReg> c = TConectorDatosReg::New();
        c->SendDataVar(J(R"([{"nombre":"A"},{"nombre":"B","tipo":"N"}])"), J(rows));
        EXPECT_EQ(DocPart(c, "DataVar"), R"({"DATOS":{"A":{"tipo":"texto","valor":null},"B":{"tipo":"numerico","valor":null}}})");
        // The received rows are kept only when they form an array (an array of non-lists
        // included); any other shape is stored as an empty list.
        EXPECT_EQ(DocPart(c, "_RegVar"), J(rows).IsArray() ? JsonEncode(J(rows)) : "[]");
    }
}

TEST(TConectorDatosRegTest, DetailRowsBecomeRecordsOfEveryGroup) {
    Ref<TConectorDatosReg> c = Invoice();
    // The current line group is the group of the first definition in the line structure.
    EXPECT_EQ(c->cGrupoLineActual, "LINEAS");
    // Each group gets one record per row, even where all of its columns are nil. LINEAS therefore
    // has three records (the third all nil) and PORTES has three (only the last holds 7.5).
    EXPECT_EQ(DocPart(c, "DetalleVar"),
              R"({"LINEAS":[{"NOMBRE":{"tipo":"texto","valor":"Tornillo"},"CANT":{"tipo":"numerico","valor":3}},)"
              R"({"NOMBRE":{"tipo":"texto","valor":"Tuerca"},"CANT":{"tipo":"numerico","valor":5}},)"
              R"({"NOMBRE":{"tipo":"texto","valor":null},"CANT":{"tipo":"numerico","valor":null}}],)"
              R"("PORTES":[{"IMPORTE":{"tipo":"numerico","valor":null}},{"IMPORTE":{"tipo":"numerico","valor":null}},)"
              R"({"IMPORTE":{"tipo":"numerico","valor":7.5}}]})");
    // All groups together, in group order.
    EXPECT_EQ(JsonEncode(c->GetRegistrosDetalle()),
              R"([{"LINEAS.NOMBRE":"Tornillo","LINEAS.CANT":3},{"LINEAS.NOMBRE":"Tuerca","LINEAS.CANT":5},)"
              R"({"LINEAS.NOMBRE":null,"LINEAS.CANT":null},{"PORTES.IMPORTE":null},{"PORTES.IMPORTE":null},)"
              R"({"PORTES.IMPORTE":7.5}])");
    // Counts rows, not records: six records over three rows give 3.
    EXPECT_EQ(c->GetTotalLine(), 3);
}

TEST(TConectorDatosRegTest, EachDetailLineIsOneRecordOfEveryGroupsFields) {
    Ref<TConectorDatosReg> c = Invoice();
    // Here each row becomes one record holding the fields of every group, so PORTES.IMPORTE sits
    // beside the LINEAS fields.
    EXPECT_EQ(JsonEncode(c->GetRegistrosDetalleLinea()),
              R"([{"LINEAS.NOMBRE":"Tornillo","LINEAS.CANT":3,"PORTES.IMPORTE":null},)"
              R"({"LINEAS.NOMBRE":"Tuerca","LINEAS.CANT":5,"PORTES.IMPORTE":null},)"
              R"({"LINEAS.NOMBRE":null,"LINEAS.CANT":null,"PORTES.IMPORTE":7.5}])");
    // A row that is not a list still takes its place as an empty record, so "c" remains the third
    // record.
    c->SendDataLine(J(R"([{"nombre":"L.F"}])"), J(R"([["a"], "x", ["c"]])"));
    EXPECT_EQ(JsonEncode(c->GetRegistrosDetalleLinea()), R"([{"L.F":"a"},{},{"L.F":"c"}])");
}

TEST(TConectorDatosRegTest, RowsThatAreNoListKeepLaterRowsInPlace) {
    struct Row {
        std::string_view rows;
        std::string_view records;
        int64_t lines;
    };
    // 7, null and "x" each count as a line with an empty record. [] gives nil for F, and "sobra"
    // is dropped because the structure has one field. Rows that are not a list at all give no
    // records and zero lines.
    const Row rows[] = {
        {R"([["a"], "x", ["c"]])", R"([{"L.F":"a"},{},{"L.F":"c"}])", 3},
        {R"([7, null, ["c"]])", R"([{},{},{"L.F":"c"}])", 3},
        {R"([["a"], "x"])", R"([{"L.F":"a"}])", 2},
        {R"([[], ["b", "sobra"]])", R"([{"L.F":null},{"L.F":"b"}])", 2},
        {R"("filas")", "[]", 0},
        {"[]", "[]", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rows);
        Ref<TConectorDatosReg> c = TConectorDatosReg::New();
        c->SendDataLine(J(R"([{"nombre":"L.F"}])"), J(row.rows));
        EXPECT_EQ(JsonEncode(c->GetRegistrosDetalle()), row.records);
        EXPECT_EQ(c->GetTotalLine(), row.lines);
    }
}

TEST(TConectorDatosRegTest, VariablesAreCachedUntilTheDataChanges) {
    Ref<TConectorDatosReg> c = Invoice();
    // GetVariables combines the data variables with the first record of GetRegistrosDetalle. That
    // record is a LINEAS record, which is why PORTES.IMPORTE is missing.
    Value variables = c->GetVariables();
    // The first detail record's fields replace the data variable of the same name.
    EXPECT_EQ(JsonEncode(variables), R"({"DATOS.CLIENTE":"Ana","LINEAS.NOMBRE":"Tornillo","LINEAS.CANT":3})");
    // Identity again: the second call returns the cached object itself.
    EXPECT_TRUE(ExactEqual(c->GetVariables(), variables));
    Value records = c->GetRegistrosDetalle();
    EXPECT_TRUE(ExactEqual(c->GetRegistrosDetalle(), records));

    // New variables drop the variables cache but keep the records cache, as the check on records
    // below shows.
    c->SendDataVar(J(R"([{"nombre":"CLIENTE"}])"), J(R"([["Berta"]])"));
    EXPECT_FALSE(ExactEqual(c->GetVariables(), variables));
    EXPECT_EQ(JsonEncode(c->GetVariables()), R"({"DATOS.CLIENTE":"Berta","LINEAS.NOMBRE":"Tornillo","LINEAS.CANT":3})");
    EXPECT_TRUE(ExactEqual(c->GetRegistrosDetalle(), records));  // the lines did not change

    // New lines drop both caches. NOMBRE without a group goes to LINEAS, and LINEAS.CANT
    // disappears because the new structure lacks it.
    c->SendDataLine(J(R"([{"nombre":"NOMBRE"}])"), J(R"([["Arandela"]])"));
    EXPECT_FALSE(ExactEqual(c->GetRegistrosDetalle(), records));
    EXPECT_EQ(JsonEncode(c->GetVariables()), R"({"DATOS.CLIENTE":"Berta","LINEAS.NOMBRE":"Arandela"})");
    // What was handed out before stays as it was.
    EXPECT_EQ(JsonEncode(variables), R"({"DATOS.CLIENTE":"Ana","LINEAS.NOMBRE":"Tornillo","LINEAS.CANT":3})");
}

TEST(TConectorDatosRegTest, LineCursorWalksTheRecords) {
    Ref<TConectorDatosReg> c = Invoice();
    std::string names;
    // GetLineValue with a bare name looks in the current line group. On the third row NOMBRE
    // exists with a nil value, so null comes back instead of the default "-".
    for (c->ResetLine(); !c->EofLine(); c->NextLine())
        names += JsonEncode(c->GetLineValue(Value("NOMBRE"), Value("-"))) + ",";
    EXPECT_EQ(names, R"("Tornillo","Tuerca",null,)");
    // The loop stops when the index reaches the row count (3).
    EXPECT_EQ(c->nIndiceLineActual, 3);
    // The cursor counts rows while the records of every group follow each other.
    EXPECT_EQ(JsonEncode(c->GetCurrentLine()), R"({"PORTES.IMPORTE":null})");
    // ResetLine returns the connector, so the call can be chained. Index 1 selects the Tuerca
    // record.
    c->ResetLine().NextLine();
    EXPECT_EQ(JsonEncode(c->GetLineValue(Value("LINEAS.CANT"))), "5");
    // That record has no PORTES field, so the default is returned.
    EXPECT_EQ(JsonEncode(c->GetLineValue(Value("PORTES.IMPORTE"), Value(0))), "0");
    EXPECT_EQ(JsonEncode(c->GetLineValue(Value("FALTA"), Value("def"))), R"("def")");
    // Ten steps past the end; beyond the last record, GetCurrentLine is empty and lookups fall
    // back to the default.
    for (int i = 0; i < 10; ++i) c->NextLine();
    EXPECT_TRUE(c->EofLine());
    EXPECT_EQ(JsonEncode(c->GetCurrentLine()), "{}");
    EXPECT_EQ(JsonEncode(c->GetLineValue(Value("NOMBRE"), Value("def"))), R"("def")");

    // Sending lines moves the cursor back to 0 and sets the current group to the new structure's
    // first group.
    c->SendDataLine(J(R"([{"nombre":"NOMBRE","grupo":"ARTICULOS"}])"), J(R"([["Clavo"]])"));
    EXPECT_EQ(c->nIndiceLineActual, 0);
    EXPECT_EQ(c->cGrupoLineActual, "ARTICULOS");
    EXPECT_EQ(JsonEncode(c->GetLineValue(Value("NOMBRE"))), R"("Clavo")");
}

TEST(TConectorDatosRegTest, VariableValuesByNameOrInTheDefaultGroup) {
    Ref<TConectorDatosReg> c = Invoice();
    struct Row {
        Value name;
        std::string_view value;
    };
    // A bare name is looked up under cGrupoVarDefecto ("DATOS"). A dotted name must match the flat
    // key exactly, and a nil name gives the default.
    const Row rows[] = {
        {Value("CLIENTE"), R"("Ana")"},
        {Value("DATOS.CLIENTE"), R"("Ana")"},
        {Value("NOMBRE"), R"("def")"},            // only in another group
        {Value("LINEAS.NOMBRE"), R"("Tornillo")"},  // the first record over the variable
        {Value("X.CLIENTE"), R"("def")"},
        {Value("cliente"), R"("def")"},           // names are exact
        {Value(), R"("def")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(JsonEncode(row.name));
        EXPECT_EQ(JsonEncode(c->GetVarValue(row.name, Value("def"))), row.value);
    }
}

TEST(TConectorDatosRegTest, NothingSentGivesNoLines) {
    Ref<TConectorDatosReg> c = TConectorDatosReg::New();
    c->Create();
    EXPECT_TRUE(c->EofLine());
    EXPECT_EQ(c->GetTotalLine(), 0);
    // A fresh document holds these six keys, all empty.
    EXPECT_EQ(JsonEncode(c->GetData()),
              R"({"DataVar":{},"DetalleVar":{},"_StructVar":[],"_RegVar":[],"_StructLine":[],"_RegLine":[]})");
    EXPECT_EQ(JsonEncode(c->GetVariables()), "{}");
    EXPECT_EQ(JsonEncode(c->GetCurrentLine()), "{}");
    EXPECT_EQ(c->cGrupoVarDefecto, "DATOS");
    EXPECT_EQ(c->cGrupoLineDefecto, "LINEAS");
    // A host that replaces "_RegLine" by something else counts no lines.
    c->GetData().AsHash().Set("_RegLine", Value("x"));
    EXPECT_EQ(c->GetTotalLine(), 0);
}

TEST(TConectorDatosRegTest, InputOfTheWrongShapeLosesNothingWellFormed) {
    struct Row {
        std::string_view name;
        std::string_view structure;
        std::string_view rows;
        std::string_view records;
    };
    // Definitions that are not hashes, or that have no name, are dropped before columns are
    // assigned, so A and B take columns 0 and 1 ("a" and "b"). A hash row gives an empty record,
    // and a short row pads with nil. An unknown type keeps its value unchanged.
    const Row rows[] = {
        {"structure is text", R"("NOMBRE")", R"([["a"]])", "[]"},
        {"structure is a hash", R"({"nombre":"NOMBRE"})", R"([["a"]])", "[]"},
        {"bad elements among good", R"([1, "x", {"nombre":"A"}, null, {"sin":"nombre"}, {"nombre":"B"}])",
         R"([["a","b"], {"A":"c"}, ["d"]])", R"([{"LINEAS.A":"a","LINEAS.B":"b"},{},{"LINEAS.A":"d","LINEAS.B":null}])"},
        {"rows of every length", R"([{"nombre":"A"},{"nombre":"B"}])", R"([[], ["a"], ["a","b","c","d"]])",
         R"([{"LINEAS.A":null,"LINEAS.B":null},{"LINEAS.A":"a","LINEAS.B":null},{"LINEAS.A":"a","LINEAS.B":"b"}])"},
        {"nested values kept", R"([{"nombre":"A","tipo":"raro"}])", R"([[{"x":[1]}]])", R"([{"LINEAS.A":{"x":[1]}}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<TConectorDatosReg> c = TConectorDatosReg::New();
        c->SendDataLine(J(row.structure), J(row.rows));
        EXPECT_EQ(JsonEncode(c->GetRegistrosDetalle()), row.records);
        // Whatever the shape of the input, GetVariables still returns a hash.
        c->SendDataVar(J(row.structure), J(row.rows));  // the same shapes as variables
        EXPECT_TRUE(c->GetVariables().IsHash());
    }
}

TEST(TConectorDatosRegTest, HundredThousandFieldsStayIntact) {
    constexpr int kFields = 100000;
    Value structure = Value::NewArray();
    Value row = Value::NewArray();
    for (int i = 0; i < kFields; ++i) {
        Value def = Value::NewHash();
        def.AsHash().Set("nombre", Value(Cat({"F", std::to_string(i)})));
        // Odd fields are numeric and even ones keep the unknown type "?".
        def.AsHash().Set("tipo", Value(i % 2 ? "N" : "?"));
        structure.AsArray().Append(def);
        // F99999 gets no value, so it exists with nil.
        if (i < kFields - 1) row.AsArray().Append(Value(i));  // one value short
    }
    Value rows = Value::NewArray();
    rows.AsArray().Append(row);
    rows.AsArray().Append(row);

    Ref<TConectorDatosReg> c = TConectorDatosReg::New();
    c->SendDataVar(structure, rows);
    c->SendDataLine(structure, rows);
    // There are 100000 DATOS.Fi variables and 100000 LINEAS.Fi fields from the first record; the
    // prefixes differ, so nothing collides.
    EXPECT_EQ(c->GetVariables().AsHash().Len(), size_t(2 * kFields));
    EXPECT_EQ(JsonEncode(c->GetVarValue(Value("F99998"))), "99998");
    // The field exists, so its nil value is returned rather than "def".
    EXPECT_TRUE(c->GetVarValue(Value("F99999"), Value("def")).IsNil());
    // The second row repeats the first, so after one step F12345 still gives 12345.
    c->NextLine();
    EXPECT_EQ(JsonEncode(c->GetLineValue(Value("F12345"))), "12345");
    const Hash& field = c->GetData().AsHash().Get("DataVar").AsHash().Get("DATOS").AsHash().Get("F0").AsHash();
    EXPECT_EQ(field.Get("tipo").Str(), "?");
}

TEST(TConectorDatosRegTest, EndResetsToTheInitialStateAndStaysUsable) {
    Ref<TConectorDatosReg> c = Invoice();
    // This change and the cursor step check that End also resets them.
    c->cGrupoVarDefecto = "OTRO";
    c->NextLine();
    Value data = c->GetData();
    Value variables = c->GetVariables();
    c->End();
    EXPECT_EQ(JsonEncode(c->GetData()),
              R"({"DataVar":{},"DetalleVar":{},"_StructVar":[],"_RegVar":[],"_StructLine":[],"_RegLine":[]})");
    EXPECT_EQ(c->nIndiceLineActual, 0);
    EXPECT_EQ(c->cGrupoVarDefecto, "DATOS");
    EXPECT_EQ(c->cGrupoLineActual, "LINEAS");
    EXPECT_EQ(JsonEncode(c->GetVariables()), "{}");
    // End gives the connector a new document instead of clearing the old one. The Value taken
    // before still holds DATOS and LINEAS, and the cached variables still hold three entries.
    EXPECT_EQ(data.AsHash().Get("DataVar").AsHash().Len(), 2u);  // handed out, not cleared
    EXPECT_EQ(variables.AsHash().Len(), 3u);
    // After End the connector accepts data again without another Create.
    c->SendDataVar(J(R"([{"nombre":"A"}])"), J("[[1]]"));
    EXPECT_EQ(JsonEncode(c->GetVarValue(Value("A"))), "1");
    // HasMethod reports methods by name.
    EXPECT_TRUE(c->HasMethod("SendDataLine"));
    EXPECT_TRUE(c->HasMethod("GetData"));
}
