// The search and the identification dialogue in virtual time against the
// simulated inst->
#include "SearchFixture.h"

#include "app/Texts.h"

using namespace searchtest;
using Cmds = std::vector<std::string>;

namespace
{

// Commands the simulated instrument hears in one complete identification when its start command is
// the default one; several tests compare Heard() with this list, or with a prefix plus this list,
// so any added or reordered step in the search dialogue shows up here first.
const Cmds kFullDialogue = {"A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001"};

TEST_F(SearchFlow, FoundAtTheSecondRateOnTheSecondPort)
{
    // A port that never answers is placed first, so the search must give up on port index 0 and
    // find the instrument at index 1, which ComIndex 1 and the "Com2" status text confirm.
    Silent silent;
    inst->personality().baud = 9600;
    Ports({&silent, inst.get()});
    // Baud list "2,3" means 4800 is tried before 9600, so the instrument set to 9600 is met at the
    // second rate, as the test name says.
    Bundle({DeviceCfg{}}, "2,3");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    PressOk();
    RunUntilSettled();

    // The test treats exactly one recorded code as the download having been started.
    EXPECT_EQ(catcher.codes, std::vector<int>{10043});
    // The full dialogue is heard only once, although the silent port and the first rate were tried
    // first.
    EXPECT_EQ(Heard(), kFullDialogue);
    EXPECT_EQ(form->ComIndex, 1);
    EXPECT_EQ(form->UpdateStatusBar[1].Text(), "Com2");
    EXPECT_FALSE(form->Ports[0]->IsOpen());
    EXPECT_TRUE(form->Ports[1]->IsOpen());
    EXPECT_STREQ(form->DeviceInfo.PcbNumber, "22074.001");
    EXPECT_STREQ(form->DeviceInfo.SerialNumber, "12345678");
    EXPECT_EQ(form->DeviceInfo.DeviceVersion, 1200);
    // Versions become integers in thousandths: "1.20" from the instrument gives 1200 and the
    // "1.30" marker in MAIN.TXT gives 1300.
    EXPECT_EQ(form->DeviceInfo.FileVersion, 1300);
    EXPECT_EQ(form->FileType, 1);
    EXPECT_EQ(form->NameStaticText.Caption(), "21050.000  [Zudiz 7800]");
    EXPECT_EQ(form->UpdateStatusBar[3].Text(), "Version 1.30");
    EXPECT_EQ(form->DeviceInfo.FlashErase2, 512);
    EXPECT_EQ(form->DeviceInfo.FlashErase3, 512);
}

TEST_F(SearchFlow, DialogueVariants)
{
    struct Case {
        const char* name;
        // With "2" the dialogue starts at "A.1000"; with "1" it starts at "A.1111", as the heard
        // lists below show.
        std::string startCmd;  // DevStartCmd digit
        std::string exception; // Update.ini Exception
        std::string instrumentStart;
        std::string version;
        Cmds heard;
        const char* swVersion;
        const char* serial;
        int32_t deviceVersion;
    } cases[] = {
        // StartMode 1: its start command already is "A.1000".
        {"start mode 1",
         "2",
         "",
         "A.1000",
         "1.20",
         {"A.1000", "A.2003", "A.2000", "A.2001", "A.4001"},
         "1.20",
         "12345678",
         1200},
        {"no version test",
         "1",
         "x NOVERSIONTEST y",
         "A.1111",
         "1.20",
         {"A.1111", "A.1000", "A.2003", "A.2000", "A.4001"},
         "1.00",
         "12345678",
         0},
        // Old firmware without a serial-number command.
        {"version 0.05",
         "1",
         "",
         "A.1111",
         "0.05",
         {"A.1111", "A.1000", "A.2003", "A.2000", "A.2001"},
         "0.05",
         " ",
         50},
    };
    // Each case gives the instrument one start command and version and checks which commands it
    // heard and what DeviceInfo kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        inst->personality().deviceNumber = "21050.000";
        inst->personality().baud = 4800;
        inst->personality().startCommand = c.instrumentStart;
        inst->personality().version = c.version;
        DeviceCfg d;
        d.startCmd = c.startCmd;
        // The third argument is the Exception entry; a NOVERSIONTEST word inside it drops "A.2001"
        // from the dialogue and leaves SwVersion at "1.00" with DeviceVersion 0.
        Bundle({d}, "2", c.exception);
        Write("MAIN.TXT", VersionedFile("1.30"));
        Start();
        PressOk();
        RunUntilSettled();
        EXPECT_EQ(catcher.codes, std::vector<int>{10043});
        EXPECT_EQ(Heard(), c.heard);
        EXPECT_STREQ(form->DeviceInfo.SwVersion, c.swVersion);
        EXPECT_STREQ(form->DeviceInfo.SerialNumber, c.serial);
        // Version "0.05" yields 50, and with no serial-number command the serial stays a single
        // blank.
        EXPECT_EQ(form->DeviceInfo.DeviceVersion, c.deviceVersion);
    }
}

