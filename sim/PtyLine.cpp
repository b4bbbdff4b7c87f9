#include "sim/PtyLine.h"

#include "platform/SimSerial.h"
#include "platform/TermiosSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim
{

namespace
{

constexpr auto kReceiveGap = std::chrono::milliseconds(30); // a pause ends a transcript group
constexpr auto kPollCap = std::chrono::milliseconds(100);

uint32_t BitsPerByte(const platform::SimLineSettings& s)
{
    return 1 + static_cast<uint32_t>(s.dataBits) + (s.parity == 'N' ? 0 : 1) + static_cast<uint32_t>(s.stopBits);
}

} // namespace

PtyLine::PtyLine() : start_(Clock::now()), lineFree_(start_), rxLast_(start_) {}

PtyLine::~PtyLine()
{
    FlushReceived();
    if (slaveKeep_ >= 0)
        ::close(slaveKeep_);
    if (master_ >= 0)
        ::close(master_);
}

bool PtyLine::Open(std::string& error)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    slavePath_ = name;
    // Held open so that the host may close and reopen the port; raw, so
    // nothing is echoed before the host sets its own mode.
    slaveKeep_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slaveKeep_ >= 0) {
        termios t{};
        if (::tcgetattr(slaveKeep_, &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetispeed(&t, B9600);
            ::cfsetospeed(&t, B9600);
            ::tcsetattr(slaveKeep_, TCSANOW, &t);
            // Some kernels refuse parity on a pty: then the host's parity
            // cannot be seen here and only rates are compared.
            termios p = t;
            p.c_cflag |= PARENB;
            parityVisible_ = ::tcsetattr(slaveKeep_, TCSANOW, &p) == 0;
            ::tcsetattr(slaveKeep_, TCSANOW, &t);
        }
    }
    return true;
}

void PtyLine::SetDevice(platform::SimDevice* device)
{
    device_ = device;
    if (device_)
        device_->Attach(this);
}

std::string PtyLine::Escape(const std::string& bytes)
{
    std::string out;
    char buf[8];
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out.push_back(static_cast<char>(c));
        else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

platform::SimLineSettings PtyLine::HostSettings() const
{
    platform::SimLineSettings s;
    // The slave's settings are the host's: the master side keeps its own
    // control flags (no parity) whatever the host sets.
    termios t{};
    const int fd = slaveKeep_ >= 0 ? slaveKeep_ : master_;
    if (fd < 0 || ::tcgetattr(fd, &t) != 0)
        return s;
    const platform::SerialLineState line = platform::StateFromControlFlags(static_cast<unsigned>(t.c_cflag));
    s.baud = line.baudRate;
    s.dataBits = line.dataBits;
    s.stopBits = line.stopBits == platform::SerialStopBits::One ? 1 : 2;
    // The pty stores the parity the host set, though it sends none.
    const char parity[] = {'N', 'O', 'E', 'M', 'S'};
    s.parity = parity[std::min<size_t>(static_cast<size_t>(line.parity), 4)];
    return s;
}

uint32_t PtyLine::Now()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
}

void PtyLine::After(uint32_t ms, std::function<void()> fn)
{
    timers_.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(fn));
}

void PtyLine::Note(const char* direction, const std::string& bytes, uint32_t hostBaud, bool garbled)
{
    if (!transcript_ || bytes.empty())
        return;
    const platform::SimLineSettings& d = device_settings_;
    std::fprintf(transcript_, "%8u ms %s %6u %d%c%d%s: %s\n", Now(), direction, d.baud, d.dataBits, d.parity,
                 d.stopBits, garbled ? (" garbled, host at " + std::to_string(hostBaud)).c_str() : "",
                 Escape(bytes).c_str());
    std::fflush(transcript_);
}

void PtyLine::FlushReceived()
{
    Note("host->sim", rxGroup_, rxGroupBaud_, rxGroupGarbled_);
    rxGroup_.clear();
}

// Bytes as a UART at receiver's settings takes them from a sender at
// sender's: as they are when both agree, decoded bit by bit when only the
// parity differs (most pass), garbled when the rate differs. A pty carries
// no line errors, so those of a parity mismatch are not reported.
std::string PtyLine::Across(const std::string& bytes, const platform::SimLineSettings& sender,
                            const platform::SimLineSettings& receiver, bool& garbled)
{
    garbled = false;
    if (sender.baud == receiver.baud && sender.dataBits == receiver.dataBits &&
        (sender.parity == receiver.parity || !parityVisible_))
        return bytes;
    garbled = true;
    std::string out;
    if (sender.baud == receiver.baud && sender.dataBits == receiver.dataBits) {
        for (const auto& b : platform::SimSerialLine::ReceiveAcrossParity(
                 reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sender, receiver))
            out.push_back(static_cast<char>(b.byte));
        return out;
    }
    for (char c : bytes)
        out.push_back(static_cast<char>(platform::SimSerialLine::Garble(static_cast<uint8_t>(c), garbleSeq_++)));
    return out;
}

