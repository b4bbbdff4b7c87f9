// The main thread's message loop: queued messages, window timers and the
// millisecond clock. Back ends: real time (RealMessageLoop), virtual time
// (VirtualMessageLoop, tests) and Qt (gui/).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform
{

class MessageLoop;

// Receiver of posted messages (the stand-in for a window handle).
class MessageTarget
{
  public:
    virtual ~MessageTarget();
    virtual void HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
};

// A periodic timer of the main thread. Setting Enabled false then true, or
// changing Interval while enabled, starts a new full interval and drops a
// tick still queued from before. A tick queued when the timer is disabled is
// still delivered: the owner checks Enabled (the tick handlers rely on it).
class WindowTimer
{
  public:
    explicit WindowTimer(MessageLoop* loop = nullptr);
    virtual ~WindowTimer();
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    uint32_t Interval() const { return interval_; }
    void SetInterval(uint32_t ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    int Tag = 0;
    std::function<void(WindowTimer*)> OnTimer;

    // Back-end bookkeeping: the tick at which the next interval ends.
    uint32_t dueTick = 0;
    MessageLoop* loop() const { return loop_; }

  private:
    MessageLoop* loop_;
    uint32_t interval_ = 1000;
    bool enabled_ = false;
};

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class MessageLoop
{
  public:
    virtual ~MessageLoop() = default;

    // 32-bit millisecond tick count; wraps after about 49.7 days.
    virtual uint32_t TickCount() = 0;
    // Local date and time as days since 1899-12-30 with the time as fraction.
    virtual double LocalDateTime() = 0;

    // Handle every message (and due timer tick) that is waiting now, once;
    // messages posted meanwhile wait for the next pass.
    virtual void ProcessMessages() = 0;
    // Block until a message is waiting, a timer is due, or timeoutMs passed.
    // Returns at once when something is already waiting.
    virtual void WaitMessage(uint32_t timeoutMs) = 0;
    // Block the calling thread for ms without handling messages (they wait).
    virtual void Sleep(uint32_t ms) = 0;
    // Thread-safe; callable from any thread.
    virtual void PostMessage(MessageTarget* target, uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
    // Run fn on the loop's thread in a later pass (thread-safe).
    virtual void Post(std::function<void()> fn) = 0;

    // Timer bookkeeping, called by WindowTimer.
    virtual void TimerChanged(WindowTimer* timer) = 0;
    virtual void TimerDestroyed(WindowTimer* timer) = 0;
    // Drop pending messages of a target that goes away.
    virtual void TargetDestroyed(MessageTarget* target) = 0;
};

// The loop the main thread runs; set by the front end (or a test) before any
// component that needs it is created.
MessageLoop& CurrentLoop();
MessageLoop* CurrentLoopOrNull();
void SetCurrentLoop(MessageLoop* loop);

// Convenience for code that only needs the clock.
inline uint32_t GetTickCount()
{
    return CurrentLoop().TickCount();
}

// Local time as days since 1899-12-30 (fraction = time of day).
double LocalDateTimeNow();

} // namespace platform
