// Golden outputs: every folder under tests/golden holds a template (template.lbl), its data
// (data.json, fed as sample data in UTF-8, as `tarnik render --utf8 --data` feeds it) and the
// document a run must return (expected.json). Each folder is run twice, with the output kept in
// memory and with every page spooled to disk from the first one, and both runs must give
// expected.json byte for byte.
//
// expected.json holds the run mode, the pagination diagnostics, the page size, the pages with
// their renderable records and the tables' exported data, pretty-printed with two-blank indents so
// that a reviewer reads every change of output in the diff. Nothing in it depends on the moment or
// the place of the run: the templates take no date or time from the clock and the template is
// given by content, not by path.
//
// To rewrite the expected files on purpose, run tools/update-golden (it sets TARNIK_UPDATE_GOLDEN,
// under which the in-memory run writes expected.json instead of comparing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#include "runner/SelfCheck.h"

using namespace tarnik;

namespace {

const std::string kGoldenDir = std::string(TARNIK_SOURCE_DIR) + "/tests/golden";

std::vector<std::string> GoldenCases() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kGoldenDir))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void AppendIndent(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

// JSON with one member or element per line, indented by two blanks a level; scalars are encoded
// as the engine encodes them (display decimals kept). The documents are shallow, so recursion is
// safe here.
void AppendPretty(const Value& v, int depth, std::string& out) {
    if (v.IsHash() && !v.AsHash().Empty()) {
        out += '{';
        bool first = true;
        for (const Hash::Entry& e : v.AsHash()) {
            if (!first) out += ',';
            first = false;
            AppendIndent(out, depth + 1);
            JsonEncode(e.key, out);
            out += ": ";
            AppendPretty(e.value, depth + 1, out);
        }
        AppendIndent(out, depth);
        out += '}';
    } else if (v.IsArray() && v.AsArray().Len() > 0) {
        out += '[';
        bool first = true;
        for (const Value& element : v.AsArray()) {
            if (!first) out += ',';
            first = false;
            AppendIndent(out, depth + 1);
            AppendPretty(element, depth + 1, out);
        }
        AppendIndent(out, depth);
        out += ']';
    } else {
        JsonEncode(v, out);
    }
}

std::string PrettyJson(const Value& v) {
    std::string out;
    AppendPretty(v, 0, out);
    out += '\n';
    return out;
}

struct GoldenRun {
    std::string output;  // the pretty-printed result; empty when the run failed
    std::string error;
    bool spooled = false;
};

// Runs a golden folder's template on its data; with `spool`, every page of the output is spooled.
GoldenRun RunGolden(const std::string& folder, bool spool) {
    GoldenRun run;
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->Create();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(ReadFile(folder + "/template.lbl")));
    engine->OpenJob();
    if (!selfcheck::LOADSAMPLEDATA(*engine, folder + "/data.json")) {
        run.error = "no data in " + folder + "/data.json";
        engine->End();
        return run;
    }
    if (spool) engine->nSpoolFromRecords = 0;
    const Value result = engine->RunEngine();
    auto* document = ObjectAs<TDocumentoRenderizable>(result);
    if (!document) {
        run.error = engine->cLastError;
        engine->End();
        return run;
    }
    run.spooled = document->IsPageSpooling();
    Value golden = Value::NewHash();
    Hash& h = golden.AsHash();
    h.Set("cMode", HGet(engine->GetPerformanceDiagnostics(), "cMode"));
    h.Set("hPagination", engine->GetPaginationDiagnostics());
    h.Set("nAncho", document->nAncho);
    h.Set("nAlto", document->nAlto);
    h.Set("aPaginas", document->GetPaginas());
    h.Set("aDataTables", document->GetDataTables());
    run.output = PrettyJson(golden);
    engine->End();
    return run;
}

// The whole line of text around byte offset, without its line break.
std::string LineAt(const std::string& text, size_t offset) {
    const size_t begin = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;
    const size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// "" when the texts are equal; otherwise the first line where they part, numbered from 1.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    const auto parted = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first;
    const size_t offset = static_cast<size_t>(parted - expected.begin());
    const auto line = std::count(expected.begin(), parted, '\n') + 1;
    return "line " + std::to_string(line) + "\n  expected: " + LineAt(expected, offset) +
           "\n  actual  : " + LineAt(actual, offset);
}

struct GoldenCase {
    std::string name;
    bool spool;
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name << (c.spool ? " spooled" : " in memory");
}

class GoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, OutputMatchesExpected) {
    const GoldenCase& c = GetParam();
    const std::string folder = kGoldenDir + "/" + c.name;
    const GoldenRun run = RunGolden(folder, c.spool);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.spooled, c.spool);
    const std::string expectedPath = folder + "/expected.json";
    if (!c.spool && std::getenv("TARNIK_UPDATE_GOLDEN")) {
        ASSERT_TRUE(WriteFile(expectedPath, run.output));
    }
    ASSERT_TRUE(FileExists(expectedPath)) << "run tools/update-golden to write it";
    EXPECT_EQ(FirstDifference(ReadFile(expectedPath), run.output), "")
        << c.name << ": the output differs from expected.json (tools/update-golden rewrites it on purpose)";
}

std::vector<GoldenCase> AllCases() {
    std::vector<GoldenCase> cases;
    for (const std::string& name : GoldenCases())
        for (bool spool : {false, true}) cases.push_back({name, spool});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<GoldenCase>& info) {
    std::string name = info.param.name + (info.param.spool ? "_spooled" : "_in_memory");
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Folders, GoldenTest, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
