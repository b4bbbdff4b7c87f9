// Whole jobs of the classic loader programmer against the simulated
// instrument and chip, in virtual time; each ends by comparing the chip's
// flash with the program file.
#include "BslFixture.h"

#include "programmers/BSL_Unit.h"
#include "sim/BslCommandPhase.h"
#include "sim/BslRom.h"

using namespace bsltest;
using sim::BslFault;

namespace
{

// Info segment, main code, vectors: the usual shape of an instrument image.
std::string PlainImage()
{
    return MakeTiTxt({{0x1080, Pattern(32, 1)}, {0xE000, Pattern(1500, 2)}, {0xFFE0, Vectors(0xE000)}});
}

class BslFlow : public BslFixture
{
  protected:
    void Start(const sim::BslRom::Config& chipConfig, const sim::BslCommandPhase::Config& cmd = {})
    {
        chip = std::make_unique<sim::BslRom>(chipConfig);
        instrument = std::make_unique<sim::BslCommandPhase>(cmd, chip.get());
        Connect(instrument.get());
    }
    bool Run(const std::string& image)
    {
        WriteFile("prog.txt", image);
        prog = Make<T_BSL430>();
        return prog->Program("prog.txt");
    }

    std::unique_ptr<sim::BslRom> chip;
    std::unique_ptr<sim::BslCommandPhase> instrument;
    std::unique_ptr<T_BSL430> prog;
};

TEST_F(BslFlow, PlainImageWithBaudChange)
{
    Start({});
    const std::string image = PlainImage();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    EXPECT_TRUE(chip->Started());
    EXPECT_EQ(chip->StartAddress(), 0xE000); // the word at 0xFFFC
    EXPECT_EQ(chip->Count(0x20), 1);
    EXPECT_EQ(chip->Baud(), 38400u);
    EXPECT_EQ(instrument->Commands(), (std::vector<std::string>{"A.1000", "A.5588#QK47"}));
    EXPECT_EQ(info.BslPassword, 0x9E2);
    EXPECT_TRUE(info.BslPasswordValid);
    EXPECT_EQ(prog->Chip(), 0xF449);
    EXPECT_EQ(prog->Version(), 1600);
    // Left as found: application settings, no handler, no timer, no box.
    EXPECT_EQ(line->HostSettings(), (platform::SimLineSettings{19200, 'N', 8, 1}));
    EXPECT_EQ(events.Handlers->Owner, &seq);
    EXPECT_EQ(events.Handlers->Next, nullptr);
    EXPECT_TRUE(NoTimerLent());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(host.percent, -1);
}

// Which entry variant and password each path takes, and whether the baud
// rate is raised.
TEST_F(BslFlow, EntryVariantsAndBaudChoice)
{
    struct Case {
        int progMode;
        bool ask, lowBaud, lowBaud3;
        uint8_t versionLow;
        const char* command;
        const char* request;
        int baudChanges;
    } cases[] = {
        {0, false, false, false, 0x60, "A.5588#QK47", nullptr, 1},
        {0, true, true, false, 0x60, "A.5588#QK47", "A.5577", 0},  // LowBaud keeps 9600
        {1, true, true, false, 0x60, "A.5566#QK47", "A.5555", 1},  // LowBaud is mode 0's
        {2, false, false, true, 0x60, "A.5567#QK47", nullptr, 0},  // LowBaud3 for modes 1, 2
        {0, false, false, false, 0x50, "A.5588#QK47", nullptr, 0}, // version 1.50 cannot change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        NextCase();
        sim::BslRom::Config cc;
        cc.versionLow = c.versionLow;
        sim::BslCommandPhase::Config cmd;
        cmd.password = "0x9E2";
        Start(cc, cmd);
        info.ProgMode = c.progMode;
        info.BslAskPassword = c.ask;
        info.LowBaud = c.lowBaud;
        info.LowBaud3 = c.lowBaud3;
        const std::string image = PlainImage();
        ASSERT_TRUE(Run(image));
        ExpectFlashHolds(chip->Memory(), image);
        std::vector<std::string> expected{"A.1000"};
        if (c.request)
            expected.push_back(c.request);
        expected.push_back(c.command);
        EXPECT_EQ(instrument->Commands(), expected);
        EXPECT_EQ(chip->Count(0x20), c.baudChanges);
    }
}

TEST_F(BslFlow, ImageAboveSixtyFourKWithVectorBlock)
{
    sim::BslRom::Config cc;
    cc.highFlash = true;
    cc.resetWord = 0x9E4; // parts with high memory use this word
    Start(cc);
    info.FlashErase2 = 0x10200; // the sweep starts in high memory
    const std::string image = MakeTiTxt(
        {{0x1080, Pattern(16, 3)}, {0xC000, Pattern(600, 4)}, {0xFFE0, Vectors(0xC000)}, {0x10000, Pattern(700, 5)}});
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    EXPECT_EQ(chip->StartAddress(), 0xC000);
    // Blocks: two low, three high, separator, vector block.
    EXPECT_GE(prog->FirstHigh(), 1);
    EXPECT_TRUE(IsSeparator(prog->Block(prog->Blocks() - 2)));
    EXPECT_EQ(prog->Block(prog->Blocks() - 1).Address, 0xFFE0);
    // Offset 1 for the high erase, back, then 1 and back for writing and for verifying.
    EXPECT_EQ(chip->Count(0x21), 6);
}

TEST_F(BslFlow, Version110LoadsAndCallsThePatch)
{
    sim::BslRom::Config cc;
    cc.versionLow = 0x10;
    cc.versionCommand = false; // the old loader only has its identity block
    Start(cc);
    WriteFile("Patch.TXT", MakeTiTxt({{0x0220, Pattern(64, 9)}}));
    const std::string image = PlainImage();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    EXPECT_EQ(prog->Version(), 1100);
    EXPECT_EQ(chip->Count(0x20), 0);
    ExpectFlashHolds(chip->Memory(), MakeTiTxt({{0x0220, Pattern(64, 9)}}));
    // One patch call before every write and every read of the image, one
    // more in front of the block that first needs the top segment erased.
    const int blocks = prog->Blocks();
    EXPECT_EQ(chip->Count(0x1A), 2 * blocks + 3); // + restart + start
}

TEST_F(BslFlow, Version110WithoutPatchFileFails)
{
    sim::BslRom::Config cc;
    cc.versionLow = 0x10;
    Start(cc);
    EXPECT_FALSE(Run(PlainImage()));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_NE(dialogs.boxes[0].text.find("Patch.TXT"), std::string::npos);
    EXPECT_EQ(dialogs.boxes[1].text, EnglishErrorText(13));
    EXPECT_EQ(chip->Count(0x12), 0);
}

TEST_F(BslFlow, ManualStartWithKnownPasswordSendsNoSync)
{
    sim::BslRom::Config cc;
    cc.resetWord = 0x1234;
    chip = std::make_unique<sim::BslRom>(cc);
    Connect(chip.get());
    line->SetDeviceSettings({9600, 'E', 8, 1});
    info.ManualStart = true;
    info.BslPasswordValid = true;
    info.BslPassword = 0x1234;
    info.BslSyncFirst = false;
    const std::string image = PlainImage();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    const std::vector<uint8_t> versionRequest{0x80, 0x1E, 0x04, 0x04, 0x58, 0x58, 0x58, 0x58, 0x7B, 0xE5};
    ASSERT_GE(line->HostSent().size(), versionRequest.size());
    EXPECT_TRUE(std::equal(versionRequest.begin(), versionRequest.end(), line->HostSent().begin()));
}

TEST_F(BslFlow, QuestionInCommandPhaseMeansNoLoader)
{
    sim::BslCommandPhase::Config cmd;
    cmd.question = true;
    Start({}, cmd);
    EXPECT_FALSE(Run(PlainImage()));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, EnglishErrorText(0));
    EXPECT_EQ(dialogs.boxes[0].caption, "Error");
    EXPECT_EQ(prog->LastError(), 0);
    EXPECT_EQ(chip->Frames(), 0);
    EXPECT_EQ(events.Handlers->Next, nullptr);
    EXPECT_TRUE(NoTimerLent());
}

