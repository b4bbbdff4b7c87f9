// Pieces every test of the whole window shares: recorded message boxes,
// a device that stays silent, the current loop and dialogs set up and
// cleared, and the log text.
#pragma once

#include "app/UpdateMain.h"
#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"
#include "platform/PortTable.h"
#include "platform/SimLine.h"
#include "tests/support/ProcessWide.h"

#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{

struct Box {
    std::string text, caption;
    platform::MsgButtons buttons;
    platform::MsgIcon icon;
};

class RecordingDialogs : public platform::Dialogs
{
  public:
    std::vector<Box> boxes;
    std::deque<int> answers;       // for Yes/No boxes; No when used up
    std::deque<std::string> files; // OpenFile answers; cancel when used up
    std::string lastInitialDir;
    std::function<void(const Box&)> onShow; // called while the box is up
    int MessageBox(const std::string& text, const std::string& caption, platform::MsgButtons buttons,
                   platform::MsgIcon icon) override
    {
        boxes.push_back({text, caption, buttons, icon});
        if (onShow)
            onShow(boxes.back());
        if (buttons == platform::MsgButtons::Ok)
            return platform::IdOk;
        if (answers.empty())
            return platform::IdNo;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    bool OpenFile(const std::string& initialDir, std::string& chosen) override
    {
        lastInitialDir = initialDir;
        if (files.empty())
            return false;
        chosen = files.front();
        files.pop_front();
        return true;
    }
};

// A device that takes whatever it gets and says nothing.
class SilentDevice : public platform::SimDevice
{
  public:
    void Attach(platform::SimLineEnd*) override {}
    void OnReceive(const uint8_t*, size_t) override {}
};

// The window's loop and dialogs for one test, no program-files locations
// from the environment that runs the tests, and on the way out no port table
// the test set and an empty timer pool.
class ScopedApp : public ScopedProcessWide
{
  public:
    ScopedApp(platform::MessageLoop& loop, platform::Dialogs& dialogs) : ScopedProcessWide(&loop, &dialogs)
    {
        ::unsetenv("ProgramFiles");
        ::unsetenv("PUBLIC");
    }
    ~ScopedApp() { platform::SetPortTableOverride(std::nullopt); }
    // As if this scope ended and a new one began on the same loop and dialogs.
    void Renew()
    {
        platform::SetPortTableOverride(std::nullopt);
        TimerSetup({});
        ::unsetenv("ProgramFiles");
        ::unsetenv("PUBLIC");
    }
    ScopedApp(const ScopedApp&) = delete;
    ScopedApp& operator=(const ScopedApp&) = delete;
};

// The log window's lines, each ended by a line feed.
inline std::string MemoText(const TUpdateForm& form)
{
    std::string all;
    for (int i = 0; i < form.UpdateMemo.Lines.Count(); ++i)
        all += form.UpdateMemo.Lines[i] + "\n";
    return all;
}

} // namespace testsupport
