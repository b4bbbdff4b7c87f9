// The terminal Basic-Loader of an instrument's second processor: at 19200
// baud it prints its prompts, erases the segment the instrument chose, takes
// a Motorola S-record file as plain text, checks every record and writes
// the data into its flash. A bad record gets "S-Record defect!" and the
// loader takes nothing more; the end record gets the "programmed" prompt.
#pragma once

#include "sim/SimInstrument.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim
{

struct BasicLoaderConfig {
    char segment = '0'; // the instrument's answer 208: '0' high segment, else low
    // Flash windows of the two segments; a record outside its window is refused.
    uint32_t highBase = 0x80000;
    uint32_t highSize = 0x80000;
    uint32_t lowBase = 0x00000;
    uint32_t lowSize = 0x80000;
    std::string version = "1.02";
    uint32_t startMs = 300;   // from the hand-over to the first prompt
    uint32_t eraseMs = 800;   // erasing the segment
    uint32_t programMs = 200; // from the end record to the "programmed" prompt
    // Faults: say nothing at all; report record n (1-based) as defective.
    bool silent = false;
    int defectAtRecord = 0;
};

// What the loader did, kept beyond the terminal object (the instrument
// makes a new one for every hand-over).
struct BasicLoaderState {
    std::map<uint32_t, uint8_t> flash; // programmed bytes; the rest reads 0xFF
    int records = 0;                   // records taken
    int dataRecords = 0;               // S1, S2 and S3 records among them
    int runs = 0;                      // hand-overs
    bool programmed = false;           // the end record came after good records only
    bool defect = false;
    std::string defectReason;
    size_t bytesReceived = 0;
    uint8_t Get(uint32_t address) const
    {
        const auto it = flash.find(address);
        return it == flash.end() ? 0xFF : it->second;
    }
};

class BasicLoaderTerminal : public platform::SimDevice
{
  public:
    static constexpr size_t kMaxLine = 600; // longer is line noise, not a record

    BasicLoaderTerminal(BasicLoaderConfig config, std::shared_ptr<BasicLoaderState> state);
    void Attach(platform::SimLineEnd* line) override;
    void OnReceive(const uint8_t* data, size_t n) override;

  private:
    enum class Phase { Starting, Waiting, Done, Refused };
    void Print(const std::string& text, uint32_t delayMs);
    void Line(const std::string& line);
    bool Take(const std::string& line, bool& end, std::string& why);
    void Refuse(const std::string& why);

    BasicLoaderConfig config_;
    std::shared_ptr<BasicLoaderState> state_;
    platform::SimLineEnd* line_ = nullptr;
    Phase phase_ = Phase::Starting;
    std::string pending_;
    bool overlong_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The instrument side: "A.2005" (start the sensor processor's update) is
// answered with the segment (I.208#<segment>) and a prompt; "A.1220" then
// hands the line to a Basic-Loader terminal that keeps its flash in state.
void AddBasicLoader(SimInstrument& instrument, const BasicLoaderConfig& config,
                    std::shared_ptr<BasicLoaderState> state);

} // namespace sim
