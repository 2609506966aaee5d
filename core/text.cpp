// Text operations on byte strings, the active code page, case mapping, collation, the
// Windows-1252 <-> UTF-8 conversions and the UTF-8 character operations.
//
// Code pages. "ESWIN" (the default) is Windows-1252 with the Western European letter table;
// "EN" applies plain ASCII rules (ASCII case mapping, byte-order collation).
//
// Case mapping changes ASCII letters and, under "ESWIN", the letters
// Á À Ä Ç É È Ë Í Ì Ï Ñ Ó Ò Ö Ú Ù Ü and their small forms, both as single Windows-1252 bytes
// (bytes outside any well-formed UTF-8 sequence) and as their two-byte UTF-8 forms. No other byte
// of a well-formed UTF-8 sequence ever changes, so Polish, Chinese or Korean text stays as it is.
//
// Collation under "ESWIN" ranks single bytes by a 256-entry weight table: bytes up to "@" by
// value, the capitals A Á À Ä B C Ç D E É È Ë F G H I Í Ì Ï J ... N Ñ O Ó Ò Ö P ... U Ú Ù Ü V W X Y Z,
// "[" to "`", the small letters in the same order, then the remaining bytes by value. ASCII text
// therefore collates in byte order. Text is compared character by character: a well-formed
// UTF-8 character collates as its Windows-1252 byte when Windows-1252 has it (so UTF-8 "á" sits
// between "a" and "à"), and after every single byte, by code point, when it has not. Strings
// whose characters weigh the same (UTF-8 "á" against a stray byte 0xE1) are ordered by their bytes,
// so only equal strings collate as equal.
//
// Windows-1252 to UTF-8 follows the Windows-1252 table; the five bytes it leaves undefined
// (0x81 0x8D 0x8F 0x90 0x9D) become the C1 control characters of the same number (U+0081, ...).
// UTF-8 to Windows-1252 maps those back, writes "?" for a character Windows-1252 lacks and copies
// bytes outside any well-formed sequence unchanged. Well-formed UTF-8 excludes overlong forms,
// surrogates and code points beyond U+10FFFF.
#include "core/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

namespace tarnik {

// ---- Trimming and cutting ----

namespace {

// The blanks trimmed from the front: space, tab, line feed and carriage return.
bool IsLeadingBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t ClampedCount(int64_t n, size_t length) noexcept {
    if (n <= 0) return 0;
    return static_cast<uint64_t>(n) < length ? static_cast<size_t>(n) : length;
}

// 0-based offset of a 1-based start; starts of 0 or less count from the first byte.
size_t StartOffset(int64_t start) noexcept {
    return start <= 1 ? 0 : static_cast<size_t>(start - 1);
}

}  // namespace

std::string_view LeftTrim(std::string_view s) noexcept {
    return s.substr(static_cast<size_t>(std::find_if_not(s.begin(), s.end(), IsLeadingBlank) - s.begin()));
}

std::string_view RightTrim(std::string_view s) noexcept {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == ' ') --end;
    return s.substr(0, end);
}

std::string_view Trim(std::string_view s) noexcept {
    return RightTrim(LeftTrim(s));
}

bool IsBlank(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), IsLeadingBlank);
}

std::string_view Left(std::string_view s, int64_t n) noexcept {
    return s.substr(0, ClampedCount(n, s.size()));
}

std::string_view Right(std::string_view s, int64_t n) noexcept {
    size_t count = ClampedCount(n, s.size());
    return s.substr(s.size() - count);
}

std::string_view Substring(std::string_view s, int64_t start) noexcept {
    size_t offset = StartOffset(start);
    return offset >= s.size() ? std::string_view() : s.substr(offset);
}

std::string_view Substring(std::string_view s, int64_t start, int64_t count) noexcept {
    std::string_view rest = Substring(s, start);
    return rest.substr(0, ClampedCount(count, rest.size()));
}

// ---- Searching and rebuilding ----

