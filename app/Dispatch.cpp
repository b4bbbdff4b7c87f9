// The programming dispatch: what the sequencer does with the start event of
// the identified instrument's file type, and with the events that follow it.
#include "app/Dispatch.h"

#include "app/Pauses.h"
#include "app/Texts.h"
#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "events/CommandCodes.h"
#include "platform/Files.h"
#include "programmers/LoaderTable.h"
#include "programmers/Termprogmain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

// StartCodes by FileType: command path, MSP430 BSL, WinCE, command path with
// "A.1200", EFM / EMF.
constexpr int kStartCodes[] = {CMD_START_COMMAND_PATH, CMD_START_TYPE1, CMD_START_TYPE2, CMD_START_TYPE3,
                               CMD_START_TYPE4};
// What a retry posts: the tool step again (FileType 0 and 3), the MSP430 BSL
// retry (1), the WinCE path (2), and for raw images (4) their own start code:
// their programmer path checks again whether an update is needed.
constexpr int kRetryCodes[] = {CMD_MENU_TOOL_RUN, CMD_RETRY_TYPE1, CMD_START_TYPE2, CMD_MENU_TOOL_RUN, CMD_START_TYPE4};

// The tool of another file type, the form's own type kept.
int RunToolAs(TUpdateForm& form, int fileType, const char* file)
{
    // RunTool hands FileType to TExternalTools::RunTool, which picks the loader from it. So the
    // type is swapped only for the call. RunHexLoader passes 1 (1/2 = 0, hex loader), and
    // RunPic32Loader passes 3 (3/2 = 1, PIC32 loader). A success still sets Programmed.
    const int saved = form.FileType;
    form.FileType = fileType;
    const int r = form.RunTool(file);
    form.FileType = saved;
    return r;
}

// FileType 4: a raw image through the instrument's own loader, by the
// sensor mode's table row.
void ProgramRawImage(TUpdateForm& form)
{
    form.SecTimer.SetEnabled(false);
    form.Progress(1, 0);
    // HandshakeStep becomes 7 before the version check, so it is set on both the skip and the
    // programming path.
    form.HandshakeStep = 7;
    // With nothing to update, the port is never touched: CMD_FOLLOW_UP reaches FollowUp through
    // DispatchHandler.
    if (!form.UpdateNeeded()) {
        PostCommand(form.Events, CMD_FOLLOW_UP, nullptr);
        return;
    }
    // ProgMode takes the sensor mode; FinishDownload adds a store pause when it is 2.
    form.DeviceInfo.ProgMode = form.SensorMode;
    form.ShowDownloadTime(4);
    // The port's timeouts are changed before the loader takes the port over, as WinCePath also
    // does.
    if (TComPort* port = form.InstrumentPort())
        port->ChangeV24TimeOut(-1, -1, -1, 0);
    // The row is chosen by file type 4, the instrument's ProzTyp and the sensor mode. Without a
    // row, the failure is posted with no loader text logged.
    const TLoaderRow* row = FindLoader(4, form.DeviceInfo.ProzTyp, form.SensorMode);
    if (!row || !form.RunLoader(row->Kind, form.DeviceInfo.ProgFile2, form.SensorMode)) {
        if (row && !form.LastLoaderFailure.empty())
            form.AddLog(form.LastLoaderFailure);
        PostCommand(form.Events, CMD_RUN_FAILED, nullptr);
        return;
    }
    // Only the EfmV24 kind restarts the seconds timer and sets a progress range of 120 after
    // returning; other kinds leave the timer stopped.
    if (row->Kind == TLoaderKind::EfmV24) {
        form.AddLog(TxtStoring[form.Language]);
        form.SecTimer.SetEnabled(true);
        form.Progress(1, 0);
        form.Progress(2, 120);
    }
}

template <size_t N> void TextPair(const char (&texts)[2][N], const char* (&into)[2])
{
    // Pointers into the text arrays are stored, not copies, so the window's texts live as long as
    // those arrays.
    into[0] = texts[0];
    into[1] = texts[1];
}

} // namespace

