// The main thread's message loop on top of Qt's event loop. Our messages,
// posted calls and timer ticks wait in one ordered queue; a single queued Qt
// event (the doorbell) tells the Qt loop that the queue needs a pass, so the
// window's own exec() loop and the core's ProcessMessages drain the same
// queue in the same order. The queue and its passes are QueueLoop's; window
// timers run on QTimer instead of its timer table.
#pragma once

#include "platform/QueueLoop.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

class QTimer;

namespace gui
{

class QtMessageLoop : public platform::QueueLoop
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
    void TimerChanged(platform::WindowTimer* timer) override;
    void TimerDestroyed(platform::WindowTimer* timer) override;

    // Number of entries waiting in our queue (tests).
    size_t Pending();

  private:
    class Doorbell;
    friend class Doorbell;
    void PushedLocked() override;
    void RingLocked();
    void OnDoorbell();
    void RingIfPending();
    void RunPassAndRing(uint64_t endSeq);

    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<Doorbell> doorbell_;

    bool rung_ = false;     // a doorbell event is on its way
    uint64_t arrivals_ = 0; // counts pushes; a wait ends when it moves

    int waitDepth_ = 0; // main thread only
    std::map<platform::WindowTimer*, QTimer*> qtimers_;
};

} // namespace gui
