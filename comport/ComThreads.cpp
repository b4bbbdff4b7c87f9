#include "comport/ComThreads.h"

#include <chrono>
#include <cstring>

namespace
{

uint32_t SteadyTick()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

// ---------------------------------------------------------------- notifier

TV24Notifier::TV24Notifier(PostFn post, const uint32_t msgs[kMessages]) : post_(std::move(post))
{
    for (int i = 0; i < kMessages; ++i)
        msgs_[i] = msgs[i];
}

bool TV24Notifier::IsAktiv()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FAktiv;
}

void TV24Notifier::SetAktiv(bool on)
{
    std::lock_guard<std::mutex> lock(FLock);
    FAktiv = on;
}

uint32_t TV24Notifier::Pass(bool rx, bool err, unsigned errors, uint32_t now)
{
    uint32_t pause = 0;
    if (rx || saved_) {
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FAktiv) {
                FAktiv = true;
                post = true;
            }
        }
        if (post) {
            postFailed_ = !post_(msgs_[0]);
            if (postFailed_)
                SetAktiv(false); // the next character event tries again
            seen_ = timing_ = false;
            saved_ = false;
            const int delay = FNotifyDelay.load();
            pause = delay > 0 ? static_cast<uint32_t>(delay) : 0;
        } else {
            // Outstanding: the first further event only marks it seen, the
            // next starts the watchdog, which re-arms after WatchdogMs().
            if (timing_ && static_cast<uint32_t>(now - t0_) > WatchdogMs()) {
                SetAktiv(false);
                seen_ = timing_ = false;
            }
            if (seen_ && !timing_) {
                t0_ = now;
                timing_ = true;
                saved_ = true;
            }
            seen_ = true;
        }
    }
    if (err) {
        if ((errors & platform::kLineFraming) || errors == 0)
            post_(msgs_[1]);
        if (errors & platform::kLineOverrun)
            post_(msgs_[2]);
        if (errors & platform::kLineParity)
            post_(msgs_[3]);
        // A break needs no clearing here: the driver counts it and goes on.
    }
    return pause;
}

void TV24Notifier::PostLost()
{
    if (lostPosted_)
        return;
    lostPosted_ = true;
    post_(msgs_[4]);
}

// ------------------------------------------------------------------ reader

TV24Read_Thread::TV24Read_Thread(int portIndex, platform::SerialPort* port, TV24Notifier::PostFn post,
                                 const uint32_t msgs[TV24Notifier::kMessages])
    : FPortNumber(portIndex + 1), port_(port), notifier_(std::move(post), msgs), driven_(port->EventDriven()),
      alive_(std::make_shared<bool>(true))
{
}

TV24Read_Thread::~TV24Read_Thread()
{
    Terminate();
    WaitFor();
    *alive_ = false;
}

