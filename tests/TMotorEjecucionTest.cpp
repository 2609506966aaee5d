// TMotorEjecucion: report executions (composition in document order, contract shapes, text-flow
// relocation, pagination, diagnostics) and label executions (slots, first label, sheets, progress
// and cancellation), with real loaders, contexts and engines where the behaviour is theirs, and
// scripted objects where a shape or a count is what is tested.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/number.h"
#include "core/text.h"
#include "engine/TConectorDatosReg.h"
#include "engine/TMotorComposicion.h"
#include "engine/TMotorEjecucion.h"
#include "engine/TMotorPaginacion.h"
#include "engine/TObjectBase.h"
#include "engine/TPlantilla.h"
#include "engine/TRegistrosDetalle.h"
#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

// A template object that answers with a fixed value, a fresh copy of it on every call, counting
// the calls.
class ScriptedObject : public TObjectBase {
public:
    Value answer;
    // Counts GenerarRenderizable calls, so a test can tell how many labels were composed before a
    // run stopped.
    int calls = 0;
    static Ref<ScriptedObject> New(std::string_view id, Value answer) {
        Ref<ScriptedObject> object(new ScriptedObject());
        object->Setup(id, std::move(answer));
        return object;
    }
    // Hashes and arrays are rebuilt through JSON on every call, so a change made to a returned
    // record cannot reach answer or the result of a later call; other values are returned as they
    // are.
    Value GenerarRenderizable(const Value&) override {
        ++calls;
        return answer.IsHash() || answer.IsArray() ? JsonDecode(JsonEncode(answer)) : answer;
    }
    std::string_view ClassName() const override { return "ScriptedObject"; }

protected:
    ScriptedObject() = default;
    // Shared by New and TimedObject::New: sets up the base object, then the id that warnings such
    // as "no valido en mixto" name, then the answer.
    void Setup(std::string_view id, Value a) {
        Init(Value());
        cId = Value(id);
        answer = std::move(a);
    }
};

// A scripted object that also reports timings, as tables do.
class TimedObject final : public ScriptedObject {
public:
    Value timings;
    // Built with a nil answer, so the object composes nothing and only contributes its timings.
    static Ref<TimedObject> New(Value timings) {
        Ref<TimedObject> object(new TimedObject());
        object->Setup("timed", Value());
        object->timings = std::move(timings);
        return object;
    }
    // Returns timings as given, which may be a non-hash such as the "sin tiempos" string of the
    // diagnostics test.
    Value GetPerformanceDiagnostics() const { return timings; }
    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TimedObject"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TimedObject() = default;
};

// Lists the method by name so the engine can call it through the object; the table chains to
// TObjectBase::kMethods for the inherited ones.
constexpr MethodEntry kTimedObjectMethods[] = {
    {"GetPerformanceDiagnostics", InvokeMember<&TimedObject::GetPerformanceDiagnostics>},
};
constinit const MethodTable TimedObject::kMethods{kTimedObjectMethods, &TObjectBase::kMethods};

// A loader whose answers are set by the test.
class FakeLoader final : public Object {
public:
    // The defaults describe a report with a fixed 210 by 297 page, no objects and a 2 by 2 label
    // grid of 100 by 140 labels, that is four slots a sheet.
    bool label = false;
    Value page = JsonDecode(R"({"ancho":210,"alto":297,"modoAlto":"fixed"})");
    Value objects = Value::NewArray();
    Value layout = JsonDecode(R"({"nColumns":2,"nRows":2,"nLabelWidth":100,"nLabelHeight":140})");

    static Ref<FakeLoader> New() { return Ref<FakeLoader>(new FakeLoader()); }
    bool IsLabelDocument() const { return label; }
    Value GetPagina() const { return page; }
    Value GetObjetos() const { return objects; }
    Value GetLabelLayout() const { return layout; }
    // Appends any value, not only template objects, so a test can hand the engine a bare number
    // such as 7.
    void Add(const Value& object) { objects.AsArray().Append(object); }

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "FakeLoader"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    FakeLoader() = default;
};

// The names under which the engine reaches a loader's answers.
constexpr MethodEntry kFakeLoaderMethods[] = {
    {"IsLabelDocument", InvokeMember<&FakeLoader::IsLabelDocument>},
    {"GetPagina", InvokeMember<&FakeLoader::GetPagina>},
    {"GetObjetos", InvokeMember<&FakeLoader::GetObjetos>},
    {"GetLabelLayout", InvokeMember<&FakeLoader::GetLabelLayout>},
};
constinit const MethodTable FakeLoader::kMethods{kFakeLoaderMethods, &Object::kMethods};

std::string Num(const Value& v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", ValueNumber(v).AsDouble());
    return buffer;
}

// "id@x,y" of every record of a list, separated by blanks.
std::string Placement(const Value& records) {
    std::string out;
    for (const Value& r : records.AsArray()) {
        if (!out.empty()) out += ' ';
        out += ValueString(HGet(r, "id")) + "@" + Num(HGet(r, "x")) + "," + Num(HGet(r, "y"));
    }
    return out;
}

