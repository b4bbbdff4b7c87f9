// The window shell: form description, log and placeholders, progress and
// title, menu and button handlers, hidden keys, closing.
#include "app/UpdateMain.h"

#include "app/Texts.h"
#include "comport/ComPort.h"
#include "events/Timer.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Shell.h"

#include <cstdio>
#include <cstring>

namespace
{

// Configuration file name handed to WriteUpdateIni when the language changes; it is a relative
// name, so it resolves against the current directory.
constexpr char kUpdateIni[] = "Update.ini";
constexpr char kHelpReader[] = "AcroRd32.exe";

// Sets position and size in one call, in the order left, top, width, height. All values are pixels
// in the form's client coordinates.
void Place(ui::TComponent& c, int left, int top, int width, int height)
{
    c.Left = left;
    c.Top = top;
    c.Width = width;
    c.Height = height;
}

} // namespace

// Builds the whole window in code: captions, geometry, menu entries and event handlers. The
// handlers are lambdas that capture this, so the form must outlive every component and timer that
// holds one.
void TUpdateForm::BuildForm()
{
    Caption = "Download :";
    Width = 547;
    Height = 494;
    KeyPreview = true;
    ApplicationTitle = TxtTitleIdle;

    Place(MainBevel, 0, 0, 547, 2);
    Place(UpdateGroupBox, 8, 8, 531, 100);
    UpdateGroupBox.Caption = "Ger\xE4t";
    NameLabel.Caption = "Name:";
    SerLabel.Caption = "Seriennummer:";
    PCBLabel.Caption = "PCB Nummer :";
    SWLabel.Caption = "Version:";
    Place(NameLabel, 12, 26, 90, 17);
    Place(SerLabel, 272, 26, 90, 17);
    Place(PCBLabel, 12, 62, 90, 17);
    Place(SWLabel, 272, 62, 90, 17);
    // The four value fields share one look: sunken, on the info background colour.
    // ClearDeviceFields empties their captions later.
    for (ui::TStaticText* t : {&NameStaticText, &SerStaticText, &PCBStaticText, &SWStaticText}) {
        t->Sunken = true;
        t->InfoBackground = true;
    }
    Place(NameStaticText, 104, 24, 160, 19);
    Place(SerStaticText, 364, 24, 160, 19);
    Place(PCBStaticText, 104, 60, 160, 19);
    Place(SWStaticText, 364, 60, 160, 19);
    DLLabel.Caption = "Download-Liste";
    DLLabel.Visible = false;
    DLListBox.Visible = false;
    Place(DLLabel, 8, 114, 120, 17);
    Place(DLListBox, 8, 132, 120, 120);
    // The memo fills the area that the hidden download list and its label would use.
    Place(UpdateMemo, 8, 116, 531, 254);
    // SecTimerTimer adds 1 per tick and clamps at this maximum, so the bar fills after 40 ticks.
    // Progress kind 2 replaces the maximum.
    WaitProgressBar.Max = 40;
    WaitProgressBar.Position = 0;
    Place(WaitProgressBar, 8, 378, 531, 16);
    Place(KeyPanel, 0, 400, 547, 56);
    OkBitBtn.Caption = "OK";
    Place(OkBitBtn, 230, 12, 87, 32);
    InfoStaticText.Caption = "InfoStaticText";
    InfoStaticText.Visible = false;
    InfoStaticText.Sunken = true;
    Place(InfoStaticText, 8, 20, 180, 19);
    SpeedButton1.Visible = false;
    SpeedButton1.Flat = true;
    Place(SpeedButton1, 510, 16, 25, 25);
    UpdateStatusBar[0].Text = "Com X";
    Place(UpdateStatusBar, 0, 475, 547, 19);
    WaitPanel.Caption = "Bitte warten ...";
    WaitPanel.Visible = false;
    WaitPanel.FontColor = 0xFF0000;
    WaitPanel.FontSize = 32;
    WaitPanel.FontBold = true;
    Place(WaitPanel, 98, 180, 350, 80);
    StopPanel.Caption = "Update wird beendet ...";
    StopPanel.Visible = false;
    StopPanel.FontColor = 0xFF0000;
    StopPanel.FontSize = 21;
    Place(StopPanel, 98, 180, 350, 80);

    Bearbeiten.Caption = "&Datei";
    TG780xProgramming.Caption = "&Programmieren";
    TG780xProgramming.Visible = false;
    DevMulti780x.Caption = "&Zudiz 780x ...";
    DevpH780x.Caption = "&pH 780x ...";
    DevRur780x.Caption = "&Rur 780x ...";
    DevVire780x.Caption = "&Vire 780x ...";
    // Tag carries the model's index 0 to 3. The shared TG780xProgrammingClick handler receives the
    // item as sender and can read it back. All four start disabled.
    ui::TMenuItem* models[4] = {&DevMulti780x, &DevpH780x, &DevRur780x, &DevVire780x};
    for (int i = 0; i < 4; ++i) {
        models[i]->Tag = i;
        models[i]->Enabled = false;
        models[i]->OnClick = [this](ui::TComponent* s) { TG780xProgrammingClick(s); };
    }
    LabXXX.Caption = "Lab XXX";
    LabXXX.Tag = 0;
    LabXXX.OnClick = [this](ui::TComponent* s) { LabXXXClick(s); };
    LoadProgFile.Caption = "Programm-Datei \xF6"
                           "ffnen ...";
    LoadProgFile.Visible = false;
    LoadProgFile.OnClick = [this](ui::TComponent* s) { LoadProgFileClick(s); };
    UpdateEnd.Caption = "&Beenden";
    UpdateEnd.OnClick = [this](ui::TComponent* s) { Beenden(s); };
    Sprache.Caption = "&Sprache";
    Deutsch.Caption = "&Deutsch";
    Englisch.Caption = "&Englisch";
    // These tags match the values of Language. LanguageClick maps Tag 1 to English and any other
    // tag to German.
    Deutsch.Tag = 0;
    Englisch.Tag = 1;
    for (ui::TMenuItem* item : {&Deutsch, &Englisch}) {
        item->RadioItem = true;
        item->GroupIndex = 1;
        item->OnClick = [this](ui::TComponent* s) { LanguageClick(s); };
    }
    Help.Caption = "&Hilfe";
    Readme.Caption = "&Read me ...";
    Readme.OnClick = [this](ui::TComponent* s) { ReadmeClick(s); };
    SWVersion.Caption = "&Version ...";
    SWVersion.OnClick = [this](ui::TComponent* s) { SWVersionClick(s); };

    OkBitBtn.OnClick = [this](ui::TComponent* s) { OkBitBtnClick(s); };
    SpeedButton1.OnClick = [this](ui::TComponent* s) { SpeedButton1Click(s); };
    OnKeyUp = [this](int key, unsigned shift) { FormKeyUp(key, shift); };

    // Each lambda captures its own timer pointer and passes it as the sender. TimerIntervall can
    // then tell the five pool timers apart.
    for (ui::TTimer* t : {&Timer1, &Timer2, &Timer3, &Timer4, &Timer5})
        t->OnTimer = [this, t](platform::WindowTimer*) { TimerIntervall(t); };
    SecTimer.OnTimer = [this](platform::WindowTimer*) { SecTimerTimer(); };
    TitleTimer.OnTimer = [this](platform::WindowTimer*) { TitleTimerTimer(); };

    wait.SetEnable(true);
    wait.SetDividend(1);
    // This is the dialog file in use until the first language change. LanguageClick then switches
    // to one of the two language files.
    UpdateSprachDialog.SetDialogfile("own.lng");
}

