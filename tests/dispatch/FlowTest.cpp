// Whole updates through the dispatch, the tools and the follow-up, against
// the simulated instrument in virtual time.
#include "FlowFixture.h"

#include "app/Dispatch.h"
#include "app/Texts.h"
#include "platform/SharedLibrary.h"

#include <algorithm>
#include <sstream>

using flowtest::Device;
using flowtest::VersionedFile;

namespace
{

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

int CountOf(const std::vector<std::string>& v, const std::string& s)
{
    return static_cast<int>(std::count(v.begin(), v.end(), s));
}

// The German success text as the log shows it, with ü as the Latin-1 byte 0xFC.
const char* kDoneDe = "Download erfolgreich ausgef\xfchrt !";

// Bundles that update through external loader programs. Each helper writes the configuration, the
// program files and the exit codes of the loader runs.
class CommandPath : public flowtest::Flow
{
  protected:
    // Two tool runs: ProgFile1 first, then ProgFile2.
    void TwoFileBundle(const std::string& codes, int language = 0)
    {
        // codes holds one exit code per line, used by successive loader runs. For example,
        // "2\n0\n0\n" fails the first run and lets the next two succeed.
        Device d;
        d.progFile1 = "BOOT.MOT";
        d.progFile2 = "MAIN.MOT";
        Bundle({d}, language);
        dir.Write("BOOT.MOT", VersionedFile("1.30"));
        dir.Write("MAIN.MOT", VersionedFile("1.30"));
        dir.WriteLoader("HEXLoad_8N1.exe", codes);
        dir.Write("newversion", "1.30");
    }

    // An instrument whose serial number has an air-pressure calibration
    // value (961.7), updated by one tool run of MAIN.MOT.
    void PressureBundle(const std::string& progFile2)
    {
        // nr 28101 matches the device number 28101.000 set below; the single code 0 serves the one
        // loader run.
        Device d;
        d.nr = "28101";
        d.progFile2 = progFile2;
        Bundle({d});
        instrument.personality().deviceNumber = "28101.000";
        instrument.personality().serialNumber = "14111108";
        dir.Write("MAIN.MOT", VersionedFile("1.30"));
        dir.WriteLoader("HEXLoad_8N1.exe", "0\n");
        dir.Write("newversion", "1.30");
    }
};

} // namespace

TEST_F(CommandPath, TwoLoaderRunsEndInSuccess)
{
    TwoFileBundle("0\n0\n");
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Log();
    // One line per loader run, in order, with each argument in brackets.
    EXPECT_EQ(dir.Read("loader.log"), "[BOOT.MOT][-com1][-baudrate38400][-auto][-exit]\n"
                                      "[MAIN.MOT][-com1][-baudrate38400][-auto][-exit]\n");
    EXPECT_TRUE(Has(Log(), kDoneDe)) << Log();
    EXPECT_TRUE(form->FirstToolDone);
    const auto cmds = instrument.Commands();
    // A.1200 is heard once per loader run, so twice here, and A.1111 is the last command heard.
    EXPECT_EQ(CountOf(cmds, "A.1200"), 2);
    EXPECT_EQ(instrument.ClockLines().size(), 1u); // after the second run in start mode 0
    EXPECT_EQ(cmds.back(), "A.1111");
    EXPECT_FALSE(line->HostOpen()); // the download closes the port at its end
    EXPECT_EQ(form->SWStaticText.Caption(), "1.30");
}

TEST_F(CommandPath, EnglishTextsAtTheEnd)
{
    TwoFileBundle("0\n0\n", 1);
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Log();
    EXPECT_TRUE(Has(Log(), "Download successfully completed !\r\n\r\nDisconnect the Zudiz 7800 from the COM 1 port."))
        << Log();
}

TEST_F(CommandPath, UpdaterLibraryTakesTheLoaderProgramsPlace)
{
    // The empty loader.log checked below shows the loader program never ran, while the tool target
    // still counts two runs.
    TwoFileBundle("9\n"); // the program must not run while the library is there
    std::filesystem::create_symlink(TEST_UPDATER_LIB, dir.path / "libVXOR52Updater.so");
    platform::SharedLibrary lib;
    // The library is also loaded here, to configure it and set its record file before Start, and
    // to read its call log afterwards.
    ASSERT_TRUE(lib.Load(dir.Dir() + "libVXOR52Updater.so")) << lib.Error();
    lib.Function<void (*)(int, int, int, int)>("UpdTest_Configure")(1, 1, 1, 1);
    lib.Function<void (*)(const char*, const char*)>("UpdTest_Record")((dir.Dir() + "tool.record").c_str(), "1.30");
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Log();
    // UpdTest_Log writes the library's recorded calls into this 512-byte buffer.
    char calls[512];
    lib.Function<void (*)(char*, int)>("UpdTest_Log")(calls, sizeof calls);
    EXPECT_TRUE(Has(calls, "Program(MAIN.MOT,0)")) << calls;
    EXPECT_TRUE(Has(calls, "Init(1)")) << calls;
    EXPECT_EQ(dir.Read("loader.log"), "");
    EXPECT_EQ(tool->Runs(), 2);
}

