// TQVEngine analysis: the variables a template's formulas use, the ask-strings they hold, the
// answers, and the validation of the input against them; bad templates never fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/value_ops.h"
#include "engine/TPlantilla.h"
#include "engine/TQVEngine.h"

using namespace tarnik;

namespace {

Value Fields(std::initializer_list<std::pair<std::string, Value>> pairs) {
    Value h = Value::NewHash();
    for (const auto& [k, v] : pairs) h.AsHash().Set(k, v);
    return h;
}

// Encodes a list of names as JSON text, so a whole result, order and spelling included, compares
// as one string. The expected lists show names in byte order: LOOSE.FIELD sorts before
// Lineas.Importe because 'O' comes before 'i'.
std::string Names(const Value& names) { return JsonEncode(names); }

// An engine whose job is open on the given template text.
Ref<TQVEngine> OpenOn(const std::string& content) {
    Ref<TQVEngine> e = TQVEngine::New();
    e->SetPlantillaContent(Value(content));
    // Opening the job is what analyses the template for used variables. With content set but no
    // job open, IsUsedVar stays false, as the fresh engine further down shows.
    e->OpenJob();
    return e;
}

// A template holding one text object with the given formula.
std::string TextTemplate(const std::string& formula) {
    Value object = Value::NewHash();
    object.AsHash().Set("cText", Value(formula));
    Value objects = Value::NewArray();
    objects.AsArray().Append(object);
    Value data = Value::NewHash();
    // Format version "2" with an aObjects list is the shape the template walk reads. cText is one
    // of the keys EsClaveExpresion accepts as a formula.
    data.AsHash().Set("cFormatVersion", Value("2"));
    data.AsHash().Set("aObjects", objects);
    return JsonEncode(data);
}

}  // namespace

