/*
 * Builds loader frames: a 1xx/2xx/4xx frame holds sync, command, its length twice, address and
 * length words, data and an inverted XOR word checksum; a 5xx frame holds sync, a little-endian
 * length, the core and a CRC-16 over the core.
 */
#include "programmers/BslFrames.h"

#include <cstring>

namespace bsl
{

uint16_t Checksum(const uint8_t* frame, size_t l1)
{
    uint16_t sum = 0;
    // (l1 + 4) / 2 words covers the four header bytes plus l1 more, so l1 = 6 XORs the words at
    // bytes 0..9.
    for (size_t i = 0; i < (l1 + 4) / 2; ++i)
        sum ^= static_cast<uint16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
    return static_cast<uint16_t>(sum ^ 0xFFFF);
}

size_t BuildFrame(uint8_t* out, uint8_t cmd, uint8_t al, uint8_t ah, uint8_t ll, uint8_t lh, const uint8_t* data,
                  size_t n)
{
    // Longer data is cut so the frame still fits kMaxFrame.
    if (n > kMaxFrame - 10)
        n = kMaxFrame - 10;
    const size_t l1 = 4 + n;
    out[0] = kSync;
    out[1] = cmd;
    out[2] = out[3] = static_cast<uint8_t>(l1);
    out[4] = al;
    out[5] = ah;
    out[6] = ll;
    out[7] = lh;
    if (n)
        std::memcpy(out + 8, data, n);
    const uint16_t ck = Checksum(out, l1);
    // Example: n = 2 gives l1 = 6, the checksum in bytes 10 and 11, and 12 bytes returned.
    out[4 + l1] = static_cast<uint8_t>(ck & 0xFF);
    out[5 + l1] = static_cast<uint8_t>(ck >> 8);
    return l1 + 6;
}

uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc)
{
    for (size_t i = 0; i < n; ++i) {
        uint16_t x = static_cast<uint16_t>((data[i] ^ (crc >> 8)) & 0xFF);
        x ^= static_cast<uint16_t>(x >> 4);
        crc = static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
    }
    return crc;
}

size_t BuildFrame5xx(uint8_t* out, const uint8_t* core, size_t n)
{
    out[0] = kSync;
    out[1] = static_cast<uint8_t>(n & 0xFF);
    out[2] = static_cast<uint8_t>(n >> 8);
    // memmove, because core may already lie inside out.
    std::memmove(out + 3, core, n);
    const uint16_t crc = Crc16(out + 3, n);
    out[3 + n] = static_cast<uint8_t>(crc & 0xFF);
    out[4 + n] = static_cast<uint8_t>(crc >> 8);
    return n + 5;
}

} // namespace bsl
