// What every loader benchmark sets up: the simulated device on a
// pseudo-terminal behind a line meter, the program's port on it as COM1,
// the event chain with its pool timers, and the measuring of one job.
#pragma once

#include "bench/LineMeter.h"
#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "platform/PortTable.h"
#include "programmers/ProgrammerUnit.h"
#include "sim/PtyLine.h"
#include "tests/programmers/BslSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace bench
{

// A program file of n bytes in a fixed pattern, written under name.
inline std::vector<uint8_t> WritePatternFile(const char* name, size_t n)
{
    std::vector<uint8_t> file(n);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xFF);
    std::FILE* f = std::fopen(name, "wb");
    if (f) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    return file;
}

class LoaderRig
{
  public:
    LoaderRig(platform::MessageLoop& loop, LineMeter& meter) : loop_(loop), meter_(meter)
    {
        host.events = &events;
        seq.host = &host;
        seq.events = &events;
        delay.SetEnable(true);
    }
    ~LoaderRig() { Stop(); }
    LoaderRig(const LoaderRig&) = delete;
    LoaderRig& operator=(const LoaderRig&) = delete;

    // The pty and the program's port on it; false after saying why.
    bool Open()
    {
        std::string error;
        if (!line.Open(error)) {
            std::fprintf(stderr, "no pseudo-terminal: %s\n", error.c_str());
            return false;
        }
        platform::SetPortTableOverride(std::vector<std::string>{line.SlavePath()});
        if (port.Open(&seq, 0, 0, false) == kInvalidV24Handle) {
            std::fprintf(stderr, "cannot open %s\n", line.SlavePath().c_str());
            return false;
        }
        seq.port = &port;
        RegisterHandler<&bsltest::Sequencer::Handle>(&events, &seq);
        bsltest::SetUpPoolTimers(&loop_, &events, &host, timers);
        return true;
    }
    // The device starts answering (a loader that comes up later is served later).
    void Serve()
    {
        line.SetDevice(&meter_);
        thread_ = std::thread([this] { line.Run(stop_); });
        pthread_getcpuclockid(thread_.native_handle(), &lineClock_);
    }
    TLoaderContext Context()
    {
        return {.Form = &host, .DeviceInfo = &info, .Port = &port, .Events = &events, .Delay = &delay};
    }
    // Runs the job; wallMs and cpuMs (the program's, without the line's thread).
    template <class F> auto Measure(F job)
    {
        const double line0 = ClockSeconds(lineClock_);
        const double cpu0 = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto wall0 = std::chrono::steady_clock::now();
        auto result = job();
        wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        cpuMs = 1000.0 * ((ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) - (ClockSeconds(lineClock_) - line0));
        return result;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        port.Close();
        platform::SetPortTableOverride(std::nullopt);
    }
    void Print(double pausesMs, const char* target = "1.05") const
    {
        const double bound = meter_.lineMs + pausesMs;
        std::printf("wall %.0f ms, lower bound %.0f ms (line %.0f + pauses %.0f): ratio %.3f (target <= %s)\n", wallMs,
                    bound, meter_.lineMs.load(), pausesMs, wallMs / bound, target);
        std::printf("program CPU %.0f ms: %.2f %% of wall (target < 2 %%)\n", cpuMs, 100.0 * cpuMs / wallMs);
    }

    sim::PtyLine line;
    TEvents events;
    bsltest::Host host;
    bsltest::Sequencer seq;
    TComPort port{nullptr};
    std::unique_ptr<platform::WindowTimer> timers[5];
    TDelay delay;
    TDeviceInfo info{};
    double wallMs = 0;
    double cpuMs = 0;

  private:
    platform::MessageLoop& loop_;
    LineMeter& meter_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    clockid_t lineClock_ = CLOCK_PROCESS_CPUTIME_ID;
};

} // namespace bench
