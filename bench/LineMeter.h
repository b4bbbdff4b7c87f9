// The line time of a whole job, for the loader benchmarks: every byte is
// counted at the line's settings when it passes, and the program's bytes
// reach the simulated device only after their time on the line, as on a
// serial cable (a pty hands them over at once).
#pragma once

#include "platform/SimSerial.h"
#include "tests/programmers/BslSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace bench
{

// CPU seconds of one clock (a thread's, or the process's).
inline double ClockSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class LineMeter : public bsltest::LineTap
{
  public:
    // hostRateInbound: the program's bytes are counted at its own rate (a
    // device that changes its rate hears the old one until the program follows).
    explicit LineMeter(platform::SimDevice* inner, bool hostRateInbound = false)
        : LineTap(inner), hostRateInbound_(hostRateInbound)
    {
    }
    void OnReceive(const uint8_t* data, size_t n) override
    {
        const double ms = Count(n, hostRateInbound_ ? line_->HostSettings() : line_->DeviceSettings());
        const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
        rxFreeMs_ = std::max(rxFreeMs_, now) + ms;
        std::vector<uint8_t> bytes(data, data + n);
        line_->After(static_cast<uint32_t>(std::lround(rxFreeMs_ - now)),
                     [this, bytes] { inner_->OnReceive(bytes.data(), bytes.size()); });
    }
    void Send(const uint8_t* data, size_t n) override
    {
        Count(n, line_->DeviceSettings());
        line_->Send(data, n);
    }

    std::atomic<double> lineMs{0};
    std::atomic<long> bytes{0};

  private:
    double Count(size_t n, const platform::SimLineSettings& s)
    {
        const double ms =
            1000.0 * platform::SimSerialLine::BitsPerByte(s) * static_cast<double>(n) / (s.baud ? s.baud : 9600);
        lineMs = lineMs + ms;
        bytes += static_cast<long>(n);
        return ms;
    }
    bool hostRateInbound_;
    double rxFreeMs_ = 0;
    const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

} // namespace bench
