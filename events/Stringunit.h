// Operations on zero-terminated 8-bit texts with 1-based positions (0 = not
// found). Every writing operation takes the buffer's capacity and never
// writes past it: what does not fit is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kConvertBufferSize = 1000;

int FindFrom(const char* text, const char* pattern, unsigned start);
// Inserts so that insert's first character stands at position (clamped to
// 1..length+1); the result is cut to capacity-1 characters.
char* InsertText(const char* insert, char* buffer, size_t capacity, int position);
// Removes count characters from position on; a range past the end stops at
// the end, a position past the end removes nothing.
char* DeleteText(char* buffer, int position, uint8_t count);
// Up to four hex digits; longer texts count their last four, and a character
// that is no hex digit counts as 0.
int HexToInt(const char* text);
// Results live in one static buffer per direction until the next call; texts
// longer than 999 characters are cut.
const char16_t* ToWide(const char* text);
const char* ToNarrow(const char16_t* text);

// The leading run of hex digits of text: how many there were and the value of
// the last eight of them (more digits keep the last eight).
struct THexDigits {
    uint32_t value = 0;
    size_t digits = 0;
};
THexDigits ParseHexDigits(std::string_view text);
// A hex number after blanks and tabs and an optional "0x"/"0X"; 0 without digits.
uint32_t ParseHexNumber(std::string_view text);

// Index of the first pattern in text at or after from, or -1 (bytes compared
// as they are, zero bytes included; an empty pattern is never found).
long FindBytes(std::string_view text, std::string_view pattern, size_t from = 0);
// A non-empty pattern within a text; a null text or pattern holds nothing.
bool Contains(const char* text, const char* pattern);
std::string UpperAscii(std::string text);

// Copies text up to its first zero byte into a field of width bytes, cut to
// width - 1 and zero-terminated; false when it was cut. A null text is empty.
bool CopyText(char* field, size_t width, std::string_view text);
bool CopyText(char* field, size_t width, const char* text);
template <size_t N> bool CopyText(char (&field)[N], std::string_view text)
{
    return CopyText(field, N, text);
}
template <size_t N> bool CopyText(char (&field)[N], const char* text)
{
    return CopyText(field, N, text);
}
