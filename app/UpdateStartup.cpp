// Start-up of the window: the form, Update.ini, ProgDevice.ini, the firmware
// files beside the program and the serial ports.
#include "app/UpdateMain.h"

#include "app/Texts.h"
#include "comport/ComPort.h"
#include "events/Stringunit.h"
#include "events/Timer.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/PortTable.h"

#include <cstdio>
#include <cstring>

namespace
{

constexpr char kUpdateIni[] = "Update.ini";
constexpr int kExpandMax = 80; // the expansions of %ProgramFiles% and %PUBLIC%
const int kDefaultBaud[] = {2, 3, 4, 1, 0};

std::string ShortForLog(const std::string& s)
{
    return s.size() > 40 ? s.substr(0, 40) + "..." : s;
}

} // namespace

TUpdateForm::TUpdateForm(const std::string& programDirectory)
    : ui::TForm("UpdateForm"), ProgramDirectory(programDirectory)
{
    BuildForm();
    EventsOwner = std::make_unique<TEvents>();
    Events = EventsOwner.get();
    TimerSetup({&Timer1, &Timer2, &Timer3, &Timer4, &Timer5});
    StartUp();
}

TUpdateForm::~TUpdateForm()
{
    ClosePorts();
    TimerSetup({});
    if (platform::MessageLoop* loop = platform::CurrentLoopOrNull())
        loop->TargetDestroyed(this);
}

// Reads both configuration files (a missing or unreadable one closes the
// window), registers the handlers, finds the ports and the firmware files and
// opens the ports for the search.
void TUpdateForm::StartUp()
{
    if (ReadUpdateIni(kUpdateIni) != 0) {
        Close();
        return;
    }
    Deutsch.Checked = Language == 0;
    Englisch.Checked = Language == 1;
    if (ReadProgDeviceIni("ProgDevice.ini") != 0) {
        Close();
        return;
    }
    ComIndex = -1;
    PressureIndex = -1;
    VersionCheck = true;
    // The sequencer is the first handler and so sees every record last.
    RegisterHandler<&TUpdateForm::UpdateHandler>(Events, this);
    // The programming dispatch sits right in front of it.
    RegisterHandler<&TUpdateForm::DispatchHandler>(Events, this);
    FindUsablePorts();
    // Nothing found or seen yet.
    FoundFileCount = 0;
    HintShown = false;
    BootloaderSeen = false;
    SensorOverRs232 = false;
    ProcessEventsDepth = 0;
    DiscoverFirmwareFiles();
    // The start text, then what was cut or refused while reading.
    AddLog(StartText[Language == 1 ? 1 : 0]);
    for (const std::string& note : ConfigNotes)
        UpdateMemo.Lines.Add(note);
    for (const std::string& note : PortNotes)
        UpdateMemo.Lines.Add(note);
    TranslateWindow();
    OpenPorts();
}

// The window's own port with the form's line settings, and the numbers of the
// ports the search may use.
void TUpdateForm::FindUsablePorts()
{
    OwnPort = std::make_unique<TComPort>(this);
    UpdateCom = OwnPort.get();
    // The form's settings of the window's port; the further ports copy its
    // line state and time-outs when they are opened.
    V24ParameterTag& form = UpdateCom->V24()->Record();
    form.DatenBits = D_8;
    form.StopBits = S_2;
    form.Baudrate = B__4800;
    form.RXTimeOutproChar = 1;
    form.TXTimeOut = 10000;
    form.TXTimeOutproChar = 1;
    form.KeinNullZeichen = true;
    UpdateCom->Datei = "ComData.cfg";
    UpdateCom->Sendepuffer = 32768;
    UpdateCom->Empfangspuffer = 32768;
    UpdateCom->Check_AllV24();
    // A port another program has open (even without a lock) would lose the
    // instrument's answers to it: it is left out, and every port that is
    // left out is named with its reason.
    const std::vector<std::string> table = platform::PortTable();
    int useable = 0;
    PortCount = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const platform::PortStatus ps = platform::ProbePort(table[i]);
        const std::string com = "COM" + std::to_string(i + 1);
        if (ps.Usable()) {
            if (PortCount < kMaxPorts)
                PortNumbers[PortCount++] = static_cast<int>(i) + 1;
            ++useable;
        } else if (!table[i].empty() && !SinglePort) {
            PortNotes.push_back(com + " (" + table[i] + "): " + ps.Reason());
        }
    }
    if (useable > kMaxPorts)
        ConfigNotes.push_back("Nur die ersten " + std::to_string(kMaxPorts) + " von " + std::to_string(useable) +
                              " Schnittstellen werden benutzt.");
    // Until an instrument answers, COM X in the start text names the port
    // that will be tried first (not a COM 0 that does not exist).
    if (SinglePort)
        ComNumber = SinglePortIndex + 1;
    else if (PortCount > 0)
        ComNumber = PortNumbers[0];
}

