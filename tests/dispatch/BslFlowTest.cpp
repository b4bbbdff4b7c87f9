// Updates through the MSP430 loaders: the instrument's own processor, the
// sensor behind it (by the instrument or by the loader), and the Lab flow of
// an instrument that waits in its loader.
#include "FlowFixture.h"

#include "app/Texts.h"
#include "programmers/BslFixture.h"
#include "sim/Bsl5xx.h"
#include "sim/Sensor.h"

#include <algorithm>

using flowtest::Device;

namespace
{

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A TI-TXT program: the version text at 0xF000 (first, so the marker is in
// the first 1000 bytes of the file), code at 0xC000, the vectors.
std::string Program(const std::string& version, uint32_t seed)
{
    std::vector<uint8_t> text(version.begin(), version.end());
    text.resize(16, 0);
    return bsltest::MakeTiTxt(
        {{0xF000, text}, {0xC000, bsltest::Pattern(600, seed)}, {0xFFE0, bsltest::Vectors(0xC000)}});
}

class BslFlow : public flowtest::Flow
{
  protected:
    void SetUp() override
    {
        Flow::SetUp();
        main.versionAddress = 0xF000;
        sensor.request = "A.5555";
        sensor.chip = &sensorChip;
        sensor.versionAddress = 0xF000;
        sensor.sensor = true;
        sensor.backLine = "I.31#";
    }

    void MainBundle(int language = 0, const std::string& progFile3 = "", const std::string& swKenn3 = "")
    {
        Device d;
        d.progFile2 = "MAIN.TXT";
        d.progFile3 = progFile3;
        d.swKenn3 = swKenn3;
        Bundle({d}, language);
        dir.Write("MAIN.TXT", Program("1.30", 1));
        AddLoaderTarget(instrument, main);
    }

    // Every byte of the program file landed in the chip's flash.
    template <class Chip> void ExpectFlashHoldsImpl(Chip& chip, const std::string& file)
    {
        int differences = 0;
        for (const auto& [addr, byte] : bsltest::ReferenceImage(dir.Read(file)))
            if (chip.Memory().Get(addr) != byte && ++differences < 5)
                ADD_FAILURE() << std::hex << "flash 0x" << addr << " holds 0x" << int(chip.Memory().Get(addr))
                              << ", file 0x" << int(byte);
        EXPECT_EQ(differences, 0);
    }

    template <class Chip> void LabCase(unsigned char variant, Chip& chip, int expectedDevice);
    template <class Chip> void ExpectFlashHolds(Chip& chip, const std::string& file)
    {
        ExpectFlashHoldsImpl(chip, file);
    }

    sim::BslRom mainChip{sim::BslRom::Config{}};
    sim::BslRom sensorChip{sim::BslRom::Config{}};
    sim::LoaderTarget main{"A.5577", &mainChip};
    sim::LoaderTarget sensor;
};

} // namespace

TEST_F(BslFlow, InstrumentProgrammedFromOkToTheSuccessText)
{
    MainBundle();
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    EXPECT_EQ(main.jobs, 1);
    ExpectFlashHolds(mainChip, "MAIN.TXT");
    EXPECT_TRUE(Has(Log(), "Download erfolgreich ausgef\xfchrt !\r\n\r\nTrennen Sie das Zudiz 7800 von der "
                           "Schnittstelle COM 1."))
        << Log();
    EXPECT_EQ(instrument.Commands().back(), "A.1121"); // the leave command of the loader path
    EXPECT_EQ(instrument.personality().version, "1.30");
}

TEST_F(BslFlow, CurrentVersionWithoutConfirmationProgramsNothing)
{
    MainBundle();
    instrument.personality().version = "1.30";
    dialogs.answers = {platform::IdNo};
    Start();
    PressOk();
    RunUntilDoneOrOk();
    EXPECT_FALSE(form->DownloadCompleted);
    EXPECT_EQ(main.jobs, 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "1.30"));
}

TEST_F(BslFlow, FailedLoaderRunReportsAndRetriesWithTheClassicLoader)
{
    MainBundle();
    // The loader refuses the password throughout the first run (nothing is
    // erased then).
    bool refuse = true;
    mainChip.Fault = [&refuse](uint8_t cmd, int) {
        return refuse && cmd == 0x10 ? sim::BslFault::Nak : sim::BslFault::None;
    };
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_FALSE(form->DownloadCompleted) << Trace();
    ASSERT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_TRUE(Has(Log(), "Abbruch Zudiz 7800")) << Log();
    // OK retries (10046) with the password the first run learnt.
    refuse = false;
    PressOk();
    RunUntil([this] { return mainChip.Started(); });
    loop.Advance(10000);
    EXPECT_TRUE(form->DeviceInfo.ManualStart);
    EXPECT_TRUE(Has(Log(), TxtStoring[0])) << Log();
    ExpectFlashHolds(mainChip, "MAIN.TXT");
}

