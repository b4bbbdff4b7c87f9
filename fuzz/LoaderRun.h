// A loader's whole job in virtual time against a device that answers from a
// script: every time the loader has sent something, the device answers with
// the script's next reply (a length byte, then that many bytes), at the
// loader's line settings. The first script bytes choose the device record's
// start options, so every entry path is reached. After the job: it ended
// (no stuck loop) within a bounded virtual time, gave back every timer slot
// and its handler, and a failure left no success behind.
#pragma once

#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "fuzz/TempFiles.h"
#include "platform/Dialogs.h"
#include "platform/PortTable.h"
#include "platform/SimSerial.h"
#include "platform/VirtualMessageLoop.h"
#include "programmers/ProgrammerUnit.h"
#include "tests/programmers/BslSupport.h"

#include <cstring>
#include <memory>
#include <string>

namespace fuzzloader
{

class QuietDialogs : public platform::Dialogs
{
  public:
    int MessageBox(const std::string&, const std::string&, platform::MsgButtons, platform::MsgIcon) override
    {
        return platform::IdOk;
    }
    bool OpenFile(const std::string&, std::string&) override { return false; }
};

class ScriptedDevice : public platform::SimDevice
{
  public:
    ScriptedDevice(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    void Attach(platform::SimLineEnd* line) override { line_ = line; }
    void OnReceive(const uint8_t*, size_t n) override
    {
        received += n;
        if (pending_ || left_ == 0)
            return;
        pending_ = true;
        line_->After(3, [this] { Reply(); });
    }
    size_t received = 0;

  private:
    void Reply()
    {
        pending_ = false;
        if (left_ == 0)
            return;
        size_t n = *data_++;
        --left_;
        n = std::min(n, left_);
        line_->SetDeviceSettings(line_->HostSettings());
        if (n)
            line_->Send(data_, n);
        data_ += n;
        left_ -= n;
    }
    platform::SimLineEnd* line_ = nullptr;
    const uint8_t* data_;
    size_t left_;
    bool pending_ = false;
};

// The surroundings of one job (as the loader tests build them).
struct Bench {
    platform::VirtualMessageLoop loop;
    QuietDialogs dialogs;
    TEvents events;
    bsltest::Host host;
    bsltest::Sequencer seq;
    TDelay delay{nullptr};
    TDeviceInfo info;
    std::unique_ptr<platform::WindowTimer> timers[5];
    std::unique_ptr<TComPort> port;
    std::unique_ptr<ScriptedDevice> device;

    Bench(const uint8_t* script, size_t size)
    {
        platform::SetCurrentLoop(&loop);
        platform::SetCurrentDialogs(&dialogs);
        bsltest::SetUpPoolTimers(&loop, &events, &host, timers);
        delay.SetEnable(true);
        host.events = &events;
        seq.host = &host;
        seq.events = &events;
        RegisterHandler<&bsltest::Sequencer::Handle>(&events, &seq);
        std::memset(&info, 0, sizeof info);
        device = std::make_unique<ScriptedDevice>(script, size);
        platform::RegisterSimulatedPort("sim:fuzz", device.get());
        platform::SetPortTableOverride(std::vector<std::string>{"sim:fuzz"});
        port = std::make_unique<TComPort>(nullptr);
        FUZZ_CHECK(port->Open(&seq, 0, 0, false) != kInvalidV24Handle);
        port->ChangeV24Parameter(B_19200, S_1, NoParity, false);
        seq.port = port.get();
    }
    ~Bench()
    {
        port.reset();
        platform::UnregisterSimulatedPort("sim:fuzz");
        platform::SetPortTableOverride(std::nullopt);
        UnregisterHandler<&bsltest::Sequencer::Handle>(&events, &seq);
        for (auto& t : timers)
            t.reset();
        TimerSetup({});
        platform::SetCurrentDialogs(nullptr);
        platform::SetCurrentLoop(nullptr);
    }
    TLoaderContext Context(int mode = 0)
    {
        return {
            .Form = &host, .DeviceInfo = &info, .Port = port.get(), .Events = &events, .Delay = &delay, .Mode = mode};
    }
    // Runs the job; checks what every job must leave behind.
    template <class Loader> bool Run(Loader& loader, const std::string& file, uint32_t maxVirtualMs)
    {
        const uint32_t start = loop.TickCount();
        // A job that is still running then is endless: it is reported as one.
        loop.ScheduleIn(maxVirtualMs + 1, [maxVirtualMs] {
            FUZZ_CHECK(false, "the job still runs after %u ms of virtual time", maxVirtualMs);
        });
        bool ok = false;
        try {
            ok = loader.Program(file.c_str());
        } catch (const platform::StuckLoopError& e) {
            FUZZ_CHECK(false, "the job hangs: %s", e.what());
        }
        const uint32_t took = loop.TickCount() - start;
        FUZZ_CHECK(took <= maxVirtualMs, "the job took %u ms of virtual time", took);
        for (int s = 1; s <= 5; ++s)
            FUZZ_CHECK(!TimerInUse(s), "timer slot %d still lent after the job", s);
        FUZZ_CHECK(events.Handlers && events.Handlers->Owner == &seq && !events.Handlers->Next,
                   "a handler is left in the chain");
        FUZZ_CHECK(!ok || loader.FailureReason().empty(), "success with a failure reason: %s",
                   loader.FailureReason().c_str());
        return ok;
    }
};

// The flag bits the first script byte gives.
inline bool Bit(uint8_t flags, int bit)
{
    return (flags >> bit) & 1;
}

// The MSP430 loaders' start options from the first script byte.
inline void BslStartOptions(TDeviceInfo& info, uint8_t flags)
{
    info.ManualStart = Bit(flags, 0);
    info.BslAskPassword = Bit(flags, 1);
    info.ProgMode = (flags >> 2) & 3;
    info.NoSensor = Bit(flags, 4);
    info.LowBaud = Bit(flags, 5);
    info.BslSyncFirst = Bit(flags, 6);
    info.BslPasswordValid = Bit(flags, 7);
    info.BslPassword = 0x1234;
}

// Virtual time a loader job may take for an input of this size.
inline uint32_t BslJobLimitMs(size_t size)
{
    return 30u * 60 * 1000 + 30000u * static_cast<uint32_t>(size);
}

} // namespace fuzzloader
