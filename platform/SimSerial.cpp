/*
 * Simulates a serial line inside the process, between a program-side port and a simulated device,
 * timing each byte at the sender's baud rate and delivering it on the current message loop's
 * clock. Host writes go through HostWrite and Transmit, which schedule OnReceive calls on the
 * device, one per millisecond tick in which bytes complete. Device sends queue InFlight entries in
 * toHost_ and schedule DeliverDue, which moves due bytes into the port's rx_ and raises its
 * handler. A port Read drains rx_ and then takes in-flight bytes its time-outs would wait for.
 * Timed calls run through VirtualMessageLoop::ScheduleIn, or through a shared real-time thread
 * that posts to the loop, and the alive_ flag silences calls that outlive their line.
 */
#include "platform/SimSerial.h"

#include "platform/MessageLoop.h"
#include "platform/VirtualMessageLoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace platform
{

namespace
{

// Calls after a delay in real time, handed to the loop's thread by Post.
class RealTimeScheduler
{
  public:
    // The stop flag is set under the lock, so Run sees it as soon as it wakes. The join then waits
    // for the worker thread to leave Run before the members are destroyed.
    ~RealTimeScheduler()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // Starts the worker thread lazily, on the first call. The multimap keeps items in due order,
    // and items with equal times stay in the order they were added. The notify wakes Run in case
    // this item is due before the one it is waiting for.
    void After(const void* owner, MessageLoop* loop, uint32_t ms, std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
        due_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                     Item{owner, loop, std::move(fn)});
        cv_.notify_all();
    }

    // After this returns nothing of owner's reaches a loop any more (the
    // loop may go away with it).
    void Cancel(const void* owner)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Removes every pending item of owner, whatever its due time. Run posts while it holds
        // this same mutex, so any post already taken from due_ has finished before this lock is
        // acquired.
        for (auto it = due_.begin(); it != due_.end();)
            it = it->second.owner == owner ? due_.erase(it) : std::next(it);
    }

  private:
    // Waits while nothing is due, or until the earliest item's time. It then pops that item and
    // posts it to its loop. After each wake, including an early one or a newly added earlier item,
    // the loop starts again from the check of the head.
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (due_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const auto when = due_.begin()->first;
            if (std::chrono::steady_clock::now() < when) {
                cv_.wait_until(lock, when);
                continue;
            }
            Item item = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            item.loop->Post(std::move(item.fn)); // under the lock: Cancel waits for it
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    struct Item {
        const void* owner;
        MessageLoop* loop;
        std::function<void()> fn;
    };
    // Keyed by due time, so begin() is always the next item to post.
    std::multimap<std::chrono::steady_clock::time_point, Item> due_;
    bool stop_ = false;
    std::thread thread_;
};

// A function-local static, built on first use and shared by all lines in the process. Its
// destructor stops the worker thread at program exit.
RealTimeScheduler& Scheduler()
{
    static RealTimeScheduler scheduler;
    return scheduler;
}

// Maps unknown parity characters to None, and 2 or more stop bits to Two. For example, {19200,
// 'E', 7, 1} becomes 19200 baud, 7 data bits, Even parity, One stop bit. Fields that
// SimLineSettings lacks keep SerialLineState's defaults.
SerialLineState ToState(const SimLineSettings& s)
{
    SerialLineState st;
    st.baudRate = s.baud;
    st.dataBits = s.dataBits;
    switch (s.parity) {
    case 'O':
        st.parity = SerialParity::Odd;
        break;
    case 'E':
        st.parity = SerialParity::Even;
        break;
    case 'M':
        st.parity = SerialParity::Mark;
        break;
    case 'S':
        st.parity = SerialParity::Space;
        break;
    default:
        st.parity = SerialParity::None;
        break;
    }
    st.stopBits = s.stopBits >= 2 ? SerialStopBits::Two : SerialStopBits::One;
    return st;
}

SimLineSettings ToSettings(const SerialLineState& st)
{
    SimLineSettings s;
    s.baud = st.baudRate;
    s.dataBits = st.dataBits;
    const char parity[] = {'N', 'O', 'E', 'M', 'S'};
    // Indexes the table by the enum's numeric value, capped at 4, so any larger value reads as
    // 'S'.
    s.parity = parity[std::min<size_t>(static_cast<size_t>(st.parity), 4)];
    // Any stop-bit value other than One becomes 2.
    s.stopBits = st.stopBits == SerialStopBits::One ? 1 : 2;
    return s;
}

// Guards only the registry map. The lines it holds are used on the loop's thread without this
// lock.
std::mutex g_registryMutex;
std::map<std::string, std::unique_ptr<SimSerialLine>>& Registry()
{
    static std::map<std::string, std::unique_ptr<SimSerialLine>> registry;
    return registry;
}

} // namespace