// The window's texts in the chosen language; a broken dialog file is shown,
// the window keeps its built-in texts.
void TUpdateForm::TranslateWindow()
{
    UpdateSprachDialog.SetDialogfile(Language == 1 ? "Update.Eng" : "Update.Deu");
    try {
        UpdateSprachDialog.TranslateDialog(this, false);
    } catch (const std::exception& e) {
        platform::CurrentDialogs().MessageBox(e.what(), TxtCaptionError[Language == 1], platform::MsgButtons::Ok,
                                              platform::MsgIcon::Error);
    }
}

std::string TUpdateForm::ResolveConfigDirectory()
{
    std::string current = platform::CurrentDirectory();
    std::string programFiles = platform::ExpandEnvironmentStrings("%ProgramFiles%", kExpandMax);
    // An unset variable stays unexpanded and so never occurs in a path.
    if (programFiles.find('%') != std::string::npos || programFiles.empty())
        return {};
    size_t p = current.find(programFiles);
    if (p == std::string::npos)
        return {};
    std::string rest = current;
    rest.erase(p, programFiles.size());
    std::string pub = platform::ExpandEnvironmentStrings("%PUBLIC%", kExpandMax);
    if (pub.find("%PUBLIC%") != std::string::npos || pub.empty())
        return {};
    rest.insert(p, pub);
    if (!platform::CreateDirectories(rest))
        ConfigNotes.push_back("Verzeichnis " + rest + " konnte nicht angelegt werden.");
    return rest;
}

namespace
{

// unreadable names a file that is there but cannot be read (a folder, a
// FIFO, no rights): that is no missing file, so the box says what it is.
bool LoadUpdateIni(const std::string& configDir, const std::string& fileName, std::vector<std::string>& lines,
                   std::string& usedPath, std::string* unreadable = nullptr, platform::TextEncoding* encoding = nullptr)
{
    usedPath = configDir.empty() ? fileName : platform::JoinPath(configDir, fileName);
    std::string why;
    if (config::LoadLines(usedPath, lines, why, encoding))
        return true;
    if (unreadable && platform::PathExists(usedPath))
        *unreadable = usedPath + ": " + why;
    usedPath = fileName;
    if (config::LoadLines(usedPath, lines, why, encoding))
        return true;
    if (unreadable && unreadable->empty() && platform::PathExists(usedPath))
        *unreadable = usedPath + ": " + why;
    return false;
}

// The box of a configuration file that is there but cannot be read.
void ShowUnreadableConfig(int which, const std::string& what)
{
    platform::CurrentDialogs().MessageBox("Konfigurationsdatei " + std::to_string(which) + " nicht lesbar (" + what +
                                              ")!!Programm wird beendet",
                                          TxtCaptionConfig, platform::MsgButtons::Ok, platform::MsgIcon::Error);
}

const char* const kUpdateKeys[] = {"Language", "Version", "Baud", "Com", "Exception"};

} // namespace

