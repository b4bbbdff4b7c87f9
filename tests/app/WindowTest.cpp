/*
 * Drives a started update window through its visible behaviour: placeholder expansion, progress
 * display and hidden key modes. It also covers timers, the OK, version, help and file actions,
 * language switching with Update.ini rewriting, and closing. The Window fixture writes the
 * standard bundle and starts the form in SetUp, so each test begins with a German form, one device
 * and a simulated COM1. Tests needing other files or ports reset form_ and call Start() again.
 * Message boxes, file dialogs and port traffic are observed through the fixture's recording
 * dialogs and simulated ports.
 */
#include "WindowFixture.h"

#include "app/Texts.h"
#include "events/Timer.h"

#include <cstring>
#include <unistd.h>

using windowtest::Bundle;

namespace
{

// Sets the device name that NAME expands to.
void SetName(TUpdateForm& f, const char* name)
{
    std::strcpy(f.DeviceInfo.DeviceName, name);
}

} // namespace

class Window : public Bundle
{
  protected:
    void SetUp() override
    {
        Bundle::SetUp();
        Standard();
        Start();
    }
    TUpdateForm& F() { return *form_; }
};

TEST_F(Window, PlaceholdersAreExpanded)
{
    struct Case {
        int language;
        const char* name;
        const char* progFile2;
        int com;
        const char* in;
        const char* out;
    } cases[] = {
        {0, "Rur 780x", "", 4, "NAME COM X\\rWort", "Rur 780x COM 4\r\nWort"},
        {0, "", "", 1, "NAME", "Ger\xE4t"},
        {1, "", "", 1, "NAME", "device"},
        {0, "x", "A_DATEI.MOT", 3, "DATEI und DATEI", "A_DATEI.MOT und A_DATEI.MOT"}, // no endless loop
        {0, "NAME NAME", "", 12, "NAME; COM X, COM X", "NAME NAME; COM 12, COM 12"},
        {0, "x", "", 2, "COM Y \\r\\n", "COM Y \r\n\\n"},
    };
    // All cases share one form, and each case sets every field used. An empty name falls back to
    // the language's default name. DATEI inside the inserted file name is not expanded again, nor
    // is NAME inside the name. Backslash-r becomes CR LF, while backslash-n and "COM Y" stay as
    // written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        F().Language = c.language;
        SetName(F(), c.name);
        std::strcpy(F().DeviceInfo.ProgFile2, c.progFile2);
        // ComNumber fills "COM X": 12 gives "COM 12".
        F().ComNumber = c.com;
        EXPECT_EQ(F().ReplacePlaceholders(std::string(c.in)), c.out);
    }
}

TEST_F(Window, PlaceholdersInAFixedBufferAreCutToItsSize)
{
    SetName(F(), "A long device name");
    // Twelve bytes: the 18-character name is cut to 11 characters plus the NUL.
    char buf[12] = "NAME!";
    EXPECT_STREQ(F().ReplacePlaceholders(buf, sizeof buf), "A long devi");
}

TEST_F(Window, ProgressShowsPercentInPanelAndTitle)
{
    struct Step {
        int kind, value;
    };
    struct Case {
        int language;
        std::vector<Step> steps;
        const char* panel;
        const char* title;
        int position;
    } cases[] = {
        {0, {{2, 200}, {3, 50}}, " 25.0 %", "Update [ 25.0 %]", 50},
        {0, {{23, 0}}, " 5.0 %", "Update [ 5.0 %]", 0},
        {0, {{23, 100}}, " 100.0 %", "Update [ 100.0 %]", 0},
        {0, {{10, 150}}, " 100.0 %", "Update [ 100.0 %]", 0},
        {0, {{10, 50}, {10, -1}}, "", "Update", 0},
        {1, {{22, -1000}}, "Update [ready]", "Update [ready]", 0},
        {0, {{22, -1000}}, "Update [beendet]", "Update [beendet]", 0},
        {0, {{0, 30}, {20, 5}, {2, 40}, {20, 100}}, "", "Update", 40}, // the bar stops at its maximum
        {0, {{2, 0}, {3, 5}}, " 0.0 %", "Update [ 0.0 %]", 0},         // no division by zero
        {0, {{99, 5}}, "", "Update", 0},
    };
    for (const Case& c : cases) {
        F().Language = c.language;
        // These three calls put bar and text back to one state before each case, so cases do not
        // depend on each other.
        F().Progress(0, 0);
        F().Progress(2, 40);
        F().ProgressText("", -1);
        for (const Step& s : c.steps)
            F().Progress(s.kind, s.value);
        SCOPED_TRACE(c.panel);
        EXPECT_EQ(F().UpdateStatusBar[4].Text(), c.panel);
        EXPECT_EQ(F().ApplicationTitle(), c.title);
        EXPECT_EQ(F().WaitProgressBar.Position(), c.position);
    }
    // One decimal with a leading space: 12.345 is shown as " 12.3 %".
    EXPECT_EQ(F().ProgressText("", 12.345), " 12.3 %");
}