int64_t Find(std::string_view needle, std::string_view s) noexcept {
    if (needle.empty()) return 0;
    size_t at = s.find(needle);
    return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

int64_t FindLast(std::string_view needle, std::string_view s) noexcept {
    if (needle.empty()) return 0;
    size_t at = s.rfind(needle);
    return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

bool Contains(std::string_view needle, std::string_view s) noexcept {
    return Find(needle, s) != 0;
}

std::string ReplaceAll(std::string_view s, std::string_view search, std::string_view replacement) {
    if (search.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t from = 0;
    for (size_t at = s.find(search); at != std::string_view::npos; at = s.find(search, from)) {
        out.append(s.substr(from, at - from)).append(replacement);
        from = at + search.size();
    }
    out.append(s.substr(from));
    return out;
}

std::string Stuff(std::string_view s, int64_t position, int64_t deleteCount, std::string_view insertion) {
    size_t at = std::min(StartOffset(position), s.size());
    size_t removed = ClampedCount(deleteCount, s.size() - at);
    std::string out;
    out.reserve(s.size() - removed + insertion.size());
    out.append(s.substr(0, at)).append(insertion).append(s.substr(at + removed));
    return out;
}

// An empty delimiter gives the whole text as the one piece.
std::vector<std::string> Split(std::string_view s, std::string_view delimiter) {
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        pieces.emplace_back(s);
        return pieces;
    }
    size_t from = 0;
    for (size_t at = s.find(delimiter); at != std::string_view::npos; at = s.find(delimiter, from)) {
        pieces.emplace_back(s.substr(from, at - from));
        from = at + delimiter.size();
    }
    pieces.emplace_back(s.substr(from));
    return pieces;
}

// A result too large to hold throws std::length_error (or std::bad_alloc); callers that take n
// from untrusted input bound it first.
std::string Repeat(std::string_view s, int64_t n) {
    if (n <= 0 || s.empty()) return {};
    std::string out;
    if (static_cast<uint64_t>(n) > out.max_size() / s.size()) throw std::length_error("Repeat: result too long");
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) out.append(s);
    return out;
}

std::string Blanks(int64_t n) {
    return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' ');
}

namespace {

// Bytes missing from s to reach n bytes.
size_t PadCount(std::string_view s, int64_t n) noexcept {
    return n > 0 && static_cast<uint64_t>(n) > s.size() ? static_cast<size_t>(n) - s.size() : 0;
}

}  // namespace

std::string PadLeft(std::string_view s, int64_t n, char c) {
    std::string out(PadCount(s, n), c);
    return out.append(s);
}

std::string PadRight(std::string_view s, int64_t n, char c) {
    std::string out(s);
    return out.append(PadCount(s, n), c);
}

int ByteCode(std::string_view s) noexcept {
    return s.empty() ? 0 : static_cast<unsigned char>(s.front());
}

// Codes outside 0..255 keep their low byte.
std::string Character(int64_t code) {
    return std::string(1, static_cast<char>(static_cast<unsigned char>(code & 0xFF)));
}

// ---- UTF-8 ----

// An ASCII byte is a sequence of one byte.
size_t Utf8SequenceLength(std::string_view s, size_t pos) noexcept {
    if (pos >= s.size()) return 0;
    auto byte = [&](size_t i) { return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u; };
    auto inRange = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    // The second byte's range depends on the lead (excluding overlongs, surrogates and > U+10FFFF);
    // every later byte is a plain continuation byte.
    unsigned lo = 0x80, hi = 0xBF;
    size_t length = 0;
    if (inRange(lead, 0xC2, 0xDF)) length = 2;
    else if (lead == 0xE0) { length = 3; lo = 0xA0; }
    else if (lead == 0xED) { length = 3; hi = 0x9F; }
    else if (inRange(lead, 0xE1, 0xEF)) length = 3;
    else if (lead == 0xF0) { length = 4; lo = 0x90; }
    else if (lead == 0xF4) { length = 4; hi = 0x8F; }
    else if (inRange(lead, 0xF1, 0xF3)) length = 4;
    else return 0;
    if (!inRange(byte(1), lo, hi)) return 0;
    for (size_t i = 2; i < length; ++i)
        if (!inRange(byte(i), 0x80, 0xBF)) return 0;
    return length;
}

namespace {

// The code point of a well-formed sequence of the given length at s[pos].
uint32_t DecodeSequence(std::string_view s, size_t pos, size_t length) noexcept {
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t cp = static_cast<unsigned char>(s[pos]) & kLeadMask[length];
    for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    return cp;
}

// Byte offset just past the first `characters` characters of s (the end of s at most).
size_t Utf8Skip(std::string_view s, int64_t characters) noexcept {
    size_t pos = 0;
    for (int64_t i = 0; i < characters && pos < s.size(); ++i) pos += std::max<size_t>(1, Utf8SequenceLength(s, pos));
    return pos;
}

}  // namespace

