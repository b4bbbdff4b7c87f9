// The device side of a simulated serial line. The simulated instrument (sim/)
// implements SimDevice; the line (a simulated serial back end in-process, or
// the pty runner of instrument-sim) implements SimLineEnd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform
{

struct SimLineSettings {
    uint32_t baud = 9600;
    char parity = 'N'; // 'N', 'E', 'O', 'M', 'S'
    int dataBits = 8;
    int stopBits = 1; // 1 or 2 (1.5 is set as 2 on Linux)
    bool operator==(const SimLineSettings&) const = default;
};

class SimLineEnd
{
  public:
    virtual ~SimLineEnd() = default;
    // Device -> host. The line paces the bytes at the device's settings and
    // garbles them when the host's settings disagree.
    virtual void Send(const uint8_t* data, size_t n) = 0;
    virtual SimLineSettings DeviceSettings() const = 0;
    virtual void SetDeviceSettings(const SimLineSettings& s) = 0;
    // The host side's current settings (what the program set on its port).
    virtual SimLineSettings HostSettings() const = 0;
    // Time on the line's clock and a call after ms on it (virtual or real).
    virtual uint32_t Now() = 0;
    virtual void After(uint32_t ms, std::function<void()> fn) = 0;
};

class SimDevice
{
  public:
    virtual ~SimDevice() = default;
    virtual void Attach(SimLineEnd* line) = 0;
    // Host -> device: bytes as the device received them at its own settings
    // (garbage when the two ends disagree).
    virtual void OnReceive(const uint8_t* data, size_t n) = 0;
    // The host raised or dropped a modem line, or sent a break (optional).
    virtual void OnModemLines(bool /*dtr*/, bool /*rts*/) {}
};

} // namespace platform
