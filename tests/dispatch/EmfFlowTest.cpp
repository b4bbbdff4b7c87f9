// Updates with a raw image through the instrument's own loader, from OK to
// the end of the download: start modes, rates, loader versions, file sizes,
// and a failed job that OK repeats.
#include "FlowFixture.h"

#include "app/Texts.h"
#include "programmers/EmfImages.h"
#include "sim/EmfBootLoader.h"

using flowtest::Device;

namespace
{

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A raw image of size bytes with the version text behind its marker.
std::vector<uint8_t> Image(size_t size, const std::string& version, uint32_t seed = 1)
{
    // Fills the image with a byte pattern that depends on both the index and the seed, so rows
    // with different seeds or sizes carry different bytes. The marker written at offset 8 needs a
    // size of at least 8 plus its length, e.g. 19 bytes for "SWVER 1.30" with its terminating
    // zero; every size used here (121 and up) exceeds that.
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>((i * 29 + seed * 11 + (i >> 9)) & 0xFF);
    v[0] = 0; // binary from the start
    const std::string mark = std::string("SWVER ") + version + '\0';
    // The marker text matches loader.config().versionMarker and the bundle's SWKenn2. After a
    // successful run the tests expect the instrument to report the version written here, e.g.
    // 1.30.
    std::copy(mark.begin(), mark.end(), v.begin() + 8);
    return v;
}

// Installs a simulated boot loader on the instrument. MeterBundle or SensorBundle writes the
// bundle, and each test then runs Start, PressOk and a run loop.
class EmfFlow : public flowtest::Flow
{
  protected:
    // Runs the base setup first so its default personality is in place, then overrides the start
    // command and sets the marker before the loader is installed.
    void SetUp() override
    {
        Flow::SetUp();
        instrument.personality().startCommand = "A.1000";
        loader.config().versionMarker = "SWVER";
        loader.Install(instrument);
    }

    // One meter whose main program is a raw image.
    void MeterBundle(const std::vector<uint8_t>& file, const std::string& progFile2 = "MAIN.BIN")
    {
        Device d;
        d.progFile2 = progFile2;
        d.swKenn2 = "SWVER";
        Bundle({d});
        // The file is always written as MAIN.BIN, also when the configured entry is "MAIN.BIN@".
        // MeterCase pairs that suffixed entry with a loader kept at 9600 baud instead of 115200.
        dir.Write("MAIN.BIN", std::string(file.begin(), file.end()));
    }

    // A meter with a digital sensor behind it, updated in sensor mode 1
    // (the sensor's version counts); the sensor answers at 9600 baud.
    void SensorBundle(const std::vector<uint8_t>& file, bool sensorAnswers)
    {
        // Without a sensor, nr, nrDef and name keep the meter defaults, so only the meter entry of
        // the instrument's lists matches.
        Device d;
        d.startCmd = "4";
        if (sensorAnswers) {
            d.nr = "23045.002"; // the variant its PCB number gives
            d.nrDef = "23045";
            d.name = "Sensor";
        }
        d.progFile2 = "SENSOR.BIN";
        d.swKenn2 = "SWVER";
        Bundle({d});
        // Written after Bundle, which has already written Update.ini with Baud=2, so this
        // overwrite with Baud=3 is the one the update reads; swapping the two lines would lose it.
        dir.Write("Update.ini", "Language=0\r\nVersion=1.00\r\nBaud=3\r\nCom=\r\nException=\r\n");
        dir.Write("SENSOR.BIN", std::string(file.begin(), file.end()));
        Personality& p = instrument.personality();
        p.startCommand = "A.1111";
        p.baud = 9600;
        // Each list holds the meter's value first and the sensor's second, separated by a comma;
        // without a sensor only the meter's value remains.
        p.deviceNumber = sensorAnswers ? "21050.000,23045.001" : "21050.000";
        p.pcbNumber = sensorAnswers ? "22074.001,23045.002" : "22074.001";
        p.version = sensorAnswers ? "1.20,2.05" : "1.20";
        p.serialNumber = sensorAnswers ? "111,222" : "111";
    }

    void ExpectUpdated(const std::vector<uint8_t>& file)
    {
        // An ASSERT here leaves only this helper on failure; the caller's checks after it still
        // run.
        ASSERT_TRUE(form->DownloadCompleted) << Trace();
        EXPECT_EQ(loader.Received(), emftest::Expected(file));
        EXPECT_TRUE(loader.TrailerOk());
        // The streamed message is evaluated only when the check fails, that is when the list has
        // at least one entry to show.
        EXPECT_TRUE(loader.Errors().empty()) << loader.Errors().front();
        EXPECT_TRUE(loader.Started());
        EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text;
    }

    void MeterCase(const char* version, bool lowBaud, const char* command);
    void SensorCase(bool noSensor, const char* command);

    using Personality = sim::Personality;
    sim::EmfBootLoader loader;
};

} // namespace

// Runs one meter update and checks the loader version in the caption, the loader's start command
// and its baud rate. Tests call it with 1.06 and 1.05, both expecting "A.1250#7", and with the
// low-baud entry, expecting "A.1250#3".
void EmfFlow::MeterCase(const char* version, bool lowBaud, const char* command)
{
    loader.config().version = version;
    const std::vector<uint8_t> file = Image(5000, "1.30");
    MeterBundle(file, lowBaud ? "MAIN.BIN@" : "MAIN.BIN");
    Start();
    PressOk();
    // Stops as soon as the loader has started, so the caption is read while the download is still
    // running, before RunUntilDoneOrOk carries it to its end.
    RunUntil([this] { return loader.Started(); });
    EXPECT_TRUE(Has(form->SWStaticText.Caption(), std::string("   [BLV: ") + version + "]"))
        << form->SWStaticText.Caption();
    RunUntilDoneOrOk();
    ExpectUpdated(file);
    EXPECT_EQ(loader.StartCommand(), command);
    EXPECT_EQ(loader.LoaderBaud(), lowBaud ? 9600u : 115200u);
    EXPECT_EQ(instrument.personality().version, "1.30");
    EXPECT_TRUE(Has(Log(), "Download erfolgreich")) << Log();
}

