// Real serial back end on Linux. Only the kernel's termios2 interface is used
// (no <termios.h>), so every baud rate can be set: the standard constants
// where they exist, BOTHER with the rate in bits per second elsewhere
// (128000, 256000).
#include "platform/SerialPosix.h"
#include "platform/Serial.h"
#include "platform/SimSerial.h"
#include "platform/TermiosSettings.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace platform
{

namespace
{

// Milliseconds on the steady clock; callers only take differences, so its epoch does not matter.
uint64_t NowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Errors a driver gives for a request it cannot carry out; SetState passes over a TCSETS2 refused
// with one of these and still sets the modem lines.
bool Unsupported(int err)
{
    return err == EINVAL || err == ENOTTY || err == EIO;
}

// Polls one descriptor and returns its revents, or 0 on time-out and on any poll error other than
// EINTR. After a signal it polls again with what is left, so a 500 ms wait interrupted after 120
// ms polls again for 380; a negative time-out stays infinite.
int PollOne(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const uint64_t start = NowMs();
        const int r = ::poll(&p, 1, timeoutMs);
        if (r >= 0)
            return r == 0 ? 0 : p.revents;
        if (errno != EINTR)
            return 0; // treated as a time-out: the caller ends its wait
        if (timeoutMs > 0) {
            const uint64_t spent = NowMs() - start;
            timeoutMs = spent >= static_cast<uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
        }
    }
}

// The control-flag part of the state comes from StateFromControlFlags. RTS and DTR are taken from
// the modem lines only when TIOCMGET worked, and otherwise keep their defaults.
SerialLineState DecodeState(const termios2& t, int modemLines, bool modemKnown)
{
    SerialLineState s = StateFromControlFlags(t.c_cflag);
    if (s.baudRate == 0) // BOTHER: the rate itself is in the speed field
        s.baudRate = t.c_ospeed;
    s.outXonXoff = (t.c_iflag & IXON) != 0;
    if (modemKnown) {
        s.rts = (modemLines & TIOCM_RTS) != 0;
        s.dtr = (modemLines & TIOCM_DTR) != 0;
    }
    return s;
}

// Writes a raw mode: no input processing but IXON, no output processing, no local modes, receiver
// on and modem status ignored (CLOCAL). Both speed fields carry the rate itself, which the kernel
// reads when the control flags select BOTHER.
void EncodeState(const SerialLineState& s, termios2& t)
{
    t.c_iflag = s.outXonXoff ? IXON : 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CREAD | CLOCAL | ControlFlagsOfState(s);
    t.c_ispeed = s.baudRate;
    t.c_ospeed = s.baudRate;
    for (auto& c : t.c_cc)
        c = 0;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    // With VMIN and VTIME at 0 a read returns at once with what is there; Read and Write do their
    // own timing with poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// First line of the file, or empty when it cannot be opened; used for /proc/<pid>/comm.
std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

// Walks each /proc/<pid>/fd directory, skipping this process, for a character device with the same
// device number as path, and stops at the first match. Processes whose fd directory cannot be
// opened are skipped without notice.
std::string FindPortHolder(const std::string& path)
{
    struct stat dev {
    };
    if (::stat(path.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return {};
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {};
    const std::string self = std::to_string(::getpid());
    std::string found;
    while (dirent* p = ::readdir(proc)) {
        // Only entries starting with a digit 1 to 9 are process ids; the other names in /proc are
        // skipped.
        if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name)
            continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            struct stat st {
            };
            // stat follows the fd link, so a match is found whatever name the other process opened
            // the device by.
            if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == dev.st_rdev) {
                found = std::string("process ") + p->d_name;
                const std::string comm = ReadSmallFile(std::string("/proc/") + p->d_name + "/comm");
                if (!comm.empty())
                    found += " (" + comm + ")";
                break;
            }
        }
        ::closedir(fds);
        if (!found.empty())
            break;
    }
    ::closedir(proc);
    return found;
}

// Owns the tty descriptor and an eventfd used by Wake. mutex_ guards state_, timeouts_ and
// icount_, and lost_ is atomic, so any thread sees a vanished line. state_ is what was last set,
// not what the driver reports back.
class PosixSerialPort : public SerialPort
{
  public:
    PosixSerialPort(std::string path, int fd, int wakeFd, const termios2& saved)
        : path_(std::move(path)), fd_(fd), wakeFd_(wakeFd), saved_(saved)
    {
        int lines = 0;
        const bool modemKnown = ::ioctl(fd_, TIOCMGET, &lines) == 0;
        state_ = DecodeState(saved_, lines, modemKnown);
        serial_icounter_struct ic{};
        // The error counts at open become the base that TakeErrors and ErrorsPending compare
        // against, so errors from before the open are never reported.
        icountSupported_ = ::ioctl(fd_, TIOCGICOUNT, &ic) == 0;
        if (icountSupported_)
            icount_ = ic;
    }

    ~PosixSerialPort() override
    {
        // Give the port back its settings as found; the lock ends with the fd.
        ::ioctl(fd_, TCSETS2, &saved_);
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        ::close(wakeFd_);
    }

    const std::string& Path() const override { return path_; }
    intptr_t Handle() const override { return fd_; }

    SerialLineState GetState() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

    bool SetState(const SerialLineState& s) override
    {
        termios2 t{};
        // Starting from the current kernel settings keeps the line discipline field, which
        // EncodeState leaves alone.
        if (::ioctl(fd_, TCGETS2, &t) != 0)
            return false;
        EncodeState(s, t);
        if (::ioctl(fd_, TCSETS2, &t) != 0) {
            if (!Unsupported(errno))
                return false;
        }
        // Modem lines: a pseudo-terminal has none, which is no error.
        if (!s.rtsCts) {
            // Under RTS/CTS the driver drives RTS itself, so it is only set by hand otherwise.
            int rts = TIOCM_RTS;
            ::ioctl(fd_, s.rts ? TIOCMBIS : TIOCMBIC, &rts);
        }
        // Failure is ignored here, as it is for RTS, since a pseudo-terminal has no modem lines.
        int dtr = TIOCM_DTR;
        ::ioctl(fd_, s.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
        // Some drivers (pseudo-terminals) ignore parity and rate; we keep
        // what was asked for, which is what the program works with.
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = s;
        return true;
    }

    SerialTimeouts GetTimeouts() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return timeouts_;
    }

    void SetTimeouts(const SerialTimeouts& t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timeouts_ = t;
    }

    // Collects up to count bytes. With readMultiplier 10, readConstant 100 and count 8 the total
    // limit is 180 ms; once a byte has arrived, readInterval also bounds each wait. With no limits
    // set it waits until count bytes come, the line is lost or poll fails.
    int Read(uint8_t* buffer, size_t count) override
    {
        SerialTimeouts t;
        bool dropNul;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            t = timeouts_;
            dropNul = state_.discardNul;
        }
        // Worked in 64 bits so multiplier times count cannot overflow.
        const uint64_t total = static_cast<uint64_t>(t.readMultiplier) * count + t.readConstant;
        const bool totalLimit = t.readMultiplier != 0 || t.readConstant != 0;
        const uint64_t start = NowMs();
        size_t got = 0;
        while (got < count && !lost_) {
            const ssize_t r = ::read(fd_, buffer + got, count - got);
            if (r > 0) {
                size_t kept = static_cast<size_t>(r);
                // NUL bytes are squeezed out of the new data in place; got counts only kept bytes,
                // and the loop reads again to fill the gap.
                if (dropNul) {
                    uint8_t* from = buffer + got;
                    kept = 0;
                    for (ssize_t i = 0; i < r; ++i)
                        if (from[i] != 0)
                            from[kept++] = from[i];
                }
                got += kept;
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && errno != EAGAIN) {
                NoteError(errno);
                break; // the driver refused
            }
            // Nothing waiting: a raw tty reads 0 then, and so does a hung-up
            // one for ever, so the poll below tells the two apart.
            int64_t wait = -1;
            const uint64_t spent = NowMs() - start;
            if (totalLimit)
                wait = spent >= total ? 0 : static_cast<int64_t>(total - spent);
            if (got > 0 && t.readInterval != 0)
                wait = wait < 0 ? t.readInterval : std::min<int64_t>(wait, t.readInterval);
            // Capped at 2^30 ms to fit poll's int; -1 (no limit) passes through as an endless
            // wait.
            const int ev = PollOne(fd_, POLLIN, static_cast<int>(std::min<int64_t>(wait, 1 << 30)));
            // A time-out or a lost line ends the read; the bytes gathered so far are returned
            // either way.
            if (NoteGone(ev) || !(ev & POLLIN))
                break;
        }
        return static_cast<int>(got);
    }

    // Only a total limit applies. A time-out returns the partial count, even 0; -1 comes only when
    // nothing was written and the line is lost or the driver refused.
    int Write(const uint8_t* data, size_t count) override
    {
        SerialTimeouts t = GetTimeouts();
        const uint64_t total = static_cast<uint64_t>(t.writeMultiplier) * count + t.writeConstant;
        const bool limited = t.writeMultiplier != 0 || t.writeConstant != 0;
        const uint64_t start = NowMs();
        size_t done = 0;
        while (done < count) {
            if (lost_)
                return done == 0 ? -1 : static_cast<int>(done);
            const ssize_t r = ::write(fd_, data + done, count - done);
            if (r > 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && errno != EAGAIN) {
                NoteError(errno);
                return done == 0 ? -1 : static_cast<int>(done);
            }
            int wait = -1;
            if (limited) {
                const uint64_t spent = NowMs() - start;
                if (spent >= total)
                    break;
                // Capped at 2^30 ms to fit poll's int.
                wait = static_cast<int>(std::min<uint64_t>(total - spent, 1u << 30));
            }
            const int ev = PollOne(fd_, POLLOUT, wait);
            // Time-out, or a poll failure that PollOne reports as 0, returns the partial count.
            if (ev == 0)
                break;
            if (NoteGone(ev))
                return done == 0 ? -1 : static_cast<int>(done);
        }
        return static_cast<int>(done);
    }

    size_t BytesWaiting() override
    {
        int n = 0;
        if (::ioctl(fd_, FIONREAD, &n) != 0) {
            NoteError(errno);
            return 0;
        }
        // A negative count from the driver is reported as nothing waiting.
        return n < 0 ? 0 : static_cast<size_t>(n);
    }

    unsigned WaitEvent(unsigned events, uint32_t timeoutMs) override
    {
        // 0xFFFFFFFF means wait for ever (poll's -1).
        const int timeout = timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(timeoutMs);
        if (lost_) {
            // Nothing will come from the port again: only Wake ends the wait.
            return WaitWake(timeout) | kEventLost;
        }
        // The port is always watched: poll reports hang-up and error whatever
        // is asked for, and they come first (a hung-up tty is "readable" too).
        pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd_, static_cast<short>((events & kEventRx) ? POLLIN : 0), 0}};
        const int r = ::poll(p, 2, timeout);
        unsigned seen = 0;
        // Reading the eventfd resets its counter, so several Wake calls end just one wait.
        if (r > 0 && (p[0].revents & POLLIN)) {
            uint64_t v;
            (void)!::read(wakeFd_, &v, sizeof v);
            seen |= kEventWake;
        }
        // A lost line returns at once, without kEventRx or kEventError.
        if (r > 0 && NoteGone(p[1].revents))
            return seen | kEventLost;
        if (r > 0 && (p[1].revents & POLLIN))
            seen |= kEventRx;
        // Checked even after a time-out, so errors counted meanwhile still end up in the result.
        if ((events & kEventError) && ErrorsPending())
            seen |= kEventError;
        return seen;
    }

    // Adds one to the eventfd counter, which makes the poll in WaitEvent or WaitWake see it
    // readable.
    void Wake() override
    {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }

    // Compares each counter with the base from open or from the last call, sets a bit for each one
    // that moved, then moves the base up.
    unsigned TakeErrors() override
    {
        if (!icountSupported_)
            return 0;
        serial_icounter_struct ic{};
        if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0)
            return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        unsigned e = 0;
        if (ic.frame != icount_.frame)
            e |= kLineFraming;
        if (ic.overrun != icount_.overrun)
            e |= kLineOverrun;
        if (ic.parity != icount_.parity)
            e |= kLineParity;
        if (ic.brk != icount_.brk)
            e |= kLineBreak;
        // Reported here but not checked by ErrorsPending, so a queue overflow never raises
        // kEventError.
        if (ic.buf_overrun != icount_.buf_overrun)
            e |= kLineQueueOverflow;
        icount_ = ic;
        return e;
    }

    void Purge(unsigned flags) override
    {
        // Abort and clear bits are treated alike: each direction named is flushed with TCFLSH.
        const bool rx = flags & (kPurgeRxAbort | kPurgeRxClear);
        const bool tx = flags & (kPurgeTxAbort | kPurgeTxClear);
        if (rx && tx)
            ::ioctl(fd_, TCFLSH, TCIOFLUSH);
        else if (rx)
            ::ioctl(fd_, TCFLSH, TCIFLUSH);
        else if (tx)
            ::ioctl(fd_, TCFLSH, TCOFLUSH);
    }

    bool Lost() const override { return lost_.load(); }

  private:
    // Revents of a poll on the port: hang-up, error or a dead descriptor
    // mean the line is gone. True then.
    bool NoteGone(int revents)
    {
        if (revents & (POLLHUP | POLLERR | POLLNVAL))
            lost_ = true;
        return lost_;
    }

    // An errno from the port: these say the device is gone, not that a
    // request was refused.
    void NoteError(int err)
    {
        // Any other errno leaves the line usable and only ends the current request.
        if (err == EIO || err == ENODEV || err == ENXIO || err == EBADF)
            lost_ = true;
    }

    // Used once the line is lost: polls the eventfd alone and reads it to reset the counter.
    unsigned WaitWake(int timeout)
    {
        pollfd w{wakeFd_, POLLIN, 0};
        if (::poll(&w, 1, timeout) > 0 && (w.revents & POLLIN)) {
            uint64_t v;
            (void)!::read(wakeFd_, &v, sizeof v);
            return kEventWake;
        }
        return 0;
    }

    bool ErrorsPending()
    {
        if (!icountSupported_)
            return false;
        serial_icounter_struct ic{};
        if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        return ic.frame != icount_.frame || ic.overrun != icount_.overrun || ic.parity != icount_.parity ||
               ic.brk != icount_.brk;
    }

    std::string path_;
    int fd_;
    int wakeFd_;
    termios2 saved_;
    std::mutex mutex_;
    SerialLineState state_;
    SerialTimeouts timeouts_;
    bool icountSupported_ = false;
    serial_icounter_struct icount_{};
    std::atomic<bool> lost_{false};
};

