/*
 * Starts the update window in a temporary bundle and checks what it takes from Update.ini and
 * ProgDevice.ini at start. That covers language, baud list, single port, device table, start
 * texts, discovered program files, opened ports and the config mirror directory. Each case writes
 * the files, calls Start() to build a fresh TUpdateForm, then reads the form's fields and its log
 * memo. It resets form_ before the next case so no form carries state into another. A
 * configuration that is absent or is no regular file is expected to end the program with exactly
 * one error box.
 */
#include "WindowFixture.h"

#include "app/Texts.h"

#include <cstring>
#include <sys/stat.h>

using windowtest::Bundle;
using windowtest::DeviceBlock;
using windowtest::TextBlock;

namespace
{

// Copies the first BaudCount entries of the form's baud array so a whole list can be compared in
// one EXPECT_EQ.
std::vector<int> BaudsOf(const TUpdateForm& f)
{
    return std::vector<int>(f.BaudList, f.BaudList + f.BaudCount);
}

// True when any log memo line contains part as a substring; used to check that a refused or cut
// value was reported.
bool LogHas(const TUpdateForm& f, const std::string& part)
{
    for (const std::string& l : f.UpdateMemo.Lines.Strings())
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

class StartupUpdateIni : public Bundle
{
};

TEST_F(StartupUpdateIni, ValuesAsTheFileGivesThem)
{
    // One Update.ini text and what the form should hold after starting with it; the baud list is
    // expected to be {2, 3, 4, 1, 0} whenever Baud is absent.
    struct Case {
        const char* ini;
        int language;
        std::vector<int> bauds;
        bool single;
        int singleIndex;
        bool noVersionTest;
        const char* note; // part of a log line, or nullptr
    } cases[] = {
        {"Language=1", 1, {2, 3, 4, 1, 0}, false, 0, false, nullptr},
        {"Language=0\r\nBaud=3", 0, {3}, false, 0, false, nullptr},
        {"Language=0\r\nBaud=4,3", 0, {4, 3}, false, 0, false, nullptr},
        {"[Setup]\r\nlanguage=1\r\nCOM=1", 1, {2, 3, 4, 1, 0}, true, 0, false, nullptr},
        {"Language=0\r\nCom=3",
         0,
         {2, 3, 4, 1, 0},
         true,
         2,
         false,
         "COM3 konnte nicht ge\xF6"
         "ffnet"},
        {"Language=0\r\nException=xxNOVERSIONTESTyy", 0, {2, 3, 4, 1, 0}, false, 0, true, nullptr},
        {"Language=0\r\nException=noversiontest", 0, {2, 3, 4, 1, 0}, false, 0, false, nullptr},
        {"Language=0\r\nBaud=3,12,-1,4", 0, {3, 4}, false, 0, false, "Baud-Eintrag 12"},
        {"Language=0\r\nBaud=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,2,2",
         0,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         false,
         0,
         false,
         "mehr als 16"},
        {"Language=7", 0, {2, 3, 4, 1, 0}, false, 0, false, "Language=7"},
        {"Language=0\r\nCom=0", 0, {2, 3, 4, 1, 0}, false, 0, false, "Com=0"},
    };
    // Cases in order: a section header and a lower-case key are still read. Com=3 gives index 2
    // and logs that COM3 could not be opened, as SetUp simulates only COM1. NOVERSIONTEST is found
    // inside a longer Exception value but not in lower case. Baud=3,12,-1,4 keeps {3, 4} and logs
    // entry 12, and 18 bauds are cut to 16. Language=7 and Com=0 fall back and are logged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // Write truncates, so each case replaces the previous Update.ini completely.
        Write("Update.ini", c.ini);
        // Every case gets the same one-device ProgDevice.ini, so only Update.ini varies between
        // cases.
        Write("ProgDevice.ini", DeviceBlock("1", "12345", "Rur", "RUR.MOT") + TextBlock());
        TUpdateForm& f = Start();
        ASSERT_FALSE(f.Terminated);
        EXPECT_EQ(f.Language, c.language);
        EXPECT_EQ(BaudsOf(f), c.bauds);
        EXPECT_EQ(f.SinglePort, c.single);
        if (c.single) {
            EXPECT_EQ(f.SinglePortIndex, c.singleIndex);
        }
        EXPECT_EQ(f.NoVersionTest, c.noVersionTest);
        // The language menu check marks must follow the language read: German for 0, English for
        // 1.
        EXPECT_EQ(f.Deutsch.Checked(), c.language == 0);
        EXPECT_EQ(f.Englisch.Checked(), c.language == 1);
        if (c.note) {
            EXPECT_TRUE(LogHas(f, c.note));
        } else {
            // Without a note the memo must hold only the start text, so any extra report line
            // fails the case.
            EXPECT_EQ(f.UpdateMemo.Lines.Count(), 1);
        }
        // The next Start() then builds its form with no earlier form alive.
        form_.reset();
    }
}

class StartupProgDevice : public Bundle
{
};

TEST_F(StartupProgDevice, DeviceBlocksWithTheirTreatments)
{
    // Ten lines with a DevStartCmd and a DeviceNr: a block needs more than ten lines to count as a
    // device, so this one must add nothing to the device table.
    std::string tenLines =
        "DevStartCmd=6\r\nDeviceNr=99999\r\nA=1\r\nB=1\r\nC=1\r\nD=1\r\nE=1\r\nF=1\r\nG=1\r\nH=1\r\n\r\n";
    // In the file this reads A.2003 followed by backslash-r and backslash-n (the C++ source
    // doubles each backslash), then text that must not reach SWKenn1.
    std::string extra = "SWKenn1=A.2003\\r\\nrest\r\n";
    Write("Update.ini", "Language=0");
    Write("ProgDevice.ini", tenLines + DeviceBlock("2", "12345", "Zudiz", "zud.txt,more.hex", "") +
                                DeviceBlock("5", "123456", "pH", "ph.mot") + TextBlock("Hallo", "Hello"));
    // The SWKenn1 line of a block: replace the empty one of the second device.
    std::string pd = Read("ProgDevice.ini");
    // Searching from the pH block's DeviceName skips the empty SWKenn1 of the first device.
    size_t p = pd.find("SWKenn1=", pd.find("DeviceName=pH"));
    // Replaces exactly the ten characters of the empty "SWKenn1=" line and its CR LF.
    pd.replace(p, std::strlen("SWKenn1=\r\n"), extra);
    Write("ProgDevice.ini", pd);

    TUpdateForm& f = Start();
    ASSERT_EQ(f.DeviceCount, 2); // the 10-line block is no device
    const TDeviceEntry& a = f.DeviceTable[0];
    const TDeviceEntry& b = f.DeviceTable[1];
    // The five-digit number is expected with ".000" appended, while the six-digit one below stays
    // as written.
    EXPECT_STREQ(a.DeviceNr, "12345.000");
    EXPECT_STREQ(a.DeviceNrDef, "12345.000");
    EXPECT_STREQ(b.DeviceNr, "123456");
    // File names are expected upper-cased, with the comma list kept.
    EXPECT_STREQ(a.ProgFile2, "ZUD.TXT,MORE.HEX");
    EXPECT_STREQ(a.ProgDefFile, "DEF.TXT");
    // ProzTyp=1A from DeviceBlock is read as hexadecimal: 0x1A is 26.
    EXPECT_EQ(a.ProzTyp, 26);
    // The escaped \r\n became a real CR LF and the text after it was dropped.
    EXPECT_STREQ(b.SWKenn1, "A.2003\r\n");
    EXPECT_EQ(f.StartMode, 4); // the last block decides
    EXPECT_EQ(f.SavedStartMode, 4);
    // 1 | 3 is 3.
    EXPECT_EQ(f.FileType, 1 | 3); // ".TXT" and ".HEX" in ProgFile2 of device 0
    EXPECT_STREQ(f.StartText[0], "Hallo");
    EXPECT_STREQ(f.StartText[1], "Hello");
    // Stored abort texts keep their backslash escapes; they are only expanded when shown.
    EXPECT_STREQ(f.AbortText[1], "Abort\\rhint\\r");
    // Looks up the definition file by processor type: 26 matches device 0, while 27 matches no
    // device and gives nullptr.
    EXPECT_STREQ(f.FindProgDefFile(26), "DEF.TXT");
    EXPECT_EQ(f.FindProgDefFile(27), nullptr);
}

TEST_F(StartupProgDevice, StartCommandDigits)
{
    // Start command digits of up to two blocks, in file order, with the mode and port-closing flag
    // expected afterwards.
    struct Case {
        const char* cmds[2];
        int startMode;
        bool closePorts;
    } cases[] = {
        {{"8", nullptr}, 1, false},
        {{"7", nullptr}, 0, true},
        {{"7", "3"}, 2, true},  // once set it stays set
        {{"4", "x"}, 3, false}, // no digit: refused, the mode stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmds[0]);
        std::string pd;
        // A nullptr entry is skipped, so single-command cases write one block.
        for (const char* cmd : c.cmds)
            if (cmd)
                pd += DeviceBlock(cmd, "12345", "X", "X.MOT");
        Write("Update.ini", "Language=0");
        Write("ProgDevice.ini", pd + TextBlock());
        TUpdateForm& f = Start();
        EXPECT_EQ(f.StartMode, c.startMode);
        EXPECT_EQ(f.ClosePortsForHint, c.closePorts);
        form_.reset();
    }
}

TEST_F(StartupProgDevice, OverlongValuesAndTooManyDevicesAreCutAndReported)
{
    std::string pd;
    // 257 blocks, two over the limit of 255, and the first has a 40-character name.
    for (int i = 0; i < 257; ++i)
        pd += DeviceBlock("1", "12345", i == 0 ? std::string(40, 'N') : "D" + std::to_string(i), "X.MOT");
    Write("Update.ini", "Language=0");
    Write("ProgDevice.ini", pd + TextBlock(std::string(900, 's')));
    TUpdateForm& f = Start();
    // The two extra blocks are dropped, not merged into others.
    EXPECT_EQ(f.DeviceCount, 255);
    // 40 characters cut to 31.
    EXPECT_EQ(std::strlen(f.DeviceTable[0].DeviceName), 31u);
    // 900 characters cut to 799.
    EXPECT_EQ(std::strlen(f.StartText[0]), 799u);
    EXPECT_TRUE(LogHas(f, "DeviceName von Ger\xE4t 1"));
    EXPECT_TRUE(LogHas(f, "mehr als 255 Ger\xE4te"));
    EXPECT_TRUE(LogHas(f, "StarttextD ist l\xE4nger als 799"));
}

TEST_F(StartupProgDevice, WithoutDeviceBlockTheProgramStillStarts)
{
    Write("Update.ini", "Language=0");
    Write("ProgDevice.ini", TextBlock());
    TUpdateForm& f = Start();
    EXPECT_FALSE(f.Terminated);
    // With no device, no ProgFile2 contributes an extension, so FileType stays 0.
    EXPECT_EQ(f.DeviceCount, 0);
    EXPECT_EQ(f.FileType, 0);
}

class StartupMissing : public Bundle
{
};

TEST_F(StartupMissing, MissingConfigurationEndsTheProgramWithItsBox)
{
    // Which configuration files exist, and the exact box text expected when the other one is
    // absent.
    struct Case {
        bool updateIni, progDevice;
        const char* text;
    } cases[] = {
        {false, true, "Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet"},
        {true, false, "Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both files are removed first so files of the previous case cannot satisfy this one.
        std::filesystem::remove(dir_ + "/Update.ini");
        std::filesystem::remove(dir_ + "/ProgDevice.ini");
        if (c.updateIni)
            Write("Update.ini", "Language=0");
        if (c.progDevice)
            Write("ProgDevice.ini", TextBlock());
        // Only boxes from this start are counted.
        dialogs_.boxes.clear();
        TUpdateForm& f = Start();
        EXPECT_TRUE(f.Terminated);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text, c.text);
        EXPECT_EQ(dialogs_.boxes[0].caption, "Error");
        EXPECT_EQ(dialogs_.boxes[0].icon, platform::MsgIcon::Error);
        // The form ended before opening any port.
        EXPECT_EQ(f.UpdateCom, nullptr);
        form_.reset();
    }
}

// A FIFO or a folder under a configuration file's name must not hang the
// start (an open without a writer blocks) nor pass as a missing file.
TEST_F(StartupMissing, ConfigurationThatIsNoFileIsRefusedSayingWhatItIs)
{
    struct Case {
        const char* name;
        bool fifo;
        const char* starts;
        const char* what;
    } cases[] = {
        {"Update.ini", true, "Konfigurationsdatei 1 nicht lesbar (Update.ini: ", "named pipe (FIFO)"},
        {"ProgDevice.ini", true, "Konfigurationsdatei 2 nicht lesbar (ProgDevice.ini: ", "named pipe (FIFO)"},
        {"Update.ini", false, "Konfigurationsdatei 1 nicht lesbar (Update.ini: ", "directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard() writes both valid files, then one is replaced, so the error can only come
        // from the replaced name.
        Standard();
        const std::string path = dir_ + "/" + c.name;
        std::filesystem::remove(path);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(path);
        dialogs_.boxes.clear();
        TUpdateForm& f = Start();
        EXPECT_TRUE(f.Terminated);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        // rfind with position 0 is a prefix test: it returns 0 only when the box text starts with
        // c.starts.
        EXPECT_EQ(dialogs_.boxes[0].text.rfind(c.starts, 0), 0u) << dialogs_.boxes[0].text;
        EXPECT_NE(dialogs_.boxes[0].text.find(c.what), std::string::npos) << dialogs_.boxes[0].text;
        EXPECT_EQ(dialogs_.boxes[0].caption, "Error");
        form_.reset();
        // remove_all also clears the directory case before the next Standard() writes that name as
        // a file again.
        std::filesystem::remove_all(path);
    }
}

class StartupConfigDirectory : public Bundle
{
};

TEST_F(StartupConfigDirectory, UnderProgramFilesTheMirrorIsCreatedAndReadFirst)
{
    // ProgramFiles and PUBLIC both point into the bundle, so the mirror lands at
    // pub/Maker/Download.
    std::string pf = dir_ + "/pf", pub = dir_ + "/pub";
    std::filesystem::create_directories(pf + "/Maker/Download");
    ::setenv("ProgramFiles", pf.c_str(), 1);
    ::setenv("PUBLIC", pub.c_str(), 1);
    // The current directory must lie below ProgramFiles for a mirror to be chosen.
    ASSERT_TRUE(platform::SetCurrentDirectory(pf + "/Maker/Download"));
    Write("pf/Maker/Download/Update.ini", "Language=0");
    Write("pf/Maker/Download/ProgDevice.ini", TextBlock());

    TUpdateForm& f = Start(); // the mirror does not exist yet: the current directory's file
    // The part below ProgramFiles, Maker/Download, is repeated below PUBLIC, and that directory is
    // created.
    EXPECT_EQ(f.ConfigDirectory, pub + "/Maker/Download");
    EXPECT_TRUE(platform::DirectoryExists(pub + "/Maker/Download"));
    EXPECT_EQ(f.Language, 0);
    form_.reset();

    // Once the mirror has its own Update.ini, it is read before the current directory's
    // Language=0.
    Write("pub/Maker/Download/Update.ini", "Language=1");
    EXPECT_EQ(Start().Language, 1);
    form_.reset();

    ::unsetenv("PUBLIC"); // cannot be expanded: no mirror
    EXPECT_EQ(Start().ConfigDirectory, "");
}

class StartupDiscovery : public Bundle
{
};

TEST_F(StartupDiscovery, ProgramFilesAreListedAndEnableTheirMenus)
{
    Write("Update.ini", "Language=0");
    // Four devices whose ProgFile2 values ZUD, PHX, RUR and VIRE are the names the menu checks
    // below are expected to depend on.
    Write("ProgDevice.ini", DeviceBlock("1", "1", "Zudiz", "ZUD") + DeviceBlock("1", "2", "pH", "PHX") +
                                DeviceBlock("1", "3", "Rur", "RUR") + DeviceBlock("1", "4", "Vire", "VIRE") +
                                TextBlock());
    // By the expected list, zudEEP.mot, VERSION.txt, eep.bin and readme.doc must not be listed.
    for (const char* name : {"zud_1.mot", "zudEEP.mot", "rurVERSION.mot", "other.MOT", "vire.txt", "VERSION.txt",
                             "tool.exe", "lib.dll", "a.hex", "eep.bin", "img.bin", "readme.doc"})
        Write(name, "x");
    std::filesystem::create_directory(dir_ + "/dir.bin"); // a directory is no program file

    TUpdateForm& f = Start();
    std::vector<std::string> found(f.FoundFiles, f.FoundFiles + f.FoundFileCount);
    // The expected order groups by extension, .MOT, .TXT, .EXE, .DLL, .HEX and then .BIN, with
    // names upper-cased.
    EXPECT_EQ(found, (std::vector<std::string>{"OTHER.MOT", "RURVERSION.MOT", "ZUD_1.MOT", "VIRE.TXT", "TOOL.EXE",
                                               "LIB.DLL", "A.HEX", "IMG.BIN"}));
    // The list box shows the same entries without their extensions.
    EXPECT_EQ(f.DLListBox.Items.Strings(),
              (std::vector<std::string>{"OTHER", "RURVERSION", "ZUD_1", "VIRE", "TOOL", "LIB", "A", "IMG"}));
    EXPECT_TRUE(f.TG780xProgramming.Visible()); // the last .mot found holds ZUD
    EXPECT_TRUE(f.DevMulti780x.Enabled());
    // No listed .mot file holds PHX, so the pH menu stays off.
    EXPECT_FALSE(f.DevpH780x.Enabled());
    EXPECT_TRUE(f.DevRur780x.Enabled());
    EXPECT_FALSE(f.DevVire780x.Enabled()); // VIRE only in a .txt: that enables Lab
    EXPECT_TRUE(f.LabXXX.Enabled());
}

TEST_F(StartupDiscovery, MoreThan160FilesAreCutAndReported)
{
    Standard();
    // 165 .hex files, five more than the limit.
    for (int i = 0; i < 165; ++i)
        Write("f" + std::to_string(1000 + i) + ".hex", "x");
    TUpdateForm& f = Start();
    EXPECT_EQ(f.FoundFileCount, 160);
    EXPECT_TRUE(LogHas(f, "Mehr als 160 Programmdateien"));
}

class StartupPorts : public Bundle
{
};

TEST_F(StartupPorts, StatusPanelNamesThePortsInUse)
{
    struct Case {
        const char* ini;
        std::vector<int> coms;
        const char* panel;
        int portCount;
    } cases[] = {
        {"Language=0", {3, 5, 7}, "[Com3] [5] [7]", 3},
        {"Language=0\r\nCom=1", {1, 2}, "Com1", 1},
        {"Language=0", {4}, "[Com4]", 1},
    };
    // Several simulated ports give a bracketed first name followed by bare numbers. Com=1 opens
    // only that port and shows it unbracketed, even though COM2 exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        Standard(c.ini);
        Ports(c.coms);
        TUpdateForm& f = Start();
        EXPECT_EQ(f.UpdateStatusBar[0].Text(), c.panel);
        EXPECT_EQ(f.PortCount, c.portCount);
        for (int i = 0; i < f.PortCount; ++i) {
            ASSERT_NE(f.Ports[i], nullptr);
            EXPECT_TRUE(f.Ports[i]->IsOpen());
        }
        // The first opened port is the one the form talks through.
        EXPECT_EQ(f.Ports[0], f.UpdateCom);
        form_.reset();
        // Unregistered and cleared here, so TearDown finds nothing left and the next case's Ports
        // starts from empty.
        for (const std::string& p : simPaths_)
            platform::UnregisterSimulatedPort(p);
        simPaths_.clear();
    }
}

TEST_F(StartupPorts, StartTextNamesThePortTriedFirst)
{
    struct Case {
        const char* ini;
        std::vector<int> coms;
        const char* text;
    } cases[] = {
        {"Language=0", {4, 6}, "Start Ger\xE4t an COM 4\r\nweiter"},
        {"Language=0\r\nCom=6", {4, 6}, "Start Ger\xE4t an COM 6\r\nweiter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // Removes the ports of SetUp or the previous case before registering this case's ports.
        for (const std::string& p : simPaths_)
            platform::UnregisterSimulatedPort(p);
        simPaths_.clear();
        Standard(c.ini);
        Ports(c.coms);
        TUpdateForm& f = Start();
        ASSERT_EQ(f.UpdateMemo.Lines.Count(), 1);
        // No device is identified yet, so NAME becomes the German default name. X becomes the port
        // tried first: the lowest simulated one, or the Com= port when given.
        EXPECT_EQ(f.UpdateMemo.Lines[0], c.text);
        EXPECT_EQ(f.UpdateSprachDialog.Dialogfile(), "Update.Deu");
        form_.reset();
    }
}

class StartupProgramDirectory : public Bundle
{
};

TEST_F(StartupProgramDirectory, IsWhereTheProgramWasInvokedLinksNotResolved)
{
    std::filesystem::create_directories(dir_ + "/real");
    std::filesystem::create_directories(dir_ + "/bundle");
    // Only the file's presence and permissions matter here; it is never run.
    Write("real/download", "#!/bin/sh\n");
    std::filesystem::permissions(dir_ + "/real/download", std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(dir_ + "/real/download", dir_ + "/bundle/download");

    // The directory of the symlink is expected, not that of its target.
    EXPECT_EQ(platform::ExecutableDirectory((dir_ + "/bundle/download").c_str()), dir_ + "/bundle");
    platform::SetCurrentDirectory(dir_);
    // A relative invocation is resolved against the current directory dir_.
    EXPECT_EQ(platform::ExecutableDirectory("./bundle/download"), dir_ + "/bundle");
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ("/nonexistent:" + dir_ + "/bundle").c_str(), 1);
    std::string found = platform::ExecutableDirectory("download");
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(found, dir_ + "/bundle");
}

class StartupLanguage : public Bundle
{
};

// A bundle without Update.Deu: the German start collects the window's texts
// into a new Update.Deu, and the switch to English still translates from
// the shipped Update.Eng without adding to it.
TEST_F(StartupLanguage, MissingGermanFileLeavesEnglishIntact)
{
    Standard();
    // Only the English language file is put into the bundle.
    std::filesystem::copy_file(std::string(DL_DATA_DIR) + "/Update.Eng", dir_ + "/Update.Eng");
    const std::string eng = Read("Update.Eng");
    TUpdateForm& f = Start();
    // FNewFile marks that the German file was created at this start from the window's texts.
    EXPECT_TRUE(f.UpdateSprachDialog.FNewFile);
    EXPECT_FALSE(Read("Update.Deu").empty());
    EXPECT_EQ(f.StopPanel.Caption(), "Update wird beendet ...");
    f.Englisch.Click();
    EXPECT_FALSE(f.UpdateSprachDialog.FNewFile);
    EXPECT_EQ(f.StopPanel.Caption(), "Update is closing ...");
    EXPECT_EQ(f.WaitPanel.Caption(), "Please wait ...");
    // Byte equality shows the switch appended nothing to the English file.
    EXPECT_EQ(Read("Update.Eng"), eng);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// The demo bundle's texts break their lines the way the message expansion
// reads them ("\r" becomes CR LF): no backslash is left to show.
TEST_F(StartupLanguage, DemoBundleTextsShowNoBackslashes)
{
    for (const char* name : {"Update.ini", "ProgDevice.ini"})
        std::filesystem::copy_file(std::string(DL_DATA_DIR) + "/../demo/" + name, dir_ + "/" + name);
    TUpdateForm& f = Start();
    ASSERT_FALSE(f.Terminated);
    for (int lang = 0; lang < 2; ++lang) {
        // Both the start and the abort text, in each of the two languages.
        for (const char* text : {f.StartText[lang], f.AbortText[lang]}) {
            const std::string shown = f.ReplacePlaceholders(std::string(text));
            EXPECT_EQ(shown.find('\\'), std::string::npos) << shown;
        }
        // After expansion each abort text must contain a "!!" followed by CR LF.
        EXPECT_NE(f.ReplacePlaceholders(std::string(f.AbortText[lang])).find("!!\r\n"), std::string::npos);
    }
}
