// The core keeps texts as Windows-1252 bytes; front ends and logs speak UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{

std::string Cp1252ToUtf8(const std::string& text);
// Characters with no Windows-1252 form become '?', and so does each maximal
// part of an ill-formed sequence (overlong forms, surrogates, values above
// U+10FFFF, cut sequences); the byte that ends such a part is read anew.
std::string Utf8ToCp1252(const std::string& text);

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;
// Decodes the character at text[pos] (pos < size). Returns the bytes it
// takes (at least 1); cp is kNoCharacter for an ill-formed part.
size_t DecodeUtf8(const std::string& text, size_t pos, uint32_t& cp);
// Every Windows-1252 character lies in the BMP: one code unit each.
std::u16string Cp1252ToUtf16(const std::string& text);
// Surrogate pairs count as one character; like Utf8ToCp1252, '?' where no form exists.
std::string Utf16ToCp1252(const std::u16string& text);

} // namespace platform
