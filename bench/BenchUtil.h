// Measuring helpers shared by the benchmarks.
#pragma once

#include "platform/MessageLoop.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace bench
{

inline double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time of this process while body runs, in percent of the wall time.
template <class F> double CpuShare(F&& body)
{
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    body();
    const double cpu = CpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return 100.0 * cpu / wall;
}

// Serves the loop for ms of wall time, sleeping in WaitMessage between messages.
inline void RunLoopFor(platform::MessageLoop& loop, uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        loop.ProcessMessages();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        loop.WaitMessage(static_cast<uint32_t>(left));
    }
}

} // namespace bench
