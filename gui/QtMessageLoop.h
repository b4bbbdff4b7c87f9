// The main thread's message loop on top of Qt's event loop. Our messages,
// posted calls and timer ticks wait in one ordered queue; a single queued Qt
// event (the doorbell) tells the Qt loop that the queue needs a pass, so the
// window's own exec() loop and the core's ProcessMessages drain the same
// queue in the same order. Window timers run on QTimer.
#pragma once

#include "platform/MessageLoop.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QTimer;

namespace gui
{

class QtMessageLoop : public platform::MessageLoop
{
  public:
    // Needs a QCoreApplication (or QApplication) on the calling thread.
    QtMessageLoop();
    ~QtMessageLoop() override;
    QtMessageLoop(const QtMessageLoop&) = delete;
    QtMessageLoop& operator=(const QtMessageLoop&) = delete;

    uint32_t TickCount() override;
    double LocalDateTime() override { return platform::LocalDateTimeNow(); }
    // Qt's pending events (input, paint, timers) and then our queue, once.
    void ProcessMessages() override;
    // Blocks in Qt's dispatcher until something arrives or the time-out ends.
    // Qt events that arrive meanwhile (input, paint) are handled; our own
    // messages stay queued for the next ProcessMessages.
    void WaitMessage(uint32_t timeoutMs) override;
    void Sleep(uint32_t ms) override;
    void PostMessage(platform::MessageTarget* target, uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
    void Post(std::function<void()> fn) override;
    void TimerChanged(platform::WindowTimer* timer) override;
    void TimerDestroyed(platform::WindowTimer* timer) override;
    void TargetDestroyed(platform::MessageTarget* target) override;

    // Number of entries waiting in our queue (tests).
    size_t Pending();

  private:
    class Doorbell;
    friend class Doorbell;
    struct Item {
        platform::MessageTarget* target = nullptr;
        uint32_t msg = 0;
        uintptr_t wparam = 0;
        intptr_t lparam = 0;
        platform::WindowTimer* timer = nullptr;
        std::function<void()> fn;
        uint64_t seq = 0;
    };

    void Push(Item item);
    void RingLocked();
    void OnDoorbell();
    void RingIfPending();
    void RunPass(uint64_t endSeq);
    void QueueTick(platform::WindowTimer* timer);
    void DropTickLocked(platform::WindowTimer* timer);

    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<Doorbell> doorbell_;

    std::mutex mutex_;
    std::deque<Item> queue_;
    uint64_t nextSeq_ = 0;
    bool rung_ = false;     // a doorbell event is on its way
    uint64_t arrivals_ = 0; // counts pushes; a wait ends when it moves

    int waitDepth_ = 0; // main thread only
    std::map<platform::WindowTimer*, QTimer*> qtimers_;
    std::map<platform::WindowTimer*, bool> tickQueued_;
};

} // namespace gui