// Each case gives one formula and the JSON list of data variables it should register. Some groups
// register nothing: reserved ones (QV, NOT, Previous, SUM, VAR, Page), function names, quoted
// texts, numbers and a group with no field. A broken or unterminated formula still yields the
// names read before the break.
TEST(TQVEngineAnalysisTest, FormulasRegisterDataVariablesOnly) {
    struct Case {
        const char* id;
        const char* formula;
        const char* used;
    };
    const Case cases[] = {
        {"two variables", "DATOS.CLIENTE + DATOS.IMPORTE", R"(["DATOS.CLIENTE","DATOS.IMPORTE"])"},
        {"colour constants", "IF(TRUE,QV.Color.Red,QV.Color.Gray) + qv.color.white", "[]"},
        {"operator before a call", "DATOS.A>0 AND.Len(DATOS.B)>0", R"(["DATOS.A","DATOS.B"])"},
        {"reserved groups", "NOT.X + Previous.Y + SUM.Importe + VAR.Total + Page.N", "[]"},
        {"function names", "Str(Previous(OMEMQUERY.numfac),6)", R"(["OMEMQUERY.numfac"])"},
        {"page-break condition",
         "Previous(OMEMQUERY.tipodoc)+Previous(OMEMQUERY.seriefac)+Str(Previous(OMEMQUERY.numfac),6)"
         "<>OMEMQUERY.tipodoc+OMEMQUERY.seriefac+Str(OMEMQUERY.numfac,6)",
         R"(["OMEMQUERY.numfac","OMEMQUERY.seriefac","OMEMQUERY.tipodoc"])"},
        {"quoted texts", "'DATOS.X' + \"DATOS.Y\" + 'it''s' + DATOS.Z", R"(["DATOS.Z"])"},
        {"numbers", "1.5 * 2.25 + .5", "[]"},
        {"ends with a dot", "DATOS. + X", "[]"},
        {"deeper fields", "DATOS.A.B", R"(["DATOS.A.B"])"},
        {"unterminated quote", "DATOS.X + 'DATOS.Y", R"(["DATOS.X"])"},
        {"first spelling kept", "OMEMQUERY.iva1 + omemquery.IVA1", R"(["OMEMQUERY.iva1"])"},
        {"not well formed", "((DATOS.X +* ,", R"(["DATOS.X"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh engine for each case, so names from earlier formulas do not carry into the list
        // compared.
        Ref<TQVEngine> e = TQVEngine::New();
        e->AnalizarExpresion(Value(c.formula));
        // Names come out sorted and once each. In the page-break case tipodoc, seriefac and numfac
        // each appear twice but come out once, as numfac, seriefac, tipodoc. For "OMEMQUERY.iva1 +
        // omemquery.IVA1" only the first spelling is kept.
        EXPECT_EQ(Names(e->GetVariablesUsadas()), c.used);
    }
}

// Key matching ignores surrounding blanks and case, as " CTEXT " shows, but takes whole names
// only. cTex, cTextX and cFormulas are rejected, and a key that is not a string is never an
// expression key.
TEST(TQVEngineAnalysisTest, OnlyExpressionKeysAreScanned) {
    struct Case {
        const char* key;
        bool expression;
    };
    const Case keys[] = {{"cText", true}, {" CTEXT ", true}, {"cContent", true}, {"cSource", true},
                         {"cCondition", true}, {"cBreakExpression", true}, {"cPageBreakCondition", true},
                         {"formula", true}, {"cColorFormula", true}, {"contentFormula", true},
                         {"cExpression", true}, {"cTex", false}, {"cTextX", false}, {"cFormulas", false},
                         {"cName", false}, {"", false}};
    for (const Case& c : keys) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(TQVEngine::EsClaveExpresion(Value(c.key)), c.expression);
    }
    EXPECT_FALSE(TQVEngine::EsClaveExpresion(Value(3)));

    // The walk descends into nested hashes and into arrays of hashes. cExpression inside aRuns is
    // read. A cText holding a number is skipped, but the hash under cCondition is searched and its
    // cText is found. Plain strings in arrays such as aLines are never formulas. From the
    // user-variable formula only USER.FIELD registers, because VAR is reserved.
    Value data = JsonDecode(R"j({"aObjects":[
        {"cType":"formattedtext","aRuns":[{"cExpression":"RUN.ONLY"}]},
        {"cText":12,"cCondition":{"cText":"NESTED.TEXT"},"cColorFormula":"IF(A.B,QV.Color.Red,'x')"},
        {"cName":"NAME.ISNOT","aLines":["IN.ARRAY",["DEEP.ARRAY"]],"nLeft":1.5},
        {"hUserVars":{"TOTAL":{"formula":"VAR.X + USER.FIELD"}}}]})j");
    Ref<TQVEngine> e = TQVEngine::New();
    e->AnalizarPlantilla(data);
    EXPECT_EQ(Names(e->GetVariablesUsadas()), R"(["A.B","NESTED.TEXT","RUN.ONLY","USER.FIELD"])");
    // Analysing a value that is not a hash adds nothing and keeps the names already registered, so
    // the count stays at four.
    e->AnalizarPlantilla(Value("DATOS.X"));  // only a hash is walked
    EXPECT_EQ(e->GetVariablesUsadas().AsArray().Len(), 4u);
}

// NormalizarVariable trims around the dot and uppercases the group. The field is uppercased too,
// except under VAR and SUM, which keep the field's spelling. A name with no dot is uppercased
// whole. A leading or trailing dot, or nil, gives an empty name.
TEST(TQVEngineAnalysisTest, NamesNormaliseAsSentDataDoes) {
    struct Case {
        Value name;
        const char* normalised;
    };
    const Case cases[] = {{Value("datos.cliente"), "DATOS.CLIENTE"}, {Value(" Datos . Cliente "), "DATOS.CLIENTE"},
                          {Value("var.Total"), "VAR.Total"}, {Value("sum.Neto"), "SUM.Neto"},
                          {Value("a.b.c"), "A.B.C"}, {Value("plain"), "PLAIN"}, {Value(".X"), ""},
                          {Value("X."), ""}, {Value(), ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ValueToText(c.name));
        EXPECT_EQ(TQVEngine::NormalizarVariable(c.name), c.normalised);
    }
}

