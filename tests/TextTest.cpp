// Text operations: trimming, cutting, searching, splitting, the UTF-8 operations, case mapping and
// collation under the active code page, and the Windows-1252 conversions.
#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tarnik;

namespace {

// Every test starts and ends under the system's code page.
class TextTest : public ::testing::Test {
protected:
    // SetUp puts ESWIN back before each test, so a test that switched to EN, or stopped midway
    // through an assertion, cannot leave the next test under a different code page. TearDown
    // restores it again for whatever runs after the suite.
    void SetUp() override { SelectCodePage("ESWIN"); }
    void TearDown() override { SelectCodePage("ESWIN"); }
};

}  // namespace

// Each row traces all three trims. For " \tx \t", Trim gives "x \t" because the right-hand strip
// removes spaces only and halts at the final tab. RightTrim leaves "\r\n \t" whole for the same
// reason, while the left-hand strip removes tabs, CR and LF as well as spaces.
TEST_F(TextTest, TrimRemovesLeadingWhitespaceButOnlyTrailingBlanks) {
    struct Row {
        std::string_view in, trim, left, right;
    };
    const Row rows[] = {
        {" \tx \t", "x \t", "x \t", " \tx \t"},
        {"\r\n \t", "", "", "\r\n \t"},
        {"", "", "", ""},
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"x\n", "x\n", "x\n", "x\n"},
    };
    // SCOPED_TRACE prints the input row, with escapes visible, next to any failure, because
    // control characters would otherwise be unreadable in the report.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.in)));
        EXPECT_EQ(Trim(row.in), row.trim);
        EXPECT_EQ(LeftTrim(row.in), row.left);
        EXPECT_EQ(RightTrim(row.in), row.right);
    }
    // IsBlank treats the full whitespace set as blank on both sides and counts the empty string as
    // blank. Text with any other byte is not blank.
    EXPECT_TRUE(IsBlank("\r\n \t"));
    EXPECT_TRUE(IsBlank(""));
    EXPECT_FALSE(IsBlank(" x "));
}

