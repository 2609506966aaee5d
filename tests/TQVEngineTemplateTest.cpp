// TQVEngine template intake: the hybrid split, selection by name or content, name resolution,
// type detection and the encoding settings with the one conversion of host texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/file.h"
#include "core/helpers.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "core/json.h"
#include "engine/TPlantilla.h"
#include "engine/TQVEngine.h"

using namespace tarnik;

namespace {

// One row of the split table: a label for SCOPED_TRACE, the text given to the engine, and the JSON
// part the engine is expected to keep from it.
struct SplitCase {
    const char* id;
    std::string text;
    std::string json;
};

// A fresh working directory for each test, restored and removed afterwards.
class TemplateFiles : public ::testing::Test {
protected:
    // mkdtemp fills in the trailing XXXXXX in place through pattern.data(), so the string itself
    // becomes the created directory's name, and a null result stops the test before anything runs.
    // Changing into the directory makes relative names such as factura.lbl and lbl/albaran.lbl
    // land inside it.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnik_qvtemplate_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }
    // The previous directory is restored before remove_all, so later tests do not go on running in
    // a removed directory.
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    // previous_ is the working directory found in SetUp; dir_ is the temporary directory SetUp
    // created and TearDown deletes.
    std::filesystem::path previous_;
    std::string dir_;
};

// A native template: a JSON object with a string version, an empty object list, and a probe field
// whose value holds multi-byte UTF-8 sequences. Tests compare this value byte for byte to check
// that nothing re-encodes it.
const std::string kNative = R"({"cFormatVersion":"2.0","aObjects":[],"cEncodingProbe":"Cami)" "\xC3\xB3n \xE2\x82\xAC\"}";
// The same older-style project text appears twice, and the two copies differ only in the Name
// line. There one non-ASCII letter is a two-byte UTF-8 sequence here and a single byte in the
// Windows-1252 copy below.
const std::string kProjectUtf8 =
    "[List description]\r\nName=Facturas Espa\xC3\xB1" "a\r\n[Description]\r\n[Layout]\r\nUnits=SCM-Units\r\n";
const std::string kProjectWin1252 =
    "[List description]\r\nName=Facturas Espa\xF1" "a\r\n[Description]\r\n[Layout]\r\nUnits=SCM-Units\r\n";

}  // namespace

// The table shows the split rule. A line that is exactly [UserSection] cuts the text when it
// follows a line feed (alone or in CR LF) or starts the text, and when a line break or the end of
// the text follows it. All line breaks just before the marker are dropped. Spaces around it, a
// lone CR, other letter case, or a marker inside a line leave the text whole. The cut is textual,
// so unfinished JSON is cut as well.
TEST(TQVEngineTemplateTest, HybridSplitKeepsTheJsonPartOnly) {
    const std::string json = R"({"cFormatVersion":"2","aObjects":[]})";
    const SplitCase cases[] = {
        {"pure json with CR LF", json + "\r\n", json + "\r\n"},
        {"CR LF tail", json + "\r\n[UserSection]\r\nSQL=SELECT * FROM clientes WHERE importe>=10\r\nMONEDA=", json},
        {"LF tail", json + "\n[UserSection]\nSQL=SELECT 1\nMONEDA=", json},
        {"marker ends the text", json + "\n[UserSection]", json},
        {"several breaks before", json + "\r\n\r\n\n[UserSection]\r\n", json},
        {"marker first", "[UserSection]\nA=1", ""},
        {"blank before", json + "\n [UserSection]\nA=1", json + "\n [UserSection]\nA=1"},
        {"blank after", json + "\n[UserSection] \nA=1", json + "\n[UserSection] \nA=1"},
        {"CR alone before", json + "\r[UserSection]\nA=1", json + "\r[UserSection]\nA=1"},
        {"other case", json + "\n[usersection]\nA=1", json + "\n[usersection]\nA=1"},
        {"inside a string", R"({"a":"x [UserSection]"})", R"({"a":"x [UserSection]"})"},
        {"a later marker counts",
         "{\"a\":\"[UserSection] \"}\n[UserSection]\r\nA=1\n[UserSection]\n", "{\"a\":\"[UserSection] \"}"},
        {"unfinished json", "{\"cFormatVersion\":\r\n[UserSection]\r\nA=1", "{\"cFormatVersion\":"},
        {"empty", "", ""},
    };
    // Each case goes through the static ExtraerJsonPlantilla and through SetPlantillaContent. The
    // setter must store the same JSON part, return it from GetPlantillaContent and switch the mode
    // to PlantillaContent.
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(TQVEngine::ExtraerJsonPlantilla(Value(c.text)), c.json);
        Ref<TQVEngine> e = TQVEngine::New();
        e->SetPlantillaContent(Value(c.text));
        EXPECT_EQ(e->cPlantillaMode, "PlantillaContent");
        EXPECT_EQ(e->cPlantillaContent, c.json);
        EXPECT_EQ(e->GetPlantillaContent(), c.json);
    }
    // A non-string value yields an empty string and is not turned into text.
    EXPECT_EQ(TQVEngine::ExtraerJsonPlantilla(Value(12)), "");
}

