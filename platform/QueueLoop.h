// Shared core of the real-time, virtual-time and Qt loops: a locked message
// queue plus the timer table. Subclasses supply the clock and the blocking.
#pragma once

#include "platform/MessageLoop.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace platform
{

class QueueLoop : public MessageLoop
{
  public:
    void ProcessMessages() override;
    void PostMessage(MessageTarget* target, uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
    void Post(std::function<void()> fn) override;
    void TimerChanged(WindowTimer* timer) override;
    void TimerDestroyed(WindowTimer* timer) override;
    void TargetDestroyed(MessageTarget* target) override;

  protected:
    struct Item {
        MessageTarget* target = nullptr;
        uint32_t msg = 0;
        uintptr_t wparam = 0;
        intptr_t lparam = 0;
        WindowTimer* timer = nullptr; // a timer tick
        std::function<void()> fn;     // a posted call
        uint64_t seq = 0;
    };

    // Queue ticks of every timer that is due; returns ms until the next timer
    // is due (kInfinite when none is armed). Caller holds mutex_.
    uint32_t QueueDueTimersLocked(uint32_t now);
    bool HasWorkLocked() const { return !queue_.empty(); }
    void PushLocked(Item item);
    // Called by PushLocked with the item queued (mutex_ held).
    virtual void PushedLocked() {}
    // A tick for timer, unless one is still queued. Caller holds mutex_.
    void QueueTickLocked(WindowTimer* timer);
    void DropTickLocked(WindowTimer* timer);
    // Handles the queued items older than endSeq, in order.
    void RunPass(uint64_t endSeq);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::vector<WindowTimer*> timers_;      // armed timers
    std::vector<WindowTimer*> tickPending_; // a tick is queued for these
    uint64_t nextSeq_ = 0;
};

} // namespace platform
