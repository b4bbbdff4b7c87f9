// The process-wide pieces a test installs for its own lifetime: the current
// loop, the dialogs and the timer pool. Declared after the loop and dialogs it
// installs, so that it goes before they do.
#pragma once

#include "events/Timer.h"
#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"

#include <initializer_list>

namespace testsupport
{

// The current loop and, when given, the current dialogs; both cleared again on
// destruction.
class ScopedLoop
{
  public:
    explicit ScopedLoop(platform::MessageLoop* loop, platform::Dialogs* dialogs = nullptr) : dialogs_(dialogs)
    {
        platform::SetCurrentLoop(loop);
        if (dialogs_)
            platform::SetCurrentDialogs(dialogs_);
    }
    ~ScopedLoop()
    {
        if (dialogs_)
            platform::SetCurrentDialogs(nullptr);
        platform::SetCurrentLoop(nullptr);
    }
    ScopedLoop(const ScopedLoop&) = delete;
    ScopedLoop& operator=(const ScopedLoop&) = delete;

  private:
    platform::Dialogs* dialogs_;
};

// As ScopedLoop, and the timer pool is left empty on destruction, so no slot
// keeps pointing at a timer the test has freed.
class ScopedProcessWide : public ScopedLoop
{
  public:
    using ScopedLoop::ScopedLoop;
    ~ScopedProcessWide() { TimerSetup({}); }
    ScopedProcessWide(const ScopedProcessWide&) = delete;
    ScopedProcessWide& operator=(const ScopedProcessWide&) = delete;

    // Lends the pool's slots from these timers, in order.
    void Timers(std::initializer_list<platform::WindowTimer*> timers) { TimerSetup(timers); }
};

} // namespace testsupport
