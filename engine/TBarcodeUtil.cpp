// TBarcodeUtil: barcode records for EAN-13 and EAN-8 (ISO/IEC 15420), Code 128 and GS1-128
// (ISO/IEC 15417, code sets B and C only), QR code (engine/QrMatrix.h) and Data Matrix
// (engine/DataMatrix.h).
#include "engine/TBarcodeUtil.h"

#include <array>
#include <vector>

#include "core/helpers.h"
#include "engine/DataMatrix.h"
#include "engine/QrMatrix.h"

namespace tarnik {

namespace {

// ---- Symbology names ----

constexpr std::string_view kEan13 = "EAN13";
// The symbology names NormalizarTipo can return; Crear compares against them, so each table entry
// below must use one of these six.
constexpr std::string_view kEan8 = "EAN8";
constexpr std::string_view kCode128 = "CODE128";
constexpr std::string_view kEan128 = "EAN128";
constexpr std::string_view kDataMatrix = "DATAMATRIX";
constexpr std::string_view kQr = "QR";

// Maps a spelling of a barcode type, once reduced by SoloLetrasNumerosAscii, to its symbology
// name.
struct SymbologyName {
    std::string_view normalised;  // the name's letters and digits, upper-cased
    std::string_view symbology;
};

// Lookup is an exact match on the reduced name, so "gs1-128", "GS1 128" and "Gs1_128" all become
// "GS1128" and then EAN128; several spellings may share one symbology.
constexpr std::array<SymbologyName, 8> kSymbologyNames = {{
    {"EAN13", kEan13},
    {"EAN8", kEan8},
    {"CODE128", kCode128},
    {"EAN128", kEan128},
    {"GS1128", kEan128},
    {"DATAMATRIX", kDataMatrix},
    {"QR", kQr},
    {"QRCODE", kQr},
}};

// ---- Messages ----

constexpr std::string_view kUnsupported = "Tipo de codigo de barras no soportado.";
constexpr std::string_view kEmptyContent = "Contenido de codigo de barras vacio.";
constexpr std::string_view kEan13Length = "EAN-13 debe contener 12 o 13 digitos.";
constexpr std::string_view kEan13Check = "Digito de control EAN-13 no valido.";
constexpr std::string_view kEan8Length = "EAN-8 debe contener 7 u 8 digitos.";
constexpr std::string_view kEan8Check = "Digito de control EAN-8 no valido.";
constexpr std::string_view kCode128Chars = "CODE128 admite caracteres ASCII imprimibles.";
constexpr std::string_view kEan128Chars = "EAN128 admite ASCII imprimible y separadores GS.";
constexpr std::string_view kDataMatrixTooLong = "Contenido Data Matrix demasiado largo.";
constexpr std::string_view kQrTooLong = "QR admite hasta 271 bytes en esta version.";

// The EAN check digit: from the right, the data digits weigh 3, 1, 3, ...
int EanCheckDigit(std::string_view data) {
    // Callers pass only ASCII digits (EsDigitos is checked first), so subtracting '0' gives 0 to
    // 9. Example for EAN-8 data "9638507": reversed 7,0,5,8,3,6,9 weighted 3,1,3,1,3,1,3 sum to
    // 86, and (10 - 6) % 10 gives 4.
    int sum = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const int digit = data[data.size() - 1 - i] - '0';
        sum += digit * (i % 2 == 0 ? 3 : 1);
    }
    // The outer % 10 turns a sum that already ends in 0 into check digit 0 rather than 10.
    return (10 - sum % 10) % 10;
}

// ---- Quiet zones, in modules ----

constexpr int kEan13QuietLeft = 11;
// These widths go into the record's margin fields; EAN-13 is the only one with different left and
// right margins.
constexpr int kEan13QuietRight = 7;
constexpr int kEan8Quiet = 7;
constexpr int kCode128Quiet = 10;
constexpr int kDataMatrixQuiet = 1;
constexpr int kQrQuiet = 4;

// ---- EAN/UPC tables (ISO/IEC 15420) ----

constexpr std::string_view kGuard = "101";
constexpr std::string_view kCentreGuard = "01010";

// Number set A, odd parity (L).
constexpr std::array<std::string_view, 10> kSetL = {
    "0001101", "0011001", "0010011", "0111101", "0100011",
    "0110001", "0101111", "0111011", "0110111", "0001011",
};
// Number set B, even parity (G).
constexpr std::array<std::string_view, 10> kSetG = {
    "0100111", "0110011", "0011011", "0100001", "0011101",
    "0111001", "0000101", "0010001", "0001001", "0010111",
};
// Number set C, right-hand half (R).
constexpr std::array<std::string_view, 10> kSetR = {
    "1110010", "1100110", "1101100", "1000010", "1011100",
    "1001110", "1010000", "1000100", "1001000", "1110100",
};
// EAN-13: the sets of digits 2 to 7, chosen by the first digit.
constexpr std::array<std::string_view, 10> kFirstDigitParity = {
    "LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
    "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL",
};

// ---- Code 128 (ISO/IEC 15417) ----

constexpr int kCodeC = 99;
constexpr int kCodeB = 100;
constexpr int kFnc1 = 102;
constexpr int kStartB = 104;
constexpr int kStartC = 105;
constexpr int kStop = 106;
constexpr int kCheckModulus = 103;
constexpr int kSetBOffset = 32;  // set-B value = character code - 32
// In GS1 mode each byte of this value in the text becomes an FNC1 symbol; in plain Code 128 it is
// below 32 and makes the text fail.
constexpr char kGroupSeparator = 29;
// A shorter digit run stays in set B, since changing to set C and back would cost more symbols
// than it saves.
constexpr std::size_t kMinDigitsForSetC = 4;

// Bar and space widths of each symbol value, starting with a bar; the stop has seven.
constexpr std::array<std::string_view, 107> kCode128Widths = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

// DigitValue assumes a digit; every caller checks IsAsciiDigit or EsDigitos first.
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int DigitValue(char c) { return c - '0'; }

// The script-visible methods. "New" has no invoker here, and lookups this table cannot answer go
// on to Object's table through kMethods.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Crear", InvokeMember<&TBarcodeUtil::Crear>},
    {"NormalizarTipo", InvokeMember<&TBarcodeUtil::NormalizarTipo>},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

// constinit forces the table to be built at compile time, so it is ready before any static
// initialiser calls into it.
constinit const MethodTable TBarcodeUtil::kMethods{kOwnMethods, &Object::kMethods};

Ref<TBarcodeUtil> TBarcodeUtil::New() {
    return Ref<TBarcodeUtil>(new TBarcodeUtil());
}

Value TBarcodeUtil::Crear(const Value& content, const Value& cTipo) const {
    // An unknown type is rejected before the content is even converted.
    const std::string tipo = NormalizarTipo(cTipo);
    if (tipo.empty()) return Error(kUnsupported);
    const std::string text = ValorAString(content);
    // Both EAN types come before the empty-content check, so empty EAN content gets the length
    // error (EsDigitos is false for "").
    if (tipo == kEan13) return CrearEAN13(text);
    if (tipo == kEan8) return CrearEAN8(text);
    if (text.empty()) return Error(kEmptyContent);
    if (tipo == kCode128) return CrearCode128(text, false);
    if (tipo == kEan128) return CrearCode128(text, true);
    if (tipo == kDataMatrix) {
        const std::vector<std::string> rows = QVMIRDATAMATRIX(text);
        if (rows.empty()) return Error(kDataMatrixTooLong);
        return MatrixRecord(kDataMatrix, text, rows, kDataMatrixQuiet);
    }
    // Only QR is left here, because NormalizarTipo returns one of six names and the other five
    // have returned above.
    const std::vector<std::string> rows = QVMIRQRMATRIX(text);
    if (rows.empty()) return Error(kQrTooLong);
    return MatrixRecord(kQr, text, rows, kQrQuiet);
}

std::string TBarcodeUtil::NormalizarTipo(const Value& cTipo) const {
    // Keeps only ASCII letters and digits and upper-cases them, so "QR Code" becomes "QRCODE".
    const std::string name = SoloLetrasNumerosAscii(ValorAString(cTipo));
    for (const SymbologyName& entry : kSymbologyNames) {
        if (entry.normalised == name) return std::string(entry.symbology);
    }
    return "";
}

// ---- EAN-13 and EAN-8 ----

struct TBarcodeUtil::EanFormat {
    std::string_view symbology;
    // EAN-13 takes 12, EAN-8 takes 7; the text may have this many digits or one more, the extra
    // digit being the check digit.
    std::size_t dataDigits;  // the digits before the check digit
    std::string_view lengthError;
    std::string_view checkError;
    int quietLeft;
    int quietRight;
    // Member-function pointers, so CrearEAN can run the EAN-13 and EAN-8 checks and encodings
    // through one code path.
    int (TBarcodeUtil::*checkDigit)(std::string_view) const;
    std::string (TBarcodeUtil::*bits)(std::string_view) const;
};

Value TBarcodeUtil::CrearEAN(const std::string& text, const EanFormat& format) const {
    const std::size_t n = format.dataDigits;
    // The text must be all digits and have exactly n or n+1 of them; anything else gets the length
    // error.
    if (!EsDigitos(text) || (text.size() != n && text.size() != n + 1)) return Error(format.lengthError);
    // The check digit is always computed from the first n digits. A supplied check digit is only
    // compared, never used.
    const char check = static_cast<char>('0' + (this->*format.checkDigit)(std::string_view(text).substr(0, n)));
    if (text.size() == n + 1 && text[n] != check) return Error(format.checkError);
    // The encoded digits, and the "texto" in the record, always carry the check digit. "9638507"
    // and "96385074" both give "96385074".
    const std::string digits = text.substr(0, n) + check;
    return LinearRecord(format.symbology, digits, (this->*format.bits)(digits), format.quietLeft, format.quietRight);
}

Value TBarcodeUtil::CrearEAN13(const std::string& text) const {
    static constexpr EanFormat kFormat = {kEan13, 12, kEan13Length, kEan13Check, kEan13QuietLeft,
                                          kEan13QuietRight, &TBarcodeUtil::DigitoControlEAN13,
                                          &TBarcodeUtil::Ean13Bits};
    return CrearEAN(text, kFormat);
}

Value TBarcodeUtil::CrearEAN8(const std::string& text) const {
    static constexpr EanFormat kFormat = {kEan8, 7, kEan8Length, kEan8Check, kEan8Quiet, kEan8Quiet,
                                          &TBarcodeUtil::DigitoControlEAN8, &TBarcodeUtil::Ean8Bits};
    return CrearEAN(text, kFormat);
}

int TBarcodeUtil::DigitoControlEAN13(std::string_view first12) const {
    return EanCheckDigit(first12);
}

int TBarcodeUtil::DigitoControlEAN8(std::string_view first7) const {
    return EanCheckDigit(first7);
}

// Guard, digits 2-7 in sets L/G by the first digit's parity pattern, centre guard, digits 8-13
// in set R, guard: 95 modules.
std::string TBarcodeUtil::Ean13Bits(std::string_view digits13) const {
    std::string bits;
    bits.reserve(95);
    bits += kGuard;
    // The first digit has no bars of its own. It only picks which of digits 2 to 7 use set L and
    // which use set G.
    const std::string_view parity = kFirstDigitParity[static_cast<std::size_t>(DigitValue(digits13[0]))];
    for (std::size_t i = 1; i <= 6; ++i) {
        const auto& set = parity[i - 1] == 'L' ? kSetL : kSetG;
        bits += set[static_cast<std::size_t>(DigitValue(digits13[i]))];
    }
    bits += kCentreGuard;
    // The right half always uses set R; 3 + 6×7 + 5 + 6×7 + 3 makes the 95 modules.
    for (std::size_t i = 7; i <= 12; ++i) bits += kSetR[static_cast<std::size_t>(DigitValue(digits13[i]))];
    bits += kGuard;
    return bits;
}

// Guard, digits 1-4 in set L, centre guard, digits 5-8 in set R, guard: 67 modules.
std::string TBarcodeUtil::Ean8Bits(std::string_view digits8) const {
    std::string bits;
    bits.reserve(67);
    bits += kGuard;
    for (std::size_t i = 0; i < 4; ++i) bits += kSetL[static_cast<std::size_t>(DigitValue(digits8[i]))];
    bits += kCentreGuard;
    // 3 + 4×7 + 5 + 4×7 + 3 makes the 67 modules.
    for (std::size_t i = 4; i < 8; ++i) bits += kSetR[static_cast<std::size_t>(DigitValue(digits8[i]))];
    bits += kGuard;
    return bits;
}

// ---- Code 128 and GS1-128 ----

Value TBarcodeUtil::CrearCode128(const std::string& text, bool lGs1) const {
    std::optional<std::string> bits = Code128Bits(text, lGs1);
    if (!bits) return Error(lGs1 ? kEan128Chars : kCode128Chars);
    // For Code 128 the record's text is the input as given, GS bytes included.
    return LinearRecord(lGs1 ? kEan128 : kCode128, text, std::move(*bits), kCode128Quiet, kCode128Quiet);
}

// Start (set C when the text opens with at least four digits, else set B), FNC1 after it in GS1
// mode, then the text: digit pairs in set C, other printable characters in set B, with a change
// to set C for every run of four or more digits and back to set B after it.
std::optional<std::vector<int>> TBarcodeUtil::Code128Values(std::string_view text, bool lGs1) const {
    std::vector<int> values;
    values.reserve(text.size() + 4);
    // The start code already selects set C, so no CodeC switch is needed for a leading run of four
    // or more digits.
    bool setC = DigitRun(text, 0) >= kMinDigitsForSetC;
    values.push_back(setC ? kStartC : kStartB);
    if (lGs1) values.push_back(kFnc1);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (lGs1 && c == kGroupSeparator) {
            values.push_back(kFnc1);
            ++i;
        } else if (c < 32 || c > 126) {
            return std::nullopt;
        } else if (setC) {
            if (i + 1 < text.size() && IsAsciiDigit(c) && IsAsciiDigit(text[i + 1])) {
                values.push_back(DigitValue(c) * 10 + DigitValue(text[i + 1]));
                i += 2;
            } else {
                // A lone or non-digit character in set C switches back to B, and the same
                // character is then read again in set B. "12345" gives StartC, 12, 34, CodeB, then
                // '5' as 21.
                values.push_back(kCodeB);
                setC = false;
            }
        } else {
            const std::size_t run = DigitRun(text, i);
            if (run >= kMinDigitsForSetC) {
                // An odd run leaves its first digit in set B so the rest pairs up.
                if (run % 2 == 1) {
                    // Example "A12345": 'A' gives 33; the run "12345" has five digits, so '1' goes
                    // out as 17 in set B; then CodeC, 23, 45. Result: 104, 33, 17, 99, 23, 45.
                    values.push_back(c - kSetBOffset);
                    ++i;
                }
                values.push_back(kCodeC);
                setC = true;
            } else {
                values.push_back(c - kSetBOffset);
                ++i;
            }
        }
    }
    return values;
}

