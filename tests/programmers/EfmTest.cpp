// The hex-line loader: its line formats, and whole jobs against the
// simulated receiver in virtual time, each compared with the file it sent.
#include "BslFixture.h"

#include "programmers/EFM_ProgV24_Unit.h"
#include "sim/EfmReceiver.h"

#include <algorithm>

using namespace bsltest;

namespace
{

std::vector<uint8_t> Padded(std::vector<uint8_t> file, size_t total)
{
    file.resize(total, 0xFF);
    return file;
}

size_t Count(const std::vector<std::string>& lines, const std::string& what)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), what));
}

class EfmJob : public BslFixture
{
  protected:
    void Start(sim::EfmReceiver::Config config = {})
    {
        config.firmware = {19200, 'N', 8, 1}; // as the application talks
        receiver = std::make_unique<sim::EfmReceiver>(config);
        Connect(receiver.get());
    }
    bool Run(const std::vector<uint8_t>& file)
    {
        WriteFile("fw.bin", std::string(file.begin(), file.end()));
        prog = Make<TEFMV24_Prog>();
        startMs = loop.ElapsedMs();
        const bool ok = prog->Program("fw.bin");
        endMs = loop.ElapsedMs();
        return ok;
    }
    // The chain, the timers and the port as they were before the job.
    void ExpectLeftAsFound()
    {
        EXPECT_EQ(events.Handlers->Owner, &seq);
        EXPECT_EQ(events.Handlers->Next, nullptr);
        EXPECT_TRUE(NoTimerLent());
        EXPECT_EQ(host.percent, -1);
    }
    std::string HostText() const { return std::string(line->HostSent().begin(), line->HostSent().end()); }

    std::unique_ptr<sim::EfmReceiver> receiver;
    std::unique_ptr<TEFMV24_Prog> prog;
    uint64_t startMs = 0, endMs = 0;
};

} // namespace

TEST(EfmLines, CrcAndDataLine)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(TEFMV24_Prog::Crc16(check, sizeof check), 0x31C3);
    const uint8_t two[] = {0x01, 0xAB};
    EXPECT_EQ(TEFMV24_Prog::DataLine(two, 2), "A.1261#2,14256,01AB\r\n");
    const uint8_t full[] = {0x00, 0xff, 0x5a};
    EXPECT_EQ(TEFMV24_Prog::DataLine(full, 3).substr(TEFMV24_Prog::DataLine(full, 3).rfind(',') + 1), "00FF5A\r\n");
}

TEST(EfmLines, PaddingLeavesSixBytesOfTheLastLine)
{
    struct Case {
        size_t file, total;
    } cases[] = {// At least one byte of fill: 250 bytes (two lines less six) get a third line.
                 {1, 122}, {121, 122}, {122, 250}, {200, 250}, {249, 250}, {250, 378}, {1000, 1018}};
    for (const Case& c : cases)
        EXPECT_EQ(TEFMV24_Prog::PaddedSize(c.file), c.total) << c.file;
    // The largest file that fits the image area, and one byte more.
    EXPECT_LE(TEFMV24_Prog::PaddedSize(TEFMV24_Prog::kMaxFileBytes), TEFMV24_Prog::kImageSize);
    EXPECT_GT(TEFMV24_Prog::PaddedSize(TEFMV24_Prog::kMaxFileBytes + 1), TEFMV24_Prog::kImageSize);
}

TEST(EfmLines, TimeStampCountsSecondsFromTheLastDayOf2002)
{
    EXPECT_EQ(TEFMV24_Prog::TimeStamp(37621.0), 0u);
    EXPECT_EQ(TEFMV24_Prog::TimeStamp(37622.5), 129600u);
    EXPECT_EQ(TEFMV24_Prog::TimeStamp(37621.0 + 1.0 / 86400.0), 1u); // no rounding down below a second
    EXPECT_EQ(TEFMV24_Prog::TimeStamp(37000.0), 0u);                 // before the epoch
}

