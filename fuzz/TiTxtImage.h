// The bytes a TI-TXT text names, read the plain way (only for texts the
// reader accepted, so the grammar is known to hold), and the check that an
// image holds exactly them at their addresses.
#pragma once

#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace fuzzimage
{

using Memory = std::map<uint32_t, std::set<uint8_t>>; // an address the file gives twice may hold two values

inline int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline Memory FileBytes(const char* text, size_t size)
{
    Memory mem;
    uint32_t addr = 0;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && text[end] != '\n')
            ++end;
        std::string line(text + pos, end - pos);
        pos = end + 1;
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos)
            continue;
        if (line[b] == 'q' || line[b] == 'Q')
            break;
        if (line[b] == '@') {
            addr = 0;
            for (size_t i = b + 1; i < line.size() && Hex(line[i]) >= 0; ++i)
                addr = addr * 16 + static_cast<uint32_t>(Hex(line[i]));
            continue;
        }
        for (size_t i = b; i + 1 < line.size(); ++i)
            if (Hex(line[i]) >= 0 && Hex(line[i + 1]) >= 0) {
                mem[addr++].insert(static_cast<uint8_t>(Hex(line[i]) * 16 + Hex(line[i + 1])));
                ++i;
            }
    }
    return mem;
}

// Every byte of the file is in the image at its address, and every byte of
// the image is one the file gives there, or a 0xFF filler where it gives none.
inline void ExpectImageHolds(const Memory& file, const Memory& image)
{
    for (const auto& [a, values] : file) {
        auto it = image.find(a);
        FUZZ_CHECK(it != image.end(), "address 0x%X of the file is not in the image", a);
        for (uint8_t v : values)
            FUZZ_CHECK(it->second.count(v), "0x%02X at 0x%X of the file is not in the image", v, a);
    }
    for (const auto& [a, values] : image) {
        auto it = file.find(a);
        for (uint8_t v : values)
            FUZZ_CHECK(it == file.end() ? v == 0xFF : it->second.count(v) == 1,
                       "image holds 0x%02X at 0x%X, which the file does not give", v, a);
    }
}

} // namespace fuzzimage