// Objects of page n, counting pages from 1.
Value PageRecords(TDocumentoRenderizable& document, int64_t n) {
    return HGet(document.GetPagina(Value(n)), "objetos");
}

// First record whose id matches, or nil when none does.
Value FindRecord(const Value& records, std::string_view id) {
    for (const Value& r : records.AsArray())
        if (ValueString(HGet(r, "id")) == id) return r;
    return Value();
}

// Loads the template text and creates the loader, ready for an engine to read.
Ref<TPlantilla> LoaderOf(std::string_view templateJson) {
    Ref<TPlantilla> loader = TPlantilla::New();
    loader->SetData(JsonDecode(templateJson));
    loader->Create();
    return loader;
}

// Each engine gets its own created pagination and composition engines, plus the run's connector
// and context, so runs in one test share no engine state.
Ref<TMotorEjecucion> EngineFor(const Value& loader, ObjectRunContext& run) {
    Ref<TMotorPaginacion> pagination = TMotorPaginacion::New();
    pagination->Create();
    Ref<TMotorComposicion> composition = TMotorComposicion::New();
    composition->Create();
    return TMotorEjecucion::New(loader, Value(run.connector), Value(composition), Value(pagination), run.Context());
}

// Options live in the run context's hOpciones hash, where the engine reads nEtiquetaInicial and
// the progress hooks.
void SetOption(ObjectRunContext& run, std::string_view key, Value value) {
    run.context->hOpciones.AsHash().Set(key, std::move(value));
}

// ---- Report executions ----

constexpr std::string_view kReportData = R"({"DataVar":{"DATOS":{"PAIS":"ES","NOTA":"Uno\n\nDos","VACIO":"",
    "LARGO":"a\nb\nc\nd\ne"}}})";

// Texts, shapes, a hidden line, a text-flow group whose first member suppresses an empty paragraph
// and whose second is empty, and a breakable text that needs three pages.
constexpr std::string_view kReportTemplate = R"({"nPaperWidth":210,"nPaperHeight":297,"aObjects":[
  {"cType":"TText","cId":"titulo","nLeft":10,"nTop":10,"nWidth":100,"nHeight":10,"cText":"DATOS.PAIS"},
  {"cType":"TRectangle","cId":"marco","nLeft":5,"nTop":5,"nWidth":200,"nHeight":280},
  {"cType":"TLine","cId":"oculta","cCondition":"DATOS.PAIS == \"FR\""},
  {"cType":"TText","cId":"g1","nLeft":10,"nTop":50,"nWidth":80,"nHeight":20,"cText":"DATOS.NOTA",
   "lKeepEmptyParagraphs":false,"cTextFlowGroup":"g","nTextFlowLineHeight":6},
  {"cType":"TText","cId":"g2","nLeft":10,"nTop":70,"nWidth":80,"nHeight":6,"cText":"DATOS.VACIO",
   "lKeepEmptyParagraphs":false,"cTextFlowGroup":"g","nTextFlowLineHeight":6},
  {"cType":"TText","cId":"g3","nLeft":10,"nTop":76,"nWidth":80,"nHeight":10,"cText":"\"Fin\"",
   "cTextFlowGroup":"g","nTextFlowLineHeight":6},
  {"cType":"TText","cId":"largo","nLeft":100,"nTop":100,"nWidth":50,"nHeight":10,"nFontSize":10,
   "cText":"DATOS.LARGO","lAllowPageBreak":true}]})";

TEST(TMotorEjecucionTest, ReportComposesClosesUpFlowGroupsAndPaginates) {
    ObjectRunContext run(kReportData);
    Ref<TPlantilla> loader = LoaderOf(kReportTemplate);
    Ref<TMotorEjecucion> engine = EngineFor(Value(loader), run);
    Ref<TDocumentoRenderizable> document = engine->Ejecutar();
    ASSERT_TRUE(document);

    // The document's size is the template's paper size.
    EXPECT_EQ(ValueNumber(document->nAncho).AsDouble(), 210);
    EXPECT_EQ(ValueNumber(document->nAlto).AsDouble(), 297);
    // Three pages because "largo" holds five lines and its 10 mm box takes two at a time: "a\nb",
    // then "c\nd", then "e".
    ASSERT_EQ(document->TotalPaginas(), 3);
    // Document order; the hidden line is left out; g1 keeps its place and loses the suppressed 6 mm,
    // the empty g2 is dropped and g3 moves up by both (6 + 6).
    const Value first = PageRecords(*document, 1);
    EXPECT_EQ(Placement(first), "titulo@10,10 marco@5,5 g1@10,50 g3@10,64 largo@100,100");
    EXPECT_EQ(ValueString(HGet(FindRecord(first, "titulo"), "texto")), "ES");
    EXPECT_EQ(Num(HGet(FindRecord(first, "g1"), "alto")), "14");
    EXPECT_EQ(Num(HGet(FindRecord(first, "g3"), "alto")), "10");
    EXPECT_EQ(ValueString(HGet(FindRecord(first, "largo"), "texto")), "a\nb");
    // The breakable text continues at its own place on the next pages.
    EXPECT_EQ(Placement(PageRecords(*document, 2)), "largo__page_2@100,100");
    EXPECT_EQ(Placement(PageRecords(*document, 3)), "largo__page_3@100,100");
    // Array positions count from 1, so At(1) is the only record on page 3.
    EXPECT_EQ(ValueString(HGet(PageRecords(*document, 3).AsArray().At(1), "texto")), "e");

    // Only the hidden line records a reason; the template's other objects all take part.
    EXPECT_EQ(run.Reasons(), std::vector<std::string>{"condicion falsa"});
    // The loader still holds its objects: the engine neither changes nor ends them.
    EXPECT_EQ(loader->GetObjetos().AsArray().Len(), 7u);
    document->End();
}

