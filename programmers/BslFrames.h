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

// Commands of the classic loader.
constexpr uint8_t kCmdRxPassword = 0x10;
constexpr uint8_t kCmdRxData = 0x12;
constexpr uint8_t kCmdTxData = 0x14;
constexpr uint8_t kCmdEraseSegment = 0x16;
constexpr uint8_t kCmdLoadPc = 0x1A;
constexpr uint8_t kCmdTxVersion = 0x1E;
constexpr uint8_t kCmdChangeBaud = 0x20;
constexpr uint8_t kCmdMemOffset = 0x21;
constexpr uint8_t kEraseSegmentKey = 0xA5; // second length byte of an erase: erase one segment

// Commands of the 5xx loader (the first byte of a core).
constexpr uint8_t kCmd5xxRxData = 0x10;
constexpr uint8_t kCmd5xxRxPassword = 0x11;
constexpr uint8_t kCmd5xxEraseSegment = 0x12;
constexpr uint8_t kCmd5xxLoadPc = 0x17;
constexpr uint8_t kCmd5xxTxData = 0x18;
constexpr uint8_t kCmd5xxTxVersion = 0x19;
constexpr uint8_t kCmd5xxChangeBaud = 0x52;

// The step a loader job was in when it failed; the window turns it into its
// error text (kErrNoLoader: no loader answered at all).
enum LoaderError : int32_t {
    kErrNoLoader = 0,
    kErrSync = 1,
    kErrVersion = 2, // also: the program file could not be read
    kErrBaud = 3,
    kErrPassword = 4,
    kErrEraseSegment = 5,
    kErrEraseTop = 6,
    kErrWrite = 8,
    kErrVerify = 9,
    kErrStart = 10,
    kErrRestart = 11,
    kErrPatchStart = 12,
    kErrPatchWrite = 13, // also: the patch file could not be read
    kErrPatchVerify = 14,
    kErrMemOffset = 15,
    kErrLast = 16, // codes above are reported as this one
};

// Fixed pauses of both loaders, in milliseconds.
constexpr long kBeforeEntryMs = 1000;    // the instrument is ready for the loader entry command
constexpr long kBaudSwitchMs = 1000;     // before and after the line changes to the loader's fast rate
constexpr long kBeforeStartMs = 1000;    // before the classic loader is told to start the program
constexpr long kBeforeStart5xxMs = 3000; // before the 5xx loader is told to start the program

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
