// A simulated instrument behind a serial line: the command protocol with a
// configurable personality. Bootloaders plug in as further SimDevices: an
// entry command hands the line over to one, and it hands the line back when
// it is done.
#pragma once

#include "platform/SimLine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim
{

class SimInstrument;

// Lines the instrument sends on a command instead of its own answer.
struct Cue {
    std::vector<std::string> lines; // without CR LF
    int times = 0;                  // how often it fires; 0 = every time
};

struct Personality {
    std::string deviceNumber = "21157.000";
    std::string pcbNumber = "22074.001";
    std::string version = "1.20"; // also "X.XX", "Y.YY", "meter,sensor"
    std::string serialNumber = "12345678";
    int generation = 2;                  // answer codes: 2 (23), 3 (203) or 4 (2013) digits
    std::string startCommand = "A.1111"; // opens the update dialogue (without CR LF)
    uint32_t baud = 4800;                // the rate and parity it listens on
    char parity = 'N';
    int stopBits = 1;
    std::string prompt = "!";        // the prompt line
    std::string kalmirVersion;       // answer to A.2100 (2011); none when empty
    bool answersSerialNumber = true; // A.4001 is known
    uint32_t answerDelayMs = 20;     // pause before an answer
    std::map<std::string, Cue> cues; // by command text without CR LF
    // Misbehaviours of real lines and devices.
    bool promptsOnly = false; // every line heard is answered with the prompt, nothing else
    uint32_t noiseMs = 0;     // a burst of random bytes every noiseMs ms (0 = none)
    std::string loaderAck;    // waits in its Lab loader: answers the sync byte 0x80 with this byte
    bool splitLines = false;  // answers leave in pieces split at random points
    uint32_t seed = 1;        // of the random pieces and noise
};

// Reads "key=value" lines (see instrument-sim --help). Returns false and says
// why in error for an unknown key or a bad value.
bool ParsePersonalityLine(const std::string& line, Personality& p, std::string& error);
bool LoadPersonality(const std::string& path, Personality& p, std::string& error);

// "I.<code>#<arg>" in the answer generation of the personality; base is the
// two-digit code (23, 20, 21, 25).
std::string AnswerLine(int generation, int base, const std::string& argument);

// Makes the device that takes over the line after an entry command.
using DeviceFactory = std::function<std::unique_ptr<platform::SimDevice>(SimInstrument& host)>;

class SimInstrument : public platform::SimDevice
{
  public:
    explicit SimInstrument(Personality p = {});
    ~SimInstrument() override;

    Personality& personality() { return p_; }

    // platform::SimDevice
    void Attach(platform::SimLineEnd* line) override;
    void OnReceive(const uint8_t* data, size_t n) override;
    void OnModemLines(bool dtr, bool rts) override;

    // After command (and its prompt, when promptFirst), the device made by
    // factory gets the line.
    void AddEntryCommand(const std::string& command, DeviceFactory factory, bool promptFirst = true);
    // Hands the line over now (also before the first byte: an instrument that
    // starts in its bootloader).
    void HandOver(std::unique_ptr<platform::SimDevice> device);
    // The bootloader is done: the instrument takes the line back at its own
    // settings, outside the update dialogue.
    void HandBack();
    platform::SimDevice* Guest() const { return guest_.get(); }

    // Sends a line (CR LF appended) after the answer delay.
    void SendLine(const std::string& line);
    void SendBytes(const std::string& bytes, uint32_t delayMs);

    // What happened on the line.
    struct Heard {
        std::string line; // without CR LF
        uint32_t baud;    // the host's rate when it arrived
        char parity;
    };
    const std::vector<Heard>& Received() const { return received_; }
    const std::vector<std::string>& Sent() const { return sent_; }
    const std::vector<std::string>& ClockLines() const { return clockLines_; }
    const std::vector<std::string>& PressureLines() const { return pressureLines_; }
    bool InUpdateDialogue() const { return session_; }
    // Commands received, in order (without CR LF), for quick checks.
    std::vector<std::string> Commands() const;
    // Hook for every line received or sent (direction 'R' or 'S').
    std::function<void(char direction, const std::string& line)> OnLine;

  private:
    void HandleLine(const std::string& line);
    uint32_t Random();
    void Noise();
    bool FireCue(const std::string& command);
    std::string DefaultAnswer(const std::string& command, bool& known);
    void ApplySettings();

    Personality p_;
    platform::SimLineEnd* line_ = nullptr;
    std::string pending_;
    bool session_ = false;
    std::map<std::string, int> cueCount_;
    struct Entry {
        DeviceFactory factory;
        bool promptFirst;
    };
    std::map<std::string, Entry> entries_;
    std::unique_ptr<platform::SimDevice> guest_;
    std::unique_ptr<platform::SimDevice> retired_;
    std::vector<Heard> received_;
    std::vector<std::string> sent_;
    std::vector<std::string> clockLines_;
    std::vector<std::string> pressureLines_;
    uint32_t random_ = 1;
    bool noiseRunning_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A device that answers byte patterns with fixed replies: a bootloader as the
// search sees it (a probe answered with an identification frame or an
// acknowledge byte).
class ProbeResponder : public platform::SimDevice
{
  public:
    ProbeResponder(platform::SimLineSettings settings, std::map<std::string, std::string> replies);
    void Attach(platform::SimLineEnd* line) override;
    void OnReceive(const uint8_t* data, size_t n) override;
    const std::string& Heard() const { return heard_; }

  private:
    platform::SimLineSettings settings_;
    std::map<std::string, std::string> replies_;
    platform::SimLineEnd* line_ = nullptr;
    std::string heard_;
    size_t scanned_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// An identification frame as a bootloader sends it: marker, separator, text,
// end byte, 0x16. marker is "h00h", "h11h" or "h,,h".
std::string BootFrame(const std::string& marker, const std::string& text);

} // namespace sim
