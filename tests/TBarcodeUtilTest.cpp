// Tests of TBarcodeUtil: symbology names, the records and their key order, EAN-13 and EAN-8
// check digits and errors, the Code 128 code-set switching, GS1-128 separators, the
// two-dimensional records, content conversion, and decoding of every linear symbol by an
// independent reader.
#include "engine/TBarcodeUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <type_traits>

#include "core/json.h"
#include "tests/BarcodeScan.h"

namespace tarnik {
namespace {

// The ASCII group separator (GS). GS1-128 content puts it between element strings; CODE128 refuses
// it, while EAN128 turns each one into an FNC1 symbol.
constexpr char kGS = 29;

// Each record comes from a fresh encoder made by New. The symbology name is passed as a Value, so
// Crear normalises the name itself.
Value Crear(const Value& content, std::string_view tipo) {
    return TBarcodeUtil::New()->Crear(content, Value(tipo));
}

// Answers "<absent>" both when the key is missing and when its value is not a string. This lets a
// test tell an absent error from an empty one.
std::string Field(const Value& record, std::string_view key) {
    const Value* v = record.AsHash().Find(key);
    return v != nullptr && v->IsString() ? std::string(v->Str()) : "<absent>";
}

TEST(TBarcodeUtilTest, NormalizarTipoKeepsLettersAndDigitsUpperCased) {
    // Spaces, hyphens and underscores are dropped and letters are upper-cased. GS1-128 and ean128
    // both map to EAN128, and "QR Code" maps to QR. Bytes outside ASCII letters and digits vanish,
    // so the last case keeps "QR". An unknown symbology, an empty or nil name, a number, and a
    // name with an extra trailing word ("EAN13X") all give "".
    const std::pair<Value, std::string> cases[] = {
        {Value("EAN13"), "EAN13"},       {Value("ean-13"), "EAN13"},          {Value("EAN 8"), "EAN8"},
        {Value("Code 128"), "CODE128"},  {Value("code_128"), "CODE128"},      {Value("GS1-128"), "EAN128"},
        {Value("ean128"), "EAN128"},     {Value("Data Matrix"), "DATAMATRIX"}, {Value("QR Code"), "QR"},
        {Value("qr"), "QR"},             {Value("PDF417"), ""},               {Value(""), ""},
        {Value(), ""},                   {Value(13), ""},                     {Value("QR\xC3\xA9"), "QR"},
        {Value("EAN-13 x"), ""},
    };
    const Ref<TBarcodeUtil> util = TBarcodeUtil::New();
    for (const auto& [name, expected] : cases) {
        // The name is traced as JSON, so a nil, an integer and a string name stay distinct in
        // failure output.
        SCOPED_TRACE(JsonEncode(name));
        EXPECT_EQ(util->NormalizarTipo(name), expected);
    }
}

// A compile-time check that the class has no default constructor, so the tests reach encoders only
// through the Ref that New returns.
static_assert(!std::is_default_constructible_v<TBarcodeUtil>, "an encoder is made by New only");

TEST(TBarcodeUtilTest, AnswersItsMethodsByName) {
    const Ref<TBarcodeUtil> util = TBarcodeUtil::New();
    const Value args[] = {Value("12345670"), Value("ean 8")};
    // Invoke dispatches by method name over a span of arguments. Comparing the JSON text of both
    // results checks the whole record, key order included.
    EXPECT_EQ(JsonEncode(util->Invoke("Crear", args)), JsonEncode(util->Crear(args[0], args[1])));
    // The subspan drops the content, so NormalizarTipo receives the single argument "ean 8".
    EXPECT_EQ(util->Invoke("NormalizarTipo", std::span(args).subspan(1)).Str(), "EAN8");
}

TEST(TBarcodeUtilTest, RecordsHaveTheirKeysInOrder) {
    // EAN-13 of 590123412345: first digit 5 gives the parity LGGLLG for 9 0 1 2 3 4; then
    // 1 2 3 4 5 7 in set R.
    EXPECT_EQ(JsonEncode(Crear(Value("590123412345"), "EAN13")),
              "{\"tipo\":\"barcode\",\"barcodeTipo\":\"EAN13\",\"texto\":\"5901234123457\",\"bits\":\""
              "101" "0001011" "0100111" "0110011" "0010011" "0111101" "0011101" "01010"
              "1100110" "1101100" "1000010" "1011100" "1001110" "1000100" "101"
              "\",\"margenIzquierdoModulos\":11,\"margenDerechoModulos\":7,\"mostrarTexto\":true}");
    // A Data Matrix record carries "matriz" rows instead of "bits", and one "margenModulos" of 1
    // instead of left and right margins. "123456" fills a 10 by 10 matrix.
    EXPECT_EQ(JsonEncode(Crear(Value("123456"), "DATAMATRIX")),
              "{\"tipo\":\"barcode\",\"barcodeTipo\":\"DATAMATRIX\",\"texto\":\"123456\",\"matriz\":["
              "\"1010101010\",\"1100101101\",\"1100000100\",\"1100011101\",\"1100001000\","
              "\"1000001111\",\"1110110000\",\"1111011001\",\"1001110100\",\"1111111111\"],"
              "\"margenModulos\":1,\"mostrarTexto\":true}");
    // An unsupported type still yields a record with tipo, an empty barcodeTipo and texto, and
    // error. It has no mostrarTexto.
    EXPECT_EQ(JsonEncode(Crear(Value("x"), "PDF417")),
              "{\"tipo\":\"barcode\",\"barcodeTipo\":\"\",\"texto\":\"\",\"error\":"
              "\"Tipo de codigo de barras no soportado.\"}");

    // "qr-code" normalises to QR. "Hola" fits the smallest QR size of 21 rows, with a quiet zone
    // of 4 modules.
    const Value qr = Crear(Value("Hola"), "qr-code");
    std::vector<std::string> keys;
    // Iterating the hash yields keys in insertion order, the same order the JSON encoding follows.
    for (const Hash::Entry& entry : qr.AsHash()) keys.emplace_back(entry.key.Str());
    EXPECT_EQ(keys, (std::vector<std::string>{"tipo", "barcodeTipo", "texto", "matriz", "margenModulos", "mostrarTexto"}));
    EXPECT_EQ(Field(qr, "barcodeTipo"), "QR");
    EXPECT_EQ(qr.AsHash().Get("matriz").AsArray().Len(), 21U);
    EXPECT_EQ(JsonEncode(qr.AsHash().Get("margenModulos")), "4");

    // Code 128 gets 10 quiet modules on each side and EAN-8 gets 7 and 7, whereas EAN-13 above
    // gets 11 on the left and 7 on the right.
    const Value code = Crear(Value("Abc"), "Code 128");
    EXPECT_EQ(JsonEncode(code.AsHash().Get("margenIzquierdoModulos")), "10");
    EXPECT_EQ(JsonEncode(code.AsHash().Get("margenDerechoModulos")), "10");
    const Value ean8 = Crear(Value("9638507"), "EAN8");
    EXPECT_EQ(JsonEncode(ean8.AsHash().Get("margenIzquierdoModulos")), "7");
    EXPECT_EQ(JsonEncode(ean8.AsHash().Get("margenDerechoModulos")), "7");
}

TEST(TBarcodeUtilTest, EanCheckDigitsAndErrors) {
    struct Case {
        Value content;
        std::string_view tipo;
        std::string texto;  // "" when an error is expected
        std::string error;
    };
    // Twelve digits get a check digit appended; thirteen must already carry the right one. For
    // 590123412345, the odd positions sum to 17 and the even ones to 22; 22 times 3 is 66, and 17
    // plus 66 is 83, so the check is 7. An integer Value is read as its digits. Spaces around
    // digits are not trimmed and fail the length rule. EAN-8 weights the odd positions by 3
    // instead: 9638507 gives 72 plus 14, which is 86, so the check is 4.
    const Case cases[] = {
        {Value("590123412345"), "EAN13", "5901234123457", ""},
        {Value("5901234123457"), "EAN13", "5901234123457", ""},
        {Value("400638133393"), "EAN13", "4006381333931", ""},
        {Value(5901234123457LL), "EAN13", "5901234123457", ""},
        {Value("5901234123458"), "EAN13", "", "Digito de control EAN-13 no valido."},
        {Value("59012341234"), "EAN13", "", "EAN-13 debe contener 12 o 13 digitos."},
        {Value("59012341234567"), "EAN13", "", "EAN-13 debe contener 12 o 13 digitos."},
        {Value("59012341234a"), "EAN13", "", "EAN-13 debe contener 12 o 13 digitos."},
        {Value(" 590123412345 "), "EAN13", "", "EAN-13 debe contener 12 o 13 digitos."},
        {Value(""), "EAN13", "", "EAN-13 debe contener 12 o 13 digitos."},
        {Value(), "EAN13", "", "EAN-13 debe contener 12 o 13 digitos."},
        {Value("9638507"), "EAN8", "96385074", ""},
        {Value("96385074"), "EAN8", "96385074", ""},
        {Value("55123457"), "EAN8", "55123457", ""},
        {Value("96385075"), "EAN8", "", "Digito de control EAN-8 no valido."},
        {Value("963850"), "EAN8", "", "EAN-8 debe contener 7 u 8 digitos."},
        {Value("963850741"), "EAN8", "", "EAN-8 debe contener 7 u 8 digitos."},
        {Value(""), "EAN8", "", "EAN-8 debe contener 7 u 8 digitos."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JsonEncode(c.content) + " " + std::string(c.tipo));
        const Value record = Crear(c.content, c.tipo);
        EXPECT_EQ(Field(record, "texto"), c.texto);
        EXPECT_EQ(Field(record, "error"), c.error.empty() ? "<absent>" : c.error);
        if (c.error.empty()) {
            // A valid symbol has 95 modules for EAN-13 (3+42+5+42+3) and 67 for EAN-8
            // (3+28+5+28+3).
            EXPECT_EQ(Field(record, "bits").size(), c.tipo == "EAN13" ? 95U : 67U);
        }
    }
}

TEST(TBarcodeUtilTest, EncodingErrors) {
    // One byte over the 271 named in the QR error message; the Data Matrix text only has to be
    // long enough to be refused.
    const std::string tooLongQr(272, 'q');
    const std::string tooLongDm(145, 'D');
    struct Case {
        Value content;
        std::string_view tipo;
        std::string error;
    };
    // False, nil and the empty string all count as empty content. An empty type with empty content
    // reports the unsupported type, so the type is checked first. CODE128 refuses GS, tab, DEL and
    // non-ASCII bytes. EAN128 accepts GS but still refuses other control bytes and non-ASCII
    // bytes.
    const Case cases[] = {
        {Value(""), "QR", "Contenido de codigo de barras vacio."},
        {Value(), "CODE128", "Contenido de codigo de barras vacio."},
        {Value(false), "DATAMATRIX", "Contenido de codigo de barras vacio."},
        {Value(""), "GS1-128", "Contenido de codigo de barras vacio."},
        {Value("x"), "PDF417", "Tipo de codigo de barras no soportado."},
        {Value(""), "", "Tipo de codigo de barras no soportado."},
        {Value("01" + std::string(1, kGS) + "10"), "CODE128", "CODE128 admite caracteres ASCII imprimibles."},
        {Value("caf\xC3\xA9"), "CODE128", "CODE128 admite caracteres ASCII imprimibles."},
        {Value("a\tb"), "CODE128", "CODE128 admite caracteres ASCII imprimibles."},
        {Value("A\x7F"), "CODE128", "CODE128 admite caracteres ASCII imprimibles."},
        {Value("0101\x01"), "EAN128", "EAN128 admite ASCII imprimible y separadores GS."},
        {Value("caf\xC3\xA9"), "GS1-128", "EAN128 admite ASCII imprimible y separadores GS."},
        {Value(tooLongQr), "QR", "QR admite hasta 271 bytes en esta version."},
        {Value(tooLongDm), "DATAMATRIX", "Contenido Data Matrix demasiado largo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JsonEncode(c.content).substr(0, 40) + " " + std::string(c.tipo));
        const Value record = Crear(c.content, c.tipo);
        EXPECT_EQ(Field(record, "error"), c.error);
        // Every error record has exactly four keys, and barcodeTipo and texto are emptied even
        // when the type itself was valid.
        EXPECT_EQ(Field(record, "barcodeTipo"), "");
        EXPECT_EQ(Field(record, "texto"), "");
        EXPECT_EQ(record.AsHash().Len(), 4U);
    }
}

TEST(TBarcodeUtilTest, ContentIsTurnedToText) {
    struct Case {
        Value content;
        std::string texto;
    };
    // True becomes "1". An Integer made with a second argument of 2 still prints as "5", while a
    // Double made with 2 prints as "12.50". Strings keep their spaces.
    const Case cases[] = {
        {Value(true), "1"},
        {Value::Integer(5, 2), "5"},
        {Value::Double(12.5, 2), "12.50"},
        {Value(-42), "-42"},
        {Value("  padded  "), "  padded  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(Field(Crear(c.content, "CODE128"), "texto"), c.texto);
    }
}

// ---- Code 128 symbol structure ----

// The symbol as a sequence of names: the start, shift, FNC1 and stop symbols by name, every
// other symbol (data and check value) as "*". Each symbol is read as its bar and space widths.
std::string Code128Symbols(const std::string& bits) {
    // Widths in modules of the symbols worth naming, alternating bar and space. Only the stop has
    // seven widths.
    const std::map<std::string, std::string> named = {
        {"211214", "StartB"}, {"211232", "StartC"}, {"113141", "CodeC"},
        {"114131", "CodeB"},  {"411131", "FNC1"},   {"2331112", "Stop"},
    };
    std::vector<int> widths;
    // Run-length reading of the bits: each run of equal bits is one bar or space width, so "1101"
    // gives 2, 1, 1.
    for (std::size_t i = 0; i < bits.size();) {
        std::size_t end = i;
        while (end < bits.size() && bits[end] == bits[i]) ++end;
        widths.push_back(static_cast<int>(end - i));
        i = end;
    }
    std::string symbols;
    for (std::size_t i = 0; i < widths.size(); i += 6) {
        // Each symbol takes six widths. When exactly seven remain they are the stop, and the loop
        // ends after naming it.
        const std::size_t count = widths.size() - i == 7 ? 7 : 6;
        std::string pattern;
        // The bound on i + k keeps a short trailing group inside the widths vector.
        for (std::size_t k = 0; k < count && i + k < widths.size(); ++k) pattern += static_cast<char>('0' + widths[i + k]);
        const auto found = named.find(pattern);
        if (!symbols.empty()) symbols += ' ';
        symbols += found != named.end() ? found->second : "*";
        if (count == 7) break;
    }
    return symbols;
}

TEST(TBarcodeUtilTest, Code128SwitchesBetweenSetsBAndC) {
    struct Case {
        std::string text;
        std::string_view tipo;
        std::string symbols;
    };
    const std::string gs(1, kGS);
    // In each expected sequence, the last "*" before Stop is the check symbol. For "AB12345", the
    // symbols are A, B and 1, then CodeC, 23 and 45, then the check.
    const Case cases[] = {
        // Four leading digits start in set C; pairs need no change.
        {"123456", "CODE128", "StartC * * * * Stop"},
        // A, B and 1 in set B, then set C for 23 and 45.
        {"AB12345", "CODE128", "StartB * * * CodeC * * * Stop"},
        // Pairs 12 and 34 in set C, then set B for the final 5.
        {"12345", "CODE128", "StartC * * CodeB * * Stop"},
        // Three digits are too few for set C.
        {"123", "CODE128", "StartB * * * * Stop"},
        {"A1234B", "CODE128", "StartB * CodeC * * CodeB * * Stop"},
        {"A123", "CODE128", "StartB * * * * * Stop"},
        {"1234", "CODE128", "StartC * * * Stop"},
        {"X", "CODE128", "StartB * * Stop"},
        // FNC1 after the start and for each GS; digits resume set C after a separator.
        {"0109501101530003" + gs + "10AB", "EAN128",
         "StartC FNC1 * * * * * * * * FNC1 * CodeB * * * Stop"},
        {"10ABC" + gs + "3103000750", "EAN128",
         "StartB FNC1 * * * * * FNC1 CodeC * * * * * * Stop"},
        {"AB", "GS1-128", "StartB FNC1 * * * Stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Besides the symbols, texto keeps the raw text with any GS, and barcodeTipo follows the
        // input type.
        const Value record = Crear(Value(c.text), c.tipo);
        EXPECT_EQ(Code128Symbols(Field(record, "bits")), c.symbols);
        EXPECT_EQ(Field(record, "texto"), c.text);
        EXPECT_EQ(Field(record, "barcodeTipo"), c.tipo == "CODE128" ? "CODE128" : "EAN128");
    }
}

// ---- Decoding by an independent reader ----

class TBarcodeUtilScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails every test of this fixture when the zbarimg program is not
        // found.
        if (!test::HaveProgram("zbarimg")) GTEST_SKIP() << "zbarimg (package zbar-tools) is not installed";
    }

    // Draws the bits as a PGM image with the record's own left and right quiet zones, so the
    // margins the encoder chose are the ones the reader sees.
    static std::string Image(const Value& record) {
        const Hash& h = record.AsHash();
        const auto quiet = [&](std::string_view key) { return static_cast<int>(h.Get(key).Int()); };
        return test::LinearPgm(std::string(h.Get("bits").Str()), quiet("margenIzquierdoModulos"),
                               quiet("margenDerechoModulos"));
    }

    // The symbol of each text reads back as its expected bytes.
    static void ExpectReads(const std::vector<std::string>& texts, std::string_view tipo,
                            const std::vector<std::string>& expected) {
        // All images are built before any reading. An ASSERT failure here returns only from this
        // helper, and the message names the failing text.
        std::vector<std::string> images;
        for (const std::string& text : texts) {
            const Value record = Crear(Value(text), tipo);
            ASSERT_EQ(Field(record, "error"), "<absent>") << text;
            images.push_back(Image(record));
        }
        // Reads every image in one call, with the expected bytes passed along. An empty optional
        // means no symbol was found.
        const std::vector<std::optional<std::string>> reads = test::ReadEach(test::kZbarRaw, images, expected);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i]);
            ASSERT_TRUE(reads[i].has_value()) << "no symbol found";
            EXPECT_EQ(*reads[i], expected[i]);
        }
    }
};