// In content mode the breakable text is not split, and the single page is as tall as its lowest
// object plus the bottom margin: pie ends at 120 + 15 = 135, plus 5 gives 140, not the 200 of the
// paper.
TEST(TMotorEjecucionTest, ContentHeightReportIsOnePageAsTallAsItsContent) {
    ObjectRunContext run(kReportData);
    Ref<TPlantilla> loader = LoaderOf(R"({"nPaperWidth":80,"nPaperHeight":200,"cPaperHeightMode":"content",
        "nContinuousBottomMargin":5,"aObjects":[
        {"cType":"TText","cId":"largo","nLeft":0,"nTop":100,"nWidth":50,"nHeight":10,"cText":"DATOS.LARGO",
         "lAllowPageBreak":true},
        {"cType":"TRectangle","cId":"pie","nLeft":0,"nTop":120,"nWidth":80,"nHeight":15}]})");
    Ref<TDocumentoRenderizable> document = EngineFor(Value(loader), run)->Ejecutar();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->TotalPaginas(), 1);
    EXPECT_EQ(document->cPaperHeightMode, "content");
    EXPECT_EQ(Num(document->nAlto), "140");
    EXPECT_EQ(Placement(PageRecords(*document, 1)), "largo@0,100 pie@0,120");
}

// Traced: nil and the empty array add nothing; the list adds its three records and the hash its
// one; mixto holds a non-hash 5 and sinTipo a record without tipo, so each whole result is refused
// with a warning naming the object; the bare 7 is no template object and warns from composition;
// the string is refused too. Warnings follow loader order.
TEST(TMotorEjecucionTest, ComposedResultsKeepTheirOrderAndOnlyContractShapesReachThePage) {
    ObjectRunContext run;
    Ref<FakeLoader> loader = FakeLoader::New();
    loader->Add(Value(ScriptedObject::New("nada", Value())));
    loader->Add(Value(ScriptedObject::New("vacio", Value::NewArray())));
    loader->Add(Value(ScriptedObject::New("lista", JsonDecode(R"([{"id":"l1","tipo":"texto","x":1,"y":1},
        {"id":"l2","tipo":"linea","x":2,"y":2},{"id":"l3","tipo":"elipse","x":3,"y":3}])"))));
    loader->Add(Value(ScriptedObject::New("uno", JsonDecode(R"({"id":"h","tipo":"rectangulo","x":4,"y":4})"))));
    loader->Add(Value(ScriptedObject::New("mixto", JsonDecode(R"([{"id":"m","tipo":"texto"},5])"))));
    loader->Add(Value(ScriptedObject::New("sinTipo", JsonDecode(R"([{"id":"s"}])"))));
    loader->Add(Value(7));
    loader->Add(Value(ScriptedObject::New("cadena", Value("texto"))));
    Ref<TDocumentoRenderizable> document = EngineFor(Value(loader), run)->Ejecutar();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->TotalPaginas(), 1);
    EXPECT_EQ(Placement(PageRecords(*document, 1)), "l1@1,1 l2@2,2 l3@3,3 h@4,4");
    EXPECT_EQ(run.Warnings(), R"(["Resultado de composicion no valido en mixto",)"
                              R"("Resultado de composicion no valido en sinTipo",)"
                              R"("Objeto sin metodo generarRenderizable.",)"
                              R"("Resultado de composicion no valido en cadena"])");
}

// A nil loader still yields a document: one page with no records.
TEST(TMotorEjecucionTest, LoaderWithoutQueriesGivesOneEmptyPage) {
    ObjectRunContext run;
    Ref<TDocumentoRenderizable> document = EngineFor(Value(), run)->Ejecutar();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->TotalPaginas(), 1);
    EXPECT_EQ(PageRecords(*document, 1).AsArray().Len(), 0u);
}

