// TTermProg: the programmer for the terminal Basic-Loader. Not a job with a
// loop of its own: once started it sits in the handler chain until the
// window goes, turns the serial input into prompt events and answers
// "Waiting for S-Record !" by sending the segment file unchanged, in chunks
// of 2000 bytes paced through the event queue.
#pragma once

#include "programmers/ProgrammerUnit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The window's texts and operations the terminal programmer needs beyond
// the loader host. Texts are [German, English]; placeholders (NAME, COM X)
// are expanded by the host's LogLine.
struct TTermProgWindow {
    const char* Preparing[2] = {"", ""};
    const char* Programming[2] = {"", ""};
    const char* Done[2] = {"", ""};
    const char* TransmitError[2] = {"", ""};
    const char* Abort[2] = {"", ""};
    const char* FileError[2] = {"", ""};
    const char* Silent[2] = {"", ""}; // the loader stopped answering
    std::function<void()> ClearLog;
    std::function<void()> Beep;
    // The run is over: true when the loader reported the whole file
    // programmed, false after an abort, a defect report, a write error or a
    // segment file that cannot be sent.
    std::function<void(bool programmed)> Ended;
};

struct TBasicLoaderPrompt {
    const char* Text;
    size_t Length;
    int Code;
};

// The prompts in the order they are looked for.
extern const TBasicLoaderPrompt BasicLoaderPrompt[16];

class TTermProg
{
  public:
    static constexpr size_t kImageSize = 2500000;
    static constexpr size_t kRxSize = 4003; // text not yet matched, terminator included
    static constexpr int kReadChunk = 150;
    static constexpr int kChunk = 2000;
    // A chunk that the line has not taken after this long is a write error
    // (a loader that holds CTS for good): 2 ms a byte plus 2 s.
    static constexpr long kWriteMsPerByte = 2;
    static constexpr long kWriteConstantMs = 2000;
    // The loader said nothing and took no chunk for this long: the run has
    // failed (it erases, prompts and answers the end record well within it).
    // After a chunk the line time of everything written so far is added:
    // a port with a large buffer takes the chunks long before they are sent.
    static constexpr int kSilenceMs = 60000;
    static constexpr int kBitsPerByte = 10; // 19200 baud 8N1
    static constexpr int kBaud = 19200;

    TTermProg();
    virtual ~TTermProg(); // leaves the chain; tests replace the line ends
    TTermProg(const TTermProg&) = delete;
    TTermProg& operator=(const TTermProg&) = delete;

    // Registers the handler and puts the port to 19200 baud with RTS/CTS;
    // sends nothing.
    void TermProgStart(const TLoaderContext& context, TTermProgWindow window);
    // No further chunks (the window is closing).
    void TermProgStop();

    bool IsStopped() const { return Stopped; }
    size_t ImageLength() const { return imageLength_; }
    size_t SentBytes() const { return sentBytes_; }
    int RxCount() const { return RxCount_; }
    const char* RxText() const { return RxBuffer; }
    // The segment letter, 'H' or 'L'.
    char SegmentLetter() const;
    static const char* SegmentFile(char termSegment);

  protected:
    // One chunk to the port, synchronously: the call returns when the line
    // has taken it (or its write time-out passed), so the next chunk can
    // follow at once and nothing has to wait or poll for the writer.
    // Result as TComPort::Write.
    virtual int WriteChunk(const char* data, int length);
    // Up to count bytes that wait on the port; 0 when none, negative when
    // the port is closed.
    virtual int ReadSome(char* buffer, int count);

  private:
    TEventRecord TermProgHandler(TEvents* sender, TEventRecord event);
    void Receive();
    void MatchPrompts();
    void LoadSegment();
    void SendChunk();
    void Programmed();
    void AbortRun();
    void Finish(bool programmed);
    void Log(const char* const (&text)[2]);
    void Watch(int ms = kSilenceMs);
    void StopWatching();
    void ShowStatus(bool writeError, double percent);

    TLoaderContext context_;
    TTermProgWindow window_;
    bool registered_ = false;
    bool Stopped = false;
    int TimeoutSlot = 0; // the silence watchdog while a run is open
    int watchMs_ = 0;
    char RxBuffer[kRxSize] = {};
    int RxCount_ = 0;
    int Language = 0;
    std::unique_ptr<char[]> ImageBuffer;
    size_t imageLength_ = 0;
    size_t sentBytes_ = 0;
};
