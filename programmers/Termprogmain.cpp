/*
 * Drives a text-prompt boot loader over the serial port. Received bytes are buffered and scanned
 * for known prompt strings, and each match is posted as a command. The handler then loads the
 * segment file, sends it chunk by chunk and reports success or abort through the window callbacks.
 * TermProgStart must run first: it stores the context, registers the handler and sets up the port.
 * A watchdog timer, restarted by received bytes and written chunks, aborts a silent run, while
 * Stopped, imageLength_ and sentBytes_ decide whether a late prompt still counts.
 */
#include "programmers/Termprogmain.h"

#include "comport/ComPort.h"
#include "device/DeviceInfo.h"
#include "events/CommandCodes.h"
#include "events/Timer.h"
#include "platform/Dialogs.h"

#include <cstring>

namespace
{

constexpr char kBanner[] = "Basic-Loader  |";
constexpr char kProgrammedBytes[] = "\xA1\x48\x20\x14";
constexpr char kErrorCaption[] = " Error ";

// The length is sizeof minus the terminating zero, so the macro needs an array, not a pointer:
// kBanner gives 15.
#define PROMPT(text, code)                                                                                             \
    {                                                                                                                  \
        text, sizeof(text) - 1, code                                                                                   \
    }

} // namespace

// Several texts map to one code, so different spellings and loader versions lead to the same
// handler step; codes with no case in TermProgHandler pass through it unconsumed.
const TBasicLoaderPrompt BasicLoaderPrompt[16] = {
    PROMPT(kBanner, CMD_TERM_BANNER),
    PROMPT("Basic-Loader / 1.01", CMD_TERM_VERSION),
    PROMPT("Basic-Loader / 1.02", CMD_TERM_VERSION),
    PROMPT("Flash-Memory erased !", CMD_TERM_ERASED),
    PROMPT("Flash-Memory (1/2) erased !", CMD_TERM_HALF_ERASED),
    PROMPT("Flash-Memory programmed", CMD_TERM_PROGRAMMED),
    PROMPT("Waiting for S-Record !", CMD_TERM_WAITING),
    PROMPT("S-Record defect!", CMD_TERM_DEFECT),
    PROMPT("Record defekt!", CMD_TERM_DEFECT),
    PROMPT("Ready PC ?  Seg=0", CMD_TERM_READY_SEG0),
    PROMPT("Ready PC ?  Seg=1", CMD_TERM_READY_SEG1),
    PROMPT("Erasing Flash-Memory (1) !", CMD_TERM_ERASING),
    PROMPT("Erasing Flash-Memory (2) !", CMD_TERM_ERASING),
    PROMPT("Flash-Memory (1) programmed !", CMD_TERM_PROGRAMMED),
    PROMPT("Flash-Memory (2) programmed !", CMD_TERM_PROGRAMMED),
    PROMPT(kProgrammedBytes, CMD_TERM_PROGRAMMED),
};

#undef PROMPT

TTermProg::TTermProg() = default;

// Unregisters only if TermProgStart registered, using the events of the last context.
TTermProg::~TTermProg()
{
    StopWatching();
    if (registered_)
        UnregisterHandler<&TTermProg::TermProgHandler>(context_.Events, this);
}

// Segment '0' takes the H file and any other value the L file, matching the letter SegmentLetter
// shows.
const char* TTermProg::SegmentFile(char termSegment)
{
    return termSegment == '0' ? "L3_TermH.A37" : "L3_TermL.A37";
}

char TTermProg::SegmentLetter() const
{
    return context_.DeviceInfo && context_.DeviceInfo->TermSegment == '0' ? 'H' : 'L';
}

void TTermProg::TermProgStop()
{
    Stopped = true;
    StopWatching();
}

// An unchanged interval restarts the current slot; a new interval stops it and takes a fresh slot.
// The interval is remembered so Receive can restart with the same value.
void TTermProg::Watch(int ms)
{
    if (TimeoutSlot && ms == watchMs_) {
        TimerRestart(TimeoutSlot);
        return;
    }
    TimeoutSlot = TimerStop(TimeoutSlot);
    TimeoutSlot = TimerStart(ms);
    watchMs_ = ms;
}

void TTermProg::StopWatching()
{
    TimeoutSlot = TimerStop(TimeoutSlot);
}

