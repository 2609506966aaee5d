// The self-check runner: expectations, value rendering, the console error report and the probes.
#include "runner/SelfCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/datetime.h"
#include "core/file.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"

using namespace tarnik;
using namespace tarnik::selfcheck;

namespace {

// Runs fn with standard output captured and returns what it wrote.
template <typename Fn>
std::string CaptureStdout(Fn fn) {
    // Output is captured only between these two calls, so everything fn prints, and nothing
    // printed before or after, ends up in the returned string.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// A suite returns its failure count; MAIN prints the summary line from it and returns it as the
// status: 0 gives "OK", 2 gives "FAIL: 2".
int PassingSuite() { return 0; }
int TwoFailureSuite() { return 2; }

// The frame pushed here is the "TESTTQVENGINE(line)" entry that ReportPattern expects just above
// MAIN. Reading an absent key raises "Missing hash key", so the return is never reached in the
// death test.
int MissingKeySuite() {
    FrameGuard frame("TESTTQVENGINE");
    Value h = Value::NewHash();
    h.AsHash().Get("nAncho");
    return 0;
}

// Reading position 1 of an empty array raises "Index out of range" inside the same frame.
int IndexSuite() {
    FrameGuard frame("TESTTQVENGINE");
    Value pages = Value::NewArray();
    pages.AsArray().At(1);
    return 0;
}

// Dividing by zero raises "Division by zero" rather than returning a value.
int DivisionSuite() {
    FrameGuard frame("TESTTQVENGINE");
    Divide(Value(1), Value(0));
    return 0;
}

// Run steps for the scenarios: the engine's own run, and two seeded faults, intake that loses the
// first detail record and an output document that gains a blank page its page texts do not count.
Value PlainRun(TQVEngine& engine) {
    // The unfaulted step; with it the self-check must report OK and exit with 0.
    return engine.RunEngine();
}

// Removes the first intake row before the run, so every detail line shifts up by one. The check
// then reads "Dos" where it expected the accented text, and page two shows "Cuatro" instead of
// "Tres". The emptiness test keeps Delete off an empty list.
Value LoseFirstDetailRecord(TQVEngine& engine) {
    const Value rows = engine.aRegLine->Shared();
    if (!rows.AsArray().Empty()) rows.AsArray().Delete(1);
    return engine.RunEngine();
}

// Appends an empty page after the run, so the page count reads 3 against 2. A result that is not a
// renderable document is returned unchanged.
Value AddStrayPage(TQVEngine& engine) {
    Value document = engine.RunEngine();
    if (auto* output = ObjectAs<TDocumentoRenderizable>(document)) output->AddPagina(Value::NewArray());
    return document;
}

// Runs fn with the repository root, where the fixtures live, as the working directory.
template <typename Fn>
void InRepositoryRoot(Fn fn) {
    // The previous directory is saved first so it can be restored after fn and later tests keep
    // their own working directory.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(TARNIK_SOURCE_DIR);
    fn();
    std::filesystem::current_path(previous);
}

// The report: six header lines, then frame lines "  name(line)" ending with the runner's frames.
std::string ReportPattern(const char* description) {
    // The pattern is anchored at both ends, and one or more frame lines must precede the suite and
    // MAIN frames. The description is spliced in as regex text, so it must hold no regex
    // metacharacters.
    return std::string("^ERROR Tarnik no interactivo\n"
                       "SubSystem  : TARNIK\n"
                       "SubCode    : [0-9]+\n"
                       "Description: ") + description + "\n"
                       "Operation  : [^\n]*\n"
                       "Pila:\n"
                       "(  [^\n]+\\([0-9]+\\)\n)+"
                       "  TESTTQVENGINE\\([0-9]+\\)\n"
                       "  MAIN\\([0-9]+\\)\n$";
}

}  // namespace

TEST(SelfCheckTest, SummaryLineAndFailureCount) {
    // Starting at -1 shows when MAIN never assigned a status.
    int status = -1;
    EXPECT_EQ(CaptureStdout([&] { status = MAIN(PassingSuite); }), "TQVEngine Tarnik OK\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(CaptureStdout([&] { status = MAIN(TwoFailureSuite); }), "TQVEngine Tarnik FAIL: 2\n");
    EXPECT_EQ(status, 2);
}

TEST(SelfCheckTest, AssertEqualRules) {
    struct Row {
        const char* label;
        Value actual;
        Value expected;
        const char* output;  // "" when the expectation holds
    };
    // Arrays and hashes compare by identity: the same array passes, while two new arrays of equal
    // length fail even though both print "Array(2)".
    Value sameArray = Value::NewArray(2);
    // Numbers pass within a small tolerance (80.0000001 against 80) but not at 80.01. A number
    // never equals a string, even when both print "80". Each failure prints the label, then the
    // expected value and the actual one.
    const Row rows[] = {
        {"close numbers", Value::Double(80.0000001, 7), Value(80), ""},
        {"number against string", Value(80), Value("80"), "FAIL number against string\n  esperado: 80\n  actual  : 80\n"},
        {"distant numbers", Value::Double(80.01, 2), Value(80), "FAIL distant numbers\n  esperado: 80\n  actual  : 80.01\n"},
        {"equal distinct arrays", Value::NewArray(2), Value::NewArray(2),
         "FAIL equal distinct arrays\n  esperado: Array(2)\n  actual  : Array(2)\n"},
        {"same array", sameArray, sameArray, ""},
        {"nils", Value(), Value(), ""},
        {"strings differ in length", Value("ab"), Value("abc"), "FAIL strings differ in length\n  esperado: abc\n  actual  : ab\n"},
        {"logicals", Value(true), Value(false), "FAIL logicals\n  esperado: .F.\n  actual  : .T.\n"},
        {"hashes", Value::NewHash(), Value::NewHash(), "FAIL hashes\n  esperado: Hash(0)\n  actual  : Hash(0)\n"},
        {"dates", MakeDate(2024, 2, 29), MakeDate(2024, 2, 29), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        int result = -1;
        std::string out = CaptureStdout([&] { result = ASSERTEQUAL(row.label, row.actual, row.expected); });
        EXPECT_EQ(out, row.output);
        // Any non-empty expected output means the expectation failed, so ASSERTEQUAL must return
        // 1, and 0 otherwise.
        EXPECT_EQ(result, *row.output ? 1 : 0);
    }
}

TEST(SelfCheckTest, ValueToStringRendering) {
    // Nil prints "NIL", doubles print with their declared decimals (2.5 with 2 gives "2.50"),
    // logicals print ".T."/".F.", arrays print their length, and dates print as
    // month/day/two-digit year.
    EXPECT_EQ(VALUETOSTRING(Value()), "NIL");
    EXPECT_EQ(VALUETOSTRING(Value::Double(2.5, 2)), "2.50");
    EXPECT_EQ(VALUETOSTRING(Value(false)), ".F.");
    EXPECT_EQ(VALUETOSTRING(Value::NewArray(3)), "Array(3)");
    EXPECT_EQ(VALUETOSTRING(MakeDate(2024, 1, 31)), "01/31/24");
}

TEST(SelfCheckTest, RunTimeErrorsPrintTheReportAndExitWithOne) {
    struct Row {
        const char* id;
        int (*suite)();
        const char* description;
    };
    const Row rows[] = {
        {"missing key", MissingKeySuite, "Missing hash key"},
        {"index out of range", IndexSuite, "Index out of range"},
        {"division by zero", DivisionSuite, "Division by zero"},
    };
    // The threadsafe style re-runs the test binary for the child process. Inside the child, stdout
    // is redirected to a file, and the regex is matched against the child's stderr, where the
    // report goes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        std::string stdoutFile = testing::TempDir() + "selfcheck_stdout.txt";
        EXPECT_EXIT(
            {
                std::freopen(stdoutFile.c_str(), "w", stdout);
                MAIN(row.suite);
            },
            testing::ExitedWithCode(1), ReportPattern(row.description));
        // An empty file proves MAIN stopped before printing a summary line.
        EXPECT_EQ(ReadFile(stdoutFile), "");  // no summary line
        DeleteFile(stdoutFile);
    }
}

TEST(SelfCheckTest, Probes) {
    // Any run of trailing CR and LF characters is removed; a string made only of line ends becomes
    // empty.
    EXPECT_EQ(TRIMTRAILINGEOL("a\r\n\n\r"), "a");
    EXPECT_EQ(TRIMTRAILINGEOL("\n"), "");
    EXPECT_EQ(UTF8ENCODINGPROBE().size(), 17u);
    EXPECT_TRUE(IsUtf8(UTF8ENCODINGPROBE()));
    // The probe key goes right after the first brace, on its own indented line. Text with no brace
    // comes back unchanged.
    EXPECT_EQ(ADDJSONENCODINGPROBE("x{\"a\":1}", "v"), "x{\n  \"cEncodingProbe\": \"v\",\"a\":1}");
    EXPECT_EQ(ADDJSONENCODINGPROBE("none", "v"), "none");
    // The boolean decides whether "cDocumentKind" is emitted between the version and the template
    // name.
    EXPECT_EQ(MIRAVELENCODINGPROBE("n", true),
              R"({"cFormatVersion":"1.0","cDocumentKind":"report","cTemplateName":"n","aObjects":[]})");
    EXPECT_EQ(MIRAVELENCODINGPROBE("n", false), R"({"cFormatVersion":"1.0","cTemplateName":"n","aObjects":[]})");
    EXPECT_EQ(QV12ENCODINGPROBE("first", "t"),
              "first\n[Description]\n Text=t\n Units=SCM-Units\n[Layout]\n xSize=210000\n ySize=297000");
}

// The type name is matched after trimming and regardless of case, and dates are read day first:
// "5/3/2024" becomes 20240305. An unreadable date ("5/3") keeps its string, an untyped hash yields
// its "valor", a plain value is kept, and a non-hash input yields an empty hash.
TEST(SelfCheckTest, SampleRecordsTypeTheirValues) {
    Value fecha = Value::NewHash();
    fecha.AsHash().Set("tipo", Value(" Fecha "));
    fecha.AsHash().Set("valor", Value("5/3/2024"));
    Value texto = Value::NewHash();
    texto.AsHash().Set("valor", Value("x"));
    Value badDate = Value::NewHash();
    badDate.AsHash().Set("tipo", Value("fecha"));
    badDate.AsHash().Set("valor", Value("5/3"));
    Value record = Value::NewHash();
    record.AsHash().Set("F", fecha);
    record.AsHash().Set("T", texto);
    record.AsHash().Set("B", badDate);
    record.AsHash().Set("P", Value(7));

    Value typed = SAMPLERECORD(record);
    const Hash& h = typed.AsHash();
    ASSERT_EQ(h.Len(), 4u);
    EXPECT_EQ(DateToText(h.Get("F")), "20240305");
    EXPECT_EQ(h.Get("T").Str(), "x");
    EXPECT_EQ(h.Get("B").Str(), "5/3");
    EXPECT_EQ(h.Get("P").Int(), 7);
    EXPECT_TRUE(SAMPLERECORD(Value("no hash")).AsHash().Empty());
}

TEST(SelfCheckTest, AccentedPublicFieldsAndPageText) {
    Value h = Value::NewHash();
    // Keys are renamed to single-byte accented forms while order and values are kept; "Nombre"
    // needs no accent and stays as it is.
    for (const char* key : {"Nombre", "Direccion", "Poblacion", "Telefono"}) h.AsHash().Set(key, Value(key));
    Value accented = ACENTUARCAMPOSPUBLICAS(h);
    const auto& entries = accented.AsHash().Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].key.Str(), "Nombre");
    EXPECT_EQ(entries[1].key.Str(), "Direcci\xF3n");
    EXPECT_EQ(entries[2].key.Str(), "Poblaci\xF3n");
    // The literal is split so that the hex escape stops at \xE9 instead of swallowing the
    // following "f".
    EXPECT_EQ(entries[3].key.Str(), "Tel\xE9" "fono");
    EXPECT_EQ(entries[3].value.Str(), "Telefono");