std::string Utf8Encode(uint32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

bool IsUtf8(std::string_view s) noexcept {
    bool sawSequence = false;
    for (size_t pos = 0; pos < s.size();) {
        size_t length = Utf8SequenceLength(s, pos);
        if (length == 0) return false;
        sawSequence |= length > 1;
        pos += length;
    }
    return sawSequence;
}

int64_t Utf8Length(std::string_view s) noexcept {
    int64_t count = 0;
    for (size_t pos = 0; pos < s.size(); ++count) pos += std::max<size_t>(1, Utf8SequenceLength(s, pos));
    return count;
}

std::string_view Utf8Substring(std::string_view s, int64_t start, int64_t count) noexcept {
    std::string_view rest = s.substr(start > 1 ? Utf8Skip(s, start - 1) : 0);
    return count < 0 ? rest : rest.substr(0, Utf8Skip(rest, count));
}

// ---- Windows-1252 ----

namespace {

// The characters Windows-1252 assigns to 0x80..0x9F; the five undefined bytes keep their C1
// code point. 0xA0..0xFF are U+00A0..U+00FF.
constexpr std::array<uint16_t, 32> kWin1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr uint32_t Win1252CodePoint(unsigned char b) noexcept {
    return b >= 0x80 && b < 0xA0 ? kWin1252High[b - 0x80] : b;
}

// The Windows-1252 byte of a code point, or -1 when Windows-1252 lacks the character.
int Win1252Byte(uint32_t cp) noexcept {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    auto it = std::find(kWin1252High.begin(), kWin1252High.end(), cp);
    return it == kWin1252High.end() ? -1 : static_cast<int>(0x80 + (it - kWin1252High.begin()));
}

}  // namespace

std::string Win1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            out += Utf8Encode(Win1252CodePoint(b));
    }
    return out;
}

std::string Utf8ToWin1252(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        size_t length = Utf8SequenceLength(s, pos);
        if (length <= 1) {
            out += s[pos++];
            continue;
        }
        int b = Win1252Byte(DecodeSequence(s, pos, length));
        out += b < 0 ? '?' : static_cast<char>(b);
        pos += length;
    }
    return out;
}

// ---- Code page, case mapping and collation ----

