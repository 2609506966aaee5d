// TMotorComposicion: an object's answer handed back unchanged; values that cannot compose give
// nothing and a warning in the context.
#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/TMotorComposicion.h"
#include "engine/TObjectBase.h"
#include "tests/ObjectRunContext.h"

namespace tarnik {
namespace {

// A template object that answers GenerarRenderizable with a fixed value.
class AnsweringObject final : public TObjectBase {
public:
    Value answer;
    static Ref<AnsweringObject> New(Value answer) {
        Ref<AnsweringObject> object(new AnsweringObject());
        object->Init(Value());
        object->answer = std::move(answer);
        return object;
    }
    Value GenerarRenderizable(const Value&) override { return answer; }
    std::string_view ClassName() const override { return "AnsweringObject"; }

private:
    AnsweringObject() = default;
};

TEST(TMotorComposicionTest, ComponerHandsBackTheObjectsAnswerItself) {
    ObjectRunContext run;
    Ref<TMotorComposicion> engine = TMotorComposicion::New();
    const Value answers[] = {Value(), JsonDecode(R"({"id":"a","tipo":"texto"})"),
                             JsonDecode(R"([{"id":"a","tipo":"texto"},{"id":"b","tipo":"linea"}])"),
                             Value::NewArray()};
    for (const Value& answer : answers) {
        SCOPED_TRACE(JsonEncode(answer));
        const Value result = engine->Componer(Value(AnsweringObject::New(answer)), run.Context());
        EXPECT_EQ(result.kind(), answer.kind());
        EXPECT_EQ(result.ContainerId(), answer.ContainerId());
    }
    EXPECT_EQ(run.Warnings(), "[]");
}

TEST(TMotorComposicionTest, ValuesThatCannotComposeGiveNothingAndAWarning) {
    ObjectRunContext run;
    Ref<TMotorComposicion> engine = TMotorComposicion::New();
    // A number, nothing, and an object that is no template object.
    const Value candidates[] = {Value(5), Value(), Value(TMotorComposicion::New())};
    for (const Value& candidate : candidates) EXPECT_TRUE(engine->Componer(candidate, run.Context()).IsNil());
    EXPECT_EQ(run.Warnings(), R"(["Objeto sin metodo generarRenderizable.","Objeto sin metodo )"
                              R"(generarRenderizable.","Objeto sin metodo generarRenderizable."])");
    // Without a context that takes warnings the value still gives nothing.
    EXPECT_TRUE(engine->Componer(Value(5), Value()).IsNil());
}

TEST(TMotorComposicionTest, OptionsAreAlwaysAHash) {
    Ref<TMotorComposicion> engine = TMotorComposicion::New(Value("no hash"));
    EXPECT_TRUE(engine->hOpciones.IsHash());
    EXPECT_TRUE(engine->Create().lCreated);
    const Value options = JsonDecode(R"({"a":1})");
    engine->SetOpciones(options);
    EXPECT_EQ(engine->hOpciones.ContainerId(), options.ContainerId());
    engine->End();
    EXPECT_FALSE(engine->lCreated);
    EXPECT_TRUE(engine->hOpciones.AsHash().Empty());
    EXPECT_EQ(options.AsHash().Len(), 1u);  // the caller's map is not cleared
}

}  // namespace
}  // namespace tarnik
