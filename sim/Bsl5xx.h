// A simulated MSP430 5xx/6xx flash bootstrap loader: frames 80 NL NH core
// CRC-16, an acknowledgement byte 0x00 (or an error byte) before every
// answer, data replies 0x3A and messages 0x3B with a status, password from
// the vector table (a wrong one erases the main flash), device id at 0x1A04,
// baud change, flash that only clears bits and checks what it wrote.
#pragma once

#include "sim/BslDevice.h"

#include <cstdint>
#include <vector>

namespace sim
{

class Bsl5xx : public BslDevice
{
  public:
    struct Config {
        uint16_t deviceId = 0x8005;
        uint16_t resetWord = 0x09E2; // the old firmware's reset vector
        uint8_t baudCode = 0x04;     // the change-baud argument for 38400
    };

    explicit Bsl5xx(const Config& config);

    uint32_t StartAddress() const { return startAddress_; }
    bool Unlocked() const override { return unlocked_; }
    size_t PendingBytes() const override { return rx_.size(); }
    void Restart() override;

    static uint16_t Crc(const uint8_t* data, size_t n);

  private:
    void Feed(uint8_t b) override;
    void Execute(const uint8_t* core, size_t n);
    void Byte(uint8_t b);
    void Message(uint8_t status);
    void Data(const std::vector<uint8_t>& data);
    void Emit(const std::vector<uint8_t>& bytes) { BslDevice::Emit(bytes.data(), bytes.size()); }

    Config cfg_;
    std::vector<uint8_t> rx_;
    bool unlocked_ = false;
    uint32_t startAddress_ = 0;
};

} // namespace sim
