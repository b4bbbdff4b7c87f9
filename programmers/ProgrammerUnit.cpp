/*
 * Implements the shared loader base: a bounded reply buffer, a run skeleton and file reading that
 * refuses anything but a regular file that fits. The run skeleton registers an event handler, arms
 * a time-out and turns the message loop until a handler sets Done. A job calls BeginRun, then
 * RunUntilDone, then EndRun. Between them every event reaches the subclass through the static
 * Dispatch, which handles a lost port itself. Fail and ReadWholeFile share FailReason, so the
 * first recorded reason survives.
 */
#include "programmers/ProgrammerUnit.h"

#include "comport/ComPort.h"
#include "events/CommandCodes.h"
#include "events/Timer.h"
#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Clamps to the free room so size_ never passes capacity_, and rewrites the zero after the data in
// the extra byte the constructor allocates.
void TReplyBuffer::Grow(size_t n)
{
    size_ += n < Room() ? n : Room();
    data_[size_] = 0;
}

void TReplyBuffer::Append(const uint8_t* bytes, size_t n)
{
    // Only the last capacity_ bytes of an oversized input can survive, so the front is skipped:
    // with capacity 250, appending 300 bytes keeps bytes 50 to 299.
    if (n >= capacity_) {
        bytes += n - capacity_;
        n = capacity_;
    }
    // Example: at size 200 of 250 with 80 new bytes, the room is 50, so the 30 oldest go and the
    // buffer ends full at 250.
    if (n > Room())
        Remove(0, n - Room()); // the oldest bytes go first
    std::memcpy(data_.get() + size_, bytes, n);
    Grow(n);
}

void TReplyBuffer::Remove(size_t at, size_t count)
{
    // Clamped both ways: a start past the end does nothing, and a count running over the end
    // removes only up to it.
    if (at >= size_)
        return;
    if (count > size_ - at)
        count = size_ - at;
    std::memmove(data_.get() + at, data_.get() + at + count, size_ - at - count);
    size_ -= count;
    data_[size_] = 0;
}

TProgrammerTyp::TProgrammerTyp(const TLoaderContext& context)
    : DeviceInfo(context.DeviceInfo), port(context.Port), delay(context.Delay), form(context.Form),
      events(context.Events), Language(context.Form ? context.Form->Language() : 0), Mode(context.Mode)
{
}

bool TProgrammerTyp::SendCommand(const char* text)
{
    port->Write(text, -1, false);
    form->TraceLine(text);
    return true;
}

TEventRecord TProgrammerTyp::Dispatch(void* owner, TEvents* sender, TEventRecord event)
{
    auto* self = static_cast<TProgrammerTyp*>(owner);
    // The job's port went away: no step can go on, whatever the loader is
    // waiting for. The window has logged it; the reason names the port.
    if (event.Kind == EV_COMMAND && event.Code == CMD_PORT_LOST && self->port && self->port->Lost()) {
        // Stopping the timer first keeps a time-out from arriving after the failure; Fail ends the
        // loop and the event is consumed instead of reaching HandleEvent.
        self->StopTimeout();
        self->Fail(event.Text ? event.Text : "port lost");
        return self->Consume(event);
    }
    return self->HandleEvent(sender, event);
}

void TProgrammerTyp::BeginRun(int firstTimeoutMs)
{
    // The handler is registered before the timer is started, so the first time-out has somewhere
    // to go; the port settings are saved before the loader changes them.
    registered_ = RegisterHandler(events, &TProgrammerTyp::Dispatch, this);
    port->SaveLastV24Parameter();
    TimeoutSlot = TimerStart(firstTimeoutMs);
    Done = false;
    Failed = false;
    FailReason.clear();
    form->Progress(10, -1);
}

void TProgrammerTyp::RunUntilDone()
{
    RunProgrammerLoop(form, events, Done);
}

void TProgrammerTyp::EndRun()
{
    form->Progress(1, 0);
    // Unregisters only what BeginRun registered, so a second EndRun does no harm; the read
    // time-outs go back last.
    if (registered_)
        UnregisterHandler(events, &TProgrammerTyp::Dispatch, this);
    registered_ = false;
    StopTimeout();
    RestoreReads();
}

void TProgrammerTyp::ArmTimeout(int ms)
{
    // Stopping first gives the old slot back, so repeated arming leaves no earlier timer running.
    StopTimeout();
    TimeoutSlot = TimerStart(ms);
}

void TProgrammerTyp::RestartTimeout()
{
    if (TimeoutSlot)
        TimerRestart(TimeoutSlot);
}

