// Tests of TImageUtil: the Base64 codec, MIME detection, data URIs, the file look-up with the
// "public" folder, and the file-safety rules (names with control characters, data-URI-shaped
// values, non-regular, empty and oversized files).
#include "engine/TImageUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>

#include "core/file.h"
#include "core/json.h"

namespace tarnik {
namespace {

namespace fs = std::filesystem;

const std::string kPngBytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\x1A", 17);  // ends in 0x1A on purpose
const std::string kUnknownBytes = "plain bytes, no signature";

std::string Field(const Value& result, std::string_view key) {
    return std::string(result.AsHash().Get(key).Str());
}

std::string DataUriOf(std::string_view mime, std::string_view bytes) {
    return "data:" + std::string(mime) + ";base64," + Base64Encode(bytes);
}

TEST(TImageUtilTest, Base64EncodesTheStandardVectors) {
    // RFC 4648, section 10.
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(std::string(bytes));
        EXPECT_EQ(Base64Encode(bytes), text);
        if (!bytes.empty()) {
            EXPECT_EQ(DecodeBase64Estricto(text), std::string(bytes));
        }
    }
    std::string every(256, '\0');
    for (int i = 0; i < 256; ++i) every[i] = static_cast<char>(i);
    EXPECT_EQ(DecodeBase64Estricto(Base64Encode(every)), every);
}

TEST(TImageUtilTest, DecodeBase64EstrictoRefusesEveryMalformedText) {
    const std::pair<std::string_view, std::optional<std::string>> rows[] = {
        {"Zm8", "fo"},             // padding may be left out
        {"Zg=", "f"},              // or given in part
        {"+/+/", "\xFB\xFF\xBF"},  // the standard alphabet's last two characters
        {"", std::nullopt},
        {"Z", std::nullopt},       // length leaves 1 when divided by four
        {"Zm9vY", std::nullopt},
        {"Zm9vY=", std::nullopt},  // a lone character before the padding holds no whole byte
        {"==", std::nullopt},
        {"====", std::nullopt},
        {"Z===", std::nullopt},    // more than two "="
        {"Zm=v", std::nullopt},    // "=" in the middle
        {"Zg==Zg==", std::nullopt},
        {"Zm9v\n", std::nullopt},  // no blanks or line breaks
        {"Zm 9v", std::nullopt},
        {"Zm-_", std::nullopt},    // the URL alphabet is not the standard one
        {std::string_view("Zm\0v", 4), std::nullopt},
    };
    for (const auto& [text, bytes] : rows) {
        SCOPED_TRACE(JsonEncode(Value(text)));
        EXPECT_EQ(DecodeBase64Estricto(text), bytes);
    }
}

TEST(TImageUtilTest, ValuesThatAreNoImageGiveTheFailureResult) {
    const Ref<TImageUtil> util = TImageUtil::New();
    const Value values[] = {Value(), Value(""), Value(42), Value(true), Value::NewHash(), Value(kUnknownBytes)};
    for (const Value& value : values) {
        SCOPED_TRACE(JsonEncode(value));
        EXPECT_EQ(JsonEncode(util->Resolver(value, Value("datos"))),
                  "{\"mime\":\"\",\"dataUri\":\"\",\"error\":\"Imagen no disponible\"}");
    }
}

TEST(TImageUtilTest, ImageBytesAndDataUrisAreTypedAndReEncoded) {
    const std::string gif = "GIF89a\x01\x00\x01\x00";
    const std::string webp("RIFF\x1A\0\0\0WEBPVP8 ", 16);
    struct Row {
        const char* id;
        std::string value;
        std::string mime;
        std::string bytes;  // what the data URI must hold
    };
    const Row rows[] = {
        {"png bytes", kPngBytes, "image/png", kPngBytes},
        {"jpeg bytes", "\xFF\xD8\xFF\xE0rest", "image/jpeg", "\xFF\xD8\xFF\xE0rest"},
        {"gif87a bytes", "GIF87a..", "image/gif", "GIF87a.."},
        {"gif89a bytes", gif, "image/gif", gif},
        {"webp bytes", webp, "image/webp", webp},
        {"riff without webp", std::string("RIFF\x1A\0\0\0WAVEfmt ", 16), "", ""},
        {"short riff", "RIFF\0\0\0\0WEB", "", ""},
        {"svg data uri", DataUriOf("image/svg+xml", "<svg/>"), "image/svg+xml", "<svg/>"},
        {"any case, trusted type", "DATA:IMAGE/X-Icon;BASE64," + Base64Encode("ico"), "image/x-icon", "ico"},
        {"unpadded base64", "data:image/png;base64,Zm8", "image/png", "fo"},
        {"= in the middle, raw bytes fail", "data:image/png;base64,Zm=v", "", ""},
        {"remainder 1, raw bytes fail", "data:image/png;base64,Zm9vY", "", ""},
        {"empty base64 part", "data:image/png;base64,", "", ""},
        {"bare image/", "data:image/;base64,Zm9v", "", ""},
        {"mime with a parameter", "data:image/png;q=1;base64,Zm9v", "", ""},
        {"not an image type", "data:text/plain;base64,Zm9v", "", ""},
        {"no base64 marker", "data:image/png,Zm9v", "", ""},
    };
    const Ref<TImageUtil> util = TImageUtil::New();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const Value result = util->Resolver(Value(row.value), Value(" DATOS "));
        EXPECT_EQ(Field(result, "mime"), row.mime);
        EXPECT_EQ(Field(result, "dataUri"), row.mime.empty() ? "" : DataUriOf(row.mime, row.bytes));
        EXPECT_EQ(Field(result, "error"), row.mime.empty() ? "Imagen no disponible" : "");
    }
    const Value args[] = {Value(gif), Value("datos")};
    EXPECT_EQ(Field(util->Invoke("Resolver", args), "mime"), "image/gif");
}

