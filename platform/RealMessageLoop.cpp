/*
 * Runs the real-time loop on a steady clock counted from construction. WaitMessage holds the queue
 * mutex and returns once work is queued, timers come due or the caller's time-out passes. Until
 * then it sleeps on the condition variable until the next timer or the time-out, whichever comes
 * first.
 */
#include "platform/RealMessageLoop.h"

#include <algorithm>
#include <thread>

namespace platform
{

RealMessageLoop::RealMessageLoop() : start_(std::chrono::steady_clock::now()) {}

uint32_t RealMessageLoop::TickCount()
{
    // Milliseconds since construction, truncated to 32 bits, so the count wraps after about 49.7
    // days.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    return static_cast<uint32_t>(ms.count());
}

void RealMessageLoop::WaitMessage(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const uint32_t begin = TickCount();
    for (;;) {
        if (HasWorkLocked())
            return;
        const uint32_t now = TickCount();
        uint32_t wait = QueueDueTimersLocked(now);
        if (HasWorkLocked())
            return;
        if (timeoutMs != kInfinite) {
            // Unsigned subtraction keeps the elapsed time right even when the tick count wraps
            // between begin and now.
            const uint32_t spent = now - begin;
            if (spent >= timeoutMs)
                return;
            wait = std::min(wait, timeoutMs - spent);
        }
        if (wait == kInfinite)
            wake_.wait(lock);
        else
            wake_.wait_for(lock, std::chrono::milliseconds(wait));
    }
}

void RealMessageLoop::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