// The program's side of a simulated line.
class SimSerialPort : public SerialPort
{
  public:
    // Starts from the line's current host settings. It then registers itself as the line's host,
    // which replaces any earlier host pointer.
    SimSerialPort(SimSerialLine* line, intptr_t handle)
        : line_(line), path_(line->Path()), handle_(handle), state_(ToState(line->HostSettings()))
    {
        line_->AttachHost(this);
    }

    // line_ is null once the line has been destroyed first (LineGone), so the port never touches
    // it after that.
    ~SimSerialPort() override
    {
        if (line_)
            line_->DetachHost(this);
    }

    // After this, writes fail, reads return only what is already in rx_, After drops its callback,
    // and Now falls back to the loop's tick.
    void LineGone() { line_ = nullptr; }

    const std::string& Path() const override { return path_; }
    intptr_t Handle() const override { return handle_; }
    SerialLineState GetState() override { return state_; }
    bool SetState(const SerialLineState& s) override
    {
        // Stores the state and hands the new framing to the line, so later transmissions in both
        // directions use it. The device hears of DTR or RTS only when one of them changed. The
        // call never fails.
        const bool linesChanged = s.dtr != state_.dtr || s.rts != state_.rts;
        state_ = s;
        if (line_) {
            line_->SetHostSettings(ToSettings(s));
            if (linesChanged && line_->Device())
                line_->Device()->OnModemLines(s.dtr, s.rts);
        }
        return true;
    }
    SerialTimeouts GetTimeouts() override { return timeouts_; }
    void SetTimeouts(const SerialTimeouts& t) override { timeouts_ = t; }

    // What has arrived, and what would still arrive within the read's
    // time-outs: the read takes that time on the loop's clock.
    int Read(uint8_t* buffer, size_t count) override
    {
        if (lost_)
            return 0;
        // Moves the bytes whose arrival time has passed into rx_ first, so they are read before
        // any still in flight.
        if (line_)
            line_->DeliverDue();
        size_t got = 0;
        // A NUL dropped under discardNul still uses up its input byte, so got can stay below the
        // number of bytes consumed.
        auto keep = [&](uint8_t b) {
            if (!(b == 0 && state_.discardNul))
                buffer[got++] = b;
        };
        while (got < count && !rx_.empty()) {
            keep(rx_.front());
            rx_.pop_front();
        }
        // A read that is already full, or whose line is gone, returns at once and takes no line
        // time.
        if (got == count || !line_)
            return static_cast<int>(got);

        const uint64_t startUs = line_->NowUs();
        // With both the multiplier and the constant at zero, there is no total time-out. A
        // readInterval of zero likewise disables the gap limit.
        const bool totalLimit = timeouts_.readMultiplier != 0 || timeouts_.readConstant != 0;
        // For example, a multiplier of 2, a constant of 50 and a count of 10 give startUs + 70 ms,
        // which is startUs + 70000 us.
        const uint64_t totalEnd =
            startUs + (static_cast<uint64_t>(timeouts_.readMultiplier) * count + timeouts_.readConstant) * 1000;
        const uint64_t interval = static_cast<uint64_t>(timeouts_.readInterval) * 1000;
        // The gap limit starts from startUs when rx_ already supplied a byte, and otherwise from
        // the first in-flight byte taken.
        bool haveLast = got > 0;
        uint64_t lastUs = startUs;
        uint64_t endUs = startUs;
        unsigned errors = 0;
        auto& flight = line_->HostInFlight();
        // Takes in-flight bytes in arrival order while each one fits both limits. Popping them
        // from toHost_ keeps DeliverDue from delivering them a second time.
        while (got < count && !flight.empty()) {
            const SimSerialLine::InFlight f = flight.front();
            if (totalLimit && f.atUs > totalEnd)
                break;
            if (haveLast && interval && f.atUs > lastUs + interval)
                break;
            if (!totalLimit && !interval)
                break; // no limit at all: take only what has arrived
            flight.pop_front();
            errors |= f.errors;
            keep(f.byte);
            haveLast = true;
            // When the buffer fills, the read ends at the arrival of the last byte taken.
            lastUs = std::max(lastUs, f.atUs);
            endUs = lastUs;
        }
        // When the read ends short, it lasts until the earlier of its limits. For example, with a
        // 20 ms gap limit, the last byte at +5 ms and a total limit at +70 ms, it ends at +25 ms.
        if (got < count) {
            // The read ended by a time-out, at the earlier of its limits.
            uint64_t limit = UINT64_MAX;
            if (totalLimit)
                limit = totalEnd;
            if (haveLast && interval)
                limit = std::min(limit, lastUs + interval);
            if (limit != UINT64_MAX)
                endUs = std::max(endUs, limit);
        }
        // Rounds the elapsed microseconds up to whole ms, so 24001 us sleeps 25 ms. This advances
        // the loop's clock past the bytes the read consumed.
        if (endUs > startUs)
            CurrentLoop().Sleep(static_cast<uint32_t>((endUs - startUs + 999) / 1000));
        // Errors carried by in-flight bytes taken here are raised as an error-only delivery.
        if (errors)
            Deliver({}, errors);
        return static_cast<int>(got);
    }

