// TObjectBase: the shared keys through Load and Save, the conversions at the point of use,
// visibility in a run (flag, design mode, layer and object conditions, objects inside a table),
// colour evaluation with its warnings, paddings and the shared record keys, calling by name, and a
// document and its objects freeing each other.
#include "engine/TObjectBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "tests/TemplateObjectFakes.h"

using namespace tarnik;
using tarnik::test::FakeDocument;
using tarnik::test::RunContext;

namespace {

Value J(std::string_view json) {
    return JsonDecode(json);
}

std::string Show(const Value& v) {
    return JsonEncode(v);
}

// The base with its protected helpers in reach, and a record of every shared key.
class Probe final : public TObjectBase {
public:
    // The constructor is private, so New is the only way in. It always runs Init with the parent,
    // which may be nil.
    static Ref<Probe> New(const Value& parent = Value()) {
        Ref<Probe> p(new Probe());
        p->Init(parent);
        return p;
    }
    // Returns nil when the object is hidden in the run. Otherwise it builds a record typed "probe"
    // with id, position and size, then adds the listed shared keys in the list's order.
    Value GenerarRenderizable(const Value& context) override {
        if (!EsVisibleEnEjecucion(context)) return Value();
        Value record = NewRecord("probe");
        static constexpr auto kKeys = CommonRecordKeys(
            {"colorFondo", "colorBorde", "grosorBorde", "bordeSuperior", "bordeDerecho", "bordeInferior",
             "bordeIzquierdo", "estiloRelleno", "patronRelleno", "colorRelleno2", "colorRelleno3",
             "opacidadRelleno", "factorGradienteRelleno", "redondeo", "rotacionOriginal", "rotacion", "opacidad",
             "sombraTamano", "sombraTransparencia", "sombraColor", "paddingSuperior", "paddingDerecho",
             "paddingInferior", "paddingIzquierdo", "ordenOriginal", "capa", "zIndex"});
        SetCommonRecordKeys(record.AsHash(), context, kKeys);
        return record;
    }
    // Loads the hash's shared keys and returns the keys offered as the subclass's own, in order.
    std::vector<std::string> LoadOwnKeys(const Value& hash) {
        // Collects, in input order, each key that LoadKeys leaves to the subclass because no
        // shared field takes it.
        struct Recorder final : OwnKeyReader {
            std::vector<std::string> keys;
            void Read(const Hash::Entry& entry) override { keys.emplace_back(entry.key.Str()); }
        } recorder;
        LoadKeys(hash.AsHash(), recorder);
        return recorder.keys;
    }
    using TObjectBase::EsColorHexValido;
    using TObjectBase::NormalizarColorTexto;
    using TObjectBase::PaddingRenderizable;
    using TObjectBase::ValorAEntero;
    using TObjectBase::ValorALogico;
    using TObjectBase::ValorANumero;
    using TObjectBase::ValorAString;

private:
    Probe() = default;
};

// The saved shared keys of an object holding only its id.
std::string SavedDefaults(std::string_view id) {
    // The full saved form, in the order Save writes it, of an object whose only loaded key is its
    // id.
    return R"({"cId":")" + std::string(id) +
           R"(","cName":"Objeto","cType":"TObjectBase","nLeft":0,"nTop":0,"nWidth":0,"nHeight":0,)"
           R"("lVisible":true,"lLocked":false,"lSelected":false,"nLayerId":0,"nZIndex":1,"cBorderColor":"#000000",)"
           R"("cBorderColorFormula":"","nBorderWidth":0.1,"lBorderTop":true,"lBorderRight":true,"lBorderBottom":true,)"
           R"("lBorderLeft":true,"cBackgroundColor":"#ffffff","cBackgroundColorFormula":"","cFillStyle":"solid",)"
           R"("nPattern":1,"cFillColor2":"#ffffff","cFillColor2Formula":"","cFillColor3":"#ffffff",)"
           R"("cFillColor3Formula":"","nFillOpacity":1,"nFillGradientFactor":50,"nRounded":0,"nShadowSize":0,)"
           R"("nShadowTransparency":50,"cShadowColor":"#000000","cShadowColorFormula":"","nRotation":0,"nOpacity":1,)"
           R"("cCondition":"","nPaddingTop":0,"nPaddingRight":0,"nPaddingBottom":0,"nPaddingLeft":0,)"
           R"("nQv12LinkID":0,"nQv12LinkToID":0,"nQv12LinkMode":0,"nQv12GroupId":0,"lQv12WrapBefore":false})";
}

}  // namespace

