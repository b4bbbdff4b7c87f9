// Byte strings the program-file tests build their fixtures from.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport
{

// Each byte as two upper-case hex digits and a blank: "1.2" -> "31 2E 32 ".
inline std::string HexPairs(const std::string& text)
{
    std::string out;
    char buf[4];
    for (unsigned char c : text) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// ASCII as UTF-16LE bytes, without terminator.
inline std::string AsciiUtf16Le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// A program file whose version marker "@F000" CR LF is followed by the
// hex-coded version text, its zero byte, then body.
inline std::string VersionedFile(const std::string& version, const std::string& body = "")
{
    return "@F000\r\n" + HexPairs(version) + "00\r\n" + body;
}

} // namespace testsupport