int StartCodeFor(int fileType)
{
    // The range check keeps any FileType outside 0 to 4 from indexing the five-entry table.
    // PostStartCode treats 0 as an unknown type.
    return fileType >= 0 && fileType < 5 ? kStartCodes[fileType] : 0;
}

int RetryCodeFor(int fileType)
{
    // Same bounds as StartCodeFor. For example, FileType 3 retries with CMD_MENU_TOOL_RUN, just as
    // type 0 does.
    return fileType >= 0 && fileType < 5 ? kRetryCodes[fileType] : 0;
}

// ---------------------------------------------------------------------------
// The window's side of the tools and of the file-list transfer.

TDispatchParts::TDispatchParts(TUpdateForm& form) : Tools(*this, form.wait), Transfer(form.Events, *this), form_(form)
{
    // An empty ProgramDirectory keeps the default from platform::ProgramDirectory(). The trailing
    // '/' is needed because TExternalTools joins ProgramDir and a name directly: "/opt/upd" + "x"
    // would give "/opt/updx".
    Tools.ProgramDir = form.ProgramDirectory.empty() ? Tools.ProgramDir : form.ProgramDirectory;
    if (!Tools.ProgramDir.empty() && Tools.ProgramDir.back() != '/')
        Tools.ProgramDir += '/';
}

void TDispatchParts::ToolHideWaitPanel()
{
    form_.WaitPanel.Visible = false;
}

void TDispatchParts::ToolProgress(int kind, int value)
{
    form_.Progress(kind, value);
}

void TDispatchParts::ToolProgressText(const std::string& text, int percent)
{
    form_.ProgressText(text.c_str(), percent);
}

void TDispatchParts::ToolTitleTimer(bool on, int ticksExpected)
{
    if (on) {
        // The tick count restarts from zero on each tool run, so the title percentage counts
        // TitleTicks against the file-size estimate of that run only.
        form_.TitleTicks = 0;
        form_.TitleTicksExpected = static_cast<float>(ticksExpected);
    }
    form_.TitleTimer.SetEnabled(on);
}

void TDispatchParts::ToolReleasePort()
{
    TComPort* port = form_.InstrumentPort();
    // Port numbers are 1-based while Open takes a zero-based index, hence the -1. A value of -1
    // means no open port was released, and ToolReopenPort then does nothing.
    releasedIndex_ = port && port->IsOpen() ? port->PortNumber() - 1 : -1;
    if (port) {
        // The line settings are saved before closing, so that LoadLastV24Parameter can restore
        // them on reopen.
        port->SaveLastV24Parameter();
        port->Close();
    }
}

void TDispatchParts::ToolReopenPort(bool fast9600)
{
    TComPort* port = form_.InstrumentPort();
    if (!port || releasedIndex_ < 0)
        return;
    try {
        if (port->Open(&form_, 0, releasedIndex_, true) == kInvalidV24Handle)
            return; // the port's own error box has told the user
        // RunHexLoader asks for fast9600 only with StartMode 2 after exit code 0. The port then
        // runs at 9600 baud, two stop bits and no parity instead of its saved settings.
        if (fast9600)
            port->ChangeV24Parameter(B__9600, S_2, NoParity, true);
        else
            port->LoadLastV24Parameter();
    } catch (const std::exception&) {
        // Reopening is best effort: the instrument's next answer (or its
        // absence) shows the user what happened.
    }
}

void TDispatchParts::ToolLog(const std::string& line)
{
    form_.UpdateMemo.Lines.Add(line);
}

void TDispatchParts::FileWrite(const char* data, int length)
{
    // With no instrument port selected, the data is dropped.
    if (TComPort* port = form_.InstrumentPort())
        port->Write(data, length, false);
}

void TDispatchParts::FileProgress(int kind, int value)
{
    form_.Progress(kind, value);
}

void TDispatchParts::FileLog(const std::string& line)
{
    form_.UpdateMemo.Lines.Add(line);
}

void TDispatchParts::FileTransferDone()
{
    // A finished file-list transfer ends the download with the restart command sent (restart
    // true).
    form_.FinishDownload(true);
}

void TDispatchParts::FileTransferFailed()
{
    form_.ReportFailure(CMD_SENSOR_FAILED);
}