TEST_F(TBarcodeUtilScanTest, EanSymbolsScan) {
    // Every first digit (every parity pattern) and every digit in every set.
    const std::vector<std::string> ean13 = {"590123412345", "400638133393", "012345678905", "109876543210",
                                            "246801357924", "397531864208", "612345678901", "789012345678",
                                            "800123456789", "978020137962"};
    const std::vector<std::string> ean8 = {"9638507", "55123457", "01234565", "7890123"};
    for (const auto& [texts, tipo] : {std::pair{ean13, "EAN13"}, std::pair{ean8, "EAN8"}}) {
        std::vector<std::string> digits;
        // The expected text is the encoder's own texto, so twelve-digit inputs are compared with
        // their check digit appended, the full digit string the reader reports.
        for (const std::string& text : texts) digits.push_back(Field(Crear(Value(text), tipo), "texto"));
        ExpectReads(texts, tipo, digits);
    }
}

TEST_F(TBarcodeUtilScanTest, Code128Scans) {
    std::string printable;
    // All 95 printable ASCII characters, space to tilde, exercise set B.
    for (char c = 32; c <= 126; ++c) printable.push_back(c);
    std::string pairs;
    // The 100 digit pairs "00" through "99" in a 200-digit run exercise every value of set C.
    for (int pair = 0; pair < 100; ++pair) pairs += std::to_string(pair / 10) + std::to_string(pair % 10);
    const std::vector<std::string> texts = {printable, pairs, "123456", "AB12345", "12345", "A1234B", "X",
                                            "-5 \"quoted\" 0007"};
    ExpectReads(texts, "CODE128", texts);
}