TEST_F(BslFlow, SensorUpdatedByTheInstrument)
{
    // The meter is current; its sensor (2.100) is older than the file's (2.20).
    MainBundle(0, "SENSOR.TXT", "@F000\\r\\n");
    dir.Write("SENSOR.TXT", Program("2.20", 2));
    instrument.personality().version = "1.30,2.100";
    sim::Cue done;
    done.lines = {"I.31#"};
    instrument.personality().cues["A.2005"] = done;
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    EXPECT_EQ(form->UpdateStatusBar[2].Text(), "19200");
    const std::vector<std::string> heard = instrument.Commands();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "A.2005"), 1);
    EXPECT_EQ(main.jobs, 0); // the meter was current
    EXPECT_EQ(sensor.jobs, 0);
}

TEST_F(BslFlow, SensorProgrammedWithTheLoaderAfterTheInstrument)
{
    MainBundle(0, "SENSOR.TXT", "@F000\\r\\n");
    dir.Write("SENSOR.TXT", Program("2.20", 2));
    AddLoaderTarget(instrument, sensor);
    instrument.personality().version = "1.20,1.500";
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    EXPECT_EQ(main.jobs, 1);
    EXPECT_EQ(sensor.jobs, 1);
    ExpectFlashHolds(mainChip, "MAIN.TXT");
    ExpectFlashHolds(sensorChip, "SENSOR.TXT");
    EXPECT_EQ(instrument.personality().version, "1.30,2.20");
}

// The instrument waits in its loader and answered the search with its
// acknowledge byte: the Lab flow programs the device that byte selects.
template <class Chip> void BslFlow::LabCase(unsigned char variant, Chip& chip, int expectedDevice)
{
    std::vector<Device> devices;
    for (int i = 0; i < 3; ++i) {
        Device d;
        d.nr = "2105" + std::to_string(i);
        d.name = "Lab " + std::to_string(i);
        d.progFile2 = "DEV" + std::to_string(i) + ".TXT";
        d.progDefFile = d.progFile2; // more than 4 characters: programmed instead of LABXXX.TXT
        devices.push_back(d);
        dir.Write(d.progFile2, Program("1.30", static_cast<uint32_t>(i + 5)));
    }
    Bundle(devices);
    Start();
    instrument.HandOver(std::unique_ptr<platform::SimDevice>(&chip));
    line->SetDeviceSettings(platform::SimLineSettings{9600, 'E', 8, 1});
    // What the sequencer does with event 10044.
    form->ComIndex = 0;
    form->BootloaderSeen = true;
    form->LabVariant = variant;
    form->LabXXXClick(nullptr);
    RunUntil([&] { return chip.Started(); });
    loop.Advance(10000);
    ExpectFlashHolds(chip, "DEV" + std::to_string(expectedDevice) + ".TXT");
    EXPECT_FALSE(form->LabXXX.Enabled());
    EXPECT_TRUE(Has(Log(), TxtStoring[0])) << Log();
    // More than one device configured: the window names none of them.
    EXPECT_EQ(form->NameStaticText.Caption(), "Device");
    EXPECT_EQ(form->PCBStaticText.Caption(), "");
    // The instrument owns the chip from here on.
}

TEST_F(BslFlow, LabFlowWithTheClassicAcknowledgeTakesDeviceZero)
{
    auto* chip = new sim::BslRom(sim::BslRom::Config{});
    LabCase(0x90, *chip, 0);
}

TEST_F(BslFlow, LabFlowWithQTakesDeviceOneAndThe5xxLoader)
{
    sim::Bsl5xx::Config config;
    config.resetWord = 0x7A40; // the reset word the 5xx loader assumes without a stored one
    auto* chip = new sim::Bsl5xx(config);
    LabCase('Q', *chip, 1);
}

TEST_F(BslFlow, LabFlowWhoseLoaderRefusesEndsInTheFailureReport)
{
    // A chip that refuses every password frame: the user gets the abort text
    // and the OK button.
    std::vector<Device> devices(1);
    devices[0].progFile2 = "DEV0.TXT";
    devices[0].progDefFile = "DEV0.TXT";
    dir.Write("DEV0.TXT", Program("1.30", 5));
    Bundle(devices);
    Start();
    auto* chip = new sim::Bsl5xx(sim::Bsl5xx::Config{});
    chip->Fault = [](uint8_t cmd, int) { return cmd == 0x11 ? sim::BslFault::Nak : sim::BslFault::None; };
    instrument.HandOver(std::unique_ptr<platform::SimDevice>(chip));
    line->SetDeviceSettings(platform::SimLineSettings{9600, 'E', 8, 1});
    form->ComIndex = 0;
    form->BootloaderSeen = true;
    form->LabVariant = 'Q';
    form->LabXXXClick(nullptr);
    RunUntilDoneOrOk();
    EXPECT_GE(chip->Count(0x11), 1); // the 5xx password command
    EXPECT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_TRUE(Has(Log(), "Abbruch Zudiz 7800")) << Log();
    // One device only: the window keeps its name.
    EXPECT_EQ(form->DeviceInfo.DeviceName, std::string("Zudiz 7800"));
}