void TTermProg::TermProgStart(const TLoaderContext& context, TTermProgWindow window)
{
    // The old handler is removed through the old context before context_ is replaced, so a second
    // start leaves a single registration.
    if (registered_)
        UnregisterHandler<&TTermProg::TermProgHandler>(context_.Events, this);
    context_ = context;
    window_ = std::move(window);
    // Language indexes the two-entry texts: 1 only when the window reports English, 0 for anything
    // else or when there is no window.
    Language = context_.Form && context_.Form->Language() == 1 ? 1 : 0;
    registered_ = context_.Events && RegisterHandler<&TTermProg::TermProgHandler>(context_.Events, this);
    if (TComPort* port = context_.Port) {
        port->ChangeHandShake(RTS_CTS);
        port->ChangeBaudrate(B_19200);
        port->ChangeV24TimeOut(-1, kWriteConstantMs, -1, kWriteMsPerByte);
    }
    // Resets the run state; with imageLength_ at 0, a "programmed" prompt before any file was sent
    // is ignored by Programmed.
    Stopped = false;
    RxCount_ = 0;
    RxBuffer[0] = 0;
    sentBytes_ = 0;
    imageLength_ = 0;
    StopWatching();
    Watch();
}

TEventRecord TTermProg::TermProgHandler(TEvents*, TEventRecord event)
{
    // A watchdog expiry after a stop or abort only stops the timer; otherwise it logs
    // window_.Silent and aborts the run.
    if (event.Kind == EV_TIMER && TimeoutSlot != 0 && event.Code == TimeoutSlot) {
        event = ConsumeEvent(context_.Events, event);
        StopWatching();
        if (!Stopped) {
            Log(window_.Silent);
            AbortRun();
        }
        return event;
    }
    if (event.Kind != EV_COMMAND)
        return event;
    // Only these codes are consumed here; the others MatchPrompts posts, such as the banner and
    // ready prompts, go on down the chain.
    switch (event.Code) {
    case CMD_RXDATA:
    case CMD_TERM_ERASING:
    case CMD_TERM_WAITING:
    case CMD_TERM_NEXT_CHUNK:
    case CMD_TERM_PROGRAMMED:
    case CMD_TERM_DEFECT:
    case CMD_ABORT:
        break;
    default:
        return event;
    }
    const int code = event.Code;
    event = ConsumeEvent(context_.Events, event);
    switch (code) {
    case CMD_RXDATA:
        Receive();
        break;
    case CMD_TERM_ERASING:
        if (window_.ClearLog)
            window_.ClearLog();
        Log(window_.Preparing);
        break;
    case CMD_TERM_WAITING:
        LoadSegment();
        break;
    case CMD_TERM_NEXT_CHUNK:
        SendChunk();
        break;
    case CMD_TERM_PROGRAMMED:
        Programmed();
        break;
    case CMD_TERM_DEFECT:
        Log(window_.TransmitError);
        AbortRun();
        break;
    case CMD_ABORT:
        AbortRun();
        break;
    default:
        break;
    }
    return event;
}

int TTermProg::ReadSome(char* buffer, int count)
{
    return context_.Port ? context_.Port->Read(buffer, static_cast<unsigned long>(count)) : V24_NOT_OPEN;
}

void TTermProg::Receive()
{
    for (;;) {
        char chunk[kReadChunk + 1];
        const int n = ReadSome(chunk, kReadChunk);
        if (n <= 0)
            return;
        if (TimeoutSlot)
            Watch(watchMs_);
        // Text that is no prompt waits for later matching; when the buffer
        // is full its oldest bytes give way, so the newest prompt is seen.
        const int room = static_cast<int>(kRxSize) - 1 - RxCount_;
        // Example: with 10 bytes of room and 25 arriving, the 15 oldest buffered bytes are dropped
        // before the new ones are copied in behind the rest.
        if (n > room) {
            const int drop = n - room;
            std::memmove(RxBuffer, RxBuffer + drop, static_cast<size_t>(RxCount_ - drop));
            RxCount_ -= drop;
        }
        std::memcpy(RxBuffer + RxCount_, chunk, static_cast<size_t>(n));
        RxCount_ += n;
        RxBuffer[RxCount_] = 0;
        MatchPrompts();
        // A short read means the port is drained; a full one may leave more waiting, so the loop
        // reads again.
        if (n < kReadChunk)
            return;
    }
}

void TTermProg::MatchPrompts()
{
    // Each prompt once per arrival, in table order (not in the order of
    // the text); the bytes are compared as they are, zero bytes included.
    for (const TBasicLoaderPrompt& p : BasicLoaderPrompt) {
        // memmem finds the first occurrence, and its bytes are cut out so the same prompt is not
        // posted twice; a second copy already in the buffer waits for the next arrival.
        const void* at = memmem(RxBuffer, static_cast<size_t>(RxCount_), p.Text, p.Length);
        if (!at)
            continue;
        char* from = static_cast<char*>(const_cast<void*>(at));
        const size_t tail = static_cast<size_t>(RxBuffer + RxCount_ - (from + p.Length));
        std::memmove(from, from + p.Length, tail);
        RxCount_ -= static_cast<int>(p.Length);
        RxBuffer[RxCount_] = 0;
        PostCommand(context_.Events, p.Code, nullptr);
    }
}

