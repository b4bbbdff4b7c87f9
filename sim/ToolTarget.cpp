#include "sim/ToolTarget.h"

#include <fstream>
#include <sstream>

namespace sim {

ToolTarget::ToolTarget(SimInstrument& instrument, platform::SimLineEnd& line, std::string recordPath)
    : instrument_(instrument), line_(line), recordPath_(std::move(recordPath))
{
    // Every command heard keeps the instrument watching for a while: a
    // loader program runs after the instrument has been told to expect it.
    auto previous = instrument_.OnLine;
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

void ToolTarget::Arm(uint32_t windowMs)
{
    pollsLeft_ = windowMs / kPollMs;
    if (!polling_) {
        polling_ = true;
        line_.After(kPollMs, [this] { Poll(); });
    }
}

void ToolTarget::Poll()
{
    Check(true);
    if (pollsLeft_ > 0 && --pollsLeft_ > 0) {
        line_.After(kPollMs, [this] { Poll(); });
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
        line_.After(kPromptAfterMs, [this] { instrument_.SendLine(instrument_.personality().prompt); });
}

} // namespace sim