TEventRecord TUpdateForm::ProcessEvents()
{
    // Drains the event chain through the shared loop. ProcessEventsDepth is passed along so the
    // loop can track nested calls from handlers that themselves process events.
    return ProcessEventsLoop(Events, ProcessEventsDepth);
}

void TUpdateForm::TimerIntervall(ui::TComponent* sender)
{
    // A sender that is not a timer is ignored. Events are processed only when TimerTickToEvent
    // reports that the tick produced one.
    auto* timer = dynamic_cast<ui::TTimer*>(sender);
    if (timer && TimerTickToEvent(Events, timer))
        ProcessEvents();
}

// Expands the placeholders in a fixed order: DATEI, NAME, COM X, then the two-character escape
// backslash-r. The match is case-sensitive.
std::string TUpdateForm::ReplacePlaceholders(const std::string& text)
{
    std::string s = text;
    // The skip and cut arguments replace only part of a match. For "COM X" with skip 4 and cut 1,
    // only the X changes: with ComNumber 3 the text becomes "COM 3".
    auto replaceAll = [&s](const std::string& pattern, size_t skip, size_t cut, const std::string& with) {
        // The search goes on behind an inserted text, so a replacement that
        // holds its own placeholder cannot loop.
        size_t pos = 0;
        for (;;) {
            size_t p = s.find(pattern, pos);
            if (p == std::string::npos)
                return;
            s.replace(p + skip, cut, with);
            pos = p + skip + with.size();
        }
    };
    // Any Language other than 1 counts as German (0), so the two-entry text tables are never
    // indexed out of range.
    const int lang = Language == 1 ? 1 : 0;
    replaceAll("DATEI", 0, 5, DeviceInfo.ProgFile2);
    // DeviceName is a fixed array that may lack a terminator. strnlen stops at its size, and an
    // empty name falls back to the default name of the language.
    std::string name(DeviceInfo.DeviceName, strnlen(DeviceInfo.DeviceName, sizeof DeviceInfo.DeviceName));
    replaceAll("NAME", 0, 4, name.empty() ? std::string(TxtDefaultName[lang]) : name);
    replaceAll("COM X", 4, 1, std::to_string(ComNumber));
    // The two characters are overwritten in place with CR and LF. The length does not change, so
    // the search can resume 2 characters after each hit.
    for (size_t p = s.find("\\r"); p != std::string::npos; p = s.find("\\r", p + 2)) {
        s[p] = '\r';
        s[p + 1] = '\n';
    }
    return s;
}

