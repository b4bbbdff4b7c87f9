// The instrument's side of the hex-line transfer. Its firmware takes the
// baud command "A.1301#<code>" (3: 9600, 7: 115200; answered with the prompt
// at the new rate) and "A.9000", which starts its loader: answer 264 with the
// loader's name, then the loader listens at 9600 baud. The loader answers
// "A.1000" with answer 35, takes the announcement "A.1260#...of!<n> bytes,..."
// and the data lines "A.1261#<len>,<crc>,<hex>", checks each (length, CRC,
// hex digits) and asks for a bad one again with answer 263 text 2; the end
// line "A.1262#QK47,<n>,<crc>,<seconds>" is checked against all it received
// (answer 263 text 3 when it differs), "A.1263" writes the image, and the
// baud command with code 3 ends the job: the instrument restarts with the new
// firmware. Every accepted step is answered with the prompt.
#pragma once

#include "platform/SimLine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim
{

class SimInstrument;

class EfmReceiver : public platform::SimDevice
{
  public:
    struct Config {
        platform::SimLineSettings firmware{9600, 'N', 8, 1}; // its rate before the job
        std::string prompt = "!";
        std::string loaderName = "EFM-Loader 2.04"; // text of answer 264
        uint32_t answerDelayMs = 20;                // pause before each answer
        uint32_t baudSwitchMs = 1000;               // a baud command: the prompt after this, at the new rate
        uint32_t loaderStartMs = 200;               // A.9000: answer 264 after this
        uint32_t restartMs = 3000;                  // after the job: the new firmware prompts after this
        size_t capacity = 1500000;                  // the image area
        // The new firmware's version: the text behind this marker (and one
        // byte) in the received image; empty: the version stays.
        std::string versionMarker;

        // Faults. Data line k (1-based) is answered with 263 text 2 this many
        // times (-1: always) before it is taken.
        int repeatLine = 0;
        int repeatTimes = 1;
        // From data line k on, or from the first command starting with
        // silentFrom on, nothing is answered.
        int silentLine = 0;
        std::string silentFrom;
        // The end line is answered with 263 text 3 even when it matches.
        bool refuseChecksum = false;
    };

    EfmReceiver();
    explicit EfmReceiver(Config config);
    ~EfmReceiver() override;

    Config& config() { return cfg_; }

    // platform::SimDevice. Alone on a line it starts at config().firmware.
    void Attach(platform::SimLineEnd* line) override;
    void OnReceive(const uint8_t* data, size_t n) override;

    // The operator switches the instrument off and on: a job broken off
    // leaves nothing behind, the firmware (the new one when "A.1263" wrote
    // it) listens at its own settings again.
    void PowerCycle();

    // What the instrument holds: the image of the last job that reached
    // "A.1263" after a matching end line (its announced length).
    const std::vector<uint8_t>& Image() const { return image_; }
    // The image being received (also when the job broke off).
    const std::vector<uint8_t>& Received() const { return received_; }
    size_t Announced() const { return announced_; }
    uint32_t TimeStamp() const { return timeStamp_; }
    bool ChecksumMatched() const { return checked_; }
    int Jobs() const { return jobs_; } // jobs that ended with the new firmware
    int RepeatRequests() const { return repeats_; }
    int DataLines() const { return dataLines_; } // data lines taken
    uint32_t Baud() const;
    // Every line received, without CR LF.
    const std::vector<std::string>& Commands() const { return commands_; }
    // The line as it is received (for a test's transcript).
    std::function<void(const std::string& line)> OnLine;

    // Called with the image when "A.1263" writes it.
    std::function<void(const std::vector<uint8_t>& image)> OnImage;
    // Called when a job has ended with the new firmware (after restartMs).
    std::function<void(EfmReceiver&)> OnRestart;

  private:
    enum class State { Firmware, Loader, Done };
    void Line(const std::string& line);
    void FirmwareLine(const std::string& line);
    void LoaderLine(const std::string& line);
    void TakeDataLine(const std::string& args);
    void TakeEndLine(const std::string& args);
    void Answer(const std::string& text, uint32_t delayMs);
    void AnswerAt(const std::string& text, uint32_t delayMs, const platform::SimLineSettings& settings);
    void SwitchBaud(int code, bool thenRestart);
    platform::SimLineSettings Settings(uint32_t baud) const;

    Config cfg_;
    platform::SimLineEnd* line_ = nullptr;
    State state_ = State::Firmware;
    std::string text_;
    bool silent_ = false;
    size_t announced_ = 0;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> image_;
    bool checked_ = false;
    bool written_ = false;
    uint32_t timeStamp_ = 0;
    int jobs_ = 0;
    int repeats_ = 0;
    int dataLines_ = 0;
    int lineNumber_ = 0;    // data lines seen in this job, repeats not counted
    int repeatsOfLine_ = 0; // 263/2 given for the line now expected
    std::vector<std::string> commands_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Installs the receiver on the instrument: "A.5004" (prompted at the
// instrument's settings) hands the line to it; the job's end hands it back,
// the instrument listening at 9600 baud with the new version and prompting
// as its restarted firmware does. The receiver must outlive the instrument.
void AddEfmReceiver(SimInstrument& instrument, EfmReceiver& receiver);

} // namespace sim
