// TI-TXT program files ("@addr" records, lines of hex bytes, "q" at the end)
// turned into the block areas the MSP430 loaders send: at most 15 lines of
// 16 bytes per block, so a block fits one BSL frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One block of the classic loader: 250 bytes.
struct ImageBlock {
    uint16_t Address; // low 16 bits (blocks above 64K: address - 0x10000)
    uint16_t Length;  // 4 + number of data bytes
    uint8_t Data[246];
};
static_assert(sizeof(ImageBlock) == 250);

// One block of the 5xx loader: 252 bytes.
struct ImageBlock5xx {
    uint32_t Address; // full address
    uint16_t Length;  // 6 + number of data bytes
    uint8_t Data[246];
};
static_assert(sizeof(ImageBlock5xx) == 252);

inline bool IsSeparator(const ImageBlock& b)
{
    return b.Address == 0 && b.Length == 0;
}

// Why a file was refused: the 1-based line and what was wrong there.
struct TiTxtError {
    int Line = 0;
    std::string Reason;
};

// Per block: which of its bytes are pads, not the file's (the loaders work
// on words, so every block starts at an even address with an even count).
// A pad is 0xFF, or the file's byte when another record gives one there.
constexpr uint8_t kPadFirst = 1;
constexpr uint8_t kPadLast = 2;

// Classic reader. Blocks above 0xFFFF are kept less 0x10000 and follow all
// low blocks; low blocks reaching into the top segment (0xFE00..) then come
// last, behind one separator block. firstHighBlock is -1 without high blocks.
// Returns the index of the last block, or -1 with err filled (nothing usable).
// pads (maxBlocks entries, optional) receives the kPad bits of each block.
int TiTxtReader(const char* text, size_t size, ImageBlock* blocks, int maxBlocks, int& firstHighBlock, TiTxtError& err,
                uint8_t* pads = nullptr);

// 5xx reader: full addresses, no split at 64K; vector blocks (below 0x10000,
// ending at 0xFE00 or above) are moved behind all others without separator.
int TiTxtReader5xx(const char* text, size_t size, ImageBlock5xx* blocks, int maxBlocks, TiTxtError& err,
                   uint8_t* pads = nullptr);
