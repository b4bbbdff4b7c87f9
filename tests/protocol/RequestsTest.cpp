// The instrument's requests to the sequencer, the clock command and the end
// of a download with its air-pressure exchange.
#include "SearchFixture.h"

#include "app/Protocol.h"
#include "app/Texts.h"

using namespace searchtest;
using Cmds = std::vector<std::string>;

namespace
{

class Requests : public SearchFlow
{
  protected:
    // The window up, the instrument on COM1 in its update dialogue, the
    // search over: identified and programmed.
    void Ready()
    {
        Bundle({DeviceCfg{}});
        Write("MAIN.TXT", VersionedFile("1.30"));
        Start();
        form->ComIndex = 0;
        form->Identified = true;
        form->Programmed = true;
        form->HandshakeStep = 9;
        form->SendToInstrument("A.1111\r\n");
        loop.Advance(200);
    }
    void Post(int code, const char* text)
    {
        PostCommand(form->Events, code, text);
        form->ProcessEvents();
        loop.Advance(200);
    }
    std::string Last() const { return inst->Commands().back(); }
};

TEST_F(Requests, AnswersTheInstrumentAsks)
{
    Ready();
    Post(208, "0abc");
    EXPECT_EQ(form->DeviceInfo.TermSegment, '0');
    EXPECT_EQ(Last(), "A.1220");

    Post(262, "");
    EXPECT_TRUE(form->SensorOverRs232);

    // Device 20363 with an old software needs one more command.
    std::snprintf(form->DeviceInfo.DeviceNumber, 20, "20363.000");
    form->DeviceInfo.DeviceVersion = 1049;
    Post(920, "");
    EXPECT_EQ(Last(), "A.1500");
    EXPECT_TRUE(catcher.codes.empty());
    form->DeviceInfo.DeviceVersion = 1050;
    form->SearchFailures = 1;
    const int step = form->HandshakeStep;
    Post(920, "");
    EXPECT_EQ(catcher.codes, std::vector<int>{10023});
    EXPECT_EQ(form->HandshakeStep, step + 1);
    EXPECT_EQ(form->SearchFailures, 0);

    // A pause the instrument asks for, without message processing; an
    // absurd one is cut to a minute.
    for (auto [text, ms] : {std::pair{"2500", 2500u}, std::pair{"99999999", 60000u}}) {
        const uint64_t t0 = loop.ElapsedMs();
        PostCommand(form->Events, 1131, text);
        form->ProcessEvents();
        EXPECT_EQ(loop.ElapsedMs() - t0, ms);
        EXPECT_EQ(form->SearchSlot, 0);
    }
}

TEST_F(Requests, ClockCommandFormats)
{
    EXPECT_EQ(ClockCommand(true, 37622.5), "A.1600#129600\r\n");
    EXPECT_EQ(ClockCommand(true, 37000.0), "A.1600#0\r\n");
    EXPECT_EQ(ClockCommand(false, 46000.25), "A.1600#46000.250000\r\n");
    EXPECT_EQ(FormatOneDecimal(947.0f), "947.0");
    EXPECT_EQ(FormatOneDecimal(961.7f), "961.7");

    // Answer 30 outside StartMode 2: the stored-data text, a second, the clock.
    Ready();
    const double now = loop.LocalDateTime();
    Post(30, "");
    EXPECT_NE(Log().find(TxtStoring[0]), std::string::npos);
    ASSERT_EQ(inst->ClockLines().size(), 1u);
    const long seconds = std::atol(inst->ClockLines()[0].c_str() + 7);
    EXPECT_NEAR(static_cast<double>(seconds), (now - 37621.0) * 86400.0 + 1.0, 1.0);
}

TEST_F(Requests, TarvikNotInUpdateModeAskedAndResumed)
{
    DeviceCfg d;
    d.startCmd = "5"; // StartMode 4: "A.1131"
    Bundle({d});
    Write("MAIN.TXT", VersionedFile("1.30"));
    inst->personality().startCommand = "A.1131";
    inst->personality().cues["A.1131"] = sim::Cue{{"I.1132#"}, 1};
    // Yes to the update-mode question, and (a sensor start mode whose
    // answers carry no sensor part) Yes to going on without the sensor.
    dialogs.answers = {platform::IdYes, platform::IdYes};
    Start();
    PressOk();
    RunUntilSettled();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, TxtNoTarvik);
    EXPECT_EQ(dialogs.boxes[1].text, TxtNoDigitalSensor);
    EXPECT_EQ(dialogs.boxes[0].buttons, platform::MsgButtons::YesNo);
    EXPECT_EQ(catcher.codes, std::vector<int>{10043});
    EXPECT_EQ(Heard(), (Cmds{"A.1131", "A.1131", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001"}));
}

TEST_F(Requests, TarvikQuestionAnsweredNoHaltsTheSearch)
{
    Bundle({DeviceCfg{}});
    Write("MAIN.TXT", VersionedFile("1.30"));
    inst->personality().cues["A.1111"] = sim::Cue{{"I.1132#"}, 1};
    Start();
    PressOk();
    RunUntilSettled();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(form->SearchHalted);
    EXPECT_EQ(form->SearchSlot, 0);
    EXPECT_FALSE(form->WaitPanel.Visible());
    EXPECT_EQ(Heard(), Cmds{"A.1111"});
}

TEST_F(Requests, AirPressureExchangeLineByLine)
{
    inst->personality().deviceNumber = "28154.000";
    inst->personality().serialNumber = "14180456";
    inst->personality().version = "1.02";
    DeviceCfg d;
    d.nr = "28154";
    Bundle({d});
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    PressOk();
    RunUntilSettled();
    ASSERT_EQ(catcher.codes, std::vector<int>{10043});
    EXPECT_EQ(form->PressureIndex, 36);

    form->HandshakeStep = 9;
    form->Programmed = true; // as after the loader's run
    form->DeviceInfo.FileSwVersion[0] = '\0';
    std::snprintf(form->DeviceInfo.FileSwVersion, 16, "1.30");
    const size_t before = inst->Commands().size();
    form->FinishDownload(false);
    loop.RunUntil([this] { return form->DownloadCompleted; });
    loop.Advance(500);
    const Cmds all = inst->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()),
              (Cmds{"A.1000", "A.6162#947.0", "A.1121", "A.1121"})); // "A.1121" gets no prompt
    EXPECT_EQ(form->PressureIndex, -1);
    EXPECT_FALSE(form->Ports[0]->IsOpen());
    EXPECT_EQ(form->SWStaticText.Caption(), "1.30");
    EXPECT_EQ(form->ApplicationTitle(), "Update [beendet]");
    EXPECT_NE(platform::Cp1252ToUtf8(Log()).find("Trennen Sie das Zudiz 7800 von der Schnittstelle COM 1."),
              std::string::npos);
}

TEST_F(Requests, FinishWithRestartCommand)
{
    Ready();
    form->PressureIndex = -1;
    const uint64_t t0 = loop.ElapsedMs();
    form->FinishDownload(true);
    EXPECT_TRUE(form->DownloadCompleted);
    const uint64_t spent = loop.ElapsedMs() - t0;
    EXPECT_GE(spent, 6000u); // 3000 before, 1000 after the leave command, 2000 after U.606
    EXPECT_LT(spent, 6200u);
    loop.Advance(100);
    const Cmds all = inst->Commands();
    ASSERT_GE(all.size(), 2u);
    // U.606 is written before the port closes; the line still carries it.
    EXPECT_EQ(all[all.size() - 2], "A.1121");
    EXPECT_EQ(all.back(), "U.606");
}

} // namespace
