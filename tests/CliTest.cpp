// The `tarnik` command line: common rules and the json, eval, barcode, richtext, normalize, type,
// vars, input and render commands, the last with its pages drawn to PDF, PNG and SVG files: the
// text of a rendered invoice read back from its PDF in reading order, and every barcode
// symbology read back from a PNG page by independent decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "tests/BarcodeScan.h"
#include "tests/CliRun.h"
#ifdef TARNIK_HAVE_RENDER
#include "tests/RenderCanvas.h"
#endif

using namespace tarnik;
using tarnik::testing_support::CliResult;
using tarnik::testing_support::RunCli;
using tarnik::testing_support::ShellQuote;

namespace {

// Runs `tarnik barcode` with the given words.
CliResult RunBarcode(const std::vector<std::string>& words) {
    // Each word is single-quoted for the shell, so texts with spaces, control bytes or a leading
    // dash reach the program as one argument each.
    std::string line = "barcode";
    for (const std::string& word : words) line.append(" ").append(ShellQuote(word));
    return RunCli(line);
}

std::string ErrorRecord(const std::string& message) {
    // The line a failed barcode prints: an empty type and text, the message under "error", and the
    // newline that ends every record.
    return "{\"tipo\":\"barcode\",\"barcodeTipo\":\"\",\"texto\":\"\",\"error\":\"" + message + "\"}\n";
}

}  // namespace

TEST(CliTest, HelpAndUsageErrors) {
    // --help prints the usage on standard output and exits 0. Usage errors exit 2 with a message
    // beginning "error: " on standard error.
    auto help = RunCli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tarnik"), std::string::npos);
    EXPECT_EQ(RunCli("json --help").status, 0);

    // No command at all is a usage error.
    auto none = RunCli("");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err.rfind("error: ", 0), 0u);
    auto unknown = RunCli("frobnicate");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("error: unknown command frobnicate\n", 0), 0u);
    // An unknown option of a known command is a usage error too.
    EXPECT_EQ(RunCli("json --bogus").status, 2);
}

TEST(CliTest, JsonDecodesAndEncodesOneLine) {
    struct Row {
        const char* id;
        std::string input;
        std::string out;
    };
    // Decoding keeps what was complete before the break: the half-written member b is dropped, a
    // string cut short leaves its array empty, and no input prints null. Numbers keep their
    // written form, as 2.50 shows, and spacing is removed.
    const Row rows[] = {
        {"well-formed", "{ \"b\": [1, 2.50, true],\n \"a\": null }\n", "{\"b\":[1,2.50,true],\"a\":null}\n"},
        {"malformed", "{\"a\":1,\"b\":", "{\"a\":1}\n"},
        {"truncated string", "[\"abc", "[]\n"},
        {"nothing", "", "null\n"},
        {"deeply nested", std::string(200000, '['), "[]\n"},
        {"template with a tail", "{\"x\":1}\n[Layout]\nxSize=1\n", "{\"x\":1}\n"},
    };
    // 200000 open brackets decode to an empty array without failing. A template's text after its
    // JSON head is ignored, so only the object is printed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // The same input is tried twice, once with no file name and once with "-", both reading
        // standard input.
        auto fromStdin = RunCli("json", row.input);
        EXPECT_EQ(fromStdin.status, 0);
        EXPECT_EQ(fromStdin.out, row.out);
        // Malformed input is not an error: status 0 and nothing on standard error.
        EXPECT_EQ(fromStdin.err, "");
        EXPECT_EQ(RunCli("json -", row.input).out, row.out);
    }
}

TEST(CliTest, JsonReadsFilesAndFailsOnUnreadableOnes) {
    TempFile file = CreateTempFile("tarnik_cli_json_");
    std::fclose(file.handle);
    WriteFile(file.name, "[1,\"-x\"]");
    // A file is printed as the same compact line with a newline.
    auto ok = RunCli("json " + ShellQuote(file.name));
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "[1,\"-x\"]\n");
    DeleteFile(file.name);

    // Once the file is deleted, the same name fails with status 1 and prints nothing on standard
    // output.
    auto missing = RunCli("json " + ShellQuote(file.name));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("error: ", 0), 0u);
    EXPECT_EQ(RunCli("json /").status, 1);  // a directory is no file
}

TEST(CliTest, EvalPrintsTypeLetterAndExpression) {
    struct Row {
        const char* args;
        int status;
        const char* out;
        const char* err;
    };
    // The letter names the type of the result (N number, C string, L logical, U nil) and the value
    // follows. 10/4 shows two decimals, 10/2 none, and '1' + 2 joins as text. "--" lets -5 be an
    // expression, while -5 alone is read as an unknown option.
    const Row rows[] = {
        {"eval 10/4", 0, "N 2.50\n", ""},
        {"eval 10/2", 0, "N 5\n", ""},
        {"eval \"'1' + 2\"", 0, "C \"12\"\n", ""},
        {"eval '1 == 1'", 0, "L .T.\n", ""},
        {"eval NULL", 0, "U NIL\n", ""},
        {"eval -- -5", 0, "N -5\n", ""},
        {"eval DATOS.X", 0, "C \"[Variable no encontrada: DATOS.X]\"\n", "error: [Variable no encontrada: DATOS.X]\n"},
        {"eval", 2, "", nullptr},
        {"eval -5", 2, "", nullptr},
        {"eval a b", 2, "", nullptr},
        {"eval --vars", 2, "", nullptr},
        {"eval --vars /nonexistent/vars.json 1", 1, "", "error: cannot read /nonexistent/vars.json\n"},
    };
    // An unknown variable still exits 0: the message becomes the C value on standard output and is
    // also printed on standard error. A null err checks only the "error: " prefix.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        auto result = RunCli(row.args);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.out, row.out);
        if (row.err)
            EXPECT_EQ(result.err, row.err);
        else
            EXPECT_EQ(result.err.rfind("error: ", 0), 0u);
    }
    auto help = RunCli("eval --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tarnik eval", 0), 0u);

    TempFile file = CreateTempFile("tarnik_eval_vars_");
    std::fclose(file.handle);
    // The vars file maps names to values, and a VAR entry holds a formula. VAR.DOBLE is 2.50 * 2 =
    // 5, so the expression gives 6.
    WriteFile(file.name, R"j({"DATOS.IMPORTE": 2.50, "VAR.DOBLE": "DATOS.IMPORTE * 2"})j");
    auto withVars = RunCli("eval --vars " + ShellQuote(file.name) + " 'VAR.DOBLE + 1'");
    EXPECT_EQ(withVars.status, 0);
    EXPECT_EQ(withVars.out, "N 6\n");
    // A vars file that is not a JSON object fails with status 1.
    WriteFile(file.name, "[1]");
    EXPECT_EQ(RunCli("eval --vars " + ShellQuote(file.name) + " 1").status, 1);
    DeleteFile(file.name);
}