// This is the in-place variant for C buffers. Input is read only up to capacity bytes, and the
// result is cut to capacity - 1 characters plus the terminator. With capacity 8, "COM 12 ok" keeps
// 7 characters. A null buffer or zero capacity returns unchanged.
char* TUpdateForm::ReplacePlaceholders(char* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return buffer;
    std::string out = ReplacePlaceholders(std::string(buffer, strnlen(buffer, capacity)));
    size_t n = out.size() < capacity ? out.size() : capacity - 1;
    std::memcpy(buffer, out.data(), n);
    buffer[n] = '\0';
    return buffer;
}

void TUpdateForm::AddLog(const std::string& text)
{
    // Every line that reaches the memo goes through placeholder expansion.
    UpdateMemo.Lines.Add(ReplacePlaceholders(text));
}

// The trace callback always gets the raw text. The memo gets it only in debug mode (toggled by
// Ctrl+F1), expanded by AddLog.
void TUpdateForm::TraceLine(const char* text)
{
    if (OnTrace && text)
        OnTrace(text);
    if (DebugMode && text)
        AddLog(text);
}

void TUpdateForm::WriteAllPorts(const char* text, int length, bool background)
{
    // The loop is bounded by both the port count and the table size, and empty table entries are
    // skipped.
    for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
        if (Ports[i])
            Ports[i]->Write(text, length, background);
}

void TUpdateForm::ClearDeviceFields()
{
    NameStaticText.Caption = "";
    SerStaticText.Caption = "";
    PCBStaticText.Caption = "";
    SWStaticText.Caption = "";
}