// Checks in order that the path exists, is a character device, opens, answers TCGETS2 and is not
// held exclusively or flock-locked elsewhere. It then takes TIOCEXCL and creates the wake eventfd;
// each failure closes what was opened and returns a status with a message.
SerialOpenResult OpenPosixSerialPort(const std::string& path)
{
    SerialOpenResult res;
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0) {
        res.status = errno == EACCES ? SerialOpenStatus::AccessDenied : SerialOpenStatus::Missing;
        res.message = path + ": " + std::strerror(errno);
        return res;
    }
    if (!S_ISCHR(st.st_mode)) {
        res.status = SerialOpenStatus::Missing;
        res.message = path + ": not a serial device";
        return res;
    }
    // O_NONBLOCK keeps open from waiting for carrier and lets Read and Write poll; O_NOCTTY keeps
    // the tty from becoming our controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // EBUSY has no message set here; it falls through with fd < 0 to the busy report below,
        // which names the holder.
        if (err == EBUSY) {
            res.status = SerialOpenStatus::Busy;
        } else if (err == EACCES || err == EPERM) {
            res.status = SerialOpenStatus::AccessDenied;
            res.message = path + ": permission denied; add the user to the dialout group "
                                 "(usermod -aG dialout USER) and log in again";
            return res;
        } else if (err == ENOENT || err == ENODEV || err == ENXIO) {
            res.status = SerialOpenStatus::Missing;
            res.message = path + ": " + std::strerror(err);
            return res;
        } else {
            res.status = SerialOpenStatus::Failed;
            res.message = path + ": " + std::strerror(err);
            return res;
        }
    }
    bool busy = fd < 0;
    termios2 saved{};
    if (!busy) {
        // A character device that refuses TCGETS2 is not a tty.
        if (::ioctl(fd, TCGETS2, &saved) != 0) {
            ::close(fd);
            res.status = SerialOpenStatus::Missing;
            res.message = path + ": not a serial port";
            return res;
        }
        // Another program may hold it exclusively; root passes TIOCEXCL, so ask.
        int excl = 0;
        if (::ioctl(fd, TIOCGEXCL, &excl) == 0 && excl)
            busy = true;
        else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            busy = true;
        if (busy)
            ::close(fd);
    }
    if (busy) {
        res.status = SerialOpenStatus::Busy;
        const std::string holder = FindPortHolder(path);
        res.holder = holder;
        res.message = path + " is busy: held by " + (holder.empty() ? std::string("another program") : holder) +
                      "; close that program and try again";
        return res;
    }
    ::ioctl(fd, TIOCEXCL);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        res.status = SerialOpenStatus::Failed;
        res.message = path + ": " + std::strerror(errno);
        return res;
    }
    res.port = std::make_unique<PosixSerialPort>(path, fd, wake, saved);
    res.status = SerialOpenStatus::Ok;
    return res;
}

SerialOpenResult OpenSerialPort(const std::string& path)
{
    if (IsSimulatedPath(path))
        return OpenSimulatedPort(path);
    return OpenPosixSerialPort(path);
}

// Learns the status by opening and closing the port; on success the port is released at once.
SerialOpenStatus ProbeSerialPort(const std::string& path)
{
    if (path.empty())
        return SerialOpenStatus::Missing;
    SerialOpenResult r = OpenSerialPort(path);
    if (r.port) {
        // Closing must not disturb the line: the settings are put back as
        // found by the destructor, which is what they still are.
        r.port.reset();
        return SerialOpenStatus::Ok;
    }
    return r.status;
}

// A node that cannot be opened because it is busy counts as present. Otherwise a UART is there
// when TIOCGSERIAL works and reports a type other than PORT_UNKNOWN.
bool UartPresent(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY; // held: something is there
    serial_struct ss{};
    const bool present = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

} // namespace platform