TEST_F(BslFlow, SilentInstrumentEndsAfterCommandTimeout)
{
    sim::BslCommandPhase::Config cmd;
    cmd.silent = true;
    Start({}, cmd);
    const uint64_t t0 = loop.ElapsedMs();
    EXPECT_FALSE(Run(PlainImage()));
    EXPECT_GE(loop.ElapsedMs() - t0, 15000u);
    EXPECT_LT(loop.ElapsedMs() - t0, 20000u);
    EXPECT_EQ(prog->LastError(), 0);
    EXPECT_EQ(events.Handlers->Next, nullptr);
    EXPECT_TRUE(NoTimerLent());
}

// The retry history: a step refused three times goes on, the fourth refusal
// of the same step ends the job with that step's error code.
TEST_F(BslFlow, RefusedWritesAreRetriedThreeTimes)
{
    for (int refusals : {3, 4}) {
        SCOPED_TRACE(refusals);
        NextCase();
        Start({});
        chip->Fault = [refusals](uint8_t cmd, int count) {
            return cmd == 0x12 && count <= refusals ? BslFault::Nak : BslFault::None;
        };
        const std::string image = PlainImage();
        const bool ok = Run(image);
        if (refusals == 3) {
            EXPECT_TRUE(ok);
            ExpectFlashHolds(chip->Memory(), image);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(prog->LastError(), 8);
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, EnglishErrorText(8));
            EXPECT_EQ(line->HostSettings(), (platform::SimLineSettings{19200, 'N', 8, 1}));
        }
    }
}