int TUpdateForm::ReadUpdateIni(const std::string& fileName)
{
    ConfigDirectory = ResolveConfigDirectory();
    std::vector<std::string> lines;
    std::string used, unreadable;
    if (!LoadUpdateIni(ConfigDirectory, fileName, lines, used, &unreadable)) {
        if (!unreadable.empty())
            ShowUnreadableConfig(1, unreadable);
        else
            platform::CurrentDialogs().MessageBox(TxtConfigMissing1, TxtCaptionConfig, platform::MsgButtons::Ok,
                                                  platform::MsgIcon::Error);
        return -1;
    }
    std::string values[5];
    for (int k = 0; k < 5; ++k) {
        values[k] = config::Value(lines, kUpdateKeys[k]);
        if (values[k].size() > kIniValueMax) {
            ConfigNotes.push_back(std::string("Update.ini: ") + kUpdateKeys[k] +
                                  " ist zu lang und wurde gek\xFC"
                                  "rzt.");
            values[k].resize(kIniValueMax);
        }
    }
    const std::string& language = values[0];
    if (!language.empty() && (language[0] == '0' || language[0] == '1')) {
        Language = language[0] - '0';
    } else {
        // Only 0 and 1 index the text pairs; anything else keeps German.
        Language = 0;
        ConfigNotes.push_back("Update.ini: Language=" + ShortForLog(language) +
                              " ist weder 0 noch 1; Deutsch wird benutzt.");
    }
    ProgramVersion = values[1];

    const std::string& baud = values[2];
    BaudCount = 0;
    if (baud.empty()) {
        for (int b : kDefaultBaud)
            BaudList[BaudCount++] = b;
    } else {
        size_t pos = 0;
        for (;;) {
            int entry = config::ParseLeadingInt(baud.substr(pos));
            if (entry < 0 || entry >= kBaudTagCount) {
                ConfigNotes.push_back("Update.ini: Baud-Eintrag " + std::to_string(entry) + " gibt es nicht (0 bis " +
                                      std::to_string(kBaudTagCount - 1) +
                                      "); er wird \xFC"
                                      "bergangen.");
            } else if (BaudCount == kMaxBaudEntries) {
                ConfigNotes.push_back("Update.ini: mehr als " + std::to_string(kMaxBaudEntries) +
                                      " Baud-Eintr\xE4"
                                      "ge; die weiteren werden \xFC"
                                      "bergangen.");
                break;
            } else {
                BaudList[BaudCount++] = entry;
            }
            size_t comma = baud.find(',', pos);
            if (comma == std::string::npos)
                break;
            pos = comma + 1;
        }
        if (BaudCount == 0) {
            for (int b : kDefaultBaud)
                BaudList[BaudCount++] = b;
        }
    }

    const std::string& com = values[3];
    if (!com.empty()) {
        int n = config::ParseLeadingInt(com);
        if (n >= 1 && n <= 256) {
            SinglePort = true;
            SinglePortIndex = n - 1;
        } else {
            ConfigNotes.push_back("Update.ini: Com=" + ShortForLog(com) +
                                  " ist keine Schnittstelle (1 bis 256); alle Schnittstellen werden benutzt.");
        }
    }
    if (values[4].find("NOVERSIONTEST") != std::string::npos)
        NoVersionTest = true;
    return 0;
}

