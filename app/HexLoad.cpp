/*
 * Runs one updater-library programming job at a time on a worker thread. The constructor loads the
 * first candidate library that loads and resolves each entry point, trying the decorated name
 * before the plain one. It then starts the thread, which waits on a condition variable. StartLoad
 * stores the file and port, marks the job Busy and as external work, then wakes the thread.
 * Progress is posted to the message loop captured at construction, and the library's argument-less
 * callback finds its worker through a thread-local pointer.
 */
#include "app/HexLoad.h"

#include "platform/Encoding.h"
#include "platform/Process.h"

#include <chrono>

namespace
{
// The library calls its progress callback on the worker thread, without a
// context argument: the worker that is running a job is found here.
thread_local THexLoad* t_current = nullptr;

constexpr uint32_t kBtlRetryMs = 200;
} // namespace

void TProgressRelay::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam)
{
    if (msg == kMsgProgress && sink_)
        sink_(static_cast<int>(wparam), static_cast<int>(lparam));
}

template <class F> F THexLoad::Entry(const char* decorated, const char* plain)
{
    // A missing entry leaves its pointer null and its plain name in missing_; RunJob checks each
    // pointer before calling it.
    void* p = Library.Symbol(decorated);
    if (!p)
        p = Library.Symbol(plain);
    if (!p)
        missing_.push_back(plain);
    return reinterpret_cast<F>(p);
}

THexLoad::THexLoad(bool createSuspended, TDelay* delay, const std::vector<std::string>& candidates,
                   platform::MessageTarget* progressTarget)
    : Delay(delay), target_(progressTarget), loop_(platform::CurrentLoopOrNull())
{
    for (const std::string& path : candidates) {
        if (Library.Load(path))
            break;
        // Only failed attempts reach this line, one line each. A later success clears them all.
        loadError_ += Library.Error() + "\n";
    }
    if (Library.Loaded()) {
        loadError_.clear();
        R52Upd_Init = Entry<InitFn>("?R52Upd_Init@@YAHH@Z", "R52Upd_Init");
        R52Upd_Program = Entry<ProgramFn>("?R52Upd_Program@@YAHPB_WHP6AXH@Z@Z", "R52Upd_Program");
        R52Upd_Deinit = Entry<VoidFn>("?R52Upd_Deinit@@YAHXZ", "R52Upd_Deinit");
        R52Upd_IsBTLActive = Entry<VoidFn>("?R52Upd_IsBTLActive@@YAHXZ", "R52Upd_IsBTLActive");
        R52Upd_Clear = Entry<VoidFn>("?R52Upd_Clear@@YAHXZ", "R52Upd_Clear");
        R52Upd_MakeValid = Entry<VoidFn>("?R52Upd_MakeValid@@YAHXZ", "R52Upd_MakeValid");
        R52Upd_ExitAndStartApplication =
            Entry<VoidFn>("?R52Upd_ExitAndStartApplication@@YAHXZ", "R52Upd_ExitAndStartApplication");
    }
    // When not suspended, the thread runs one job at once with an empty FileName and port 0, and
    // Busy stays false so no external work is ended.
    resumed_ = !createSuspended;
    thread_ = std::thread([this] { Execute(); });
}

THexLoad::~THexLoad()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        terminated_ = true;
        resumed_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Execute checks terminated_ right after waking, so a job requested before destruction is
    // dropped, and its ExternalWorkBegin is balanced here.
    if (Busy) { // a job that was asked for but never ran
        Busy = false;
        platform::ExternalWorkEnd();
    }
}

void THexLoad::StartLoad(const std::string& file, int comNumber)
{
    // FileName holds 79 characters and the terminator; the caller refuses
    // longer names, the cut here only keeps the buffer safe.
    const std::u16string wide = platform::Cp1252ToUtf16(file);
    size_t n = 0;
    // A longer name is cut: 100 characters keep the first 79, with the terminator at index 79.
    for (; n < wide.size() && n < 79; ++n)
        FileName[n] = wide[n];
    FileName[n] = 0;
    ComNumber = comNumber;
    // Busy before the thread runs, so a caller that asks at once sees the job.
    Busy = true;
    platform::ExternalWorkBegin();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resumed_ = true;
    }
    wake_.notify_all();
}

void THexLoad::Progress(int kind, int value)
{
    // loop_ is null when the object was built outside a message loop, and progress is then
    // dropped.
    if (loop_ && target_)
        loop_->PostMessage(target_, TProgressRelay::kMsgProgress, static_cast<uintptr_t>(kind), value);
}

void THexLoad::LoaderProgress(int percent)
{
    if (!t_current)
        return;
    // A loader report of 40 percent posts (21, 45) and then (23, 40).
    t_current->Progress(21, percent + 5);
    t_current->Progress(23, percent);
}

void THexLoad::Execute()
{
    t_current = this;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waking consumes resumed_, so several StartLoad calls made before the wait runs start
            // only one job.
            wake_.wait(lock, [this] { return resumed_; });
            resumed_ = false;
            if (terminated_)
                break;
        }
        // Read before RunJob, which sets Busy itself, so work is ended only when StartLoad began
        // it.
        const bool counted = Busy; // StartLoad counted the job as external work
        RunJob();
        Busy = false;
        if (counted)
            platform::ExternalWorkEnd();
    }
    t_current = nullptr;
}

void THexLoad::RunJob()
{
    Busy = true;
    Progress(20, 1);
    Progress(22, 1);
    // Without Init the job ends here, and Deinit is not called.
    if (!R52Upd_Init)
        return;
    Progress(20, 1);
    Progress(22, 2);
    if (R52Upd_Init(ComNumber) != 0) {
        Progress(20, 1);
        Progress(22, 3);
        int active = R52Upd_IsBTLActive ? R52Upd_IsBTLActive() : 0;
        // The boot-loader check gets one retry after kBtlRetryMs.
        if (active == 0 && R52Upd_IsBTLActive) {
            // Not on the main thread: a plain sleep holds up nobody.
            std::this_thread::sleep_for(std::chrono::milliseconds(kBtlRetryMs));
            active = R52Upd_IsBTLActive();
        }
        if (active != 0) {
            Progress(20, 1);
            Progress(22, 4);
            if (R52Upd_Clear && R52Upd_Clear() != 0) {
                Progress(20, 1);
                Progress(22, 5);
                if (R52Upd_Program && R52Upd_Program(FileName, 0, &THexLoad::LoaderProgress) != 0) {
                    if (R52Upd_MakeValid)
                        R52Upd_MakeValid();
                    if (R52Upd_ExitAndStartApplication)
                        R52Upd_ExitAndStartApplication();
                }
            }
        }
    }
    // Reached after any Init call, even one that failed.
    if (R52Upd_Deinit)
        R52Upd_Deinit();
}