// Traced: the fake clock advances 1 ms per reading, so each engine phase lasts 1. Table timings
// are summed over objects: nSetupMs 1.5 + "2,5" (decimal comma) = 4, records 10 + 5 = 15; a key
// such as nOtra and a non-hash answer are ignored, and absent keys stay 0.
TEST(TMotorEjecucionTest, DiagnosticsTimeEachPhaseAndAddUpObjectTimings) {
    ObjectRunContext run;
    Ref<FakeLoader> loader = FakeLoader::New();
    loader->Add(Value(TimedObject::New(JsonDecode(R"({"nSetupMs":1.5,"nRecordLoopMs":2,"nRecordsExamined":10})"))));
    loader->Add(Value(TimedObject::New(JsonDecode(R"({"nSetupMs":"2,5","nAccumulateMs":0.25,"nRecordsExamined":5,
        "nOtra":99})"))));
    loader->Add(Value(TimedObject::New(Value("sin tiempos"))));
    Ref<TMotorEjecucion> engine = EngineFor(Value(loader), run);
    double now = 0;
    engine->millisecondClock = [&now] { return now += 1; };
    ASSERT_TRUE(engine->Ejecutar());

    const Value diagnostics = engine->GetPerformanceDiagnostics();
    std::string summary;
    for (const Hash::Entry& e : diagnostics.AsHash()) summary += std::string(e.key.Str()) + "=" + Num(e.value) + " ";
    EXPECT_EQ(summary,
              "nSetupMs=1 nCompositionMs=1 nReflowMs=1 nPaginationMs=1 nTableSetupMs=4 nTableRecordLoopMs=2 "
              "nTableFinishMs=0 nTablePartitionMs=0 nTableRenderLinesMs=0 nTableCellContentMs=0 "
              "nTableAccumulateMs=0.25 nTableRecordsExamined=15 ");
    // The caller gets a copy; the next execution starts from zero again.
    diagnostics.AsHash().Set("nSetupMs", Value(500));
    EXPECT_EQ(Num(HGet(engine->GetPerformanceDiagnostics(), "nSetupMs")), "1");
    // A label run resets the counters, and every key reads 0 afterwards, phase times included.
    loader->label = true;
    engine->Ejecutar()->End();
    const Value reset = engine->GetPerformanceDiagnostics();
    for (const Hash::Entry& e : reset.AsHash()) EXPECT_EQ(Num(e.value), "0");
}

// The report run lacks its pagination engine and the label run lacks its context; both throw
// RuntimeError from Ejecutar rather than giving nil.
TEST(TMotorEjecucionTest, MissingRequiredCollaboratorIsAFault) {
    ObjectRunContext run;
    Ref<FakeLoader> loader = FakeLoader::New();
    Ref<TMotorEjecucion> report =
        TMotorEjecucion::New(Value(loader), Value(run.connector), Value(TMotorComposicion::New()), Value(), run.Context());
    EXPECT_THROW(report->Ejecutar(), RuntimeError);
    loader->label = true;
    Ref<TMotorEjecucion> label = TMotorEjecucion::New(Value(loader), Value(run.connector), Value(TMotorComposicion::New()),
                                                      Value(TMotorPaginacion::New()), Value());
    EXPECT_THROW(label->Ejecutar(), RuntimeError);
}

// ---- Text-flow relocation ----

// "id:x,y,ancho,alto" of each record.
std::string Boxes(const Value& records) {
    std::string out;
    for (const Value& r : records.AsArray()) {
        if (!out.empty()) out += ' ';
        out += ValueString(HGet(r, "id")) + ":" + Num(HGet(r, "x")) + "," + Num(HGet(r, "y")) + "," +
               Num(HGet(r, "ancho")) + "," + Num(HGet(r, "alto"));
    }
    return out;
}

TEST(TMotorEjecucionTest, FlowGroupsCloseUpAlongTheirDirection) {
    struct Case {
        const char* name;
        const char* records;
        const char* expected;
    };
    // Worked cases: with rotation 90 the shrink works on ancho, a's 20 less 4 gives 16 and b's x
    // 60 moves to 56; with 270 b moves the other way, 20 to 24; a suppression of 9 on a height of
    // 3 is cut to 3, leaving height 0.1 and moving b from 10 to 7.
    const Case cases[] = {
        {"suppressed height shrinks the member and moves the next ones up",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"x","x":10,"y":30,"ancho":50,"alto":20,"alturaSuprimidaFlujoTexto":6},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","x":10,"y":50,"ancho":50,"alto":10}])",
         "a:10,30,50,14 b:10,44,50,10"},
        {"an empty text that drops empty paragraphs is dropped and moves the next by its line height",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"  ","conservarParrafosVacios":false,"x":0,"y":10,"ancho":5,
              "alto":8,"alturaLineaFlujoTexto":5},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","x":0,"y":18,"ancho":5,"alto":8}])",
         "b:0,13,5,8"},
        {"without a line height the dropped text moves the next by its extent",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"","conservarParrafosVacios":false,"x":0,"y":10,"ancho":5,"alto":8},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","x":0,"y":18,"ancho":5,"alto":8}])",
         "b:0,10,5,8"},
        {"a line height of 0 moves nothing",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"","conservarParrafosVacios":false,"y":10,"alto":8,
              "alturaLineaFlujoTexto":0},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","x":0,"y":18,"ancho":5,"alto":8}])",
         "b:0,18,5,8"},
        {"an empty text that keeps empty paragraphs stays",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"","x":0,"y":10,"ancho":5,"alto":8,"alturaLineaFlujoTexto":5},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","x":0,"y":18,"ancho":5,"alto":8}])",
         "a:0,10,5,8 b:0,18,5,8"},
        {"rotation 180 moves the next ones down",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"x","rotacion":180,"x":0,"y":30,"ancho":5,"alto":20,
              "alturaSuprimidaFlujoTexto":6},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","rotacion":180,"x":0,"y":10,"ancho":5,"alto":20}])",
         "a:0,30,5,14 b:0,16,5,20"},
        {"rotation 90 works on x and ancho",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"x","rotacion":90,"x":40,"y":0,"ancho":20,"alto":5,
              "alturaSuprimidaFlujoTexto":4},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","rotacion":90,"x":60,"y":0,"ancho":20,"alto":5}])",
         "a:40,0,16,5 b:56,0,20,5"},
        {"rotation -90 counts as 270 and moves x the other way",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"x","rotacion":-90,"x":40,"y":0,"ancho":20,"alto":5,
              "alturaSuprimidaFlujoTexto":4},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","rotacion":270,"x":20,"y":0,"ancho":20,"alto":5}])",
         "a:40,0,16,5 b:24,0,20,5"},
        {"suppression is limited to the extent and the height to 0.1",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"x","x":0,"y":0,"ancho":5,"alto":3,"alturaSuprimidaFlujoTexto":9},
             {"id":"b","grupoFlujoTexto":"g","texto":"x","x":0,"y":10,"ancho":5,"alto":3}])",
         "a:0,0,5,0.1 b:0,7,5,3"},
        {"groups are separate, names trimmed, records without a group untouched",
         R"([{"id":"a","grupoFlujoTexto":"g","texto":"x","x":0,"y":0,"ancho":5,"alto":10,"alturaSuprimidaFlujoTexto":2},
             {"id":"n","texto":"x","x":0,"y":20,"ancho":5,"alto":10,"alturaSuprimidaFlujoTexto":5},
             {"id":"o","grupoFlujoTexto":"h","texto":"x","x":0,"y":30,"ancho":5,"alto":10},
             {"id":"b","grupoFlujoTexto":" g ","texto":"x","x":0,"y":40,"ancho":5,"alto":10}])",
         "a:0,0,5,8 n:0,20,5,10 o:0,30,5,10 b:0,38,5,10"},
    };
    // Each case decodes fresh records and compares their JSON before and after relocation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value records = JsonDecode(c.records);
        const std::string before = JsonEncode(records);
        // RecolocarFlujoTexto is static and returns a new list; dropped records are absent from
        // it.
        EXPECT_EQ(Boxes(TMotorEjecucion::RecolocarFlujoTexto(records)), c.expected);
        EXPECT_EQ(JsonEncode(records), before);  // the input records are not changed
    }
}