TEST(CliTest, OutputThatCannotBeWrittenFailsTheCommand) {
    struct Row {
        const char* args;
        std::string input;
    };
    // /dev/full opens but fails every write, so each command must notice the failed write, even
    // one that only prints help.
    const Row rows[] = {
        {"json", "[1, 2]"},
        {"json", "[\"" + std::string(70000, 'x') + "\"]"},  // more than the output buffer holds
        {"eval 1", ""},
        {"eval DATOS.X", ""},  // a formula error besides
        {"barcode QR x", ""},
        {"--help", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        // Only standard output goes to /dev/full; standard error stays a file, so the message can
        // be read back.
        auto result = RunCli(row.args, row.input, "/dev/full");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("error: cannot write the output"), std::string::npos);
        // The message still ends with a newline.
        EXPECT_TRUE(result.err.ends_with("\n"));
    }
    EXPECT_EQ(RunCli("frobnicate", "", "/dev/full").status, 2);  // nothing to write: the usage error stands
}

TEST(CliTest, EngineMessagesOfSeveralLinesKeepTheirLines) {
    struct Row {
        const char* id;
        std::string formula;
        std::string err;
    };
    // CR LF and LF both come back as LF in the message, and a trailing CR LF leaves a newline
    // before the closing bracket. A lone CR is kept as it is.
    const Row rows[] = {
        {"CR LF", "FOO\r\nBAR(1)", "error: [Expresion no valida: FOO\nBAR(1)]\n"},
        {"LF", "FOO\nBAR(1)", "error: [Expresion no valida: FOO\nBAR(1)]\n"},
        {"ending in CR LF", "X\r\n", "error: [Expresion no valida: X\n]\n"},
        {"lone CR", "FOO\rBAR(1)", "error: [Expresion no valida: FOO\rBAR(1)]\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // "--" lets a formula begin with any character.
        auto result = RunCli("eval -- " + ShellQuote(row.formula));
        // A formula error still exits 0; only the message on standard error is compared.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, row.err);
    }
}

TEST(CliTest, BarcodePrintsTheRecordAsOneJsonLine) {
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        // 9638507 gets the check digit 4; 9 6 3 8 in set L, 5 0 7 4 in set R.
        {{"ean-8", "9638507"},
         "{\"tipo\":\"barcode\",\"barcodeTipo\":\"EAN8\",\"texto\":\"96385074\",\"bits\":\""
         "101" "0001011" "0101111" "0111101" "0110111" "01010" "1001110" "1110010" "1000100" "1011100" "101"
         "\",\"margenIzquierdoModulos\":7,\"margenDerechoModulos\":7,\"mostrarTexto\":true}\n"},
        // Error records are results: exit 0.
        {{"PDF417", "x"}, ErrorRecord("Tipo de codigo de barras no soportado.")},
        {{"EAN128", "01\x1d" "10"},
         "{\"tipo\":\"barcode\",\"barcodeTipo\":\"EAN128\",\"texto\":\"01\\u001d10\",\"bits\":\""},
        // "--" ends the options, so a text may begin with "-".
        {{"--", "CODE128", "-5"}, "{\"tipo\":\"barcode\",\"barcodeTipo\":\"CODE128\",\"texto\":\"-5\",\"bits\":\""},
        {{"CODE128", "--", "-5"}, "{\"tipo\":\"barcode\",\"barcodeTipo\":\"CODE128\",\"texto\":\"-5\",\"bits\":\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const CliResult outcome = RunBarcode(c.words);
        EXPECT_EQ(outcome.status, 0);
        // A case ending at an open value gives the start of the line; the line is one line.
        EXPECT_EQ(outcome.out.substr(0, c.out.size()), c.out);
        // The only newline is the last character, so the record is exactly one line.
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1);
    }
}