    Value record = Value::NewHash();
    record.AsHash().Set("texto", Value("Total 12,50 EUR"));
    Value page = Value::NewHash();
    page.AsHash().Set("objetos", Value::NewArray());
    // The non-hash entry must be skipped without failing. A page without "objetos" never matches,
    // and HASHVALUE returns the default for a missing key.
    page.AsHash().Get("objetos").AsArray().Append(Value(1));
    page.AsHash().Get("objetos").AsArray().Append(record);
    EXPECT_TRUE(PAGECONTAINSTEXT(page, "Total", "EUR"));
    EXPECT_FALSE(PAGECONTAINSTEXT(page, "Total", "USD"));
    EXPECT_FALSE(PAGECONTAINSTEXT(Value::NewHash(), "a", "b"));
    EXPECT_EQ(HASHVALUE(page, "missing", Value(3)).Int(), 3);
}

TEST(SelfCheckTest, DocumentSignatureReadsSpooledPagesBack) {
    // The same two pages are built in memory or spooled to storage. The signature must read
    // spooled pages back and produce identical JSON, keeping declared decimals (210.00, 1.50), raw
    // UTF-8 and escaped quotes.
    auto makeDocument = [](bool spooled) {
        Ref<TDocumentoRenderizable> doc = TDocumentoRenderizable::New(Value::Double(210.0, 2), Value(297));
        if (spooled) doc->EnablePageSpooling();
        for (int p = 0; p < 2; ++p) {
            Value record = Value::NewHash();
            record.AsHash().Set("tipo", Value("texto"));
            record.AsHash().Set("x", Value::Double(1.5 + p, 2));
            record.AsHash().Set("texto", Value("P\xC3\xA1gina \"" + std::to_string(p + 1) + "\""));
            Value records = Value::NewArray();
            records.AsArray().Append(record);
            doc->AddPagina(records);
        }
        return doc;
    };
    const std::string expected =
        "{\"nAncho\":210.00,\"nAlto\":297,\"aPaginas\":["
        "{\"objetos\":[{\"tipo\":\"texto\",\"x\":1.50,\"texto\":\"P\xC3\xA1gina \\\"1\\\"\"}]},"
        "{\"objetos\":[{\"tipo\":\"texto\",\"x\":2.50,\"texto\":\"P\xC3\xA1gina \\\"2\\\"\"}]}]}";
    Ref<TDocumentoRenderizable> inMemory = makeDocument(false);
    Ref<TDocumentoRenderizable> spooled = makeDocument(true);
    EXPECT_EQ(DOCUMENTOFIRMA(Value(inMemory)), expected);
    EXPECT_EQ(DOCUMENTOFIRMA(Value(spooled)), expected);
    EXPECT_FALSE(spooled->HasPageSpoolError());
    spooled->End();

    // NIL and plain strings sign as ""; an object that is not a renderable document raises a
    // RuntimeError.
    EXPECT_EQ(DOCUMENTOFIRMA(Value()), "");
    EXPECT_EQ(DOCUMENTOFIRMA(Value(expected)), "");
    EXPECT_THROW(DOCUMENTOFIRMA(Value(TQVEngine::New())), RuntimeError);
}