TEST_F(Window, TraceLineOnlyInDebugMode)
{
    SetName(F(), "Rur");
    int before = F().UpdateMemo.Lines.Count();
    F().TraceLine("A.1000 NAME");
    EXPECT_EQ(F().UpdateMemo.Lines.Count(), before);
    // Ctrl+F1 switches debug mode on; before that, TraceLine added nothing.
    F().KeyUp(ui::VK_F1, ui::ssCtrl);
    F().TraceLine("A.1000 NAME");
    ASSERT_EQ(F().UpdateMemo.Lines.Count(), before + 1);
    // NAME is expanded in trace lines too.
    EXPECT_EQ(F().UpdateMemo.Lines[before], "A.1000 Rur");
}

TEST_F(Window, HiddenKeysToggleTheirModes)
{
    struct Case {
        int key;
        unsigned shift;
        const char* info;
        bool infoVisible;
    } cases[] = {
        {ui::VK_F1, ui::ssCtrl, "Debug-Mode", true},
        {ui::VK_F1, ui::ssCtrl | ui::ssAlt, "Debug-Mode", false}, // further modifiers do not matter
        {ui::VK_F10, ui::ssCtrl | ui::ssAlt, "Software Vers. ignorieren", true},
        {ui::VK_F10, ui::ssCtrl | ui::ssAlt, "Software Vers. ignorieren", false},
        {ui::VK_F10, ui::ssCtrl, "Software Vers. ignorieren", false}, // Alt missing: nothing
        {ui::VK_F12, ui::ssCtrl | ui::ssAlt | ui::ssShift,
         "beliebige Datei \xF6"
         "ffnen",
         true},
    };
    // The cases run in order on one form and each key toggles, so each expectation depends on the
    // cases before it: debug goes on then off, and version ignoring goes on then off.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        F().KeyUp(c.key, c.shift);
        EXPECT_EQ(F().InfoStaticText.Caption(), c.info);
        EXPECT_EQ(F().InfoStaticText.Visible(), c.infoVisible);
    }
    // After the sequence only the any-file mode is on, and it shows the LoadProgFile menu.
    EXPECT_FALSE(F().DebugMode);
    EXPECT_TRUE(F().VersionCheck);
    EXPECT_TRUE(F().AnyFile);
    EXPECT_TRUE(F().LoadProgFile.Visible());
}

TEST_F(Window, OkDisablesTheLanguageMenuAndPostsKey13)
{
    struct Probe {
        int keys = 0;
        // Counts and consumes Enter key events, so Pending() being 0 afterwards shows the OK event
        // was handled and nothing else is queued.
        TEventRecord Handle(TEvents* events, TEventRecord e)
        {
            if (e.Kind == EV_KEY && e.Code == 13) {
                ++keys;
                return ConsumeEvent(events, e);
            }
            return e;
        }
    } probe;
    RegisterHandler<&Probe::Handle>(F().Events, &probe);
    EXPECT_TRUE(F().OkBitBtn.Click());
    EXPECT_EQ(probe.keys, 1);
    EXPECT_EQ(F().Events->Pending(), 0);
    EXPECT_FALSE(F().Sprache.Enabled());
    // A disabled language menu refuses the click and returns false.
    EXPECT_FALSE(F().Englisch.Click());
    UnregisterHandler<&Probe::Handle>(F().Events, &probe);
}

