// The simulated instrument on a bare line: its answers, cues, personality
// files and the hand-over to a bootloader.
#include "sim/SimInstrument.h"
#include "platform/Serial.h"
#include "platform/SimSerial.h"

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
        // The leave command of the loader path awaits no answer and gets none.
        EXPECT_EQ(line.Exchange(inst, "A.1121\r\n"), "");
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

TEST(SimInstrument, StrictAsARealOne)
{
    sim::SimInstrument inst;
    TestLine line;
    inst.Attach(&line);
    // A bare LF ends no line: the bytes stay in the line, which is then unknown.
    EXPECT_EQ(line.Exchange(inst, "A.1111\n"), "");
    EXPECT_EQ(line.Exchange(inst, "\r\n"), "");
    EXPECT_EQ(line.Exchange(inst, "A.1111\r\n"), "!\r\n");
    EXPECT_EQ(line.Exchange(inst, "A.1000\nA.2003\r\n"), "?\r\n");
    // The sensor update it runs itself ends with its report, not a prompt.
    EXPECT_EQ(line.Exchange(inst, "A.2005\r\n"), "I.31#\r\n");
}

TEST(SimInstrument, MisbehavingPersonalities)
{
    {
        sim::Personality p;
        std::string error;
        ASSERT_TRUE(sim::ParsePersonalityLine("prompts-only=yes", p, error)) << error;
        sim::SimInstrument inst(p);
        TestLine line;
        inst.Attach(&line);
        EXPECT_EQ(line.Exchange(inst, "\r\nA.2003\r\nwhatever\r\n"), "!\r\n!\r\n!\r\n");
    }
    {
        // Waiting in its Lab loader: only the sync byte is answered.
        sim::Personality p;
        std::string error;
        ASSERT_TRUE(sim::ParsePersonalityLine("loader-ack=Q", p, error)) << error;
        EXPECT_FALSE(sim::ParsePersonalityLine("loader-ack=R", p, error));
        sim::SimInstrument inst(p);
        TestLine line;
        inst.Attach(&line);
        EXPECT_EQ(line.Exchange(inst, "\r\n\r\nA.1111\r\n"), "");
        EXPECT_EQ(line.Exchange(inst, "\x80"), "Q");
    }
    {
        // Answers in pieces: the same bytes, sent in several parts.
        sim::Personality p;
        p.splitLines = true;
        p.seed = 7;
        sim::SimInstrument inst(p);
        TestLine line;
        inst.Attach(&line);
        int sends = 0;
        line.Exchange(inst, "A.1111\r\n");
        line.sent.clear();
        const std::string cmd = "A.2003\r\n";
        inst.OnReceive(reinterpret_cast<const uint8_t*>(cmd.data()), cmd.size());
        std::vector<uint32_t> times;
        while (!line.due.empty()) {
            auto next = std::move(line.due.front());
            line.due.pop_front();
            line.now = std::max(line.now, next.first);
            times.push_back(next.first);
            next.second();
            ++sends;
        }
        EXPECT_EQ(line.sent, "I.23#22074.001\r\n");
        EXPECT_GT(sends, 3);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    }
    {
        // Line noise in bursts, on and on.
        sim::Personality p;
        p.noiseMs = 100;
        sim::SimInstrument inst(p);
        TestLine line;
        inst.Attach(&line);
        for (int i = 0; i < 10 && !line.due.empty(); ++i) {
            auto next = std::move(line.due.front());
            line.due.pop_front();
            line.now = next.first;
            next.second();
        }
        EXPECT_EQ(line.sent.size(), 11u * 16u);
    }
}

TEST(UartModel, ParityMismatchPassesMostBytesAndFlagsSome)
{
    using platform::SimSerialLine;
    const platform::SimLineSettings n81{9600, 'N', 8, 1}, e81{9600, 'E', 8, 1}, n82{9600, 'N', 8, 2};
    EXPECT_TRUE(SimSerialLine::ParityOnlyMismatch(e81, n81));
    EXPECT_FALSE(SimSerialLine::ParityOnlyMismatch(n82, n81));
    EXPECT_FALSE(SimSerialLine::ParityOnlyMismatch({4800, 'E', 8, 1}, n81));

    // 8E1 into 8N1: every byte arrives as sent; those whose parity bit is 0
    // (an even number of ones) stand where the stop bit is awaited.
    const std::string text = "A.2003\r\n";
    auto got = SimSerialLine::ReceiveAcrossParity(reinterpret_cast<const uint8_t*>(text.data()), text.size(), e81, n81);
    ASSERT_EQ(got.size(), text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(got[i].byte, static_cast<uint8_t>(text[i]));
        const bool evenOnes = __builtin_popcount(static_cast<uint8_t>(text[i])) % 2 == 0;
        EXPECT_EQ(got[i].errors, evenOnes ? platform::kLineFraming : 0u) << i;
    }

    // 8N1 into 8E1, one byte alone: its value passes, the stop bit serves as
    // parity bit (an error when the byte has an even number of ones).
    for (uint8_t b : {uint8_t{'!'}, uint8_t{'A'}}) {
        got = SimSerialLine::ReceiveAcrossParity(&b, 1, n81, e81);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].byte, b);
        EXPECT_EQ(got[0].errors, __builtin_popcount(b) % 2 == 0 ? platform::kLineParity : 0u);
    }
    // Back to back the longer frame runs into the next start bit: a framing
    // error, and the alignment is lost for what follows, not for everything.
    const std::string block(40, 'U');
    got = SimSerialLine::ReceiveAcrossParity(reinterpret_cast<const uint8_t*>(block.data()), block.size(), n81, e81);
    EXPECT_FALSE(got.empty());
    EXPECT_NE(got[0].errors & platform::kLineFraming, 0u);
    EXPECT_EQ(got[0].byte, 'U');
}

} // namespace
