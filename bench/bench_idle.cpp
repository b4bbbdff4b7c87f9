// CPU time over wall time of a real-time pause and of an idle loop with five
// armed timers. Both should stay near zero: nothing may spin.
#include "comport/Delay.h"
#include "platform/RealMessageLoop.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <class F>
double CpuShare(F&& body)
{
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    body();
    const double cpu = CpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return 100.0 * cpu / wall;
}

} // namespace

int main()
{
    platform::RealMessageLoop loop;
    platform::SetCurrentLoop(&loop);

    TDelay wait;
    wait.SetEnable(true);
    const double delayShare = CpuShare([&] { wait.DelayTime(2000, true); });
    std::printf("DelayTime(2000, true): CPU/wall = %.3f %% (target < 2 %%)\n", delayShare);

    std::unique_ptr<platform::WindowTimer> timers[5];
    int ticks = 0;
    for (int i = 0; i < 5; ++i) {
        timers[i] = std::make_unique<platform::WindowTimer>(&loop);
        timers[i]->SetInterval(static_cast<uint32_t>(300 + 100 * i));
        timers[i]->OnTimer = [&](platform::WindowTimer*) { ++ticks; };
        timers[i]->SetEnabled(true);
    }
    const double idleShare = CpuShare([&] {
        const uint32_t end = loop.TickCount() + 3000;
        while (static_cast<int32_t>(end - loop.TickCount()) > 0) {
            loop.ProcessMessages();
            loop.WaitMessage(end - loop.TickCount());
        }
    });
    std::printf("idle loop, 5 armed timers, 3 s: CPU/wall = %.3f %% (%d ticks; target < 2 %%)\n", idleShare, ticks);
    platform::SetCurrentLoop(nullptr);
    return (delayShare < 2.0 && idleShare < 2.0) ? 0 : 1;
}