TEST(TQVEngineAnalysisTest, SentDataSatisfiesTheVariablesUsed) {
    Ref<TQVEngine> e = OpenOn(TextTemplate("DATOS.CLIENTE"));
    // IsUsedVar compares without regard to case and rejects the empty name. GetVariablesFaltantes
    // lists the used names that no value has yet been sent for.
    EXPECT_TRUE(e->IsUsedVar(Value("DATOS.CLIENTE")));
    EXPECT_TRUE(e->IsUsedVar(Value("datos.cliente")));
    EXPECT_FALSE(e->IsUsedVar(Value("DATOS.OTRO")));
    EXPECT_FALSE(e->IsUsedVar(Value("")));
    EXPECT_EQ(Names(e->GetVariablesFaltantes()), R"(["DATOS.CLIENTE"])");
    e->SendDataVar(Value("DATOS"), Fields({{"CLIENTE", Value("Cliente API")}}));
    EXPECT_EQ(Names(e->GetVariablesFaltantes()), "[]");

    // A used variable can be met by a detail record, by a schema declaration with no records, or
    // by a variable, in any case of group and field. The accented field name sent as Windows-1252
    // bytes folds to Direccion and so meets DATOS.Direccion.
    e = OpenOn(TextTemplate("OMEMQUERY.iva1 + LINEAS.NOMBRE + DATOS.Direccion"));
    e->SendDetalle(Value("omemquery"), Fields({{"IVA1", Value(21)}}));
    e->SendDetalleSchema(Value("LINEAS"), Fields({{"NOMBRE", Value("")}}));
    e->SendDataVar(Value("DATOS"), Fields({{"Direcci\xF3n", Value("Mayor 1")}}));  // Windows-1252
    EXPECT_TRUE(HGet(e->ValidarDatos(), "lOk").Logical());

    // Nothing is used before the first job.
    Ref<TQVEngine> fresh = TQVEngine::New();
    // Setting content alone registers no used variables; that happens only when a job opens.
    fresh->SetPlantillaContent(Value(TextTemplate("DATOS.X")));
    EXPECT_FALSE(fresh->IsUsedVar(Value("DATOS.X")));
}

TEST(TQVEngineAnalysisTest, ValidationNamesEveryMissingVariable) {
    Ref<TQVEngine> e = OpenOn(TextTemplate("DATOS.CLIENTE + DATOS.IMPORTE"));
    // With both names missing, lOk is false and cMensaje lists each missing name on its own line
    // after a heading, joined by CRLF. Once every name is sent, the list is empty and the message
    // is blank.
    EXPECT_EQ(JsonEncode(e->ValidarDatos()),
              R"({"lOk":false,"aVariablesFaltantes":["DATOS.CLIENTE","DATOS.IMPORTE"],)"
              R"("cMensaje":"Faltan variables requeridas por la plantilla:\r\n- DATOS.CLIENTE\r\n- DATOS.IMPORTE"})");
    e->SendDataVar(Value("DATOS"), Fields({{"CLIENTE", Value(1)}, {"IMPORTE", Value(2)}}));
    EXPECT_EQ(JsonEncode(e->ValidarDatos()), R"({"lOk":true,"aVariablesFaltantes":[],"cMensaje":""})");
}

TEST(TQVEngineAnalysisTest, AskStringsAreFoundBeforeAnyJob) {
    Ref<TQVEngine> e = TQVEngine::New();
    // Ask-strings are analysed from the selected content with no job open. An AskString in a user
    // variable's formula is keyed VAR. plus the variable's name. The record holds the prompt,
    // flag, default and length evaluated from the arguments, the formula itself, and each
    // argument's raw text as written.
    e->SetPlantillaContent(Value(
        R"j({"cFormatVersion":"2","aObjects":[],"hUserVars":{"CLIENTE_PREGUNTADO":{"formula":"AskString(\"Cliente\", False, \"Miravel\", 20)"}}})j"));
    EXPECT_TRUE(e->HasAskStrings());
    EXPECT_EQ(JsonEncode(e->GetAskStrings()),
              R"({"VAR.CLIENTE_PREGUNTADO":{"cKey":"VAR.CLIENTE_PREGUNTADO","cVariable":"VAR.CLIENTE_PREGUNTADO",)"
              R"("cPrompt":"Cliente","lAskEveryRecord":false,"cDefault":"Miravel","nMaxLength":20,)"
              R"j("cFormula":"AskString(\"Cliente\", False, \"Miravel\", 20)",)j"
              R"("aArguments":["\"Cliente\"","False","\"Miravel\"","20"]}})");
    e->GetAskStrings().AsHash().Set("x", Value(1));  // a copy
    EXPECT_EQ(e->GetAskStrings().AsHash().Len(), 1u);

    // An answer given under the ask-string's key, blanks trimmed, is stored under its prompt,
    // Cliente. In SetAskStringValues a key that matches no ask-string is stored as given, and a
    // blank key is dropped.
    e->SetAskStringValue(Value(" VAR.CLIENTE_PREGUNTADO "), Value("ACME"));
    e->SetAskStringValues(Fields({{"Otra pregunta", Value(5)}, {"  ", Value(6)}}));
    EXPECT_EQ(JsonEncode(HGet(e->hOpcionesRuntime, "hAskStringValues")), R"({"Cliente":"ACME","Otra pregunta":5})");
    e->OpenJob();  // the answers survive the job
    EXPECT_EQ(JsonEncode(HGet(e->hOpcionesRuntime, "hAskStringValues")), R"({"Cliente":"ACME","Otra pregunta":5})");
    // Opening the job neither rebuilds nor adds to the ask-strings analysed before it.
    EXPECT_EQ(e->GetAskStrings().AsHash().Len(), 1u);

    // A new selection is analysed afresh, never the previous template.
    e->SetPlantillaContent(Value(TextTemplate("AskString('Fecha')")));
    // The call sits in a cText, not in a user variable, so its key is the prompt itself.
    EXPECT_EQ(Names(HashKeys(e->GetAskStrings().AsHash())), R"(["Fecha"])");
}