    int Write(const uint8_t* data, size_t count) override
    {
        // Accepts the whole block at once. The line itself paces the bytes toward the device.
        if (!line_ || lost_)
            return -1;
        line_->HostWrite(data, count);
        return static_cast<int>(count);
    }

    // Counts only bytes already delivered, not those still in flight on the line.
    size_t BytesWaiting() override { return rx_.size(); }
    // Never blocks, and the time-out is ignored. It reports only what is already pending, and a
    // lost port reports only kEventLost.
    unsigned WaitEvent(unsigned events, uint32_t /*timeoutMs*/) override
    {
        if (lost_)
            return kEventLost;
        unsigned seen = 0;
        if ((events & kEventRx) && !rx_.empty())
            seen |= kEventRx;
        if ((events & kEventError) && errorEvent_)
            seen |= kEventError;
        return seen;
    }
    void Wake() override {}
    // Reading the errors also clears the pending error event.
    unsigned TakeErrors() override
    {
        const unsigned e = errors_;
        errors_ = 0;
        errorEvent_ = false;
        return e;
    }
    void Purge(unsigned flags) override
    {
        // Only the receive flags act here. Bytes still in flight on the line stay queued and are
        // delivered later.
        if (flags & (kPurgeRxAbort | kPurgeRxClear))
            rx_.clear();
    }

    // The reader is driven by handler calls from Deliver, InjectErrors and Lose rather than by a
    // thread.
    bool EventDriven() const override { return true; }
    void SetEventHandler(std::function<void(unsigned)> handler) override { handler_ = std::move(handler); }
    uint32_t Now() override { return line_ ? line_->Now() : CurrentLoop().TickCount(); }
    void After(uint32_t ms, std::function<void()> fn) override
    {
        if (line_)
            line_->After(ms, std::move(fn));
    }

    bool Lost() const override { return lost_; }

    // Runs at most once. It discards pending data and errors, then reports kEventLost to the
    // handler.
    void Lose()
    {
        if (lost_)
            return;
        lost_ = true;
        rx_.clear();
        errors_ = 0;
        errorEvent_ = false;
        if (handler_)
            handler_(kEventLost);
    }

    // Called by DeliverDue and by Read. Errors merge into errors_ with OR, and the handler gets
    // kEventRx and/or kEventError only when something arrived.
    void Deliver(const std::vector<uint8_t>& bytes, unsigned errors)
    {
        if (lost_)
            return;
        rx_.insert(rx_.end(), bytes.begin(), bytes.end());
        if (errors) {
            errors_ |= errors;
            errorEvent_ = true;
        }
        if (handler_ && (!bytes.empty() || errors))
            handler_((bytes.empty() ? 0u : kEventRx) | (errors ? kEventError : 0u));
    }

