// The pool of software-timer slots over the main window's Timer1..Timer5.
// Slot n uses the n-th timer; expiry arrives as EV_TIMER with Code = slot.
#pragma once

#include "platform/MessageLoop.h"

#include <initializer_list>

class TEvents;

constexpr int kMaxPoolTimers = 20;

// Stores the timers in order and frees every slot.
void TimerSetup(std::initializer_list<platform::WindowTimer*> timers);
// Lends a slot (the last one when all others are lent) armed with ms.
// Returns 0 when the pool has no timers.
int TimerStart(int ms);
// Frees and stops the slot; always returns 0 so callers write slot = TimerStop(slot).
int TimerStop(int slot);
// Starts a full interval anew on a lent slot.
void TimerRestart(int slot);
bool TimerInUse(int slot);

// The tick of a pool timer: posts its EV_TIMER unless the timer was stopped
// while the tick waited. Returns true when a record was posted (the caller
// then drains the queue).
bool TimerTickToEvent(TEvents* events, platform::WindowTimer* timer);