// Files of several sizes: the receiver holds the file and its fill, the
// checksum line matched, and the commands came in the protocol's order.
TEST_F(EfmJob, ImagesArriveWithTheirFill)
{
    for (size_t n : {1, 121, 122, 250, 1000}) {
        SCOPED_TRACE(n);
        Start();
        const std::vector<uint8_t> file = Pattern(n, static_cast<uint32_t>(n));
        ASSERT_TRUE(Run(file));
        const size_t total = TEFMV24_Prog::PaddedSize(n);
        EXPECT_EQ(prog->TotalBytesNow(), static_cast<int32_t>(total));
        EXPECT_EQ(receiver->Image(), Padded(file, total));
        EXPECT_TRUE(receiver->ChecksumMatched());
        EXPECT_EQ(receiver->DataLines(), static_cast<int>((total + 127) / 128));
        EXPECT_EQ(host.progressMax, static_cast<int>(total / 128));
        ExpectLeftAsFound();
        EXPECT_TRUE(dialogs.boxes.empty());
        // The instrument's firmware runs at 9600 after the job; so does the port.
        EXPECT_EQ(line->HostSettings().baud, 9600u);
        EXPECT_EQ(receiver->Baud(), 9600u);
        port.reset();
        platform::UnregisterSimulatedPort("sim:bsl");
        line = nullptr;
    }
}

TEST_F(EfmJob, CommandsTraceAndTimeStamp)
{
    sim::EfmReceiver::Config c;
    c.loaderName = "EFM-Loader 2.04 with a long name";
    Start(c);
    ASSERT_TRUE(Run(Pattern(200, 3)));
    // The loader's name is kept to 15 characters.
    EXPECT_STREQ(prog->LoaderTextNow(), "EFM-Loader 2.04");
    const uint8_t* img = prog->ImageData();
    const std::vector<std::string> expected = {
        "A.5004",
        "A.1301#7",
        "A.9000",
        "A.1000",
        "A.1260#Will receive\r\rprogdata: \r\rof!250 bytes,EFM-Loader 2.04",
        TEFMV24_Prog::DataLine(img, 128).substr(0, TEFMV24_Prog::DataLine(img, 128).size() - 2),
        TEFMV24_Prog::DataLine(img + 128, 122).substr(0, TEFMV24_Prog::DataLine(img + 128, 122).size() - 2),
        "A.1262#QK47,250," + std::to_string(TEFMV24_Prog::Crc16(img, 250)) + "," +
            std::to_string(receiver->TimeStamp()),
        "A.1263",
        "A.1301#3",
    };
    EXPECT_EQ(receiver->Commands(), expected);
    // The stamp is the local time when the line went out: within the job.
    const uint32_t first = TEFMV24_Prog::TimeStamp(46000.5 + static_cast<double>(startMs) / 86400000.0);
    const uint32_t last = TEFMV24_Prog::TimeStamp(46000.5 + static_cast<double>(endMs) / 86400000.0);
    EXPECT_GE(receiver->TimeStamp(), first);
    EXPECT_LE(receiver->TimeStamp(), last);
    // Data lines are traced without their data.
    EXPECT_EQ(Count(host.trace, "A.1261#128," + std::to_string(TEFMV24_Prog::Crc16(img, 128)) + ","), 1u);
    for (const std::string& t : host.trace)
        EXPECT_LT(t.size(), 80u) << t;
}

TEST_F(EfmJob, LowBaudStaysAt9600)
{
    Start();
    info.LowBaud = true;
    ASSERT_TRUE(Run(Pattern(300, 4)));
    EXPECT_EQ(receiver->Commands()[1], "A.1301#3");
    EXPECT_EQ(receiver->Image(), Padded(Pattern(300, 4), 378));
}

TEST_F(EfmJob, OneRepeatRequestSendsTheLineAgain)
{
    sim::EfmReceiver::Config c;
    c.repeatLine = 2;
    c.repeatTimes = 1;
    Start(c);
    const std::vector<uint8_t> file = Pattern(400, 5);
    ASSERT_TRUE(Run(file));
    EXPECT_EQ(receiver->RepeatRequests(), 1);
    EXPECT_EQ(receiver->Image(), Padded(file, 506));
    const std::string second = TEFMV24_Prog::DataLine(prog->ImageData() + 128, 128);
    EXPECT_EQ(Count(receiver->Commands(), second.substr(0, second.size() - 2)), 2u);
    // The repeat is not traced.
    EXPECT_EQ(Count(host.trace, second.substr(0, second.find(',', second.find(',') + 1) + 1)), 1u);
}