// Split yields one more piece than there are delimiter matches, and it keeps empty pieces at the
// start, middle and end. The text is scanned left to right without overlap: "aaa" split on "aa"
// matches once at the start, giving "" and "a". An empty delimiter returns the whole text as one
// piece, and empty text gives a single empty piece.
TEST_F(TextTest, SplitKeepsEveryEmptyPiece) {
    struct Row {
        std::string_view text, delimiter;
        std::vector<std::string> pieces;
    };
    const Row rows[] = {
        {"a\nb\n", "\n", {"a", "b", ""}},
        {"", "\n", {""}},
        {"a,,b", ",", {"a", "", "b"}},
        {",", ",", {"", ""}},
        {"a<>b<>", "<>", {"a", "b", ""}},
        {"abc", "", {"abc"}},
        {"aaa", "aa", {"", "a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(Split(row.text, row.delimiter), row.pieces);
    }
}

// Positions are 1-based and every cut is clamped to the string. Substring("abcdef", 3) starts at
// "c". A count running past the end stops at the end, so start 6 with count 9 gives "f". A start
// beyond the length gives "". Negative counts give "". The INT64 extremes must not overflow the
// start+count arithmetic.
TEST_F(TextTest, CuttingNeverLeavesTheString) {
    EXPECT_EQ(Left("abc", 2), "ab");
    EXPECT_EQ(Left("abc", 9), "abc");
    EXPECT_EQ(Left("abc", 0), "");
    EXPECT_EQ(Left("abc", -1), "");
    EXPECT_EQ(Right("abc", 2), "bc");
    EXPECT_EQ(Right("abc", INT64_MAX), "abc");
    EXPECT_EQ(Right("abc", INT64_MIN), "");
    EXPECT_EQ(Substring("abcdef", 3), "cdef");
    EXPECT_EQ(Substring("abcdef", 3, 2), "cd");
    EXPECT_EQ(Substring("abcdef", 6, 9), "f");
    EXPECT_EQ(Substring("abcdef", 7), "");
    EXPECT_EQ(Substring("abcdef", INT64_MAX, INT64_MAX), "");
    EXPECT_EQ(Substring("abcdef", 0, 2), "ab");
    // A start below 1 behaves exactly like start 1, with the count untouched. Start INT64_MIN with
    // count 2 still gives "ab", not a shortened result.
    EXPECT_EQ(Substring("abcdef", INT64_MIN, 2), "ab");
    EXPECT_EQ(Substring("abcdef", 2, -1), "");
}

// Find and FindLast take the needle first and the haystack second. They return a 1-based position,
// or 0 when there is no match. An empty needle and a needle longer than the text both give 0.
TEST_F(TextTest, SearchingAndRebuilding) {
    EXPECT_EQ(Find("b", "abcb"), 2);
    EXPECT_EQ(FindLast("b", "abcb"), 4);
    EXPECT_EQ(Find("x", "abc"), 0);
    EXPECT_EQ(Find("", "abc"), 0);
    EXPECT_EQ(FindLast("", "abc"), 0);
    EXPECT_EQ(Find("abcd", "abc"), 0);
    // Contains compares raw bytes over explicit lengths, so an embedded NUL can be both searched
    // for and found.
    EXPECT_TRUE(Contains(std::string_view("\0", 1), std::string_view("a\0b", 3)));
    EXPECT_FALSE(Contains("ab", "a"));

    // ReplaceAll scans left to right without overlap and does not rescan the text it inserts.
    // "aaaa" therefore becomes "bb", and replacing "ab" by "abab" simply doubles each occurrence.
    // An empty search text leaves the input unchanged instead of looping.
    EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(ReplaceAll("abab", "ab", "abab"), "abababab");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("abc", "b", ""), "ac");

    // Stuff(text, start, count, insert) keeps the bytes before start, drops count bytes and puts
    // insert in their place. For "abcdef", 2, 3, "XY" it keeps "a", drops "bcd", inserts "XY" and
    // keeps "ef". A start past the end appends. A count past the end drops to the end. A negative
    // count deletes nothing.
    EXPECT_EQ(Stuff("abcdef", 2, 3, "XY"), "aXYef");
    EXPECT_EQ(Stuff("abc", 4, 0, "d"), "abcd");
    EXPECT_EQ(Stuff("abc", 99, 5, "d"), "abcd");
    EXPECT_EQ(Stuff("abc", 2, 99, ""), "a");
    EXPECT_EQ(Stuff("abc", 1, -3, "x"), "xabc");

    // Negative counts yield empty strings rather than failing. PadLeft never truncates text that
    // is already longer than the width.
    EXPECT_EQ(Repeat("ab", 3), "ababab");
    EXPECT_EQ(Repeat("ab", -1), "");
    EXPECT_EQ(Blanks(3), "   ");
    EXPECT_EQ(Blanks(-3), "");
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
    EXPECT_EQ(PadRight("7", 3, '.'), "7..");
    // ByteCode reads the first byte as unsigned, so 0xE1 comes back as 225, not as a negative
    // char. For empty text it returns 0. Character(0) is a one-byte string holding NUL, not an
    // empty string.
    EXPECT_EQ(ByteCode(""), 0);
    EXPECT_EQ(ByteCode("\xE1x"), 0xE1);
    EXPECT_EQ(Character(0xE1), "\xE1");
    EXPECT_EQ(Character(0), std::string(1, '\0'));
}

// IsUtf8 answers true only when the text has at least one multi-byte sequence and every byte
// belongs to a well-formed sequence. Pure ASCII and empty text therefore count as not UTF-8, and
// one stray Windows-1252 byte anywhere makes the whole text fail.
TEST_F(TextTest, Utf8GateNeedsAWellFormedSequenceAndNoStrayByte) {
    struct Row {
        std::string_view text;
        bool utf8;
    };
    const Row rows[] = {
        {"abc", false},
        {"", false},
        {"\xC3\xA1", true},                 // á
        {"\xE1", false},                    // á in Windows-1252
        {"a\xC3\xA1" "b\xE1", false},       // well-formed sequence and a stray byte
        {"\xC3", false},                    // cut sequence
        {"\xC3\xA1\xA1", false},            // extra continuation byte
        {"\xC0\xAF", false},                // overlong "/"
        {"\xE0\x80\xAF", false},            // overlong
        {"\xF0\x80\x80\xAF", false},        // overlong
        {"\xED\xA0\x80", false},            // surrogate U+D800
        {"\xED\x9F\xBF", true},             // U+D7FF
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {"\xF4\x90\x80\x80", false},        // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"\xE4\xB8\xAD\xE6\x96\x87", true}, // Chinese
        {"\xFF", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(IsUtf8(row.text), row.utf8);
    }
}

// Utf8Length counts characters, and a byte that starts no valid sequence counts as one character.
// Utf8Substring uses 1-based character positions, so (text, 2, 2) returns the bytes of ñ and 中
// together.
TEST_F(TextTest, Utf8CharacterOperations) {
    const std::string_view text = "a\xC3\xB1" "\xE4\xB8\xAD" "\xF0\x9F\x98\x80" "z";  // a ñ 中 😀 z
    EXPECT_EQ(Utf8Length(text), 5);
    EXPECT_EQ(Utf8Length("a\xE1" "b"), 3);  // a stray byte is one character
    EXPECT_EQ(Utf8Substring(text, 2, 2), "\xC3\xB1\xE4\xB8\xAD");
    EXPECT_EQ(Utf8Substring(text, 4), "\xF0\x9F\x98\x80z");
    EXPECT_EQ(Utf8Substring(text, 0, 1), "a");
    EXPECT_EQ(Utf8Substring(text, 6), "");
    EXPECT_EQ(Utf8Substring(text, 3, 0), "");
    EXPECT_EQ(Utf8Substring(text, INT64_MAX, INT64_MAX), "");
    // Utf8SequenceLength takes a 0-based byte offset, unlike the 1-based character positions
    // above. It returns the byte length of the sequence starting there, or 0 at a continuation
    // byte or past the end.
    EXPECT_EQ(Utf8SequenceLength(text, 1), 2u);
    EXPECT_EQ(Utf8SequenceLength(text, 2), 0u);  // a continuation byte starts nothing
    EXPECT_EQ(Utf8SequenceLength(text, 0), 1u);
    EXPECT_EQ(Utf8SequenceLength(text, 99), 0u);

    EXPECT_EQ(Utf8Encode('A'), "A");
    EXPECT_EQ(Utf8Encode(0xE1), "\xC3\xA1");
    EXPECT_EQ(Utf8Encode(0x20AC), "\xE2\x82\xAC");
    EXPECT_EQ(Utf8Encode(0x1F600), "\xF0\x9F\x98\x80");
    // Surrogate code points and values above U+10FFFF cannot be encoded, so both come out as the
    // replacement character U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(Utf8Encode(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8Encode(0x110000), "\xEF\xBF\xBD");
}

// Each row is checked both ways. UpperEquals is also checked with the upper form against itself,
// which shows that its second argument is taken as already upper-case, while its first argument is
// mapped. Mapping must work for two-byte UTF-8 letters and for single Windows-1252 bytes under the
// same code page.
TEST_F(TextTest, CaseMappingOfWesternLettersInBothEncodings) {
    struct Row {
        std::string_view lower, upper;
    };
    const Row rows[] = {
        {"a\xC3\xB1o", "A\xC3\x91O"},  // año in UTF-8
        {"a\xF1o", "A\xD1O"},          // año in Windows-1252
        {"\xC3\xA1\xC3\xA0\xC3\xA4\xC3\xA7\xC3\xA9\xC3\xA8\xC3\xAB\xC3\xAD\xC3\xAC\xC3\xAF"
         "\xC3\xB1\xC3\xB3\xC3\xB2\xC3\xB6\xC3\xBA\xC3\xB9\xC3\xBC",
         "\xC3\x81\xC3\x80\xC3\x84\xC3\x87\xC3\x89\xC3\x88\xC3\x8B\xC3\x8D\xC3\x8C\xC3\x8F"
         "\xC3\x91\xC3\x93\xC3\x92\xC3\x96\xC3\x9A\xC3\x99\xC3\x9C"},
        {"\xE1\xE0\xE4\xE7\xE9\xE8\xEB\xED\xEC\xEF\xF1\xF3\xF2\xF6\xFA\xF9\xFC",
         "\xC1\xC0\xC4\xC7\xC9\xC8\xCB\xCD\xCC\xCF\xD1\xD3\xD2\xD6\xDA\xD9\xDC"},
        {"abcxyz 09", "ABCXYZ 09"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.lower)));
        EXPECT_EQ(Upper(row.lower), row.upper);
        EXPECT_EQ(Lower(row.upper), row.lower);
        EXPECT_TRUE(UpperEquals(row.lower, row.upper));
        EXPECT_TRUE(UpperEquals(row.upper, row.upper));
    }
}