// ---- Label executions ----

constexpr std::string_view kLabelTemplate = R"json({"cDocumentKind":"label","nPaperWidth":210,"nPaperHeight":297,
  "hLabelLayout":{"nLabelWidth":100,"nLabelHeight":140,"nColumns":2,"nRows":2,"nMarginLeft":5,"nMarginTop":8,
                  "nGapHorizontal":2,"nGapVertical":3},
  "aObjects":[
    {"cType":"TText","cId":"nombre","nLeft":1,"nTop":2,"nWidth":40,"nHeight":8,"cText":"DET.NOMBRE"},
    {"cType":"TText","cId":"pagina","nLeft":1,"nTop":12,"nWidth":40,"nHeight":8,"cText":"Page()"},
    {"cType":"TText","cId":"total","nLeft":1,"nTop":22,"nWidth":40,"nHeight":8,"cText":"TotalPages()"}]})json";

// Five detail records, more than the four slots of a sheet.
constexpr std::string_view kFiveRecords = R"({"DetalleVar":{"DET":[{"NOMBRE":"R1"},{"NOMBRE":"R2"},{"NOMBRE":"R3"},
    {"NOMBRE":"R4"},{"NOMBRE":"R5"}]}})";

// "texto@x,y#record/slot p<page>/<total>" for each label of a page (three records per label).
std::string Labels(const Value& records) {
    std::string out;
    const Array& list = records.AsArray();
    // Positions count from 1 and each label adds three records, name, page and total; the loop
    // reads them in threes and stops before an incomplete triple.
    for (int64_t i = 1; i + 2 <= static_cast<int64_t>(list.Len()); i += 3) {
        const Value& name = list.At(i);
        const Value debug = HGet(name, "debugEtiqueta");
        if (!out.empty()) out += ' ';
        out += ValueString(HGet(name, "texto")) + "@" + Num(HGet(name, "x")) + "," + Num(HGet(name, "y")) + "#" +
               Num(HGet(debug, "nRegistro")) + "/" + Num(HGet(debug, "nSlot")) + " p" +
               ValueString(HGet(list.At(i + 1), "texto")) + "/" + ValueString(HGet(list.At(i + 2), "texto"));
    }
    return out;
}

