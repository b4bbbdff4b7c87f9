// The adapter pulled in virtual time, during the search and during a loader
// job: the window names the lost port, the job ends as failed (never as a
// success), nothing runs on while the port is gone, and the next OK works on
// the re-plugged line.
#include "FlowFixture.h"

#include "app/Texts.h"
#include "programmers/BslSupport.h"
#include "sim/BslRom.h"
#include "sim/Sensor.h"

#include <algorithm>

namespace
{

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class LineLoss : public flowtest::Flow
{
  protected:
    void SetUp() override
    {
        Flow::SetUp();
        main.versionAddress = 0xF000;
    }

    void MainBundle(int language)
    {
        flowtest::Device d;
        d.progFile2 = "MAIN.TXT";
        Bundle({d}, language);
        std::vector<uint8_t> version{'1', '.', '3', '0'};
        version.resize(16, 0);
        dir.Write("MAIN.TXT",
                  bsltest::MakeTiTxt(
                      {{0xF000, version}, {0xC000, bsltest::Pattern(600, 1)}, {0xFFE0, bsltest::Vectors(0xC000)}}));
        AddLoaderTarget(instrument, main);
    }

    bool Heard(const std::string& command) const
    {
        const std::vector<std::string> heard = instrument.Commands();
        return std::find(heard.begin(), heard.end(), command) != heard.end();
    }

    void ExpectFlashHoldsTheFile()
    {
        int differences = 0;
        for (const auto& [addr, byte] : bsltest::ReferenceImage(dir.Read("MAIN.TXT")))
            differences += mainChip.Memory().Get(addr) != byte;
        EXPECT_EQ(differences, 0);
    }

    // Time passes with the port gone: nothing may start on its own.
    void ExpectNothingRunsOn()
    {
        const size_t boxes = dialogs.boxes.size();
        const size_t heard = instrument.Commands().size();
        const std::string log = Log();
        loop.Advance(120000);
        EXPECT_EQ(dialogs.boxes.size(), boxes);
        EXPECT_EQ(instrument.Commands().size(), heard);
        EXPECT_EQ(Log(), log);
        EXPECT_TRUE(form->Idle());
    }

    sim::BslRom mainChip{sim::BslRom::Config{}};
    sim::LoaderTarget main{"A.5577", &mainChip};
};

TEST_F(LineLoss, DuringTheSearchTheSearchEndsNamingThePortAndOkSearchesAgain)
{
    MainBundle(0);
    Start();
    PressOk();
    RunUntil([this] { return Heard("A.2000"); }); // identification under way
    line->HangUp();
    RunUntilDoneOrOk();

    EXPECT_FALSE(form->DownloadCompleted);
    EXPECT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_FALSE(form->WaitPanel.Visible());
    EXPECT_TRUE(Has(Log(), "COM 1 (sim:dispatch1) getrennt")) << Log();
    ASSERT_EQ(dialogs.boxes.size(), 1u) << Trace();
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "COM 1 (sim:dispatch1) getrennt"));
    EXPECT_EQ(dialogs.boxes[0].caption, "Fehler");
    EXPECT_EQ(main.jobs, 0);
    ExpectNothingRunsOn();

    // Plugged in again: OK opens the port by its name and updates.
    line->Reconnect();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    EXPECT_EQ(main.jobs, 1);
    ExpectFlashHoldsTheFile();
}

TEST_F(LineLoss, DuringALoaderJobTheJobFailsNamingThePortAndOkRetries)
{
    MainBundle(1);
    // Inside the erase sweep: the flash is half erased when the line goes.
    uint32_t pulled = 0;
    mainChip.Fault = [this, &pulled](uint8_t cmd, int count) {
        if (cmd == 0x16 && count == 2 && !line->Unplugged()) {
            pulled = loop.TickCount();
            line->HangUp();
        }
        return sim::BslFault::None;
    };
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_NE(pulled, 0u) << Trace();

    EXPECT_FALSE(form->DownloadCompleted);
    ASSERT_TRUE(form->OkBitBtn.Enabled()) << Trace();
    // Promptly: no rounds of retries and time-outs on a dead line.
    EXPECT_LT(loop.TickCount() - pulled, 10000u);
    EXPECT_TRUE(Has(Log(), "COM 1 (sim:dispatch1) disconnected")) << Log();
    EXPECT_TRUE(Has(Log(), "Aborted Zudiz 7800")) << Log();
    EXPECT_FALSE(Has(Log(), "successfully")) << Log();
    EXPECT_EQ(form->LastLoaderFailure, "COM 1 (sim:dispatch1) disconnected");
    ASSERT_EQ(dialogs.boxes.size(), 1u) << Trace();
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "COM 1 (sim:dispatch1) disconnected")) << dialogs.boxes[0].text;
    EXPECT_FALSE(Has(dialogs.boxes[0].text, TxtBootloaderError[1]));
    ExpectNothingRunsOn();

    // Plugged in again, the instrument restarted into its loader (at the
    // loader's first rate): OK retries the job on the reopened port.
    line->Reconnect();
    mainChip.Restart();
    line->SetDeviceSettings(platform::SimLineSettings{9600, 'E', 8, 1});
    PressOk();
    RunUntil([this] { return mainChip.Started(); });
    loop.Advance(10000);
    EXPECT_TRUE(form->DeviceInfo.ManualStart);
    EXPECT_TRUE(Has(Log(), TxtStoring[1])) << Log();
    ExpectFlashHoldsTheFile();
}

} // namespace
