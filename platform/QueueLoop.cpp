/*
 * Implements the queue and timer half of a message loop: posts and due timer ticks become
 * sequenced items in one locked deque, and ProcessMessages runs the items older than the sequence
 * number taken at its start. Subclasses supply TickCount and may react to each push through
 * PushedLocked; wake_ is notified after every post or timer change so a blocked wait can
 * recompute.
 */
#include "platform/QueueLoop.h"

#include <algorithm>

namespace platform
{

void QueueLoop::PostMessage(MessageTarget* target, uint32_t msg, uintptr_t wparam, intptr_t lparam)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Item item;
        item.target = target;
        item.msg = msg;
        item.wparam = wparam;
        item.lparam = lparam;
        PushLocked(std::move(item));
    }
    // Notified after the lock is released, so a woken waiter can take mutex_ at once.
    wake_.notify_all();
}

void QueueLoop::Post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Item item;
        item.fn = std::move(fn);
        PushLocked(std::move(item));
    }
    wake_.notify_all();
}

void QueueLoop::TimerChanged(WindowTimer* timer)
{
    const uint32_t now = TickCount();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(timers_.begin(), timers_.end(), timer);
        if (timer->Enabled()) {
            // Unsigned addition wraps with the tick count; QueueDueTimersLocked compares by signed
            // difference.
            timer->dueTick = now + timer->Interval();
            if (it == timers_.end())
                timers_.push_back(timer);
            // A full new interval: a tick left over from before must not
            // reach the new user early.
            DropTickLocked(timer);
        } else if (it != timers_.end()) {
            timers_.erase(it);
        }
    }
    wake_.notify_all();
}

void QueueLoop::DropTickLocked(WindowTimer* timer)
{
    tickPending_.erase(std::remove(tickPending_.begin(), tickPending_.end(), timer), tickPending_.end());
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [timer](const Item& i) { return i.timer == timer; }),
                 queue_.end());
}

void QueueLoop::TimerDestroyed(WindowTimer* timer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    // No list entry or queued tick may keep pointing at a destroyed timer.
    DropTickLocked(timer);
}

void QueueLoop::TargetDestroyed(MessageTarget* target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [target](const Item& i) { return i.target == target; }),
                 queue_.end());
}

uint32_t QueueLoop::QueueDueTimersLocked(uint32_t now)
{
    uint32_t next = kInfinite;
    for (WindowTimer* t : timers_) {
        // The signed difference survives wraparound: due 5 and now 0xFFFFFFFE give 7 ms left.
        const int32_t left = static_cast<int32_t>(t->dueTick - now);
        if (left <= 0) {
            QueueTickLocked(t);
            // Next interval counts from now; a late tick does not bunch up.
            const uint32_t iv = std::max<uint32_t>(1, t->Interval());
            t->dueTick = now + iv;
            next = std::min(next, iv);
        } else {
            next = std::min(next, static_cast<uint32_t>(left));
        }
    }
    return next;
}

void QueueLoop::QueueTickLocked(WindowTimer* timer)
{
    // One tick at a time per timer, like a platform timer message.
    if (std::find(tickPending_.begin(), tickPending_.end(), timer) != tickPending_.end())
        return;
    tickPending_.push_back(timer);
    Item item;
    item.timer = timer;
    PushLocked(std::move(item));
}

void QueueLoop::ProcessMessages()
{
    uint64_t endSeq;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QueueDueTimersLocked(TickCount());
        // Items pushed from here on, including ones posted by handlers, have seq of at least
        // endSeq and wait for the next pass.
        endSeq = nextSeq_;
    }
    RunPass(endSeq);
}

void QueueLoop::RunPass(uint64_t endSeq)
{
    // Pop from the live queue so that a target or timer destroyed by an
    // earlier handler of this pass has its messages purged in time.
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty() || queue_.front().seq >= endSeq)
                break;
            item = std::move(queue_.front());
            queue_.pop_front();
            if (item.timer) {
                // Cleared before the handler runs, so a new tick for the timer can be queued while
                // this one is handled.
                auto it = std::find(tickPending_.begin(), tickPending_.end(), item.timer);
                if (it != tickPending_.end())
                    tickPending_.erase(it);
            }
        }
        // Handlers run without mutex_, so they may post, change timers or destroy targets.
        if (item.timer) {
            if (item.timer->OnTimer)
                item.timer->OnTimer(item.timer);
        } else if (item.fn) {
            item.fn();
        } else if (item.target) {
            item.target->HandleMessage(item.msg, item.wparam, item.lparam);
        }
    }
}

void QueueLoop::PushLocked(Item item)
{
    // seq rises by one per push, so queue order is push order and RunPass can stop at a snapshot.
    item.seq = nextSeq_++;
    queue_.push_back(std::move(item));
    PushedLocked();
}

} // namespace platform