TEST(TQVEngineAnalysisTest, AskStringsComeFromTheLoadedTemplateWhileOneIsHeld) {
    // While a loaded template is held in oPlantillaRuntime, GetAskStrings analyses that template
    // rather than reading the selected content again.
    Ref<TQVEngine> e = OpenOn(TextTemplate("AskString('Desde el contenido')"));
    // The template the job loaded is the one analysed, not the selection read again.
    Ref<TPlantilla> loaded = TPlantilla::New();
    loaded->SetData(JsonDecode(TextTemplate("AskString('Cargada')")));
    loaded->Create();
    e->oPlantillaRuntime = loaded;
    // Clearing the flag makes the next GetAskStrings analyse again instead of returning the set it
    // already built.
    e->lAskStringsAnalizados = false;
    EXPECT_EQ(Names(HashKeys(e->GetAskStrings().AsHash())), R"(["Cargada"])");
    EXPECT_TRUE(loaded->GetDocumento());  // read, not ended
}

TEST(TQVEngineAnalysisTest, AskStringCallsAndTheirArguments) {
    struct Case {
        const char* id;
        const char* formula;
        // Each found string lists the calls as key:prompt/every-record/default/max-length. A call
        // is the name in any case, with an optional $ and blanks before the parenthesis, and it
        // needs a closing parenthesis. A longer name, or a call inside quotes, is not a call.
        // Arguments are evaluated: .T. sets every-record, 5.7 truncates to 5, a negative length
        // gives 0, and the nested calls give AB and 2. An empty or non-evaluating prompt gets an
        // AskString_ key numbered in call order. A repeated prompt keeps the later default.
        const char* found;  // key: prompt / every record / default / max length, per call
    };
    const Case cases[] = {
        {"all arguments", "AskString('P', .T., 'd', 5.7)", "P:P/1/d/5"},
        {"dollar form and blanks", "x + askstring$  ( \"Q\" )", "Q:Q/0//0"},
        {"longer name", "ASKSTRINGX('A') + MyAskString('B')", ""},
        {"no parenthesis", "AskString + 1", ""},
        {"unclosed", "AskString('A', (1", ""},
        {"nested parentheses", "AskString('N', .F., Upper(Left('abc', 2)), Max(1, 2))", "N:N/0/AB/2"},
        {"escaped quote", "AskString(\"a\\\"b,c\", .F., 'x')", "a\"b,c:a\"b,c/0/x/0"},
        {"no prompt", "AskString() + AskString('', .F., 'd')", "AskString_1:/0//0 AskString_2:/0/d/0"},
        {"arguments that do not evaluate", "AskString(DATOS.X, 'si', DATOS.Y, 'n')", "AskString_1:/0//0"},
        {"inside quotes", "'AskString(\"A\")'", ""},
        {"same prompt twice", "AskString('P', .F., 'a') + AskString('P', .F., 'b')", "P:P/0/b/0"},
        {"negative length", "AskString('L', .F., '', -3)", "L:L/0//0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TQVEngine> e = TQVEngine::New();
        // With an empty second argument, the keys come from the prompts, as the cases show.
        e->ExtraerAskStrings(Value(c.formula), Value(""));
        std::string found;
        // Entries are read in insertion order, which is why AskString_1 comes before AskString_2
        // in the found string.
        for (const Hash::Entry& entry : e->hAskStrings.AsHash()) {
            const Value& r = entry.value;
            if (!found.empty()) found += ' ';
            found += std::string(entry.key.Str()) + ":" + std::string(HGet(r, "cPrompt").Str()) + "/" +
                     (HGet(r, "lAskEveryRecord").Logical() ? "1" : "0") + "/" + std::string(HGet(r, "cDefault").Str()) +
                     "/" + std::to_string(HGet(r, "nMaxLength").Int());
        }
        EXPECT_EQ(found, c.found);
    }
}

// SepararArgumentosAskString trims each piece and splits only at commas outside quotes and
// parentheses. Empty or blank text gives no pieces, while a trailing comma gives an empty last
// piece. A backslash keeps a double quote from closing the string, so "a\",b" stays one piece.
TEST(TQVEngineAnalysisTest, AskStringArgumentsSplitAtTopLevelCommas) {
    struct Case {
        const char* args;
        const char* pieces;
    };
    const Case cases[] = {{"", "[]"},
                          {"  ", "[]"},
                          {"a", R"(["a"])"},
                          {"a,", R"(["a",""])"},
                          {" 'x,y' , f(1,2) ,3", R"j(["'x,y'","f(1,2)","3"])j"},
                          {R"("a\",b", c)", R"(["\"a\\\",b\"","c"])"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(JsonEncode(TQVEngine::SepararArgumentosAskString(Value(c.args))), c.pieces);
    }
}

// Each content must open a job without fault and register only what could be read. None of them
// holds an ask-string.
TEST(TQVEngineAnalysisTest, BadTemplatesAnalyseAsWhatCouldBeRead) {
    std::string big = R"({"cFormatVersion":"2","aObjects":[)";
    // Objects are appended until the text passes ten million bytes. i % 50 cycles through fifty
    // field names, so the expected count is those fifty plus LINEAS.IMPORTE: 51.
    for (int i = 0; big.size() < 10'000'000; ++i) {
        if (i) big += ',';
        big += R"({"cType":"text","nLeft":12.5,"nTop":30,"cText":"DATOS.C)" + std::to_string(i % 50) +
               R"( + 'etiqueta larga de relleno'","cCondition":"LINEAS.IMPORTE > 0"})";
    }
    big += "]}";
    // Nine thousand nested arrays surround one object, and the walk must reach DEEP.X at that
    // depth without faulting.
    std::string deep = R"({"aObjects":)" + std::string(9000, '[') + R"({"cText":"DEEP.X"})" + std::string(9000, ']') + "}";
    struct Case {
        const char* id;
        Value content;
        size_t used;
    };
    // A top-level JSON list registers nothing, since the variable scan takes hashes only. The
    // hybrid text yields DATOS.X and DATOS.Y from its JSON part before the broken tail. Formula
    // keys holding null, a list, a logical or a hash add no names.
    const Case cases[] = {
        {"missing", Value(), 0},
        {"empty", Value(""), 0},
        {"not json", Value("texto DATOS.X sin formato"), 0},
        {"a json list", Value(R"([{"cText":"DATOS.X"}])"), 0},
        {"hybrid with broken json",
         Value("{\"aObjects\":[{\"cText\":\"DATOS.X\"}],\"cCondition\":\"DATOS.Y\",\"cText\":\r\n[UserSection]\r\nA=1"), 2},
        {"non-string formulas", Value(R"({"aObjects":[{"cText":null,"cCondition":[1,2],"formula":true,"cSource":{}}]})"), 0},
        {"ten megabytes", Value(big), 51},
        {"deep nesting", Value(deep), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TQVEngine> e = TQVEngine::New();
        e->SetPlantillaContent(c.content);
        e->OpenJob();
        EXPECT_EQ(e->GetVariablesUsadas().AsArray().Len(), c.used);
        EXPECT_FALSE(e->HasAskStrings());
    }
    // A template path that does not exist still lets the job open, with no used variables.
    Ref<TQVEngine> e = TQVEngine::New(Value("/no/such/template.lbl"));
    e->OpenJob();
    EXPECT_TRUE(e->GetVariablesUsadas().AsArray().Empty());
    EXPECT_TRUE(e->lJobAbierto);
}