// UpperEquals answers as comparing with Upper would, ASCII or not, under either code page.
TEST_F(TextTest, UpperEqualsComparesWithTheUpperCaseText) {
    struct Row {
        std::string_view text, upper;
    };
    // "a{b" against "A[B" is there because '{' and '[' differ only in the 0x20 bit. A comparison
    // that folded every byte by that bit would match them, but Upper leaves '{' alone.
    const Row rows[] = {
        {"lines.code", "LINES.CODE"}, {"LINES.CODE", "LINES.CODE"}, {"lines.code", "lines.code"},
        {"lines.code", "LINES.COD"},  {"lines.cod", "LINES.CODE"},  {"a{b", "A[B"},
        {"", ""},                     {"a\xC3\xB1o", "A\xC3\x91O"}, {"a\xC3\xB1o", "A\xC3\xB1O"},
        {"\xF1", "\xD1"},
        // an ASCII difference before, and after, the first byte outside ASCII
        {"x\xC3\xB1o", "A\xC3\x91O"}, {"a\xC3\xB1x", "A\xC3\x91O"}, {"\xC3\xB1" "a", "\xC3\x91" "A"},
        {"\xF1x", "\xD1" "A"},
    };
    // The loop repeats the rows under both code pages. ASSERT stops the test if a switch fails, so
    // the rows are never checked under a page other than the one named in the trace.
    for (std::string_view codePage : {"ESWIN", "EN"}) {
        ASSERT_TRUE(SelectCodePage(codePage));
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(codePage) + " " + testing::PrintToString(std::string(row.text)) + " " +
                         testing::PrintToString(std::string(row.upper)));
            EXPECT_EQ(UpperEquals(row.text, row.upper), Upper(row.text) == row.upper);
        }
    }
    ASSERT_TRUE(SelectCodePage("ESWIN"));
    EXPECT_TRUE(UpperEquals("a\xC3\xB1o", "A\xC3\x91O"));
    // The second argument is compared as given and is not upper-cased, so lower-case text on the
    // right does not match.
    EXPECT_FALSE(UpperEquals("lines.code", "lines.code"));
}