    void InjectErrors(unsigned errors)
    {
        if (lost_)
            return;
        // The error event is set even when errors is 0, so TakeErrors later returns an empty word.
        errors_ |= errors;
        errorEvent_ = true;
        if (handler_)
            handler_(kEventError);
    }

  private:
    SimSerialLine* line_;
    std::string path_;
    intptr_t handle_;
    SerialLineState state_;
    SerialTimeouts timeouts_;
    // Bytes delivered by the line but not yet read.
    std::deque<uint8_t> rx_;
    unsigned errors_ = 0;
    // Kept apart from errors_, so an error event with an empty error word still shows in
    // WaitEvent.
    bool errorEvent_ = false;
    std::function<void(unsigned)> handler_;
    bool lost_ = false;
};

// alive_ is shared with every guarded callback created by After. Attaching lets the device Send
// and schedule calls through this line.
SimSerialLine::SimSerialLine(std::string path, SimDevice* device)
    : path_(std::move(path)), device_(device), alive_(std::make_shared<bool>(true))
{
    if (device_)
        device_->Attach(this);
}

// Cancel stops the real-time thread from posting anything more of this line. Clearing the flag
// turns callbacks already posted or virtually scheduled into no-ops. Finally, the open port is
// told to stop using the line.
SimSerialLine::~SimSerialLine()
{
    Scheduler().Cancel(this);
    *alive_ = false;
    if (host_)
        host_->LineGone();
}

uint32_t SimSerialLine::Now()
{
    return CurrentLoop().TickCount();
}

// Extends the 32-bit ms tick into a 64-bit count. The unsigned difference survives wraparound: a
// lastTick_ of 0xFFFFFFFE and a tick of 3 add 5. Line time starts at 0 on the first call and has
// whole-ms resolution.
uint64_t SimSerialLine::NowUs()
{
    const uint32_t tick = Now();
    if (!clockStarted_) {
        clockStarted_ = true;
        lastTick_ = tick;
    }
    clockMs_ += static_cast<uint32_t>(tick - lastTick_);
    lastTick_ = tick;
    return clockMs_ * 1000;
}

// The callback runs only while the line is alive. The line is passed as owner so the destructor's
// Cancel can find its real-time items.
void SimSerialLine::After(uint32_t ms, std::function<void()> fn)
{
    std::weak_ptr<bool> alive = alive_;
    auto guarded = [alive, fn = std::move(fn)] {
        if (auto a = alive.lock(); a && *a)
            fn();
    };
    MessageLoop& loop = CurrentLoop();
    if (auto* virt = dynamic_cast<VirtualMessageLoop*>(&loop))
        virt->ScheduleIn(ms, std::move(guarded));
    else
        Scheduler().After(this, &loop, ms, std::move(guarded));
}

uint32_t SimSerialLine::BitsPerByte(const SimLineSettings& s)
{
    // For example, 8E2 gives 1 + 8 + 1 + 2 = 12 bits.
    return 1 + static_cast<uint32_t>(s.dataBits) + (s.parity == 'N' ? 0 : 1) +
           static_cast<uint32_t>(s.stopBits >= 2 ? 2 : 1);
}

// A baud of 0 counts as 1. At 8N1 and 9600 baud, 10 bits give 10000000 / 9600, rounded up to 1042
// us.
uint32_t SimSerialLine::ByteTimeUs(const SimLineSettings& s)
{
    const uint32_t bits = BitsPerByte(s);
    const uint32_t baud = s.baud ? s.baud : 1;
    return static_cast<uint32_t>((static_cast<uint64_t>(bits) * 1000000 + baud - 1) / baud);
}

bool SimSerialLine::Agree(const SimLineSettings& a, const SimLineSettings& b)
{
    // A UART samples mid-bit: rates within 2 % of each other still agree.
    const double ratio = static_cast<double>(a.baud) / static_cast<double>(b.baud ? b.baud : 1);
    // Stop bits are not compared. 9600 against 9700 gives a ratio of 0.9897 and agrees; 9600
    // against 9800 gives 0.9796 and does not.
    return ratio > 0.98 && ratio < 1.02 && a.dataBits == b.dataBits && a.parity == b.parity;
}

