// Identification of the answering instrument: which configured device it is,
// its program files and their version markers, and whether it is to be
// updated.
#include "app/FileVersion.h"
#include "app/Pauses.h"
#include "app/Protocol.h"
#include "app/Texts.h"
#include "app/UpdateMain.h"
#include "events/Stringunit.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

constexpr int kMaxFileList = 200;

// "MAIN.TXT,FW\*.*": cuts file at its first comma and returns the list
// items behind it (empty without a comma).
std::string SplitFileList(std::string& file)
{
    const size_t comma = file.find(',');
    if (comma == std::string::npos)
        return {};
    std::string list = file.substr(comma + 1);
    file.resize(comma);
    return list;
}

// Deletes everything up to and including the first comma; false when the
// text holds none.
bool DropThroughComma(char* text)
{
    char* comma = std::strchr(text, ',');
    if (!comma)
        return false;
    std::memmove(text, comma + 1, std::strlen(comma + 1) + 1);
    return true;
}

bool EndsWithAt(char* text)
{
    const size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '@')
        return false;
    text[n - 1] = '\0';
    return true;
}

// First "X" replaced by the instrument's version text.
std::string WithVersion(const char* text, const char* version)
{
    std::string s = text;
    const size_t x = s.find('X');
    if (x != std::string::npos)
        s.replace(x, 1, version);
    return s;
}

} // namespace

void TUpdateForm::AppendFileListItems(const std::string& list)
{
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        const size_t wild = item.find("*.*");
        if (wild == std::string::npos) {
            if (DeviceInfo.FileCount < kMaxFileList)
                CopyText(DeviceInfo.FileList[DeviceInfo.FileCount++], item);
            continue;
        }
        // A directory item: every plain file the pattern matches, with the
        // item's prefix and its name in upper case. The folder is found as
        // the bundle carries it (any case, either separator).
        const std::string prefix = item.substr(0, wild);
        const size_t slash = item.find_last_of("\\/");
        const std::string dir = slash == std::string::npos ? std::string() : item.substr(0, slash);
        std::string pattern = item.substr(slash == std::string::npos ? 0 : slash + 1);
        if (pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, "*.*") == 0)
            pattern.replace(pattern.size() - 3, 3, "*"); // "*.*" also takes names without a dot
        std::string where = ProgramDirectory.empty() ? std::string(".") : ProgramDirectory;
        if (!dir.empty()) {
            const platform::BundleFile folder = platform::FindBundleFile(ProgramDirectory, dir);
            if (folder.Result == platform::BundleLookup::Ambiguous) {
                UpdateMemo.Lines.Add(TxtFileListLabel[Language == 1] + folder.Problem);
                continue;
            }
            where = folder.Path;
        }
        for (const std::string& name : platform::ListFiles(where, pattern))
            if (DeviceInfo.FileCount < kMaxFileList)
                CopyText(DeviceInfo.FileList[DeviceInfo.FileCount++], prefix + UpperAscii(name));
    }
}

bool TUpdateForm::ProgramFilePresent(const char* file)
{
    // The instrument is the right one, so a missing or unusable file is
    // what the user has to fix, not the instrument.
    const platform::BundleFile found = platform::FindBundleFile(ProgramDirectory, file);
    const bool german = Language != 1;
    std::string text;
    if (found.Result == platform::BundleLookup::Ambiguous) {
        text = (german ? "Programmdatei " : "Program file ") + std::string(file) +
               (german ? " ist nicht eindeutig: " : " is ambiguous: ") + found.Problem;
    } else if (found.Result == platform::BundleLookup::Missing) {
        text = (german ? "Programmdatei " : "Program file ") + std::string(file) +
               (german ? " fehlt im Programmverzeichnis " : " is missing from the program directory ") +
               (ProgramDirectory.empty() ? std::string(".") : ProgramDirectory);
    } else {
        std::string why;
        const int fd = platform::OpenRegularFile(found.Path, why);
        if (fd >= 0)
            ::close(fd);
        else
            text = (german ? "Programmdatei " : "Program file ") + std::string(file) +
                   (german ? " ist nicht lesbar: " : " cannot be read: ") + why;
    }
    if (text.empty())
        return true;
    UpdateMemo.Lines.Add(text);
    platform::CurrentDialogs().MessageBox(text, TxtCaptionError[german ? 0 : 1], platform::MsgButtons::Ok,
                                          platform::MsgIcon::Error);
    return false;
}

