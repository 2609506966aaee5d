// TQVEngine: defaults, reset, the input buffers and the engine's end.
#include "engine/TQVEngine.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "core/value_ops.h"

#include "core/error.h"
#include "core/json.h"
#include "engine/TPlantilla.h"

using namespace tarnik;

// Create runs after New here, and the checks show it keeps the name, mode and encodings set up by
// New.
TEST(TQVEngineTest, NewEngineCarriesEveryDefault) {
    Ref<TQVEngine> e = TQVEngine::New(Value("factura.json"));
    e->Create();
    EXPECT_EQ(e->cPlantilla, "factura.json");
    EXPECT_EQ(e->cPlantillaMode, "PlantillaName");
    EXPECT_EQ(e->cInputEncoding, "WINDOWS-1252");
    EXPECT_EQ(e->cOutputEncoding, "WINDOWS-1252");
    EXPECT_FALSE(e->lJobAbierto);
    EXPECT_TRUE(e->oPlantillaRuntime.IsNil());
    EXPECT_TRUE(e->oDocumento.IsNil());
    EXPECT_TRUE(e->GetDocumento().IsNil());
    EXPECT_EQ(e->GetBuildId(), "20260830-logical-documents-v2");
    EXPECT_TRUE(e->lProgressDefinitive);
    // The diagnostic hashes start zeroed and marked not-started.
    EXPECT_EQ(JsonEncode(e->hInputDiagnostics), R"({"nNormalizeMs":0.0,"nAccumulateMs":0.0,"nRecords":0,"nValues":0})");
    EXPECT_EQ(JsonEncode(e->hPaginationDiagnostics),
              R"({"nTotalDataLines":0,"nLastDataLine":0,"nPages":0,"cTerminationReason":"not-started","lLastPageSplit":false,"nLastPageSplitPages":0})");
    // The performance hash keeps insertion order: 21 entries, with cMode first and nTotalMs last.
    const Hash& perf = e->hPerformanceDiagnostics.AsHash();
    EXPECT_EQ(perf.Len(), 21u);
    EXPECT_EQ(perf.Entries()[0].key.Str(), "cMode");
    EXPECT_EQ(perf.Get("cMode").Str(), "not-started");
    EXPECT_EQ(perf.Entries()[20].key.Str(), "nTotalMs");
    // The variables' record starts as one empty array, and the run options share the changes.
    EXPECT_EQ(JsonEncode(e->aRegVar), "[[]]");
    EXPECT_TRUE(ExactEqual(e->hOpcionesRuntime.AsHash().Get("aDataVarChangesRuntime"), e->aDataVarChanges));
    // A non-string name leaves no template selected.
    EXPECT_TRUE(TQVEngine::New(Value(12))->cPlantilla.empty());
}

// Init puts back the default input encoding, clears the last error, rebuilds the run options
// without earlier keys and selects the new name.
TEST(TQVEngineTest, InitResetsEncodingsAndOptions) {
    Ref<TQVEngine> e = TQVEngine::New();
    e->cInputEncoding = "UTF-8";
    e->cLastError = "boom";
    e->hOpcionesRuntime.AsHash().Set("nEtiquetaInicial", Value(3));
    e->Init(Value("otra.json"));
    EXPECT_EQ(e->cInputEncoding, "WINDOWS-1252");
    EXPECT_EQ(e->cLastError, "");
    EXPECT_EQ(e->cPlantilla, "otra.json");
    EXPECT_FALSE(e->hOpcionesRuntime.AsHash().Has("nEtiquetaInicial"));
}

// ReleaseInputData replaces the buffers instead of emptying the old arrays. An array taken through
// Shared() keeps its element, and aDataVarChanges becomes a new array. The run options are pointed
// at that new array so both stay shared.
TEST(TQVEngineTest, ResettingBuffersNeverClearsArraysHandedOut) {
    Ref<TQVEngine> e = TQVEngine::New();
    e->aRegLine->Append(Value("line"));
    Value handedOut = e->aRegLine->Shared();
    Value changes = e->aDataVarChanges;
    e->ReleaseInputData();
    EXPECT_EQ(handedOut.AsArray().Len(), 1u);
    EXPECT_EQ(e->aRegLine->Len(), 0);
    EXPECT_FALSE(ExactEqual(changes, e->aDataVarChanges));
    EXPECT_TRUE(ExactEqual(e->hOpcionesRuntime.AsHash().Get("aDataVarChangesRuntime"), e->aDataVarChanges));
}

