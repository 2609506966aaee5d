// TQVEngine: defaults, reset, the input buffers and the engine's end.
#include "engine/TQVEngine.h"

#include <gtest/gtest.h>

#include "core/value_ops.h"

#include "core/json.h"

using namespace tarnik;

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
    EXPECT_EQ(JsonEncode(e->hInputDiagnostics), R"({"nNormalizeMs":0.0,"nAccumulateMs":0.0,"nRecords":0,"nValues":0})");
    EXPECT_EQ(JsonEncode(e->hPaginationDiagnostics),
              R"({"nTotalDataLines":0,"nLastDataLine":0,"nPages":0,"cTerminationReason":"not-started","lLastPageSplit":false,"nLastPageSplitPages":0})");
    const Hash& perf = e->hPerformanceDiagnostics.AsHash();
    EXPECT_EQ(perf.Len(), 21u);
    EXPECT_EQ(perf.Entries()[0].key.Str(), "cMode");
    EXPECT_EQ(perf.Get("cMode").Str(), "not-started");
    EXPECT_EQ(perf.Entries()[20].key.Str(), "nTotalMs");
    // The variables' record starts as one empty array, and the run options share the changes.
    EXPECT_EQ(JsonEncode(e->aRegVar), "[[]]");
    EXPECT_TRUE(ExactEqual(e->hOpcionesRuntime.AsHash().Get("aDataVarChangesRuntime"), e->aDataVarChanges));
    EXPECT_TRUE(TQVEngine::New(Value(12))->cPlantilla.empty());
}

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

TEST(TQVEngineTest, ResettingBuffersNeverClearsArraysHandedOut) {
    Ref<TQVEngine> e = TQVEngine::New();
    e->aRegLine.AsArray().Append(Value("line"));
    Value handedOut = e->aRegLine;
    Value changes = e->aDataVarChanges;
    e->ReleaseInputData();
    EXPECT_EQ(handedOut.AsArray().Len(), 1u);
    EXPECT_TRUE(e->aRegLine.AsArray().Empty());
    EXPECT_FALSE(ExactEqual(changes, e->aDataVarChanges));
    EXPECT_TRUE(ExactEqual(e->hOpcionesRuntime.AsHash().Get("aDataVarChangesRuntime"), e->aDataVarChanges));
}

namespace {

class Held : public Object {
public:
    explicit Held(int* ends) : ends_(ends) {}
    std::string_view ClassName() const override { return "Held"; }
    std::span<const std::string_view> MethodNames() const override {
        static constexpr std::string_view kNames[] = {"End"};
        return kNames;
    }
    void End() override { ++*ends_; }

private:
    int* ends_;
};

}  // namespace

TEST(TQVEngineTest, EndEndsTemplateAndDocumentAndLeavesANewEngine) {
    int ends = 0;
    Ref<TQVEngine> e = TQVEngine::New(Value("x.json"));
    e->oDocumento = MakeRef<Held>(&ends);
    e->oPlantillaRuntime = MakeRef<Held>(&ends);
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
