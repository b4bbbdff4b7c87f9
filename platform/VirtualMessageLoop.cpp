/*
 * Runs a queue loop on a virtual clock, with a wrapping 32-bit tick_ and a 64-bit elapsed_ that
 * only WaitMessage and Sleep move forward, always together. ScheduleAt turns a target tick into a
 * due elapsed value and keeps calls in a map ordered by (due, sequence). Once a call falls due it
 * is pushed onto the inherited queue as an ordinary item. When nothing is ready, WaitMessage jumps
 * the clock to the nearest of the timer step, the next scheduled call and the time-out, and throws
 * StuckLoopError when all three are infinite. Advance and RunUntil alternate ProcessMessages and
 * WaitMessage.
 */
#include "platform/VirtualMessageLoop.h"

#include <algorithm>

namespace platform
{

VirtualMessageLoop::VirtualMessageLoop(uint32_t startTick, double startDateTime)
    : tick_(startTick), startDateTime_(startDateTime)
{
}

uint32_t VirtualMessageLoop::TickCount()
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    return tick_;
}

double VirtualMessageLoop::LocalDateTime()
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    // Adds elapsed time in days to the start value: 43200000 ms elapsed adds 0.5.
    return startDateTime_ + static_cast<double>(elapsed_) / 86400000.0;
}

void VirtualMessageLoop::ScheduleAt(uint32_t tick, std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The signed difference copes with tick wrap: tick_ 0xFFFFFFF0 and tick 0x10 give 32. A tick
    // already passed comes out negative and is clamped to 0, so the call is due at once.
    const int32_t in = static_cast<int32_t>(tick - tick_);
    const uint64_t due = elapsed_ + static_cast<uint64_t>(std::max<int32_t>(0, in));
    // scheduleSeq_ breaks ties, so calls due at the same elapsed value run in the order they were
    // scheduled.
    scheduled_.emplace(std::make_pair(due, scheduleSeq_++), std::move(fn));
}

uint32_t VirtualMessageLoop::NextScheduledInLocked() const
{
    if (scheduled_.empty())
        return kInfinite;
    const uint64_t due = scheduled_.begin()->first.first;
    // The wait is capped at kInfinite - 1 so that a far-off call never reads as "nothing
    // scheduled".
    return due <= elapsed_ ? 0 : static_cast<uint32_t>(std::min<uint64_t>(due - elapsed_, kInfinite - 1));
}

void VirtualMessageLoop::RunDueScheduledLocked()
{
    // Scheduled calls become ordinary posted calls once due, so they run in
    // the next pass like any other message.
    while (!scheduled_.empty() && scheduled_.begin()->first.first <= elapsed_) {
        Item item;
        item.fn = std::move(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
        PushLocked(std::move(item));
    }
}

void VirtualMessageLoop::WaitMessage(uint32_t timeoutMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    RunDueScheduledLocked();
    if (HasWorkLocked())
        return;
    // The return value is the first bound on how far the clock may jump.
    uint32_t step = QueueDueTimersLocked(tick_);
    if (HasWorkLocked())
        return;
    step = std::min(step, NextScheduledInLocked());
    step = std::min(step, timeoutMs);
    // With no bound at all, no event can ever arrive, so this throws instead of hanging.
    if (step == kInfinite)
        throw StuckLoopError("virtual loop: waiting for a message that can never come "
                             "(no timer armed, nothing scheduled, no time-out)");
    {
        std::lock_guard<std::mutex> clock(clockMutex_);
        tick_ += step;
        elapsed_ += step;
    }
    // Whatever the jump made due is queued here, so the caller's next ProcessMessages runs it.
    RunDueScheduledLocked();
    QueueDueTimersLocked(tick_);
}

void VirtualMessageLoop::Sleep(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    {
        std::lock_guard<std::mutex> clock(clockMutex_);
        tick_ += ms;
        elapsed_ += ms;
    }
    RunDueScheduledLocked();
}

void VirtualMessageLoop::Advance(uint32_t ms)
{
    // Each wait is capped at the time left. For example, with elapsed 100 and ms 50, end is 150,
    // and at now 120 the clock moves by at most 30, so it never passes end.
    const uint64_t end = elapsed_ + ms;
    for (;;) {
        ProcessMessages();
        uint64_t now;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            now = elapsed_;
            // Pending work is processed before time moves on.
            if (HasWorkLocked())
                continue;
        }
        if (now >= end)
            break;
        WaitMessage(static_cast<uint32_t>(end - now));
    }
}

void VirtualMessageLoop::RunUntil(const std::function<bool()>& pred, uint32_t limitMs)
{
    const uint64_t end = elapsed_ + limitMs;
    while (!pred()) {
        if (elapsed_ >= end)
            throw StuckLoopError("virtual loop: condition not reached within " + std::to_string(limitMs) +
                                 " ms of virtual time");
        ProcessMessages();
        if (pred())
            return;
        // Nothing that could ever wake the loop is a failure now, not after the limit.
        WaitMessage(kInfinite);
    }
}

} // namespace platform