TEST_F(TextTest, CaseMappingLeavesOtherLettersAndScriptsAlone) {
    // Letters outside the Western table, whose UTF-8 bytes coincide with Windows-1252 letters
    // (Polish ą is C4 85, Chinese 中 is E4 B8 AD, Korean 한 is ED 95 9C), and letters such as
    // â, ß, ÿ that the table does not pair.
    const std::string_view unchanged[] = {
        "\xC4\x85\xC4\x87\xC4\x99\xC5\x82\xC5\x84\xC5\x9B\xC5\xBA\xC5\xBC"   // ąćęłńśźż
        "\xC4\x84\xC4\x86\xC4\x98\xC5\x81\xC5\x83\xC5\x9A\xC5\xB9\xC5\xBB",  // ĄĆĘŁŃŚŹŻ
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",                              // 中文字
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",                              // 한국어
        "\xC3\xA2\xC3\x82\xC3\x9F\xC3\xBF",                                  // âÂßÿ
        "\xE2\xDF\xFF\xC2\x8A\x9A",                                          // Windows-1252 âßÿÂŠš
    };
    // Upper and Lower must leave every one of these strings byte for byte as it was. This holds
    // even where a UTF-8 lead or continuation byte has the value of a Windows-1252 letter that the
    // table does map.
    for (std::string_view text : unchanged) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(Upper(text), text);
        EXPECT_EQ(Lower(text), text);
    }
    EXPECT_EQ(Upper("\xC5\x82\xC3\xB3" "dka"), "\xC5\x82\xC3\x93" "DKA");  // łódka: only ó and ASCII
}