TEST_F(TemplateFiles, TheLastSelectionWinsAndNamesResolveInTheTemplateFolder) {
    // The tail's only value is a single high byte, which is not valid UTF-8 by itself, so a
    // byte-exact comparison shows the file is returned unchanged.
    const std::string hybrid = kNative + "\r\n[UserSection]\r\nMONEDA=\x80\r\n";
    ASSERT_TRUE(WriteFile("factura.lbl", hybrid));
    std::filesystem::create_directory("lbl");
    ASSERT_TRUE(WriteFile("lbl/albaran.lbl", "{}"));

    Ref<TQVEngine> e = TQVEngine::New();
    // Selecting by name after content clears the stored content. GetPlantillaContent then reads
    // the named file and returns every byte of it, not only the JSON part.
    e->SetPlantillaContent(Value("{\"a\":1}"));
    e->SetPlantillaName(Value("factura.lbl"));
    EXPECT_EQ(e->cPlantillaContent, "");
    EXPECT_EQ(e->GetPlantillaContent(), hybrid);  // a file comes back whole, tail included
    // The reverse also holds: selecting content clears the stored name.
    e->SetPlantillaContent(Value("{\"a\":1}"));
    EXPECT_EQ(e->cPlantilla, "");
    EXPECT_EQ(e->GetPlantillaContent(), "{\"a\":1}");

    // A name found in the working directory is kept as given. A name found only under lbl/ gets
    // that prefix, a name found nowhere comes back unchanged, and nil gives an empty path.
    EXPECT_EQ(e->RutaPlantilla(Value("factura.lbl")), "factura.lbl");
    EXPECT_EQ(e->RutaPlantilla(Value("albaran.lbl")), "lbl/albaran.lbl");
    EXPECT_EQ(e->RutaPlantilla(Value("falta.lbl")), "falta.lbl");
    EXPECT_EQ(e->RutaPlantilla(Value()), "");
    // Reading follows the same resolution: a missing file reads as empty. A non-string name clears
    // cPlantilla and reads as empty too.
    e->SetPlantillaName(Value("albaran.lbl"));
    EXPECT_EQ(e->GetPlantillaContent(), "{}");
    e->SetPlantillaName(Value("falta.lbl"));
    EXPECT_EQ(e->GetPlantillaContent(), "");
    e->SetPlantillaName(Value(7));
    EXPECT_EQ(e->cPlantilla, "");
    EXPECT_EQ(e->GetPlantillaContent(), "");

    // Unlike SetPlantillaName, which stores the bare name, OpenJob stores the resolved path.
    e->OpenJob(Value("albaran.lbl"));
    EXPECT_EQ(e->cPlantilla, "lbl/albaran.lbl");  // the job keeps the resolved path
}