namespace {

// Counts End calls through a counter that the test owns.
class Held : public Object {
public:
    static Ref<Held> New(int* ends) { return Ref<Held>(new Held(ends)); }
    std::string_view ClassName() const override { return "Held"; }
    void End() override { ++*ends_; }

private:
    explicit Held(int* ends) : ends_(ends) {}
    int* ends_;
};

}  // namespace

// End ends both the document and the runtime template, clears the name and drops the document. A
// Value fetched earlier still holds the ended object.
TEST(TQVEngineTest, EndEndsTemplateAndDocumentAndLeavesANewEngine) {
    int ends = 0;
    Ref<TQVEngine> e = TQVEngine::New(Value("x.json"));
    e->oDocumento = Held::New(&ends);
    e->oPlantillaRuntime = Held::New(&ends);
    Value document = e->GetDocumento();
    e->End();
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(e->cPlantilla, "");
    EXPECT_TRUE(e->oDocumento.IsNil());
    EXPECT_TRUE(document.IsObject());  // a holder keeps the ended document alive

    Ref<TQVEngine> fresh = TQVEngine::New();
    fresh->End();  // never opened a job
    EXPECT_EQ(fresh->cPlantilla, "");
}

// OpenJob builds a TPlantilla from the current content into oPlantillaRuntime. IsUsedVar then
// finds the variable named in its object's text.
TEST(TQVEngineTest, OpenJobLoadsTheCurrentTemplateAfresh) {
    Ref<TQVEngine> e = TQVEngine::New();
    e->SetPlantillaContent(Value(R"({"aObjects":[{"cType":"TText","cText":"DATOS.CLIENTE"}]})"));
    e->OpenJob();
    Ref<TPlantilla> first(ObjectAs<TPlantilla>(e->oPlantillaRuntime));
    ASSERT_TRUE(first);
    EXPECT_EQ(Length(first->GetObjetos()), 1);
    EXPECT_TRUE(e->IsUsedVar(Value("DATOS.CLIENTE")));

    e->OpenJob();  // a job opened again loads the template again and ends the one it held
    TPlantilla* second = ObjectAs<TPlantilla>(e->oPlantillaRuntime);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.get());
    EXPECT_FALSE(first->GetDocumento());
    EXPECT_EQ(Length(second->GetObjetos()), 1);

    Ref<TPlantilla> held(second);
    e->End();
    EXPECT_FALSE(held->GetDocumento());
    EXPECT_TRUE(e->oPlantillaRuntime.IsNil());
}

// No public constructor takes no arguments or a Value, so engines are made through New, which
// returns a Ref.
static_assert(!std::is_default_constructible_v<TQVEngine> && !std::is_constructible_v<TQVEngine, Value>,
              "an engine is made by New only");

// The callback captures only a weak reference, so the host's copy does not keep the engine alive.
// Once the engine is freed, Lock fails and the block answers false.
TEST(TQVEngineTest, AProgressCallbackThatCapturesTheEngineLetsItGo) {
    Ref<TQVEngine> e = TQVEngine::New();
    WeakRef<TQVEngine> watch(e.get());
    e->bProgressCallback = Value::NewBlock([engine = WeakRef<TQVEngine>(e.get())](std::span<const Value> args) {
        Ref<TQVEngine> held = engine.Lock();
        if (!held) return Value(false);
        held->nProgressPages = args.empty() ? 0 : args[0].Int();
        return Value(true);
    });
    Value hostCopy = e->bProgressCallback;
    EXPECT_TRUE(hostCopy.AsBlock()(Value(3)).Logical());
    EXPECT_EQ(e->nProgressPages, 3);

    e.reset();
    EXPECT_FALSE(watch);  // freed although its callback still lives in the host's hands
    EXPECT_FALSE(hostCopy.AsBlock()(Value(4)).Logical());  // and the callback sees no engine
}

// Invoke dispatches on the exact method name: a different letter case is unknown and throws
// RuntimeError. SetPlantillaName returns the engine through Invoke just as it does when called
// directly.
TEST(TQVEngineTest, AnswersItsMethodsByName) {
    Ref<TQVEngine> e = TQVEngine::New();
    EXPECT_EQ(e->Invoke("GetBuildId").Str(), TQVEngine::kBuildId);
    const Value name[] = {Value("a.json")};
    EXPECT_EQ(ObjectAs<TQVEngine>(e->Invoke("SetPlantillaName", name)), e.get());
    EXPECT_EQ(e->cPlantilla, "a.json");
    EXPECT_TRUE(e->HasMethod("New"));
    EXPECT_FALSE(e->HasMethod("getbuildid"));
    EXPECT_THROW(e->Invoke("getbuildid"), RuntimeError);
    e->Invoke("End");
    EXPECT_EQ(e->cPlantilla, "");
}