TEST_F(Window, PoolTimersAndSecTimerTick)
{
    struct Probe {
        int slot = 0;
        TEventRecord Handle(TEvents* events, TEventRecord e)
        {
            if (e.Kind == EV_TIMER) {
                slot = e.Code;
                return ConsumeEvent(events, e);
            }
            return e;
        }
    } probe;
    RegisterHandler<&Probe::Handle>(F().Events, &probe);
    // TimerStart returns the pool slot, and the timer event carries that slot in Code.
    int slot = TimerStart(300);
    loop_.Advance(300);
    EXPECT_EQ(probe.slot, slot);
    TimerStop(slot);
    UnregisterHandler<&Probe::Handle>(F().Events, &probe);

    F().SecTimer.SetEnabled(true);
    // The wait bar is expected at 20 after 10 s and at 40 after 40 s in all.
    loop_.Advance(10000);
    EXPECT_EQ(F().WaitProgressBar.Position(), 20);
    loop_.Advance(30000);
    EXPECT_EQ(F().WaitProgressBar.Position(), 40);
    F().SecTimer.SetEnabled(false);

    F().TitleTicks = 0;
    // With 10 ticks expected, 50.0 % after 1.5 s means 5 ticks counted, and further ticks stay at
    // 100.0 %.
    F().TitleTicksExpected = 10;
    F().TitleTimer.SetEnabled(true);
    loop_.Advance(1500);
    EXPECT_EQ(F().UpdateStatusBar[4].Text(), " 50.0 %");
    loop_.Advance(6000);
    EXPECT_EQ(F().UpdateStatusBar[4].Text(), " 100.0 %");
    F().TitleTimer.SetEnabled(false);
}

TEST_F(Window, VersionBoxAndFailedHelpReader)
{
    F().SWVersion.Click();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    // The version comes from Standard's Version=1.5 and is padded with 27 spaces.
    EXPECT_EQ(dialogs_.boxes[0].text, "     Version 1.5" + std::string(27, ' '));
    EXPECT_EQ(dialogs_.boxes[0].caption, "Info");
    EXPECT_EQ(dialogs_.boxes[0].icon, platform::MsgIcon::Information);

    // No reader program and no document: nothing can start.
    const char* oldPath = std::getenv("PATH");
    std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", dir_.c_str(), 1);
    F().Readme.Click();
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes[1].text, "Programm konnte nicht gestartet werden!");
}

TEST_F(Window, OpenProgramFileByHand)
{
    F().KeyUp(ui::VK_F12, ui::ssCtrl | ui::ssAlt);
    std::filesystem::create_directory(dir_ + "/elsewhere");
    // The current directory is moved away to show that the dialog still starts in the bundle and
    // that the directory is put back afterwards.
    platform::SetCurrentDirectory(dir_ + "/elsewhere");
    dialogs_.files.push_back("/media/stick/PROG.MOT");
    F().LoadProgFile.Click();
    EXPECT_EQ(F().ChosenFile, "/media/stick/PROG.MOT");
    EXPECT_EQ(dialogs_.lastInitialDir, dir_);
    EXPECT_EQ(platform::CurrentDirectory(), dir_);
    // The one queued file was used up, so this dialog returns nothing, as a cancel would.
    F().LoadProgFile.Click(); // cancelled: unchanged
    EXPECT_EQ(F().ChosenFile, "/media/stick/PROG.MOT");
}