namespace
{

int Clamp(int v, int lo, int hi)
{
    // Assumes lo <= hi. Otherwise the result is lo.
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

// kind selects the action. 0, 1 and 21 set an absolute position. 2 sets the maximum without
// touching the position. 3 steps and shows the bar's percentage. 10 and 22 show value as a
// percentage directly. 20 steps without text. 23 maps 0 to 100 onto 5 to 100. Any other kind does
// nothing.
void TUpdateForm::Progress(int kind, int value)
{
    ui::TProgressBar& bar = WaitProgressBar;
    switch (kind) {
    case 0:
    case 1:
    case 21:
        bar.Position = Clamp(value, bar.Min, bar.Max);
        break;
    case 2:
        bar.Max = value;
        break;
    case 3: {
        bar.Position = Clamp(bar.Position + value, bar.Min, bar.Max);
        // A maximum of 0 would divide by zero: nothing to show yet.
        double percent = bar.Max() > 0 ? static_cast<double>(bar.Position()) / bar.Max() * 100.0 : 0.0;
        ProgressText("", percent);
        break;
    }
    case 10:
    case 22:
        ProgressText("", value);
        break;
    case 20:
        bar.Position = Clamp(bar.Position + value, bar.Min, bar.Max);
        break;
    case 23:
        // Scales into the 5 to 100 band: a value of 50 gives 50 * 0.95 + 5 = 52.5.
        ProgressText("", value * 0.01 * 95 + 5);
        break;
    default:
        break;
    }
}

// Writes the percentage into status field 4 and the application title. Two negative ranges are
// special: a value between -2 and 0 (exclusive) resets to the idle title and clears the field, and
// a value below -999 shows the update title. Any other value, the rest of the negatives included,
// is shown as a number. The formatted text is returned in every case: 52.5 gives " 52.5 %".
std::string TUpdateForm::ProgressText(const char* prefix, double value)
{
    if (value > 100)
        value = 100;
    char percent[64];
    std::snprintf(percent, sizeof percent, " %3.1f %%", value);
    const int lang = Language == 1 ? 1 : 0;
    if (value > -2 && value < 0) {
        ApplicationTitle = TxtTitleIdle;
        UpdateStatusBar[4].Text = "";
    } else if (value < -999) {
        UpdateStatusBar[4].Text = TxtUpdateTitle[lang];
        ApplicationTitle = TxtUpdateTitle[lang];
    } else {
        UpdateStatusBar[4].Text = std::string(prefix ? prefix : "") + percent;
        // The status bar is repainted at once so the figure shows while a long step blocks the
        // loop.
        UpdateStatusBar.Repaint();
        ApplicationTitle = std::string("Update [") + percent + "]";
    }
    return percent;
}

// Estimates the job's minutes from the version comparison and the job kind, then writes the result
// into the first X of the language's template.
void TUpdateForm::ShowDownloadTime(int kind)
{
    const TDeviceInfo& d = DeviceInfo;
    // 2 minutes when the device's version is older than the file's, or equal to it and an update
    // was still requested. Kind 2 forces 15 and kind 4 forces 6.
    unsigned minutes = (d.DeviceVersion < d.FileVersion || (d.DeviceVersion == d.FileVersion && UpdateWanted)) ? 2 : 0;
    if (kind == 2)
        minutes = 15;
    else if (kind == 4)
        minutes = 6;
    bool sensorDue = d.DeviceVersion2 < d.FileVersion2 || (d.DeviceVersion2 == d.FileVersion2 && UpdateWanted);
    if (sensorDue)
        minutes += 1;
    // Traced example: kind 0, main program due, sensor due with DeviceVersion2 2100, and a
    // ProgFile1 of 4 or more characters. That gives 2 + 1 + 2 + 35 = 40 minutes.
    if (strnlen(d.ProgFile1, sizeof d.ProgFile1) > 3)
        minutes += 2;
    if (sensorDue && d.DeviceVersion2 > 2000)
        minutes += 35;
    // The memo is cleared, so the estimate replaces whatever log was shown.
    UpdateMemo.Lines.Clear();
    std::string text = TxtDownloadTime[Language == 1 ? 1 : 0];
    size_t x = text.find('X');
    if (x != std::string::npos)
        text.replace(x, 1, std::to_string(minutes));
    UpdateMemo.Lines.Add(text);
}

const char* TUpdateForm::ErrorText(int kind) const
{
    // A loader that failed because its port went away says that, not
    // "error in bootloader".
    if (!LostPortMessage.empty())
        return LostPortMessage.c_str();
    const int lang = Language == 1 ? 1 : 0;
    // Kind 0 reports a missing bootloader, and any other kind a bootloader error. The returned
    // pointer into LostPortMessage stays valid only while that string is unchanged.
    return kind != 0 ? TxtBootloaderError[lang] : TxtBootloaderMissing[lang];
}

const char* TUpdateForm::ErrorText(TUpdateForm* form, int kind)
{
    // Without a form there is no language setting, so the German texts (index 0) are used.
    if (!form)
        return kind != 0 ? TxtBootloaderError[0] : TxtBootloaderMissing[0];
    return form->ErrorText(kind);
}

void TUpdateForm::OkBitBtnClick(ui::TComponent*)
{
    // With a single port configured, the button proceeds even though the port table is empty.
    if (PortCount == 0 && !SinglePort) {
        // Nothing to search on: say why now instead of searching for a minute.
        const bool en = Language == 1;
        std::string text = TxtNoPortCanBeUsed[en ? 1 : 0];
        // The message lists every note gathered about rejected ports. Only when there are none
        // does it add the generic "no ports found" text.
        if (PortNotes.empty())
            text += TxtNoPortsFound[en ? 1 : 0];
        for (const std::string& note : PortNotes)
            text += "\n" + note;
        text += TxtConnectAdapter[en ? 1 : 0];
        platform::CurrentDialogs().MessageBox(text, TxtCaptionError[en ? 1 : 0], platform::MsgButtons::Ok,
                                              platform::MsgIcon::Error);
        return;
    }
    // The language menu is locked once OK starts a run.
    Sprache.Enabled = false;
    // Whatever OK starts (a search, a retry) runs on a re-plugged adapter.
    ReopenLostPorts();
    // OK enters the event chain as an Enter key and is handled there. It is not acted on in this
    // method.
    PostKey(Events, ui::VK_RETURN);
    ProcessEvents();
}

void TUpdateForm::LanguageClick(ui::TComponent* sender)
{
    auto* item = dynamic_cast<ui::TMenuItem*>(sender);
    if (!item)
        return;
    // Tag 1 selects English and every other tag selects German, so Language stays 0 or 1 and can
    // index the text tables below.
    Language = item->Tag == 1 ? 1 : 0;
    item->Checked = true;
    // The ini is written before translation, so a language change is saved even if translating the
    // dialog fails.
    WriteUpdateIni(kUpdateIni); // a failure has shown its box; the change still holds
    UpdateSprachDialog.SetDialogfile(Language == 1 ? "Update.Eng" : "Update.Deu");
    try {
        UpdateSprachDialog.TranslateDialog(this, false);
    } catch (const std::exception& e) {
        platform::CurrentDialogs().MessageBox(e.what(), TxtCaptionError[Language], platform::MsgButtons::Ok,
                                              platform::MsgIcon::Error);
    }
    // The memo is reset to the start text in the new language whether or not the translation
    // succeeded.
    UpdateMemo.Lines.Clear();
    AddLog(StartText[Language]);
}

void TUpdateForm::ReadmeClick(ui::TComponent*)
{
    const int lang = Language == 1 ? 1 : 0;
    const char* doc;
    // SavedStartMode picks the document: 3 and 4 have their own documents, and every other mode
    // gets the general one. Language then picks the file's language variant.
    switch (SavedStartMode) {
    case 3:
        doc = lang ? "Firmwareupdate_HVX_sensors.pdf" : "Firmwareupdate_HVX_Sensoren.pdf";
        break;
    case 4:
        doc = lang ? "Firmwareupdate_Tarvik-HVX_en.pdf" : "Firmwareupdate_Tarvik-HVX_de.pdf";
        break;
    default:
        doc = lang ? "Firmwareupdate_meters.pdf" : "Firmwareupdate_Messgeraete.pdf";
        break;
    }
    // A ShellOpen result of 32 or less counts as failure and shows the error box.
    if (platform::ShellOpen(kHelpReader, doc) <= 32)
        platform::CurrentDialogs().MessageBox(TxtStartFailed, TxtCaptionError[lang], platform::MsgButtons::Ok,
                                              platform::MsgIcon::Error);
}

void TUpdateForm::SWVersionClick(ui::TComponent*)
{
    std::string text = std::string(TxtVersionPrefix) + ProgramVersion + std::string(27, ' ');
    platform::CurrentDialogs().MessageBox(text, TxtCaptionInfo[Language == 1 ? 1 : 0], platform::MsgButtons::Ok,
                                          platform::MsgIcon::Information);
}

void TUpdateForm::LoadProgFileClick(ui::TComponent*)
{
    // Active only after Ctrl+Alt+F12 has switched on free file choice.
    if (!AnyFile)
        return;
    OpenProgFileDialog.InitialDir = ProgramDirectory;
    if (!OpenProgFileDialog.Execute())
        return;
    // ChosenFile changes only when the dialog is confirmed. Cancelling keeps the earlier choice.
    ChosenFile = OpenProgFileDialog.FileName;
    // The file dialog may have moved the current directory, so it is set back to the program
    // directory.
    platform::SetCurrentDirectory(ProgramDirectory);
}

void TUpdateForm::Beenden(ui::TComponent*)
{
    Close();
}

void TUpdateForm::FormKeyUp(int key, unsigned shift)
{
    // Hidden keys: Shift+F12 sets the instrument clock, Ctrl+F1 toggles debug mode, Ctrl+Alt+F10
    // toggles the version check, and Ctrl+Alt+F12 toggles free file choice. All four share
    // InfoStaticText, which shows the caption of the last one pressed.
    const bool shiftDown = shift & ui::ssShift, ctrl = shift & ui::ssCtrl, alt = shift & ui::ssAlt;
    // Each row looks only at the modifiers it names.
    if (shiftDown && key == ui::VK_F12)
        SetInstrumentClock(true);
    if (ctrl && key == ui::VK_F1) {
        DebugMode = !DebugMode;
        InfoStaticText.Caption = TxtDebugMode;
        InfoStaticText.Visible = DebugMode;
    }
    if (ctrl && alt && key == ui::VK_F10) {
        VersionCheck = !VersionCheck;
        InfoStaticText.Caption = TxtIgnoreVersion;
        // The label appears when the version check is off, since ignoring versions is the unusual
        // state.
        InfoStaticText.Visible = !VersionCheck;
    }
    if (ctrl && alt && key == ui::VK_F12) {
        AnyFile = !AnyFile;
        InfoStaticText.Caption = TxtAnyFile;
        InfoStaticText.Visible = AnyFile;
        LoadProgFile.Visible = AnyFile;
    }
}

void TUpdateForm::SecTimerTimer()
{
    // A tick that arrives after the timer was disabled moves nothing.
    if (!SecTimer.Enabled())
        return;
    WaitProgressBar.Position = Clamp(WaitProgressBar.Position + 1, WaitProgressBar.Min, WaitProgressBar.Max);
}

void TUpdateForm::TitleTimerTimer()
{
    if (!TitleTimer.Enabled())
        return;
    ++TitleTicks;
    // Ticks over the expected count: 30 of 120 gives 25 %. With no expected count the title shows
    // 100 %.
    double percent = TitleTicksExpected > 0 ? TitleTicks / static_cast<double>(TitleTicksExpected) * 100.0 : 100.0;
    ProgressText("", percent > 100 ? 100 : percent);
}

void TUpdateForm::Close()
{
    // Repeated calls, from the menu and from the window's own close, run the shutdown only once.
    if (closed_)
        return;
    closed_ = true;
    FormClose();
    // Terminated is set only after ports are closed. Idle reports false from then on.
    Terminated = true;
}

void TUpdateForm::FormClose()
{
    // The stop panel is painted before TermProgStop runs, so it is visible while that call blocks.
    StopPanel.Visible = true;
    StopPanel.Repaint();
    if (TermProgStop)
        TermProgStop();
    ClosePorts();
}

void TUpdateForm::ClosePorts()
{
    // In table order; the window's own port goes with the first entry, or
    // last when it never got into the table.
    for (int i = 0; i < kMaxPorts; ++i) {
        if (!Ports[i])
            continue;
        Ports[i]->Close();
        // The port in UpdateCom is owned by OwnPort, and every other entry by FurtherPorts at the
        // same index. Each port is closed before its owner is reset.
        if (Ports[i] == UpdateCom)
            OwnPort.reset();
        else
            FurtherPorts[i].reset();
        Ports[i] = nullptr;
    }
    if (OwnPort) {
        OwnPort->Close();
        OwnPort.reset();
    }
    // This clears the raw pointer, since the port it named has just been destroyed.
    UpdateCom = nullptr;
}

bool TUpdateForm::Idle() const
{
    // The form counts as idle only when it is running, the OK button is reachable, all seven
    // timers are stopped, and neither the event chain nor external work has anything pending.
    if (Terminated || !OkBitBtn.Reachable())
        return false;
    for (const ui::TTimer* t : {&Timer1, &Timer2, &Timer3, &Timer4, &Timer5, &SecTimer, &TitleTimer})
        if (t->Enabled())
            return false;
    return Events->Pending() == 0 && platform::ExternalWorkPending() == 0;
}
