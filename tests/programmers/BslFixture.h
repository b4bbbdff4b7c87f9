// A programmer's surroundings on the virtual loop: a window stand-in that
// turns port notifications into CMD_RXDATA, the sequencer's answer parser at
// the tail of the chain, five pool timers, a delay, recorded message boxes,
// and a TComPort on a simulated line to a simulated loader.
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

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace bsltest
{

struct Box {
    std::string text, caption;
};

class RecordingDialogs : public platform::Dialogs
{
  public:
    std::vector<Box> boxes;
    int MessageBox(const std::string& text, const std::string& caption, platform::MsgButtons,
                   platform::MsgIcon) override
    {
        boxes.push_back({text, caption});
        return platform::IdOk;
    }
    bool OpenFile(const std::string&, std::string&) override { return false; }
};

inline const char* EnglishErrorText(int code)
{
    return code == 0 ? "bootloader in target not available!!  Programming abort."
                     : "Error in bootloader !!  Programming abort.";
}

class BslFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/dl-bsl-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        SetUpPoolTimers(&loop, &events, &host, timers);
        delay.SetEnable(true);
        host.events = &events;
        seq.host = &host;
        seq.events = &events;
        RegisterHandler<&Sequencer::Handle>(&events, &seq);
        std::memset(&info, 0, sizeof info);
        dialogs.boxes.clear();
        seq.pending.clear();
    }
    void TearDown() override
    {
        port.reset();
        if (line)
            platform::UnregisterSimulatedPort("sim:bsl");
        platform::SetPortTableOverride(std::nullopt);
        UnregisterHandler<&Sequencer::Handle>(&events, &seq);
        for (auto& t : timers)
            t.reset();
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(dir);
    }

    // Between the rows of a table test: everything the test built goes and
    // comes back as at the start of a new test.
    void NextCase()
    {
        TearDown();
        SetUp();
    }

    // Connects the port to device; the application talks at 19200 8N1.
    void Connect(platform::SimDevice* device)
    {
        line = platform::RegisterSimulatedPort("sim:bsl", device);
        platform::SetPortTableOverride(std::vector<std::string>{"sim:bsl"});
        port = std::make_unique<TComPort>(nullptr);
        ASSERT_NE(port->Open(&seq, 0, 0, false), kInvalidV24Handle);
        port->ChangeV24Parameter(B_19200, S_1, NoParity, false);
        seq.port = port.get();
    }
    void WriteFile(const std::string& name, const std::string& text)
    {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    TLoaderContext Context(int mode = 0)
    {
        return {
            .Form = &host, .DeviceInfo = &info, .Port = port.get(), .Events = &events, .Delay = &delay, .Mode = mode};
    }
    template <class T> std::unique_ptr<T> Make() { return std::make_unique<T>(Context()); }
    // Every byte of the file must be in the simulated memory.
    template <class Memory> void ExpectFlashHolds(Memory& mem, const std::string& text)
    {
        int wrong = 0;
        for (const auto& [a, v] : ReferenceImage(text))
            if (mem.Get(a) != v && ++wrong < 5)
                ADD_FAILURE() << std::hex << "at 0x" << a << ": 0x" << int(mem.Get(a)) << " instead of 0x" << int(v);
        EXPECT_EQ(wrong, 0);
    }
    bool NoTimerLent() const
    {
        for (int s = 1; s <= 5; ++s)
            if (TimerInUse(s))
                return false;
        return true;
    }

    platform::VirtualMessageLoop loop;
    RecordingDialogs dialogs;
    TEvents events;
    Host host;
    Sequencer seq;
    TDelay delay;
    TDeviceInfo info;
    std::unique_ptr<platform::WindowTimer> timers[5];
    std::unique_ptr<TComPort> port;
    platform::SimSerialLine* line = nullptr;
    std::string dir;
    std::filesystem::path oldCwd;
    testsupport::ScopedProcessWide current{&loop, &dialogs};
};

} // namespace bsltest
