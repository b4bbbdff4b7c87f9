// What the simulated bootstrap loaders share: the line they answer on, the
// chip's memory with the old firmware and its vector table, the count of
// every command with the test's fault hook, and the answer a fault corrupts.
#pragma once

#include "platform/SimLine.h"
#include "sim/BslMemory.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim
{

class BslDevice : public platform::SimDevice
{
  public:
    void Attach(platform::SimLineEnd* line) override { line_ = line; }
    void OnReceive(const uint8_t* data, size_t n) override
    {
        for (size_t i = 0; i < n; ++i)
            Feed(data[i]);
    }

    BslMemory& Memory() { return mem_; }
    bool Started() const { return started_; }
    int Count(uint8_t cmd) const { return counts_[cmd]; }
    uint32_t Baud() const { return line_ ? line_->DeviceSettings().baud : 0; }
    // Bytes of a frame received but not yet complete.
    virtual size_t PendingBytes() const = 0;
    virtual bool Unlocked() const = 0;
    // The chip was reset (power cycle or the instrument's entry): its loader
    // starts afresh, locked, with no frame begun; the flash keeps its bytes.
    virtual void Restart() = 0;
    // Faults by command code and how often it has come (1 = first time).
    std::function<BslFault(uint8_t cmd, int count)> Fault;

  protected:
    // Old firmware everywhere; the vectors unset but for the reset vector,
    // which is the password's last word.
    BslDevice(const BslMemoryMap& map, uint16_t resetWord) : mem_(map)
    {
        mem_.FillOldFirmware();
        for (uint32_t a = 0xFFE0; a < 0xFFFE; ++a)
            mem_.Poke(a, 0xFF);
        mem_.Poke(0xFFFE, static_cast<uint8_t>(resetWord & 0xFF));
        mem_.Poke(0xFFFF, static_cast<uint8_t>(resetWord >> 8));
    }

    virtual void Feed(uint8_t b) = 0;

    // Counts the command (0x80: a sync byte) and asks the fault hook.
    BslFault Seen(uint8_t cmd)
    {
        const int seen = ++counts_[cmd];
        return Fault ? Fault(cmd, seen) : BslFault::None;
    }
    // Sends an answer; the one after a Corrupt fault has a byte flipped.
    void Emit(const uint8_t* data, size_t n)
    {
        if (!line_ || n == 0)
            return;
        if (corrupt_) {
            std::vector<uint8_t> copy(data, data + n);
            copy[n / 2] ^= 0x24;
            corrupt_ = false;
            line_->Send(copy.data(), n);
            return;
        }
        line_->Send(data, n);
    }
    // The chip's side of a baud change; what is on its way keeps the old rate.
    void SetBaud(uint32_t baud)
    {
        if (!line_)
            return;
        platform::SimLineSettings s = line_->DeviceSettings();
        s.baud = baud;
        line_->SetDeviceSettings(s);
    }

    BslMemory mem_;
    platform::SimLineEnd* line_ = nullptr;
    bool started_ = false;
    bool corrupt_ = false;

  private:
    int counts_[256] = {};
};

} // namespace sim
