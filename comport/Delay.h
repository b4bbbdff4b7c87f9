// Millisecond pauses on the main thread. The pause blocks on the message loop
// (handling messages as they come when asked to) instead of polling the clock.
#pragma once

#include <cstdint>
#include <functional>

// Sees the start of every pause (its length in ms; 0 when it ended), so a
// front end can show what the program waits for and count down.
void SetDelayObserver(std::function<void(uint32_t ms)> observer);

class TDelay
{
  public:
    explicit TDelay(void* owner = nullptr);

    bool Enable() const { return enable_; }
    void SetEnable(bool on) { enable_ = on; }
    int32_t Dividend() const { return dividend_; }
    void SetDividend(long value);

    // Pauses ms / Dividend milliseconds; a negative ms pauses not at all.
    void DelayTime(long ms, bool processMessages);

  private:
    bool enable_ = false;
    int32_t dividend_ = 1; // safe before the setter is used
};
