// Whole jobs of the 5xx loader programmer against the simulated instrument
// and chip, in virtual time.
#include "BslFixture.h"

#include "programmers/BSL_54XX_Unit.h"
#include "sim/Bsl5xx.h"
#include "sim/BslCommandPhase.h"

using namespace bsltest;
using sim::BslFault;

namespace
{

// Code, a vector block in the middle of the file, more code.
std::string Image5xx()
{
    return MakeTiTxt({{0x5C00, Pattern(900, 1)},
                      {0xFF80, Vectors(0x5C00)},
                      {0xFFE0, Vectors(0x5C00)},
                      {0x8000, Pattern(500, 2)},
                      {0x10000, Pattern(300, 3)}});
}

class Bsl5xxFlow : public BslFixture
{
  protected:
    void Start(const sim::Bsl5xx::Config& chipConfig = {}, const sim::BslCommandPhase::Config& cmd = {})
    {
        chip = std::make_unique<sim::Bsl5xx>(chipConfig);
        instrument = std::make_unique<sim::BslCommandPhase>(cmd, chip.get());
        Connect(instrument.get());
    }
    bool Run(const std::string& image)
    {
        // The sweep starts above the image's high part, in every entry variant.
        info.FlashErase2 = info.FlashErase3 = 0x10200;
        WriteFile("prog.txt", image);
        prog = Make<T_BSL_54XX_430>();
        return prog->Program("prog.txt");
    }