TEST_F(SearchFlow, SensorAnswersWithCommas)
{
    // StartMode 3: the instrument answers for the meter and its sensor.
    inst->personality().startCommand = "A.1111";
    // Each answer holds two comma-separated fields, and the expectations below show the second
    // one, the sensor's, is kept.
    inst->personality().deviceNumber = "21050.000,23045.001";
    inst->personality().pcbNumber = "22074.001,23045.002";
    inst->personality().version = "1.20,2.05";
    inst->personality().serialNumber = "111,222";
    DeviceCfg meter;
    DeviceCfg sensor;
    // Start command "4" on the second configuration is what lets the comma answers be split this
    // way.
    sensor.startCmd = "4";
    sensor.nr = "23045.002"; // the variant the PCB number gives
    sensor.nrDef = "23045";
    sensor.name = "Sensor";
    sensor.progFile2 = "SENSOR.TXT";
    Bundle({meter, sensor});
    Write("MAIN.TXT", VersionedFile("1.30"));
    Write("SENSOR.TXT", VersionedFile("2.10"));
    Start();
    PressOk();
    RunUntilSettled();

    EXPECT_EQ(catcher.codes, std::vector<int>{10043});
    const TDeviceInfo& info = form->DeviceInfo;
    // The sensor part, with the variant digits from its PCB number.
    EXPECT_STREQ(info.DeviceNumber, "23045.002");
    EXPECT_STREQ(info.PcbNumber, "23045.002");
    EXPECT_STREQ(info.SwVersion, "2.05");
    EXPECT_STREQ(info.SerialNumber, "222");
    // "2.05" becomes 2050 and is compared with 2100 from the "2.10" marker in SENSOR.TXT, so the
    // sensor is older and the download goes ahead.
    EXPECT_EQ(info.DeviceVersion, 2050); // the sensor's version is the one compared
    EXPECT_EQ(info.DeviceVersion2, 0);
    EXPECT_EQ(info.FileVersion, 2100);
    EXPECT_STREQ(info.ProgFile2, "SENSOR.TXT");
    EXPECT_EQ(form->StartMode, 2);
    EXPECT_EQ(form->SensorMode, 1);
    // The command that follows identification in this mode, kept with its line ending.
    EXPECT_STREQ(form->NextCommand, "A.1230\r\n");
}