TEST_F(CommandPath, FailedRunShowsAbortTextAndOkRetriesTheRightStep)
{
    struct Case {
        const char* codes;
        const char* expectedLog;
    } cases[] = {
        // The first tool fails: OK starts the tool step from the beginning.
        {"2\n0\n0\n", "[BOOT.MOT]\n[BOOT.MOT]\n[MAIN.MOT]\n"},
        // The second fails after the first worked: OK repeats only the second (10030).
        {"0\n2\n0\n", "[BOOT.MOT]\n[MAIN.MOT]\n[MAIN.MOT]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        TwoFileBundle(c.codes);
        Start();
        PressOk();
        RunUntilDoneOrOk();
        // After the failure, OK must be usable again and the abort text with the device name must
        // be in the log; the second OK then runs the retry.
        ASSERT_FALSE(form->DownloadCompleted);
        ASSERT_TRUE(form->OkBitBtn.Enabled());
        EXPECT_TRUE(Has(Log(), "Abbruch Zudiz 7800")) << Log();
        PressOk();
        RunUntilDoneOrOk();
        EXPECT_TRUE(form->DownloadCompleted) << Log();
        // The first argument of each run.
        std::string runs;
        std::istringstream logLines(dir.Read("loader.log"));
        for (std::string l; std::getline(logLines, l);)
            runs += l.substr(0, l.find(']') + 1) + "\n";
        EXPECT_EQ(runs, c.expectedLog);
        // NextCase rebuilds the fixture but keeps the scratch directory, so the old loader.log and
        // tool.record are removed to start the next row from nothing.
        NextCase();
        for (const char* f : {"loader.log", "tool.record"})
            std::filesystem::remove(dir.path / f);
    }
}

TEST_F(CommandPath, AlreadyCurrentAndConfirmedRunsTheToolsAgain)
{
    TwoFileBundle("0\n0\n");
    // The instrument already reports 1.30, the files' version, so the update asks; the scripted
    // Yes runs both tools anyway.
    instrument.personality().version = "1.30";
    dialogs.answers = {platform::IdYes};
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Log();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "1.30"));
    EXPECT_EQ(tool->Runs(), 2);
}

TEST_F(CommandPath, FileListIsSentAfterTheMainProgramAndAirPressureGoesBack)
{
    // MAIN.MOT heads the list as the program, and the three entries after it are the file list, so
    // the receiver gets three files.
    PressureBundle("MAIN.MOT,EMPTY.DAT,B255.DAT,C600.DAT");
    std::string b255(255, '\0'), c600(600, '\0');
    // c600 repeats i * 13 truncated to a byte; b255 counts down from 255 to 1.
    for (size_t i = 0; i < c600.size(); ++i)
        c600[i] = static_cast<char>(i * 13);
    for (size_t i = 0; i < b255.size(); ++i)
        b255[i] = static_cast<char>(255 - i);
    dir.Write("EMPTY.DAT", "");
    dir.Write("B255.DAT", b255);
    dir.Write("C600.DAT", c600);
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Log();
    const auto& files = front.Receiver().Files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(front.Receiver().Order(), "empty.dat;b255.dat;c600.dat;");
    EXPECT_EQ(files.at("empty.dat"), "");
    EXPECT_EQ(files.at("b255.dat"), b255);
    EXPECT_EQ(files.at("c600.dat"), c600);
    // The calibration value of this serial number went back before the end.
    EXPECT_EQ(instrument.PressureLines(), std::vector<std::string>{"A.6162#961.7"});
}

// An instrument that goes silent during the air-pressure exchange: the
// download fails after the time-out instead of waiting for ever.
TEST_F(CommandPath, SilentInstrumentDuringAirPressureIsAFailure)
{
    PressureBundle("MAIN.MOT");
    // An empty cue leaves the command heard but unanswered.
    instrument.personality().cues["A.6162#961.7"] = sim::Cue{}; // heard, never answered
    Start();
    PressOk();
    RunUntilDoneOrOk();
    EXPECT_FALSE(form->DownloadCompleted) << Log();
    EXPECT_TRUE(form->OkBitBtn.Enabled());
    const std::vector<std::string> heard = instrument.Commands();
    // The command is sent exactly once: the update waits out its time-out and does not repeat it.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "A.6162#961.7"), 1);
    EXPECT_TRUE(Has(Log(), TxtPressureSilent[0])) << Log();
}