// SelectCodePage returns false for an unknown name and keeps the active page. Under EN, only ASCII
// letters change case: UTF-8 ñ and the single byte ñ both pass through unmapped, and collation
// falls back to byte order.
TEST_F(TextTest, PlainAsciiCodePageMapsOnlyAscii) {
    EXPECT_EQ(ActiveCodePage(), "ESWIN");
    EXPECT_FALSE(SelectCodePage("XX"));
    EXPECT_EQ(ActiveCodePage(), "ESWIN");
    ASSERT_TRUE(SelectCodePage("EN"));
    EXPECT_EQ(ActiveCodePage(), "EN");
    EXPECT_EQ(Upper("a\xC3\xB1o \xF1"), "A\xC3\xB1O \xF1");
    EXPECT_EQ(Lower("A\xC3\x91O \xD1"), "a\xC3\x91o \xD1");
    EXPECT_GT(Collate("\xC3\xA1", "b"), 0);  // byte order: C3 after b
    EXPECT_GT(Collate("\xE1", "b"), 0);
}

// The expected order is every capital, then every small letter. Within each group, each accented
// letter sits after its base letter and before the next letter.
TEST_F(TextTest, CollationOrdersWesternLettersCapitalsFirst) {
    // Capitals, then small letters, in the Western order; each as Windows-1252 and as UTF-8.
    const std::string_view capitals = "A\xC1\xC0\xC4" "BC\xC7" "DE\xC9\xC8\xCB" "FGHI\xCD\xCC\xCF"
                                      "JKLMN\xD1" "O\xD3\xD2\xD6" "PQRSTU\xDA\xD9\xDC" "VWXYZ";
    std::vector<std::string> singleBytes;
    for (char c : capitals) singleBytes.emplace_back(1, c);
    // Adding 0x20 turns each capital in the list into its small letter, in ASCII and in the
    // accented Windows-1252 range used here (C1 becomes E1, as the case-mapping rows show).
    for (char c : capitals) singleBytes.emplace_back(1, static_cast<char>(c + 0x20));
    std::vector<std::string> utf8;
    for (const std::string& s : singleBytes) utf8.push_back(Win1252ToUtf8(s));

    // Looping over pointers to the two vectors runs the same checks on single bytes and on UTF-8
    // without copying them. Each adjacent pair must compare strictly in both directions, which
    // makes the order total and antisymmetric along the whole list.
    for (const auto* order : {&singleBytes, &utf8}) {
        for (size_t i = 0; i + 1 < order->size(); ++i) {
            SCOPED_TRACE((*order)[i] + " before " + (*order)[i + 1]);
            EXPECT_LT(Collate((*order)[i], (*order)[i + 1]), 0);
            EXPECT_GT(Collate((*order)[i + 1], (*order)[i]), 0);
        }
    }
    // Words: the accented letter sits with its base letter, before the next letter.
    EXPECT_GT(Collate("Pe\xC3\xB1" "a", "Pena"), 0);  // ñ after n
    EXPECT_LT(Collate("Pe\xC3\xB1" "a", "Peoa"), 0);  // ñ before o
    // Á sorts with A, so it comes before every word starting with B.
    EXPECT_LT(Collate("\xC3\x81" "rbol", "Barco"), 0);
    EXPECT_LT(Collate("Zeta", "\xC3\xA1" "rbol"), 0);  // every capital before every small letter
    EXPECT_LT(Collate("\xC3\xBA" "ltimo", "vaso"), 0);
}