namespace {

// An Object whose End only increments the counter it was given, so a test can count how often the
// engine ends what it holds. The counter is not owned and must outlive the object.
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

// Either kind of selection ends the held runtime template once and leaves the slot nil. No file
// named otra.lbl is needed for this.
TEST(TQVEngineTemplateTest, ANewSelectionDropsTheLoadedTemplate) {
    int ends = 0;
    Ref<TQVEngine> e = TQVEngine::New();
    e->oPlantillaRuntime = Held::New(&ends);
    e->SetPlantillaContent(Value("{}"));
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(e->oPlantillaRuntime.IsNil());
    e->oPlantillaRuntime = Held::New(&ends);
    e->SetPlantillaName(Value("otra.lbl"));
    EXPECT_EQ(ends, 2);
    EXPECT_TRUE(e->oPlantillaRuntime.IsNil());
}

TEST(TQVEngineTemplateTest, TheTemplateObjectIsBuiltFromTheContent) {
    // A row pairs content with the JSON encoding expected from the built template's data and the
    // number of objects it should report.
    struct Case {
        const char* id;
        Value content;
        std::string data;
        int64_t objects;
    };
    // Only the JSON part is parsed. Content that is not a JSON object yields {} with no objects:
    // unfinished JSON, empty text, plain text or a list. A layout with other keys is kept as
    // parsed, and its single entry under objetos still counts as one object.
    const Case cases[] = {
        {"native", Value(R"({"cFormatVersion":"2","aObjects":[{"cType":"TText","cText":"'a'"}]})"),
         R"({"cFormatVersion":"2","aObjects":[{"cType":"TText","cText":"'a'"}]})", 1},
        {"hybrid", Value("{\"aObjects\":[]}\r\n[UserSection]\r\nMONEDA=\x80"), R"({"aObjects":[]})", 0},
        {"unfinished json", Value("{\"cFormatVersion\":\r\n[UserSection]\r\nA=1"), "{}", 0},
        {"empty", Value(""), "{}", 0},
        {"not json", Value("texto sin formato"), "{}", 0},
        {"a json list", Value(R"([{"cText":"x"}])"), "{}", 0},
        {"older layout", Value(R"({"pagina":{"ancho":100},"objetos":[{"id":"t","valor":"x"}]})"),
         R"({"pagina":{"ancho":100},"objetos":[{"id":"t","valor":"x"}]})", 1},
    };
    // A template built from content has no path. CrearPlantilla does not store it in
    // oPlantillaRuntime, so each one is ended here by the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref<TQVEngine> e = TQVEngine::New();
        e->SetPlantillaContent(c.content);
        Ref<TPlantilla> plantilla = e->CrearPlantilla();
        EXPECT_EQ(plantilla->cRuta, "");
        EXPECT_EQ(JsonEncode(plantilla->GetData()), c.data);
        ASSERT_TRUE(plantilla->GetDocumento());
        EXPECT_EQ(Length(plantilla->GetObjetos()), c.objects);
        EXPECT_TRUE(e->oPlantillaRuntime.IsNil());  // the caller owns what it gets
        plantilla->End();
    }
    // A template in UTF-8 is taken byte for byte whatever the input encoding.
    Ref<TQVEngine> e = TQVEngine::New();
    // Under the default Windows-1252 input encoding the probe value still comes back with its
    // UTF-8 bytes untouched.
    e->SetPlantillaContent(Value(kNative));
    EXPECT_EQ(HGet(e->CrearPlantilla()->GetData(), "cEncodingProbe").Str(), "Cami\xC3\xB3n \xE2\x82\xAC");
}

TEST_F(TemplateFiles, TheTemplateObjectReadsTheFileTheNameResolvesTo) {
    std::filesystem::create_directory("lbl");
    // The hybrid file lives only under lbl/, so its path can come only from resolution.
    ASSERT_TRUE(WriteFile("lbl/albaran.lbl", R"({"aObjects":[{"cType":"TText","cText":"DATOS.X"}]})"
                                             "\r\n[UserSection]\r\nMONEDA=\x80\r\n"));
    // Before any job the name is the bare one the host gave: it is resolved all the same.
    Ref<TQVEngine> e = TQVEngine::New(Value("albaran.lbl"));
    Ref<TPlantilla> plantilla = e->CrearPlantilla();
    EXPECT_EQ(plantilla->cRuta, "lbl/albaran.lbl");
    EXPECT_EQ(JsonEncode(plantilla->GetData()), R"({"aObjects":[{"cType":"TText","cText":"DATOS.X"}]})");
    EXPECT_EQ(Length(plantilla->GetObjetos()), 1);
    plantilla->End();

    // A name that resolves to no file gives a template whose data is an empty object.
    e->SetPlantillaName(Value("falta.lbl"));
    EXPECT_EQ(JsonEncode(e->CrearPlantilla()->GetData()), "{}");
}