std::string TUpdateForm::ReadFileVersion(const char* marker, const char* fileName)
{
    const TFileVersionResult r = ReadFileVersionText(marker, fileName, ProgramDirectory);
    if (!r.Opened) {
        platform::CurrentDialogs().MessageBox(r.Error, TxtCaptionError[Language == 1], platform::MsgButtons::Ok,
                                              platform::MsgIcon::Error);
        return "0";
    }
    const int kind = FileVersionKind(marker, fileName);
    if ((kind == 0 || kind == 2 || kind == 4) && DeviceInfo.FileSwVersion[0] == '\0') {
        CopyText(DeviceInfo.FileSwVersion, r.Text);
        DeviceInfo.FileVersion = VersionNumber(r.Text.c_str());
    } else {
        CopyText(DeviceInfo.FileSwVersion2, r.Text);
        DeviceInfo.FileVersion2 = VersionNumber(r.Text.c_str());
    }
    return r.Text;
}

bool TUpdateForm::IdentifyDevice()
{
    StartMode = SavedStartMode;
    UpdateWanted = false;
    SensorPresent = true;
    WaitPanel.Visible = false;
    const bool sensorMode = StartMode == 2 || StartMode == 3 || StartMode == 4;
    // A long answer is no plain device number: the wildcard entry does not take it.
    const size_t answerLength = sensorMode ? std::strlen(DeviceInfo.DeviceNumber) : 8;
    const bool noSensorAnswer = sensorMode && !SplitMeterSensorAnswer();

    int d = MatchDeviceEntry(answerLength);
    if (d >= 0)
        TakeDeviceEntry(DeviceTable[d]);
    if (!DeviceAndFilesFit(d))
        return false;
    if (sensorMode && !TakeSensorAnswer(noSensorAnswer, d))
        return false;
    if (!sensorMode && StartMode == 5) {
        StartMode = 0;
        SensorMode = 2;
    }
    ShowIdentifiedDevice(DeviceTable[d]);
    ShowFileVersions();
    return DecideOnUpdate();
}

// Instruments of the sensor start modes answer "meter,sensor": the fields keep
// the sensor's part. False when the device number had no sensor part.
bool TUpdateForm::SplitMeterSensorAnswer()
{
    TDeviceInfo& info = DeviceInfo;
    const bool sensorAnswered = DropThroughComma(info.DeviceNumber);
    if (DropThroughComma(info.PcbNumber)) {
        // The sensor's variant digits behind the full stop come from its PCB number.
        const char* dot = std::strchr(info.DeviceNumber, '.');
        const size_t p = dot ? static_cast<size_t>(dot - info.DeviceNumber) + 1 : 0;
        const size_t devLen = std::strlen(info.DeviceNumber);
        const size_t pcbLen = std::strlen(info.PcbNumber);
        for (size_t j = p; j < p + 3 && j < devLen && j < pcbLen; ++j)
            info.DeviceNumber[j] = info.PcbNumber[j];
    }
    return sensorAnswered;
}

// The table entry for the answered device: by device number, then by the PCB
// number's definition, then the wildcard entry. -1 when none fits.
int TUpdateForm::MatchDeviceEntry(size_t answerLength) const
{
    const TDeviceInfo& info = DeviceInfo;
    for (int i = 0; i < DeviceCount; ++i)
        if (Contains(info.DeviceNumber, DeviceTable[i].DeviceNr))
            return i;
    if (Contains(info.PcbNumber, info.DeviceNumber))
        for (int i = 0; i < DeviceCount; ++i)
            if (Contains(info.PcbNumber, DeviceTable[i].DeviceNrDef))
                return i;
    const bool wildcard = DeviceCount > 0 && Contains(DeviceTable[0].DeviceNrDef, "XXXXX");
    return wildcard && answerLength < 10 ? 0 : -1;
}