TEST_F(Window, DownloadTimeAndBootloaderTexts)
{
    struct Case {
        int kind;
        int dev, file, dev2, file2;
        bool wanted;
        const char* progFile1;
        const char* minutes;
    } cases[] = {
        {0, 1000, 1100, 0, 0, false, "", "2"},        {0, 1100, 1100, 5, 5, false, "", "0"},
        {0, 1100, 1100, 5, 5, true, "", "3"},         {2, 1100, 1100, 5, 5, false, "", "15"},
        {4, 1100, 1100, 5, 5, false, "", "6"},        {0, 1000, 1100, 1000, 1100, false, "TOOL", "5"},
        {0, 1100, 1100, 2001, 2002, false, "", "36"},
    };
    // Each case sets both version pairs, ProgFile1 and UpdateWanted. The memo is expected to hold
    // only the new line, so ShowDownloadTime replaces what was there.
    for (const Case& c : cases) {
        TDeviceInfo& d = F().DeviceInfo;
        d.DeviceVersion = c.dev;
        d.FileVersion = c.file;
        d.DeviceVersion2 = c.dev2;
        d.FileVersion2 = c.file2;
        std::strcpy(d.ProgFile1, c.progFile1);
        F().UpdateWanted = c.wanted;
        F().ShowDownloadTime(c.kind);
        ASSERT_EQ(F().UpdateMemo.Lines.Count(), 1);
        EXPECT_EQ(F().UpdateMemo.Lines[0],
                  std::string("Der Download kann bis zu ") + c.minutes + " Minuten dauern!\r\n\r\n");
    }
    // ErrorText picks by code and by the form's language: 0 gives the bootloader-missing text, 1
    // the bootloader error.
    EXPECT_STREQ(TUpdateForm::ErrorText(&F(), 0), TxtBootloaderMissing[0]);
    F().Language = 1;
    EXPECT_STREQ(TUpdateForm::ErrorText(&F(), 1), "Error in bootloader !!  Programming abort.");
}

TEST_F(Window, LanguageSwitchRewritesUpdateIniAndTranslates)
{
    for (const char* lang : {"Update.Deu", "Update.Eng"})
        std::filesystem::copy_file(std::string(DL_DATA_DIR) + "/" + lang, dir_ + "/" + lang,
                                   std::filesystem::copy_options::overwrite_existing);
    // The comment line, the section header and Other are expected to be dropped on saving. The "x"
    // after the language digit shows that only the digit is rewritten.
    Write("Update.ini", "; comment\r\n[Main]\r\nLanguage=0x\r\nVersion=1.5\r\nBaud=3,4\r\nOther=1\r\n");
    form_.reset();
    TUpdateForm& f = Start();
    EXPECT_EQ(f.SerLabel.Caption(), "Seriennummer:");
    // An extra memo line shows that the switch clears the memo.
    f.UpdateMemo.Lines.Add("more");

    EXPECT_TRUE(f.Englisch.Click());
    EXPECT_EQ(f.Language, 1);
    EXPECT_TRUE(f.Englisch.Checked());
    EXPECT_FALSE(f.Deutsch.Checked());
    // Com and Exception are written with empty values when the file had none.
    EXPECT_EQ(Read("Update.ini"), "Language=1x\r\nVersion=1.5\r\nBaud=3,4\r\nCom=\r\nException=\r\n");
    EXPECT_EQ(f.SerLabel.Caption(), "Serial number:");
    EXPECT_EQ(f.Bearbeiten.Caption(), "&File");
    EXPECT_EQ(f.UpdateGroupBox.Caption(), "Device");
    EXPECT_EQ(f.OkBitBtn.Hint(), "Search for the device and start the download");
    ASSERT_EQ(f.UpdateMemo.Lines.Count(), 1);
    // The English start text with the default name "device" for NAME.
    EXPECT_EQ(f.UpdateMemo.Lines[0], "Start of device");

    EXPECT_TRUE(f.Deutsch.Click());
    EXPECT_EQ(f.SerLabel.Caption(), "Seriennummer:");
    EXPECT_EQ(f.UpdateGroupBox.Caption(), "Ger\xE4t");
    EXPECT_EQ(f.LoadProgFile.Caption(), "Programm-Datei \xF6"
                                        "ffnen ...");
    // Switching back writes 0 and keeps the x.
    EXPECT_EQ(Read("Update.ini").substr(0, 12), "Language=0x\r");
}