// A line that reaches the instrument damaged is asked for again and taken.
TEST_F(EfmJob, DamagedLineIsRepeated)
{
    class Damage : public LineTap
    {
      public:
        using LineTap::LineTap;
        void OnReceive(const uint8_t* data, size_t n) override
        {
            std::vector<uint8_t> copy(data, data + n);
            for (uint8_t& b : copy) {
                seen += static_cast<char>(b);
                // The 40th data character of the first data line turns into another digit.
                if (!done && seen.find("A.1261#") != std::string::npos && seen.size() - seen.find("A.1261#") == 60) {
                    b = b == '0' ? '1' : '0';
                    done = true;
                }
            }
            inner_->OnReceive(copy.data(), copy.size());
        }
        std::string seen;
        bool done = false;
    };
    receiver = std::make_unique<sim::EfmReceiver>(sim::EfmReceiver::Config{.firmware = {19200, 'N', 8, 1}});
    Damage tap(receiver.get());
    Connect(&tap);
    const std::vector<uint8_t> file = Pattern(200, 6);
    ASSERT_TRUE(Run(file));
    EXPECT_TRUE(tap.done);
    EXPECT_EQ(receiver->RepeatRequests(), 1);
    EXPECT_EQ(receiver->Image(), Padded(file, 250));
    port.reset();
    platform::UnregisterSimulatedPort("sim:bsl");
    line = nullptr;
}

// Single errors on the line in the data phase: a data line whose command
// arrives changed ("?"), one mistaken for the checksum line (263 text 3), an
// acknowledgement lost (the transfer starts again after the time-out), a
// data line's end lost (the half line is closed and the transfer starts
// again) and a lost answer to the checksum line. Each job ends programmed.
TEST_F(EfmJob, SingleLineErrorsInTheDataPhaseAreMended)
{
    class Spoil : public LineTap
    {
      public:
        Spoil(platform::SimDevice* inner, std::string match, size_t at, uint8_t to, int answer)
            : LineTap(inner), match_(std::move(match)), at_(at), to_(to), answer_(answer)
        {
        }
        // Host to instrument: byte at_ of the second line starting with match_ becomes to_.
        void OnReceive(const uint8_t* data, size_t n) override
        {
            std::vector<uint8_t> copy(data, data + n);
            for (uint8_t& b : copy) {
                const size_t k = std::min(at_, match_.size());
                if (!match_.empty() && !done && line_so_far_.size() == at_ &&
                    line_so_far_.compare(0, k, match_, 0, k) == 0 && ++lines_ == 2) {
                    line_so_far_ += static_cast<char>(b);
                    b = to_;
                    done = true;
                } else {
                    line_so_far_ += static_cast<char>(b);
                }
                if (line_so_far_.back() == '\n')
                    line_so_far_.clear();
            }
            inner_->OnReceive(copy.data(), copy.size());
        }
        // Instrument to host: answer number answer_ is lost.
        void Send(const uint8_t* data, size_t n) override
        {
            if (++answers_ == answer_) {
                done = true;
                return;
            }
            line_->Send(data, n);
        }
        bool done = false;

      private:
        std::string line_so_far_;
        int lines_ = 0;
        std::string match_;
        size_t at_;
        uint8_t to_;
        int answer_;
        int answers_ = 0;
    };
    struct Case {
        const char* what;
        const char* match;
        size_t at;
        uint8_t to;
        int answer;
        bool restarts;
    } cases[] = {
        {"command changed", "A.1261#", 6, 'X', 0, false},
        {"taken for the checksum line", "A.1261#", 5, '2', 0, false},
        {"acknowledgement lost", "", 0, 0, 9, true},
        {"line end lost", "A.1261#", 0, 0, 0, true}, // at is set below
        {"checksum answer lost", "", 0, 0, 11, false},
    };
    const std::vector<uint8_t> file = Pattern(600, 10);
    for (Case k : cases) {
        SCOPED_TRACE(k.what);
        if (std::string(k.what) == "line end lost") {
            k.at = TEFMV24_Prog::DataLine(file.data() + 128, 128).size() - 2;
            k.to = 'Z';
        }
        receiver = std::make_unique<sim::EfmReceiver>(sim::EfmReceiver::Config{.firmware = {19200, 'N', 8, 1}});
        Spoil tap(receiver.get(), k.match, k.at, k.to, k.answer);
        Connect(&tap);
        ASSERT_TRUE(Run(file)) << prog->FailureReason();
        EXPECT_TRUE(tap.done);
        EXPECT_EQ(receiver->Image(), Padded(file, 634));
        const size_t announcements =
            static_cast<size_t>(std::count_if(receiver->Commands().begin(), receiver->Commands().end(),
                                              [](const std::string& c) { return c.rfind("A.1260#", 0) == 0; }));
        EXPECT_EQ(announcements, k.restarts ? 2u : 1u);
        ExpectLeftAsFound();
        port.reset();
        platform::UnregisterSimulatedPort("sim:bsl");
        line = nullptr;
    }
}