TEST(CliTest, BarcodeHelpAndUsageErrors) {
    struct Case {
        std::vector<std::string> words;
        int status;
    };
    // --help wins even after the positional words. A missing text, an extra word and an unknown
    // option are usage errors.
    const Case cases[] = {
        {{"QR", "x", "--help"}, 0}, {{"QR"}, 2}, {{"QR", "a", "b"}, 2}, {{"--bogus", "QR", "x"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
        const CliResult outcome = RunBarcode(c.words);
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(outcome.out.rfind("usage: tarnik barcode", 0), 0U);
        } else {
            // A usage error prints nothing on standard output.
            EXPECT_EQ(outcome.out, "");
        }
    }
}

TEST(CliTest, RichTextShowsFormatPlainTextRtfAndHtml) {
    struct Case {
        const char* id;
        std::string content;
        std::string out;
    };
    const Case cases[] = {
        {"html",
         "\xEF\xBB\xBF<p style=\"text-align:center\">A &amp; <b>B</b></p>",
         "{\"contentFormat\":\"html\",\"plainContent\":\"A & B\",\"rtfContent\":\"{\\\\rtf1\\\\ansi\\\\ansicpg1252"
         "\\\\deff0{\\\\fonttbl{\\\\f0 Arial;}}{\\\\colortbl;}\\\\viewkind4\\\\uc1\\\\pard\\\\f0\\\\fs24 {\\\\qc A & "
         "{\\\\b B}}\\\\par }\",\"htmlContent\":\"<p style=\\\"text-align:center\\\">A &amp; <b>B</b></p>\"}\n"},
        {"rtf", "{\\rtf1\\b x\\b0\\par}",
         "{\"contentFormat\":\"rtf\",\"plainContent\":\"x\\n\",\"rtfContent\":\"{\\\\rtf1\\\\b x\\\\b0\\\\par}\","
         "\"htmlContent\":\"<span><strong>x</strong><br></span>\"}\n"},
        {"text", std::string("a<b \xC3\xA9\0", 7),
         "{\"contentFormat\":\"text\",\"plainContent\":\"a<b \xC3\xA9\",\"rtfContent\":\"{\\\\rtf1\\\\ansi"
         "\\\\ansicpg1252\\\\deff0{\\\\fonttbl{\\\\f0 Arial;}}\\\\viewkind4\\\\uc1\\\\pard\\\\f0\\\\fs24 a<b "
         "\\\\u233?\\\\par}\",\"htmlContent\":\"a&lt;b \xC3\xA9\"}\n"},
    };
    // One file is reused for every case and deleted after the loop, so the missing-file check
    // below reads the same name.
    TempFile file = CreateTempFile("tarnik_cli_richtext_");
    std::fclose(file.handle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        WriteFile(file.name, c.content);
        const CliResult fromFile = RunCli("richtext " + ShellQuote(file.name));
        EXPECT_EQ(fromFile.status, 0);
        EXPECT_EQ(fromFile.out, c.out);
        EXPECT_EQ(fromFile.err, "");
        // "-" reads the same content from standard input.
        EXPECT_EQ(RunCli("richtext -", c.content).out, c.out);
    }
    DeleteFile(file.name);

    const CliResult missing = RunCli("richtext " + ShellQuote(file.name));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: cannot read " + file.name + "\n");
    // No file name or two file names are usage errors.
    EXPECT_EQ(RunCli("richtext").status, 2);
    EXPECT_EQ(RunCli("richtext a b").status, 2);
    const CliResult help = RunCli("richtext --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tarnik richtext", 0), 0u);
    // The main help lists the command.
    EXPECT_NE(RunCli("--help").out.find("richtext FILE"), std::string::npos);
}

TEST(CliTest, NormalizePrintsTheTemplateAsTheDocumentModelSavesIt) {
    struct Case {
        const char* id;
        std::string text;
        // Expected values of the decoded output, as JSON, under these keys.
        std::string kindFormatOrientation;
        std::string objectTypes;
    };
    // In the native case the unknown object type is dropped, the kind is trimmed and lower-cased,
    // and 297 by 210 is named a4 landscape. Z-indexes are renumbered from 1 in array order, so
    // TLine (5) gets 1 and TText (1) gets 2. The older layout maps an 80-wide page to ticket-80
    // and an object with only a valor to TText. An empty object takes the defaults.
    const Case cases[] = {
        {"native",
         R"({"tModifiedAt":"20250101T00:00:00","cDocumentKind":" Label","nPaperWidth":297,"nPaperHeight":210,)"
         R"("aObjects":[{"cType":"TLine","nZIndex":5},{"cType":"Desconocido"},{"cType":"TText","nZIndex":1}]})"
         "\n[UserSection]\nA=1\n",
         R"(["label","a4","landscape"])", R"([["TLine",1],["TText",2]])"},
        {"older layout",
         R"({"nombre":"Viejo","pagina":{"ancho":80,"alto":200},"objetos":[{"id":"a","tipo":"TRectangle"},)"
         R"({"id":"b","valor":"Hola"}]})",
         R"(["report","ticket-80","portrait"])", R"([["TRectangle",1],["TText",2]])"},
        {"an empty object", "{}", R"(["report","a4","portrait"])", "[]"},
    };
    TempFile file = CreateTempFile("tarnik_cli_normalize_");
    std::fclose(file.handle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        WriteFile(file.name, c.text);
        const CliResult result = RunCli("normalize " + ShellQuote(file.name));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const Value saved = JsonDecode(result.out);
        // Re-encoding the decoded output gives the same bytes, so the output is already in compact
        // encoded form.
        EXPECT_EQ(result.out, JsonEncode(saved) + "\n");
        EXPECT_EQ(JsonEncode(HGet(saved, "cType")), R"("TDocument")");
        Value picked = Value::NewArray();
        // Only these three keys, and each object's type and z-index, are checked; each set is
        // gathered into a JSON array and compared in one go.
        for (const char* key : {"cDocumentKind", "cPaperFormat", "cPaperOrientation"})
            picked.AsArray().Append(HGet(saved, key));
        EXPECT_EQ(JsonEncode(picked), c.kindFormatOrientation);
        Value types = Value::NewArray();
        for (const Value& object : HGet(saved, "aObjects").AsArray()) {
            Value pair = Value::NewArray();
            pair.AsArray().Append(HGet(object, "cType"));
            pair.AsArray().Append(HGet(object, "nZIndex"));
            types.AsArray().Append(pair);
        }
        EXPECT_EQ(JsonEncode(types), c.objectTypes);

        // What normalize prints normalises to itself.
        WriteFile(file.name, result.out);
        EXPECT_EQ(RunCli("normalize " + ShellQuote(file.name)).out, result.out);
    }

    // A JSON array is refused with status 1, and the message names the file.
    WriteFile(file.name, "[1,2]");
    const CliResult notAnObject = RunCli("normalize " + ShellQuote(file.name));
    EXPECT_EQ(notAnObject.status, 1);
    EXPECT_EQ(notAnObject.out, "");
    EXPECT_EQ(notAnObject.err, "error: " + file.name + " holds no JSON object\n");
    DeleteFile(file.name);
    // After deletion it is a read error instead.
    const CliResult missing = RunCli("normalize " + ShellQuote(file.name));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: cannot read " + file.name + "\n");
    EXPECT_EQ(RunCli("normalize").status, 2);
    EXPECT_EQ(RunCli("normalize --help").status, 0);
}

