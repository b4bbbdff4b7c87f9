// The core keeps texts as Windows-1252 bytes; front ends and logs speak UTF-8.
#pragma once

#include <string>

namespace platform {

std::string Cp1252ToUtf8(const std::string& text);
// Characters with no Windows-1252 form become '?'.
std::string Utf8ToCp1252(const std::string& text);

} // namespace platform
