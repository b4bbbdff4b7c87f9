// The instrument's side of the loader entry: its firmware answers the
// programmer's text commands ("A.1000" with a prompt, the password requests
// "A.5577"/"A.5555" with answers 80/81, the entry commands with an "A."
// line), then hands the line to the chip's loader at 9600 baud, even parity.
// The full simulated instrument embeds it; tests use it alone.
#pragma once

#include "platform/SimLine.h"

#include <string>
#include <vector>

namespace sim
{

class BslCommandPhase : public platform::SimDevice, private platform::SimLineEnd
{
  public:
    struct Config {
        platform::SimLineSettings command{19200, 'N', 8, 1};
        std::string password = "0x9E2"; // the argument of answers 80 and 81
        std::string prompt = "!\r\n";
        bool question = false; // answers "A.1000" with a question line
        bool silent = false;   // never answers
    };

    BslCommandPhase(const Config& config, platform::SimDevice* loader);

    void Attach(platform::SimLineEnd* line) override;
    void OnReceive(const uint8_t* data, size_t n) override;

    bool InLoader() const { return inLoader_; }
    // The line as both ends have set it (the host's: what the program set).
    platform::SimLineSettings LineSettings() const { return line_ ? line_->DeviceSettings() : cfg_.command; }
    platform::SimLineSettings HostLineSettings() const { return line_ ? line_->HostSettings() : cfg_.command; }
    // Every command line received, without CR LF.
    const std::vector<std::string>& Commands() const { return commands_; }
    // Back to the firmware (a new job on the same instrument).
    void LeaveLoader();

  private:
    void Line(const std::string& line);
    void Answer(const std::string& text);

    // The loader's view of the line: ours, until the loader takes over.
    void Send(const uint8_t* data, size_t n) override;
    platform::SimLineSettings DeviceSettings() const override { return line_->DeviceSettings(); }
    void SetDeviceSettings(const platform::SimLineSettings& s) override { line_->SetDeviceSettings(s); }
    platform::SimLineSettings HostSettings() const override { return line_->HostSettings(); }
    uint32_t Now() override { return line_->Now(); }
    void After(uint32_t ms, std::function<void()> fn) override { line_->After(ms, std::move(fn)); }

    Config cfg_;
    platform::SimDevice* loader_;
    platform::SimLineEnd* line_ = nullptr;
    std::string text_;
    bool inLoader_ = false;
    std::vector<std::string> commands_;
};

} // namespace sim
