// CPU time over wall time of a real-time pause and of an idle loop with five
// armed timers. Both should stay near zero: nothing may spin.
#include "bench/BenchUtil.h"
#include "comport/Delay.h"
#include "platform/RealMessageLoop.h"

#include <cstdio>
#include <memory>

using bench::CpuShare;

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
    const double idleShare = CpuShare([&] { bench::RunLoopFor(loop, 3000); });
    std::printf("idle loop, 5 armed timers, 3 s: CPU/wall = %.3f %% (%d ticks; target < 2 %%)\n", idleShare, ticks);
    platform::SetCurrentLoop(nullptr);
    return (delayShare < 2.0 && idleShare < 2.0) ? 0 : 1;
}