uint8_t SimSerialLine::Garble(uint8_t b, uint32_t seq)
{
    // Mixes the byte with seq, so equal bytes in a run garble differently.
    uint32_t x = (static_cast<uint32_t>(b) + 1) * 2654435761u ^ (seq * 40503u + 0x5bd1e995u);
    x ^= x >> 13;
    uint8_t g = static_cast<uint8_t>(x ^ (x >> 8));
    // The result always differs from the input byte.
    if (g == b)
        g ^= 0x55;
    return g;
}

bool SimSerialLine::ParityOnlyMismatch(const SimLineSettings& sender, const SimLineSettings& receiver)
{
    // Gives the sender the receiver's parity, then checks agreement. The result is true only when
    // the rates are within 2 %, the data bits match and the parities differ, as with 9600 8E1
    // against 9600 8N1.
    SimLineSettings same = sender;
    same.parity = receiver.parity;
    return sender.parity != receiver.parity && Agree(same, receiver);
}

namespace
{

// The parity bit a sender puts behind its data bits.
int ParityBit(uint8_t b, int dataBits, char parity)
{
    // Counts the ones in the low dataBits bits. Even parity returns the bit that makes the total
    // even, and odd parity the bit that makes it odd.
    int ones = 0;
    for (int i = 0; i < dataBits; ++i)
        ones += (b >> i) & 1;
    switch (parity) {
    case 'E':
        return ones & 1;
    case 'O':
        return (ones & 1) ^ 1;
    case 'M':
        return 1;
    default:
        return 0; // 'S'
    }
}

} // namespace

std::vector<SimSerialLine::UartByte> SimSerialLine::ReceiveAcrossParity(const uint8_t* data, size_t n,
                                                                        const SimLineSettings& sender,
                                                                        const SimLineSettings& receiver)
{
    // The receiver below decodes with the sender's word size, which ParityOnlyMismatch has already
    // required to match its own.
    const int dataBits = std::clamp(sender.dataBits, 5, 8);
    std::vector<uint8_t> bits; // the line level, bit by bit; idle is 1
    for (size_t i = 0; i < n; ++i) {
        bits.push_back(0);
        for (int k = 0; k < dataBits; ++k)
            bits.push_back((data[i] >> k) & 1);
        if (sender.parity != 'N')
            bits.push_back(static_cast<uint8_t>(ParityBit(data[i], dataBits, sender.parity)));
        for (int k = 0; k < (sender.stopBits >= 2 ? 2 : 1); ++k)
            bits.push_back(1);
    }
    // The idle bits let the last frame complete when the receiver's frame is longer than the
    // sender's. For example, with a sender at 8N1 and a receiver at 8E1, the receiver reads the
    // sender's stop bit as parity and the next start bit as its stop bit, which is a framing
    // error.
    bits.insert(bits.end(), 16, 1); // the line idles behind the block

    // The receiver waits for a start bit, samples its frame and checks only
    // the first stop bit; after a frame it looks for the next start bit.
    const size_t frame = 1 + static_cast<size_t>(dataBits) + (receiver.parity != 'N' ? 1 : 0) + 1;
    std::vector<UartByte> out;
    size_t pos = 0;
    // The frame-length check keeps every index below inside bits.
    while (pos + frame <= bits.size()) {
        // Idle 1 bits are skipped one at a time until a start bit appears, which is how the
        // receiver regains alignment after a misread frame.
        if (bits[pos] != 0) {
            ++pos;
            continue;
        }
        uint8_t b = 0;
        for (int k = 0; k < dataBits; ++k)
            b = static_cast<uint8_t>(b | (bits[pos + 1 + static_cast<size_t>(k)] << k));
        unsigned errors = 0;
        size_t at = pos + 1 + static_cast<size_t>(dataBits);
        if (receiver.parity != 'N') {
            if (bits[at] != ParityBit(b, dataBits, receiver.parity))
                errors |= kLineParity;
            ++at;
        }
        if (bits[at] != 1)
            errors |= kLineFraming;
        // endBit is the position just past the checked stop bit, and TransmitAcrossParity turns it
        // into an arrival time.
        out.push_back({b, errors, static_cast<uint32_t>(at + 1)});
        pos = at + 1;
    }
    return out;
}

void SimSerialLine::AttachHost(SimSerialPort* port)
{
    host_ = port;
}