void TDispatchParts::Progress(int kind, int value)
{
    form_.Progress(kind, value);
}

void TDispatchParts::TraceLine(const char* text)
{
    form_.TraceLine(text);
}

TEventRecord TDispatchParts::ProcessEvents()
{
    return form_.ProcessEvents();
}

const char* TDispatchParts::FindProgDefFile(int32_t prozTyp) const
{
    return form_.FindProgDefFile(prozTyp);
}

const char* TDispatchParts::ErrorText(int kind) const
{
    return form_.ErrorText(kind);
}

int TDispatchParts::Language() const
{
    return form_.Language;
}

void TDispatchParts::LogLine(const std::string& text)
{
    form_.AddLog(text);
}

void TDispatchParts::ProgressText(const char* prefix, double value)
{
    form_.ProgressText(prefix, value);
}

std::string TDispatchParts::SoftwareVersionCaption() const
{
    return form_.SWStaticText.Caption;
}

void TDispatchParts::SetSoftwareVersionCaption(const std::string& text)
{
    form_.SWStaticText.Caption = text;
}

int TDispatchParts::StartMode() const
{
    return form_.StartMode;
}

void TDispatchParts::SetInstrumentClock(bool announce)
{
    form_.SetInstrumentClock(announce);
}

void TDispatchParts::WaitProgress(bool running)
{
    // Stopping also resets the wait bar to zero; starting leaves its position as it is.
    if (!running)
        form_.WaitProgressBar.Position = 0;
    form_.SecTimer.SetEnabled(running);
}

std::string TDispatchParts::ResolveFile(const char* name) const
{
    return form_.ProgramFilePath(name);
}

// ---------------------------------------------------------------------------
// TUpdateForm: dispatch

TDispatchParts& TUpdateForm::Parts()
{
    // The parts are built on first use and then shared, so the tool settings and releasedIndex_
    // persist from one call to the next.
    if (!DispatchParts)
        DispatchParts = std::make_shared<TDispatchParts>(*this);
    return *DispatchParts;
}

TComPort* TUpdateForm::InstrumentPort() const
{
    // A ComIndex outside 0 to kMaxPorts - 1 gives null, and the callers check for it.
    return ComIndex >= 0 && ComIndex < kMaxPorts ? Ports[ComIndex] : nullptr;
}

bool TUpdateForm::UpdateNeeded() const
{
    // Device 5 with file 6 needs an update. Versions 6 and 6 need one only when UpdateWanted is
    // set. Device 7 with file 6 never does.
    return DeviceInfo.DeviceVersion < DeviceInfo.FileVersion ||
           (DeviceInfo.DeviceVersion == DeviceInfo.FileVersion && UpdateWanted);
}

std::string TUpdateForm::ProgramFilePath(const char* name)
{
    // The current directory is passed as an empty base.
    const std::string base = platform::IsCurrentDirectory(ProgramDirectory) ? std::string() : ProgramDirectory;
    const platform::BundleFile file = platform::FindBundleFile(base, name ? name : "");
    // Only an ambiguous lookup is logged, and it returns an empty path. Any other result returns
    // file.Path as found.
    if (file.Result != platform::BundleLookup::Ambiguous)
        return file.Path;
    UpdateMemo.Lines.Add(TxtProgramFileLabel[Language == 1] + file.Problem);
    return {};
}

int TUpdateForm::RunTool(const char* file)
{
    TToolJob job;
    job.progFile2 = DeviceInfo.ProgFile2;
    TComPort* port = InstrumentPort();
    // The open port's own number is preferred. With the port closed or absent, the configured
    // ComNumber is used.
    job.comNumber = port && port->IsOpen() ? port->PortNumber() : ComNumber;
    job.lowBaud = DeviceInfo.LowBaud;
    job.startMode = StartMode;
    job.language = Language;
    const int result = Parts().Tools.RunTool(FileType, ProgramFilePath(file), job);
    // Only exit code 0 sets Programmed, which MayComplete needs before FinishDownload sends the
    // leave command.
    if (result == 0)
        Programmed = true;
    return result;
}