int TUpdateForm::WriteUpdateIni(const std::string& fileName)
{
    std::vector<std::string> lines;
    std::string used;
    platform::TextEncoding encoding = platform::TextEncoding::Ansi;
    const int caption = Language == 1 ? 1 : 0;
    if (!LoadUpdateIni(ConfigDirectory, fileName, lines, used, nullptr, &encoding)) {
        platform::CurrentDialogs().MessageBox(TxtLanguageNotSaved[Language == 1], TxtCaptionError[caption],
                                              platform::MsgButtons::Ok, platform::MsgIcon::Error);
        return -1;
    }
    std::string values[5];
    for (int k = 0; k < 5; ++k)
        values[k] = config::Value(lines, kUpdateKeys[k]);
    if (values[0].empty())
        values[0] = "0";
    values[0][0] = static_cast<char>('0' + Language);
    values[1] = ProgramVersion;
    std::string content;
    for (int k = 0; k < 5; ++k)
        content += std::string(kUpdateKeys[k]) + "=" + values[k] + "\r\n";
    // Written as the file was, so that it reads back the same.
    std::string error;
    if (!platform::WriteFileAtomic(used, platform::EncodeTextFileRereadable(content, encoding), error)) {
        platform::CurrentDialogs().MessageBox(error, TxtCaptionError[caption], platform::MsgButtons::Ok,
                                              platform::MsgIcon::Error);
        return -1;
    }
    return 0;
}

namespace
{

struct DeviceKey {
    const char* key;
    size_t offset;
    size_t width;
};

#define DL_KEY(field)                                                                                                  \
    {                                                                                                                  \
#field, offsetof(TDeviceEntry, field), sizeof(TDeviceEntry::field)                                             \
    }
const DeviceKey kDeviceKeys[] = {
    DL_KEY(DeviceNrDef), DL_KEY(DeviceNr),    DL_KEY(DeviceName),  DL_KEY(ProgFile1),   DL_KEY(ProgFile2),
    DL_KEY(ProgFile3),   DL_KEY(SWKenn1),     DL_KEY(SWKenn2),     DL_KEY(SWKenn3),     DL_KEY(BootLoadKenn),
    DL_KEY(FlashErase1), DL_KEY(FlashErase2), DL_KEY(FlashErase3), DL_KEY(ProgDefFile),
};
#undef DL_KEY

std::string Treat(const std::string& key, std::string value)
{
    if (key == "DeviceNrDef" || key == "DeviceNr") {
        if (value.size() == 5)
            value += ".000";
    } else if (key == "ProgFile1" || key == "ProgFile2" || key == "ProgFile3" || key == "ProgDefFile") {
        value = UpperAscii(value);
    } else if (key == "SWKenn1" || key == "SWKenn2" || key == "SWKenn3") {
        size_t p = value.find("\\r\\n");
        if (p != std::string::npos)
            value = value.substr(0, p) + "\r\n";
    }
    return value;
}

} // namespace

int TUpdateForm::ReadProgDeviceIni(const std::string& fileName)
{
    std::vector<std::string> lines;
    std::string why;
    if (!config::LoadLines(fileName, lines, why)) {
        if (platform::PathExists(fileName))
            ShowUnreadableConfig(2, fileName + ": " + why);
        else
            platform::CurrentDialogs().MessageBox(TxtConfigMissing2, TxtCaptionConfig, platform::MsgButtons::Ok,
                                                  platform::MsgIcon::Error);
        return -1;
    }
    // Blocks are separated by empty lines: a long one describes a device, one
    // of four lines holds the start and abort texts.
    DeviceCount = 0;
    bool tooMany = false;
    size_t i = 0;
    while (i < lines.size()) {
        if (lines[i].empty()) {
            ++i;
            continue;
        }
        const size_t first = i;
        while (i < lines.size() && !lines[i].empty())
            ++i;
        const size_t count = i - first;
        if (count >= static_cast<size_t>(kDeviceBlockMinLines))
            tooMany = !ReadDeviceBlock(lines, first, count) || tooMany;
        else if (count == static_cast<size_t>(kTextBlockLines))
            ReadTextBlock(lines, first, count);
    }
    if (tooMany)
        ConfigNotes.push_back("ProgDevice.ini: mehr als " + std::to_string(kMaxDevices) +
                              " Ger\xE4"
                              "te; die weiteren werden \xFC"
                              "bergangen.");
    FileType = 0;
    if (DeviceCount > 0) {
        const char* pf2 = DeviceTable[0].ProgFile2;
        FileType = (Contains(pf2, ".TXT") ? 1 : 0) | (Contains(pf2, ".EXE") ? 2 : 0) | (Contains(pf2, ".HEX") ? 3 : 0);
    }
    SavedStartMode = StartMode;
    return 0;
}

