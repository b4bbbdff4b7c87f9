#include "comport/Delay.h"

#include "platform/MessageLoop.h"

TDelay::TDelay(void*) {}

void TDelay::SetDividend(long value)
{
    dividend_ = value < 1 ? 1 : static_cast<int32_t>(value);
}

void TDelay::DelayTime(long ms, bool processMessages)
{
    if (!enable_)
        return;
    const uint32_t duration = ms <= 0 ? 0 : static_cast<uint32_t>(ms / dividend_);
    platform::MessageLoop& loop = platform::CurrentLoop();
    const uint32_t start = loop.TickCount();
    if (!processMessages) {
        if (duration)
            loop.Sleep(duration);
        return;
    }
    for (;;) {
        loop.ProcessMessages();
        // Elapsed time in modular arithmetic: a wrap of the counter is harmless.
        const uint32_t elapsed = loop.TickCount() - start;
        if (elapsed >= duration)
            return;
        loop.WaitMessage(duration - elapsed);
    }
}