// A native kind needs valid UTF-8 in the JSON part, a non-blank cFormatVersion (string or number)
// and an aObjects list. A Windows-1252 tail does not matter because only the JSON part is
// examined. An older project needs its first non-blank line to be a List or Label description
// header and a [Layout] section somewhere after it. Everything else, non-strings included, is
// DESCONOCIDO.
TEST(TQVEngineTemplateTest, TellsNativeTemplatesFromOlderProjects) {
    struct Case {
        const char* id;
        Value text;
        std::string_view kind;
    };
    const Case cases[] = {
        {"other json", Value(R"({"valor":1})"), "DESCONOCIDO"},
        {"plain text", Value("texto sin formato"), "DESCONOCIDO"},
        {"native with multi-byte text", Value(kNative), "QVMIRAVEL"},
        {"native with document kind",
         Value(R"({"cDocumentKind":"list","cFormatVersion":"2","aObjects":[{"cText":"Se)" "\xC3\xB1or\"}]}"), "QVMIRAVEL"},
        {"native in pure ASCII", Value(R"({"cFormatVersion":"2","aObjects":[]})"), "QVMIRAVEL"},
        {"numeric version", Value(R"({"cFormatVersion":2,"aObjects":[]})"), "QVMIRAVEL"},
        {"hybrid with a Windows-1252 tail", Value(kNative + "\r\n[UserSection]\r\nMONEDA=\x80\r\n"), "QVMIRAVEL"},
        {"invalid UTF-8 in the json", Value("{\"cFormatVersion\":\"2\",\"aObjects\":[],\"x\":\"Cami\xF3n\"}"), "DESCONOCIDO"},
        {"blank version", Value(R"({"cFormatVersion":"  ","aObjects":[]})"), "DESCONOCIDO"},
        {"objects not a list", Value(R"({"cFormatVersion":"2","aObjects":{}})"), "DESCONOCIDO"},
        {"list project", Value(kProjectUtf8), "QV12"},
        {"label project after blank lines",
         Value("\r\n  \r\n[Label description]\n[Layout]\n[Description]\nUNITS=SCM-UNITS\n"), "QV12"},
        {"project without layout", Value("[List description]\n[Description]\nUnits=SCM-Units\n"), "DESCONOCIDO"},
        {"project with another first line", Value("[Description]\n[List description]\n[Layout]\nUnits=SCM-Units\n"),
         "DESCONOCIDO"},
        {"empty", Value(""), "DESCONOCIDO"},
        {"not a string", Value(5), "DESCONOCIDO"},
    };
    // A name is selected first so the end of the test can check that detection left the selection
    // as it was.
    Ref<TQVEngine> e = TQVEngine::New(Value("factura.lbl"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(e->GetTipoPlantilla(c.text), c.kind);
    }
    // Detection reads only its argument.
    EXPECT_EQ(e->cPlantilla, "factura.lbl");
    EXPECT_EQ(e->cPlantillaMode, "PlantillaName");
}

// Under the default Windows-1252 input the single-byte copy is recognised. After switching input
// to UTF-8, the UTF-8 copy is recognised, and it is not taken for a native template.
TEST(TQVEngineTemplateTest, OlderProjectsAreReadInTheInputEncoding) {
    Ref<TQVEngine> e = TQVEngine::New();
    EXPECT_TRUE(e->IsPlantillaQV12(Value(kProjectWin1252)));
    e->SetEncodingUTF8();
    EXPECT_TRUE(e->IsPlantillaQV12(Value(kProjectUtf8)));
    EXPECT_FALSE(e->IsPlantillaQVMiravel(Value(kProjectUtf8)));
}