TEST(TObjectBaseTest, SaveWritesEverySharedKeyInOrderAfterAPartialLoad) {
    Ref<TObjectBase> object = TObjectBase::New();
    // Shared keys are read exactly as spelled: other spellings are ignored.
    object->Load(J(R"({"cId":"T1","cUnknown":5,"CID":"T2","cid":"T3","NLEFT":4,"nleft":5})"));
    EXPECT_EQ(Show(object->Save()), SavedDefaults("T1"));
    // A non-hash leaves the object as it was.
    object->Load(Value("nLeft"));
    EXPECT_EQ(Show(object->ToJSON()), SavedDefaults("T1"));
}

TEST(TObjectBaseTest, LoadKeysOffersEveryKeyTheSharedFieldsDoNotTakeInOneOrderedPass) {
    Ref<Probe> object = Probe::New();
    const std::vector<std::string> offered =
        object->LoadOwnKeys(J(R"({"cText":"A","cId":"T1","CID":"T2","nLeft":4,"nleft":5,"cFontName":"X"})"));
    EXPECT_EQ(offered, (std::vector<std::string>{"cText", "CID", "nleft", "cFontName"}));
    // The shared fields read during LoadKeys are stored exactly as a plain Load of cId and nLeft
    // would store them.
    EXPECT_EQ(Show(object->Save()), Show(TObjectBase::New()->Load(J(R"({"cId":"T1","nLeft":4})")).Save()));
    EXPECT_TRUE(object->LoadOwnKeys(J("{}")).empty());
}

TEST(TObjectBaseTest, LoadStoresValuesUnchangedAndInitResetsThem) {
    Ref<TObjectBase> object = TObjectBase::New();
    // Values are kept as loaded, whatever their type. The text "no" stays text and 2.9 stays a
    // number, and conversion waits until the value is used.
    Value hash = J(R"({"lVisible":"no","nLeft":"12,5","nLayerId":2.9,"cCondition":{"a":1},"lQv12WrapBefore":1})");
    object->FromJSON(hash);
    Value saved = object->Save();
    for (const char* key : {"lVisible", "nLeft", "nLayerId", "cCondition", "lQv12WrapBefore"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Show(HGet(saved, key)), Show(HGet(hash, key)));
    }
    // NRight converts nLeft at use: "12,5" reads as 12.5, plus the default width 0.
    EXPECT_EQ(Show(object->NRight()), "12.5");
    // Init puts every field back to its default, the id becoming empty.
    object->Init(Value());
    EXPECT_EQ(Show(object->Save()), SavedDefaults(""));
}

