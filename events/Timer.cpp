/*
 * Lends numbered slots over a fixed list of window timers stored by TimerSetup; slot n drives the
 * n-th stored timer, and a tick of an enabled timer becomes an EV_TIMER record carrying the
 * timer's Tag.
 */
#include "events/Timer.h"

#include "events/Events.h"

namespace
{

platform::WindowTimer* g_timers[kMaxPoolTimers] = {};
// Indexed by slot, which starts at 1, so entry 0 stays unused and the array has one more entry
// than g_timers.
bool g_inUse[kMaxPoolTimers + 1] = {};
int g_count = 0;

bool ValidSlot(int slot)
{
    return slot >= 1 && slot <= g_count;
}

} // namespace

void TimerSetup(std::initializer_list<platform::WindowTimer*> timers)
{
    g_count = 0;
    for (platform::WindowTimer* t : timers) {
        if (g_count == kMaxPoolTimers)
            break;
        g_timers[g_count++] = t;
    }
    for (bool& b : g_inUse)
        b = false;
}

int TimerStart(int ms)
{
    if (g_count == 0)
        return 0;
    int slot = 1;
    // The scan stops at the last slot whether or not it is free: with five timers and slots 1 to 4
    // lent, slot 5 is lent again.
    while (slot < g_count && g_inUse[slot])
        ++slot;
    g_inUse[slot] = true;
    platform::WindowTimer* t = g_timers[slot - 1];
    t->SetInterval(static_cast<uint32_t>(ms < 1 ? 1 : ms));
    // A re-lent last slot that was still running starts a full new interval.
    t->SetEnabled(false);
    t->SetEnabled(true);
    return slot;
}

int TimerStop(int slot)
{
    if (ValidSlot(slot)) {
        g_inUse[slot] = false;
        g_timers[slot - 1]->SetEnabled(false);
    }
    return 0;
}

void TimerRestart(int slot)
{
    if (!ValidSlot(slot) || !g_inUse[slot])
        return;
    platform::WindowTimer* t = g_timers[slot - 1];
    t->SetEnabled(false);
    t->SetEnabled(true);
}

bool TimerInUse(int slot)
{
    return ValidSlot(slot) && g_inUse[slot];
}

bool TimerTickToEvent(TEvents* events, platform::WindowTimer* timer)
{
    if (!timer->Enabled())
        return false;
    PostTimer(events, timer->Tag, 0);
    return true;
}
