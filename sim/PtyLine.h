// A simulated device served on a pseudo-terminal in real time: the program
// under test opens the slave side like a serial port. A pty carries no
// parity and ignores baud rates, so the line paces the device's bytes
// itself and reads the host's rate and parity from the slave's terminal
// settings: bytes exchanged while the rates differ arrive garbled, while
// only the parity differs they arrive as a real UART decodes them.
#pragma once

#include "platform/SimLine.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace sim
{

class PtyLine : public platform::SimLineEnd
{
  public:
    PtyLine();
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // False with the reason in error when no pty could be made.
    bool Open(std::string& error);
    const std::string& SlavePath() const { return slavePath_; }

    void SetDevice(platform::SimDevice* device);
    // Every group of bytes received and sent, with time and rates; null = none.
    void SetTranscript(std::FILE* out) { transcript_ = out; }

    // Serves until stop is set (checked at least every 100 ms) or, with
    // limitMs > 0, until that much time has passed.
    void Run(const std::atomic<bool>& stop, uint32_t limitMs = 0);

    // platform::SimLineEnd
    void Send(const uint8_t* data, size_t n) override;
    platform::SimLineSettings DeviceSettings() const override { return device_settings_; }
    void SetDeviceSettings(const platform::SimLineSettings& s) override { device_settings_ = s; }
    platform::SimLineSettings HostSettings() const override;
    uint32_t Now() override;
    void After(uint32_t ms, std::function<void()> fn) override;

    // Bytes for a transcript: printable as they are, others as \r, \n, \xNN.
    static std::string Escape(const std::string& bytes);

  private:
    using Clock = std::chrono::steady_clock;
    void Receive(const uint8_t* data, size_t n);
    std::string Across(const std::string& bytes, const platform::SimLineSettings& sender,
                       const platform::SimLineSettings& receiver, bool& garbled);
    void FlushReceived();
    void WriteDue();
    void Note(const char* direction, const std::string& bytes, uint32_t hostBaud, bool garbled);

    int master_ = -1;
    int slaveKeep_ = -1;         // keeps the slave side alive between the host's opens
    bool parityVisible_ = false; // the pty keeps the parity the host sets
    std::string slavePath_;
    platform::SimDevice* device_ = nullptr;
    platform::SimLineSettings device_settings_;
    Clock::time_point start_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    struct Outgoing {
        Clock::time_point due;
        uint8_t byte;
    };
    std::deque<Outgoing> out_;
    Clock::time_point lineFree_;
    uint32_t garbleSeq_ = 0;
    std::FILE* transcript_ = nullptr;
    std::string rxGroup_;
    uint32_t rxGroupBaud_ = 0;
    bool rxGroupGarbled_ = false;
    Clock::time_point rxLast_;
};

} // namespace sim
