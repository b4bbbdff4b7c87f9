// Every loader as a target of the line matrix: its simulated device, how its
// job is driven and what the device must hold afterwards. Each target writes
// its program file (of about the given size) to the current directory.
#pragma once

#include "app/FileList.h"
#include "programmers/EFM_ProgV24_Unit.h"
#include "programmers/EMF_LoadUnit.h"
#include "programmers/Termprogmain.h"
#include "programmers/WinCE_Unit.h"
#include "sim/BasicLoaderTerminal.h"
#include "sim/EfmReceiver.h"
#include "sim/EmfBootLoader.h"
#include "sim/FileReceiver.h"
#include "sim/SimInstrument.h"
#include "sim/WinCeInstrument.h"
#include "tests/programmers/BslLineErrors.h"
#include "tests/programmers/SRecordFiles.h"
#include "tests/support/LineMatrix.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace linematrix
{

inline std::string Bytes(size_t n, uint32_t seed)
{
    const std::vector<uint8_t> v = bsltest::Pattern(n, seed);
    return std::string(v.begin(), v.end());
}

// An instrument that opens its update dialogue with "A.1000" at 19200 baud.
inline void Plain(sim::SimInstrument& instrument)
{
    instrument.personality().startCommand = "A.1000";
    instrument.personality().baud = 19200;
    instrument.personality().answerDelayMs = 5;
}

// MSP430 chips: about n bytes of code and the vectors (the password the
// loaders form); from 32 KB on the
// 52 KB image of a full instrument.
inline std::unique_ptr<Target> MakeBsl(bool fiveXX, size_t n)
{
    if (n >= 0x8000) {
        WriteText("prog.txt", bsltest::BigImage(fiveXX));
        return std::make_unique<bsltest::BslTarget>(fiveXX, "prog.txt", bsltest::BigImage(fiveXX),
                                                    fiveXX ? 0x14000 : 0);
    }
    const std::string text =
        fiveXX ? bsltest::MakeTiTxt({{0x6000, bsltest::Pattern(n, 3)}, {0xFFE0, bsltest::InstrumentVectors()}})
               : bsltest::MakeTiTxt({{0x1080, bsltest::Pattern(32, 1)},
                                     {0x2E00, bsltest::Pattern(n, 2)},
                                     {0xFFE0, bsltest::InstrumentVectors()}});
    WriteText("prog.txt", text);
    return std::make_unique<bsltest::BslTarget>(fiveXX, "prog.txt", text, 0);
}

// The raw image to the instrument's boot loader, packets with CRC-16.
class EmfTarget : public Target
{
  public:
    explicit EmfTarget(size_t n) : file_(Bytes(n, 5))
    {
        Plain(instrument_);
        loader_.Install(instrument_);
        WriteText("IMAGE.BIN", file_);
    }
    platform::SimDevice* Device() override { return &instrument_; }
    bool Job(Env& env, uint32_t) override
    {
        T_EMFLoader prog(env.Context());
        const bool ok = prog.Program("IMAGE.BIN");
        why_ = prog.FailureReason();
        return ok;
    }
    bool Holds() const override
    {
        const std::vector<uint8_t>& got = loader_.Received();
        // Whether the new firmware came up is the identification's after
        // the job; the loader's part is the checked image.
        if (!loader_.TrailerOk() || got.size() < file_.size())
            return false;
        for (size_t i = 0; i < file_.size(); ++i)
            if (got[i] != static_cast<uint8_t>(file_[i]))
                return false;
        return true;
    }
    std::string Why() const override { return why_; }

  private:
    std::string file_;
    sim::SimInstrument instrument_;
    sim::EmfBootLoader loader_;
    std::string why_;
};

// Hex lines with CRC-16 and a checksum line over the whole image.
class EfmTarget : public Target
{
  public:
    explicit EfmTarget(size_t n) : file_(Bytes(n, 6)), receiver_(Config()) { WriteText("fw.bin", file_); }
    platform::SimDevice* Device() override { return &receiver_; }
    bool Job(Env& env, uint32_t) override
    {
        TEFMV24_Prog prog(env.Context());
        const bool ok = prog.Program("fw.bin");
        why_ = prog.FailureReason();
        return ok;
    }
    bool Holds() const override
    {
        const std::vector<uint8_t>& got = receiver_.Image();
        if (!receiver_.ChecksumMatched() || got.size() < file_.size())
            return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != (i < file_.size() ? static_cast<uint8_t>(file_[i]) : 0xFF))
                return false;
        return true;
    }
    std::string Why() const override { return why_; }
    // The loader waits for its host for ever: the operator restarts the instrument.
    void Settle(Env& env) override
    {
        receiver_.PowerCycle();
        env.loop.Advance(60000);
    }

  private:
    static sim::EfmReceiver::Config Config()
    {
        sim::EfmReceiver::Config c;
        c.firmware = {19200, 'N', 8, 1};
        return c;
    }
    std::string file_;
    sim::EfmReceiver receiver_;
    std::string why_;
};

