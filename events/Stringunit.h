// Operations on zero-terminated 8-bit texts with 1-based positions (0 = not
// found). Every writing operation takes the buffer's capacity and never
// writes past it: what does not fit is cut.
#pragma once

#include <cstddef>
#include <cstdint>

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
