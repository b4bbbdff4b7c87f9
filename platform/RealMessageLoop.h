// Real-time loop for the console front end and the serial integration tests:
// blocks on a condition variable, never spins.
#pragma once

#include "platform/QueueLoop.h"

#include <chrono>

namespace platform
{

class RealMessageLoop : public QueueLoop
{
  public:
    RealMessageLoop();
    uint32_t TickCount() override;
    double LocalDateTime() override { return LocalDateTimeNow(); }
    void WaitMessage(uint32_t timeoutMs) override;
    void Sleep(uint32_t ms) override;

  private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace platform