    std::unique_ptr<sim::Bsl5xx> chip;
    std::unique_ptr<sim::BslCommandPhase> instrument;
    std::unique_ptr<T_BSL_54XX_430> prog;
};

TEST_F(Bsl5xxFlow, ImageWithVectorBlockInTheMiddle)
{
    Start();
    const std::string image = Image5xx();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    EXPECT_TRUE(chip->Started());
    EXPECT_EQ(chip->StartAddress(), 0x5C00u);
    EXPECT_EQ(chip->Baud(), 38400u);
    EXPECT_EQ(prog->Block5xx(prog->Blocks5xx() - 1).Address, 0xFFE0u);
    EXPECT_EQ(prog->Block5xx(prog->Blocks5xx() - 2).Address, 0xFF80u);
    EXPECT_EQ(instrument->Commands(), (std::vector<std::string>{"A.1000", "A.5588#QK47"}));
    EXPECT_EQ(line->HostSettings(), (platform::SimLineSettings{19200, 'N', 8, 1}));
    EXPECT_EQ(events.Handlers->Next, nullptr);
    EXPECT_TRUE(NoTimerLent());
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Block 0 above block 1 (a version text first in the file): the sweep ends
// below block 1 instead of starting again at block 0.
TEST_F(Bsl5xxFlow, BlockZeroAboveBlockOne)
{
    Start();
    chip->Fault = [this](uint8_t, int) {
        return chip->Count(0x12) > 200 ? BslFault::Silent : BslFault::None; // a sweep that never ends fails
    };
    std::vector<uint8_t> version{'1', '.', '3', '0'};
    version.resize(16, 0);
    const std::string image =
        MakeTiTxt({{0xF000, version}, {0xC000, Pattern(600, 4)}, {0xFFE0, Vectors(0xC000)}, {0x10000, Pattern(40, 5)}});
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    EXPECT_LT(chip->Count(0x12), 40);
}

TEST_F(Bsl5xxFlow, AskedPasswordAndLowBaud)
{
    sim::Bsl5xx::Config cc;
    cc.resetWord = 0x1234;
    sim::BslCommandPhase::Config cmd;
    cmd.password = "0x1234";
    Start(cc, cmd);
    info.BslAskPassword = true;
    info.ProgMode = 1;
    info.LowBaud3 = true;
    info.StartModeTwo = true;
    const std::string image = Image5xx();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
    EXPECT_EQ(chip->Baud(), 9600u);
    EXPECT_EQ(chip->Count(0x52), 0);
    EXPECT_EQ(instrument->Commands(), (std::vector<std::string>{"A.1000", "A.5555", "A.5566#QK47"}));
    EXPECT_EQ(info.BslPassword, 0x1234);
    // StartModeTwo leaves the port at 9600 baud, two stop bits, no parity.
    EXPECT_EQ(line->HostSettings(), (platform::SimLineSettings{9600, 'N', 8, 2}));
}

TEST_F(Bsl5xxFlow, DirectStartRestoresTheStoredResetWord)
{
    sim::Bsl5xx::Config cc;
    cc.resetWord = 0x4444;
    chip = std::make_unique<sim::Bsl5xx>(cc);
    Connect(chip.get());
    line->SetDeviceSettings({9600, 'E', 8, 1});
    info.ManualStart = true;
    info.BslPasswordValid = true;
    info.BslPassword = 0x4444;
    const std::string image = Image5xx();
    ASSERT_TRUE(Run(image));
    ExpectFlashHolds(chip->Memory(), image);
}

// The chip erases itself on a wrong password (vectors included): the erased
// chip's password then opens it, once.
TEST_F(Bsl5xxFlow, WrongPasswordThenTheErasedChips)
{
    for (uint16_t resetWord : {0x1111, 0xFFFF}) {
        SCOPED_TRACE(resetWord);
        NextCase();
        sim::Bsl5xx::Config cc;
        cc.resetWord = resetWord;
        Start(cc);
        const std::string image = Image5xx();
        ASSERT_TRUE(Run(image));
        ExpectFlashHolds(chip->Memory(), image);
        EXPECT_EQ(chip->Count(0x11), 2);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// Error bytes and lost answers: a step is sent at most three times.
TEST_F(Bsl5xxFlow, RetriesOfOneStep)
{
    struct Case {
        BslFault fault;
        int failures;
        bool ok;
    } cases[] = {
        {BslFault::Nak, 2, true},
        {BslFault::Nak, 3, false},
        {BslFault::Corrupt, 2, true},
        {BslFault::Silent, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault) * 10 + c.failures);
        NextCase();
        Start();
        chip->Fault = [c](uint8_t cmd, int count) {
            return cmd == 0x10 && count >= 3 && count < 3 + c.failures ? c.fault : BslFault::None;
        };
        const std::string image = Image5xx();
        EXPECT_EQ(Run(image), c.ok);
        if (c.ok) {
            ExpectFlashHolds(chip->Memory(), image);
        } else {
            EXPECT_EQ(prog->LastError(), 8);
            EXPECT_EQ(chip->Count(0x10), 5);
        }
    }
}

TEST_F(Bsl5xxFlow, VerifyDifferenceFailsAtOnce)
{
    Start();
    const std::string image = Image5xx();
    WriteFile("prog.txt", image);
    info.FlashErase2 = 0x10200;
    prog = Make<T_BSL_54XX_430>();
    // A cell that reads 0 after the write check passed: only verify sees it.
    chip->Fault = [this](uint8_t cmd, int count) {
        if (cmd == 0x18 && count == 2)
            chip->Memory().StickZero(0x8001);
        return BslFault::None;
    };
    EXPECT_FALSE(prog->Program("prog.txt"));
    EXPECT_EQ(prog->LastError(), 9);
    EXPECT_FALSE(chip->Started());
}

TEST_F(Bsl5xxFlow, QuestionMeansNoLoader)
{
    sim::BslCommandPhase::Config cmd;
    cmd.question = true;
    Start({}, cmd);
    EXPECT_FALSE(Run(Image5xx()));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, EnglishErrorText(0));
    EXPECT_EQ(prog->LastError(), 0);
}

TEST_F(Bsl5xxFlow, PasswordAnswerInGroupsOfSix)
{
    Start();
    prog = Make<T_BSL_54XX_430>();
    prog->PasswordAnswer5xx("0x9E2");
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(prog->PasswordEntry(i), 0xFFFF) << i;
    EXPECT_EQ(prog->PasswordEntry(15), 0x9E2);

    std::string all;
    for (int g = 0; g < 16; ++g) {
        char group[8];
        std::snprintf(group, sizeof group, "0x%04X", 0x1000 + g);
        all += group;
    }
    ASSERT_EQ(all.size(), 96u);
    prog->PasswordAnswer5xx(all.c_str());
    for (int g = 0; g < 16; ++g)
        EXPECT_EQ(prog->PasswordEntry(15 - g), 0x1000 + g) << g;
}

} // namespace

namespace
{

// Where the sweep ends: a block 0 in the segment just below block 1's, and
// info segment D (the lowest the loader may erase).
TEST_F(Bsl5xxFlow, LowestBlocksAreErased)
{
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> images[] = {
        {{0x7F00, Pattern(256, 1)}, {0x8000, Pattern(600, 2)}, {0xFFE0, Vectors(0x8000)}},
        {{0x1800, Pattern(64, 3)}, {0x8000, Pattern(600, 4)}, {0xFFE0, Vectors(0x8000)}},
    };
    for (const auto& records : images) {
        SCOPED_TRACE(records[0].first);
        NextCase();
        Start();
        const std::string image = MakeTiTxt(records);
        ASSERT_TRUE(Run(image)) << prog->LastError();
        ExpectFlashHolds(chip->Memory(), image);
        EXPECT_EQ(chip->StartAddress(), 0x8000u);
    }
}

// The chip refuses what lies outside its flash (here the loader's own
// memory below info segment D).
TEST_F(Bsl5xxFlow, ChipRefusesWritesOutsideFlash)
{
    Start();
    EXPECT_FALSE(Run(MakeTiTxt({{0x1000, Pattern(64, 5)}, {0x8000, Pattern(600, 6)}, {0xFF80, Vectors(0x8000)}})));
    EXPECT_EQ(prog->LastError(), 8);
}

// Breaks the header of one answer of the chip: its remaining bytes, several
// of them with bit 0x10 or 0x40, arrive as loose bytes.
class BrokenHeader : public LineTap
{
  public:
    using LineTap::LineTap;
    int frames = 0, breakAt = 0;
    void Send(const uint8_t* data, size_t n) override
    {
        std::vector<uint8_t> out(data, data + n);
        if (n > 1 && out[0] == 0x80 && ++frames == breakAt)
            out[0] = 0x81;
        line_->Send(out.data(), out.size());
    }
};

TEST_F(Bsl5xxFlow, OneBrokenAnswerCostsOneRetry)
{
    for (int breakAt : {5, 8, 30}) { // a write's message, the first read's data, a later read
        SCOPED_TRACE(breakAt);
        NextCase();
        chip = std::make_unique<sim::Bsl5xx>(sim::Bsl5xx::Config{});
        instrument = std::make_unique<sim::BslCommandPhase>(sim::BslCommandPhase::Config{}, chip.get());
        BrokenHeader tap(instrument.get());
        tap.breakAt = breakAt;
        Connect(&tap);
        const std::string image = Image5xx();
        ASSERT_TRUE(Run(image)) << prog->LastError();
        ExpectFlashHolds(chip->Memory(), image);
    }
}

} // namespace
