// A simulated MSP430 1xx/2xx/4xx ROM bootstrap loader on a serial line: sync
// byte answered with 0x90, frames with XOR checksum, ACK 0x90 / NAK 0xA0,
// password from the vector table, version 1.10 that needs its RAM patch
// before data-block commands, baud change from 1.60, memory offset for parts
// above 64K, and flash that only clears bits until a segment erase.
#pragma once

#include "sim/BslDevice.h"

#include <cstdint>
#include <vector>

namespace sim
{

class BslRom : public BslDevice
{
  public:
    struct Config {
        uint16_t chipId = 0xF449;
        uint8_t versionHigh = 0x01, versionLow = 0x60; // 1.60
        bool versionCommand = true;                    // knows 0x1E; else only the block at 0x0FF0
        bool highFlash = false;                        // flash above 64K, reached with memory offset 1
        bool eraseOnWrongPassword = false;             // mass erase after a wrong password
        uint16_t resetWord = 0x09E2;                   // the old firmware's reset vector: the password
        uint16_t patchAddress = 0x0220;                // version 1.10: where the RAM patch is called
    };

    explicit BslRom(const Config& config);

    const Config& Settings() const { return cfg_; }
    uint32_t StartAddress() const { return startAddress_; }
    bool Unlocked() const override { return unlocked_; }
    size_t PendingBytes() const override { return frame_.size(); }
    bool Synced() const { return synced_; }
    int Frames() const { return frames_; }
    // A chip that restarts its loader (the instrument entered it again).
    void Restart() override;

  private:
    void Feed(uint8_t b) override;
    void FrameTimeout(uint32_t seq);
    void Execute();
    void Ack();
    void Nak();
    void ReplyData(const uint8_t* data, size_t n);
    bool DataBlocked(uint32_t addr) const;

    Config cfg_;
    std::vector<uint8_t> frame_;
    bool synced_ = false;
    bool unlocked_ = false;
    bool patchArmed_ = false;
    uint32_t offset_ = 0;
    uint32_t startAddress_ = 0;
    int frames_ = 0;
    uint32_t rxSeq_ = 0; // bytes received so far, for the frame time-out
};

} // namespace sim