std::optional<std::string> TBarcodeUtil::Code128Bits(std::string_view text, bool lGs1) const {
    const std::optional<std::vector<int>> values = Code128Values(text, lGs1);
    if (!values) return std::nullopt;
    // Check value: the start plus each later value times its position after the start.
    int check = values->front();
    for (std::size_t position = 1; position < values->size(); ++position) {
        check = (check + (*values)[position] * static_cast<int>(position)) % kCheckModulus;
    }
    std::string bits;
    // Each symbol takes 11 modules and the stop takes 13, which is where the extra 2 comes from.
    bits.reserve((values->size() + 2) * 11 + 2);
    for (const int value : *values) PatternBits(value, bits);
    PatternBits(check, bits);
    PatternBits(kStop, bits);
    return bits;
}

std::size_t TBarcodeUtil::DigitRun(std::string_view text, std::size_t pos) const {
    std::size_t end = pos;
    while (end < text.size() && IsAsciiDigit(text[end])) ++end;
    return end - pos;
}

void TBarcodeUtil::PatternBits(int value, std::string& bits) const {
    bool bar = true;
    // The widths alternate bar and space. "212222" gives "11011001100", 11 modules. Callers only
    // pass values 0 to 106, since the table has no other entries.
    for (const char width : kCode128Widths[static_cast<std::size_t>(value)]) {
        bits.append(static_cast<std::size_t>(width - '0'), bar ? '1' : '0');
        bar = !bar;
    }
}

