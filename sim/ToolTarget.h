// The instrument as the external loader programs see it. A loader program
// stand-in (tests, demo) leaves one line per successful run in a record file:
// "<file> <new version>". While armed, the instrument looks at the record
// every half second of line time (for a minute after each command it heard);
// a new line gives it the new version and, once the host has had time to take
// its port back, the prompt it sends after its restart.
#pragma once

#include "sim/SimInstrument.h"

#include <functional>
#include <memory>
#include <string>

namespace sim
{

class ToolTarget
{
  public:
    static constexpr uint32_t kPollMs = 500;
    static constexpr uint32_t kPromptAfterMs = 3000;
    static constexpr uint32_t kWatchMs = 60000; // after each command heard

    ToolTarget(SimInstrument& instrument, platform::SimLineEnd& line, std::string recordPath);
    ~ToolTarget(); // gives the instrument its earlier line hook back
    ToolTarget(const ToolTarget&) = delete;
    ToolTarget& operator=(const ToolTarget&) = delete;

    // Looks for new records for the next windowMs of line time.
    void Arm(uint32_t windowMs = 120000);
    int Runs() const { return runs_; }
    const std::string& LastFile() const { return lastFile_; }

  private:
    void Poll();
    void Check(bool promptWhenFresh);
    void Schedule(uint32_t ms, std::function<void()> fn);

    SimInstrument& instrument_;
    platform::SimLineEnd& line_;
    std::string recordPath_;
    size_t seenLines_ = 0;
    uint32_t pollsLeft_ = 0;
    bool polling_ = false;
    int runs_ = 0;
    std::string lastFile_;
    std::function<void(char, const std::string&)> previousHook_;
    // Calls scheduled on the line may come after this object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sim