// Files in blocks with a CRC-8 check character.
class WinCeTarget : public Target
{
  public:
    explicit WinCeTarget(size_t n) : file_(Bytes(n, 7))
    {
        Plain(instrument_);
        sim::AddWinCe(instrument_, store_);
        WriteText("MAIN.EXE", file_);
    }
    platform::SimDevice* Device() override { return &instrument_; }
    bool Job(Env& env, uint32_t) override
    {
        TWinCEProg prog(env.Context());
        const bool ok = prog.Program("MAIN.EXE");
        why_ = prog.FailureReason();
        return ok;
    }
    bool Holds() const override
    {
        const auto it = store_.files.find("MAIN.EXE");
        return it != store_.files.end() && it->second.data == file_;
    }
    std::string Why() const override { return why_; }

  private:
    std::string file_;
    sim::SimInstrument instrument_;
    sim::WinCeStore store_;
    std::string why_;
};

// S-records to the second processor's terminal loader, which checks each
// record's checksum. The job: the instrument hands its line to the loader
// ("A.1220" in its update dialogue), the terminal programmer sends the file.
class BasicLoaderTarget : public Target
{
  public:
    explicit BasicLoaderTarget(size_t n) : data_(srectest::Pattern(n, 8))
    {
        Plain(instrument_);
        sim::AddBasicLoader(instrument_, config_, state_);
        WriteText(TTermProg::SegmentFile('0'), srectest::SegmentFile("2.10", config_.highBase, data_));
    }
    platform::SimDevice* Device() override { return &instrument_; }
    bool Job(Env& env, uint32_t limitMs) override
    {
        env.info.TermSegment = '0';
        bool ended = false, programmed = false;
        TTermProgWindow w;
        w.Ended = [&](bool ok) {
            ended = true;
            programmed = ok;
        };
        TTermProg prog;
        prog.TermProgStart(env.Context(), w);
        env.port->Write("A.1000\r\n", 8, false);
        env.loop.Advance(100);
        env.port->Write("A.1220\r\n", 8, false);
        env.loop.RunUntil([&] { return ended; }, limitMs);
        return programmed;
    }
    bool Holds() const override
    {
        for (size_t i = 0; i < data_.size(); ++i)
            if (state_->Get(config_.highBase + static_cast<uint32_t>(i)) != data_[i])
                return false;
        return state_->Get(config_.highBase + static_cast<uint32_t>(data_.size())) == 0xFF;
    }
    std::string State() const override
    {
        size_t differ = 0, first = data_.size();
        for (size_t i = 0; i < data_.size(); ++i)
            if (state_->Get(config_.highBase + static_cast<uint32_t>(i)) != data_[i]) {
                ++differ;
                first = std::min(first, i);
            }
        return "records taken " + std::to_string(state_->records) + ", bytes heard " +
               std::to_string(state_->bytesReceived) + (state_->programmed ? ", programmed" : "") +
               (state_->defect ? ", defect: " + state_->defectReason : "") + ", bytes differing " +
               std::to_string(differ) + (differ ? " from offset " + std::to_string(first) : "");
    }
    // The terminal loader never gives the line back: the operator restarts
    // the instrument.
    void Settle(Env& env) override
    {
        instrument_.HandBack();
        env.loop.Advance(60000);
    }

