// Both MSP430 loaders as targets of the line matrix, and whole jobs over a
// line that changes bytes (the loader tests' few runs, bench_bsl_errors'
// full counts).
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
#include "tests/support/LineMatrix.h"

#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace bsltest
{

// A classic or 5xx chip behind the instrument's command phase, programmed
// from a TI-TXT file by the matching loader.
class BslTarget : public linematrix::Target
{
  public:
    BslTarget(bool fiveXX, std::string file, std::string text, uint32_t flashErase)
        : fiveXX_(fiveXX), file_(std::move(file)), text_(std::move(text)), flashErase_(flashErase)
    {
        if (fiveXX)
            chip_ = std::make_unique<sim::Bsl5xx>(sim::Bsl5xx::Config{});
        else
            chip_ = std::make_unique<sim::BslRom>(sim::BslRom::Config{});
        instrument_ = std::make_unique<sim::BslCommandPhase>(sim::BslCommandPhase::Config{}, chip_.get());
    }
    platform::SimDevice* Device() override { return instrument_.get(); }
    bool Job(linematrix::Env& env, uint32_t) override
    {
        env.info.FlashErase2 = static_cast<int32_t>(flashErase_);
        std::unique_ptr<T_BSL430> prog;
        if (fiveXX_)
            prog = std::make_unique<T_BSL_54XX_430>(env.Context());
        else
            prog = std::make_unique<T_BSL430>(env.Context());
        const bool ok = prog->Program(file_.c_str());
        error_ = prog->LastError();
        why_ = prog->FailureReason();
        return ok;
    }
    bool Holds() const override
    {
        for (const auto& [a, v] : ReferenceImage(text_))
            if (chip_->Memory().Get(a) != v)
                return false;
        return true;
    }
    int ErrorCode() const override { return error_; }
    std::string Why() const override { return why_; }
    std::string State() const override
    {
        auto line = [](const platform::SimLineSettings& l) {
            return std::to_string(l.baud) + std::string(1, l.parity) + std::to_string(l.dataBits) +
                   std::to_string(l.stopBits);
        };
        size_t differ = 0;
        for (const auto& [a, v] : ReferenceImage(text_))
            differ += chip_->Memory().Get(a) != v;
        char reset[8];
        std::snprintf(reset, sizeof reset, "%02X%02X", chip_->Memory().Get(0xFFFF), chip_->Memory().Get(0xFFFE));
        return std::string(instrument_->InLoader() ? "in loader" : "in firmware") + ", chip line " +
               line(instrument_->LineSettings()) + ", host " + line(instrument_->HostLineSettings()) +
               (chip_->Started() ? ", chip started" : "") + (chip_->Unlocked() ? ", unlocked" : ", locked") +
               ", frame bytes pending " + std::to_string(chip_->PendingBytes()) + ", reset vector " + reset +
               ", bytes differing " + std::to_string(differ) + ", last command " +
               (instrument_->Commands().empty() ? std::string("none") : instrument_->Commands().back()) + " of " +
               std::to_string(instrument_->Commands().size());
    }
    // The chip's loader keeps the line until the instrument is switched off
    // and on, as the failure text asks. The operator does that after the
    // failure, when what the program had sent has reached the chip: the
    // chip resets (its flash kept), the firmware starts with an empty line.
    void Settle(linematrix::Env& env) override
    {
        env.loop.Advance(60000);
        chip_->Restart();
        instrument_->LeaveLoader();
        env.loop.Advance(5000);
    }

  private:
    bool fiveXX_;
    std::string file_, text_;
    uint32_t flashErase_;
    std::unique_ptr<sim::BslDevice> chip_;
    std::unique_ptr<sim::BslCommandPhase> instrument_;
    int error_ = 0;
    std::string why_;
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

inline ErrorOutcome RunWithLineErrors(const ErrorRun& r)
{
    ErrorOutcome out;
    linematrix::Fault f;
    f.rate = r.rate;
    f.flipAt = r.flipAt;
    f.seed = r.seed;
    const linematrix::Outcome o = linematrix::RunOne(
        [&](linematrix::Env&) {
            return std::unique_ptr<linematrix::Target>(
                std::make_unique<BslTarget>(r.fiveXX, r.file, r.text, r.flashErase));
        },
        f, r.limitMs, false);
    out.error = o.error;
    out.hung = o.verdict == linematrix::Verdict::Hang;
    out.reported = o.verdict == linematrix::Verdict::Success || o.verdict == linematrix::Verdict::FalseSuccess;
    out.matches = o.verdict == linematrix::Verdict::Success;
    out.bytes = o.bytes;
    out.changed = o.changed;
    return out;
}

// An instrument's vector table as the loaders' password takes it: every
// vector unset but for the reset vector, the firmware's reset word (the
// loaders' default password), so the file can be loaded again once it is in.
inline std::vector<uint8_t> InstrumentVectors()
{
    std::vector<uint8_t> v(32, 0xFF);
    v[30] = 0xE2;
    v[31] = 0x09;
    return v;
}

// About 52 KB of code and the vectors, the shape of a full instrument image:
// classic from 0x2E00 up to the top segment; 5xx in two parts around 64K.
inline std::string BigImage(bool fiveXX)
{
    if (!fiveXX)
        return MakeTiTxt(
            {{0x1080, Pattern(32, 1)}, {0x2E00, Pattern(0xFE00 - 0x2E00, 2)}, {0xFFE0, InstrumentVectors()}});
    return MakeTiTxt(
        {{0x6000, Pattern(0xF000 - 0x6000, 3)}, {0xFFE0, InstrumentVectors()}, {0x10000, Pattern(0x4000, 4)}});
}

using linematrix::WriteText;

} // namespace bsltest