// A refused password is tried twice, then the erased chip's (a job cut
// between erasing the top segment and writing the vectors leaves it), then
// once more: a chip with another firmware's password stays locked; one that
// erased itself on the wrong password, or lost its vectors, is programmed.
TEST_F(BslFlow, RefusedPasswordThenTheErasedChips)
{
    struct Case {
        uint16_t resetWord;
        bool erases;
        bool ok;
        int passwords;
    } cases[] = {
        {0x1111, false, false, 4},
        {0x1111, true, true, 3},
        {0xFFFF, false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resetWord * 10 + c.erases);
        NextCase();
        sim::BslRom::Config cc;
        cc.resetWord = c.resetWord;
        cc.eraseOnWrongPassword = c.erases;
        Start(cc);
        const std::string image = PlainImage();
        EXPECT_EQ(Run(image), c.ok);
        EXPECT_EQ(chip->Count(0x10), c.passwords);
        if (c.ok) {
            ExpectFlashHolds(chip->Memory(), image);
        } else {
            EXPECT_EQ(prog->LastError(), 4);
            EXPECT_FALSE(chip->Unlocked());
            EXPECT_EQ(chip->Count(0x12), 0);
        }
    }
}

TEST_F(BslFlow, RefusedSyncIsResentWithoutChangingTheStep)
{
    Start({});
    chip->Fault = [](uint8_t cmd, int count) {
        return cmd == 0x80 && (count == 3 || count == 4) ? BslFault::Nak : BslFault::None;
    };
    const std::string image = PlainImage();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
}

TEST_F(BslFlow, LostAnswersAreRetriedAfterTimeouts)
{
    Start({});
    // The answer to the second erase and to the first read is lost on the
    // line: the erase counts as done, the read is asked for again.
    chip->Fault = [](uint8_t cmd, int count) {
        return (cmd == 0x16 && count == 2) || (cmd == 0x14 && count == 1) ? BslFault::Corrupt : BslFault::None;
    };
    const std::string image = PlainImage();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    EXPECT_EQ(chip->Count(0x14), prog->Blocks() + 1);
}

