// One loader job over a line that changes or loses bytes, in virtual time:
// each run builds its own loop, window stand-in, port and simulated target,
// so runs are independent and repeatable from their seed. A target says how
// its loader is driven and whether the device holds the program file; the
// run classifies the job (success, failure, false success, hang) and, after a
// failure, runs the job once more on a clean line against the same target.
// Shared by the loader tests (few runs) and the benchmarks (the full counts).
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
#include "programmers/ProgrammerUnit.h"
#include "tests/programmers/BslSupport.h"
#include "tests/support/ProcessWide.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace linematrix
{

// What the line does wrong in one run.
struct Fault {
    double rate = 0;    // per byte, both directions: the byte becomes another value
    long flipAt = -1;   // this byte (counting both directions from the start) is changed
    long cutAfter = -1; // the line goes dead for good after the target's cutAfter-th answer (0: at once)
    uint64_t seed = 1;
};

// Stands between the line and the target and spoils bytes as the fault says.
// Clean() makes it an honest line again (for the rerun).
class FaultLine : public bsltest::LineTap
{
  public:
    FaultLine(platform::SimDevice* inner, const Fault& f)
        : LineTap(inner), rate_(f.rate), flipAt_(f.flipAt), cutAfter_(f.cutAfter), rng_(f.seed)
    {
        cut_ = cutAfter_ == 0;
    }
    void OnReceive(const uint8_t* data, size_t n) override
    {
        if (cut_)
            return;
        std::vector<uint8_t> b(data, data + n);
        Spoil(b);
        inner_->OnReceive(b.data(), n);
    }
    void OnModemLines(bool dtr, bool rts) override
    {
        if (!cut_)
            inner_->OnModemLines(dtr, rts);
    }
    void Send(const uint8_t* data, size_t n) override
    {
        if (cut_)
            return;
        std::vector<uint8_t> b(data, data + n);
        Spoil(b);
        line_->Send(b.data(), n);
        if (++answers_ >= cutAfter_ && cutAfter_ > 0)
            cut_ = true;
    }
    void Clean()
    {
        rate_ = 0;
        flipAt_ = -1;
        cutAfter_ = -1;
        cut_ = false;
    }
    long Bytes() const { return count_; }
    long Answers() const { return answers_; } // sends of the target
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
    long cutAfter_;
    bool cut_ = false;
    std::mt19937_64 rng_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
    long count_ = 0;
    long answers_ = 0;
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

// A loader's surroundings on one virtual loop: the window stand-in, the
// sequencer's answer parser, the pool timers, the delay and, once the run
// connects it, the port.
struct Env {
    Env()
    {
        host.events = &events;
        seq.host = &host;
        seq.events = &events;
        RegisterHandler<&bsltest::Sequencer::Handle>(&events, &seq);
        bsltest::SetUpPoolTimers(&loop, &events, &host, timers);
        delay.SetEnable(true);
    }
    ~Env()
    {
        port.reset();
        UnregisterHandler<&bsltest::Sequencer::Handle>(&events, &seq);
        for (auto& t : timers)
            t.reset();
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    TLoaderContext Context()
    {
        return {.Form = &host, .DeviceInfo = &info, .Port = port.get(), .Events = &events, .Delay = &delay};
    }

    platform::VirtualMessageLoop loop;
    QuietDialogs dialogs;
    TEvents events;
    bsltest::Host host;
    bsltest::Sequencer seq;
    std::unique_ptr<platform::WindowTimer> timers[5];
    TDelay delay;
    TDeviceInfo info{};
    std::unique_ptr<TComPort> port;
    testsupport::ScopedProcessWide current{&loop, &dialogs};
};

// Thrown from the loop when a job runs past its virtual-time bound.
struct HangError {
};

// One loader and its simulated device, living for one run (the job and its
// rerun). Files go to the current directory.
class Target
{
  public:
    virtual ~Target() = default;
    // What the line reaches.
    virtual platform::SimDevice* Device() = 0;
    // One whole job: true when the loader reported success. limitMs bounds
    // jobs that do not run a loop of their own.
    virtual bool Job(Env& env, uint32_t limitMs) = 0;
    // The device holds the program file (memory or files).
    virtual bool Holds() const = 0;
    // Between a failed job and its rerun: the operator waits (the device's
    // own time-outs bring it back).
    virtual void Settle(Env& env) { env.loop.Advance(60000); }
    // Why the last job failed, for a report (the loader's reason or code).
    virtual std::string Why() const { return {}; }
    virtual int ErrorCode() const { return 0; }
    // The simulated device's state in a line of text (its line settings, the
    // phase it is in), for the report of a failed rerun.
    virtual std::string State() const { return {}; }
};

using TargetFactory = std::function<std::unique_ptr<Target>(Env&)>;

enum class Verdict { Success, Failure, FalseSuccess, Hang };

struct Outcome {
    Verdict verdict = Verdict::Failure;
    bool rerun = false;   // a failed job was run again on a clean line
    bool rerunOk = false; // ... and the device holds the file after it
    long bytes = 0;       // bytes on the line (both directions) of the first job
    long answers = 0;     // sends of the target in the first job
    int changed = 0;
    int error = 0;          // the loader's error code of the first job
    std::string why;        // its reason
    std::string rerunWhy;   // the rerun's reason when it failed
    int rerunError = 0;     // the loader's error code of a failed rerun
    std::string state;      // the device after the first job (failed runs only)
    std::string rerunState; // ... after the failed rerun
};

namespace detail
{
// Runs one job with a hang bound; true when it reported success.
inline bool Attempt(Env& env, Target& target, uint32_t limitMs, bool& hung)
{
    auto armed = std::make_shared<bool>(true);
    env.loop.ScheduleIn(limitMs, [armed] {
        if (*armed)
            throw HangError{};
    });
    bool ok = false;
    hung = false;
    try {
        ok = target.Job(env, limitMs);
    } catch (const HangError&) {
        hung = true;
    } catch (const platform::StuckLoopError&) {
        hung = true;
    }
    *armed = false;
    return ok;
}
} // namespace detail

// One seeded run: the job over the faulty line and, when it failed, a rerun
// on a clean line against the same device. limitMs: virtual time after which
// a job counts as hung.
inline Outcome RunOne(const TargetFactory& make, const Fault& fault, uint32_t limitMs = 7200000,
                      bool rerunAfterFailure = true)
{
    Outcome out;
    Env env;
    std::unique_ptr<Target> target = make(env);
    FaultLine line(target->Device(), fault);
    static const std::string kPath = "sim:matrix";
    platform::RegisterSimulatedPort(kPath, &line);
    platform::SetPortTableOverride(std::vector<std::string>{kPath});
    env.port = std::make_unique<TComPort>(nullptr);
    env.port->Open(&env.seq, 0, 0, false);
    env.port->ChangeV24Parameter(B_19200, S_1, NoParity, false);
    env.seq.port = env.port.get();

    bool hung = false;
    const bool reported = detail::Attempt(env, *target, limitMs, hung);
    const bool holds = target->Holds();
    out.bytes = line.Bytes();
    out.answers = line.Answers();
    out.changed = line.Changed();
    out.error = target->ErrorCode();
    out.why = target->Why();
    out.verdict = hung       ? Verdict::Hang
                  : reported ? (holds ? Verdict::Success : Verdict::FalseSuccess)
                             : Verdict::Failure;
    if (out.verdict != Verdict::Success)
        out.state = target->State();
    if (out.verdict == Verdict::Failure && rerunAfterFailure) {
        line.Clean();
        env.seq.pending.clear();
        target->Settle(env);
        bool again = false;
        const bool ok = detail::Attempt(env, *target, limitMs, again);
        out.rerun = true;
        out.rerunOk = ok && !again && target->Holds();
        if (!out.rerunOk) {
            out.rerunWhy = again ? "hung" : ok ? "reported success, the device differs" : target->Why();
            out.rerunError = target->ErrorCode();
            out.rerunState = target->State();
        }
    }

    env.port->Close();
    env.port.reset();
    env.seq.port = nullptr;
    target.reset();
    platform::UnregisterSimulatedPort(kPath);
    platform::SetPortTableOverride(std::nullopt);
    return out;
}

// Counts of one cell of the matrix.
struct Tally {
    int runs = 0, successes = 0, failures = 0, falseSuccesses = 0, hangs = 0, reruns = 0, failedReruns = 0;
    long changed = 0;
    void Add(const Outcome& o)
    {
        ++runs;
        changed += o.changed;
        switch (o.verdict) {
        case Verdict::Success:
            ++successes;
            break;
        case Verdict::Failure:
            ++failures;
            break;
        case Verdict::FalseSuccess:
            ++falseSuccesses;
            break;
        case Verdict::Hang:
            ++hangs;
            break;
        }
        reruns += o.rerun;
        failedReruns += o.rerun && !o.rerunOk;
    }
    void Add(const Tally& t)
    {
        runs += t.runs;
        successes += t.successes;
        failures += t.failures;
        falseSuccesses += t.falseSuccesses;
        hangs += t.hangs;
        reruns += t.reruns;
        failedReruns += t.failedReruns;
        changed += t.changed;
    }
};

// runs seeded jobs at rate (both directions), seeds from firstSeed on.
inline Tally AtRate(const TargetFactory& make, double rate, int runs, uint64_t firstSeed = 1000)
{
    Tally t;
    for (int i = 0; i < runs; ++i) {
        Fault f;
        f.rate = rate;
        f.seed = firstSeed + static_cast<uint64_t>(i);
        t.Add(RunOne(make, f));
    }
    return t;
}

// One changed byte at a random place of a clean job's traffic (cleanBytes).
inline Tally OneByte(const TargetFactory& make, long cleanBytes, int runs, uint64_t firstSeed = 5000)
{
    Tally t;
    std::mt19937_64 pick(firstSeed);
    for (int i = 0; i < runs; ++i) {
        Fault f;
        f.flipAt = static_cast<long>(pick() % static_cast<uint64_t>(cleanBytes > 0 ? cleanBytes : 1));
        f.seed = firstSeed + static_cast<uint64_t>(i);
        t.Add(RunOne(make, f));
    }
    return t;
}

// The line cut after every answer k = 0 .. cleanAnswers of a clean job.
inline Tally Cuts(const TargetFactory& make, long cleanAnswers)
{
    Tally t;
    for (long k = 0; k <= cleanAnswers; ++k) {
        Fault f;
        f.cutAfter = k;
        t.Add(RunOne(make, f));
    }
    return t;
}

inline void WriteText(const std::string& name, const std::string& text)
{
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

} // namespace linematrix