// Each test runs in a fresh directory of its own, which holds the files it names.
class TImageUtilFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "tarnik_imageutil_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        fs::create_directory("public");
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    static void Write(const std::string& path, std::string_view bytes) { ASSERT_TRUE(WriteFile(path, bytes)); }

    Value Resolve(std::string_view value, std::string_view sourceType = "auto") const {
        return util_->Resolver(Value(value), Value(sourceType));
    }

    Ref<TImageUtil> util_ = TImageUtil::New();
    fs::path previous_;
    fs::path dir_;
};

TEST_F(TImageUtilFileTest, FilesAreFoundAsNamedAndUnderPublic) {
    Write("logo.png", kPngBytes);
    Write("public/only-public.png", kPngBytes);
    fs::create_directory("public/img");
    Write("public/img/nested.png", kPngBytes);
    Write("photo.JPG", kUnknownBytes);
    Write("photo.bmp", kUnknownBytes);
    Write("archive.tar.gif", kUnknownBytes);
    struct Row {
        const char* value;
        const char* mime;  // "" for the failure result
    };
    const Row rows[] = {
        {"logo.png", "image/png"},
        {"  logo.png  ", "image/png"},            // trimmed for the look-up
        {"only-public.png", "image/png"},         // found under "public"
        {"img/nested.png", "image/png"},
        {"public/logo.png", "image/png"},         // found without the prefix
        {"PUBLIC\\logo.png", "image/png"},        // prefix in any case, backslash read as a slash
        {"Public/img/nested.png", "image/png"},   // "public/" and the rest, as named
        {"photo.JPG", "image/jpeg"},              // no signature: the extension decides, any case
        {"photo.bmp", ""},
        {"archive.tar.gif", "image/gif"},         // the last extension counts
        {"missing.png", ""},
        {"public", ""},                           // a directory is no file
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const Value result = Resolve(row.value);
        EXPECT_EQ(Field(result, "mime"), row.mime);
        if (*row.mime != '\0') {
            const std::string bytes = std::string_view(row.mime) == "image/png" ? kPngBytes : kUnknownBytes;
            EXPECT_EQ(Field(result, "dataUri"), DataUriOf(row.mime, bytes));  // the whole file, every byte
            EXPECT_EQ(Field(result, "error"), "");
        } else {
            EXPECT_EQ(Field(result, "error"), "Imagen no disponible");
        }
    }
}

TEST_F(TImageUtilFileTest, SourceTypeDatosNeverReadsAFile) {
    Write("logo.png", kPngBytes);
    EXPECT_EQ(Field(Resolve("logo.png", "auto"), "mime"), "image/png");
    EXPECT_EQ(Field(Resolve("logo.png", "  Datos "), "error"), "Imagen no disponible");
}

TEST_F(TImageUtilFileTest, ADataUriIsNeverTakenForAFileName) {
    // "data:image/png;base64,AAAA" names this file on a POSIX system.
    fs::create_directory("data:image");
    Write("data:image/png;base64,AAAA", kPngBytes);
    const Value result = Resolve("data:image/png;base64,AAAA");
    EXPECT_EQ(Field(result, "dataUri"), "data:image/png;base64,AAAA");
    Write("data:image/png;base64,@@", kPngBytes);  // a malformed data URI is no file name either
    EXPECT_EQ(Field(Resolve("data:image/png;base64,@@"), "error"), "Imagen no disponible");
}

TEST_F(TImageUtilFileTest, NamesWithControlCharactersReachNoFile) {
    const std::string names[] = {"cr\rname.png", "lf\nname.png", "lf.png\n"};
    for (const std::string& name : names) {
        SCOPED_TRACE(JsonEncode(Value(name)));
        Write(name, kPngBytes);
        Write("public/" + name, kPngBytes);
        EXPECT_EQ(Field(Resolve(name), "error"), "Imagen no disponible");
    }
    Write("nul", kPngBytes);
    EXPECT_EQ(Field(Resolve(std::string_view("nul\0.png", 8)), "error"), "Imagen no disponible");
}

TEST_F(TImageUtilFileTest, FilesThatCannotServeGiveTheFailureResult) {
    Write("empty.png", "");
    ASSERT_EQ(mkfifo("pipe.png", 0600), 0);  // would block a blind read
    fs::create_directory("folder.png");
    {
        std::ofstream big("big.png", std::ios::binary);
        big << kPngBytes;
    }
    fs::resize_file("big.png", TImageUtil::kMaxImageFileBytes + 1);  // sparse: nothing is written
    Write("public/big.png", kPngBytes);                             // not reached: big.png is the file meant
    for (const char* name : {"empty.png", "pipe.png", "folder.png", "big.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(JsonEncode(Resolve(name)), "{\"mime\":\"\",\"dataUri\":\"\",\"error\":\"Imagen no disponible\"}");
    }
}

}  // namespace
}  // namespace tarnik