namespace {

// A temporary file holding the given bytes, deleted at the end of the test.
class CliFile {
public:
    // The handle is closed first because WriteFile works by file name.
    explicit CliFile(const std::string& text) {
        TempFile file = CreateTempFile("tarnik_cli_intake_");
        std::fclose(file.handle);
        path_ = file.name;
        WriteFile(path_, text);
    }
    // The file is removed when the object goes out of scope, at the end of its test or loop pass.
    ~CliFile() { DeleteFile(path_); }
    std::string quoted() const { return ShellQuote(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

TEST(CliTest, TypeTellsTemplateKinds) {
    struct Case {
        const char* id;
        std::string text;
        const char* kind;
    };
    // The native template is recognised even though a section follows its JSON and holds a byte
    // that is not UTF-8. The older project, with CR LF lines and a Windows-1252 byte, gets its own
    // kind. Other JSON and an empty file both give DESCONOCIDO with status 0.
    const Case cases[] = {
        {"native", R"({"cFormatVersion":"1.0","aObjects":[]})" "\n[UserSection]\nMONEDA=\x80\n", "QVMIRAVEL\n"},
        {"older project in Windows-1252", "[Label description]\r\nName=Art\xED" "culos\r\n[Description]\r\n Units=SCM-Units\r\n[Layout]\r\n",
         "QV12\n"},
        {"other json", R"({"valor":1})", "DESCONOCIDO\n"},
        {"empty", "", "DESCONOCIDO\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CliFile file(c.text);
        const CliResult result = RunCli("type " + file.quoted());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.kind);
    }
    // Only an unreadable file is an error.
    const CliResult missing = RunCli("type /no/such/template.lbl");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: cannot read /no/such/template.lbl\n");
    EXPECT_EQ(RunCli("type").status, 2);
}

TEST(CliTest, VarsListsWhatATemplateNeeds) {
    CliFile file(R"({"aObjects":[{"cType":"TText","cText":"datos.Cliente + DATOS.IMPORTE + QV.Color.Red"}],)"
                 R"j("hUserVars":{"SERIE":{"formula":"AskString('Serie', .F., 'A', 2)"}}})j");
    // Used variables are sorted by byte value, so DATOS.IMPORTE comes before datos.Cliente, and
    // each keeps its written case; QV.Color.Red is not listed. With no data, every used variable
    // is missing. The AskString is keyed VAR.SERIE, keeps its arguments as source text, reads .F.
    // as false and takes 2 as the length.
    const std::string expected =
        R"({"aVariablesUsadas":["DATOS.IMPORTE","datos.Cliente"],"aVariablesFaltantes":["DATOS.IMPORTE","datos.Cliente"],)"
        R"("hAskStrings":{"VAR.SERIE":{"cKey":"VAR.SERIE","cVariable":"VAR.SERIE","cPrompt":"Serie",)"
        R"j("lAskEveryRecord":false,"cDefault":"A","nMaxLength":2,"cFormula":"AskString('Serie', .F., 'A', 2)",)j"
        R"("aArguments":["'Serie'",".F.","'A'","2"]}}})"
        "\n";
    // The template is plain ASCII, so --utf8 does not change the output.
    for (const char* options : {"", " --utf8"}) {
        SCOPED_TRACE(options);
        const CliResult result = RunCli("vars " + file.quoted() + options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
    // An empty template gives empty lists and no ask strings.
    CliFile empty("{}");
    EXPECT_EQ(RunCli("vars " + empty.quoted()).out,
              R"({"aVariablesUsadas":[],"aVariablesFaltantes":[],"hAskStrings":{}})" "\n");
    const CliResult missing = RunCli("vars /no/such/template.lbl");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "error: cannot read /no/such/template.lbl\n");
    // An unknown option after the file name is a usage error.
    EXPECT_EQ(RunCli("vars " + file.quoted() + " --bogus").status, 2);
}

TEST(CliTest, InputShowsTheRecordTheEngineReceived) {
    CliFile tpl(R"({"aObjects":[{"cType":"TText","cText":"DATOS.CLIENTE + LINEAS.NOMBRE + LINEAS.TALLA"}]})");
    // The data mixes a Windows-1252 byte in CLIENTE, a typed date, a schema field TALLA, one
    // well-formed and one malformed DataVarAt entry, and a detail list whose third element is a
    // number.
    CliFile data("{\"DataVar\":{\"DATOS\":{\"CLIENTE\":\"Cami\xF3n\",\"ALTA\":{\"tipo\":\"fecha\",\"valor\":\"3/1/2024\"}}},"
                 "\"DetalleSchema\":{\"LINEAS\":{\"TALLA\":\"\"}},"
                 "\"DataVarAt\":[[2,\"DATOS\",{\"CLIENTE\":\"B\"}],[\"mal\"]],"
                 "\"DetalleVar\":{\"LINEAS\":[{\"NOMBRE\":\"Uno\",\"PRECIO\":1.5},{\"NOMBRE\":\"Dos\"},7]}}");
    struct Case {
        const char* options;
        const char* cliente;  // the value as the engine holds it
    };
    // Without --utf8 the data bytes are converted to UTF-8. With --utf8 they are kept as they
    // stand, so the single byte stays.
    const Case cases[] = {{"", "Cami\xC3\xB3n"}, {" --utf8", "Cami\xF3n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const CliResult result = RunCli("input " + tpl.quoted() + " --data " + data.quoted() + c.options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const Value record = JsonDecode(result.out);
        EXPECT_EQ(HGet(record, "cPlantilla").Str(), tpl.path());
        // aRegVar holds the DATOS values in order, with the date as eight digits.
        EXPECT_EQ(JsonEncode(HGet(record, "aRegVar")), std::string("[[\"") + c.cliente + "\",\"20240103\"]]");
        // Only the well-formed DataVarAt entry is kept: detail index 2, with the variable named as
        // group dot field.
        EXPECT_EQ(JsonEncode(HGet(record, "aDataVarChanges")), R"([{"nIndiceDetalle":2,"hVariables":{"DATOS.CLIENTE":"B"}}])");
        Value fields = Value::NewArray();
        for (const Value& field : HGet(record, "aStructLine").AsArray()) fields.AsArray().Append(HGet(field, "nombre"));
        EXPECT_EQ(JsonEncode(fields), R"(["TALLA","NOMBRE","PRECIO"])");  // the schema comes before the records
        // Each row follows aStructLine. TALLA, which no record has, is null. The second record
        // stops after NOMBRE, with no padding for PRECIO. The number 7 is not a record and is
        // dropped.
        EXPECT_EQ(JsonEncode(HGet(record, "aRegLine")), R"([[null,"Uno",1.5],[null,"Dos"]])");
        EXPECT_EQ(JsonEncode(HGet(record, "aMissingVar")), "[]");
    }

    // Without --data the command still succeeds, with no detail rows.
    const CliResult noData = RunCli("input " + tpl.quoted());
    EXPECT_EQ(noData.status, 0);
    EXPECT_EQ(JsonEncode(HGet(JsonDecode(noData.out), "aRegLine")), "[]");

    CliFile list("[1]");
    const CliResult notAnObject = RunCli("input " + tpl.quoted() + " --data " + list.quoted());
    EXPECT_EQ(notAnObject.status, 1);
    EXPECT_EQ(notAnObject.out, "");
    EXPECT_EQ(notAnObject.err, "error: " + list.path() + " holds no JSON object\n");
    EXPECT_EQ(RunCli("input " + tpl.quoted() + " --data /no/such/data.json").status, 1);
    EXPECT_EQ(RunCli("input /no/such/template.lbl").status, 1);
    // --data with no value is a usage error.
    EXPECT_EQ(RunCli("input " + tpl.quoted() + " --data").status, 2);
}

TEST(CliTest, InputReadsADataFileInAnyKeyOrderAndRefusesAMalformedOne) {
    CliFile tpl(R"({"aObjects":[{"cType":"TText","cText":"DATOS.CLIENTE + DATOS.ALTA + LINEAS.NOMBRE"}]})");
    // There is no schema here, so aRegLine has only the NOMBRE and PRECIO columns.
    const std::string head = R"("DataVar":{"DATOS":{"CLIENTE":"A","ALTA":{"tipo":"fecha","valor":"3/1/2024"}}})";
    const std::string detail = R"("DetalleVar":{"LINEAS":[{"NOMBRE":"Uno","PRECIO":1.5},{"NOMBRE":"Dos"}]})";
    const std::string document = "{" + head + "," + detail + "}";
    CliFile headFirst(document);
    const CliResult expected = RunCli("input " + tpl.quoted() + " --data " + headFirst.quoted());
    EXPECT_EQ(expected.status, 0);
    EXPECT_EQ(JsonEncode(HGet(JsonDecode(expected.out), "aRegLine")), R"([["Uno",1.5],["Dos"]])");
    // The detail group before the head, and a trailing 0x1A byte, both give the same output as the
    // reference.
    for (const std::string& text : {"{" + detail + "," + head + "}", document + "\x1A"}) {
        SCOPED_TRACE(text);
        CliFile data(text);
        const CliResult result = RunCli("input " + tpl.quoted() + " --data " + data.quoted());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected.out);
    }
    // Data cut off inside the records, data followed by other text, an array and an empty file are
    // all refused with the same message.
    for (const std::string& text : {document.substr(0, document.find("Dos")), document + " x", std::string("[1]"),
                                    std::string()}) {
        SCOPED_TRACE(text);
        CliFile data(text);
        const CliResult result = RunCli("input " + tpl.quoted() + " --data " + data.quoted());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: " + data.path() + " holds no JSON object\n");
    }
    const CliResult missing = RunCli("input " + tpl.quoted() + " --data /no/such/data.json");
    // A missing data file gives a read error instead.
    EXPECT_EQ(missing.err, "error: cannot read /no/such/data.json\n");
}

TEST(CliTest, RenderPrintsTheDocumentOfARun) {
    CliFile tpl(R"~({"nPaperWidth":80,"nPaperHeight":200,"hUserVars":{"SALUDO":{"formula":"AskString(\"Saludo\",False,\"Hola\",20)"}},
        "aObjects":[{"cType":"TText","cId":"c","cText":"VAR.SALUDO + ' ' + DATOS.CLIENTE"}]})~");
    CliFile data("{\"DataVar\":{\"DATOS\":{\"CLIENTE\":\"Cami\xF3n\"}}}");
    // The document begins with width, height and the first page's objects; the object keeps its id
    // c and is of type texto.
    const std::string page = R"({"nAncho":80,"nAlto":200,"aPaginas":[{"objetos":[{"id":"c","tipo":"texto",)";
    const CliResult plain = RunCli("render " + tpl.quoted() + " --data " + data.quoted() + " --ask Saludo=Buenas");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out.rfind(page, 0), 0u) << plain.out;
    // The answer replaces the default, and the Windows-1252 customer name reaches the output as
    // UTF-8.
    EXPECT_NE(plain.out.find("\"texto\":\"Buenas Cami\xC3\xB3n\""), std::string::npos);
    EXPECT_EQ(plain.out.back(), '\n');

    // The same bytes into a file, with progress lines on standard error.
    CliFile out("");
    // --out sends the document to a file and --progress writes lines to standard error, so
    // standard output stays empty.
    const CliResult toFile = RunCli("render " + tpl.quoted() + " --data " + data.quoted() +
                                    " --ask Saludo=Buenas --progress --out " + out.quoted());
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(ReadFile(out.path()), plain.out);
    // There are no detail records, so both lines say 0 of 0; the page count goes from 0 to 1 as
    // the only page is made.
    EXPECT_EQ(toFile.err, "progress: 0 of 0 records, 0 pages\nprogress: 0 of 0 records, 1 pages\n");

    // A run that returns nil prints the engine's message.
    const CliResult missing = RunCli("render " + tpl.quoted());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // Each missing variable is listed on its own line after the heading.
    EXPECT_EQ(missing.err, "error: Faltan variables requeridas por la plantilla:\n- DATOS.CLIENTE\n");

    EXPECT_EQ(RunCli("render /no/such/template.lbl").status, 1);
    // An --ask without "=" and a --first-label that is not a number are usage errors.
    EXPECT_EQ(RunCli("render " + tpl.quoted() + " --ask sinvalor").status, 2);
    EXPECT_EQ(RunCli("render " + tpl.quoted() + " --first-label tres").status, 2);
    EXPECT_EQ(RunCli("render --help").status, 0);
}

TEST(CliTest, RenderPlacesLabelsFromTheFirstLabel) {
    CliFile data(R"({"DetalleVar":{"LINEAS":[{"NOMBRE":"Uno"},{"NOMBRE":"Dos"},{"NOMBRE":"Tres"}]}})");
    const std::string label = std::string(TARNIK_SOURCE_DIR) + "/tools/tarnik/tests/fixtures/api_label.lbl";
    // Starting at place 4 of a 2 x 2 sheet, the first label takes the last place of page 1 and the
    // other two go to page 2.
    const CliResult result = RunCli("render " + ShellQuote(label) + " --data " + data.quoted() + " --first-label 4");
    EXPECT_EQ(result.status, 0) << result.err;
    const Value pages = HGet(JsonDecode(result.out), "aPaginas");
    ASSERT_EQ(Length(pages), 2);
    // Page 1 holds one object and page 2 begins with Dos; pages and objects are both indexed from
    // 1.
    EXPECT_EQ(Length(HGet(pages.AsArray().At(1), "objetos")), 1);
    EXPECT_EQ(HGet(HGet(pages.AsArray().At(2), "objetos").AsArray().At(1), "texto").Str(), "Dos");
}

namespace {

const std::string kLabelFixture = std::string(TARNIK_SOURCE_DIR) + "/tools/tarnik/tests/fixtures/api_label.lbl";
// Three labels from the fourth place of a 2 x 2 sheet: two pages.
const std::string kThreeLabels = R"({"DetalleVar":{"LINEAS":[{"NOMBRE":"Uno"},{"NOMBRE":"Dos"},{"NOMBRE":"Tres"}]}})";

}  // namespace

TEST(CliTest, RenderPageFormatUsageErrors) {
    CliFile data(kThreeLabels);
    struct Row {
        const char* options;
        const char* error;  // the first line on standard error
    };
    // Each row fails with status 2 and nothing on standard output, and no output file is written.
    // PNG and SVG need %d in --out. --dpi is for png only and must be a whole number from 1 to
    // 2400. --jobs must be a whole number from 1 to 256.
    const Row rows[] = {
        {"--format gif --out p.gif", "error: --format needs json, pdf, png or svg"},
        {"--format pdf", "error: --format pdf needs --out FILE"},
        {"--format png", "error: --format png needs --out FILE"},
        {"--format png --out page.png", "error: --format png writes one file per page: the --out name needs \"%d\" for the page number (page-%d.png)"},
        {"--format svg --out page.svg", "error: --format svg writes one file per page: the --out name needs \"%d\" for the page number (page-%d.svg)"},
        {"--format png --out p-%d.png --dpi 0", "error: --dpi needs a whole number from 1 to 2400"},
        {"--format png --out p-%d.png --dpi 2401", "error: --dpi needs a whole number from 1 to 2400"},
        {"--format png --out p-%d.png --dpi 150.5", "error: --dpi needs a whole number from 1 to 2400"},
        {"--format png --out p-%d.png --dpi alto", "error: --dpi needs a whole number from 1 to 2400"},
        {"--format png --out p-%d.png --dpi", "error: --dpi needs a value"},
        {"--format pdf --out p.pdf --dpi 300", "error: --dpi applies to --format png only"},
        {"--dpi 300", "error: --dpi applies to --format png only"},
        {"--jobs 0", "error: --jobs needs a whole number from 1 to 256"},
        {"--jobs -2", "error: --jobs needs a whole number from 1 to 256"},
        {"--jobs 1.5", "error: --jobs needs a whole number from 1 to 256"},
        {"--jobs dos", "error: --jobs needs a whole number from 1 to 256"},
        {"--jobs 257", "error: --jobs needs a whole number from 1 to 256"},
        {"--jobs", "error: --jobs needs a value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const CliResult result = RunCli("render " + ShellQuote(kLabelFixture) + " --data " + data.quoted() + " " + row.options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // Only the first line is compared, because the usage text follows it.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), row.error);
        EXPECT_NE(result.err.find("usage: tarnik render"), std::string::npos);
    }
}

namespace {

// Three invoices of one, two and one pages, a logical document each ("Hoja n de m" counts the
// pages of its invoice).
const std::string kInvoiceBatch = std::string(TARNIK_SOURCE_DIR) + "/tests/golden/logical-documents/";

// Builds the render command line for a template and a data file, both quoted.
std::string InvoiceBatchCommand(const std::string& templatePath, const std::string& dataPath) {
    return "render " + ShellQuote(templatePath) + " --data " + ShellQuote(dataPath);
}

}  // namespace

TEST(CliTest, RenderJobsGiveTheOutputOfOneThread) {
    const std::string batch = InvoiceBatchCommand(kInvoiceBatch + "template.lbl", kInvoiceBatch + "data.json");
    const CliResult one = RunCli(batch);
    ASSERT_EQ(one.status, 0) << one.err;
    // "Hoja 2 de 2" appears because the second invoice has two pages and counts them on its own.
    EXPECT_NE(one.out.find("\"texto\":\"Hoja 2 de 2\""), std::string::npos);
    // Four threads are more than the invoices.
    for (const char* jobs : {"1", "2", "3", "4"}) {
        SCOPED_TRACE(jobs);
        const CliResult result = RunCli(batch + " --jobs " + jobs);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // Any number of threads must give the single-thread output byte for byte.
        EXPECT_EQ(result.out, one.out);
    }

    // The second invoice fails (its lines' page-break condition cannot be evaluated): the same
    // message, whatever the threads.
    std::string plantilla = ReadFile(kInvoiceBatch + "template.lbl");
    std::string data = ReadFile(kInvoiceBatch + "data.json");
    // Adds a page-break condition to the lines table.
    plantilla = ReplaceAll(plantilla, "\"cId\": \"lineas\",", "\"cId\": \"lineas\", \"cPageBreakCondition\": \"FACTURAS.MARCA - 1 > 5\",");
    // Invoices 101 and 103 get a numeric MARCA of 0, so 0 - 1 > 5 can be evaluated. Invoice 102
    // gets the string "x", so only the second document's condition fails.
    for (const auto& [number, mark] : {std::pair{"101", "0"}, std::pair{"102", "\"x\""}, std::pair{"103", "0"}})
        data = ReplaceAll(data, std::string("\"NUMERO\": ") + number + ",", std::string("\"NUMERO\": ") + number + ", \"MARCA\": " + mark + ",");
    CliFile failingTemplate(plantilla);
    CliFile failingData(data);
    const std::string failing = InvoiceBatchCommand(failingTemplate.path(), failingData.path());
    const CliResult failed = RunCli(failing);
    EXPECT_EQ(failed.status, 1);
    // The message names logical document 2 and the table.
    EXPECT_EQ(failed.err.rfind("error: No se ha podido generar el documento logico 2: Condicion de salto no valida en tabla lineas", 0), 0u)
        << failed.err;
    for (const char* jobs : {"2", "3"}) {
        SCOPED_TRACE(jobs);
        const CliResult result = RunCli(failing + " --jobs " + jobs);
        EXPECT_EQ(result.status, failed.status);
        EXPECT_EQ(result.out, "");
        // With 2 or 3 threads the run fails with the same status and message and prints no
        // document.
        EXPECT_EQ(result.err, failed.err);
    }
}

#ifdef TARNIK_HAVE_RENDER

// Four SVG pages (one, two and one for the three invoices); with 2 threads each page is drawn byte
// for byte as with 1.
TEST(CliTest, RenderJobsDrawTheSamePages) {
    test::TempFolder folder;
    const std::string batch = InvoiceBatchCommand(kInvoiceBatch + "template.lbl", kInvoiceBatch + "data.json") + " --format svg";
    const CliResult one = RunCli(batch + " --out " + ShellQuote(folder.File("one-%d.svg")));
    const CliResult two = RunCli(batch + " --jobs 2 --out " + ShellQuote(folder.File("two-%d.svg")));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(two.status, 0) << two.err;
    for (int page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        const std::string drawn = ReadFile(folder.File("one-" + std::to_string(page) + ".svg"));
        EXPECT_EQ(drawn.rfind("<?xml", 0), 0u);
        EXPECT_EQ(ReadFile(folder.File("two-" + std::to_string(page) + ".svg")), drawn);
    }
}

TEST(CliTest, RenderDrawsThePagesAsPdfPngOrSvg) {
    CliFile data(kThreeLabels);
    test::TempFolder folder;
    struct Row {
        std::string options;
        std::vector<std::string> files;  // in the folder, as printed
        std::string magic;               // the first bytes of each file
    };
    // PDF writes one file; PNG and SVG write one file per page, with %d replaced by the page
    // number. "PNG" in capitals is accepted.
    const Row rows[] = {
        {"--format pdf --out " + ShellQuote(folder.File("labels.pdf")), {"labels.pdf"}, "%PDF-"},
        {"--format PNG --out " + ShellQuote(folder.File("page-%d.png")), {"page-1.png", "page-2.png"}, "\x89PNG"},
        {"--format svg --out " + ShellQuote(folder.File("page-%d.svg")), {"page-1.svg", "page-2.svg"}, "<?xml"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const CliResult result = RunCli("render " + ShellQuote(kLabelFixture) + " --data " + data.quoted() +
                                        " --first-label 4 " + row.options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::string listed;
        for (const std::string& file : row.files) {
            listed += folder.File(file) + "\n";
            EXPECT_EQ(ReadFile(folder.File(file)).rfind(row.magic, 0), 0u) << file;
        }
        // Standard output lists each written file on its own line, in page order.
        EXPECT_EQ(result.out, listed);
    }
    // The PDF has both pages.
    const std::string pdf = ReadFile(folder.File("labels.pdf"));
    int pages = 0;
    // "/Type /Page" is 11 characters long. When the next character is s the match is the /Pages
    // node, which is not counted, so only page objects add to the count.
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
        pages += pdf[at + 11] != 's';
    EXPECT_EQ(pages, 2);
}

TEST(CliTest, RenderPngPagesTakeTheResolutionGiven) {
    CliFile data(kThreeLabels);
    test::TempFolder folder;
    // The sheet is 100 x 50 mm.
    struct Row {
        const char* dpi;
        uint32_t width, height;
    };
    // Pixels are mm / 25.4 × dpi, rounded. At 72 dpi, 283.46 gives 283 and 141.73 gives 142; at
    // 300 dpi, 1181.1 gives 1181 and 590.55 gives 591. The default sizes match 150 dpi.
    const Row rows[] = {{"", 591, 295}, {" --dpi 72", 283, 142}, {" --dpi 300", 1181, 591}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dpi);
        const std::string file = folder.File("p-%d.png");
        const CliResult result = RunCli("render " + ShellQuote(kLabelFixture) + " --data " + data.quoted() +
                                        " --format png --out " + ShellQuote(file) + row.dpi);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string png = ReadFile(folder.File("p-1.png"));
        // 24 bytes cover the signature, the IHDR length and type, the width and the height.
        ASSERT_GE(png.size(), 24u);
        auto bigEndian = [&](size_t at) {
            uint32_t v = 0;
            for (size_t i = at; i < at + 4; ++i) v = v << 8 | static_cast<unsigned char>(png[i]);
            return v;
        };
        // Width at offset 16 and height at 20, both big-endian, after the 8-byte signature and the
        // IHDR chunk's length and type.
        EXPECT_EQ(bigEndian(16), row.width);
        EXPECT_EQ(bigEndian(20), row.height);
    }
}

TEST(CliTest, RenderReportsFilesThatCannotBeWritten) {
    CliFile data(kThreeLabels);
    const CliResult result = RunCli("render " + ShellQuote(kLabelFixture) + " --data " + data.quoted() +
                                    " --format pdf --out /no/such/folder/labels.pdf");
    // A file that cannot be written is a run failure (status 1), not a usage error.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("error: No se ha podido escribir /no/such/folder/labels.pdf", 0), 0u) << result.err;
}

// The folder holding the invoice and barcode templates and their data.
const std::string kFixtures = std::string(TARNIK_SOURCE_DIR) + "/tests/fixtures/";

TEST(CliTest, RenderedInvoicePdfGivesItsTextsInReadingOrder) {
    if (!test::HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    test::TempFolder folder;
    const std::string pdf = folder.File("invoice.pdf");
    const CliResult result = RunCli("render " + ShellQuote(kFixtures + "invoice.lbl") + " --utf8 --data " +
                                    ShellQuote(kFixtures + "invoice-data.json") + " --format pdf --out " + ShellQuote(pdf));
    ASSERT_EQ(result.status, 0) << result.err;
    // -layout keeps each line's texts in left-to-right order, and "-" sends the text to standard
    // output.
    const std::optional<std::string> text = test::RunCapture("pdftotext -layout " + ShellQuote(pdf) + " - 2>/dev/null");
    ASSERT_TRUE(text.has_value());
    // Left to right along each line, the lines from top to bottom.
    const std::vector<std::string> expected = {
        "Ferretería Almansa S.L.", "Factura F-2026-0042", "Fecha: 14/12/2026", "Cliente: Construcciones Ribera",
        "Código", "Descripción", "Cant.", "Precio", "Importe",
        "ART-000001", "Tornillo hexagonal M8", "100", "0.12", "12.00",
        "ART-000002", "Taco de nailon 8 mm", "100", "0.05", "5.00",
        "ART-000003", "Broca de pared 8 mm", "2", "3.40", "6.80",
        "ART-000004", "Martillo de carpintero", "1", "14.90", "14.90",
        "ART-000005", "Cinta métrica 5 m", "1", "7.25", "7.25",
        "Base imponible: 45.95", "IVA 21%: 9.65", "Total: 55.60", "Página 1 de 1",
    };
    size_t at = 0;
    // Each piece is searched for from the end of the one before it, so the order is checked as
    // well as the presence.
    for (const std::string& piece : expected) {
        const size_t found = text->find(piece, at);
        ASSERT_NE(found, std::string::npos) << "\"" << piece << "\" not found after offset " << at << " in:\n" << *text;
        at = found + piece.size();
    }
}

TEST(CliTest, RenderedBarcodesOfEverySymbologyDecodeFromAPngAt300Dpi) {
    if (!test::HaveProgram("zbarimg") || !test::HaveProgram("dmtxread")) GTEST_SKIP() << "decoders not installed";
    test::TempFolder folder;
    const CliResult result = RunCli("render " + ShellQuote(kFixtures + "barcodes.lbl") + " --utf8 --data " +
                                    ShellQuote(kFixtures + "barcodes-data.json") + " --format png --dpi 300 --out " +
                                    ShellQuote(folder.File("codes-%d.png")));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string page = ShellQuote(folder.File("codes-1.png"));
    // zbarimg prints each symbol it reads on a line of its own, in no set order.
    std::optional<std::string> linear = test::RunCapture("zbarimg -q --raw " + page + " 2>/dev/null");
    ASSERT_TRUE(linear.has_value());
    std::vector<std::string> read;
    // Splits the output into lines and skips empty ones; a last line with no newline still counts.
    for (size_t start = 0, end; start < linear->size(); start = end + 1) {
        end = linear->find('\n', start);
        if (end == std::string::npos) end = linear->size();
        if (end > start) read.push_back(linear->substr(start, end - start));
    }
    // Both lists are sorted because the decoder's order is not set.
    std::sort(read.begin(), read.end());
    std::vector<std::string> expected = {"5901234123457",  // EAN13 with its check digit
                                         "96385074",       // EAN8 with its check digit
                                         "Tarnik-128 ok", "010841234567890510LOTE42",
                                         "https://example.com/factura/2026/0042"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
    // The Data Matrix symbol is read by a separate decoder, whose command is kDmtxRaw.
    EXPECT_EQ(test::RunCapture(std::string(test::kDmtxRaw) + " " + page + " 2>/dev/null"), "LOTE 42-ABC");
}

#else

// Without the renderer, a page format is a run failure (status 1), not a usage error.
TEST(CliTest, RenderPageFormatsSayTheRendererIsNotBuilt) {
    CliFile data(kThreeLabels);
    const CliResult result = RunCli("render " + ShellQuote(kLabelFixture) + " --data " + data.quoted() +
                                    " --format pdf --out labels.pdf");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("error: --format pdf: the page renderer is not built", 0), 0u) << result.err;
}

#endif
