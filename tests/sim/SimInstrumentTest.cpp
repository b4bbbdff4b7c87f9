// The simulated instrument on a bare line: its answers, cues, personality
// files and the hand-over to a bootloader.
#include "sim/SimInstrument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>

namespace
{

// A line whose clock moves only when the test says so.
class TestLine : public platform::SimLineEnd
{
  public:
    std::string sent;
    platform::SimLineSettings device, host{4800, 'N', 8, 1};
    uint32_t now = 0;
    std::deque<std::pair<uint32_t, std::function<void()>>> due;

    void Send(const uint8_t* data, size_t n) override { sent.append(reinterpret_cast<const char*>(data), n); }
    platform::SimLineSettings DeviceSettings() const override { return device; }
    void SetDeviceSettings(const platform::SimLineSettings& s) override { device = s; }
    platform::SimLineSettings HostSettings() const override { return host; }
    uint32_t Now() override { return now; }
    void After(uint32_t ms, std::function<void()> fn) override { due.emplace_back(now + ms, std::move(fn)); }
    void RunAll()
    {
        while (!due.empty()) {
            auto next = std::move(due.front());
            due.pop_front();
            now = std::max(now, next.first);
            next.second();
        }
    }
    std::string Exchange(platform::SimDevice& d, const std::string& bytes)
    {
        sent.clear();
        d.OnReceive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        RunAll();
        return sent;
    }
};

TEST(SimInstrument, AnswersTheDialogueInEachGeneration)
{
    struct {
        int generation;
        std::string pcb, dev, ver, serial;
    } cases[] = {
        {2, "I.23#P\r\n", "I.20#D\r\n", "I.21#V\r\n", "I.25#S\r\n"},
        {3, "I.203#P\r\n", "I.200#D\r\n", "I.201#V\r\n", "I.205#S\r\n"},
        {4, "I.2013#P\r\n", "I.2010#D\r\n", "I.2011#V\r\n", "I.205#S\r\n"},
    };
    for (const auto& c : cases) {
        sim::Personality p;
        p.pcbNumber = "P";
        p.deviceNumber = "D";
        p.version = "V";
        p.serialNumber = "S";
        p.generation = c.generation;
        sim::SimInstrument inst(p);
        TestLine line;
        inst.Attach(&line);
        EXPECT_EQ(line.device.baud, 4800u);
        // Nothing but the start command opens the dialogue.
        EXPECT_EQ(line.Exchange(inst, "A.2003\r\n"), "");
        EXPECT_EQ(line.Exchange(inst, "\r\n\r\nA.1111\r\n"), "!\r\n");
        EXPECT_EQ(line.Exchange(inst, "A.1000\r\n"), "!\r\n");
        EXPECT_EQ(line.Exchange(inst, "A.2003\r\n"), c.pcb);
        EXPECT_EQ(line.Exchange(inst, "A.2000\r\n"), c.dev);
        EXPECT_EQ(line.Exchange(inst, "A.20"), "");
        EXPECT_EQ(line.Exchange(inst, "01\r\n"), c.ver);
        EXPECT_EQ(line.Exchange(inst, "A.4001\r\n"), c.serial);
        EXPECT_EQ(line.Exchange(inst, "A.7777\r\n"), "?\r\n");
        EXPECT_EQ(line.Exchange(inst, "A.1600#12345\r\n"), "");
        EXPECT_EQ(inst.ClockLines(), std::vector<std::string>{"A.1600#12345"});
        EXPECT_EQ(line.Exchange(inst, "A.6162#947.0\r\n"), "!\r\n");
        EXPECT_EQ(line.Exchange(inst, "A.1121\r\n"), "!\r\n");
        EXPECT_FALSE(inst.InUpdateDialogue());
    }
}

TEST(SimInstrument, CuesAndPersonalityFiles)
{
    sim::Personality p;
    std::string error;
    for (const char* l : {"device = 20363.000", "generation=3", "parity=E", "baud=9600", "kalmir=1.05",
                          "cue-once=A.1111 => I.1132#", "cue=A.1200 => I.920# | !", "# comment", ""})
        ASSERT_TRUE(sim::ParsePersonalityLine(l, p, error)) << l << ": " << error;
    EXPECT_FALSE(sim::ParsePersonalityLine("generation=5", p, error));
    EXPECT_NE(error.find("generation"), std::string::npos);
    EXPECT_FALSE(sim::ParsePersonalityLine("colour=blue", p, error));
    EXPECT_FALSE(sim::ParsePersonalityLine("cue=A.1200 I.920#", p, error));

    sim::SimInstrument inst(p);
    TestLine line;
    inst.Attach(&line);
    EXPECT_EQ(line.device.baud, 9600u);
    EXPECT_EQ(line.device.parity, 'E');
    // Not in update mode the first time (Tarvik), then as usual.
    EXPECT_EQ(line.Exchange(inst, "A.1111\r\n"), "I.1132#\r\n");
    EXPECT_EQ(line.Exchange(inst, "A.1111\r\n"), "!\r\n");
    EXPECT_EQ(line.Exchange(inst, "A.1200\r\n"), "I.920#\r\n!\r\n");
    EXPECT_EQ(line.Exchange(inst, "A.2100\r\n"), "I.2011#1.05\r\n");
    EXPECT_EQ(line.Exchange(inst, "A.2000\r\n"), "I.200#20363.000\r\n");
}

// A bootloader stand-in: echoes in upper case and gives the line back on "x".
class Echo : public platform::SimDevice
{
  public:
    explicit Echo(sim::SimInstrument& host) : host_(host) {}
    void Attach(platform::SimLineEnd* line) override
    {
        line_ = line;
        line_->SetDeviceSettings({9600, 'E', 8, 1});
    }
    void OnReceive(const uint8_t* data, size_t n) override
    {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == 'x') {
                host_.HandBack();
                return;
            }
            const char c = static_cast<char>(std::toupper(data[i]));
            line_->Send(reinterpret_cast<const uint8_t*>(&c), 1);
        }
    }

  private:
    sim::SimInstrument& host_;
    platform::SimLineEnd* line_ = nullptr;
};

