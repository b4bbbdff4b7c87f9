// Frames of the two MSP430 bootstrap loaders.
//
// Classic: 80 CMD L1 L2 [AL AH LL LH data] CKL CKH, checksum = inverted XOR
// of the little-endian words from the 0x80 on. 5xx: 80 NL NH core CRCL CRCH,
// CRC-16 (0x1021, start 0xFFFF) over the core.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bsl
{

constexpr uint8_t kSync = 0x80;
constexpr uint8_t kAck = 0x90;
constexpr uint8_t kNak = 0xA0;
constexpr uint8_t kNakAlt = 0x70;
constexpr uint8_t kFiller = 0x58; // 'X' in fields the loader ignores

// Longest classic frame: 4 header + 4 parameter bytes + 246 data + 2 checksum.
constexpr size_t kMaxFrame = 256;

// Checksum over the (L1 + 4) / 2 words of a frame starting at its 0x80.
uint16_t Checksum(const uint8_t* frame, size_t l1);
// Builds a classic command frame into out (kMaxFrame bytes); returns its length.
size_t BuildFrame(uint8_t* out, uint8_t cmd, uint8_t al, uint8_t ah, uint8_t ll, uint8_t lh, const uint8_t* data,
                  size_t n);

uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc = 0xFFFF);
// Builds a 5xx frame around a core of n bytes; out holds n + 5 bytes.
size_t BuildFrame5xx(uint8_t* out, const uint8_t* core, size_t n);

} // namespace bsl
