// Simulated serial back end: an in-process line between the program's port
// (opened through the port table like a real one, path "sim:<name>") and a
// SimDevice (the simulated instrument).
//
//   auto* line = platform::RegisterSimulatedPort("sim:1", &device);
//   platform::SetPortTableOverride(std::vector<std::string>{"sim:1"}); // COM1
//
// The line knows the settings of both ends. A byte takes its time at the
// sender's baud rate (start bit, data bits, parity bit, stop bits: 10 or 11
// bits for the usual settings), and arrives garbled when the two ends
// disagree on baud rate, data bits or parity; the receiving host side then
// also counts a framing (baud) or parity error, unless SetMismatchErrors(false).
// A read on the host side takes what has arrived plus what would still
// arrive within the read's time-outs (20 ms between bytes, the total
// multiplier x count + constant), and moves the loop's clock by the time the
// read took (MessageLoop::Sleep), as a blocking read on a real port would.
// Time runs on the current message loop: virtual time on a
// VirtualMessageLoop (ScheduleAt), real time otherwise. Everything happens on
// the loop's thread. The host side's reader logic is driven by the line (no
// thread): see SerialPort::EventDriven.
#pragma once

#include "platform/Serial.h"
#include "platform/SimLine.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

class SimSerialPort;

class SimSerialLine : public SimLineEnd
{
  public:
    SimSerialLine(std::string path, SimDevice* device);
    ~SimSerialLine() override;
    SimSerialLine(const SimSerialLine&) = delete;
    SimSerialLine& operator=(const SimSerialLine&) = delete;

    // SimLineEnd (the device's side).
    void Send(const uint8_t* data, size_t n) override;
    SimLineSettings DeviceSettings() const override { return deviceSettings_; }
    void SetDeviceSettings(const SimLineSettings& s) override { deviceSettings_ = s; }
    SimLineSettings HostSettings() const override { return hostSettings_; }
    uint32_t Now() override;
    void After(uint32_t ms, std::function<void()> fn) override;

    // Test API.
    // An error event at the host: SerialLineError bits; 0 is an error event
    // whose error word is empty.
    void InjectLineErrors(unsigned errors);
    // The port counts as held by another program (opening it fails "busy").
    void SetHeldElsewhere(bool held) { heldElsewhere_ = held; }
    bool HeldElsewhere() const { return heldElsewhere_; }
    void SetMismatchErrors(bool on) { mismatchErrors_ = on; }
    // The adapter is pulled: the open port reads nothing more, its writes
    // fail, its reader reports the loss once; the path cannot be opened
    // (no such device) until Reconnect. The device stays as it is.
    void HangUp();
    void Reconnect() { unplugged_ = false; }
    bool Unplugged() const { return unplugged_; }
    bool HostOpen() const { return host_ != nullptr; }
    const std::string& Path() const { return path_; }
    SimDevice* Device() const { return device_; }
    // Every byte the host has written (as sent, before any garbling).
    const std::vector<uint8_t>& HostSent() const { return hostSent_; }

    // Start, data, parity and stop bits of one byte (10 for 8N1, 11 for 8E1).
    static uint32_t BitsPerByte(const SimLineSettings& s);
    // Microseconds one byte takes at these settings.
    static uint32_t ByteTimeUs(const SimLineSettings& s);
    static bool Agree(const SimLineSettings& a, const SimLineSettings& b);
    // What a receiver at other settings makes of a byte (deterministic).
    static uint8_t Garble(uint8_t b, uint32_t seq);
    // Same rate and word size, different parity: what the receiving UART
    // makes of bytes sent back to back, bit by bit. Most bytes pass; some
    // carry a parity or framing error, and a frame that runs into the next
    // start bit loses the alignment for a byte or two. endBit counts the
    // bits from the first start bit to the byte's stop bit.
    struct UartByte {
        uint8_t byte;
        unsigned errors;
        uint32_t endBit;
    };
    static bool ParityOnlyMismatch(const SimLineSettings& sender, const SimLineSettings& receiver);
    static std::vector<UartByte> ReceiveAcrossParity(const uint8_t* data, size_t n, const SimLineSettings& sender,
                                                     const SimLineSettings& receiver);

    // Host side, used by SimSerialPort.
    void AttachHost(SimSerialPort* port);
    void DetachHost(SimSerialPort* port);
    void SetHostSettings(const SimLineSettings& s) { hostSettings_ = s; }
    void HostWrite(const uint8_t* data, size_t n);
    // Bytes on their way to the host, with the line time (us) at which each
    // has fully arrived; a read may take those its time-outs would wait for.
    struct InFlight {
        uint64_t atUs;
        uint8_t byte;
        unsigned errors;
    };
    std::deque<InFlight>& HostInFlight() { return toHost_; }
    uint64_t NowUs();
    // Hands the bytes that have arrived by now to the host.
    void DeliverDue();

  private:
    // Bytes of one direction grouped by the ms tick at which they arrive.
    void Transmit(const uint8_t* data, size_t n, bool toDevice);
    void TransmitAcrossParity(const uint8_t* data, size_t n, bool toDevice, const SimLineSettings& sender,
                              const SimLineSettings& receiver);

    std::string path_;
    SimDevice* device_;
    SimSerialPort* host_ = nullptr;
    SimLineSettings deviceSettings_;
    SimLineSettings hostSettings_;
    bool heldElsewhere_ = false;
    bool mismatchErrors_ = true;
    bool unplugged_ = false;
    uint64_t toDeviceFreeUs_ = 0; // line time at which the host's sender is free
    uint64_t toHostFreeUs_ = 0;
    uint32_t garbleSeq_ = 0;
    std::vector<uint8_t> hostSent_;
    std::deque<InFlight> toHost_;
    uint64_t clockMs_ = 0;
    uint32_t lastTick_ = 0;
    bool clockStarted_ = false;
    std::shared_ptr<bool> alive_;
};

// Registry of "sim:" paths. The registry owns the line; the device must live
// until it is unregistered.
SimSerialLine* RegisterSimulatedPort(const std::string& path, SimDevice* device);
void UnregisterSimulatedPort(const std::string& path);
SimSerialLine* FindSimulatedPort(const std::string& path);

bool IsSimulatedPath(const std::string& path);
SerialOpenResult OpenSimulatedPort(const std::string& path);

} // namespace platform
