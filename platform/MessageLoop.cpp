/*
 * Holds the one loop pointer that CurrentLoop returns and ties timers and targets to a loop: each
 * timer reports interval and enable changes to it, and a destroyed timer or target has its queued
 * items dropped.
 */
#include "platform/MessageLoop.h"

#include <ctime>
#include <stdexcept>

namespace platform
{

namespace
{
MessageLoop* g_loop = nullptr;
}

MessageLoop& CurrentLoop()
{
    if (!g_loop)
        throw std::logic_error("no message loop set up on this thread");
    return *g_loop;
}

MessageLoop* CurrentLoopOrNull()
{
    return g_loop;
}
void SetCurrentLoop(MessageLoop* loop)
{
    g_loop = loop;
}

MessageTarget::~MessageTarget()
{
    if (g_loop)
        g_loop->TargetDestroyed(this);
}

// A null loop falls back to CurrentLoop, which throws unless SetCurrentLoop ran first.
WindowTimer::WindowTimer(MessageLoop* loop) : loop_(loop ? loop : &CurrentLoop()) {}

WindowTimer::~WindowTimer()
{
    loop_->TimerDestroyed(this);
}

void WindowTimer::SetInterval(uint32_t ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    if (enabled_)
        loop_->TimerChanged(this);
}

void WindowTimer::SetEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    loop_->TimerChanged(this);
}

double LocalDateTimeNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Days from 1899-12-30 to 1970-01-01 are 25569.
    std::tm utcAsLocal = local;
    // timegm reads the local fields as if they were UTC, giving local seconds; local noon on
    // 1970-01-02 is 129600 s, so 1.5 days, so 25570.5.
    const double daysSinceEpoch = static_cast<double>(timegm(&utcAsLocal)) / 86400.0;
    return 25569.0 + daysSinceEpoch;
}

} // namespace platform
