// The core keeps texts as Windows-1252 bytes; front ends and logs speak UTF-8.
#pragma once

#include <string>

namespace platform
{

std::string Cp1252ToUtf8(const std::string& text);
// Characters with no Windows-1252 form become '?'.
std::string Utf8ToCp1252(const std::string& text);
// Every Windows-1252 character lies in the BMP: one code unit each.
std::u16string Cp1252ToUtf16(const std::string& text);
// Surrogate pairs count as one character; like Utf8ToCp1252, '?' where no form exists.
std::string Utf16ToCp1252(const std::u16string& text);

} // namespace platform
