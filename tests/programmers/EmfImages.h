// The image a raw-image loader must receive, for the loader's and the
// window's tests: the file, 0xFF up to six bytes before the end of a whole
// 128-byte block, the length and the CRC (both LE).
#pragma once

#include "sim/EmfBootLoader.h"

#include <cstdint>
#include <vector>

namespace emftest
{

inline std::vector<uint8_t> Expected(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> img = file;
    do
        img.push_back(0xFF);
    while ((img.size() + 6) % 128 != 0);
    const uint32_t length = static_cast<uint32_t>(img.size());
    const uint16_t crc = sim::EmfBootLoader::Crc(img.data(), img.size());
    for (int i = 0; i < 4; ++i)
        img.push_back(static_cast<uint8_t>(length >> (8 * i)));
    img.push_back(static_cast<uint8_t>(crc & 0xFF));
    img.push_back(static_cast<uint8_t>(crc >> 8));
    return img;
}

} // namespace emftest
