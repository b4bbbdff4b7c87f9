// THexLoad: the worker that drives the maker's updater library through one
// programming job, so the window stays responsive while the library works
// on the serial port. Progress reaches the window through the message loop.
#pragma once

#include "platform/MessageLoop.h"
#include "platform/SharedLibrary.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TDelay;

// Progress(kind, value) of the window, always called on the main thread.
using TProgressSink = std::function<void(int kind, int value)>;

// Receives progress posted from the worker and hands it to the sink on the
// main thread. It outlives every THexLoad that posts to it.
class TProgressRelay : public platform::MessageTarget
{
  public:
    static constexpr uint32_t kMsgProgress = 0x8000 + 2100; // WM_APP + 2100
    explicit TProgressRelay(TProgressSink sink) : sink_(std::move(sink)) {}
    void HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

  private:
    TProgressSink sink_;
};

class THexLoad
{
  public:
    using InitFn = int (*)(int);
    using VoidFn = int (*)();
    using ProgressFn = void (*)(int);
    using ProgramFn = int (*)(const char16_t*, int, ProgressFn);

    // Loads the library from the first of candidates that loads; the thread
    // starts parked (suspended) until StartLoad.
    THexLoad(bool createSuspended, TDelay* delay, const std::vector<std::string>& candidates,
             platform::MessageTarget* progressTarget);
    ~THexLoad(); // asks the thread to end, wakes it and waits for it
    THexLoad(const THexLoad&) = delete;
    THexLoad& operator=(const THexLoad&) = delete;

    void StartLoad(const std::string& file, int comNumber);
    bool IsBusy() const { return Busy; }
    bool LibraryLoaded() const { return Library.Loaded(); }
    // Why no library was loaded (one line per candidate), or empty.
    const std::string& LoadError() const { return loadError_; }
    // Entry points that the library lacks, by name.
    const std::vector<std::string>& MissingEntries() const { return missing_; }

    platform::SharedLibrary Library;
    InitFn R52Upd_Init = nullptr;
    VoidFn R52Upd_Deinit = nullptr;
    VoidFn R52Upd_IsBTLActive = nullptr;
    VoidFn R52Upd_Clear = nullptr;
    ProgramFn R52Upd_Program = nullptr;
    VoidFn R52Upd_MakeValid = nullptr;
    VoidFn R52Upd_ExitAndStartApplication = nullptr;
    char16_t FileName[80] = {};
    int32_t ComNumber = 0;
    std::atomic<bool> Busy{false};
    TDelay* Delay = nullptr;

  private:
    void Execute();
    void RunJob();
    void Progress(int kind, int value);
    static void LoaderProgress(int percent);
    template <class F> F Entry(const char* decorated, const char* plain);

    platform::MessageTarget* target_;
    platform::MessageLoop* loop_;
    std::string loadError_;
    std::vector<std::string> missing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool resumed_ = false;
    bool terminated_ = false;
    std::thread thread_;
};
