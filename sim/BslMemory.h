// Memory of a simulated MSP430 for the bootstrap-loader models: RAM that
// takes any byte, flash whose bits only go from 1 to 0 until a segment erase
// sets them back, and read-only loader memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace sim
{

struct BslMemoryMap {
    uint32_t size = 0x20000;
    uint32_t ramStart = 0x0200, ramEnd = 0x0A00;
    uint32_t infoStart = 0x1000, infoEnd = 0x1100;  // 128-byte segments
    uint32_t mainStart = 0x1100, mainEnd = 0x10000; // 512-byte segments
    uint32_t highEnd = 0x10000;                     // main flash above 64K ends here
};

class BslMemory
{
  public:
    explicit BslMemory(const BslMemoryMap& map) : map_(map), bytes_(map.size, 0) {}

    const BslMemoryMap& Map() const { return map_; }
    bool IsRam(uint32_t a) const { return a >= map_.ramStart && a < map_.ramEnd; }
    bool IsInfo(uint32_t a) const { return a >= map_.infoStart && a < map_.infoEnd; }
    bool IsMain(uint32_t a) const
    {
        return (a >= map_.mainStart && a < map_.mainEnd) || (a >= 0x10000 && a < map_.highEnd);
    }
    bool IsFlash(uint32_t a) const { return IsInfo(a) || IsMain(a); }

    uint8_t Get(uint32_t a) const { return a < bytes_.size() ? bytes_[a] : 0xFF; }
    // Sets a byte as it stands (the test's fixture, the loader's own data).
    void Poke(uint32_t a, uint8_t v)
    {
        if (a < bytes_.size())
            bytes_[a] = v;
    }
    // A write by the loader: flash can only clear bits. Returns false for an
    // address that takes no writes.
    bool Write(uint32_t a, uint8_t v)
    {
        if (IsRam(a)) {
            bytes_[a] = v;
            return true;
        }
        if (IsFlash(a)) {
            bytes_[a] &= v;
            return true;
        }
        return false;
    }
    // A worn-out flash cell: reads 0x00 whatever is erased or written.
    void StickZero(uint32_t a)
    {
        stuck_.insert(a);
        Poke(a, 0);
    }
    // Erases the segment holding a; false when a is not flash.
    bool EraseSegment(uint32_t a)
    {
        if (!IsFlash(a))
            return false;
        const uint32_t size = IsInfo(a) ? 128 : 512;
        uint32_t start = a & ~(size - 1);
        for (uint32_t i = start; i < start + size; ++i)
            if (IsFlash(i) && IsInfo(i) == IsInfo(a) && !stuck_.count(i))
                bytes_[i] = 0xFF;
        ++erases_;
        return true;
    }
    void EraseMain()
    {
        for (uint32_t i = 0; i < bytes_.size(); ++i)
            if (IsMain(i))
                bytes_[i] = 0xFF;
    }
    // Fills every flash byte with a pattern: the old firmware.
    void FillOldFirmware()
    {
        for (uint32_t i = 0; i < bytes_.size(); ++i)
            if (IsFlash(i))
                bytes_[i] = static_cast<uint8_t>((i * 13 + 7) & 0xFF);
    }
    int Erases() const { return erases_; }

  private:
    BslMemoryMap map_;
    std::vector<uint8_t> bytes_;
    int erases_ = 0;
    std::set<uint32_t> stuck_;
};

// What a fault hook can make of one command (or sync byte, cmd 0x80).
enum class BslFault { None, Nak, Silent, Corrupt };

} // namespace sim