// Traced with margins 5 and 8, label 100 by 140 and gaps 2 and 3: slot 3 is column 0, row 1, so x
// = 5 + 1 = 6 and y = 8 + (140 + 3) + 2 = 153; slot 4 adds 100 + 2 across, x = 108. Starting at
// slot 3 leaves two slots on sheet 1, so five records need two sheets.
TEST(TMotorEjecucionTest, LabelsFillSlotsFromTheFirstLabelAcrossSheets) {
    ObjectRunContext run(kFiveRecords);
    SetOption(run, "nEtiquetaInicial", Value(3));
    Ref<TMotorEjecucion> engine = EngineFor(Value(LoaderOf(kLabelTemplate)), run);
    Ref<TDocumentoRenderizable> document = engine->Ejecutar();
    ASSERT_TRUE(document);
    EXPECT_EQ(Num(document->nAncho), "210");
    ASSERT_EQ(document->TotalPaginas(), 2);
    // Slots 3 and 4 of sheet 1, then 1 to 3 of sheet 2; a slot's corner is margin + its cell
    // (label plus gap), added to the object's own place; formulas see 2 pages in all.
    EXPECT_EQ(Labels(PageRecords(*document, 1)), "R1@6,153#1/3 p1/2 R2@108,153#2/4 p1/2");
    EXPECT_EQ(Labels(PageRecords(*document, 2)), "R3@6,10#3/1 p2/2 R4@108,10#4/2 p2/2 R5@6,153#5/3 p2/2");
    const Value debug = HGet(PageRecords(*document, 2).AsArray().At(1), "debugEtiqueta");
    std::string keys;
    for (const Hash::Entry& e : debug.AsHash()) keys += std::string(e.key.Str()) + "=" + Num(e.value) + " ";
    // For slot 1 of sheet 2 the offsets are the bare margins, since its cell index is 0.
    EXPECT_EQ(keys, "nRegistro=3 nSlot=1 nOffsetX=5 nOffsetY=8 ");
    // Every record was popped again.
    EXPECT_EQ(run.context->nIndiceRegistro, -1);
}

// Detail and ENV fields share each line; each of the three lines gives one label, from slot 1
// since no first label is set, all on one sheet.
TEST(TMotorEjecucionTest, ALabelRunPrintsOneLabelPerDetailLineWhateverItsGroups) {
    ObjectRunContext run;
    Ref<TConectorDatosReg> connector = TConectorDatosReg::New();
    connector->SendDataLine(JsonDecode(R"([{"nombre":"DET.NOMBRE"},{"nombre":"ENV.PESO"}])"),
                            JsonDecode(R"([["R1",1],["R2",2],["R3",3]])"));
    Ref<TMotorPaginacion> pagination = TMotorPaginacion::New();
    pagination->Create();
    // The composition engine here is used without Create.
    Ref<TMotorEjecucion> engine = TMotorEjecucion::New(Value(LoaderOf(kLabelTemplate)), Value(connector),
                                                       Value(TMotorComposicion::New()), Value(pagination), run.Context());
    Ref<TDocumentoRenderizable> document = engine->Ejecutar();
    ASSERT_TRUE(document);
    EXPECT_EQ(Labels(PageRecords(*document, 1)), "R1@6,10#1/1 p1/1 R2@108,10#2/2 p1/1 R3@6,153#3/3 p1/1");
}

