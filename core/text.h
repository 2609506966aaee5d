// Text operations on byte strings: trimming, cutting, searching, splitting, case mapping and
// collation under the active code page, the code-page conversions and the UTF-8 character
// operations. Positions and lengths are in bytes and 1-based unless a function says characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnik {

// Trimming: Trim removes leading blanks, TABs, LFs and CRs and trailing blanks (trailing TABs,
// LFs and CRs stay); LeftTrim the leading set; RightTrim trailing blanks only.
std::string_view Trim(std::string_view s) noexcept;
std::string_view LeftTrim(std::string_view s) noexcept;
std::string_view RightTrim(std::string_view s) noexcept;
// True when every byte is a blank, TAB, LF or CR (the empty string included).
bool IsBlank(std::string_view s) noexcept;

std::string_view Left(std::string_view s, int64_t n) noexcept;
std::string_view Right(std::string_view s, int64_t n) noexcept;
// From the 1-based start to the end, or count bytes; "" when start lies past the end. A start
// of 0 or less counts from the first byte.
std::string_view Substring(std::string_view s, int64_t start) noexcept;
std::string_view Substring(std::string_view s, int64_t start, int64_t count) noexcept;
// 1-based position of the first / last occurrence of needle; 0 when absent or needle is "".
int64_t Find(std::string_view needle, std::string_view s) noexcept;
int64_t FindLast(std::string_view needle, std::string_view s) noexcept;
bool Contains(std::string_view needle, std::string_view s) noexcept;
// Every non-overlapping occurrence, left to right; s unchanged when search is "".
std::string ReplaceAll(std::string_view s, std::string_view search, std::string_view replacement);
// Deletes deleteCount bytes at the 1-based position and inserts there.
std::string Stuff(std::string_view s, int64_t position, int64_t deleteCount, std::string_view insertion);
// Pieces between occurrences of delimiter, empty pieces kept; "" gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view delimiter);
std::string Repeat(std::string_view s, int64_t n);
std::string Blanks(int64_t n);
// s preceded by copies of c up to n bytes (s unchanged when already n bytes or longer).
std::string PadLeft(std::string_view s, int64_t n, char c);
std::string PadRight(std::string_view s, int64_t n, char c);
// Code of the first byte (0 for ""); the one-byte string of a code.
int ByteCode(std::string_view s) noexcept;
std::string Character(int64_t code);

// ---- Code page ----
// The active code page: "ESWIN" (Windows-1252 with the Western European letter table) or "EN"
// (plain ASCII rules). Returns false and keeps the current one for an unknown name.
bool SelectCodePage(std::string_view name);
std::string_view ActiveCodePage() noexcept;

// Case mapping. ASCII letters always; under "ESWIN" also the Western European letters, both as
// single Windows-1252 bytes and as their UTF-8 forms. Bytes of other well-formed UTF-8 sequences
// never change.
std::string Upper(std::string_view s);
// Whether Upper(s) == upper, without building the upper-case text when s is plain ASCII.
bool UpperEquals(std::string_view s, std::string_view upper);
std::string Lower(std::string_view s);
// ASCII letters only, whatever the code page: for keys, tag names, colours and other
// machine-read words.
constexpr char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view s);
// Collation order of the active code page: <0, 0, >0.
int Collate(std::string_view a, std::string_view b) noexcept;

std::string Win1252ToUtf8(std::string_view s);
std::string Utf8ToWin1252(std::string_view s);
// The UTF-8 form of a code point (U+FFFD for surrogates and values beyond U+10FFFF).
std::string Utf8Encode(uint32_t codePoint);
// True only when s holds at least one well-formed UTF-8 multi-byte sequence and no byte of 0x80
// or above outside a well-formed sequence.
bool IsUtf8(std::string_view s) noexcept;
// Characters of UTF-8 text; a byte outside a well-formed sequence counts as one character.
int64_t Utf8Length(std::string_view s) noexcept;
// Characters from the 1-based start, count characters (to the end when count < 0).
std::string_view Utf8Substring(std::string_view s, int64_t start, int64_t count = -1) noexcept;
// Byte length of the well-formed UTF-8 sequence at s[pos], or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view s, size_t pos) noexcept;

}  // namespace tarnik