void TTermProg::LoadSegment()
{
    if (Stopped)
        return; // an aborted run stays aborted
    const char* name = SegmentFile(context_.DeviceInfo ? context_.DeviceInfo->TermSegment : '1');
    const std::string path = context_.Form ? context_.Form->ResolveFile(name) : std::string(name);
    if (!ImageBuffer)
        ImageBuffer.reset(new char[kImageSize]);
    size_t size = 0;
    std::string why;
    bool ok = ReadProgramFile(path.c_str(), ImageBuffer.get(), kImageSize, size, why);
    // An empty file would leave the loader waiting for ever.
    if (ok && size == 0) {
        ok = false;
        why = "the file is empty";
    }
    if (!ok) {
        // Nothing is sent: a cut or missing segment would be a corrupted
        // firmware. The loader keeps waiting; the run has failed.
        imageLength_ = 0;
        sentBytes_ = 0;
        const std::string text = std::string(window_.FileError[Language]) + "\r\n" + path + ": " + why;
        platform::CurrentDialogs().MessageBox(text, kErrorCaption, platform::MsgButtons::Ok, platform::MsgIcon::Error);
        // Finish(false) does not set Stopped, so the run has ended but a later waiting prompt can
        // still try the file again.
        Finish(false);
        return;
    }
    // Kind 2 sets the bar's maximum to 100, so chunk progress is reported in percent.
    if (context_.Form)
        context_.Form->Progress(2, 100);
    Log(window_.Programming);
    imageLength_ = size;
    sentBytes_ = 0;
    if (context_.Form) {
        context_.Form->ProgressText("", -1);
        context_.Form->Progress(1, 0);
    }
    // Chunks go out one per queued event rather than in a loop, so prompts, the watchdog and
    // aborts are handled between them.
    PostCommand(context_.Events, CMD_TERM_NEXT_CHUNK, nullptr);
}

int TTermProg::WriteChunk(const char* data, int length)
{
    return context_.Port ? context_.Port->Write(data, length, false) : V24_NOT_OPEN;
}

void TTermProg::SendChunk()
{
    if (Stopped || !ImageBuffer)
        return;
    const size_t remaining = imageLength_ - sentBytes_;
    if (remaining == 0)
        return; // the whole file is on its way
    // Only a remainder below kChunk counts as the last chunk. An exact multiple posts one more
    // event, which finds nothing left and returns.
    const bool last = remaining < static_cast<size_t>(kChunk);
    const int chunk = last ? static_cast<int>(remaining) : kChunk;
    const int r = WriteChunk(ImageBuffer.get() + sentBytes_, chunk);
    bool writeError = false;
    if (r == chunk) {
        sentBytes_ += static_cast<size_t>(chunk);
        // The loader now has until its end record to answer.
        const long long lineMs = static_cast<long long>(sentBytes_) * kBitsPerByte * 1000 / kBaud;
        Watch(static_cast<int>(kSilenceMs + lineMs));
        if (!last)
            PostCommand(context_.Events, CMD_TERM_NEXT_CHUNK, nullptr);
    } else if (r == V24_WRITER_BUSY) {
        // Only right after the port opened: the same chunk again.
        PostCommand(context_.Events, CMD_TERM_NEXT_CHUNK, nullptr);
    } else {
        // Sent short, refused, or the port is gone: the loader has part of
        // a record, so going on would corrupt the stream.
        writeError = true;
    }
    const double percent = static_cast<double>(sentBytes_) / static_cast<double>(imageLength_) * 100.0;
    if (context_.Form)
        context_.Form->Progress(1, static_cast<int>(percent));
    ShowStatus(writeError, percent);
    if (writeError)
        AbortRun();
}

void TTermProg::ShowStatus(bool writeError, double percent)
{
    // Three characters and a zero: the segment letter, then T after a write error or a space, then
    // a space.
    const char status[4] = {SegmentLetter(), writeError ? 'T' : ' ', ' ', 0};
    if (context_.Form)
        context_.Form->ProgressText(status, percent);
}

void TTermProg::Programmed()
{
    // Only a transfer that went out whole and was not aborted is a success;
    // a stray "programmed" before or after that changes nothing.
    if (Stopped || imageLength_ == 0 || sentBytes_ != imageLength_)
        return;
    if (window_.ClearLog)
        window_.ClearLog();
    Log(window_.Done);
    if (window_.Beep)
        window_.Beep();
    if (context_.Form)
        context_.Form->ProgressText("", -1000);
    Finish(true);
}

void TTermProg::AbortRun()
{
    // Setting Stopped makes later waiting, chunk and programmed commands do nothing.
    Log(window_.Abort);
    Stopped = true;
    Finish(false);
}

void TTermProg::Finish(bool programmed)
{
    // The watchdog stops in both outcomes; the Ended callback is optional.
    StopWatching();
    if (window_.Ended)
        window_.Ended(programmed);
}

void TTermProg::Log(const char* const (&text)[2])
{
    // A missing text for the current language logs nothing.
    if (context_.Form && text[Language])
        context_.Form->LogLine(text[Language]);
}