TEST_F(BslFlow, ReadsThatNeverAnswerEndTheJob)
{
    Start({});
    chip->Fault = [](uint8_t cmd, int) { return cmd == 0x14 ? BslFault::Silent : BslFault::None; };
    EXPECT_FALSE(Run(PlainImage()));
    EXPECT_EQ(prog->LastError(), 9);
    EXPECT_EQ(chip->Count(0x14), 4);
}

TEST_F(BslFlow, VerifyDifferenceFailsAtOnce)
{
    Start({});
    chip->Memory().StickZero(0xE010);
    EXPECT_FALSE(Run(PlainImage()));
    EXPECT_EQ(prog->LastError(), 9);
    EXPECT_EQ(chip->Count(0x14), 2); // block 0, then block 1 differs
    EXPECT_FALSE(chip->Started());
}

TEST_F(BslFlow, NoSensorProgramsTheChipsDefaultFile)
{
    Start({});
    const std::string def = MakeTiTxt({{0xF000, Pattern(300, 7)}, {0xFFE0, Vectors(0xF000)}});
    WriteFile("chip.txt", def);
    host.defFiles[0xF449] = "chip.txt@";
    info.NoSensor = true;
    info.BslAskPassword = true; // cleared by NoSensor
    ASSERT_TRUE(Run(PlainImage()));
    ExpectFlashHolds(chip->Memory(), def);
    EXPECT_TRUE(info.LowBaud3);
    EXPECT_EQ(chip->Count(0x20), 0); // LowBaud3 from the '@'
    EXPECT_EQ(instrument->Commands(), (std::vector<std::string>{"A.1000", "A.5567#QK47"}));
}

TEST_F(BslFlow, UnreadableOrMalformedFileIsRefusedBeforeAnything)
{
    Start({});
    prog = Make<T_BSL430>();
    EXPECT_FALSE(prog->Program("missing.txt"));
    WriteFile("bad.txt", "@E000\r\n01 02 0304\r\nq\r\n");
    EXPECT_FALSE(prog->Program("bad.txt"));
    // Larger than the work buffer, and more blocks than the image area holds.
    WriteFile("huge.txt", std::string(T_BSL430::kWorkBuffer + 1, ' '));
    EXPECT_FALSE(prog->Program("huge.txt"));
    std::string many = "@1000\r\n";
    for (int i = 0; i < 1300 * 15; ++i)
        many += "01 02\r\n";
    WriteFile("many.txt", many);
    EXPECT_FALSE(prog->Program("many.txt"));
    ASSERT_EQ(dialogs.boxes.size(), 4u);
    EXPECT_NE(dialogs.boxes[2].text.find("larger than 400000 bytes"), std::string::npos) << dialogs.boxes[2].text;
    EXPECT_NE(dialogs.boxes[3].text.find("1280"), std::string::npos) << dialogs.boxes[3].text;
    EXPECT_NE(dialogs.boxes[0].text.find("missing.txt"), std::string::npos);
    EXPECT_NE(dialogs.boxes[0].text.find("No such file"), std::string::npos);
    EXPECT_NE(dialogs.boxes[1].text.find("bad.txt"), std::string::npos);
    EXPECT_NE(dialogs.boxes[1].text.find("line 2"), std::string::npos);
    EXPECT_TRUE(line->HostSent().empty());
    EXPECT_EQ(events.Handlers->Next, nullptr);
    EXPECT_TRUE(NoTimerLent());
}

TEST_F(BslFlow, ForeignRecordsPassThrough)
{
    Start({});
    prog = Make<T_BSL430>();
    TEventRecord timer{EV_TIMER, 0, 4, nullptr};
    TEventRecord key{EV_KEY, 0, 13, nullptr};
    TEventRecord rx{EV_COMMAND, 0, 10000, nullptr};
    EXPECT_EQ(prog->HandleEvent(&events, timer).Kind, EV_TIMER);
    EXPECT_EQ(prog->HandleEvent(&events, key).Kind, EV_KEY);
    EXPECT_EQ(prog->HandleEvent(&events, rx).Kind, EV_COMMAND); // command phase: for the parser
}

} // namespace

