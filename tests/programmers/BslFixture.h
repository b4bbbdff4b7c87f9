// A programmer's surroundings on the virtual loop: a window stand-in that
// turns port notifications into event 10000, the sequencer's answer parser at
// the tail of the chain, five pool timers, a delay, recorded message boxes,
// and a TComPort on a simulated line to a simulated loader.
#pragma once

#include "app/DeviceInfo.h"
#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "platform/Dialogs.h"
#include "platform/PortTable.h"
#include "platform/SimSerial.h"
#include "platform/VirtualMessageLoop.h"
#include "programmers/ProgrammerUnit.h"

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

// Memory content of a TI-TXT text, read the plain way (the reference).
inline std::map<uint32_t, uint8_t> ReferenceImage(const std::string& text)
{
    std::map<uint32_t, uint8_t> mem;
    uint32_t addr = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == 'q')
            break;
        if (line[0] == '@') {
            addr = static_cast<uint32_t>(std::stoul(line.substr(1), nullptr, 16));
            continue;
        }
        for (size_t i = 0; i + 1 < line.size(); i += 3)
            mem[addr++] = static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16));
    }
    return mem;
}

// TI-TXT text of records (address, bytes), 16 bytes a line.
inline std::string MakeTiTxt(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records)
{
    std::string t;
    char buf[16];
    for (const auto& [addr, bytes] : records) {
        std::snprintf(buf, sizeof buf, "@%04X\r\n", addr);
        t += buf;
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
            t += buf;
            t += (i % 16 == 15 || i + 1 == bytes.size()) ? "\r\n" : " ";
        }
    }
    return t + "q\r\n";
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
}

// Vector table: every vector at `entry`, the reset vector too.
inline std::vector<uint8_t> Vectors(uint16_t entry)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < 16; ++i) {
        v.push_back(static_cast<uint8_t>(entry & 0xFF));
        v.push_back(static_cast<uint8_t>(entry >> 8));
    }
    return v;
}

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

// The window as the programmers see it.
class Host : public TProgrammerHost
{
  public:
    TEvents* events = nullptr;
    int depth = 0;
    int progressMax = 0, progressPos = 0, percent = 0;
    std::vector<std::string> trace;
    std::map<int32_t, std::string> defFiles;

    void Progress(int kind, int value) override
    {
        if (kind == 0 || kind == 1)
            progressPos = value;
        else if (kind == 2)
            progressMax = value;
        else if (kind == 3)
            progressPos += value;
        else if (kind == 10)
            percent = value;
    }
    void TraceLine(const char* text) override { trace.emplace_back(text); }
    TEventRecord ProcessEvents() override { return ProcessEventsLoop(events, depth); }
    const char* FindProgDefFile(int32_t prozTyp) const override
    {
        auto it = defFiles.find(prozTyp);
        return it == defFiles.end() ? nullptr : it->second.c_str();
    }
};

// Stand-in for the sequencer's part: notifications become 10000, and
// records nobody consumed are parsed into answer events.
class Sequencer : public platform::MessageTarget
{
  public:
    Host* host = nullptr;
    TEvents* events = nullptr;
    TComPort* port = nullptr;
    std::string pending;
    char argument[256] = {};
    int passedTimers = 0;

    void HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t) override
    {
        if (msg != V24_MSG_RXDATA)
            return;
        PostCommand(events, 10000, TEventRecord::IntAsText(static_cast<intptr_t>(wparam)));
        host->ProcessEvents();
    }
    TEventRecord Handle(TEvents*, TEventRecord ev)
    {
        if (ev.Kind == EV_TIMER)
            ++passedTimers;
        if (ev.Kind != EV_COMMAND || ev.Code != 10000)
            return ev;
        char buf[251];
        const int n = port->Read(buf, 250);
        if (n > 0)
            pending.append(buf, static_cast<size_t>(n));
        size_t p;
        while ((p = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, p);
            pending.erase(0, p + 2);
            if (line.empty())
                continue;
            const size_t i = line.find("I.");
            if (i != std::string::npos) {
                const size_t h = line.find('#');
                std::snprintf(argument, sizeof argument, "%s", h == std::string::npos ? "" : line.c_str() + h + 1);
                PostCommand(events, std::atoi(line.c_str() + i + 2), argument);
            }
            if (line.back() == '!')
                PostCommand(events, 10010, nullptr);
            if (line.find("A.") != std::string::npos || line.find("C.") != std::string::npos)
                PostCommand(events, 10011, nullptr);
            if (line.back() == '?')
                PostCommand(events, 10012, nullptr);
        }
        return ConsumeEvent(events, ev);
    }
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
        platform::SetCurrentLoop(&loop);
        platform::SetCurrentDialogs(&dialogs);
        char tmpl[] = "/tmp/dl-bsl-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        for (int i = 0; i < 5; ++i) {
            timers[i] = std::make_unique<platform::WindowTimer>(&loop);
            timers[i]->Tag = i + 1;
            timers[i]->OnTimer = [this](platform::WindowTimer* t) {
                if (TimerTickToEvent(&events, t))
                    host.ProcessEvents();
            };
        }
        TimerSetup({timers[0].get(), timers[1].get(), timers[2].get(), timers[3].get(), timers[4].get()});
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
        TimerSetup({});
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(dir);
        platform::SetCurrentDialogs(nullptr);
        platform::SetCurrentLoop(nullptr);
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
    template <class T> std::unique_ptr<T> Make()
    {
        return std::make_unique<T>(&host, EnglishErrorText, &delay, &info, 0, port.get(), &events, nullptr);
    }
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
};

} // namespace bsltest