// ---- Records and text ----

Value TBarcodeUtil::LinearRecord(std::string_view tipo, std::string_view texto, std::string bits, int quietLeft,
                                 int quietRight) const {
    // A linear barcode is described by a module string ("1" bar, "0" space) plus quiet margins;
    // the text is always shown.
    Value record = Value::NewHash();
    Hash& h = record.AsHash();
    h.Set("tipo", Value("barcode"));
    h.Set("barcodeTipo", Value(tipo));
    h.Set("texto", Value(texto));
    h.Set("bits", Value(bits));
    h.Set("margenIzquierdoModulos", Value(quietLeft));
    h.Set("margenDerechoModulos", Value(quietRight));
    h.Set("mostrarTexto", Value(true));
    return record;
}

Value TBarcodeUtil::MatrixRecord(std::string_view tipo, std::string_view texto, const std::vector<std::string>& rows,
                                 int quiet) const {
    // One string per row of the matrix, in the order QVMIRDATAMATRIX or QVMIRQRMATRIX gave them; a
    // single margin holds for all four sides.
    Value matriz = Value::NewArray();
    Array& lines = matriz.AsArray();
    lines.Reserve(rows.size());
    for (const std::string& row : rows) lines.Append(Value(row));
    Value record = Value::NewHash();
    Hash& h = record.AsHash();
    h.Set("tipo", Value("barcode"));
    h.Set("barcodeTipo", Value(tipo));
    h.Set("texto", Value(texto));
    h.Set("matriz", std::move(matriz));
    h.Set("margenModulos", Value(quiet));
    h.Set("mostrarTexto", Value(true));
    return record;
}

Value TBarcodeUtil::Error(std::string_view message) const {
    // An error record has the same "tipo" but empty type and text, and neither "bits" nor
    // "matriz"; the "error" field marks it.
    Value record = Value::NewHash();
    Hash& h = record.AsHash();
    h.Set("tipo", Value("barcode"));
    h.Set("barcodeTipo", Value(""));
    h.Set("texto", Value(""));
    h.Set("error", Value(message));
    return record;
}

std::string TBarcodeUtil::ValorAString(const Value& v) const {
    return tarnik::ValorAString(v);
}

// True for a non-empty text of ASCII digits only.
bool TBarcodeUtil::EsDigitos(std::string_view text) const {
    // DigitRun from 0 reaching the end means every byte is a digit.
    return !text.empty() && DigitRun(text, 0) == text.size();
}

std::string TBarcodeUtil::SoloLetrasNumerosAscii(std::string_view text) const {
    std::string kept;
    for (const char c : text) {
        // Only lower-case letters are at or above 'a' once IsAsciiAlnum has passed, so digits and
        // upper-case letters are kept as they are.
        if (IsAsciiAlnum(c)) kept.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return kept;
}

}  // namespace tarnik
