// Whole loader jobs over a line that changes bytes, in virtual time: each run
// builds its own loop, port, instrument and chip, so runs are independent and
// repeatable from their seed. Shared by the loader tests (few runs) and
// bench_bsl_errors (the full counts).
#pragma once

#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "platform/Dialogs.h"
#include "platform/PortTable.h"
#include "platform/SimSerial.h"
#include "platform/VirtualMessageLoop.h"
#include "programmers/BSL_54XX_Unit.h"
#include "programmers/BSL_Unit.h"
#include "sim/Bsl5xx.h"
#include "sim/BslCommandPhase.h"
#include "sim/BslRom.h"
#include "tests/programmers/BslSupport.h"

#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace bsltest
{

// Changes bytes in both directions: each byte with probability rate becomes
// another value (any of the 255), and the byte numbered flipAt (counting both
// directions from the job's start) always does.
class ErrorLine : public LineTap
{
  public:
    ErrorLine(platform::SimDevice* inner, double rate, long flipAt, uint64_t seed)
        : LineTap(inner), rate_(rate), flipAt_(flipAt), rng_(seed)
    {
    }
    void OnReceive(const uint8_t* data, size_t n) override
    {
        std::vector<uint8_t> b(data, data + n);
        Spoil(b);
        inner_->OnReceive(b.data(), n);
    }
    void Send(const uint8_t* data, size_t n) override
    {
        std::vector<uint8_t> b(data, data + n);
        Spoil(b);
        line_->Send(b.data(), n);
    }
    long Bytes() const { return count_; }
    int Changed() const { return changed_; }

  private:
    void Spoil(std::vector<uint8_t>& b)
    {
        for (uint8_t& v : b) {
            const bool hit = count_++ == flipAt_ || (rate_ > 0 && unit_(rng_) < rate_);
            if (hit) {
                v = static_cast<uint8_t>(v ^ (1u + rng_() % 255u));
                ++changed_;
            }
        }
    }
    double rate_;
    long flipAt_;
    std::mt19937_64 rng_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
    long count_ = 0;
    int changed_ = 0;
};

class QuietDialogs : public platform::Dialogs
{
  public:
    int boxes = 0;
    int MessageBox(const std::string&, const std::string&, platform::MsgButtons, platform::MsgIcon) override
    {
        ++boxes;
        return platform::IdOk;
    }
    bool OpenFile(const std::string&, std::string&) override { return false; }
};

struct ErrorRun {
    bool fiveXX = false;
    std::string file;        // program file, written by the caller
    std::string text;        // its contents (the reference)
    uint32_t flashErase = 0; // FlashErase2 (0: the default start)
    double rate = 0;         // per byte, both directions
    long flipAt = -1;        // one byte changed at this position
    uint64_t seed = 1;
    uint32_t limitMs = 7200000; // virtual time after which the job counts as hung
};

struct ErrorOutcome {
    bool reported = false; // Program returned true
    bool matches = false;  // the chip's memory holds every byte of the file
    bool hung = false;     // the job did not end (stuck loop or past the limit)
    long bytes = 0;        // bytes on the line, both directions
    int changed = 0;
    int error = 0; // the loader's error code of a failed job
};

struct HangError {
};

inline ErrorOutcome RunWithLineErrors(const ErrorRun& r)
{
    ErrorOutcome out;
    platform::VirtualMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    QuietDialogs dialogs;
    platform::SetCurrentDialogs(&dialogs);
    TEvents events;
    Host host;
    host.events = &events;
    Sequencer seq;
    seq.host = &host;
    seq.events = &events;
    RegisterHandler<&Sequencer::Handle>(&events, &seq);
    std::unique_ptr<platform::WindowTimer> timers[5];
    SetUpPoolTimers(&loop, &events, &host, timers);
    TDelay delay;
    delay.SetEnable(true);
    TDeviceInfo info{};
    info.FlashErase2 = static_cast<int32_t>(r.flashErase);

    std::unique_ptr<sim::BslDevice> chip;
    if (r.fiveXX)
        chip = std::make_unique<sim::Bsl5xx>(sim::Bsl5xx::Config{});
    else
        chip = std::make_unique<sim::BslRom>(sim::BslRom::Config{});
    sim::BslCommandPhase instrument({}, chip.get());
    ErrorLine noisy(&instrument, r.rate, r.flipAt, r.seed);
    const std::string path = "sim:bslerr";
    platform::RegisterSimulatedPort(path, &noisy);
    platform::SetPortTableOverride(std::vector<std::string>{path});
    {
        TComPort port(nullptr);
        port.Open(&seq, 0, 0, false);
        port.ChangeV24Parameter(B_19200, S_1, NoParity, false);
        seq.port = &port;
        TLoaderContext context;
        context.Form = &host;
        context.DeviceInfo = &info;
        context.Port = &port;
        context.Events = &events;
        context.Delay = &delay;
        std::unique_ptr<T_BSL430> prog;
        if (r.fiveXX)
            prog = std::make_unique<T_BSL_54XX_430>(context);
        else
            prog = std::make_unique<T_BSL430>(context);
        loop.ScheduleIn(r.limitMs, [] { throw HangError{}; });
        try {
            out.reported = prog->Program(r.file.c_str());
        } catch (const HangError&) {
            out.hung = true;
        } catch (const platform::StuckLoopError&) {
            out.hung = true;
        }
        out.error = prog->LastError();
        prog.reset();
        port.Close();
    }
    int wrong = 0;
    for (const auto& [a, v] : ReferenceImage(r.text))
        wrong += chip->Memory().Get(a) != v;
    out.matches = wrong == 0;
    out.bytes = noisy.Bytes();
    out.changed = noisy.Changed();

    platform::UnregisterSimulatedPort(path);
    platform::SetPortTableOverride(std::nullopt);
    for (auto& t : timers)
        t.reset();
    TimerSetup({});
    platform::SetCurrentDialogs(nullptr);
    platform::SetCurrentLoop(nullptr);
    return out;
}

// About 52 KB of code and the vectors, the shape of a full instrument image:
// classic from 0x2E00 up to the top segment; 5xx in two parts around 64K.
inline std::string BigImage(bool fiveXX)
{
    if (!fiveXX)
        return MakeTiTxt({{0x1080, Pattern(32, 1)}, {0x2E00, Pattern(0xFE00 - 0x2E00, 2)}, {0xFFE0, Vectors(0x2E00)}});
    return MakeTiTxt({{0x6000, Pattern(0xF000 - 0x6000, 3)}, {0xFF80, Vectors(0x6000)}, {0x10000, Pattern(0x4000, 4)}});
}

inline void WriteText(const std::string& name, const std::string& text)
{
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

} // namespace bsltest
