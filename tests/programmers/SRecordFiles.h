// Segment files for the Basic-Loader tests and benchmark: Motorola S-records
// with 32-bit addresses, a header record carrying the version text (so the
// identification can read it after the marker "S0080000" for a four-character
// version), data records and the end record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace srectest
{

inline std::string Record(char type, uint32_t address, int addressBytes, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes{static_cast<uint8_t>(addressBytes + data.size() + 1)};
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<uint8_t>(~sum & 0xFF));
    std::string text = "S";
    text += type;
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text + "\r\n";
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 13 + seed * 101 + (i >> 7)) & 0xFF);
    return v;
}

// Header with version, data from base in records of perRecord bytes, end record.
inline std::string SegmentFile(const std::string& version, uint32_t base, const std::vector<uint8_t>& data,
                               size_t perRecord = 32)
{
    std::vector<uint8_t> header(version.begin(), version.end());
    header.push_back(0);
    std::string text = Record('0', 0, 2, header);
    for (size_t at = 0; at < data.size(); at += perRecord) {
        const size_t n = std::min(perRecord, data.size() - at);
        text += Record(
            '3', base + static_cast<uint32_t>(at), 4,
            std::vector<uint8_t>(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n)));
    }
    return text + Record('7', base, 4, {});
}

} // namespace srectest