void SimSerialLine::DetachHost(SimSerialPort* port)
{
    // Only the current host can detach, so an older port's destructor cannot clear a newer port.
    if (host_ == port)
        host_ = nullptr;
}

void SimSerialLine::HostWrite(const uint8_t* data, size_t n)
{
    // Records the raw bytes before any garbling, then sends them toward the device.
    hostSent_.insert(hostSent_.end(), data, data + n);
    Transmit(data, n, true);
}

void SimSerialLine::Send(const uint8_t* data, size_t n)
{
    Transmit(data, n, false);
}

void SimSerialLine::InjectLineErrors(unsigned errors)
{
    if (host_)
        host_->InjectErrors(errors);
}

void SimSerialLine::HangUp()
{
    // Drops the bytes in flight to the host, and DeliverDue calls already scheduled find nothing
    // to deliver. The port stays attached, so HostOpen remains true until it is closed.
    unplugged_ = true;
    toHost_.clear();
    if (host_)
        host_->Lose();
}

void SimSerialLine::Transmit(const uint8_t* data, size_t n, bool toDevice)
{
    if (n == 0)
        return;
    // Copies both settings, so a later settings change does not affect bytes already scheduled.
    const SimLineSettings sender = toDevice ? hostSettings_ : deviceSettings_;
    const SimLineSettings receiver = toDevice ? deviceSettings_ : hostSettings_;
    if (ParityOnlyMismatch(sender, receiver)) {
        TransmitAcrossParity(data, n, toDevice, sender, receiver);
        return;
    }
    const bool agree = Agree(sender, receiver);
    // A framing error is added only when the ends disagree and mismatch errors are switched on.
    const unsigned errors = !agree && mismatchErrors_ ? kLineFraming : 0u;
    const uint64_t now = NowUs();
    uint64_t& freeAt = toDevice ? toDeviceFreeUs_ : toHostFreeUs_;
    // A block starts no earlier than the end of the previous block in the same direction.
    const uint64_t start = std::max(now, freeAt);
    const uint64_t nowMs = now / 1000;

    // Arrival of byte i: start plus i + 1 byte times, in exact bit times.
    const uint32_t bits = BitsPerByte(sender);
    const uint64_t baud = sender.baud ? sender.baud : 1;
    // Times are computed from the block's start rather than byte by byte, so rounding does not add
    // up. At 8N1 and 9600 baud, bytes 0 and 1 arrive at start + 1042 us and start + 2084 us.
    auto arrival = [&](size_t i) {
        return start + ((i + 1) * static_cast<uint64_t>(bits) * 1000000 + baud - 1) / baud;
    };
    std::vector<uint64_t> ticks; // one delivery per ms tick in which bytes complete
    std::vector<uint8_t> chunk;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t at = arrival(i);
        const uint8_t b = agree ? data[i] : Garble(data[i], garbleSeq_++);
        const uint64_t tick = (at + 999) / 1000;
        if (toDevice) {
            chunk.push_back(b);
            // Consecutive bytes that complete in the same ms tick go to the device in one
            // OnReceive call. In the example above, ticks 2 and 3 give two calls.
            if (i + 1 == n || (arrival(i + 1) + 999) / 1000 != tick) {
                After(static_cast<uint32_t>(tick - nowMs), [this, chunk] {
                    if (device_)
                        device_->OnReceive(chunk.data(), chunk.size());
                });
                chunk.clear();
            }
        } else {
            // Bytes toward the host are queued with their arrival times, and one DeliverDue is
            // scheduled for each distinct tick.
            toHost_.push_back({at, b, errors});
            if (ticks.empty() || ticks.back() != tick)
                ticks.push_back(tick);
        }
    }
    for (const uint64_t tick : ticks)
        After(static_cast<uint32_t>(tick - nowMs), [this] { DeliverDue(); });
    // The next block in this direction waits until the last byte's stop bit has ended.
    freeAt = arrival(n - 1);
}