// A connector that offers its line records on demand gives the labels that the same records built
// all at once give (here through a plain connector over the same detail data), from a first
// label on and across sheets; the records are then read one at a time, never built as a list.
TEST(TMotorEjecucionTest, LabelsFromRecordsReadOnDemandEqualLabelsFromBuiltRecords) {
    Ref<TConectorDatosReg> connector = TConectorDatosReg::New();
    Value rows = Value::NewArray();
    // Nine rows, R1 to R9 with weights 1 to 9.
    for (int i = 1; i <= 9; ++i) rows.AsArray().Append(JsonDecode("[\"R" + std::to_string(i) + "\"," + std::to_string(i) + "]"));
    connector->SendDataLine(JsonDecode(R"([{"nombre":"DET.NOMBRE"},{"nombre":"DET.PESO"}])"), rows);
    // The connector can hand its detail lines out as a TRegistrosDetalle, read on demand.
    ASSERT_NE(ObjectAs<TRegistrosDetalle>(connector->GetRegistrosDetalleLineaBajoDemanda()), nullptr);
    // The name formula reads both fields, so each label depends on every column of its record.
    const std::string twoFields = ReplaceAll(kLabelTemplate, "\"cText\":\"DET.NOMBRE\"",
                                                  "\"cText\":\"DET.NOMBRE + Str(DET.PESO * 2)\"");

    std::string sheets[2];
    for (int onDemand = 0; onDemand < 2; ++onDemand) {
        SCOPED_TRACE(onDemand);
        ObjectRunContext run;
        // The on-demand pass runs on the connector itself; the other copies its hDatos into the
        // run's plain connector.
        if (onDemand) {
            run.connector = connector;
            run.context = TContextoEjecucion::New(Value(connector), Value(run.evaluator), Value::NewHash());
            run.context->Create();
        } else {
            run.connector->hDatos = connector->hDatos;
        }
        SetOption(run, "nEtiquetaInicial", Value(3));
        Ref<TDocumentoRenderizable> document = EngineFor(Value(LoaderOf(twoFields)), run)->Ejecutar();
        ASSERT_TRUE(document);
        // From slot 3, nine labels fill 2 + 4 + 3 slots, hence three sheets.
        ASSERT_EQ(document->TotalPaginas(), 3);
        const std::string first = Labels(PageRecords(*document, 1));
        EXPECT_TRUE(first.starts_with("R1")) << first;
        EXPECT_NE(first.find("@6,153#1/3 p1/3 R2"), std::string::npos) << first;
        sheets[onDemand] = JsonEncode(document->GetPaginas());
    }
    // Both passes must give the same pages, R9 included.
    EXPECT_EQ(sheets[0], sheets[1]);
    EXPECT_NE(sheets[1].find("R9"), std::string::npos);
}

// With no records the single object is composed once, from an empty record, and placed at its own
// corner on one sheet.
TEST(TMotorEjecucionTest, LabelRunWithoutRecordsComposesOneLabelFromAnEmptyRecord) {
    ObjectRunContext run;
    Ref<FakeLoader> loader = FakeLoader::New();
    loader->label = true;
    Ref<ScriptedObject> object = ScriptedObject::New("c", JsonDecode(R"({"id":"c","tipo":"texto","x":1,"y":1})"));
    loader->Add(Value(object));
    Ref<TDocumentoRenderizable> document = EngineFor(Value(loader), run)->Ejecutar();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->TotalPaginas(), 1);
    EXPECT_EQ(object->calls, 1);
    EXPECT_EQ(Placement(PageRecords(*document, 1)), "c@1,1");
}

// Traced: one column and two rows give two slots a sheet with no margins, so slot 1 sits at 0,0.
// Record 2's text gives nothing but its slot is still used, so record 3 opens sheet 2 at 0,0.
TEST(TMotorEjecucionTest, LabelWithoutOutputStillTakesItsSlot) {
    ObjectRunContext run(R"({"DetalleVar":{"DET":[{"N":1},{"N":2},{"N":3}]}})");
    Ref<FakeLoader> loader = FakeLoader::New();
    loader->label = true;
    loader->layout = JsonDecode(R"({"nColumns":1,"nRows":2,"nLabelWidth":50,"nLabelHeight":20})");
    // Visible only for records 1 and 3: record 2 leaves slot 2 of sheet 1 empty.
    Ref<TPlantilla> texts = LoaderOf(R"({"aObjects":[{"cType":"TText","cId":"t","cText":"DET.N",
        "cCondition":"DET.N != 2","nLeft":0,"nTop":0,"nWidth":10,"nHeight":5}]})");
    // The fake loader's objects are the TText objects built by a real loader.
    loader->objects = texts->GetObjetos();
    Ref<TDocumentoRenderizable> document = EngineFor(Value(loader), run)->Ejecutar();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->TotalPaginas(), 2);
    EXPECT_EQ(Placement(PageRecords(*document, 1)), "t@0,0");
    EXPECT_EQ(Placement(PageRecords(*document, 2)), "t@0,0");
    // Position 1 is the only record on page 2, record 3's text.
    EXPECT_EQ(ValueString(HGet(PageRecords(*document, 2).AsArray().At(1), "texto")), "3");
    EXPECT_EQ(run.Reasons(), std::vector<std::string>{"condicion falsa"});
}