TEST_F(TBarcodeUtilScanTest, Gs1ElementStringsScanWithSeparators) {
    const std::string gs(1, kGS);
    const std::vector<std::string> texts = {
        "0109501101530003" + gs + "17150101" + gs + "10AB-123",
        "10ABC" + gs + "3103000750",
        "00123456789012345675",
    };
    ExpectReads(texts, "GS1-128", texts);
    // The reader's XML marks an EAN128 symbol with the GS1 modifier, which the FNC1 after the
    // start symbol produces.
    for (const std::string& text : texts) {
        const std::optional<std::string> xml = test::ZbarXml(Image(Crear(Value(text), "EAN128")));
        ASSERT_TRUE(xml.has_value());
        EXPECT_NE(xml->find("modifiers='GS1'"), std::string::npos) << *xml;
    }
    // The same digits as plain CODE128 have no FNC1 after the start, so no GS1 mark appears.
    const std::optional<std::string> plain = test::ZbarXml(Image(Crear(Value("0109501101530003"), "CODE128")));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->find("GS1"), std::string::npos);
}

TEST_F(TBarcodeUtilScanTest, MatrixRecordsScan) {
    // Multibyte UTF-8 content must come back byte for byte from the QR matrix.
    const std::string text = "Factura 2024-0117 \xE2\x82\xAC 1.234,56";
    const Value qr = Crear(Value(text), "QR");
    std::vector<std::string> rows;
    for (const Value& row : qr.AsHash().Get("matriz").AsArray()) rows.emplace_back(row.Str());
    // The matrix rows are drawn with 4 quiet modules, the QR margin checked earlier.
    const std::optional<std::string> read = test::ZbarBytes(test::MatrixPgm(rows, 4));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, text);
}

}  // namespace
}  // namespace tarnik