// Copies the matched entry's programs, markers and erase settings into the
// device record and derives the file type from the main program.
void TUpdateForm::TakeDeviceEntry(const TDeviceEntry& dev)
{
    TDeviceInfo& info = DeviceInfo;
    info.ProzTyp = dev.ProzTyp;
    std::string file2 = dev.ProgFile2;
    const std::string list2 = SplitFileList(file2);
    CopyText(info.ProgFile2, file2);
    AppendFileListItems(list2);
    CopyText(info.ProgFile1, dev.ProgFile1);
    std::string file3 = dev.ProgFile3;
    const std::string list3 = SplitFileList(file3);
    CopyText(info.ProgFile3, file3);
    AppendFileListItems(list3);
    if (EndsWithAt(info.ProgFile2))
        info.LowBaud = true;
    if (EndsWithAt(info.ProgFile3))
        info.LowBaud3 = true;
    CopyText(info.SWKenn1, dev.SWKenn1);
    CopyText(info.SWKenn2, dev.SWKenn2);
    CopyText(info.SWKenn3, dev.SWKenn3);
    CopyText(info.BootLoadKenn, dev.BootLoadKenn);
    auto erase = [](const char* text) {
        return std::strstr(text, "0x") ? static_cast<int32_t>(ParseHexNumber(text)) : DecimalToInt(text);
    };
    info.FlashErase1 = erase(dev.FlashErase1);
    info.FlashErase2 = erase(dev.FlashErase2);
    info.FlashErase3 = erase(dev.FlashErase3);
    // The matched device's own definition file (the menu flows choose the
    // device, so it is the one they asked for).
    CopyText(info.ProgDefFile, dev.ProgDefFile);
    FileType = (Contains(info.ProgFile2, ".TXT") ? 1 : 0) | (Contains(info.ProgFile2, ".EXE") ? 2 : 0) |
               (Contains(info.ProgFile2, ".HEX") ? 3 : 0) | (Contains(info.ProgFile2, ".BIN") ? 4 : 0);
}

// A device was matched, its program is among the files found and its boot
// loader is the one the entry names. Otherwise the user learns which devices
// this update is for.
bool TUpdateForm::DeviceAndFilesFit(int d)
{
    TDeviceInfo& info = DeviceInfo;
    const int lang = Language == 1 ? 1 : 0;
    bool filePresent = false;
    for (int i = 0; i < FoundFileCount && i < kMaxFoundFiles && !filePresent; ++i)
        filePresent = Contains(info.ProgFile2, FoundFiles[i]);
    const bool bootOk = info.BootLoaderId[0] == '\0' || Contains(info.BootLoaderId, info.BootLoadKenn);
    if (d >= 0 && bootOk && info.ProgFile2[0] && !ProgramFilePresent(info.ProgFile2))
        return false;
    if (d >= 0 && filePresent && bootOk)
        return true;
    platform::CurrentDialogs().MessageBox(TxtWrongDevice[lang], TxtCaptionError[lang], platform::MsgButtons::Ok,
                                          platform::MsgIcon::Error);
    std::string names;
    for (int i = 0; i < DeviceCount; ++i) {
        const char* name = DeviceTable[i].DeviceName;
        if (!*name || Contains(names.c_str(), name))
            continue;
        if (!names.empty())
            names += ", ";
        names += name;
    }
    CopyText(info.DeviceName, names);
    AddLog(TxtWrongDeviceFor[lang]);
    return false;
}

// The sensor's versions replace the meter's; an instrument without a digital
// sensor goes on only when the user agrees (with the first table entry).
bool TUpdateForm::TakeSensorAnswer(bool noSensorAnswer, int& d)
{
    TDeviceInfo& info = DeviceInfo;
    info.DeviceVersion = info.DeviceVersion2;
    info.DeviceVersion2 = 0;
    DropThroughComma(info.SwVersion);
    if (noSensorAnswer) {
        const int lang = Language == 1 ? 1 : 0;
        const int answer = platform::CurrentDialogs().MessageBox(
            TxtNoDigitalSensor, TxtCaptionInfo[lang], platform::MsgButtons::YesNo, platform::MsgIcon::Question);
        if (answer != platform::IdYes)
            return false;
        d = 0;
        info.NoSensor = true;
        SensorPresent = false;
        CopyText(info.SwVersion, "X.XX");
        CopyText(info.DeviceNumber, DeviceTable[0].DeviceNr);
        CopyText(info.SerialNumber, "XXXXXXXX");
    }
    DropThroughComma(info.SerialNumber);
    info.LowBaud3 = info.LowBaud;
    if (StartMode == 3 || StartMode == 4) {
        SensorMode = StartMode == 3 ? 1 : 2;
        StartMode = 2;
        CopyText(NextCommand, info.NoSensor ? "A.1231\r\n" : "A.1230\r\n");
    }
    return true;
}

void TUpdateForm::ShowIdentifiedDevice(const TDeviceEntry& dev)
{
    TDeviceInfo& info = DeviceInfo;
    CopyText(info.DeviceName, dev.DeviceName);
    NameStaticText.Caption = std::string(info.DeviceNumber) + "  [" + info.DeviceName + "]";
    SerStaticText.Caption = std::string(info.SerialNumber);
    PCBStaticText.Caption = std::string(info.PcbNumber);
    SWStaticText.Caption = std::string(info.SwVersion);
}

