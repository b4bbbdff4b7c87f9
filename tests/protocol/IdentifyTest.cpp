// The identification on its own: the window is up, the instrument's answers
// are put into DeviceInfo as the search would, then IdentifyDevice runs.
#include "SearchFixture.h"

#include "app/Texts.h"

#include <cstring>
#include <filesystem>

using namespace searchtest;
using testsupport::AsciiUtf16Le;

namespace
{

// An instrument program whose UTF-16 strings carry "FileVersion" and the version.
std::string ExeWithVersion(const std::string& version)
{
    // The bytes ahead of the marker are only filler, so the marker is not found at offset zero.
    // The marker text matches the swKenn2 that the program test sets. Each UTF-16 string is closed
    // by two NUL bytes. For "1.10", the version string in the bytes is "V1.10".
    return std::string(64, 'M') + std::string(2, '\0') + AsciiUtf16Le("FileVersion") + std::string(4, '\0') +
           AsciiUtf16Le("V" + version) + std::string(2, '\0');
}

// This fixture adds helpers that fake the instrument's identification answers and build
// subdirectories in the scratch program directory.
class Identify : public SearchFlow
{
  protected:
    // Each text field is filled with snprintf, so an answer longer than its field is cut to fit
    // and still ends with a NUL.
    void Answers(const char* device, const char* pcb, const char* version, const char* serial)
    {
        TDeviceInfo& i = form->DeviceInfo;
        std::snprintf(i.DeviceNumber, sizeof i.DeviceNumber, "%s", device);
        std::snprintf(i.PcbNumber, sizeof i.PcbNumber, "%s", pcb);
        std::snprintf(i.SwVersion, sizeof i.SwVersion, "%s", version);
        std::snprintf(i.SerialNumber, sizeof i.SerialNumber, "%s", serial);
        // atof stops at the first character that is not part of a number, so "1.20,1.00" gives
        // 1.20. The factor 1000.01 keeps the cast from truncating a product that falls just under
        // the whole number. For "1.20", 1.20 × 1000.01 = 1200.012, which gives 1200.
        i.DeviceVersion = static_cast<int32_t>(std::atof(version) * 1000.01);
    }
    void Dir(const std::string& name) { std::filesystem::create_directories(dir_ / name); }
};

// A trailing "@" marks the main file and switches on the low rate. "X\*.*" takes the files of
// directory X, and an empty directory adds nothing. The main entries do not go into FileList.
TEST_F(Identify, FileListsWithDirectoryItemsAndLowBaudNames)
{
    DeviceCfg d;
    d.progFile2 = "MAIN.TXT@,FW\\*.*,EXTRA.BIN,EMPTY\\*.*";
    d.progFile3 = "SENS.TXT@,S1.TXT";
    Bundle({d});
    Write("MAIN.TXT", VersionedFile("1.30"));
    Dir("FW");
    Dir("EMPTY");
    // b.hex is written before a.hex, yet the list must come out as A then B. The order and the
    // upper-casing therefore come from the identification, not from the file system.
    Write("FW/b.hex", "x");
    Write("FW/a.hex", "x");
    Start();
    Answers("21050.000", "22074.001", "1.20", "1");
    EXPECT_TRUE(form->IdentifyDevice());
    const TDeviceInfo& i = form->DeviceInfo;
    EXPECT_STREQ(i.ProgFile2, "MAIN.TXT");
    EXPECT_TRUE(i.LowBaud);
    EXPECT_STREQ(i.ProgFile3, "SENS.TXT");
    EXPECT_TRUE(i.LowBaud3);
    // Four entries: the two files from FW, EXTRA.BIN, and S1.TXT from the third list. MAIN.TXT and
    // SENS.TXT are absent because they were taken as main files.
    ASSERT_EQ(i.FileCount, 4);
    EXPECT_STREQ(i.FileList[0], "FW\\A.HEX");
    EXPECT_STREQ(i.FileList[1], "FW\\B.HEX");
    EXPECT_STREQ(i.FileList[2], "EXTRA.BIN");
    EXPECT_STREQ(i.FileList[3], "S1.TXT");
    // The file type here is 1. The next test, whose main entry is an EXE, expects 2.
    EXPECT_EQ(form->FileType, 1);
}

TEST_F(Identify, InstrumentProgramsAndTheStartupComponent)
{
    // The visit reads entry 0 and the EXE/DLL run behind it, asks the
    // instrument for its start-up component and waits for the answer.
    inst->personality().kalmirVersion = "1.05";
    DeviceCfg d;
    d.progFile2 = "MAIN.EXE,B.EXE,KALMIRSTARTUP.EXE,C.DLL,D.TXT";
    d.swKenn2 = "FileVersion";
    Bundle({d});
    Write("MAIN.EXE", ExeWithVersion("1.10"));
    Write("B.EXE", ExeWithVersion("1.20"));
    Write("KALMIRSTARTUP.EXE", ExeWithVersion("1.50"));
    Write("C.DLL", ExeWithVersion("1.40"));
    Write("D.TXT", VersionedFile("9.99"));
    Start();
    // The instrument answers on the first port. It is put into its update dialogue and given time
    // to reply before the identification runs.
    form->ComIndex = 0;
    form->HandshakeStep = 9;              // past the search: its prompt changes nothing
    form->SendToInstrument("A.1111\r\n"); // the instrument is in its update dialogue
    loop.Advance(100);
    Answers("21050.000", "22074.001", "1.20", "1");
    EXPECT_TRUE(form->IdentifyDevice());

    const TDeviceInfo& i = form->DeviceInfo;
    EXPECT_EQ(form->FileType, 2);
    EXPECT_EQ(form->KalmirIndex, 1);
    EXPECT_EQ(form->ExeRunEnd, 2);
    // 1.50 is read from the FileVersion string of KALMIRSTARTUP.EXE. The instrument's start-up
    // component reports "1.05", which becomes 1050.
    EXPECT_EQ(i.FileKalmirVersion, 1500);
    EXPECT_EQ(i.DeviceKalmirVersion, 1050); // answered during the wait
    EXPECT_STREQ(i.FileSwVersion, "1.50");  // the best of the visited entries, D.TXT not read
    // 1500 is the highest of the EXE and DLL versions 1.10, 1.20, 1.50 and 1.40.
    EXPECT_EQ(i.FileVersion, 1500);
    EXPECT_EQ(form->UpdateStatusBar[3].Text(), "Version 1.50");
    // The last command sent is the start-up component request that the wait answered.
    EXPECT_EQ(inst->Commands().back(), "A.2100");
}

TEST_F(Identify, UnreadableFileShowsWhyAndIdentificationGoesOn)
{
    DeviceCfg d;
    d.nr = "21871";
    d.progFile1 = "TOOL.HEX";
    d.progFile3 = "SENSOR.TXT";
    Bundle({d});
    std::string ini;
    {
        std::ifstream in(dir_ / "ProgDevice.ini", std::ios::binary);
        ini.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Markers for the tool and the sensor file, which are not there.
    ini.replace(ini.find("SWKenn1=\r\n"), 10, "SWKenn1=@F000\\r\\n\r\n");
    Write("ProgDevice.ini", ini);
    Write("MAIN.TXT", VersionedFile("1.30"));
    Start();
    Answers("21871.000", "22074.001", "1.20", "1");
    EXPECT_TRUE(form->IdentifyDevice());
    // One error box names the missing TOOL.HEX, yet IdentifyDevice still returns true.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_NE(dialogs.boxes[0].text.find("TOOL.HEX"), std::string::npos);
    EXPECT_EQ(dialogs.boxes[0].icon, platform::MsgIcon::Error);
    // FileVersion2 stays 0 because no file supplied it, so the status bar shows "/ 0" after the
    // main version.
    EXPECT_EQ(form->UpdateStatusBar[3].Text(), "Version 1.30 / 0");
    // Devices of the Basic-Loader family take the low-segment file.
    EXPECT_STREQ(form->DeviceInfo.ProgFile3, "l3_terml.a37");
    EXPECT_EQ(form->DeviceInfo.FileVersion2, 0);
}

TEST_F(Identify, MissingSensorIsAQuestion)
{
    DeviceCfg d;
    d.startCmd = "4"; // StartMode 3
    Bundle({d});
    Write("MAIN.TXT", VersionedFile("1.30"));
    // The first pass uses the bundle written above. Before the second pass, NextCase deletes the
    // scratch directory, so the bundle and MAIN.TXT must be written again.
    for (int answer : {platform::IdNo, platform::IdYes}) {
        SCOPED_TRACE(answer);
        if (form) {
            NextCase();
            Bundle({d});
            Write("MAIN.TXT", VersionedFile("1.30"));
        }
        dialogs.answers = {answer};
        Start();
        Answers("21050.000", "22074.001", "1.20", "1"); // no comma: no sensor answered
        const bool result = form->IdentifyDevice();
        ASSERT_FALSE(dialogs.boxes.empty());
        EXPECT_EQ(dialogs.boxes[0].text, TxtNoDigitalSensor);
        // IdentifyDevice succeeds only when the question is answered Yes.
        EXPECT_EQ(result, answer == platform::IdYes);
        if (answer == platform::IdYes) {
            const TDeviceInfo& i = form->DeviceInfo;
            EXPECT_TRUE(i.NoSensor);
            EXPECT_FALSE(form->SensorPresent);
            // After Yes, the sensor's version and serial number become placeholders. The device
            // number is kept, and StartMode drops from 3 to 2.
            EXPECT_STREQ(i.SwVersion, "X.XX");
            EXPECT_STREQ(i.SerialNumber, "XXXXXXXX");
            EXPECT_STREQ(i.DeviceNumber, "21050.000");
            EXPECT_STREQ(form->NextCommand, "A.1231\r\n");
            EXPECT_EQ(form->StartMode, 2);
        }
    }
}

TEST_F(Identify, VersionModesAndTheRs232Question)
{
    // Each row sets the flags, the chosen file, the instrument's version answer and the dialog
    // answers. It then expects the result, DeviceVersion, UpdateWanted, ProgFile2 and the number
    // of boxes. In "check off", the instrument's 1.40 is newer than the file's 1.30, yet
    // DeviceVersion ends at 1300 and the update is still wanted.
    struct Case {
        const char* name;
        bool versionCheck, anyFile, rs232;
        std::string chosen;
        const char* version;
        std::deque<int> answers;
        bool result;
        int32_t deviceVersion;
        bool updateWanted;
        const char* progFile2;
        size_t boxes;
    } cases[] = {
        {"check off: newer is taken", false, false, false, "", "1.40", {}, true, 1300, true, "MAIN.TXT", 0},
        {"any file, chosen name too short", true, true, false, "A.TX", "1.40", {}, true, 1300, true, "MAIN.TXT", 0},
        {"any file, chosen", true, true, false, "/x/OTHER.TXT", "1.20", {}, true, 1300, true, "/x/OTHER.TXT", 0},
        {"sensor over RS-232, older sensor, No",
         true,
         false,
         true,
         "",
         "1.20,1.00",
         {platform::IdNo},
         false,
         1200,
         false,
         "MAIN.TXT",
         1},
        {"current and RS-232: two questions",
         true,
         false,
         true,
         "",
         "1.30",
         {platform::IdYes, platform::IdYes},
         true,
         1300,
         true,
         "MAIN.TXT",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (form) {
            NextCase();
        }
        Bundle({DeviceCfg{}});
        Write("MAIN.TXT", VersionedFile("1.30"));
        Start();
        form->VersionCheck = c.versionCheck;
        form->AnyFile = c.anyFile;
        form->ChosenFile = c.chosen;
        form->SensorOverRs232 = c.rs232;
        dialogs.answers = c.answers;
        Answers("21050.000", "22074.001", c.version, "1");
        // Only the RS-232 row with "1.20,1.00" has a comma. Its second version gives
        // DeviceVersion2 = 1000, which is older than the FileVersion2 of 2000 set below.
        if (const char* comma = std::strchr(c.version, ','))
            form->DeviceInfo.DeviceVersion2 = static_cast<int32_t>(std::atof(comma + 1) * 1000.01);
        // A sensor file version in slot 2 for the RS-232 comparison.
        form->DeviceInfo.FileVersion2 = c.rs232 && std::strchr(c.version, ',') ? 2000 : 0;
        EXPECT_EQ(form->IdentifyDevice(), c.result);
        // When the RS-232 question is answered No, DeviceVersion keeps the instrument's own 1200.
        EXPECT_EQ(form->DeviceInfo.DeviceVersion, c.deviceVersion);
        EXPECT_EQ(form->UpdateWanted, c.updateWanted);
        EXPECT_STREQ(form->DeviceInfo.ProgFile2, c.progFile2);
        EXPECT_EQ(dialogs.boxes.size(), c.boxes);
        if (c.boxes) {
            // In the two-question row, the RS-232 question comes last.
            EXPECT_EQ(dialogs.boxes.back().text, TxtSensorRs232[0]);
        }
    }
}

} // namespace
