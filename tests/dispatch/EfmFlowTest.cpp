// Updates of a BIN file sent as hex lines through the instrument's command
// protocol, from OK to the end of the download in virtual time; the image
// the instrument received is compared with the file.
#include "FlowFixture.h"

#include "app/Texts.h"
#include "sim/EfmReceiver.h"

using flowtest::Device;

namespace
{

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A raw image with its version behind the marker "VERS" near its end.
std::string Image(size_t size, const std::string& version)
{
    std::string data;
    for (size_t i = 0; data.size() + 16 < size; ++i)
        data += static_cast<char>((i * 13 + (i >> 7)) & 0xFF);
    data += "VERS:" + version;
    data += '\0';
    data.resize(size, '\x5A');
    return data;
}

class EfmFlow : public flowtest::Flow
{
  protected:
    void SetUp() override
    {
        Flow::SetUp();
        Device d;
        d.startCmd = "6"; // the hex-line path (sensor mode 2)
        d.nr = "21060";
        d.name = "Rur 7810";
        d.progFile2 = "MAIN.BIN";
        d.swKenn2 = "VERS";
        Bundle({d});
        receiver.config().versionMarker = "VERS";
        sim::AddEfmReceiver(instrument, receiver);
        instrument.personality().deviceNumber = "21060.000";
    }

    // The instrument holds the file and its fill of 0xFF.
    void ExpectImageHolds(const std::string& file)
    {
        const std::string name = dir.Read(file);
        std::vector<uint8_t> expected(name.begin(), name.end());
        expected.resize(((expected.size() + 6) / 128 + 1) * 128 - 6, 0xFF);
        EXPECT_EQ(receiver.Image(), expected);
    }

    sim::EfmReceiver receiver;
};

} // namespace

TEST_F(EfmFlow, ImageSentFromOkToTheSuccessText)
{
    dir.Write("MAIN.BIN", Image(1000, "1.30"));
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    ExpectImageHolds("MAIN.BIN");
    EXPECT_EQ(receiver.Jobs(), 1);
    EXPECT_TRUE(Has(Log(), TxtStoring[0])) << Log();
    EXPECT_EQ(instrument.personality().version, "1.30");
}

TEST_F(EfmFlow, OneRepeatRequestStillEndsWithTheWholeImage)
{
    dir.Write("MAIN.BIN", Image(700, "1.30"));
    receiver.config().repeatLine = 3;
    receiver.config().repeatTimes = 1;
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    EXPECT_EQ(receiver.RepeatRequests(), 1);
    ExpectImageHolds("MAIN.BIN");
}

// An instrument that keeps asking for one line: the job fails with its
// reason in the log, the abort text follows, and OK is usable again.
TEST_F(EfmFlow, EndlessRepeatRequestsAbortTheDownload)
{
    dir.Write("MAIN.BIN", Image(700, "1.30"));
    receiver.config().repeatLine = 2;
    receiver.config().repeatTimes = -1;
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_FALSE(form->DownloadCompleted) << Trace();
    EXPECT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_TRUE(Has(Log(), "Datenzeile ab Byte 128 11 mal angefordert")) << Log();
    EXPECT_TRUE(Has(Log(), "Abbruch Rur 7810")) << Log();
    EXPECT_TRUE(receiver.Image().empty());
    EXPECT_EQ(instrument.personality().version, "1.20");
}