// Reads the versions of the programs to load into the record and the status
// bar. Of a list of programs the newest counts; its start-up component is
// asked from the instrument.
void TUpdateForm::ShowFileVersions()
{
    TDeviceInfo& info = DeviceInfo;
    std::string panel = "Version " + ReadFileVersion(info.SWKenn2, info.ProgFile2);
    UpdateStatusBar[3].Text = panel;
    KalmirIndex = 0;
    ExeRunEnd = 0;
    if (info.FileCount > 0) {
        std::string best = info.FileSwVersion;
        int32_t bestNumber = info.FileVersion;
        int i = 0;
        for (;;) {
            info.FileSwVersion[0] = '\0';
            ReadFileVersion(info.SWKenn2, info.FileList[i]);
            if (info.FileVersion > bestNumber) {
                best = info.FileSwVersion;
                bestNumber = info.FileVersion;
            }
            if (Contains(info.FileList[i], "KALMIRSTARTUP.EXE")) {
                info.FileKalmirVersion = info.FileVersion;
                KalmirIndex = i;
            }
            if (i + 1 < info.FileCount &&
                (Contains(info.FileList[i + 1], ".EXE") || Contains(info.FileList[i + 1], ".DLL")))
                ++i;
            else
                break;
        }
        if (KalmirIndex > 0) {
            ExeRunEnd = i;
            // The instrument reports its start-up component while we wait.
            SendToInstrument("A.2100\r\n");
            wait.DelayTime(pauses::kStartupComponentAnswerMs, true);
        }
        panel = "Version " + best;
        UpdateStatusBar[3].Text = panel;
        CopyText(info.FileSwVersion, best);
        info.FileVersion = bestNumber;
    }
    for (const char* basicLoader : {"21130", "21030", "21157", "21871"})
        if (Contains(info.DeviceNumber, basicLoader))
            CopyText(info.ProgFile3, "l3_terml.a37");
    if (info.SWKenn1[0]) {
        panel += " / " + ReadFileVersion(info.SWKenn1, info.ProgFile1);
        UpdateStatusBar[3].Text = panel;
    }
    if (info.SWKenn3[0]) {
        panel += " / " + ReadFileVersion(info.SWKenn3, info.ProgFile3);
        UpdateStatusBar[3].Text = panel;
    }
}

// Compares the instrument's versions with the files': a newer instrument is
// refused, an equal one is updated only when the user asks for it.
bool TUpdateForm::DecideOnUpdate()
{
    TDeviceInfo& info = DeviceInfo;
    const int lang = Language == 1 ? 1 : 0;
    platform::Dialogs& dialogs = platform::CurrentDialogs();
    const bool check = VersionCheck && !AnyFile;
    auto askRs232 = [&] {
        return dialogs.MessageBox(TxtSensorRs232[lang], TxtCaptionInfo[lang], platform::MsgButtons::YesNo,
                                  platform::MsgIcon::Question) == platform::IdYes;
    };
    if (check && info.DeviceVersion > info.FileVersion &&
        (info.DeviceVersion2 > info.FileVersion2 || info.DeviceVersion2 == 0)) {
        dialogs.MessageBox(TxtNoValidVersion[lang], TxtCaptionError[lang], platform::MsgButtons::Ok,
                           platform::MsgIcon::Error);
        AddLog(WithVersion(TxtDeviceNewer[lang], info.SwVersion));
        return false;
    }
    if (check && info.DeviceVersion == info.FileVersion &&
        (info.DeviceVersion2 == info.FileVersion2 || info.FileVersion2 == 0) &&
        info.DeviceKalmirVersion == info.FileKalmirVersion) {
        const bool yes =
            dialogs.MessageBox(WithVersion(TxtAlreadyCurrent[lang], info.SwVersion), TxtCaptionInfo[lang],
                               platform::MsgButtons::YesNo, platform::MsgIcon::Question) == platform::IdYes;
        UpdateWanted = yes;
        info.UpdateConfirmed = yes;
        if (SensorOverRs232 && yes)
            return askRs232();
        return yes;
    }
    if (SensorOverRs232 && info.DeviceVersion2 < info.FileVersion2)
        return askRs232();
    if (!VersionCheck || AnyFile) {
        info.DeviceVersion = info.FileVersion;
        UpdateWanted = true;
    }
    if (AnyFile && ChosenFile.size() > 4)
        CopyText(info.ProgFile2, ChosenFile);
    return true;
}