// Saving the language keeps the values the file had, whatever its encoding:
// an ANSI value whose bytes happen to form UTF-8 (the line that made the file
// ANSI is dropped on saving) is written so that it reads back the same.
TEST_F(Window, SavedUpdateIniReadsBackTheSameVersion)
{
    // Builds UTF-16LE with a byte order mark by pairing each byte with a zero byte, which fits
    // only single-byte characters.
    auto utf16le = [](const std::string& latin1) {
        std::string out = "\xFF\xFE";
        for (char ch : latin1)
            out += std::string{ch, '\0'};
        return out;
    };
    const struct {
        std::string bytes;
        std::string version; // as the window holds it (Windows-1252)
    } cases[] = {
        {"Language=0\r\nVersion=1.5 \xC3\xBC\r\nOther=\xFF\r\n", "1.5 \xC3\xBC"},
        {"Language=0\r\nVersion=1.5 \xC3\xBC\r\n", "1.5 \xFC"},
        {utf16le("Language=0\r\nVersion=1.5 \xFC\r\n"), "1.5 \xFC"},
    };
    // First case: the 0xFF byte makes the file no valid UTF-8, so Version keeps its raw bytes.
    // Second case: the same Version in a valid UTF-8 file is decoded to the single byte 0xFC.
    // Third case: UTF-16LE gives that same 0xFC.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Write("Update.ini", c.bytes);
        form_.reset();
        TUpdateForm& f = Start();
        ASSERT_EQ(f.ProgramVersion, c.version);
        // Both calls return 0 on success.
        ASSERT_EQ(f.WriteUpdateIni("Update.ini"), 0);
        ASSERT_EQ(f.ReadUpdateIni("Update.ini"), 0);
        EXPECT_EQ(f.ProgramVersion, c.version);
    }
}

TEST_F(Window, LanguageChangeHoldsWhenUpdateIniCannotBeSaved)
{
    // Without Update.ini saving fails. An error box appears, yet the language still changes and
    // the memo is translated.
    std::filesystem::remove(dir_ + "/Update.ini");
    EXPECT_TRUE(F().Englisch.Click());
    EXPECT_EQ(F().Language, 1);
    ASSERT_FALSE(dialogs_.boxes.empty());
    EXPECT_EQ(dialogs_.boxes.back().caption, "Error");
    EXPECT_EQ(F().UpdateMemo.Lines[0], "Start of device");
}

TEST_F(Window, ClosingStopsTheBasicLoaderAndFreesThePorts)
{
    form_.reset();
    // Two simulated ports replace the table SetUp made.
    Ports({2, 3});
    TUpdateForm& f = Start();
    ASSERT_EQ(f.PortCount, 2);
    bool stopped = false;
    // Replacing the stop hook lets the test see that closing calls it.
    f.TermProgStop = [&] { stopped = true; };
    f.UpdateEnd.Click();
    EXPECT_TRUE(f.Terminated);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(f.StopPanel.Visible());
    EXPECT_EQ(f.UpdateCom, nullptr);
    EXPECT_EQ(f.Ports[0], nullptr);
    EXPECT_EQ(f.Ports[1], nullptr);
    // The simulated side sees its port closed.
    EXPECT_FALSE(platform::FindSimulatedPort("sim:window2")->HostOpen());
}

TEST_F(Window, WriteAllPortsReachesEveryOpenPort)
{
    form_.reset();
    Ports({1, 4});
    TUpdateForm& f = Start();
    f.WriteAllPorts("A.1000\r\n", -1, false);
    // Advancing the virtual loop lets the queued writes reach the simulated ports.
    loop_.Advance(100);
    for (const char* p : {"sim:window1", "sim:window4"}) {
        const std::vector<uint8_t>& sent = platform::FindSimulatedPort(p)->HostSent();
        EXPECT_EQ(std::string(sent.begin(), sent.end()), "A.1000\r\n") << p;
    }
}

TEST_F(Window, ClearDeviceFieldsEmptiesTheFourFields)
{
    for (ui::TStaticText* t : {&F().NameStaticText, &F().SerStaticText, &F().PCBStaticText, &F().SWStaticText})
        t->Caption = "x";
    F().ClearDeviceFields();
    for (ui::TStaticText* t : {&F().NameStaticText, &F().SerStaticText, &F().PCBStaticText, &F().SWStaticText})
        EXPECT_EQ(t->Caption(), "");
}