TEST_F(EmfFlow, MeterUpdatedThroughLoader106)
{
    MeterCase("1.06", false, "A.1250#7");
}

TEST_F(EmfFlow, MeterUpdatedThroughLoader105)
{
    MeterCase("1.05", false, "A.1250#7");
}

TEST_F(EmfFlow, LowBaudKeepsTheLoaderAt9600)
{
    MeterCase("1.06", true, "A.1250#3");
}

TEST_F(EmfFlow, FileSizesAndPacketNumbersAfter255)
{
    // 128 * 300 is 38400 bytes, the largest row, next to files of 121, 122 and 250 bytes.
    for (const size_t size : {121u, 122u, 250u, 128u * 300}) {
        SCOPED_TRACE(size);
        // Also runs before the first row. It tears down what SetUp built, renews the process-wide
        // state and calls SetUp again, which as a virtual call reinstalls the loader through
        // EmfFlow::SetUp.
        NextCase();
        // Using the size as seed gives each row its own bytes.
        const std::vector<uint8_t> file = Image(size, "1.30", static_cast<uint32_t>(size));
        MeterBundle(file);
        Start();
        PressOk();
        RunUntilDoneOrOk();
        ExpectUpdated(file);
    }
}

void EmfFlow::SensorCase(bool noSensor, const char* command)
{
    // The sensor image carries version 2.10, above the 2.05 the personality gives the sensor.
    const std::vector<uint8_t> file = Image(3000, "2.10");
    SensorBundle(file, !noSensor);
    // Without a sensor the update asks one question. The scripted Yes lets it go on, and the box
    // it leaves is counted and cleared below so that ExpectUpdated's empty-box check holds.
    if (noSensor)
        dialogs.answers = {platform::IdYes}; // go on without it
    Start();
    PressOk();
    RunUntilDoneOrOk();
    if (noSensor) {
        ASSERT_EQ(dialogs.boxes.size(), 1u) << Trace(); // the question
        dialogs.boxes.clear();
    }
    ExpectUpdated(file);
    EXPECT_EQ(loader.StartCommand(), command);
    // Without a sensor the loader reports a two-stage start with "A.1256#7"; with one it gets
    // "A.1255#7". The mode stays 1 in both cases.
    EXPECT_EQ(loader.TwoStage(), noSensor);
    EXPECT_EQ(form->DeviceInfo.ProgMode, 1);
}

TEST_F(EmfFlow, SensorModeOne)
{
    SensorCase(false, "A.1255#7");
}

TEST_F(EmfFlow, NoSensorTurnsModeOneIntoTheTwoStageStart)
{
    SensorCase(true, "A.1256#7");
}

TEST_F(EmfFlow, WrongChecksumFailsAndOkRepeatsTheJob)
{
    const std::vector<uint8_t> file = Image(4000, "1.30");
    MeterBundle(file);
    // The checksum fault makes the first job fail before the loader starts, so the instrument
    // keeps version 1.20.
    loader.faults.wrongChecksum = true;
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_FALSE(form->DownloadCompleted) << Trace();
    ASSERT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_FALSE(loader.Started());
    EXPECT_EQ(instrument.personality().version, "1.20");
    // Exactly one box, holding the loader-error text. The log check below splits "Pr\xFC" from
    // "fsumme" because the hex escape would otherwise also take in the following hex digit f.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, TxtBootloaderError[0]);
    // The reason, then the abort text.
    EXPECT_TRUE(Has(Log(), "Pr\xFC"
                           "fsumme"))
        << Log();
    EXPECT_TRUE(Has(Log(), "Abbruch Zudiz 7800")) << Log();

    // The loader gives up waiting and the old firmware is back; OK repeats.
    loader.faults.wrongChecksum = false;
    dialogs.boxes.clear();
    // Moves virtual time on by 20000 ms so the loader's wait runs out before OK is pressed again.
    loop.Advance(20000);
    PressOk();
    RunUntilDoneOrOk();
    ExpectUpdated(file);
    // Only the successful second run counts as a job; the failed first one does not.
    EXPECT_EQ(loader.Jobs(), 1);
    EXPECT_EQ(instrument.personality().version, "1.30");
}

TEST_F(EmfFlow, LoaderThatKeepsRefusingFailsWithItsReason)
{
    const std::vector<uint8_t> file = Image(2000, "1.30");
    MeterBundle(file);
    // Packet 4 is refused every time (-1 for no end), so the job gives up and the log names packet
    // 4 and how often it was refused.
    loader.faults.nakPacket = 4;
    loader.faults.nakTimes = -1;
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_FALSE(form->DownloadCompleted) << Trace();
    EXPECT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_TRUE(Has(Log(), "Paket 4 11-mal")) << Log();
    EXPECT_FALSE(loader.Started());
}

TEST_F(EmfFlow, CurrentVersionWithoutConfirmationProgramsNothing)
{
    // The image version 1.20 equals the instrument's, so the update asks. The scripted No ends it
    // before any loader job, and the empty start command shows the loader never started.
    MeterBundle(Image(2000, "1.20"));
    dialogs.answers = {platform::IdNo};
    Start();
    PressOk();
    RunUntilDoneOrOk();
    EXPECT_FALSE(form->DownloadCompleted);
    EXPECT_EQ(loader.Jobs(), 0);
    EXPECT_TRUE(loader.StartCommand().empty());
}