TEST(TObjectBaseTest, ConversionsAtThePointOfUse) {
    struct Row {
        const char* json;
        const char* text;
        bool logical;
        const char* number;
        int64_t integer;
    };
    // Text turns nil and false into "" and true into "1". Logical accepts true, any non-zero
    // number and, after trimming and without regard to case, texts such as "YES", "Si", "T" and
    // "1". Number reads a leading numeric part with a decimal comma, so "-3,9x" gives -3.9, and
    // gives 0 otherwise. Integer truncates toward zero, so -2.75 gives -2.
    const Row rows[] = {
        {"null", "", false, "0", 0},
        {"true", "1", true, "0", 0},
        {"false", "", false, "0", 0},
        {"0", "0", false, "0", 0},
        {"-2.75", "-2.75", true, "-2.75", -2},
        {R"("12,50")", "12,50", false, "12.50", 12},
        {R"("  YES ")", "  YES ", true, "0", 0},
        {R"(" Si")", " Si", true, "0", 0},
        {R"("T")", "T", true, "0", 0},
        {R"("no")", "no", false, "0", 0},
        {R"("1")", "1", true, "1", 1},
        {R"("-3,9x")", "-3,9x", false, "-3.9", -3},
        {"[1]", "", false, "0", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        Value v = J(row.json);
        // A list has no text form worth comparing, so its text is not checked.
        if (!v.IsArray()) {
            EXPECT_EQ(Probe::ValorAString(v), row.text);
        }
        EXPECT_EQ(Probe::ValorALogico(v), row.logical);
        EXPECT_EQ(Show(Probe::ValorANumero(v)), row.number);
        EXPECT_EQ(Probe::ValorAEntero(v), row.integer);
    }
}

TEST(TObjectBaseTest, ColourValidityAndNormalisation) {
    struct Row {
        const char* json;
        bool valid;
        const char* normalised;
    };
    // A valid colour is "#" and exactly six hex digits after trimming, normalised to lower case.
    // Anything else normalises to #000000.
    const Row rows[] = {
        {R"("#AbCdEf")", true, "#abcdef"}, {R"(" #FFAA00 ")", true, "#ffaa00"}, {R"("#ABC")", false, "#000000"},
        {R"("#12345G")", false, "#000000"}, {R"("123456")", false, "#000000"}, {R"("#1234567")", false, "#000000"},
        {"42", false, "#000000"}, {"null", false, "#000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(Probe::EsColorHexValido(J(row.json)), row.valid);
        EXPECT_EQ(Probe::NormalizarColorTexto(J(row.json)), row.normalised);
    }
}

TEST(TObjectBaseTest, EvaluarColorTakesValidResultsAndFallsBackWithAWarning) {
    struct Row {
        const char* formula;
        const char* fallback;
        bool text;
        const char* expected;
        bool warns;
    };
    // Without the text flag, the result may be "transparent" or a valid hex, and is normalised. A
    // bad result returns the fallback untouched with a warning. An empty or blank formula returns
    // the fallback untouched with no warning. With the flag, transparent is refused and the
    // fallback is normalised, so "#ABC" gives #000000 and " #FFAA00" gives #ffaa00. The warning
    // quotes the trimmed formula after the object's id.
    const Row rows[] = {
        {R"("Transparent")", "#ffffff", false, "transparent", false},
        {R"(  "#ABCDEF" )", "#ffffff", false, "#abcdef", false},
        {R"("red")", " #FFF ", false, " #FFF ", true},
        {"", " #FFF ", false, " #FFF ", false},
        {"   ", "#ABC", true, "#000000", false},
        {"", " #FFAA00 ", true, "#ffaa00", false},
        {R"("#00FF00")", "#ffffff", true, "#00ff00", false},
        {R"("transparent")", " #FFAA00", true, "#ffaa00", true},
        {R"(IIf(DATOS.PAIS == "ES", "#FF0000", "#0000FF"))", "#000000", true, "#ff0000", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula);
        RunContext run;
        Ref<Probe> object = Probe::New();
        object->cId = Value("C7");
        Value flag = row.text ? Value(true) : Value();
        EXPECT_EQ(object->EvaluarColor(run.context, Value(row.formula), Value(row.fallback), flag), row.expected);
        Value expected = Value::NewArray();
        if (row.warns) expected.AsArray().Append(Value("Color no valido en C7: " + std::string(Trim(row.formula))));
        EXPECT_EQ(run.Warnings(), Show(expected));
    }
    // An empty formula needs no context.
    Ref<Probe> object = Probe::New();
    // The flag "si" reads as logical true, so the fallback is normalised. With an empty formula a
    // nil context is never used.
    EXPECT_EQ(object->EvaluarColor(Value(), Value(""), Value("#ABC"), Value("si")), "#000000");
}

TEST(TObjectBaseTest, VisibilityInARunFollowsFlagLayerAndCondition) {
    struct Row {
        const char* name;
        const char* mode;
        const char* object;         // template keys of the object
        const char* layerCondition; // condition of layer 3
        bool hiddenInDesign;        // layer 3 hidden in design
        bool visible;
        const char* reason;         // "" when visible
        const char* warning;        // "" when none
    };
    // The flag is read with the logical conversion, so "no" and 0 hide the object and "Si" shows
    // it. In design mode a hidden layer hides the object while conditions are not evaluated. In a
    // run, the layer condition of the object's layer is checked before the object's own. A layer
    // id of 3.7 or "3" counts as layer 3. The object condition's warning keeps the formula
    // untrimmed, hence the two blanks.
    const Row rows[] = {
        {"flag as text no", "real", R"({"lVisible":"no","cCondition":"Nada("})", "", false, false, "visible=false", ""},
        {"flag as 0", "real", R"({"lVisible":0})", "", false, false, "visible=false", ""},
        {"flag as text si", "real", R"({"lVisible":"Si"})", "", false, true, "", ""},
        {"design hides layer", "disenador", R"({"nLayerId":3})", "", true, false, "capa no visible en diseno", ""},
        {"design ignores conditions", "disenador", R"({"nLayerId":3,"cCondition":"1 == 2"})", "1 == 2", false,
         true, "", ""},
        {"layer condition false", "real", R"({"nLayerId":3})", R"(DATOS.PAIS == "FR")", false, false,
         "capa: condicion falsa", ""},
        {"layer condition invalid", "real", R"j({"cId":"T9","nLayerId":3.7})j", "Nada(1)", false, false,
         "capa: condicion no valida", "Condicion de capa no valida en T9: Nada(1)"},
        {"layer condition holds", "real", R"({"nLayerId":"3"})", R"(DATOS.PAIS == "ES")", false, true, "", ""},
        {"other layer's condition", "real", R"({"nLayerId":4})", "1 == 2", false, true, "", ""},
        {"object condition false", "real", R"({"cCondition":" 1 == 2"})", "", false, false, "condicion falsa", ""},
        {"object condition invalid", "real", R"j({"cId":"T8","cCondition":" Nada(1)"})j", "", false, false,
         "condicion no valida", "Condicion no valida en T8:  Nada(1)"},
        {"blank condition", "real", R"({"cCondition":"  \t "})", "", false, true, "", ""},
        {"layer checked before object", "real", R"j({"nLayerId":3,"cCondition":"Nada(1)"})j", "1 == 2", false, false,
         "capa: condicion falsa", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunContext run(row.mode);
        Ref<FakeDocument> document = FakeDocument::New();
        // The fake document keeps layer conditions and design-hidden flags keyed by the layer
        // number as text.
        document->hConditions.AsHash().Set("3", Value(row.layerCondition));
        if (row.hiddenInDesign) document->hDesignHidden.AsHash().Set("3", Value(true));
        Ref<TObjectBase> object = TObjectBase::New(Value(document));
        object->Load(J(row.object));
        EXPECT_EQ(object->EsVisibleEnEjecucion(run.context), row.visible);
        std::vector<std::string> reasons;
        if (!row.visible) reasons.push_back(row.reason);
        EXPECT_EQ(run.Reasons(), reasons);
        Value warnings = Value::NewArray();
        if (*row.warning) warnings.AsArray().Append(Value(row.warning));
        EXPECT_EQ(run.Warnings(), Show(warnings));
    }
}

TEST(TObjectBaseTest, AnObjectInsideATableUsesItsOwnLayerInTheTablesDocument) {
    RunContext run;
    Ref<FakeDocument> document = FakeDocument::New();
    document->hConditions.AsHash().Set("2", Value("1 == 2"));
    Ref<TObjectBase> table = TObjectBase::New(Value(document));
    // Giving the parent the type TTable makes its child look up layer conditions in the table's
    // own document.
    table->cType = Value("TTable");
    Ref<TObjectBase> cell = TObjectBase::New(Value(table));
    // The cell is still on layer 0, which has no condition, so it shows.
    EXPECT_TRUE(cell->EsVisibleEnEjecucion(run.context));
    cell->Load(J(R"({"nLayerId":2})"));
    EXPECT_FALSE(cell->EsVisibleEnEjecucion(run.context));
    // The table is on layer 0, so only the cell's hiding is recorded as a reason.
    EXPECT_TRUE(table->EsVisibleEnEjecucion(run.context));
    EXPECT_EQ(run.Reasons(), std::vector<std::string>{"capa: condicion falsa"});
    // Without a document (or once it is gone) there is no layer condition.
    document.reset();
    EXPECT_TRUE(cell->EsVisibleEnEjecucion(run.context));
}

TEST(TObjectBaseTest, AContextWithoutTheOperationsLetsTheObjectShow) {
    Ref<TObjectBase> object = TObjectBase::New();
    object->Load(J(R"({"cCondition":"1 == 2","cBackgroundColorFormula":"\"#123456\""})"));
    // Nil, or an object that is not a run context, offers no evaluation, so the object condition
    // is not checked and the object shows.
    EXPECT_TRUE(object->EsVisibleEnEjecucion(Value()));
    Ref<FakeDocument> notAContext = FakeDocument::New();
    EXPECT_TRUE(object->EsVisibleEnEjecucion(Value(notAContext)));
    object->lVisible = Value(false);
    // The visible flag is read without any context, so it still hides the object.
    EXPECT_FALSE(object->EsVisibleEnEjecucion(Value()));
    // Without a context the formula is not evaluated, and the stored background default comes
    // back.
    EXPECT_EQ(object->EvaluarColor(Value(), object->cBackgroundColorFormula, object->cBackgroundColor), "#ffffff");
}

// The operations are looked up once per class of context: contexts of different classes asked in
// turn keep their own answers.
TEST(TObjectBaseTest, ContextsOfDifferentClassesAskedInTurnKeepTheirOwnAnswers) {
    RunContext run;
    Ref<FakeDocument> notAContext = FakeDocument::New();
    Ref<TObjectBase> object = TObjectBase::New();
    object->Load(J(R"({"cCondition":"1 == 2"})"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each round asks a real context, then a non-context, then nil. A remembered lookup that
        // mixed the classes up would change these answers.
        EXPECT_FALSE(object->EsVisibleEnEjecucion(run.context));
        EXPECT_TRUE(object->EsVisibleEnEjecucion(Value(notAContext)));
        EXPECT_TRUE(object->EsVisibleEnEjecucion(Value()));
    }
    // Only the real context evaluates the false condition and records a reason, once per round.
    EXPECT_EQ(run.Reasons(), std::vector<std::string>(3, "condicion falsa"));
}

TEST(TObjectBaseTest, RecordKeysComeFromTheFieldsConvertedAndEvaluated) {
    RunContext run;
    Ref<Probe> object = Probe::New();
    // The loaded values are deliberately mixed in type. cId is a number, several numbers use
    // decimal commas, nHeight is text that is not a number, and the border flags are "no" and 0.
    // nShadowColor is not a shared key and has no effect.
    object->Load(J(R"({"cId":7,"nLeft":"10,5","nTop":2,"nWidth":30,"nHeight":"x","nZIndex":4,)"
                   R"("cBorderColor":"#ABCDEF","cBorderColorFormula":"\"blue\"","nBorderWidth":"0,3",)"
                   R"("lBorderTop":"no","lBorderLeft":0,"cBackgroundColor":"#FFFFFF",)"
                   R"("cBackgroundColorFormula":"\"TRANSPARENT\"","cFillStyle":"gradient","nPattern":"2",)"
                   R"("cFillColor2Formula":"\"#A1B2C3\"","nRotation":-90,"nShadowColor":1,)"
                   R"("nPaddingTop":-2,"nPaddingRight":"1,25","nPaddingBottom":true,"nPaddingLeft":3})"));
    // The id becomes the text "7", and "x" gives a height of 0. The invalid "blue" falls back to
    // cBorderColor as stored, "#ABCDEF". "TRANSPARENT" gives transparent, and the fill colour
    // formula is normalised to lower case. Paddings are clamped at 0, which is why -2 gives 0.0,
    // and true reads as the number 0. ordenOriginal, capa and zIndex all show the nZIndex of 4.
    EXPECT_EQ(Show(object->GenerarRenderizable(run.context)),
              R"({"id":"7","tipo":"probe","x":10.5,"y":2,"ancho":30,"alto":0,"colorFondo":"transparent",)"
              R"("colorBorde":"#ABCDEF","grosorBorde":0.3,"bordeSuperior":false,"bordeDerecho":true,)"
              R"("bordeInferior":true,"bordeIzquierdo":false,"estiloRelleno":"gradient","patronRelleno":2,)"
              R"("colorRelleno2":"#a1b2c3","colorRelleno3":"#ffffff","opacidadRelleno":1,)"
              R"("factorGradienteRelleno":50,"redondeo":0,"rotacionOriginal":-90,"rotacion":-90,"opacidad":1,)"
              R"("sombraTamano":0,"sombraTransparencia":50,"sombraColor":"#000000","paddingSuperior":0.0,)"
              R"("paddingDerecho":1.25,"paddingInferior":0,"paddingIzquierdo":3,"ordenOriginal":4,"capa":4,)"
              R"("zIndex":4})");
    // Only the border formula fails, so there is one warning naming the object's id.
    EXPECT_EQ(run.Warnings(), R"(["Color no valido en 7: \"blue\""])");
    EXPECT_EQ(Show(object->PaddingRenderizable()),
              R"({"paddingSuperior":0.0,"paddingDerecho":1.25,"paddingInferior":0,"paddingIzquierdo":3})");
    // The base itself contributes nothing.
    EXPECT_TRUE(TObjectBase::New()->GenerarRenderizable(run.context).IsNil());
}

TEST(TObjectBaseTest, MethodsAreCalledByNameThroughTheActualClass) {
    RunContext run;
    Ref<Probe> object = Probe::New();
    Value base(object);
    Value hash = J(R"({"cId":"N1","nLeft":5,"nWidth":7})");
    EXPECT_TRUE(object->HasMethod("GenerarRenderizable"));
    EXPECT_TRUE(object->HasMethod("End"));
    // GetLayerCondition cannot be called by name, while the class's own GenerarRenderizable and
    // the inherited End can.
    EXPECT_FALSE(object->HasMethod("GetLayerCondition"));
    object->Invoke("Load", std::span<const Value>(&hash, 1));
    // The call goes to NRight, which adds nLeft 5 and nWidth 7 from the hash loaded by name.
    EXPECT_EQ(Show(object->Invoke("NRight")), "12");
    Value context(run.context);
    // Calling by name reaches Probe's override, so the record is typed "probe".
    EXPECT_EQ(Show(HGet(object->Invoke("GenerarRenderizable", std::span<const Value>(&context, 1)), "tipo")),
              R"("probe")");
}

// The document holds its objects; they link back without owning it. Ending and dropping the
// document frees every object (the leak checker of the sanitizer build would also report a cycle).
TEST(TObjectBaseTest, ADocumentAndItsObjectsFreeEachOther) {
    // Weak links watch the three objects without keeping them alive.
    WeakRef<Object> documentLink, tableLink, cellLink;
    {
        Ref<FakeDocument> document = FakeDocument::New();
        Ref<TObjectBase> table = TObjectBase::New(Value(document));
        Ref<TObjectBase> cell = TObjectBase::New(Value(table));
        document->Add(Value(table));
        document->Add(Value(cell));
        documentLink = WeakRef<Object>(document.get());
        tableLink = WeakRef<Object>(table.get());
        cellLink = WeakRef<Object>(cell.get());
        EXPECT_EQ(cell->Parent(), table.get());
        // End drops the document's hold on its objects and clears each object's parent link, so
        // the cycle is gone before the strong references go.
        document->End();
        EXPECT_EQ(cell->Parent(), nullptr);
    }
    EXPECT_FALSE(documentLink);
    EXPECT_FALSE(tableLink);
    EXPECT_FALSE(cellLink);

    // Dropped without End: the objects go with the document, and their parent link reads null.
    Ref<TObjectBase> survivor;
    {
        Ref<FakeDocument> document = FakeDocument::New();
        // The survivor is also held here, so it outlives the document; the other object has no
        // holder but the document.
        survivor = TObjectBase::New(Value(document));
        document->Add(Value(survivor));
        Ref<TObjectBase> other = TObjectBase::New(Value(document));
        document->Add(Value(other));
        tableLink = WeakRef<Object>(other.get());
    }
    EXPECT_FALSE(tableLink);
    // The parent link does not keep the document alive, so it reads null once the document is
    // freed.
    EXPECT_EQ(survivor->Parent(), nullptr);
}