// For every pair of ASCII bytes, the sign of Collate must match the sign of a plain byte
// comparison, computed as (a > b) - (a < b). ASSERT stops at the first mismatch instead of
// reporting thousands of them.
TEST_F(TextTest, CollationOfAsciiIsByteOrderAndEqualOnlyForEqualStrings) {
    for (int a = 0; a < 128; ++a) {
        for (int b = 0; b < 128; ++b) {
            std::string x(1, static_cast<char>(a)), y(1, static_cast<char>(b));
            int expected = (a > b) - (a < b);
            ASSERT_EQ(Collate(x, y) > 0, expected > 0) << a << " " << b;
            ASSERT_EQ(Collate(x, y) < 0, expected < 0) << a << " " << b;
        }
    }
    // A proper prefix sorts first, and an embedded NUL is compared as a byte, not taken as the end
    // of the string.
    EXPECT_LT(Collate("ab", "abc"), 0);
    EXPECT_GT(Collate("abd", "abc"), 0);
    EXPECT_EQ(Collate("", ""), 0);
    EXPECT_LT(Collate("", "a"), 0);
    EXPECT_EQ(Collate(std::string_view("a\0b", 3), std::string_view("a\0b", 3)), 0);
    // UTF-8 á and the stray Windows-1252 byte of á weigh the same but are different strings.
    int order = Collate("\xC3\xA1", "\xE1");
    EXPECT_NE(order, 0);
    EXPECT_EQ(Collate("\xE1", "\xC3\xA1"), -order);
    // A character Windows-1252 lacks sorts after every single byte.
    EXPECT_GT(Collate("\xE4\xB8\xAD", "\xFF"), 0);
    EXPECT_GT(Collate("\xE4\xB8\xAD", "\xC3\xBF"), 0);
}

// Every row is checked in both directions. The loop over all 256 bytes then shows that the
// conversion is a bijection on single bytes. The bytes the table leaves undefined become C1
// control characters, so nothing is lost on the way back, each byte becomes exactly one character,
// and the result passes IsUtf8.
TEST_F(TextTest, Windows1252ToUtf8FollowsTheTable) {
    struct Row {
        std::string_view win, utf8;
    };
    const Row rows[] = {
        {"abc", "abc"},
        {"\xE1", "\xC3\xA1"},
        {"\x80", "\xE2\x82\xAC"},
        {"\x9F", "\xC5\xB8"},      // Ÿ
        {"\x8A", "\xC5\xA0"},      // Š
        {"\x99", "\xE2\x84\xA2"},  // ™
        {"\xA0", "\xC2\xA0"},
        {"\xFF", "\xC3\xBF"},
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined: C1 controls
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.win)));
        EXPECT_EQ(Win1252ToUtf8(row.win), row.utf8);
        EXPECT_EQ(Utf8ToWin1252(row.utf8), row.win);
    }
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    std::string utf8 = Win1252ToUtf8(everyByte);
    EXPECT_EQ(Utf8ToWin1252(utf8), everyByte);
    EXPECT_EQ(Utf8Length(utf8), 256);
    EXPECT_TRUE(IsUtf8(utf8));
}

// A character with no Windows-1252 byte becomes a single '?' however many UTF-8 bytes it used.
// Bytes outside any well-formed sequence are copied unchanged.
TEST_F(TextTest, Utf8ToWindows1252MarksMissingCharacters) {
    EXPECT_EQ(Utf8ToWin1252("a\xE4\xB8\xAD" "b"), "a?b");            // 中
    EXPECT_EQ(Utf8ToWin1252("\xF0\x9F\x98\x80"), "?");                // emoji
    EXPECT_EQ(Utf8ToWin1252("\xC2\x80"), "?");                        // U+0080 has no byte
    EXPECT_EQ(Utf8ToWin1252("\xC3\xA1\xE1"), "\xE1\xE1");             // a stray byte stays
    EXPECT_EQ(Utf8ToWin1252("\xED\xA0\x80"), "\xED\xA0\x80");         // not well-formed: bytes stay
}
