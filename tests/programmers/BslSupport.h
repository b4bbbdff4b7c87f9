// What the loader tests and the loader benchmark both build: program images
// in TI-TXT, the window and the sequencer's answer parser as the programmers
// see them, the pool timers, and a device that sits between a simulated line
// and the loader to watch or change the bytes.
#pragma once

#include "comport/ComPort.h"
#include "events/CommandCodes.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "platform/MessageLoop.h"
#include "platform/SimLine.h"
#include "programmers/ProgrammerUnit.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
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
    const char* ErrorText(int code) const override
    {
        return code ? "Error in bootloader !!  Programming abort."
                    : "bootloader in target not available!!  Programming abort.";
    }
    int Language() const override { return 1; }
    const char* FindProgDefFile(int32_t prozTyp) const override
    {
        auto it = defFiles.find(prozTyp);
        return it == defFiles.end() ? nullptr : it->second.c_str();
    }
};

// Stand-in for the sequencer's part: notifications become CMD_RXDATA, and
// records nobody consumed are parsed into answer events.
class Sequencer : public platform::MessageTarget
{
  public:
    TProgrammerHost* host = nullptr;
    TEvents* events = nullptr;
    TComPort* port = nullptr;
    std::string pending;
    char argument[256] = {};
    int passedTimers = 0;

    void HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t) override
    {
        if (msg != V24_MSG_RXDATA)
            return;
        PostCommand(events, CMD_RXDATA, TEventRecord::IntAsText(static_cast<intptr_t>(wparam)));
        host->ProcessEvents();
    }
    TEventRecord Handle(TEvents*, TEventRecord ev)
    {
        if (ev.Kind == EV_TIMER)
            ++passedTimers;
        if (ev.Kind != EV_COMMAND || ev.Code != CMD_RXDATA)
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
                PostCommand(events, CMD_PROMPT, nullptr);
            if (line.find("A.") != std::string::npos || line.find("C.") != std::string::npos)
                PostCommand(events, CMD_COMMAND_LINE, nullptr);
            if (line.back() == '?')
                PostCommand(events, CMD_QUESTION, nullptr);
        }
        return ConsumeEvent(events, ev);
    }
};

// Five pool timers on loop whose ticks go through the event chain.
inline void SetUpPoolTimers(platform::MessageLoop* loop, TEvents* events, TProgrammerHost* host,
                            std::unique_ptr<platform::WindowTimer> (&timers)[5])
{
    for (int i = 0; i < 5; ++i) {
        timers[i] = std::make_unique<platform::WindowTimer>(loop);
        timers[i]->Tag = i + 1;
        timers[i]->OnTimer = [events, host](platform::WindowTimer* t) {
            if (TimerTickToEvent(events, t))
                host->ProcessEvents();
        };
    }
    TimerSetup({timers[0].get(), timers[1].get(), timers[2].get(), timers[3].get(), timers[4].get()});
}

// Stands between the line and a device and passes everything through;
// subclasses watch or change the bytes on their way.
class LineTap : public platform::SimDevice, public platform::SimLineEnd
{
  public:
    explicit LineTap(platform::SimDevice* inner) : inner_(inner) {}
    void Attach(platform::SimLineEnd* line) override
    {
        line_ = line;
        inner_->Attach(this);
    }
    void OnReceive(const uint8_t* data, size_t n) override { inner_->OnReceive(data, n); }
    void Send(const uint8_t* data, size_t n) override { line_->Send(data, n); }
    platform::SimLineSettings DeviceSettings() const override { return line_->DeviceSettings(); }
    void SetDeviceSettings(const platform::SimLineSettings& s) override { line_->SetDeviceSettings(s); }
    platform::SimLineSettings HostSettings() const override { return line_->HostSettings(); }
    uint32_t Now() override { return line_->Now(); }
    void After(uint32_t ms, std::function<void()> fn) override { line_->After(ms, std::move(fn)); }

  protected:
    platform::SimDevice* inner_;
    platform::SimLineEnd* line_ = nullptr;
};

} // namespace bsltest
