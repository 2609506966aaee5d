// TFormattedText: the run list through Load and Save, the type that stays whatever the template
// says, and the record with its evaluated runs.
#include "engine/TFormattedText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "tests/TemplateObjectFakes.h"

using namespace tarnik;
using tarnik::test::RecordingContext;
using tarnik::test::RunContext;

namespace {

// Decodes a JSON literal into a Value, so templates and expected run lists can be written inline
// as JSON text.
Value J(std::string_view json) {
    return JsonDecode(json);
}

// Encodes a value as JSON, so lists and hashes are compared as strings that also show the order of
// their keys.
std::string Show(const Value& v) {
    return JsonEncode(v);
}

// Each call builds a fresh TFormattedText and loads the decoded template into it, so no case
// inherits runs or keys from an earlier one.
Ref<TFormattedText> Loaded(std::string_view json) {
    Ref<TFormattedText> text = TFormattedText::New();
    text->Load(J(json));
    return text;
}

// The last saved key and its value.
std::string LastSavedKey(const Value& saved) {
    // Relies on the saved hash keeping insertion order, so the last entry is the last key Save
    // wrote; an empty hash would have no back() to read.
    const Hash::Entry& last = saved.AsHash().Entries().back();
    return ValueString(last.key) + "=" + Show(last.value);
}

}  // namespace

TEST(TFormattedTextTest, LoadAndSaveKeepTheTypeAndTheRuns) {
    struct Row {
        const char* json;
        const char* type;
        const char* last;
    };
    // A cType of "TText" still saves as TFormattedText. A run list that is a hash or a text saves
    // as an empty list, while a real list is kept whole, even the non-hash item 7.
    const Row rows[] = {
        {"{}", "TFormattedText", R"(aRichTextRuns=[])"},
        {R"({"cType":"TText","aRichTextRuns":[{"cExpression":"1"},7]})", "TFormattedText",
         R"(aRichTextRuns=[{"cExpression":"1"},7])"},
        {R"({"aRichTextRuns":{"cExpression":"1"}})", "TFormattedText", R"(aRichTextRuns=[])"},
        {R"({"aRichTextRuns":"x"})", "TFormattedText", R"(aRichTextRuns=[])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        Ref<TFormattedText> text = Loaded(row.json);
        Value saved = text->Save();
        EXPECT_EQ(ValueString(HGet(saved, "cType")), row.type);
        EXPECT_EQ(ValueString(HGet(saved, "cName")), "Texto formateado");
        EXPECT_EQ(LastSavedKey(saved), row.last);
        // The text keys come before the runs.
        const auto& entries = saved.AsHash().Entries();
        // Needs at least two entries; cQv12SourceJson sits just before aRichTextRuns, which every
        // case expects last.
        EXPECT_EQ(ValueString(entries[entries.size() - 2].key), "cQv12SourceJson");
    }
    // A run list loaded earlier is replaced when the next template has none.
    Ref<TFormattedText> text = Loaded(R"({"aRichTextRuns":[{"cExpression":"1"}]})");
    // The second template has no aRichTextRuns, and Load resets the list to empty rather than
    // keeping the earlier one.
    text->Load(J(R"({"cId":"F"})"));
    EXPECT_EQ(Show(text->aRichTextRuns), "[]");
}

TEST(TFormattedTextTest, RecordCarriesTheEvaluatedRuns) {
    RunContext run;
    Ref<TFormattedText> text = Loaded(
        R"({"cId":"F1","cText":"\"Hola Ana\"","aRichTextRuns":[{"cExpression":"\"Hola \"","lBold":true},5,)"
        R"({"cExpression":"DATOS.CLIENTE","cColor":"#FF0000"},{"cFontFamily":"Arial"},"x"]})");
    // In the expected runs, the items 5 and "x" are dropped. Each hash keeps its keys in order and
    // gains cText, the value of its cExpression. A run without cExpression gets "". The expected
    // "Ana" is what the fake context gives for DATOS.CLIENTE.
    Value record = text->GenerarRenderizable(run.context);
    EXPECT_EQ(ValueString(HGet(record, "tipo")), "texto_formateado");
    EXPECT_EQ(ValueString(HGet(record, "texto")), "Hola Ana");
    EXPECT_EQ(Show(HGet(record, "runs")),
              R"([{"cExpression":"\"Hola \"","lBold":true,"cText":"Hola "},)"
              R"({"cExpression":"DATOS.CLIENTE","cColor":"#FF0000","cText":"Ana"},)"
              R"({"cFontFamily":"Arial","cText":""}])");
    // "tipo" keeps its place; "runs" comes last.
    const auto& entries = record.AsHash().Entries();
    // Index 1: one key precedes "tipo" in the record.
    EXPECT_EQ(ValueString(entries[1].key), "tipo");
    EXPECT_EQ(ValueString(entries.back().key), "runs");
    // The template's runs are not changed by the evaluation.
    EXPECT_FALSE(text->aRichTextRuns.AsArray().At(1).AsHash().Has("cText"));
}

TEST(TFormattedTextTest, AnInvisibleFormattedTextEvaluatesNoRun) {
    Ref<RecordingContext> context = RecordingContext::New();
    // The fake context answers the condition "Oculto" with lVisible false.
    context->hConditions.AsHash().Set("Oculto", J(R"({"lVisible":false,"cMotivo":""})"));
    Ref<TFormattedText> text = Loaded(R"({"cCondition":"Oculto","aRichTextRuns":[{"cExpression":"A"}]})");
    EXPECT_TRUE(text->GenerarRenderizable(Value(context)).IsNil());
    // The only call recorded is the condition, so the run's expression "A" is never evaluated.
    EXPECT_EQ(context->calls, std::vector<std::string>{"EvaluarCondicion(Oculto)"});
}

TEST(TFormattedTextTest, EndDropsTheRunsWithoutTouchingTheTemplatesList) {
    Value runs = J(R"([{"cExpression":"1"}])");
    Value hash = Value::NewHash();
    hash.AsHash().Set("aRichTextRuns", runs);
    Ref<TFormattedText> text = TFormattedText::New();
    text->Load(hash);
    text->End();
    EXPECT_EQ(Show(text->aRichTextRuns), "[]");
    // The list handed to Load still has its item after End, so End gives the text a new empty list
    // instead of clearing the shared one in place.
    EXPECT_EQ(runs.AsArray().Len(), 1u);
    EXPECT_EQ(text->ClassName(), "TFormattedText");
    // The method table is looked up by the display name EsVisibleEnEjecucion.
    EXPECT_TRUE(text->HasMethod("EsVisibleEnEjecucion"));
}