TEST_F(CommandPath, UnknownFileTypeIsAFailedIdentification)
{
    Device d;
    Bundle({d});
    dir.Write("MAIN.MOT", VersionedFile("1.30"));
    Start();
    // FileType is set directly on the form after Start, in place of what the bundle's MAIN.MOT
    // gave.
    form->FileType = 6;
    EXPECT_FALSE(form->PostStartCode());
    EXPECT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_TRUE(Has(Log(), "Dateityp 6")) << Log();
    // StartCodeFor gives 10052 for type 4, and 0 for 5 and for -1.
    EXPECT_EQ(StartCodeFor(4), 10052);
    EXPECT_EQ(StartCodeFor(5), 0);
    EXPECT_EQ(StartCodeFor(-1), 0);
}

TEST_F(CommandPath, MenuFlowRunsTheToolOnTheDefinitionFileAndSearchesAgain)
{
    Device d;
    d.progDefFile = "DEF780.MOT";
    Bundle({d});
    dir.Write("MAIN.MOT", VersionedFile("1.30"));
    dir.Write("DEF780.MOT", VersionedFile("1.30"));
    dir.WriteLoader("HEXLoad_8N1.exe", "0\n");
    dir.Write("newversion", "1.30");
    Start();
    // The menu entry runs the tool on ProgDefFile instead of ProgFile2, as loader.log shows below.
    ASSERT_TRUE(form->DevMulti780x.Click());
    // After the tool the new search finds the instrument current; No ends it.
    RunUntilDoneOrOk();
    EXPECT_EQ(dir.Read("loader.log"), "[DEF780.MOT][-com1][-baudrate38400][-auto][-exit]\n");
    EXPECT_TRUE(form->FirstToolDone);
    EXPECT_FALSE(form->TG780xProgramming.Enabled());
    EXPECT_GE(CountOf(instrument.Commands(), "A.2001"), 1); // the second search identified it
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_TRUE(Has(dialogs.boxes.back().text, "1.30")) << dialogs.boxes.back().text;
}

TEST_F(CommandPath, InstrumentInItsLoaderStartsTheToolFlowWhenItsFrameFits)
{
    struct Case {
        const char* frame;
        bool accepted;
    } cases[] = {{"V24LOADER 780x", true}, {"V24LOADER 999", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Device d;
        d.progDefFile = "DEF780.MOT";
        d.bootLoadKenn = "780x";
        Bundle({d});
        dir.Write("MAIN.MOT", VersionedFile("1.30"));
        dir.Write("DEF780.MOT", VersionedFile("1.30"));
        dir.WriteLoader("HEXLoad_8N1.exe", "0\n");
        dir.Write("newversion", "1.30");
        for (const char* f : {"loader.log", "tool.record"})
            std::filesystem::remove(dir.path / f);
        // An accepted row's tool run leaves the instrument current, so each row restores 1.20 and
        // clears the boxes and logs first.
        instrument.personality().version = "1.20";
        dialogs.boxes.clear();
        Start();
        // What the answer parser posts for a loader's identification frame.
        PostCommand(form->Events, 10042, c.frame);
        form->ProcessEvents();
        // 20000 ms of virtual time lets the flow started by the frame run on without a done-or-OK
        // predicate.
        loop.Advance(20000);
        EXPECT_EQ(dir.Read("loader.log"), c.accepted ? "[DEF780.MOT][-com1][-baudrate38400][-auto][-exit]\n" : "");
        // Refused: the wrong-device box; accepted: the new search finds the
        // instrument current and asks.
        ASSERT_FALSE(dialogs.boxes.empty());
        EXPECT_TRUE(Has(dialogs.boxes[0].text, c.accepted ? "1.30" : "Falsches Ger\xe4t")) << dialogs.boxes[0].text;
        EXPECT_FALSE(form->TG780xProgramming.Enabled()); // stays off after the flow
        // Torn down by hand instead of through NextCase, so SetUp does not run again and the
        // directory and personality carry over to the next row.
        form.reset();
        platform::UnregisterSimulatedPort(kPath);
        tool.reset();
    }
}

TEST_F(CommandPath, HexFileGoesThroughThePic32LoaderAfterTheFixedCommand)
{
    Device d;
    d.progFile2 = "MAIN.HEX"; // FileType 3
    Bundle({d});
    dir.Write("MAIN.HEX", VersionedFile("1.30"));
    dir.WriteLoader("PIC32_Serial_Bootloader.exe", "0\n");
    dir.Write("newversion", "1.30");
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    // The PIC32 loader takes the file with -f and its options in its own form, in a single run.
    EXPECT_EQ(dir.Read("loader.log"), "[-fMAIN.HEX][-c1][-b7][-a]\n");
    const auto cmds = instrument.Commands();
    // A.1200 is heard once, for the single loader run.
    EXPECT_EQ(CountOf(cmds, "A.1200"), 1);
    EXPECT_TRUE(instrument.ClockLines().empty()); // the clock follows a second run only for FileType 0
}
