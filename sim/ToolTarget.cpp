#include "sim/ToolTarget.h"

#include <fstream>
#include <sstream>

namespace sim
{

ToolTarget::ToolTarget(SimInstrument& instrument, platform::SimLineEnd& line, std::string recordPath)
    : instrument_(instrument), line_(line), recordPath_(std::move(recordPath))
{
    // Every command heard keeps the instrument watching for a while: a
    // loader program runs after the instrument has been told to expect it.
    previousHook_ = instrument_.OnLine;
    auto previous = previousHook_;
    instrument_.OnLine = [this, previous](char direction, const std::string& text) {
        if (previous)
            previous(direction, text);
        if (direction == 'R') {
            // A run that ended while nobody asked: the instrument answers
            // with its new version and needs no restart prompt.
            Check(false);
            Arm(kWatchMs);
        }
    };
}

ToolTarget::~ToolTarget()
{
    *alive_ = false;
    instrument_.OnLine = previousHook_;
}

void ToolTarget::Arm(uint32_t windowMs)
{
    pollsLeft_ = windowMs / kPollMs;
    if (!polling_) {
        polling_ = true;
        Schedule(kPollMs, [this] { Poll(); });
    }
}

void ToolTarget::Schedule(uint32_t ms, std::function<void()> fn)
{
    std::weak_ptr<bool> alive = alive_;
    line_.After(ms, [alive, fn] {
        if (auto a = alive.lock(); a && *a)
            fn();
    });
}

void ToolTarget::Poll()
{
    Check(true);
    if (pollsLeft_ > 0 && --pollsLeft_ > 0) {
        Schedule(kPollMs, [this] { Poll(); });
    } else {
        polling_ = false;
    }
}

void ToolTarget::Check(bool promptWhenFresh)
{
    std::ifstream in(recordPath_);
    std::string text;
    std::vector<std::string> lines;
    while (std::getline(in, text))
        if (!text.empty())
            lines.push_back(text);
    bool fresh = false;
    for (; seenLines_ < lines.size(); ++seenLines_) {
        std::istringstream fields(lines[seenLines_]);
        std::string file, version;
        fields >> file >> version;
        lastFile_ = file;
        if (!version.empty())
            instrument_.personality().version = version;
        ++runs_;
        fresh = true;
    }
    if (fresh && promptWhenFresh)
        Schedule(kPromptAfterMs, [this] { instrument_.SendLine(instrument_.personality().prompt); });
}

} // namespace sim