TEST(SelfCheckTest, SampleDataIsFedToAnOpenJob) {
    TempFile file = CreateTempFile("tarnik_sample_data_");
    // The handle is closed so WriteFile can reopen the file by name.
    std::fclose(file.handle);
    // Only hash groups with fields describe variables, so VACIO and OTRO add none. Only arrays of
    // detail rows count: the stray 3 is skipped, leaving two LINEAS rows, and SUELTO adds nothing.
    // "9/2/2025" is read day first as 20250209.
    WriteFile(file.name,
              R"({"DataVar":{"OMEM_PUBLICAS":{"Direccion":"Mayor 1","Telefono":"600"},"VACIO":{},"OTRO":7,)"
              R"("DOC":{"FECHA":{"tipo":"fecha","valor":"9/2/2025"}}},)"
              R"("DetalleVar":{"LINEAS":[{"NOMBRE":"Uno"},3,{"NOMBRE":"Dos","PRECIO":{"valor":2.5}}],"SUELTO":{"A":1}}})");
    struct Case {
        const char* id;
        Value lAccent;
        std::string names;  // every field description: group.name
    };
    // Accented names arrive folded, so both feeds describe the same fields.
    const Case cases[] = {
        {"plain", Value(), "OMEM_PUBLICAS.Direccion OMEM_PUBLICAS.Telefono DOC.FECHA | LINEAS.NOMBRE LINEAS.PRECIO"},
        {"accented", Value(true),
         "OMEM_PUBLICAS.Direccion OMEM_PUBLICAS.Telefono DOC.FECHA | LINEAS.NOMBRE LINEAS.PRECIO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TQVEngine> e = TQVEngine::New();
        e->SetPlantillaContent(Value("{}"));
        e->OpenJob();
        EXPECT_TRUE(LOADSAMPLEDATA(*e, file.name, c.lAccent));
        Value input = e->CloseJob();
        std::string names;
        // Lists are joined with " |" and the next field adds its own leading space, which gives
        // "DOC.FECHA | LINEAS.NOMBRE".
        for (const char* list : {"aStructVar", "aStructLine"}) {
            if (!names.empty()) names += " |";
            for (const Value& field : HGet(input, list).AsArray())
                names += (names.empty() ? "" : " ") + std::string(HGet(field, "grupo").Str()) + "." +
                         std::string(HGet(field, "nombre").Str());
        }
        EXPECT_EQ(names, c.names);
        // In the first variable record, position 3 holds DOC.FECHA, after the two OMEM_PUBLICAS
        // fields.
        EXPECT_EQ(DateToText(HGet(input, "aRegVar").AsArray().At(1).AsArray().At(3)), "20250209");
        EXPECT_EQ(HGet(input, "aRegLine").AsArray().Len(), 2u);
        e->End();
    }

    Ref<TQVEngine> e = TQVEngine::New();
    e->OpenJob();
    // A top-level JSON array is not sample data, and a file that no longer exists fails as well.
    WriteFile(file.name, "[1,2]");
    EXPECT_FALSE(LOADSAMPLEDATA(*e, file.name));
    DeleteFile(file.name);
    EXPECT_FALSE(LOADSAMPLEDATA(*e, file.name));
}

// Each seeded step replaces the engine run inside the full suite. The exit status equals the
// number of failed expectations, and each failed label is printed before the summary.
TEST(SelfCheckTest, SeededFaultsPrintTheirLabelsAndExitWithTheirNumber) {
    struct Row {
        const char* id;
        RunStep step;
        const char* output;
        int status;
    };
    const Row rows[] = {
        {"no fault", PlainRun, "TQVEngine Tarnik OK\n", 0},
        {"lost record", LoseFirstDetailRecord,
         "FAIL SendDetalle CP1252 normalizado\n"
         "  esperado: \xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA \xC3\xB1 \xE2\x82\xAC\n"
         "  actual  : Dos\n"
         "FAIL Engine label segunda pagina texto\n  esperado: Tres\n  actual  : Cuatro\n"
         "TQVEngine Tarnik FAIL: 2\n",
         2},
        {"wrong page total", AddStrayPage,
         "FAIL Engine label paginas\n  esperado: 2\n  actual  : 3\n"
         "FAIL Engine faccli informa total paginas\n  esperado: .T.\n  actual  : .F.\n"
         "TQVEngine Tarnik FAIL: 2\n",
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        int status = -1;
        std::string out;
        // The suite reads its fixtures by relative path, so it runs from the repository root.
        InRepositoryRoot([&] {
            ScopedRunStep seam(row.step);
            out = CaptureStdout([&] { status = MAIN(TESTTQVENGINE); });
        });
        EXPECT_EQ(out, row.output);
        EXPECT_EQ(status, row.status);
    }
}