// One device block: its start command sets the start mode even when the table
// is full; false when the device did not fit into the table.
bool TUpdateForm::ReadDeviceBlock(const std::vector<std::string>& lines, size_t first, size_t count)
{
    auto value = [&](const char* key) {
        std::string v = config::Value(lines, first, count, key);
        if (v.size() > kDeviceValueMax)
            v.resize(kDeviceValueMax);
        return v;
    };
    TakeDeviceStartCommand(value("DevStartCmd"));
    if (DeviceCount == kMaxDevices)
        return false;
    TDeviceEntry& entry = DeviceTable[DeviceCount];
    std::memset(&entry, 0, sizeof entry);
    for (const DeviceKey& k : kDeviceKeys) {
        std::string v = Treat(k.key, value(k.key));
        char* field = reinterpret_cast<char*>(&entry) + k.offset;
        if (!CopyText(field, k.width, v))
            ConfigNotes.push_back("ProgDevice.ini: " + std::string(k.key) +
                                  " von Ger\xE4"
                                  "t " +
                                  std::to_string(DeviceCount + 1) +
                                  " ist l\xE4"
                                  "nger als " +
                                  std::to_string(k.width - 1) +
                                  " Zeichen und wurde gek\xFC"
                                  "rzt.");
    }
    entry.ProzTyp = static_cast<int32_t>(ParseHexNumber(value("ProzTyp")));
    ++DeviceCount;
    return true;
}

// DevStartCmd 1..9: start modes 0..5, the upper three again as 0..2; 7 also
// closes the ports while the bootloader hint shows.
void TUpdateForm::TakeDeviceStartCommand(const std::string& startCmd)
{
    if (startCmd.empty() || startCmd[0] < '1' || startCmd[0] > '9') {
        ConfigNotes.push_back("ProgDevice.ini: DevStartCmd=" + ShortForLog(startCmd) +
                              " ist keine Startart (1 bis 9) und wird \xFC"
                              "bergangen.");
        return;
    }
    int mode = startCmd[0] - '1';
    if (mode >= 6)
        mode -= 6;
    StartMode = mode;
    if (startCmd[0] == '7')
        ClosePortsForHint = true;
}

// The start and abort texts in both languages, by key or else by position.
void TUpdateForm::ReadTextBlock(const std::vector<std::string>& lines, size_t first, size_t count)
{
    const char* keys[4] = {"StarttextD", "StarttextE", "AbbruchtextD", "AbbruchtextE"};
    char* targets[4] = {StartText[0], StartText[1], AbortText[0], AbortText[1]};
    for (int k = 0; k < 4; ++k) {
        bool found = false;
        std::string v = config::Value(lines, first, count, keys[k], &found);
        if (!found)
            v = lines[first + static_cast<size_t>(k)];
        if (!CopyText(targets[k], kStartTextSize, v))
            ConfigNotes.push_back(std::string("ProgDevice.ini: ") + keys[k] +
                                  " ist l\xE4"
                                  "nger als " +
                                  std::to_string(kStartTextSize - 1) +
                                  " Zeichen und wurde gek\xFC"
                                  "rzt.");
    }
}

const char* TUpdateForm::FindProgDefFile(int32_t prozTyp) const
{
    for (int i = 0; i < DeviceCount; ++i)
        if (DeviceTable[i].ProzTyp == prozTyp)
            return DeviceTable[i].ProgDefFile;
    return nullptr;
}