// Each case sets the instrument's device number and version against a 1.30 file and checks whether
// the download starts, which box and log text appear, and what is left after a refusal.
TEST_F(SearchFlow, Decisions)
{
    struct Case {
        const char* name;
        std::string deviceNumber;
        std::string version;
        std::deque<int> answers;
        bool started;
        const char* box; // first box text
        const char* log; // a log text that must appear ("" for none)
    } cases[] = {
        {"older", "21050.000", "1.20", {}, true, nullptr, ""},
        {"newer",
         "21050.000",
         "1.40",
         {},
         false,
         "keine gültige Software-Version !!",
         "Die Software-Version1.40 in Ihrem Gerät ist aktueller als die, die das Downloadprogramm anbietet."},
        {"current, Yes",
         "21050.000",
         "1.30",
         {platform::IdYes},
         true,
         "Die aktuelle Software-Version1.30 ist schon im Gerät.\r\nWollen Sie trotzdem den Download fortsetzen ?",
         ""},
        {"current, No",
         "21050.000",
         "1.30",
         {platform::IdNo},
         false,
         "Die aktuelle Software-Version1.30 ist schon im Gerät.\r\nWollen Sie trotzdem den Download fortsetzen ?",
         ""},
        {"wrong device",
         "99999.000",
         "1.20",
         {},
         false,
         "Falsches Gerät angeschlossen !!",
         "Der Download ist für ein Zudiz 7800, Rur 7800 !\r\nSie haben ein falsches Gerät angeschlossen oder "
         "verwenden ein falsches Downloadprogramm."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        inst->personality().deviceNumber = c.deviceNumber;
        inst->personality().version = c.version;
        inst->personality().baud = 4800;
        // Three configurations; the wrong-device text below names two device names for them.
        DeviceCfg zudiz, rur, again;
        rur.nr = "21060";
        rur.name = "Rur 7800";
        again.nr = "21070";
        Bundle({zudiz, rur, again});
        Write("MAIN.TXT", VersionedFile("1.30"));
        // Answers are taken from this queue when a question box is shown; only the "current" cases
        // ask one.
        dialogs.answers = c.answers;
        Start();
        PressOk();
        RunUntilSettled();
        EXPECT_EQ(!catcher.codes.empty(), c.started);
        if (c.box) {
            ASSERT_FALSE(dialogs.boxes.empty());
            // Box texts are held in CP-1252, so they are converted to UTF-8 before comparing with
            // the literals in this file.
            EXPECT_EQ(platform::Cp1252ToUtf8(dialogs.boxes[0].text), c.box);
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
        }
        if (*c.log) {
            EXPECT_NE(platform::Cp1252ToUtf8(Log()).find(c.log), std::string::npos) << Log();
        }
        // Extra time so the closing steps after a refusal have run before the checks below.
        loop.Advance(200);
        if (!c.started) {
            // Refused: OK usable again, the instrument told to leave (FileType 1).
            EXPECT_TRUE(form->OkBitBtn.Enabled());
            // A refusal ends with "A.1121" sent to the instrument.
            EXPECT_EQ(Heard().back(), "A.1121");
            EXPECT_EQ(form->NameStaticText.Caption(), "");
        }
        // UpdateWanted is true only when the single question was answered Yes.
        EXPECT_EQ(form->UpdateWanted, c.answers.size() == 1 && c.answers[0] == platform::IdYes);
    }
}

TEST_F(SearchFlow, FramingErrorAdvancesOnceThenTheRateIsRepeated)
{
    inst->personality().baud = 9600;
    // Silent to the first start command at the right rate.
    inst->personality().cues["A.1111"] = sim::Cue{{}, 1};
    // Rates 4800, 9600 and 19200; the instrument listens only at 9600.
    Bundle({DeviceCfg{}}, "2,3,4");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    PressOk();
    // A burst of errors during the 4800 attempt: the second arrives in the
    // pause after the first and advances nothing.
    loop.ScheduleIn(100, [this] { lines[0]->InjectLineErrors(platform::kLineFraming); });
    // Second error, 200 ms after the first, falls into the pause that follows the first one and
    // must not move the rate on again.
    loop.ScheduleIn(300, [this] { lines[0]->InjectLineErrors(platform::kLineFraming); });
    RunUntilSettled();

    EXPECT_EQ(catcher.codes, std::vector<int>{10043});
    EXPECT_TRUE(form->FrameErrorSeen);
    // BaudIndex 1 is 9600; the first "A.1111" went unanswered there and the second succeeded, so
    // 19200 was never reached.
    EXPECT_EQ(form->BaudIndex, 1); // 9600 tried twice, 19200 never
    // The unanswered "A.1111" followed by the complete dialogue.
    Cmds expected = {"A.1111"};
    expected.insert(expected.end(), kFullDialogue.begin(), kFullDialogue.end());
    EXPECT_EQ(Heard(), expected);
}

TEST_F(SearchFlow, AfterAFramingErrorTheSearchStillEnds)
{
    Silent silent;
    Ports({&silent});
    Bundle({DeviceCfg{}}, "2,3");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    PressOk();
    loop.ScheduleIn(100, [this] { lines[0]->InjectLineErrors(platform::kLineFraming); });
    // Runs until a box appears, with a 600000 ms limit, so a search that never ends fails the test
    // instead of hanging.
    loop.RunUntil([this] { return !dialogs.boxes.empty(); }, 600000);
    EXPECT_EQ(dialogs.boxes[0].text, TxtNoDevice[0]);
}

TEST_F(SearchFlow, FailedSearchesRestartOnceThenEndTheProgram)
{
    Silent silent;
    Ports({&silent});
    // FileType 1 and an abort text of three lines: the hint box.
    Bundle({DeviceCfg{}}, "3", "", "Abbruch\\rGerät einschalten\\rDanach Ok");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    uint32_t hintBaud = 0;
    // Records the host's rate while the hint box is shown, before the search starts.
    dialogs.onShow = [&](const Box& b) {
        if (b.caption == "Info")
            hintBaud = lines[0]->HostSettings().baud;
    };
    const uint64_t t0 = loop.ElapsedMs();
    PressOk();
    loop.RunUntil([this] { return form->Terminated; }, 3600000);

    // Hint, no-device error, hint again, then the final abort box: two searches, after which the
    // program ends.
    ASSERT_EQ(dialogs.boxes.size(), 4u);
    EXPECT_EQ(dialogs.boxes[0].text, platform::Utf8ToCp1252("Gerät einschalten\r\n") + TxtConfirmOk[0]);
    EXPECT_EQ(dialogs.boxes[0].icon, platform::MsgIcon::Information);
    EXPECT_EQ(dialogs.boxes[1].text, TxtNoDevice[0]);
    EXPECT_EQ(dialogs.boxes[1].caption, "Fehler");
    EXPECT_EQ(dialogs.boxes[2].text, dialogs.boxes[0].text); // the failed search cleared HintShown
    EXPECT_EQ(dialogs.boxes[3].text, platform::Utf8ToCp1252("Kein Gerät gefunden !!\r\nProgramm wird abgebrochen !!"));
    // Rate list "3" means 9600, and the hint is already shown at that rate.
    EXPECT_EQ(hintBaud, 9600u);
    // Each search: one rate, then two probes, one time-out period each.
    EXPECT_NEAR(static_cast<double>(loop.ElapsedMs() - t0), 2 * 3 * 6000.0, 4000.0);
    const std::vector<uint8_t>& sent = lines[0]->HostSent();
    const std::string bytes(sent.begin(), sent.end());
    // Besides text commands the host also sent these probe bytes to the silent port during the
    // search.
    EXPECT_NE(bytes.find("\x80"), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\x85\x01\x00\x1A", 4)), std::string::npos);
    EXPECT_TRUE(form->TG780xProgramming.Enabled());
}

TEST_F(SearchFlow, HintClosesAndReopensThePortsWhenConfigured)
{
    Silent silent;
    Ports({&silent});
    DeviceCfg d;
    // Per the inline note, this digit asks for the ports to be closed while the hint box is shown.
    d.startCmd = "7"; // ClosePortsForHint, StartMode 0
    Bundle({d}, "3", "", "A\\rB\\rC");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    bool closedDuringBox = false;
    dialogs.onShow = [&](const Box& b) {
        // Both the program's port and the host end of the simulated line must be closed while the
        // box is open.
        if (b.caption == "Info")
            closedDuringBox = !form->Ports[0]->IsOpen() && !lines[0]->HostOpen();
    };
    PressOk();
    loop.RunUntil([this] { return dialogs.boxes.size() >= 1; });
    EXPECT_TRUE(closedDuringBox);
    EXPECT_TRUE(form->Ports[0]->IsOpen());
    // After the box the port is open again at 9600, even parity, one stop bit, the search's own
    // settings for rate "3".
    EXPECT_EQ(lines[0]->HostSettings().baud, 9600u);
    EXPECT_EQ(lines[0]->HostSettings().parity, 'E');
    EXPECT_EQ(lines[0]->HostSettings().stopBits, 1);
}

TEST_F(SearchFlow, AnInstrumentThatFallsSilentIsATransmitError)
{
    // The zero in the cue stops the instrument answering the version request, after which the
    // dialogue cannot go on.
    inst->personality().cues["A.2001"] = sim::Cue{{}, 0}; // never answers the version
    Bundle({DeviceCfg{}}, "2");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    PressOk();
    loop.RunUntil([this] { return form->Terminated; }, 3600000);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, TxtTransmitError[0]);
    // The transmit error is asked as a Yes/No question.
    EXPECT_EQ(dialogs.boxes.back().buttons, platform::MsgButtons::YesNo);
}

TEST_F(SearchFlow, BootloaderSigns)
{
    struct Case {
        const char* name;
        std::string progFile2;
        std::string startCmd;
        // Line settings the responder listens on: the frame case at 38400 8N1, the acknowledge
        // case at 9600 8E1.
        platform::SimLineSettings settings;
        std::string probe;
        std::string reply;
    } cases[] = {
        {"frame",
         "MAIN.MOT",
         "1",
         {38400, 'N', 8, 1},
         std::string("\x68\x00\x00\x68\x00\x00\x00\x00\x16", 9),
         sim::BootFrame("h00h", "780x-BL V2")},
        {"acknowledge", "MAIN.TXT", "7", {9600, 'E', 8, 1}, "\x80", "\x90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        // Answers only the one probe given, and only when the host uses these settings.
        sim::ProbeResponder loader(c.settings, {{c.probe, c.reply}});
        Ports({&loader});
        DeviceCfg d;
        d.progFile2 = c.progFile2;
        d.startCmd = c.startCmd;
        Bundle({d}, "2", "", "A\\rB\\rC");
        Write(c.progFile2, VersionedFile("1.30"));
        Start();
        PressOk();
        // Stops either when the loader is recognised or when the program ends, so a miss still
        // ends the loop.
        loop.RunUntil([this] { return form->BootloaderSeen || form->Terminated; }, 600000);
        EXPECT_TRUE(form->BootloaderSeen);
        EXPECT_EQ(form->ComIndex, 0);
        EXPECT_EQ(form->SearchSlot, 0);
        // A single reply byte sets LabVariant to its value; the frame reply instead fills
        // BootLoaderId.
        if (c.reply == "\x90") {
            EXPECT_EQ(form->LabVariant, 0x90);
        } else {
            EXPECT_STREQ(form->DeviceInfo.BootLoaderId, "780x-BL V2");
        }
    }
}

// Nothing but prompts, or nothing but noise, never ends in the success text:
// the instrument was neither identified nor programmed.
TEST_F(SearchFlow, PromptsAndNoiseNeverCompleteADownload)
{
    struct Case {
        const char* name;
        bool promptsOnly;
        uint32_t noiseMs;
        std::string baud;
    } cases[] = {
        {"prompts only, one rate", true, 0, "2"},
        {"prompts only, the same rate twice", true, 0, "2,2"},
        {"noise only", false, 20, "2,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        inst->personality().promptsOnly = c.promptsOnly;
        inst->personality().noiseMs = c.noiseMs;
        // Fixed seed for the simulated instrument in each case.
        inst->personality().seed = 99;
        if (c.noiseMs)
            inst->personality().startCommand = "never heard";
        Bundle({DeviceCfg{}}, c.baud);
        Write("MAIN.TXT", VersionedFile("1.30"));
        // Enough Yes answers that no question can stop the run early, so a completion could only
        // come from the line data.
        dialogs.answers.assign(20, platform::IdYes); // every question answered Yes
        Start(false);
        PressOk();
        // A StuckLoopError from the loop is swallowed so that the checks below still run.
        try {
            loop.RunUntil([this] { return form->Terminated || form->DownloadCompleted; }, 20 * 60000);
        } catch (const platform::StuckLoopError&) {
        }
        EXPECT_FALSE(form->DownloadCompleted);
        EXPECT_EQ(Log().find(TxtDownloadDone[0]), std::string::npos) << Log();
        if (c.promptsOnly) {
            EXPECT_FALSE(form->Identified);
        }
    }
}

TEST_F(SearchFlow, AnInstrumentThatAsksForAPauseIsStillTimedOut)
{
    // It asks for a pause and then says nothing more.
    inst->personality().cues["A.1111"] = sim::Cue{{"I.1131#2000"}, 0};
    Bundle({DeviceCfg{}}, "2");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    PressOk();
    loop.RunUntil([this] { return !dialogs.boxes.empty(); }, 600000);
    // The pause request does not keep the search waiting forever: it still ends in the no-device
    // box.
    EXPECT_EQ(dialogs.boxes[0].text, TxtNoDevice[0]);
}

TEST_F(SearchFlow, FramingErrorInsideARateChangeSkipsNoRate)
{
    // The instrument at the second rate; the error comes while the first
    // rate is being set up (its wait with messages processed).
    inst->personality().baud = 9600;
    Bundle({DeviceCfg{}}, "2,3,4");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    // OK returns once the first start command is out: 700 ms lie inside.
    loop.ScheduleIn(700, [this] { lines[0]->InjectLineErrors(platform::kLineFraming); });
    PressOk();
    RunUntilSettled();
    EXPECT_EQ(catcher.codes, std::vector<int>{10043});
    EXPECT_EQ(form->BaudIndex, 1);
    // The full dialogue heard exactly once shows the search moved to 9600 and stayed there.
    EXPECT_EQ(Heard(), kFullDialogue); // once at 9600: the rate was not left behind
}

TEST_F(SearchFlow, ProbeGoesOutWithTheLoadersParityAndTheNextSearchGetsItsOwnBack)
{
    // Records the host's settings whenever a byte arrives.
    struct Recorder : platform::SimDevice {
        platform::SimLineEnd* line = nullptr;
        std::vector<std::pair<uint8_t, platform::SimLineSettings>> heard;
        void Attach(platform::SimLineEnd* l) override
        {
            line = l;
            // The device listens at 4800, no parity, so only the normal search can reach it.
            line->SetDeviceSettings({4800, 'N', 8, 1});
        }
        void OnReceive(const uint8_t* data, size_t n) override
        {
            for (size_t i = 0; i < n; ++i)
                heard.emplace_back(data[i], line->HostSettings());
        }
    } recorder;
    Ports({&recorder});
    Bundle({DeviceCfg{}}, "2"); // FileType 1, no hint box (one-line abort text)
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    PressOk();
    // First no-device box means the first search has ended.
    loop.RunUntil([this] { return dialogs.boxes.size() >= 1; }, 600000); // the first search failed
    // Waits for the end of a line sent by the next search, at most 10000 ms.
    loop.RunUntil([&] { return !recorder.heard.empty() && recorder.heard.back().first == '\n'; }, 10000);
    bool probeSeen = false;
    for (const auto& [byte, host] : recorder.heard)
        if (host.baud == 9600) {
            probeSeen = true;
            EXPECT_EQ(host.parity, 'E');
            EXPECT_EQ(host.stopBits, 1);
        }
    EXPECT_TRUE(probeSeen);
    // The second search speaks to the instrument as before.
    EXPECT_EQ(recorder.heard.back().second.baud, 4800u);
    EXPECT_EQ(recorder.heard.back().second.parity, 'N');
}

TEST_F(SearchFlow, RefusedInstrumentInItsLoaderGivesOkBack)
{
    sim::ProbeResponder loader({38400, 'N', 8, 1}, {{std::string("\x68\x00\x00\x68\x00\x00\x00\x00\x16", 9),
                                                     sim::BootFrame("h00h", "V24LOADER 999")}});
    Ports({&loader});
    DeviceCfg d;
    d.progFile2 = "MAIN.MOT";
    // Required loader text that the reply "V24LOADER 999" does not contain, so the instrument is
    // refused.
    d.bootLoadKenn = "780x";
    Bundle({d}, "2");
    Write("MAIN.MOT", VersionedFile("1.30"));
    Start(false);
    PressOk();
    loop.RunUntil([this] { return form->BootloaderSeen; }, 600000);
    // Gives the refusal time to show its box and re-enable OK.
    loop.Advance(2000);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_TRUE(form->Idle()); // the console ends waiting for the user
}

TEST_F(SearchFlow, AnswersInPiecesWithAQInTheSerialNumber)
{
    // Answers arrive split into pieces, seeded by the value below.
    inst->personality().splitLines = true;
    inst->personality().seed = 5;
    inst->personality().serialNumber = "Q12Q345678";
    Bundle({DeviceCfg{}}, "2");
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    PressOk();
    RunUntilSettled();
    EXPECT_EQ(catcher.codes, std::vector<int>{10043});
    EXPECT_STREQ(form->DeviceInfo.SerialNumber, "Q12Q345678");
    // A 'Q' inside an answer line does not start the Lab flow; LabVariant stays 0 and no loader is
    // seen.
    EXPECT_EQ(form->LabVariant, 0); // no Lab flow from the Q inside the line
    EXPECT_FALSE(form->BootloaderSeen);
}

} // namespace
