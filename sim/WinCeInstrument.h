// The WinCE side of a simulated instrument: after "A.1300#<rate>" it takes
// the line, changes its rate and answers at the new one; it receives file
// announcements ("A.1201#" / "A.1205#" name,date,size), data blocks
// ("D.<n>,<check>#" and n raw bytes, checked against their length and CRC-8
// check character, asked for again with "I.261#2" when wrong), the end of a
// file ("A.1202") and of the list ("A.1203"), and keeps every file it
// received. The clock line after the copy ends its part: it prompts (the
// new software is running) and hands the line back.
#pragma once

#include "platform/SimLine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim
{

class SimInstrument;

struct WinCeFile {
    std::string name;
    uint32_t date = 0;
    uint32_t size = 0;
    std::string data;
};

// What the instrument holds and how it misbehaves; outlives the line's
// hand-overs (the test or instrument-sim owns it).
struct WinCeStore {
    std::map<std::string, WinCeFile> files; // by announced name
    std::vector<std::string> order;         // names in the order they were completed
    std::vector<std::string> lines;         // every text line it heard while it had the line
    std::string saveDir;                    // when set, completed files are written below it too

    // Behaviour.
    uint32_t switchAnswerMs = 2100; // the answer to a rate change, sent at the new rate
    uint32_t blockGapMs = 300;      // an unfinished block after this much quiet is asked for again
    uint32_t fallBackMs = 10000;    // quiet at a changed rate: back to its own rate
    bool skipSame = true;           // "A.1201#" of a file held with that date and size: "I.260#"

    // Faults. Blocks are counted over the store's life from 1 (accepted ones).
    int repeatBlock = 0; // ask for this block again ...
    int repeatTimes = 1; // ... this many times
    int silentBlock = 0; // no answer to this block (once)

    // Counters.
    int blocksAccepted = 0;
    int repeatsAsked = 0; // by fault or check
    int badBlocks = 0;    // wrong length or check character
    int skipped = 0;      // files answered with 260

    // Runtime state of the faults.
    int repeatsDone = 0;
    bool silenced = false;
};

// Rates it accepts in "A.1300#".
bool WinCeRateKnown(uint32_t baud);
// Its own CRC-8 check character of a block (polynomial 0x1D, start 0xFF;
// 0 -> 1, 'D', ',' and '#' raised by one).
uint8_t WinCeCheckCharacter(const std::string& bytes);

class WinCeInstrument : public platform::SimDevice
{
  public:
    // enterBaud: the rate of the "A.1300#" that handed it the line.
    WinCeInstrument(SimInstrument& host, WinCeStore& store, uint32_t enterBaud);
    void Attach(platform::SimLineEnd* line) override;
    void OnReceive(const uint8_t* data, size_t n) override;

  private:
    enum class State { Text, Length, Check, Hash, Data, Discard };
    void Feed(uint8_t b);
    void HandleLine(const std::string& line);
    void Answer(const std::string& line);
    void SwitchTo(uint32_t baud);
    void Announce(const std::string& line, bool compareCopy);
    void EndOfFile();
    void BlockDone();
    void AskAgain();
    void ArmWatch();
    void Watch();
    bool Saved(const WinCeFile& f);

    SimInstrument& host_;
    WinCeStore& store_;
    platform::SimLineEnd* line_ = nullptr;
    uint32_t baseBaud_;
    uint32_t enterBaud_;
    State state_ = State::Text;
    std::string text_;
    uint32_t blockLength_ = 0;
    uint8_t check_ = 0;
    std::string block_;
    bool open_ = false;
    WinCeFile current_;
    uint32_t lastByteMs_ = 0;
    bool watching_ = false;
    bool handedBack_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "A.1300#<rate>" for every known rate hands the instrument's line to a
// WinCeInstrument on store.
void AddWinCe(SimInstrument& instrument, WinCeStore& store);

} // namespace sim