TEST(SimInstrument, EntryCommandHandsTheLineToABootloaderAndBack)
{
    sim::SimInstrument inst;
    inst.AddEntryCommand("A.5588#QK47", [](sim::SimInstrument& host) { return std::make_unique<Echo>(host); });
    TestLine line;
    inst.Attach(&line);
    line.Exchange(inst, "A.1111\r\n");
    // The prompt leaves first; bytes behind the command already reach the loader.
    EXPECT_EQ(line.Exchange(inst, "A.5588#QK47\r\nab"), "!\r\nAB");
    EXPECT_EQ(line.device.baud, 9600u);
    EXPECT_NE(inst.Guest(), nullptr);
    EXPECT_EQ(line.Exchange(inst, "cxA.1111\r\n"), "C");
    EXPECT_EQ(inst.Guest(), nullptr);
    EXPECT_EQ(line.device.baud, 4800u);
    EXPECT_EQ(line.Exchange(inst, "A.1111\r\n"), "!\r\n");
}

TEST(SimInstrument, NoiseWithoutLineEndIsDropped)
{
    sim::SimInstrument inst;
    TestLine line;
    inst.Attach(&line);
    EXPECT_EQ(line.Exchange(inst, std::string(2000, '\xAB')), "");
    // As the program does before each start command: an empty line first.
    EXPECT_EQ(line.Exchange(inst, "\r\nA.1111\r\n"), "!\r\n");
}

TEST(ProbeResponder, AnswersEachProbeOnce)
{
    sim::ProbeResponder r({38400, 'N', 8, 1}, {{"\x80", "\x90"}, {"PING", sim::BootFrame("h11h", "id")}});
    TestLine line;
    r.Attach(&line);
    EXPECT_EQ(line.device.baud, 38400u);
    EXPECT_EQ(line.Exchange(r, "zz\x80PI"), "\x90");
    EXPECT_EQ(line.Exchange(r, "NG"), std::string("h11h\x1E"
                                                  "id\x0A\x16"));
    EXPECT_EQ(line.Exchange(r, "--"), "");
}

} // namespace