void PtyLine::Receive(const uint8_t* data, size_t n)
{
    const platform::SimLineSettings host = HostSettings();
    const uint32_t hostBaud = host.baud;
    bool garbled = false;
    const std::string bytes =
        Across(std::string(reinterpret_cast<const char*>(data), n), host, device_settings_, garbled);
    if (!rxGroup_.empty() && (hostBaud != rxGroupBaud_ || garbled != rxGroupGarbled_))
        FlushReceived();
    rxGroupBaud_ = hostBaud;
    rxGroupGarbled_ = garbled;
    for (char c : bytes) {
        rxGroup_.push_back(c);
        if (c == '\n')
            FlushReceived();
    }
    rxLast_ = Clock::now();
    if (device_)
        device_->OnReceive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void PtyLine::Send(const uint8_t* data, size_t n)
{
    FlushReceived(); // what it answers comes after what it heard
    const platform::SimLineSettings host = HostSettings();
    const uint32_t hostBaud = host.baud;
    bool garbled = false;
    const std::string shown =
        Across(std::string(reinterpret_cast<const char*>(data), n), device_settings_, host, garbled);
    const auto byteTime = std::chrono::microseconds(static_cast<int64_t>(BitsPerByte(device_settings_)) * 1000000 /
                                                    std::max<uint32_t>(device_settings_.baud, 1));
    // The bytes the host gets leave at the pace of the bytes sent.
    Clock::time_point t = std::max(Clock::now(), lineFree_);
    const auto span = std::chrono::duration_cast<Clock::duration>(byteTime * static_cast<int64_t>(n));
    for (size_t i = 0; i < shown.size(); ++i)
        out_.push_back({t + span * static_cast<int64_t>(i + 1) / static_cast<int64_t>(shown.size()),
                        static_cast<uint8_t>(shown[i])});
    lineFree_ = t + span;
    Note("sim->host", shown, hostBaud, garbled);
}

void PtyLine::WriteDue()
{
    const Clock::time_point now = Clock::now();
    std::string due;
    for (const Outgoing& o : out_) {
        if (o.due > now)
            break;
        due.push_back(static_cast<char>(o.byte));
    }
    if (due.empty())
        return;
    const ssize_t w = ::write(master_, due.data(), due.size());
    if (w > 0)
        out_.erase(out_.begin(), out_.begin() + w);
}

void PtyLine::Run(const std::atomic<bool>& stop, uint32_t limitMs)
{
    const Clock::time_point end =
        limitMs ? Clock::now() + std::chrono::milliseconds(limitMs) : Clock::time_point::max();
    bool lateBefore = false;
    while (!stop && Clock::now() < end) {
        Clock::time_point next = std::min(Clock::now() + kPollCap, end);
        if (!timers_.empty())
            next = std::min(next, timers_.begin()->first);
        if (!out_.empty())
            next = std::min(next, out_.front().due);
        if (!rxGroup_.empty())
            next = std::min(next, rxLast_ + kReceiveGap);
        // Waits to the microsecond, so a byte goes out when it is due and not
        // up to a millisecond later; something still due after a pass that
        // could not act on it (a full pty) waits a millisecond instead of spinning.
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::now());
        if (wait.count() <= 0 && lateBefore)
            wait = std::chrono::milliseconds(1);
        lateBefore = wait.count() <= 0;
        wait =
            std::clamp<std::chrono::microseconds>(wait, std::chrono::microseconds(0), std::chrono::milliseconds(100));
        const timespec ts{static_cast<time_t>(wait.count() / 1000000),
                          static_cast<long>(wait.count() % 1000000) * 1000};
        pollfd p{master_, POLLIN, 0};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r > 0 && (p.revents & POLLIN)) {
            uint8_t buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0)
                Receive(buf, static_cast<size_t>(n));
        } else if (r > 0) {
            // No slave side open (it could not be held): wait instead of spinning.
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
        const Clock::time_point now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
        WriteDue();
        if (!rxGroup_.empty() && Clock::now() - rxLast_ >= kReceiveGap)
            FlushReceived();
    }
    FlushReceived();
}

} // namespace sim