TEST(TMotorEjecucionTest, SlotPositionFollowsTheFlow) {
    struct Case {
        const char* layout;
        int64_t slot;
        const char* expected;
    };
    // Slot numbers here count from 0. Traced third case: row flow over 2 columns puts slot 3 at
    // column 1, row 1, so x = 4 + (70 + 1.5) - 2 = 73.5 and y = 6 + (37 + 2) + 1 = 46, with
    // margins, gaps and print offsets added.
    const Case cases[] = {
        // Column flow with 3 rows: slot 4 is column 1, row 1.
        {R"({"cFlow":"column","nRows":3,"nColumns":2,"nLabelWidth":70,"nLabelHeight":37})", 4, "70,37"},
        {R"({"cFlow":"row","nRows":3,"nColumns":2,"nLabelWidth":70,"nLabelHeight":37})", 4, "0,74"},
        {R"({"nRows":3,"nColumns":2,"nLabelWidth":70,"nLabelHeight":37,"nMarginLeft":4,"nMarginTop":6,
             "nGapHorizontal":1.5,"nGapVertical":2,"nPrintOffsetX":-2,"nPrintOffsetY":1})", 3, "73.5,46"},
        // An unknown flow counts as row flow.
        {R"({"cFlow":"Column","nRows":3,"nColumns":2,"nLabelWidth":70,"nLabelHeight":37})", 1, "70,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const auto corner =
            TMotorEjecucion::PosicionEtiqueta(TMotorEjecucion::NormalizarLabelLayout(JsonDecode(c.layout)), c.slot);
        EXPECT_EQ(Num(corner.x) + "," + Num(corner.y), c.expected);
    }
}

TEST(TMotorEjecucionTest, FirstLabelIsBoundToTheSheet) {
    struct Case {
        Value option;
        int64_t expected;
    };
    // Traced against 4 slots a sheet: nil, 0 and -2 give 1; 9 is cut to the last slot, 4; the
    // string "2" reads as 2; 2.9 is truncated to 2.
    const Case cases[] = {{Value(), 1}, {Value(0), 1}, {Value(-2), 1}, {Value(3), 3},
                          {Value(9), 4}, {Value("2"), 2}, {Value::Double(2.9, 1), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(JsonEncode(c.option));
        ObjectRunContext run;
        if (!c.option.IsNil()) SetOption(run, "nEtiquetaInicial", c.option);
        EXPECT_EQ(EngineFor(Value(), run)->EtiquetaInicial(4), c.expected);
    }
}

// ---- Progress and cancellation ----

TEST(TMotorEjecucionTest, ProgressCallbacksCancelLabelRunsBetweenLabels) {
    struct Case {
        const char* name;
        const char* option;  // the hook that answers false
        int64_t at;          // for this count
        int expectedCalls;   // objects composed before the run stopped
        int64_t lastCount;   // the last count the hook saw
        bool cancelled;
    };
    // Traced: the record hook stops at record 3 before it is composed, so two objects ran; sheet
    // hooks come once composition has finished all five; a hook that only answers nil lets the run
    // end, last seeing record 5.
    const Case cases[] = {
        {"record 3 examined", "bProgressRecord", 3, 2, 3, true},
        {"first sheet produced", "bProgressPage", 1, 5, 1, true},
        {"last sheet produced", "bProgressPage", 2, 5, 2, true},
        {"hooks that never answer false", "bProgressRecord", 99, 5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectRunContext run(kFiveRecords);
        std::vector<int64_t> seen;
        const int64_t at = c.at;
        SetOption(run, "lProgressActive", Value(true));
        // The hook records each count and answers false only at the chosen one; nil answers do not
        // stop the run.
        SetOption(run, c.option, Value::NewBlock([&seen, at](std::span<const Value> args) {
                      seen.push_back(IntegerValue(args[0]));
                      return IntegerValue(args[0]) == at ? Value(false) : Value();
                  }));
        Ref<FakeLoader> loader = FakeLoader::New();
        loader->label = true;  // four slots a sheet: five records make two sheets
        Ref<ScriptedObject> object = ScriptedObject::New("c", JsonDecode(R"({"id":"c","tipo":"texto","x":0,"y":0})"));
        loader->Add(Value(object));
        Ref<TDocumentoRenderizable> document = EngineFor(Value(loader), run)->Ejecutar();
        // A cancelled run gives no document.
        EXPECT_EQ(!document, c.cancelled);
        EXPECT_EQ(object->calls, c.expectedCalls);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.lastCount);
        if (document) {
            EXPECT_EQ(document->TotalPaginas(), 2);
            document->End();
        }
    }
}

// lProgressActive is not set, so a hook that would cancel at once is never called and both sheets
// are produced.
TEST(TMotorEjecucionTest, ProgressIsReportedOnlyWhenActive) {
    ObjectRunContext run(kFiveRecords);
    int calls = 0;
    SetOption(run, "bProgressRecord", Value::NewBlock([&calls](std::span<const Value>) {
                  ++calls;
                  return Value(false);
              }));
    Ref<FakeLoader> loader = FakeLoader::New();
    loader->label = true;
    loader->Add(Value(ScriptedObject::New("c", JsonDecode(R"({"id":"c","tipo":"texto"})"))));
    Ref<TDocumentoRenderizable> document = EngineFor(Value(loader), run)->Ejecutar();
    ASSERT_TRUE(document);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(document->TotalPaginas(), 2);
}

}  // namespace
}  // namespace tarnik