  private:
    std::vector<uint8_t> data_;
    sim::BasicLoaderConfig config_;
    std::shared_ptr<sim::BasicLoaderState> state_ = std::make_shared<sim::BasicLoaderState>();
    sim::SimInstrument instrument_;
};

// The file list over the command protocol: one line per prompt.
class FileListTarget : public Target
{
  public:
    explicit FileListTarget(size_t n) : file_(Bytes(n, 9))
    {
        Plain(instrument_);
        WriteText("DATA.BIN", file_);
    }
    platform::SimDevice* Device() override { return &front_; }
    bool Job(Env& env, uint32_t limitMs) override
    {
        struct PortHost : TFileListHost {
            TComPort* port = nullptr;
            bool done = false, failed = false;
            std::string log;
            void FileWrite(const char* data, int length) override { port->Write(data, length, false); }
            void FileProgress(int, int) override {}
            void FileLog(const std::string& line) override { log += line; }
            void FileTransferDone() override { done = true; }
            void FileTransferFailed() override { failed = true; }
        } host;
        host.port = env.port.get();
        TFileListTransfer transfer(&env.events, host);
        env.info.FileCount = 1;
        std::strcpy(env.info.FileList[0], "DATA.BIN");
        transfer.StartFileTransfer(env.info, 1);
        env.loop.RunUntil([&] { return host.done || host.failed; }, limitMs);
        why_ = host.log;
        return host.done && !host.failed;
    }
    bool Holds() const override
    {
        const auto& files = const_cast<sim::FileListInstrument&>(front_).Receiver().Files();
        const auto it = files.find("data.bin");
        return it != files.end() && it->second == file_;
    }
    std::string Why() const override { return why_; }
    // A half line keeps the receiver waiting: the failure text asks the
    // operator to switch the instrument off and on.
    void Settle(Env& env) override
    {
        front_.Receiver().Restart();
        env.loop.Advance(60000);
    }

  private:
    std::string file_;
    sim::SimInstrument instrument_;
    sim::FileListInstrument front_{instrument_};
    std::string why_;
};

struct LoaderSpec {
    const char* name;
    std::function<std::unique_ptr<Target>(size_t bytes)> make;
    size_t smallBytes; // a few blocks: the cut after every block stays short
    // The protocol lets the loader tell a corrupted transfer from a good one.
    bool detects;
    const char* check; // what it checks with
};

inline std::vector<LoaderSpec> Loaders()
{
    return {
        {"classic BSL", [](size_t n) { return MakeBsl(false, n); }, 600, true, "frame checksums, read-back"},
        {"5xx BSL", [](size_t n) { return MakeBsl(true, n); }, 600, true, "frame CRC, CRC of the written range"},
        {"EMF", [](size_t n) { return std::unique_ptr<Target>(std::make_unique<EmfTarget>(n)); }, 600, true,
         "CRC-16 per packet, image CRC reported back"},
        {"EFM", [](size_t n) { return std::unique_ptr<Target>(std::make_unique<EfmTarget>(n)); }, 600, true,
         "CRC-16 per line, checksum line over the image"},
        {"WinCE", [](size_t n) { return std::unique_ptr<Target>(std::make_unique<WinCeTarget>(n)); }, 4500, false,
         "a CRC-8 per block of up to 2000 bytes only (1 in 256 corrupted blocks passes), no read-back"},
        {"Basic-Loader", [](size_t n) { return std::unique_ptr<Target>(std::make_unique<BasicLoaderTarget>(n)); }, 600,
         true, "S-record checksums (no retry: a defect ends the job)"},
        {"file list", [](size_t n) { return std::unique_ptr<Target>(std::make_unique<FileListTarget>(n)); }, 600, false,
         "none: no checksum, no read-back in the protocol"},
    };
}

inline TargetFactory Factory(const LoaderSpec& spec, size_t bytes)
{
    return [spec, bytes](Env&) { return spec.make(bytes); };
}

} // namespace linematrix