void TUpdateForm::DiscoverFirmwareFiles()
{
    static const char* const kPatterns[] = {"*.mot", "*.txt", "*.exe", "*.dll", "*.hex", "*.bin"};
    ui::TMenuItem* models[4] = {&DevMulti780x, &DevpH780x, &DevRur780x, &DevVire780x};
    bool full = false;
    // A device record that does not exist has an empty ProgFile2, and an
    // empty pattern never matches.
    auto progFile2 = [this](int d) { return d < DeviceCount ? DeviceTable[d].ProgFile2 : ""; };
    for (const char* pattern : kPatterns) {
        bool mot = std::strcmp(pattern, "*.mot") == 0;
        for (const std::string& found : platform::ListFiles(ProgramDirectory, pattern)) {
            std::string name = UpperAscii(found);
            if (Contains(name.c_str(), "EEP"))
                continue;
            if (!mot && Contains(name.c_str(), "VERSION"))
                continue;
            if (FoundFileCount == kMaxFoundFiles) {
                full = true;
                continue;
            }
            if (!CopyText(FoundFiles[FoundFileCount], sizeof FoundFiles[0], name))
                ConfigNotes.push_back("Dateiname zu lang, gek\xFC"
                                      "rzt: " +
                                      ShortForLog(name));
            ++FoundFileCount;
            if (mot) {
                TG780xProgramming.Visible = Contains(name.c_str(), progFile2(0));
                for (int d = 0; d < 4; ++d)
                    if (Contains(name.c_str(), progFile2(d)))
                        models[d]->Enabled = true;
            } else {
                for (int d = 0; d < 4; ++d)
                    if (Contains(name.c_str(), progFile2(d)))
                        LabXXX.Enabled = true;
            }
            DLListBox.Items.Add(name.substr(0, name.find('.')));
        }
    }
    if (full)
        ConfigNotes.push_back("Mehr als " + std::to_string(kMaxFoundFiles) +
                              " Programmdateien; die weiteren werden nicht beachtet.");
}

void TUpdateForm::ReportUnopened(TComPort* port, int comNumber)
{
    if (port->IsOpen())
        return;
    const std::string path = platform::PortPath(comNumber - 1);
    const std::string reason =
        path.empty() ? "no device in the port table" : path + ": " + platform::ProbePort(path).Reason();
    UpdateMemo.Lines.Add(PortNotOpenedText(Language == 1 ? 1 : 0, comNumber, reason));
}

void TUpdateForm::OpenPorts()
{
    if (!UpdateCom)
        return;
    char panel[160];
    if (SinglePort) {
        PortCount = 1;
        PortNumbers[0] = SinglePortIndex + 1;
        UpdateCom->Open(this, 0, SinglePortIndex, false);
        Ports[0] = UpdateCom;
        ReportUnopened(UpdateCom, SinglePortIndex + 1);
        std::snprintf(panel, sizeof panel, "Com%d", SinglePortIndex + 1);
        UpdateStatusBar[0].Text = panel;
        return;
    }
    if (PortCount == 0) {
        // No usable port: there is nothing to open; the search will find
        // nothing, so say here what to look at.
        Ports[0] = UpdateCom;
        UpdateStatusBar[0].Text = "";
        UpdateMemo.Lines.Add(TxtNoUsablePort[Language == 1]);
        return;
    }
    UpdateCom->Open(this, 0, PortNumbers[0] - 1, false);
    ReportUnopened(UpdateCom, PortNumbers[0]);
    V24State state = UpdateCom->LoadV24Parameter();
    V24TimeOuts timeouts = UpdateCom->LoadV24TimeOut();
    Ports[0] = UpdateCom;
    std::string text = "[Com" + std::to_string(PortNumbers[0]) + "]";
    for (int i = 1; i < PortCount; ++i) {
        FurtherPorts[i] = std::make_unique<TComPort>(this);
        TComPort* port = FurtherPorts[i].get();
        port->Open(this, 0, PortNumbers[i] - 1, false);
        ReportUnopened(port, PortNumbers[i]);
        port->SaveV24Parameter(&state);
        port->SaveV24TimeOut(&timeouts);
        Ports[i] = port;
        text += " [" + std::to_string(PortNumbers[i]) + "]";
    }
    UpdateStatusBar[0].Text = text;
}