// An instrument that asks for the same line again and again: ten repeats,
// then the job fails with the reason, and the port gets its settings back.
TEST_F(EfmJob, EndlessRepeatRequestsFailTheJob)
{
    sim::EfmReceiver::Config c;
    c.repeatLine = 3;
    c.repeatTimes = -1;
    Start(c);
    EXPECT_FALSE(Run(Pattern(600, 7)));
    const std::string third = TEFMV24_Prog::DataLine(prog->ImageData() + 256, 128);
    EXPECT_EQ(Count(receiver->Commands(), third.substr(0, third.size() - 2)),
              1u + static_cast<size_t>(TEFMV24_Prog::kMaxLineRepeats));
    EXPECT_NE(prog->FailureReason().find("byte 256 11 times"), std::string::npos) << prog->FailureReason();
    EXPECT_TRUE(receiver->Image().empty());
    EXPECT_EQ(line->HostSettings(), (platform::SimLineSettings{19200, 'N', 8, 1}));
    ExpectLeftAsFound();
    // The failure came with the request, not with a time-out.
    EXPECT_LT(endMs - startMs, 20000u);
}

TEST_F(EfmJob, RefusalOfTheChecksumFailsTheJob)
{
    sim::EfmReceiver::Config c;
    c.refuseChecksum = true;
    Start(c);
    EXPECT_FALSE(Run(Pattern(300, 8)));
    EXPECT_NE(prog->FailureReason().find("263"), std::string::npos) << prog->FailureReason();
    EXPECT_TRUE(receiver->Image().empty());
    EXPECT_EQ(line->HostSettings(), (platform::SimLineSettings{19200, 'N', 8, 1}));
    ExpectLeftAsFound();
}

// Silence at each stage ends the job after its time-out: 8 s, or 20 s once
// the checksum line is out; in the data phase after three more tries of 8 s
// each (a line end to close a half line, then the transfer anew or the
// checksum line again); the port is put back when it was switched.
TEST_F(EfmJob, SilenceEndsTheJobAfterItsTimeout)
{
    struct Case {
        const char* silentFrom;
        int silentLine;
        uint64_t minMs, maxMs; // from the job's start
    } cases[] = {
        {"A.5004", 0, 8000, 9000},
        {"A.9000", 0, 8000 + 1000, 11000},
        {"", 2, 8000 + 3 * 8000 + 4000, 40000},
        {"A.1262", 0, 20000 + 3 * 8000 + 4000, 53000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.silentFrom) + " / line " + std::to_string(k.silentLine));
        sim::EfmReceiver::Config c;
        c.silentFrom = k.silentFrom;
        c.silentLine = k.silentLine;
        Start(c);
        EXPECT_FALSE(Run(Pattern(300, 9)));
        EXPECT_GE(endMs - startMs, k.minMs);
        EXPECT_LE(endMs - startMs, k.maxMs);
        EXPECT_NE(prog->FailureReason().find("no answer"), std::string::npos) << prog->FailureReason();
        EXPECT_EQ(line->HostSettings(), (platform::SimLineSettings{19200, 'N', 8, 1}));
        EXPECT_TRUE(receiver->Image().empty());
        ExpectLeftAsFound();
        EXPECT_TRUE(dialogs.boxes.empty()); // the sequencer reports it
        port.reset();
        platform::UnregisterSimulatedPort("sim:bsl");
        line = nullptr;
    }
}

// An empty file and one larger than the image area are refused before a
// byte is sent, with a message that names the file.
TEST_F(EfmJob, FilesThatCannotBeSentAreRefused)
{
    struct Case {
        size_t size;
        const char* words;
    } cases[] = {{0, "empty"}, {TEFMV24_Prog::kMaxFileBytes + 1, "larger than"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        Start();
        dialogs.boxes.clear();
        EXPECT_FALSE(Run(std::vector<uint8_t>(k.size, 0x11)));
        EXPECT_TRUE(line->HostSent().empty());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_NE(dialogs.boxes[0].text.find("fw.bin"), std::string::npos) << dialogs.boxes[0].text;
        EXPECT_NE(dialogs.boxes[0].text.find(k.words), std::string::npos) << dialogs.boxes[0].text;
        EXPECT_NE(prog->FailureReason().find("fw.bin"), std::string::npos);
        EXPECT_EQ(events.Handlers->Owner, &seq);
        EXPECT_TRUE(NoTimerLent());
        port.reset();
        platform::UnregisterSimulatedPort("sim:bsl");
        line = nullptr;
    }
}