TEST(TQVEngineTemplateTest, EncodingSettersAcceptTheAdmittedNamesOnly) {
    struct Case {
        Value name;
        std::string canonical;
    };
    // Matching ignores surrounding spaces and letter case and takes an underscore for a hyphen.
    // The results are WINDOWS-1252 or UTF-8; any other name, a number or nil gives an empty
    // string.
    const Case names[] = {{Value("WIN"), "WINDOWS-1252"}, {Value(" windows_1252 "), "WINDOWS-1252"},
                          {Value("cp1252"), "WINDOWS-1252"}, {Value("utf8"), "UTF-8"}, {Value("Utf_8"), "UTF-8"},
                          {Value("latin1"), ""}, {Value("UTF-16"), ""}, {Value(8), ""}, {Value(), ""}};
    for (const Case& c : names) {
        SCOPED_TRACE(ValueToText(c.name));
        EXPECT_EQ(TQVEngine::NormalizarEncoding(c.name), c.canonical);
    }

    Ref<TQVEngine> e = TQVEngine::New();
    // On success SetEncoding returns the engine itself, so calls can be chained.
    EXPECT_EQ(ObjectAs<TQVEngine>(e->SetEncoding(Value("CP1252"), Value("UTF-8"))), e.get());
    EXPECT_EQ(e->cInputEncoding, "WINDOWS-1252");
    EXPECT_EQ(e->cOutputEncoding, "UTF-8");

    // A rejected name returns logical false and keeps the previous setting. cEncodingError names
    // what was given, and numbers appear as their text, as 16 below shows.
    Value rejected = e->SetInputEncoding(Value("invalida"));
    EXPECT_TRUE(rejected.IsLogical() && !rejected.Logical());
    EXPECT_EQ(e->cInputEncoding, "WINDOWS-1252");
    EXPECT_EQ(e->cEncodingError, "Codificacion de entrada no admitida: invalida");
    EXPECT_FALSE(e->SetOutputEncoding(Value(16)).ToLogical(true));
    EXPECT_EQ(e->cEncodingError, "Codificacion de salida no admitida: 16");
    // If either name of a pair is rejected, neither is applied and the message lists the accepted
    // spellings instead.
    EXPECT_FALSE(e->SetEncoding(Value("UTF8"), Value("ebcdic")).ToLogical(true));
    EXPECT_EQ(e->cEncodingError, "Codificacion no admitida. Use WINDOWS-1252, CP1252, WIN, UTF-8 o UTF8.");
    EXPECT_EQ(e->cInputEncoding, "WINDOWS-1252");  // nothing of a rejected pair is taken
    EXPECT_EQ(e->cOutputEncoding, "UTF-8");

    // A successful setter returns an object and clears any earlier error message.
    EXPECT_TRUE(e->SetInputEncoding(Value("utf8")).IsObject());
    EXPECT_EQ(e->cEncodingError, "");
    e->SetEncodingWIN();
    EXPECT_EQ(e->cOutputEncoding, "WINDOWS-1252");
}

// The template text is returned as given whatever the output encoding, because conversion applies
// only to host texts.
TEST(TQVEngineTemplateTest, TemplateTextIsNeverConverted) {
    Ref<TQVEngine> e = TQVEngine::New();
    e->SetPlantillaContent(Value(kNative));
    EXPECT_EQ(e->GetPlantillaContent(), kNative);
    e->SetOutputEncoding(Value("UTF8"));
    EXPECT_EQ(e->GetPlantillaContent(), kNative);
}

TEST(TQVEngineTemplateTest, HostTextsAreConvertedOnceAndWithoutLoss) {
    std::string everyByte;
    // Bytes 0 to 255 in order make a text that covers every single-byte value.
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    Ref<TQVEngine> e = TQVEngine::New();

    // Under Windows-1252 input the 256 bytes become 256 UTF-8 characters, and converting back
    // gives exactly the original bytes.
    Value converted = e->ConvertirEntradaUtf8(Value(everyByte));
    EXPECT_EQ(Utf8Length(converted.Str()), 256);
    EXPECT_EQ(Utf8ToWin1252(converted.Str()), everyByte);  // every byte maps to its own character
    // A text that already is UTF-8 is still read as Windows-1252: one conversion, never a guess.
    EXPECT_EQ(e->ConvertirEntradaUtf8(Value("Cami\xC3\xB3n")).Str(), "Cami\xC3\x83\xC2\xB3n");
    // Non-string values pass through with their type and value.
    EXPECT_EQ(e->ConvertirEntradaUtf8(Value(3)).Int(), 3);

    // With UTF-8 input no conversion or validation happens, so even invalid sequences are returned
    // unchanged.
    e->SetEncodingUTF8();
    const std::string invalid = "Cami\xF3n \xFF\xC3";
    EXPECT_EQ(e->ConvertirEntradaUtf8(Value(invalid)).Str(), invalid);  // kept byte for byte
}