TEST_F(Window, ShippedLanguageFilesCoverTheWholeWindow)
{
    // The form's own texts (Update.Deu of this bundle was collected from them).
    auto texts = [](TUpdateForm& f) {
        // Each component becomes Name=Caption|Hint, so captions and hints can be compared
        // separately.
        std::vector<std::string> all{f.Caption()};
        for (ui::TComponent* c : f.Components())
            all.push_back(c->Name + "=" + c->Caption() + "|" + c->Hint());
        return all;
    };
    const std::vector<std::string> own = texts(F());
    for (const char* lang : {"Update.Deu", "Update.Eng"})
        std::filesystem::copy_file(std::string(DL_DATA_DIR) + "/" + lang, dir_ + "/" + lang,
                                   std::filesystem::copy_options::overwrite_existing);
    const std::string eng = Read("Update.Eng");
    form_.reset();
    TUpdateForm& f = Start();
    // FModified stays false: the German file had to add nothing.
    EXPECT_FALSE(f.UpdateSprachDialog.FModified); // the German file knows every caption
    std::vector<std::string> german = texts(f);
    for (size_t i = 0; i < own.size(); ++i) {
        // Captions stay as the form has them; only hints are added.
        std::string a = own[i].substr(0, own[i].find('|')), b = german[i].substr(0, german[i].find('|'));
        EXPECT_EQ(a, b);
    }
    f.Englisch.Click();
    EXPECT_FALSE(f.UpdateSprachDialog.FModified);
    EXPECT_EQ(Read("Update.Eng"), eng); // nothing appended: every caption is translated
    for (ui::TMenuItem* item : {&f.Bearbeiten, &f.TG780xProgramming, &f.LoadProgFile, &f.UpdateEnd, &f.Sprache,
                                &f.Deutsch, &f.Englisch, &f.Help})
        EXPECT_EQ(item->Caption().find_first_of("\xE4\xF6\xFC"), std::string::npos) << item->Name;
    EXPECT_EQ(f.StopPanel.Caption(), "Update is closing ...");
}

TEST_F(Window, ReadmeStartsTheHelpReaderWithTheDocumentName)
{
    std::filesystem::create_directory(dir_ + "/bin");
    // A script under the reader's program name writes its arguments to a temporary file and
    // renames it, so the poll below never reads a half-written file.
    Write("bin/AcroRd32.exe", "#!/bin/sh\necho \"$@\" > \"" + dir_ + "/reader-args.tmp\"\nmv \"" + dir_ +
                                  "/reader-args.tmp\" \"" + dir_ + "/reader-args\"\n");
    std::filesystem::permissions(dir_ + "/bin/AcroRd32.exe", std::filesystem::perms::owner_all);
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_ + "/bin:/usr/bin:/bin").c_str(), 1);
    F().Language = 1;
    F().Readme.Click();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(dialogs_.boxes.empty());
    // The reader runs on its own; give it a moment to write what it got.
    for (int i = 0; i < 200 && !platform::FileExists(dir_ + "/reader-args"); ++i)
        ::usleep(10000);
    EXPECT_EQ(Read("reader-args"), "Firmwareupdate_meters.pdf\n");
}

// No port can be used: OK says why at once and starts no search.
TEST_F(Bundle, OkWithoutAnyUsablePortNamesTheReasons)
{
    // One path that does not exist, so no port can open.
    platform::SetPortTableOverride(std::vector<std::string>{"/nonexistent/ttyUSB7"});
    Standard();
    TUpdateForm& f = Start();
    ASSERT_EQ(f.PortCount, 0);
    EXPECT_TRUE(f.OkBitBtn.Click());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].icon, platform::MsgIcon::Error);
    // The reason names the COM number, its path and the cause.
    EXPECT_NE(dialogs_.boxes[0].text.find("COM1 (/nonexistent/ttyUSB7): missing"), std::string::npos)
        << dialogs_.boxes[0].text;
    EXPECT_EQ(f.Events->Pending(), 0); // no search
    // No search started, so the language menu stays enabled.
    EXPECT_TRUE(f.Sprache.Enabled());
}