TEST(TQVEngineAnalysisTest, AContainerThatHoldsItselfIsWalkedOnce) {
    Value data = JsonDecode(R"({"aObjects":[{"cText":"DATOS.X"}]})");
    data.AsHash().Get("aObjects").AsArray().Append(data);  // a cycle built by a host
    Ref<TQVEngine> e = TQVEngine::New();
    // Both scans must end on a hash that holds itself, and DATOS.X must still be registered only
    // once.
    e->AnalizarPlantilla(data);
    e->AnalizarAskStringsNodo(data, Value());
    EXPECT_EQ(Names(e->GetVariablesUsadas()), R"(["DATOS.X"])");
    data.AsHash().Get("aObjects").AsArray().Delete(2);  // break it so the test does not leak
}

// OpenJob scans for variables and ask-strings in one walk: it must register exactly what the two
// scans register one after the other, including a string member of a user-variable hash (a
// formula for the variable scan, never an ask-string) and tokens repeated across objects.
TEST(TQVEngineAnalysisTest, OneWalkRegistersWhatBothScansRegister) {
    // The data mixes the cases the combined walk must match. DATOS.A is repeated and respelled
    // datos.a, and the first spelling is kept. It also has a padded key, an array of objects
    // inside aObjects, and a cText placed directly under hUserVars whose field registers but whose
    // AskString does not. User variables appear under both hUserVars and UserVar.
    Value data = JsonDecode(R"j({"aObjects":[
        {"cText":"DATOS.A + AskString(\"Nombre\") + DATOS.A","aRuns":[{"cExpression":"RUN.FIELD"}]},
        {" CTEXT ":"datos.a + Lineas.Importe","cColorFormula":"IIF(DATOS.B, QV.Color.Red, 0)"},
        [{"cCondition":"NESTED.COND"}]],
      "hUserVars":{"TOTAL":{"formula":"USER.FIELD + AskString(\"Importe\", .T.)"},
                   "cText":"LOOSE.FIELD + AskString(\"Suelto\")"},
      "UserVar":{"OTRO":{"formula":"AskString(\"Otro\")"}}})j");
    Ref<TQVEngine> one = TQVEngine::New();
    one->AnalizarFormulasPlantilla(data);
    Ref<TQVEngine> both = TQVEngine::New();
    both->AnalizarPlantilla(data);
    both->AnalizarAskStringsNodo(data, Value(""));
    EXPECT_EQ(JsonEncode(one->hVariablesUsadas), JsonEncode(both->hVariablesUsadas));
    EXPECT_EQ(JsonEncode(one->hAskStrings), JsonEncode(both->hAskStrings));
    EXPECT_EQ(Names(one->GetVariablesUsadas()),
              R"(["DATOS.A","DATOS.B","LOOSE.FIELD","Lineas.Importe","NESTED.COND","RUN.FIELD","USER.FIELD"])");
    std::vector<std::string> keys;
    for (const Hash::Entry& entry : one->hAskStrings.AsHash()) keys.emplace_back(entry.key.Str());
    // Ask-string keys follow the walk order: the object's prompt first, then the user variables
    // keyed VAR.TOTAL and VAR.OTRO. The loose prompt Suelto never appears.
    EXPECT_EQ(keys, (std::vector<std::string>{"Nombre", "VAR.TOTAL", "VAR.OTRO"}));

    Ref<TQVEngine> notHash = TQVEngine::New();
    notHash->AnalizarFormulasPlantilla(JsonDecode(R"j([{"cText":"DATOS.X + AskString(\"Y\")"}])j"));
    EXPECT_TRUE(notHash->GetVariablesUsadas().AsArray().Empty());  // the variable scan takes hashes only
    // The ask-string scan does walk a list root, so the prompt Y is found there.
    EXPECT_TRUE(notHash->hAskStrings.AsHash().Has("Y"));
}