int TUpdateForm::RunHexLoader(const char* file)
{
    return RunToolAs(*this, 1, file);
}

int TUpdateForm::RunPic32Loader(const char* file)
{
    return RunToolAs(*this, 3, file);
}

bool TUpdateForm::PostStartCode()
{
    const int code = StartCodeFor(FileType);
    // Code 0 means a FileType outside 0 to 4. The OK button is enabled again, since no start event
    // will follow.
    if (code == 0) {
        AddLog(UnknownFileTypeText(Language == 0 ? 0 : 1, FileType));
        OkBitBtn.Enabled = true;
        return false;
    }
    PostCommand(Events, code, nullptr);
    return true;
}

bool TUpdateForm::FirstToolRun()
{
    // A ProgFile1 of three characters or fewer counts as no first tool. A false result means no
    // tool step was taken; true is returned after both a success and a posted failure.
    if (std::strlen(DeviceInfo.ProgFile1) <= 3 || SearchHalted)
        return false;
    AddLog(TxtProgramming[Language]);
    if (RunTool(DeviceInfo.ProgFile1) != 0) {
        PostCommand(Events, CMD_RUN_FAILED, nullptr);
        return true;
    }
    FirstToolDone = true;
    SecTimer.SetEnabled(true);
    // Only a run that worked stores data: after a failure the abort text follows.
    AddLog(TxtStoring[Language]);
    Progress(1, 1);
    return true;
}

void TUpdateForm::CommandPathStart(int downloadTimeKind, const char* fixedCommand)
{
    SecTimer.SetEnabled(false);
    Progress(1, 0);
    ShowDownloadTime(downloadTimeKind);
    if (UpdateNeeded()) {
        // Without a fixed command, NextCommand is sent. CMD_START_TYPE3 passes "A.1200" here
        // instead.
        SendToInstrument(fixedCommand ? fixedCommand : NextCommand);
    } else {
        // Without an update, HandshakeStep becomes 6 on this path, unlike the 7 set by the loader
        // paths.
        HandshakeStep = 6;
        PostCommand(Events, CMD_FOLLOW_UP, nullptr);
    }
}

bool TUpdateForm::RunMsp430(bool fiveXX, const char* file, int progMode, bool syncFirst, bool askPassword)
{
    // The options go into DeviceInfo because the programmers read them through the DeviceInfo
    // pointer in LoaderContext.
    DeviceInfo.ProgMode = progMode;
    DeviceInfo.BslSyncFirst = syncFirst;
    DeviceInfo.BslAskPassword = askPassword;
    DeviceInfo.StartModeTwo = StartMode == 2;
    const TLoaderKind kind = fiveXX ? TLoaderKind::Bsl5xx : TLoaderKind::Bsl430;
    return RunLoader(kind, file, progMode);
}

TLoaderContext TUpdateForm::LoaderContext(int mode)
{
    // Port may be null when no instrument port is selected; the loaders get it as it is.
    return {.Form = &Parts(),
            .DeviceInfo = &DeviceInfo,
            .Port = InstrumentPort(),
            .Events = Events,
            .Delay = &wait,
            .Mode = mode};
}

bool TUpdateForm::RunLoader(TLoaderKind kind, const char* file, int mode)
{
    std::unique_ptr<TProgrammerTyp> loader = MakeLoader(kind, LoaderContext(mode));
    // While it runs, prompts belong to the loader's job, not to the update steps.
    struct Running {
        int& count;
        explicit Running(int& c) : count(c) { ++count; }
        // The destructor lowers LoadersRunning even when Program throws, and nested runs add up.
        ~Running() { --count; }
    } running(LoadersRunning);
    // An ambiguous file name resolves to an empty path, which the loader then gets.
    const bool ok = loader->Program(ProgramFilePath(file).c_str());
    // The failure reason is copied while the loader still exists; it is destroyed on return.
    LastLoaderFailure = ok ? std::string() : loader->FailureReason();
    if (ok)
        Programmed = true;
    return ok;
}

