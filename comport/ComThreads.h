// The reader and writer of an open TComPort.
//
// TV24Notifier is the reader's notification logic (one data notification
// until the owner reads, the watchdog (5000 ms), line errors in table order).
// It is one piece of code with two drivers: the reader thread of a real port
// (TV24Read_Thread::Execute) and the events of a simulated line on the
// message loop (TV24Read_Thread in driven mode).
#pragma once

#include "platform/Serial.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TV24Notifier
{
  public:
    // Posts one notification message; false when it could not be posted.
    using PostFn = std::function<bool(uint32_t msg)>;
    static constexpr int kMessages = 5;
    // msgs: data, framing, overrun, parity, line-lost message numbers.
    TV24Notifier(PostFn post, const uint32_t msgs[kMessages]);

    bool IsAktiv();
    void SetAktiv(bool on);
    void SetNotifyDelay(int ms) { FNotifyDelay.store(ms); }
    int GetNotifyDelay() const { return FNotifyDelay.load(); }

    // One pass of the reader. rx: a character event; err: an error event with
    // the error word errors (platform::SerialLineError bits). Returns the
    // pause in ms the reader takes now (after a data notification).
    uint32_t Pass(bool rx, bool err, unsigned errors, uint32_t now);
    // A pass without events can still post (the watchdog is running).
    bool WatchdogArmed() const { return saved_ || timing_; }
    // The last data notification could not be posted (no receiver).
    bool PostFailed() const { return postFailed_; }
    // The line is gone: posts its notification the first time only.
    void PostLost();

    static constexpr uint32_t kWatchdogMs = 5000;
    // The watchdog interval of every port (kWatchdogMs unless a test shortens
    // it, so that it need not wait on the wall clock).
    static void SetWatchdogMs(uint32_t ms) { watchdogMs_.store(ms); }
    static uint32_t WatchdogMs() { return watchdogMs_.load(); }

  private:
    static inline std::atomic<uint32_t> watchdogMs_{kWatchdogMs};
    PostFn post_;
    uint32_t msgs_[kMessages];
    std::mutex FLock;
    bool FAktiv = false;
    std::atomic<int> FNotifyDelay{0};
    bool seen_ = false;
    bool timing_ = false;
    uint32_t t0_ = 0;
    bool saved_ = false; // remembered character event
    bool postFailed_ = false;
    bool lostPosted_ = false;
};

class TV24Read_Thread
{
  public:
    TV24Read_Thread(int portIndex, platform::SerialPort* port, TV24Notifier::PostFn post,
                    const uint32_t msgs[TV24Notifier::kMessages]);
    ~TV24Read_Thread();

    bool IsAktiv() { return notifier_.IsAktiv(); }
    void SetAktiv(bool on) { notifier_.SetAktiv(on); }
    // The owner has read: clear the flag and let the reader look again.
    void OwnerRead();
    void SetNotifyDelay(int ms) { notifier_.SetNotifyDelay(ms); }
    int GetNotifyDelay() const { return notifier_.GetNotifyDelay(); }
    int PortNumber() const { return FPortNumber; }

    void Start();
    void Terminate();
    void WaitFor();

    // How often an outstanding notification looks for more bytes.
    static constexpr uint32_t kAktivCheckMs = 100;
    static constexpr uint32_t kWakeMs = 1000;

  private:
    void Execute();
    // The line is gone: report it once and look at the port no more.
    void LineLost();
    // Driven mode (simulated line on the loop).
    void OnPortEvents(unsigned events);
    void DrivenPass(bool rx, bool err);
    void ScheduleWakeup(uint32_t ms);

    int FPortNumber;
    platform::SerialPort* port_;
    TV24Notifier notifier_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
    bool driven_;
    // Driven mode state (loop thread only).
    uint32_t pausedUntil_ = 0;
    bool paused_ = false;
    bool wakeupPending_ = false;
    bool pendingRx_ = false;
    bool pendingErr_ = false;
    bool lineLost_ = false;
    std::shared_ptr<bool> alive_;
};

class TV24Write_Thread
{
  public:
    TV24Write_Thread(int portIndex, platform::SerialPort* port);
    ~TV24Write_Thread();

    // -1 not parked (busy, or not yet waiting after start), -100 earlier
    // short write, else length (background) or the bytes sent.
    int Submit(const char* block, int length, bool background);
    void ClearError();
    bool* WriteErrorFlag() { return &FWriteError; }
    bool IsParked();
    void Terminate();
    void Wake();
    void WaitFor();
    // Blocks until the writer has parked (tests, and Open's callers).
    bool WaitParked(uint32_t timeoutMs);

    static constexpr int kBufferSize = 32768;

  private:
    void Execute();
    void SendOnce();

    platform::SerialPort* port_;
    std::vector<char> FBuffer;
    uint32_t FCount = 0;
    int32_t FWritten = 0;
    bool FWriteError = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool parked_ = false;
    bool terminated_ = false;
    bool threaded_;
    std::thread thread_;
};
