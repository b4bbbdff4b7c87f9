// The loader contract: what every loader gets (one context object), what it
// implements (Program), and the base class with the run skeleton, the
// time-out slot and the reply buffer that the loaders share.
#pragma once

#include "events/Events.h"
#include "platform/Serial.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct TDeviceInfo;
class TComPort;
class TDelay;

// The main window's operations a loader uses. TUpdateForm provides them; the
// names are the window's own. The defaults are what a window without the
// feature would do, so a test host implements only what it looks at.
class TProgrammerHost
{
  public:
    virtual ~TProgrammerHost() = default;
    // Progress bar and percentage (kinds 0/1 position, 2 maximum, 3 advance,
    // 10 percentage; -1 clears it).
    virtual void Progress(int kind, int value) = 0;
    // A log line, shown only in Debug-Mode.
    virtual void TraceLine(const char* text) = 0;
    // Drains the event queue through the handler chain.
    virtual TEventRecord ProcessEvents() = 0;
    // ProgDefFile of the configured device with this processor type, or null.
    virtual const char* FindProgDefFile(int32_t prozTyp) const = 0;
    // The MSP430 loaders' message: loader missing (0) or loader error (other).
    virtual const char* ErrorText(int kind) const = 0;

    // 0 German, 1 English.
    virtual int Language() const { return 0; }
    // A log line the user always sees.
    virtual void LogLine(const std::string& text) { TraceLine(text.c_str()); }
    // The text beside the percentage ("H  " and the like).
    virtual void ProgressText(const char* /*prefix*/, double /*value*/) {}
    // The software-version caption of the window (the loader's version is
    // appended to it while a loader runs).
    virtual std::string SoftwareVersionCaption() const { return {}; }
    virtual void SetSoftwareVersionCaption(const std::string& /*text*/) {}
    // The configured start mode of the instrument's update command.
    virtual int StartMode() const { return 0; }
    // Sends the instrument's clock line ("A.1600#...").
    virtual void SetInstrumentClock(bool /*announce*/) {}
    // The bar that fills during the fixed waits.
    virtual void WaitProgress(bool /*running*/) {}
    // A bundle file by the name the configuration gives (case-blind, '\' as
    // '/', relative to the program directory); the name itself when nothing
    // better is found.
    virtual std::string ResolveFile(const char* name) const { return name ? name : ""; }
};

// Everything a loader works with, borrowed from the window for one job.
struct TLoaderContext {
    TProgrammerHost* Form = nullptr;
    TDeviceInfo* DeviceInfo = nullptr;
    TComPort* Port = nullptr;
    TEvents* Events = nullptr;
    TDelay* Delay = nullptr;
    // The start variant of loaders that have several (the sequencer's
    // SensorMode); 0 otherwise.
    int Mode = 0;
};

// The bytes a loader has read from the port and not yet used. Bounded: a
// full buffer drops its oldest bytes.
class TReplyBuffer
{
  public:
    explicit TReplyBuffer(size_t capacity) : data_(new uint8_t[capacity + 1]()), capacity_(capacity) {}
    size_t Size() const { return size_; }
    size_t Capacity() const { return capacity_; }
    size_t Room() const { return capacity_ - size_; }
    const uint8_t* Data() const { return data_.get(); }
    uint8_t* End() { return data_.get() + size_; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    std::string_view View() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
    // Counts bytes a reader has put at End().
    void Grow(size_t n);
    void Append(const uint8_t* bytes, size_t n);
    // Removes count bytes from position at (clamped to what is there).
    void Remove(size_t at, size_t count);
    void Clear() { size_ = 0; }
    // Position of the first byte for which is(b) holds at or after from, or -1.
    template <class Pred> int FindIf(Pred is, size_t from = 0) const
    {
        for (size_t i = from; i < size_; ++i)
            if (is(data_[i]))
                return static_cast<int>(i);
        return -1;
    }

  private:
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_;
    size_t size_ = 0;
};

class TProgrammerTyp
{
  public:
    explicit TProgrammerTyp(const TLoaderContext& context);
    virtual ~TProgrammerTyp() = default;
    TProgrammerTyp(const TProgrammerTyp&) = delete;
    TProgrammerTyp& operator=(const TProgrammerTyp&) = delete;

    // The whole job; true when the instrument was programmed.
    virtual bool Program(const char* fileName) = 0;
    // Writes the zero-terminated text to the port and traces it.
    virtual bool SendCommand(const char* text);
    // Why the last job failed, for the log ("" when it did not or no more is known).
    const std::string& FailureReason() const { return FailReason; }

  protected:
    // The loader's protocol: every record passes here while the job runs.
    virtual TEventRecord HandleEvent(TEvents* sender, TEventRecord event) = 0;

    // Run skeleton: registers the handler, saves the port's settings, arms
    // the first time-out, clears Done/Failed and calls start; then turns the
    // loop until the handler sets Done. The caller closes with EndRun.
    void BeginRun(int firstTimeoutMs);
    void RunUntilDone();
    void EndRun();

    bool IsOwnTimer(const TEventRecord& event) const
    {
        return event.Kind == EV_TIMER && TimeoutSlot != 0 && event.Code == TimeoutSlot;
    }
    // Lends a fresh slot with this interval (the old one is given back).
    void ArmTimeout(int ms);
    void RestartTimeout();
    void StopTimeout();
    // Ends the job; a failure keeps the first reason given.
    void Succeed() { Done = true; }
    void Fail(const std::string& reason = {});
    TEventRecord Consume(TEventRecord event);
    // Frame phases: a read returns with what has come instead of waiting out
    // the inter-byte gap, so each answer is seen as soon as it is complete.
    // RestoreReads puts the port's time-outs back (also at the end of a run).
    void QuickReads();
    void RestoreReads();
    bool German() const { return Language == 0; }
    // Reads the program file (found through the host's resolver) whole;
    // false after telling the user why not.
    bool ReadWholeFile(const char* fileName, char* buffer, size_t capacity, size_t& size);

    TDeviceInfo* DeviceInfo = nullptr;
    TComPort* port = nullptr;
    TDelay* delay = nullptr;
    TProgrammerHost* form = nullptr;
    TEvents* events = nullptr;
    int Language = 0;
    int Mode = 0;

    bool Failed = false;
    bool Done = false;
    int32_t TimeoutSlot = 0;
    std::string FailReason;

  private:
    platform::SerialTimeouts savedTimeouts_;
    bool timeoutsChanged_ = false;
    static TEventRecord Dispatch(void* owner, TEvents* sender, TEventRecord event);
    bool registered_ = false;
};

// Turns the loop until done is set: the event queue, one pass of the window
// messages, then a blocking wait for the next message or timer (no spinning).
void RunProgrammerLoop(TProgrammerHost* form, TEvents* events, const bool& done);

// Reads a whole file into buffer (capacity bytes). False with the reason in
// why when it cannot be opened or read, is not a regular file, or does not fit.
bool ReadProgramFile(const char* path, char* buffer, size_t capacity, size_t& size, std::string& why);

// Error box about a program file: its name and what was wrong.
void ShowFileProblem(const char* path, const std::string& why, bool german);