void TUpdateForm::StartTermProg()
{
    // A second start replaces the first programmer; its handler leaves the
    // chain before the new one joins it.
    TermProg.reset();
    TTermProgWindow window;
    TextPair(TxtTermPreparing, window.Preparing);
    TextPair(TxtTermProgramming, window.Programming);
    TextPair(TxtTermDone, window.Done);
    TextPair(TxtTermTransmitError, window.TransmitError);
    TextPair(TxtTermAbort, window.Abort);
    TextPair(TxtTermFileError, window.FileError);
    TextPair(TxtTermSilent, window.Silent);
    window.ClearLog = [this] { UpdateMemo.Lines.Clear(); };
    window.Beep = [this] {
        // Every beep is counted. The bell character is written only when stderr is a terminal.
        ++Beeps;
        if (::isatty(STDERR_FILENO) == 1)
            std::fputc('\a', stderr);
    };
    // Each end of the basic loader sets exactly one of the two flags.
    window.Ended = [this](bool programmed) {
        if (programmed)
            DownloadCompleted = true;
        else
            DownloadFailed = true;
    };
    TermProg = std::make_unique<TTermProg>();
    // The stop hook checks TermProg when it is called, so calling it after the programmer is reset
    // does nothing.
    TermProgStop = [this] {
        if (TermProg)
            TermProg->TermProgStop();
    };
    TermProg->TermProgStart(LoaderContext(0), std::move(window));
}

TEventRecord TUpdateForm::DispatchHandler(TEvents*, TEventRecord event)
{
    // Non-command events pass through unchanged to the later handlers in the chain.
    if (event.Kind != EV_COMMAND)
        return event;
    switch (event.Code) {
    case CMD_START_COMMAND_PATH:
        // Each handled case consumes its event before acting, so no later handler sees it, even
        // when the action posts new commands.
        event = ConsumeEvent(Events, event);
        CommandPathStart(0, nullptr);
        return event;
    case CMD_START_TYPE3:
        event = ConsumeEvent(Events, event);
        CommandPathStart(2, "A.1200\r\n");
        return event;
    case CMD_SECOND_TOOL_RUN: {
        event = ConsumeEvent(Events, event);
        SecTimer.SetEnabled(false);
        Progress(1, 0);
        // The result is posted instead of handled here, so CMD_SECOND_TOOL_DONE or CMD_RUN_FAILED
        // runs as its own event.
        PostCommand(Events, RunTool(DeviceInfo.ProgFile2) == 0 ? CMD_SECOND_TOOL_DONE : CMD_RUN_FAILED, nullptr);
        return event;
    }
    case CMD_SECOND_TOOL_DONE:
        event = ConsumeEvent(Events, event);
        // Only FileType 0 with StartMode 0 stores and sets the instrument clock after the second
        // tool.
        if (FileType == 0 && StartMode == 0) {
            AddLog(TxtStoring[Language]);
            wait.DelayTime(pauses::kClockAfterToolMs, false);
            SetInstrumentClock(true);
        }
        return event;
    case CMD_START_TYPE1:
        event = ConsumeEvent(Events, event);
        HandshakeStep = 7;
        ShowDownloadTime(1);
        if (UpdateNeeded()) {
            // A ProzTyp of 0x5438 selects the 5xx loader. The password prompt follows
            // SensorPresent, and sync comes first.
            if (!RunMsp430(DeviceInfo.ProzTyp == 0x5438, DeviceInfo.ProgFile2, SensorMode, true, SensorPresent))
                PostCommand(Events, CMD_RUN_FAILED, nullptr);
        } else {
            PostCommand(Events, CMD_FOLLOW_UP, nullptr);
        }
        return event;
    case CMD_RETRY_TYPE1:
        event = ConsumeEvent(Events, event);
        OkBitBtn.Enabled = false;
        // ManualStart is set before the retry's loader run and stays set in DeviceInfo afterwards.
        DeviceInfo.ManualStart = true;
        HandshakeStep = 7;
        ShowDownloadTime(1);
        // The retry always takes the classic loader, also for a 5xx chip.
        if (RunMsp430(false, DeviceInfo.ProgFile2, SensorMode, true, false)) {
            AddLog(TxtStoring[Language]);
            SecTimer.SetEnabled(true);
            Progress(1, 1);
        } else {
            PostCommand(Events, CMD_RUN_FAILED, nullptr);
        }
        return event;
    case CMD_START_TYPE4:
        event = ConsumeEvent(Events, event);
        ProgramRawImage(*this);
        return event;
    case CMD_START_TYPE2:
        event = ConsumeEvent(Events, event);
        WinCePath();
        return event;
    case CMD_FOLLOW_UP:
        event = ConsumeEvent(Events, event);
        FollowUp();
        return event;
    case CMD_START_BASIC_LOADER:
        event = ConsumeEvent(Events, event);
        StartTermProg();
        return event;
    case CMD_RUN_FAILED:
    case CMD_SENSOR_FAILED: {
        // The code is taken before consuming, so ReportFailure gets CMD_RUN_FAILED or
        // CMD_SENSOR_FAILED as it was posted.
        const int code = event.Code;
        event = ConsumeEvent(Events, event);
        ReportFailure(code);
        return event;
    }
    default:
        return event;
    }
}