void SimSerialLine::TransmitAcrossParity(const uint8_t* data, size_t n, bool toDevice, const SimLineSettings& sender,
                                         const SimLineSettings& receiver)
{
    const uint64_t now = NowUs();
    uint64_t& freeAt = toDevice ? toDeviceFreeUs_ : toHostFreeUs_;
    const uint64_t start = std::max(now, freeAt);
    const uint64_t nowMs = now / 1000;
    const uint64_t baud = sender.baud ? sender.baud : 1;
    // Converts a bit position counted from the first start bit into line time, rounded up to the
    // microsecond.
    auto atBit = [&](uint64_t bit) { return start + (bit * 1000000 + baud - 1) / baud; };
    // The number of decoded bytes can differ from n.
    std::vector<UartByte> got = ReceiveAcrossParity(data, n, sender, receiver);
    std::vector<uint8_t> chunk;
    std::vector<uint64_t> ticks;
    for (size_t i = 0; i < got.size(); ++i) {
        const uint64_t at = atBit(got[i].endBit);
        const uint64_t tick = (at + 999) / 1000;
        if (toDevice) {
            chunk.push_back(got[i].byte);
            if (i + 1 == got.size() || (atBit(got[i + 1].endBit) + 999) / 1000 != tick) {
                After(static_cast<uint32_t>(tick - nowMs), [this, chunk] {
                    if (device_)
                        device_->OnReceive(chunk.data(), chunk.size());
                });
                chunk.clear();
            }
        } else {
            // The UART's parity and framing errors reach the host only when mismatch errors are
            // on.
            toHost_.push_back({at, got[i].byte, mismatchErrors_ ? got[i].errors : 0u});
            if (ticks.empty() || ticks.back() != tick)
                ticks.push_back(tick);
        }
    }
    for (const uint64_t tick : ticks)
        After(static_cast<uint32_t>(tick - nowMs), [this] { DeliverDue(); });
    // The line is busy for the sender's n full frames, whatever the receiver decoded.
    freeAt = atBit(static_cast<uint64_t>(n) * BitsPerByte(sender));
}

void SimSerialLine::DeliverDue()
{
    const uint64_t now = NowUs();
    std::vector<uint8_t> bytes;
    unsigned errors = 0;
    // Pops every entry due by now, in order. When no port is attached, those bytes are discarded.
    while (!toHost_.empty() && toHost_.front().atUs <= now) {
        bytes.push_back(toHost_.front().byte);
        errors |= toHost_.front().errors;
        toHost_.pop_front();
    }
    if (host_ && (!bytes.empty() || errors))
        host_->Deliver(bytes, errors);
}

SimSerialLine* RegisterSimulatedPort(const std::string& path, SimDevice* device)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // Registering an existing path replaces its line, and the old line is destroyed while the
    // registry lock is held.
    auto& slot = Registry()[path];
    slot = std::make_unique<SimSerialLine>(path, device);
    return slot.get();
}

void UnregisterSimulatedPort(const std::string& path)
{
    std::unique_ptr<SimSerialLine> gone;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = Registry().find(path);
        if (it == Registry().end())
            return;
        // The line is moved out under the lock and destroyed when gone leaves scope, after the
        // lock has been released.
        gone = std::move(it->second);
        Registry().erase(it);
    }
}

SimSerialLine* FindSimulatedPort(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(path);
    // The pointer stays owned by the registry and is valid until its path is unregistered or
    // registered again.
    return it == Registry().end() ? nullptr : it->second.get();
}

bool IsSimulatedPath(const std::string& path)
{
    // rfind starting at position 0 matches only a prefix at the start of the path.
    return path.rfind("sim:", 0) == 0;
}

SerialOpenResult OpenSimulatedPort(const std::string& path)
{
    SerialOpenResult res;
    SimSerialLine* line = FindSimulatedPort(path);
    if (!line) {
        res.status = SerialOpenStatus::Missing;
        res.message = path + ": no simulated line of that name";
        return res;
    }
    if (line->Unplugged()) {
        res.status = SerialOpenStatus::Missing;
        res.message = path + ": no such device (unplugged)";
        return res;
    }
    // Only one port can be open on a line at a time.
    if (line->HostOpen() || line->HeldElsewhere()) {
        res.status = SerialOpenStatus::Busy;
        res.holder = line->HostOpen() ? "this program" : "another program";
        res.message = path + " is busy: held by " + res.holder;
        return res;
    }
    // Handles of simulated ports count up from a high number, apart from any fd.
    static intptr_t next = 1 << 20;
    res.port = std::make_unique<SimSerialPort>(line, next++);
    res.status = SerialOpenStatus::Ok;
    return res;
}

} // namespace platform
