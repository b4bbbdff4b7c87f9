// Virtual-time loop for flow tests: when nothing is ready, the clock jumps to
// the next due timer, scheduled call or wait end. A wait that nothing can end
// throws instead of hanging.
#pragma once

#include "platform/QueueLoop.h"

#include <map>
#include <stdexcept>

namespace platform
{

class StuckLoopError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

class VirtualMessageLoop : public QueueLoop
{
  public:
    explicit VirtualMessageLoop(uint32_t startTick = 1000, double startDateTime = 46000.5);

    uint32_t TickCount() override;
    double LocalDateTime() override;
    void WaitMessage(uint32_t timeoutMs) override;
    // Moves the clock on; scheduled calls that fall due are queued, not run.
    void Sleep(uint32_t ms) override;

    // Run fn on this loop when the clock reaches tick (the simulated line
    // delivers its bytes this way). Calls due at the same tick run in order.
    void ScheduleAt(uint32_t tick, std::function<void()> fn);
    void ScheduleIn(uint32_t ms, std::function<void()> fn) { ScheduleAt(TickCount() + ms, std::move(fn)); }

    // Advance the clock by ms, running everything that falls due meanwhile.
    void Advance(uint32_t ms);
    // Pump until pred() holds; throws StuckLoopError when virtual time would
    // pass limitMs or nothing is left that could make pred true.
    void RunUntil(const std::function<bool()>& pred, uint32_t limitMs = 3600000);

    uint64_t ElapsedMs() const { return elapsed_; }

  private:
    void RunDueScheduledLocked();
    uint32_t NextScheduledInLocked() const;

    std::mutex clockMutex_; // TickCount is read while mutex_ is held
    uint32_t tick_;
    double startDateTime_;
    uint64_t elapsed_ = 0;
    uint64_t scheduleSeq_ = 0;
    // Key: (elapsed ms at which due, order of scheduling).
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> scheduled_;
};

} // namespace platform