namespace {

enum class CodePage : uint8_t { Eswin, En };

struct CodePageName {
    std::string_view name;
    CodePage page;
};

constexpr CodePageName kCodePages[] = {{"ESWIN", CodePage::Eswin}, {"EN", CodePage::En}};

std::atomic<CodePage> activeCodePage{CodePage::Eswin};

bool Eswin() noexcept {
    return activeCodePage.load(std::memory_order_relaxed) == CodePage::Eswin;
}

// The capital letters in collation order, as Windows-1252 bytes. A small letter is its capital's
// byte plus 0x20, for the ASCII and the accented letters alike.
constexpr std::string_view kCapitalOrder =
    "A\xC1\xC0\xC4" "BC\xC7" "DE\xC9\xC8\xCB" "FGHI\xCD\xCC\xCF" "JKLMN\xD1" "O\xD3\xD2\xD6"
    "PQRSTU\xDA\xD9\xDC" "VWXYZ";
constexpr unsigned char kSmallOffset = 0x20;

constexpr bool IsAccentedLetter(unsigned b) noexcept {
    for (char c : kCapitalOrder) {
        auto capital = static_cast<unsigned char>(c);
        if (capital >= 0x80 && (b == capital || b == capital + kSmallOffset + 0u)) return true;
    }
    return false;
}

using ByteTable = std::array<unsigned char, 256>;
using WeightTable = std::array<uint16_t, 256>;

constexpr ByteTable IdentityTable() {
    ByteTable t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<unsigned char>(b);
    return t;
}

// Case tables: ASCII letters only, or (withAccents) the Western European letters too.
constexpr ByteTable CaseTable(bool toUpper, bool withAccents) {
    ByteTable t = IdentityTable();
    for (char c : kCapitalOrder) {
        auto capital = static_cast<unsigned char>(c);
        if (capital >= 0x80 && !withAccents) continue;
        auto small = static_cast<unsigned char>(capital + kSmallOffset);
        if (toUpper)
            t[small] = capital;
        else
            t[capital] = small;
    }
    return t;
}

constexpr WeightTable CollationWeights() {
    WeightTable w{};
    uint16_t next = 0;
    for (unsigned b = 0; b < 'A'; ++b) w[b] = next++;
    for (char c : kCapitalOrder) w[static_cast<unsigned char>(c)] = next++;
    for (unsigned b = 'Z' + 1; b < 'a'; ++b) w[b] = next++;
    for (char c : kCapitalOrder) w[static_cast<unsigned char>(c) + kSmallOffset] = next++;
    for (unsigned b = 'z' + 1; b < 256; ++b)
        if (!IsAccentedLetter(b)) w[b] = next++;
    return w;
}

constexpr ByteTable kUpperEswin = CaseTable(true, true);
constexpr ByteTable kLowerEswin = CaseTable(false, true);
constexpr ByteTable kUpperAscii = CaseTable(true, false);
constexpr ByteTable kLowerAscii = CaseTable(false, false);
constexpr WeightTable kWeights = CollationWeights();

static_assert(kCapitalOrder.size() == 26 + 17);
static_assert(kWeights['@'] + 1 == kWeights['A'] && kWeights['A'] + 1 == kWeights[0xC1]);
static_assert(kWeights['Z'] < kWeights['a'] && kWeights[0xDC] < kWeights['V']);
static_assert(kWeights['z'] + 1 == kWeights['{'] && kWeights[0xFF] == 255);

constexpr unsigned char kUtf8LatinLead = 0xC3;  // lead byte of U+00C0..U+00FF

// Maps each byte through the table, except inside well-formed UTF-8 sequences, where only the
// two-byte forms of U+00C0..U+00FF follow the table (as their Windows-1252 byte) when accented
// letters are mapped at all.
std::string MapCase(std::string_view s, const ByteTable& table, bool withAccents) {
    std::string out(s);
    for (size_t pos = 0; pos < out.size();) {
        auto b = static_cast<unsigned char>(out[pos]);
        size_t length = b < 0x80 ? 1 : Utf8SequenceLength(out, pos);
        if (length <= 1) {
            out[pos] = static_cast<char>(table[b]);
            ++pos;
            continue;
        }
        if (withAccents && length == 2 && b == kUtf8LatinLead) {
            unsigned latin = static_cast<unsigned char>(out[pos + 1]) + 0x40u;
            out[pos + 1] = static_cast<char>(table[latin] - 0x40u);
        }
        pos += length;
    }
    return out;
}

// Weight of the character at s[pos] and its byte length (see the collation notes above).
uint32_t CharacterWeight(std::string_view s, size_t& pos) noexcept {
    auto b = static_cast<unsigned char>(s[pos]);
    size_t length = b < 0x80 ? 1 : Utf8SequenceLength(s, pos);
    if (length <= 1) {
        ++pos;
        return kWeights[b];
    }
    uint32_t cp = DecodeSequence(s, pos, length);
    pos += length;
    int single = Win1252Byte(cp);
    return single >= 0 ? kWeights[static_cast<unsigned>(single)] : 256 + cp;
}

int Sign(int x) noexcept {
    return (x > 0) - (x < 0);
}

}  // namespace

bool SelectCodePage(std::string_view name) {
    for (const CodePageName& entry : kCodePages) {
        if (entry.name == name) {
            activeCodePage.store(entry.page, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

std::string_view ActiveCodePage() noexcept {
    CodePage page = activeCodePage.load(std::memory_order_relaxed);
    for (const CodePageName& entry : kCodePages)
        if (entry.page == page) return entry.name;
    return {};
}

std::string Upper(std::string_view s) {
    bool eswin = Eswin();
    return MapCase(s, eswin ? kUpperEswin : kUpperAscii, eswin);
}

// Upper-casing leaves ASCII bytes other than a-z as they are in every code page, and keeps every
// byte in its place; an ASCII byte is never part of a longer sequence. So the bytes are compared
// in one pass, and a text is upper-cased whole only once a byte outside ASCII is reached.
bool UpperEquals(std::string_view s, std::string_view upper) {
    if (s.size() != upper.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80) return Upper(s) == upper;
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper[i]) return false;
    }
    return true;
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

std::string Lower(std::string_view s) {
    bool eswin = Eswin();
    return MapCase(s, eswin ? kLowerEswin : kLowerAscii, eswin);
}

int Collate(std::string_view a, std::string_view b) noexcept {
    if (Eswin()) {
        size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            uint32_t wa = CharacterWeight(a, i);
            uint32_t wb = CharacterWeight(b, j);
            if (wa != wb) return wa < wb ? -1 : 1;
        }
        if (i < a.size()) return 1;
        if (j < b.size()) return -1;
    }
    return Sign(a.compare(b));
}

}  // namespace tarnik
