/*
 * Pauses ms / Dividend milliseconds on the current loop, either sleeping or handling messages
 * until the time is up, and tells the observer each non-zero length at the start and 0 at the end.
 */
#include "comport/Delay.h"

#include "platform/MessageLoop.h"

namespace
{
std::function<void(uint32_t)> g_delayObserver;
} // namespace

void SetDelayObserver(std::function<void(uint32_t ms)> observer)
{
    g_delayObserver = std::move(observer);
}

TDelay::TDelay(void*) {}

void TDelay::SetDividend(long value)
{
    // Values below 1 become 1, so the division in DelayTime never divides by zero; 0 and -5 both
    // give 1.
    dividend_ = value < 1 ? 1 : static_cast<int32_t>(value);
}

void TDelay::DelayTime(long ms, bool processMessages)
{
    if (!enable_)
        return;
    // Integer division: 1000 ms with Dividend 4 pauses 250 ms, while 3 ms gives 0, which skips the
    // observer and, with messages, handles them once and returns.
    const uint32_t duration = ms <= 0 ? 0 : static_cast<uint32_t>(ms / dividend_);
    platform::MessageLoop& loop = platform::CurrentLoop();
    const uint32_t start = loop.TickCount();
    if (g_delayObserver && duration)
        g_delayObserver(duration);
    if (!processMessages) {
        if (duration)
            loop.Sleep(duration);
        if (g_delayObserver && duration)
            g_delayObserver(0);
        return;
    }
    for (;;) {
        loop.ProcessMessages();
        // Elapsed time in modular arithmetic: a wrap of the counter is harmless.
        const uint32_t elapsed = loop.TickCount() - start;
        if (elapsed >= duration)
            break;
        loop.WaitMessage(duration - elapsed);
    }
    if (g_delayObserver && duration)
        g_delayObserver(0);
}