// ---------------------------------------------------------------------------
// The WinCE path (FileType 2): the program and the file list are copied into
// the instrument.

void TUpdateForm::DropCurrentStartupFiles()
{
    TDeviceInfo& info = DeviceInfo;
    const int first = KalmirIndex;
    // The removed run reaches from KalmirIndex to ExeRunEnd, or is that one entry when ExeRunEnd
    // is lower.
    const int last = std::max(ExeRunEnd, KalmirIndex);
    // Only the start-up component's own run: a list without it (or already
    // trimmed, on a retry) keeps every entry.
    if (first < 0 || last >= info.FileCount || !std::strstr(info.FileList[first], "KALMIRSTARTUP.EXE"))
        return;
    // Example: FileCount 10, KalmirIndex 2 and ExeRunEnd 4 remove 3 entries. Entries 5 to 9 move
    // to 2 to 6, and FileCount becomes 7.
    const int removed = last - first + 1;
    for (int i = first; i + removed < info.FileCount; ++i)
        std::memcpy(info.FileList[i], info.FileList[i + removed], sizeof info.FileList[i]);
    info.FileCount -= removed;
    // With both indexes at 0, a later call checks entry 0 for the start-up name and returns unless
    // the list starts with it.
    KalmirIndex = 0;
    ExeRunEnd = 0;
}

void TUpdateForm::WinCePath()
{
    TDeviceInfo& info = DeviceInfo;
    HandshakeStep = 7;
    ShowDownloadTime(2);
    WinCeRun = true;
    // Trimming happens only when the instrument's start-up version is nonzero and not older than
    // the file's.
    if (info.DeviceKalmirVersion >= info.FileKalmirVersion && info.DeviceKalmirVersion > 0)
        DropCurrentStartupFiles();
    // With neither program nor start-up component to update, only the clock is set and no loader
    // runs.
    if (!UpdateNeeded() && info.DeviceKalmirVersion >= info.FileKalmirVersion) {
        SetInstrumentClock(false);
        return;
    }
    if (TComPort* port = InstrumentPort())
        port->ChangeV24TimeOut(-1, -1, -1, 0);
    info.ProgMode = SensorMode;
    info.StartModeTwo = StartMode == 2;
    // The configured name goes to the loader: it is the name the instrument
    // gets; the loader finds the file through the window's resolver.
    std::unique_ptr<TProgrammerTyp> loader = MakeLoader(TLoaderKind::WinCE, LoaderContext(SensorMode));
    const bool ok = loader->Program(info.ProgFile2);
    LastLoaderFailure = ok ? std::string() : loader->FailureReason();
    // The loader is destroyed before logging and the clock step, after its failure text has been
    // copied.
    loader.reset();
    if (ok) {
        Programmed = true;
        AddLog(TxtStoring[Language]);
        HandshakeStep = 7;
        // FileCount 0 makes a later DropCurrentStartupFiles return at once, since every index is
        // then out of range.
        info.FileCount = 0;
        SetInstrumentClock(false);
    } else {
        if (!LastLoaderFailure.empty())
            AddLog(LastLoaderFailure);
        PostCommand(Events, CMD_RUN_FAILED, nullptr);
    }
}
