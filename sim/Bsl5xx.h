// A simulated MSP430 5xx/6xx flash bootstrap loader: frames 80 NL NH core
// CRC-16, an acknowledgement byte 0x00 (or an error byte) before every
// answer, data replies 0x3A and messages 0x3B with a status, password from
// the vector table (a wrong one erases the main flash), device id at 0x1A04,
// baud change, flash that only clears bits and checks what it wrote.
#pragma once

#include "platform/SimLine.h"
#include "sim/BslMemory.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim
{

class Bsl5xx : public platform::SimDevice
{
  public:
    struct Config {
        uint16_t deviceId = 0x8005;
        uint16_t resetWord = 0x09E2; // the old firmware's reset vector
        uint8_t baudCode = 0x04;     // the change-baud argument for 38400
    };

    explicit Bsl5xx(const Config& config);

    void Attach(platform::SimLineEnd* line) override { line_ = line; }
    void OnReceive(const uint8_t* data, size_t n) override;

    BslMemory& Memory() { return mem_; }
    bool Started() const { return started_; }
    uint32_t StartAddress() const { return startAddress_; }
    int Count(uint8_t cmd) const { return counts_[cmd]; }
    uint32_t Baud() const { return line_ ? line_->DeviceSettings().baud : 0; }
    std::function<BslFault(uint8_t cmd, int count)> Fault;

    static uint16_t Crc(const uint8_t* data, size_t n);

  private:
    void Feed(uint8_t b);
    void Execute(const uint8_t* core, size_t n);
    void Byte(uint8_t b);
    void Message(uint8_t status);
    void Data(const std::vector<uint8_t>& data);
    void Emit(std::vector<uint8_t> bytes);

    Config cfg_;
    BslMemory mem_;
    platform::SimLineEnd* line_ = nullptr;
    std::vector<uint8_t> rx_;
    bool unlocked_ = false;
    bool started_ = false;
    bool corrupt_ = false;
    uint32_t startAddress_ = 0;
    int counts_[256] = {};
};

} // namespace sim
