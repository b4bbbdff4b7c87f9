#include "gui/QtMessageLoop.h"

#include "gui/QtDialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <thread>

namespace gui
{

namespace
{
QEvent::Type DoorbellType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
} // namespace

// Receives the doorbell events on the main thread.
class QtMessageLoop::Doorbell : public QObject
{
  public:
    explicit Doorbell(QtMessageLoop* loop) : loop_(loop) {}

  protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() != DoorbellType())
            return;
        // Nothing may unwind through Qt's event delivery.
        try {
            loop_->OnDoorbell();
        } catch (const std::exception& e) {
            ShowException(nullptr, e.what());
        } catch (...) {
            ShowException(nullptr, "");
        }
        loop_->RingIfPending(); // the rest of an interrupted pass
    }

  private:
    QtMessageLoop* loop_;
};

QtMessageLoop::QtMessageLoop() : start_(std::chrono::steady_clock::now()), doorbell_(std::make_unique<Doorbell>(this))
{
}

QtMessageLoop::~QtMessageLoop()
{
    for (auto& entry : qtimers_)
        delete entry.second;
    qtimers_.clear();
    if (platform::CurrentLoopOrNull() == this)
        platform::SetCurrentLoop(nullptr);
}

uint32_t QtMessageLoop::TickCount()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    return static_cast<uint32_t>(ms.count());
}

void QtMessageLoop::PushedLocked()
{
    ++arrivals_;
    RingLocked();
}

void QtMessageLoop::RingLocked()
{
    if (rung_)
        return;
    rung_ = true;
    // postEvent is thread-safe and wakes the main thread's dispatcher.
    QCoreApplication::postEvent(doorbell_.get(), new QEvent(DoorbellType()));
}

void QtMessageLoop::OnDoorbell()
{
    uint64_t end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rung_ = false;
        end = nextSeq_;
    }
    // While somebody waits, the queue is left for the ProcessMessages that
    // follows the wait, as a platform wait would leave it.
    if (waitDepth_ > 0)
        return;
    RunPassAndRing(end);
}

void QtMessageLoop::RingIfPending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty() && waitDepth_ == 0)
        RingLocked();
}

void QtMessageLoop::RunPassAndRing(uint64_t endSeq)
{
    RunPass(endSeq);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty())
        RingLocked(); // what arrived during the pass gets a later one
}

void QtMessageLoop::ProcessMessages()
{
    uint64_t end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end = nextSeq_;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    RunPassAndRing(end);
}

void QtMessageLoop::WaitMessage(uint32_t timeoutMs)
{
    uint64_t seen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty())
            return;
        seen = arrivals_;
    }
    if (timeoutMs == 0)
        return;
    bool expired = false;
    QTimer guard;
    if (timeoutMs != platform::kInfinite) {
        guard.setSingleShot(true);
        guard.setTimerType(Qt::PreciseTimer);
        QObject::connect(&guard, &QTimer::timeout, [&expired] { expired = true; });
        guard.start(static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF)));
    }
    ++waitDepth_;
    while (!expired) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::lock_guard<std::mutex> lock(mutex_);
        if (arrivals_ != seen || !queue_.empty())
            break;
    }
    --waitDepth_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty() && waitDepth_ == 0)
        RingLocked(); // a doorbell swallowed by the wait is rung again
}

void QtMessageLoop::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void QtMessageLoop::TimerChanged(platform::WindowTimer* timer)
{
    QTimer*& qt = qtimers_[timer];
    if (!qt) {
        qt = new QTimer();
        qt->setTimerType(Qt::PreciseTimer);
        QObject::connect(qt, &QTimer::timeout, [this, timer] {
            std::lock_guard<std::mutex> lock(mutex_);
            QueueTickLocked(timer);
        });
    }
    if (timer->Enabled()) {
        {
            // A full new interval: a tick left from before must not reach
            // the new user early.
            std::lock_guard<std::mutex> lock(mutex_);
            DropTickLocked(timer);
        }
        qt->start(static_cast<int>(std::clamp<uint32_t>(timer->Interval(), 1, 0x7FFFFFFF)));
    } else {
        qt->stop(); // a tick already queued is still delivered
    }
}

void QtMessageLoop::TimerDestroyed(platform::WindowTimer* timer)
{
    auto it = qtimers_.find(timer);
    if (it != qtimers_.end()) {
        delete it->second;
        qtimers_.erase(it);
    }
    QueueLoop::TimerDestroyed(timer);
}

size_t QtMessageLoop::Pending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

} // namespace gui
