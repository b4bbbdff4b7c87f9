// Helpers of the serial tests: pseudo-terminal pairs, a notification
// recorder and scripted message boxes.
#pragma once

#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace serialtest
{

// Terminal settings of a tty as plain numbers (termios headers define
// macros that collide with the BaudTag names, so they stay in the .cpp).
struct TermSnapshot {
    uint32_t iflag = 0, oflag = 0, lflag = 0, cflag = 0;
    uint8_t cc[19] = {};
    bool operator==(const TermSnapshot&) const = default;
};
bool GetTermSnapshot(int fd, TermSnapshot& out);
void MakeRaw(int fd);

// The test holds the master; the port under test opens the slave by path.
class PtyPair
{
  public:
    PtyPair()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            char name[128];
            if (::ptsname_r(master_, name, sizeof name) == 0)
                slave_ = name;
        }
        // Keep one slave descriptor open until the port has it, so the
        // master never sees a hang-up; raw so nothing is echoed meanwhile.
        keep_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        MakeRaw(keep_);
    }
    ~PtyPair()
    {
        if (keep_ >= 0)
            ::close(keep_);
        if (master_ >= 0)
            ::close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty() && keep_ >= 0; }
    // The cable is pulled: the master goes, and every open slave descriptor
    // is hung up (reads end, writes fail with EIO, poll reports POLLHUP).
    void HangUp()
    {
        if (keep_ >= 0)
            ::close(keep_);
        keep_ = -1;
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    const std::string& path() const { return slave_; }
    int master() const { return master_; }

    void Write(const std::string& s) const { (void)!::write(master_, s.data(), s.size()); }

    // Reads what comes within ms (stops early once want bytes are in).
    std::string Read(int ms, size_t want = SIZE_MAX) const
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            char buf[4096];
            const ssize_t r = ::read(master_, buf, sizeof buf);
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

  private:
    int master_ = -1;
    int keep_ = -1;
    std::string slave_;
};

struct Note {
    uint32_t msg;
    uintptr_t com;
    uint32_t tick;
};

class Recorder : public platform::MessageTarget
{
  public:
    void HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t) override
    {
        notes.push_back({msg, wparam, platform::CurrentLoop().TickCount()});
        if (onMessage)
            onMessage(msg);
    }
    size_t Count(uint32_t msg) const
    {
        size_t n = 0;
        for (const Note& x : notes)
            n += x.msg == msg;
        return n;
    }
    std::vector<Note> notes;
    std::function<void(uint32_t)> onMessage;
};

class ScriptedDialogs : public platform::Dialogs
{
  public:
    int MessageBox(const std::string& text, const std::string& caption, platform::MsgButtons,
                   platform::MsgIcon) override
    {
        texts.push_back(text);
        captions.push_back(caption);
        return platform::IdOk;
    }
    bool OpenFile(const std::string&, std::string&) override { return false; }
    std::vector<std::string> texts;
    std::vector<std::string> captions;
};

// Pumps the current loop until pred() holds or ms of real time pass.
inline bool PumpUntil(const std::function<bool()>& pred, uint32_t ms)
{
    platform::MessageLoop& loop = platform::CurrentLoop();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        loop.ProcessMessages();
        if (pred())
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        loop.WaitMessage(static_cast<uint32_t>(std::min<long long>(left, 50)));
    }
}

} // namespace serialtest