void TProgrammerTyp::StopTimeout()
{
    TimeoutSlot = TimerStop(TimeoutSlot);
}

void TProgrammerTyp::Fail(const std::string& reason)
{
    // The first reason wins: Fail("a") then Fail("b") leaves "a", and a reason ReadWholeFile
    // already stored is kept as well; each call still ends the job.
    if (!Failed && FailReason.empty())
        FailReason = reason;
    Failed = true;
    Done = true;
}

TEventRecord TProgrammerTyp::Consume(TEventRecord event)
{
    return ConsumeEvent(events, event);
}

void TProgrammerTyp::QuickReads()
{
    // The original time-outs are saved only on the first call, so a second call cannot overwrite
    // them with the quick ones before RestoreReads puts them back.
    if (timeoutsChanged_)
        return;
    savedTimeouts_ = port->LoadV24TimeOut();
    timeoutsChanged_ = true;
    V24TimeOuts quick = savedTimeouts_;
    quick.readMultiplier = 0;
    quick.readConstant = 1; // ms: a read returns with what has come
    port->SaveV24TimeOut(&quick);
}

void TProgrammerTyp::RestoreReads()
{
    if (!timeoutsChanged_)
        return;
    port->SaveV24TimeOut(&savedTimeouts_);
    timeoutsChanged_ = false;
}

bool TProgrammerTyp::ReadWholeFile(const char* fileName, char* buffer, size_t capacity, size_t& size)
{
    std::string why;
    const std::string path = form->ResolveFile(fileName);
    if (ReadProgramFile(path.c_str(), buffer, capacity, size, why))
        return true;
    ShowFileProblem(path.c_str(), why, German());
    // Sets only the reason, not Failed, so a Fail that follows keeps this more precise text.
    FailReason = path + ": " + why;
    return false;
}

void RunProgrammerLoop(TProgrammerHost* form, TEvents* events, const bool& done)
{
    platform::MessageLoop& loop = platform::CurrentLoop();
    // Done is checked after each step because a handler run by ProcessEvents or ProcessMessages
    // may end the job. The blocking wait is skipped while events are queued, since they would
    // otherwise sit until the next window message.
    while (!done) {
        form->ProcessEvents();
        if (done)
            break;
        loop.ProcessMessages();
        if (done || events->Pending() > 0)
            continue;
        loop.WaitMessage(platform::kInfinite);
    }
}

namespace
{

// What a path that is not a plain file is, for the message.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

} // namespace

bool ReadProgramFile(const char* path, char* buffer, size_t capacity, size_t& size, std::string& why)
{
    size = 0;
    // O_NONBLOCK: a FIFO must not block the open; it is refused below.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {
    };
    // If fstat itself fails, st stays zeroed and the message reads "not a regular file".
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::string("it is ") + KindOf(st.st_mode) + ", not a program file";
        ::close(fd);
        return false;
    }
    // The size is checked before reading, so an oversized file is refused without being read in.
    if (static_cast<unsigned long long>(st.st_size) > capacity) {
        why = "the file is larger than " + std::to_string(capacity) + " bytes, the most the loader can hold";
        ::close(fd);
        return false;
    }
    size_t n = 0;
    bool failed = false;
    while (n < capacity) {
        const ssize_t r = ::read(fd, buffer + n, capacity - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            failed = true;
            break;
        }
        if (r == 0)
            break;
        n += static_cast<size_t>(r);
    }
    // A file that grew while read: one byte more than fits tells it.
    char extra;
    // A file of exactly capacity bytes reads 0 at this probe and is accepted. One that grew to
    // capacity+1 after fstat yields its extra byte and is refused.
    const bool more = !failed && n == capacity && ::read(fd, &extra, 1) == 1;
    ::close(fd);
    if (failed) {
        why = "read error";
        return false;
    }
    if (more) {
        why = "the file is larger than " + std::to_string(capacity) + " bytes, the most the loader can hold";
        return false;
    }
    size = n;
    return true;
}

void ShowFileProblem(const char* path, const std::string& why, bool german)
{
    std::string text = german ? "Programmdatei \"" : "Program file \"";
    text += path ? path : "";
    text += german ? "\" kann nicht verwendet werden:\r\n" : "\" cannot be used:\r\n";
    text += why;
    text += german ? "\r\nProgrammierung wurde abgebrochen." : "\r\nProgramming abort.";
    platform::CurrentDialogs().MessageBox(text, german ? "Fehler" : "Error", platform::MsgButtons::Ok,
                                          platform::MsgIcon::Error);
}