void TV24Read_Thread::Start()
{
    if (driven_) {
        std::weak_ptr<bool> alive = alive_;
        port_->SetEventHandler([this, alive](unsigned events) {
            if (auto a = alive.lock(); a && *a && !terminated_)
                OnPortEvents(events);
        });
        // Bytes that came before the start are a burst like any other.
        if (port_->BytesWaiting() > 0)
            ScheduleWakeup(0);
        return;
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
}

void TV24Read_Thread::Terminate()
{
    terminated_ = true;
    if (driven_)
        port_->SetEventHandler(nullptr);
    else
        port_->Wake();
}

void TV24Read_Thread::WaitFor()
{
    if (thread_.joinable())
        thread_.join();
}

void TV24Read_Thread::OwnerRead()
{
    notifier_.SetAktiv(false);
    if (!driven_)
        port_->Wake();
    else if (port_->BytesWaiting() > 0)
        ScheduleWakeup(0);
}

void TV24Read_Thread::Execute()
{
    using namespace platform;
    size_t lastWaiting = 0;
    while (!terminated_) {
        // poll() is level-triggered: while a notification is outstanding the
        // port is not watched for data (it would stay readable); growth of
        // the input queue, looked at every kAktivCheckMs, is the character
        // event then. A hang-up ends every wait.
        const bool aktiv = notifier_.IsAktiv();
        const unsigned ev =
            aktiv ? port_->WaitEvent(kEventError, kAktivCheckMs) : port_->WaitEvent(kEventRx | kEventError, kWakeMs);
        if (terminated_)
            break;
        const size_t waiting = (ev & kEventLost) ? 0 : port_->BytesWaiting();
        if ((ev & kEventLost) || port_->Lost())
            break;
        const bool rx = aktiv ? waiting > lastWaiting : waiting > 0;
        lastWaiting = waiting;
        unsigned errors = 0;
        if (ev & kEventError)
            errors = port_->TakeErrors();
        const uint32_t pause = notifier_.Pass(rx, errors != 0, errors, SteadyTick());
        if (notifier_.PostFailed() && !pause) {
            // Nobody to tell: do not look again at once.
            port_->WaitEvent(0, kWakeMs);
        } else if (pause) {
            // The pause lets more bytes collect; only Close cuts it short.
            const uint32_t until = SteadyTick() + pause;
            while (!terminated_ && !port_->Lost()) {
                const int32_t left = static_cast<int32_t>(until - SteadyTick());
                if (left <= 0)
                    break;
                port_->WaitEvent(0, static_cast<uint32_t>(left));
            }
        }
    }
    // A lost line never comes back on this descriptor: the thread ends
    // (no polling of a dead port) and the owner reopens the port.
    if (!terminated_ && port_->Lost())
        LineLost();
}

void TV24Read_Thread::LineLost()
{
    lineLost_ = true;
    notifier_.PostLost();
}

void TV24Read_Thread::OnPortEvents(unsigned events)
{
    if (lineLost_)
        return;
    if ((events & platform::kEventLost) || port_->Lost()) {
        LineLost();
        return;
    }
    DrivenPass((events & platform::kEventRx) != 0, (events & platform::kEventError) != 0);
}

void TV24Read_Thread::DrivenPass(bool rx, bool err)
{
    if (terminated_ || lineLost_)
        return;
    if (port_->Lost()) {
        LineLost();
        return;
    }
    const uint32_t now = port_->Now();
    if (paused_ && static_cast<int32_t>(now - pausedUntil_) < 0) {
        pendingRx_ |= rx;
        pendingErr_ |= err;
        return; // the pass at the pause's end takes them
    }
    paused_ = false;
    rx |= pendingRx_;
    err |= pendingErr_;
    pendingRx_ = pendingErr_ = false;
    // As on a real port: with no notification outstanding, waiting bytes
    // are reason enough to notify.
    if (!notifier_.IsAktiv() && port_->BytesWaiting() > 0)
        rx = true;
    const unsigned errors = err ? port_->TakeErrors() : 0;
    const uint32_t pause = notifier_.Pass(rx, err, errors, now);
    if (pause) {
        paused_ = true;
        pausedUntil_ = now + pause;
        std::weak_ptr<bool> alive = alive_;
        port_->After(pause, [this, alive] {
            if (auto a = alive.lock(); a && *a)
                DrivenPass(false, false);
        });
    } else if (!notifier_.IsAktiv() && port_->BytesWaiting() > 0 && !notifier_.PostFailed()) {
        // The watchdog has just re-armed: the next pass follows at once, as
        // the reader thread's next poll would return at once.
        ScheduleWakeup(0);
    } else if (notifier_.WatchdogArmed()) {
        ScheduleWakeup(kWakeMs);
    }
}

void TV24Read_Thread::ScheduleWakeup(uint32_t ms)
{
    if (wakeupPending_)
        return;
    wakeupPending_ = true;
    std::weak_ptr<bool> alive = alive_;
    port_->After(ms, [this, alive] {
        if (auto a = alive.lock(); a && *a) {
            wakeupPending_ = false;
            DrivenPass(false, false);
        }
    });
}

// ------------------------------------------------------------------ writer

TV24Write_Thread::TV24Write_Thread(int /*portIndex*/, platform::SerialPort* port)
    : port_(port), FBuffer(kBufferSize, 0), threaded_(!port->EventDriven())
{
    if (threaded_)
        thread_ = std::thread([this] { Execute(); });
    else
        parked_ = true; // a simulated line takes a block at once
}

TV24Write_Thread::~TV24Write_Thread()
{
    Terminate();
    Wake();
    WaitFor();
}

void TV24Write_Thread::Execute()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!terminated_ || FCount > 0) {
        if (FCount > 0) {
            lock.unlock();
            SendOnce();
            lock.lock();
            FCount = 0;
        }
        if (!terminated_) {
            parked_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return !parked_; });
        }
    }
    parked_ = false;
}

void TV24Write_Thread::SendOnce()
{
    const int r = port_->Write(reinterpret_cast<const uint8_t*>(FBuffer.data()), FCount);
    if (r < 0)
        return; // refused by the driver: dropped
    std::lock_guard<std::mutex> lock(mutex_);
    FWritten = r;
    if (static_cast<uint32_t>(r) < FCount)
        FWriteError = true;
}

int TV24Write_Thread::Submit(const char* block, int length, bool background)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!parked_)
        return -1;
    if (FWriteError)
        return -100;
    if (length < 0 || length > kBufferSize)
        return -100;
    if (background) {
        std::memcpy(FBuffer.data(), block, static_cast<size_t>(length));
        FCount = static_cast<uint32_t>(length);
        if (!threaded_) {
            lock.unlock();
            SendOnce();
            lock.lock();
            FCount = 0;
            return length;
        }
        parked_ = false;
        cv_.notify_all();
        return length;
    }
    // Synchronous: runs on the caller's thread while the writer stays parked.
    lock.unlock();
    const int r = port_->Write(reinterpret_cast<const uint8_t*>(block), static_cast<size_t>(length));
    lock.lock();
    if (r < 0) {
        FWritten = 0;
        return 0;
    }
    FWritten = r;
    if (r < length) {
        FWriteError = true;
        FWritten = -100;
    }
    return FWritten;
}

void TV24Write_Thread::ClearError()
{
    std::lock_guard<std::mutex> lock(mutex_);
    FWriteError = false;
}

bool TV24Write_Thread::IsParked()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return parked_;
}

void TV24Write_Thread::Terminate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
}

void TV24Write_Thread::Wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!threaded_)
            return;
        parked_ = false;
    }
    cv_.notify_all();
}

void TV24Write_Thread::WaitFor()
{
    if (thread_.joinable())
        thread_.join();
}

bool TV24Write_Thread::WaitParked(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return parked_ || terminated_; }) &&
           parked_;
}
