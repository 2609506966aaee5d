// The `tarnik` command line: common rules and the json command.
#include <gtest/gtest.h>

#include "tests/CliRun.h"

using namespace tarnik;
using tarnik::testing_support::RunCli;
using tarnik::testing_support::ShellQuote;

TEST(CliTest, HelpAndUsageErrors) {
    auto help = RunCli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tarnik"), std::string::npos);
    EXPECT_EQ(RunCli("json --help").status, 0);

    auto none = RunCli("");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err.rfind("error: ", 0), 0u);
    auto unknown = RunCli("frobnicate");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("error: unknown command frobnicate\n", 0), 0u);
    EXPECT_EQ(RunCli("json --bogus").status, 2);
}

TEST(CliTest, JsonDecodesAndEncodesOneLine) {
    struct Row {
        const char* id;
        std::string input;
        std::string out;
    };
    const Row rows[] = {
        {"well-formed", "{ \"b\": [1, 2.50, true],\n \"a\": null }\n", "{\"b\":[1,2.50,true],\"a\":null}\n"},
        {"malformed", "{\"a\":1,\"b\":", "{\"a\":1}\n"},
        {"truncated string", "[\"abc", "[]\n"},
        {"nothing", "", "null\n"},
        {"deeply nested", std::string(200000, '['), "[]\n"},
        {"template with a tail", "{\"x\":1}\n[Layout]\nxSize=1\n", "{\"x\":1}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        auto fromStdin = RunCli("json", row.input);
        EXPECT_EQ(fromStdin.status, 0);
        EXPECT_EQ(fromStdin.out, row.out);
        EXPECT_EQ(fromStdin.err, "");
        EXPECT_EQ(RunCli("json -", row.input).out, row.out);
    }
}

TEST(CliTest, JsonReadsFilesAndFailsOnUnreadableOnes) {
    TempFile file = CreateTempFile("tarnik_cli_json_");
    std::fclose(file.handle);
    WriteFile(file.name, "[1,\"-x\"]");
    auto ok = RunCli("json " + ShellQuote(file.name));
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "[1,\"-x\"]\n");
    DeleteFile(file.name);

    auto missing = RunCli("json " + ShellQuote(file.name));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("error: ", 0), 0u);
    EXPECT_EQ(RunCli("json /").status, 1);  // a directory is no file
}