namespace
{

// Line noise in front of the chip's first answers: more than the receive
// buffer holds, none of it a frame start or an acknowledgement.
class NoisyLine : public LineTap
{
  public:
    explicit NoisyLine(platform::SimDevice* chip) : LineTap(chip) {}
    int noisy = 2; // answers to prefix with noise

  private:
    void Send(const uint8_t* data, size_t n) override
    {
        if (noisy > 0) {
            --noisy;
            std::vector<uint8_t> noise(1500);
            for (size_t i = 0; i < noise.size(); ++i)
                noise[i] = static_cast<uint8_t>(0x20 + i % 0x40); // never 0x70, 0x80, 0x90, 0xA0
            line_->Send(noise.data(), noise.size());
        }
        line_->Send(data, n);
    }
};

TEST_F(BslFlow, NoiseBeyondTheReceiveBufferIsDropped)
{
    chip = std::make_unique<sim::BslRom>(sim::BslRom::Config{});
    NoisyLine noisy(chip.get());
    Connect(&noisy);
    line->SetDeviceSettings({9600, 'E', 8, 1});
    info.ManualStart = true;
    info.BslSyncFirst = true;
    const std::string image = PlainImage();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    EXPECT_EQ(noisy.noisy, 0);
}

} // namespace

namespace
{

// Images the chip's own rules make hard: odd records, vectors first, high
// blocks with one low block or without vectors. Every one must end with the
// file in the chip and the chip started at its reset vector.
TEST_F(BslFlow, AwkwardImagesOnAStrictChip)
{
    struct Case {
        const char* name;
        bool high;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;
        uint32_t start; // 0: any address below 64K
    } cases[] = {
        {"odd records",
         false,
         {{0x1080, Pattern(31, 1)}, {0xE001, Pattern(701, 2)}, {0xFFE0, Vectors(0xE002)}, {0xF101, Pattern(3, 3)}},
         0xE002},
        {"vectors first",
         false,
         {{0xFFE0, Vectors(0xC000)}, {0xC000, Pattern(600, 4)}, {0xF000, Pattern(16, 5)}},
         0xC000},
        {"one low block and high blocks",
         true,
         {{0xC000, Pattern(600, 6)}, {0xFFE0, Vectors(0xC000)}, {0x10000, Pattern(300, 7)}},
         0xC000},
        {"high blocks without vectors",
         true,
         {{0x1080, Pattern(16, 8)}, {0xC000, Pattern(600, 9)}, {0x10000, Pattern(300, 10)}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        sim::BslRom::Config cc;
        cc.highFlash = c.high;
        cc.resetWord = c.high ? 0x9E4 : 0x9E2;
        Start(cc);
        if (c.high)
            info.FlashErase2 = 0x10200;
        // A worn cell under the pad in front of the odd record: only the
        // file's bytes are compared.
        chip->Memory().StickZero(0xE000);
        const std::string image = MakeTiTxt(c.records);
        ASSERT_TRUE(Run(image)) << (dialogs.boxes.empty() ? "" : dialogs.boxes[0].text);
        ExpectFlashHolds(chip->Memory(), image);
        ASSERT_TRUE(chip->Started());
        if (c.start)
            EXPECT_EQ(chip->StartAddress(), c.start);
        else
            EXPECT_LT(chip->StartAddress(), 0x10000u);
    }
}

// The baud change carries the clock settings of the chip's family.
TEST_F(BslFlow, BaudChangeForEveryFamily)
{
    for (uint16_t id : {0xF16C, 0xF26F, 0xF237, 0xF449}) {
        SCOPED_TRACE(id);
        NextCase();
        sim::BslRom::Config cc;
        cc.chipId = id;
        cc.resetWord = id == 0xF237 ? 0x9E4 : 0x9E2; // the default words of the command phase
        info.ProzTyp = id;
        Start(cc);
        const std::string image = PlainImage();
        ASSERT_TRUE(Run(image));
        ExpectFlashHolds(chip->Memory(), image);
        EXPECT_EQ(chip->Count(0x20), 1);
        EXPECT_EQ(chip->Baud(), 38400u);
    }
}

// Adds a stray acknowledgement behind every refusal of the chip.
class AckAfterNak : public LineTap
{
  public:
    using LineTap::LineTap;
    void Send(const uint8_t* data, size_t n) override
    {
        std::vector<uint8_t> out(data, data + n);
        if (n == 1 && data[0] == 0xA0)
            out.push_back(0x90);
        line_->Send(out.data(), out.size());
    }
};

// One refused or unanswered command, alone, never costs the job: the
// command is sent again, and nothing else stands in for its answer.
TEST_F(BslFlow, SingleLineErrorsAreRepaired)
{
    struct Case {
        const char* name;
        uint8_t cmd;
        int count;
        BslFault fault;
        bool strayAck;
    } cases[] = {
        {"write unanswered", 0x12, 3, BslFault::Silent, false},
        {"write refused, then a stray ack", 0x12, 3, BslFault::Nak, true},
        {"info segment erase refused", 0x16, 16, BslFault::Nak, false}, // the 16th erase is 0x1080
        {"info segment erase unanswered", 0x16, 16, BslFault::Silent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        chip = std::make_unique<sim::BslRom>(sim::BslRom::Config{});
        instrument = std::make_unique<sim::BslCommandPhase>(sim::BslCommandPhase::Config{}, chip.get());
        AckAfterNak tap(instrument.get());
        if (c.strayAck)
            Connect(&tap);
        else
            Connect(instrument.get());
        chip->Fault = [c](uint8_t cmd, int count) {
            return cmd == c.cmd && count == c.count ? c.fault : BslFault::None;
        };
        const std::string image = PlainImage();
        ASSERT_TRUE(Run(image)) << prog->LastError();
        ExpectFlashHolds(chip->Memory(), image);
    }
}

} // namespace

#include "BslLineErrors.h"

namespace
{

// Both loaders over a line that changes bytes: whatever happens, a job that
// reports success left the file in the chip, and every job ends.
TEST(BslLineErrors, NoFalseSuccessNoHang)
{
    char tmpl[] = "/tmp/dl-bslerr-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    for (bool fiveXX : {false, true}) {
        ErrorRun base;
        base.fiveXX = fiveXX;
        base.file = dir + "/prog.txt";
        base.text = fiveXX
                        ? MakeTiTxt({{0x8000, Pattern(3000, 1)}, {0xFF80, Vectors(0x8000)}})
                        : MakeTiTxt({{0x1080, Pattern(32, 1)}, {0xE000, Pattern(3000, 2)}, {0xFFE0, Vectors(0xE000)}});
        WriteText(base.file, base.text);
        const ErrorOutcome clean = RunWithLineErrors(base);
        ASSERT_TRUE(clean.reported && clean.matches);
        int ok = 0;
        for (int i = 0; i < 40; ++i) {
            ErrorRun r = base;
            r.seed = 100 + static_cast<uint64_t>(i);
            if (i % 2)
                r.rate = 2e-3;
            else
                r.flipAt = static_cast<long>(r.seed * 7919 % static_cast<uint64_t>(clean.bytes));
            const ErrorOutcome o = RunWithLineErrors(r);
            SCOPED_TRACE(std::to_string(fiveXX) + " run " + std::to_string(i));
            EXPECT_FALSE(o.hung);
            EXPECT_FALSE(o.reported && !o.matches) << "false success";
            ok += o.reported && o.matches;
        }
        EXPECT_GE(ok, 20) << fiveXX; // one changed byte never costs the job
    }
    std::filesystem::remove_all(dir);
}

} // namespace
