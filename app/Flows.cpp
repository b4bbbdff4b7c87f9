// The flows that leave the ordinary course: programming from the menu or
// from an instrument that is already in its bootloader, the failure report
// and the retry, and the follow-up after the main programming.
#include "app/Dispatch.h"

#include "app/Pauses.h"
#include "app/Texts.h"
#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "events/AnswerCodes.h"
#include "events/CommandCodes.h"
#include "events/Stringunit.h"

#include <cstring>

// Fills DeviceInfo from the chosen device row for the menu flows.
static void FillFromDevice(TUpdateForm& f, int i, bool withDefFile)
{
    // Copies the row's names, numbers and program files into DeviceInfo. ProgDefFile is copied
    // only when withDefFile is set; the lab flow reads ProgDefFile as it already stands and
    // otherwise uses LABXXX.TXT.
    const TDeviceEntry& d = f.DeviceTable[i];
    CopyText(f.DeviceInfo.PcbNumber, d.DeviceNrDef);
    CopyText(f.DeviceInfo.ProgFile2, d.ProgFile2);
    CopyText(f.DeviceInfo.ProgFile1, d.ProgFile1);
    CopyText(f.DeviceInfo.DeviceNumber, d.DeviceNr);
    CopyText(f.DeviceInfo.DeviceName, d.DeviceName);
    CopyText(f.DeviceInfo.ProgFile3, d.ProgFile3);
    if (withDefFile)
        CopyText(f.DeviceInfo.ProgDefFile, d.ProgDefFile);
}

void TUpdateForm::ManualFlow(ui::TComponent* sender, bool lab)
{
    if (lab)
        LabXXX.Enabled = false;
    else
        TG780xProgramming.Enabled = false;
    // The row comes from the menu item's Tag, and it is row 0 without a sender. For the lab flow
    // on variant Q with more than one device, row 1 is used instead.
    int i = sender ? sender->Tag : 0;
    if (lab && LabVariant == 'Q' && DeviceCount > 1)
        i = 1;
    // A flow that cannot go on gives the user OK back: started by an
    // instrument in its loader, the search had taken it away.
    if (i < 0 || i >= DeviceCount) {
        AddLog(NoDeviceText(Language == 0 ? 0 : 1, i));
        OkBitBtn.Enabled = true;
        return;
    }
    // Chosen from the menu before any search, no port has answered yet: the
    // tool and the programmer then work on the first port (the configured
    // one with Com=).
    if (ComIndex < 0 && PortCount > 0 && Ports[0]) {
        ComIndex = 0;
        ComNumber = PortNumbers[0];
    }
    FillFromDevice(*this, i, !lab);
    // When identification fails, the wait panel is hidden and OK is enabled again, and DeviceInfo
    // keeps the row's values.
    if (!IdentifyDevice()) {
        WaitPanel.Visible = false;
        OkBitBtn.Enabled = true;
        return;
    }
    Identified = true;
    if (lab)
        DeviceInfo.ManualStart = true;
    // The run is posted rather than called, so it happens in ManualProgHandler once that handler
    // is registered and ProcessEvents pumps the queue.
    PostCommand(Events, lab ? CMD_MENU_MSP430_RUN : CMD_MENU_TOOL_RUN, nullptr);
    // Unregistering first leaves a single registration when the menu is used again.
    UnregisterHandler<&TUpdateForm::ManualProgHandler>(Events, this);
    RegisterHandler<&TUpdateForm::ManualProgHandler>(Events, this);
    // With several devices, the generic name "Device" is shown and the PCB text is cleared.
    if (DeviceCount > 1) {
        CopyText(DeviceInfo.DeviceName, "Device");
        NameStaticText.Caption = std::string("Device");
        PCBStaticText.Caption = std::string();
    }
    ProcessEvents();
}

void TUpdateForm::TG780xProgrammingClick(ui::TComponent* sender)
{
    ManualFlow(sender, false);
}

void TUpdateForm::LabXXXClick(ui::TComponent* sender)
{
    ManualFlow(sender, true);
}

TEventRecord TUpdateForm::ManualProgHandler(TEvents*, TEventRecord event)
{
    if (event.Kind != EV_COMMAND)
        return event;
    const int code = event.Code;
    switch (code) {
    case CMD_MENU_TOOL_RUN:
        event = ConsumeEvent(Events, event);
        AddLog(TxtProgramming[Language]);
        OkBitBtn.Enabled = false;
        // Any result other than 0 posts CMD_RUN_FAILED, which this same handler turns into
        // ReportFailure.
        if (RunTool(DeviceInfo.ProgDefFile) != 0) {
            PostCommand(Events, CMD_RUN_FAILED, nullptr);
            return event;
        }
        AddLog(TxtStoring[Language]);
        SecTimer.SetEnabled(true);
        Progress(1, 1);
        wait.DelayTime(pauses::kAfterToolMs, true);
        UpdateMemo.Lines.Clear();
        // FirstToolDone makes a later retry with OK run the second tool instead of the file type's
        // retry.
        FirstToolDone = true;
        UnregisterHandler<&TUpdateForm::ManualProgHandler>(Events, this);
        // The handler is removed before Enter is posted, so the Enter reaches the ordinary course
        // and not this handler.
        PostKey(Events, 13);
        return event;
    case CMD_MENU_MSP430_RUN: {
        event = ConsumeEvent(Events, event);
        OkBitBtn.Enabled = false;
        // fiveXX is set for ProzTyp 0x5438, or on variant Q once BootloaderSeen is set.
        const bool fiveXX = DeviceInfo.ProzTyp == 0x5438 || (LabVariant == 'Q' && BootloaderSeen);
        // More than four characters counts as a file name; otherwise LABXXX.TXT is used.
        if (std::strlen(DeviceInfo.ProgDefFile) > 4)
            CopyText(DeviceInfo.ProgFile2, DeviceInfo.ProgDefFile);
        else
            CopyText(DeviceInfo.ProgFile2, "LABXXX.TXT");
        if (RunMsp430(fiveXX, DeviceInfo.ProgFile2, SensorMode, false, false)) {
            AddLog(TxtStoring[Language]);
            Progress(1, 1);
            if (TComPort* port = InstrumentPort())
                port->ChangeV24Parameter(B__4800, S_2, NoParity, true);
            wait.DelayTime(pauses::kAfterLabMs, true);
        } else {
            PostCommand(Events, CMD_RUN_FAILED, nullptr);
        }
        UnregisterHandler<&TUpdateForm::ManualProgHandler>(Events, this);
        return event;
    }
    case CMD_RUN_FAILED:
    case CMD_SENSOR_FAILED:
        event = ConsumeEvent(Events, event);
        ReportFailure(code);
        return event;
    // Either answer ends the manual flow: the handler leaves and Enter carries the ordinary course
    // on.
    case ANS_PROGRAMMED:
    case CMD_PROMPT:
        event = ConsumeEvent(Events, event);
        UnregisterHandler<&TUpdateForm::ManualProgHandler>(Events, this);
        PostKey(Events, 13);
        UpdateMemo.Lines.Clear();
        return event;
    case ANS_READY_TO_PROGRAM:
        // Ready-to-program is consumed, so no later handler sees it during the manual run.
        return ConsumeEvent(Events, event);
    default:
        return event;
    }
}

void TUpdateForm::ReportFailure(int code)
{
    AddLog(AbortText[Language]);
    OkBitBtn.Enabled = true;
    // Prompts no longer walk the update steps: only OK goes on from here.
    HandshakeHeld = true;
    // Only CMD_RUN_FAILED registers RetryHandler; for CMD_SENSOR_FAILED, OK is enabled but no
    // retry is armed here.
    if (code == CMD_RUN_FAILED) {
        // Unregistering first leaves one registration after repeated failures.
        UnregisterHandler<&TUpdateForm::RetryHandler>(Events, this);
        RegisterHandler<&TUpdateForm::RetryHandler>(Events, this);
    }
}

TEventRecord TUpdateForm::RetryHandler(TEvents*, TEventRecord event)
{
    if (event.Kind != EV_KEY || event.Code != 13)
        return event;
    event = ConsumeEvent(Events, event);
    UnregisterHandler<&TUpdateForm::RetryHandler>(Events, this);
    HandshakeHeld = false;
    // After the first tool has run, the retry repeats the second tool run. Otherwise the handshake
    // goes back to step 2 and the file type's retry command is posted, with none when RetryCodeFor
    // gives 0.
    if (FirstToolDone) {
        PostCommand(Events, CMD_SECOND_TOOL_RUN, nullptr);
    } else {
        HandshakeStep = 2;
        const int code = RetryCodeFor(FileType);
        if (code)
            PostCommand(Events, code, nullptr);
    }
    OkBitBtn.Enabled = false;
    UpdateMemo.Lines.Clear();
    SecTimer.SetEnabled(false);
    Progress(1, 0);
    return event;
}

void TUpdateForm::SensorUpdateByInstrument()
{
    // The status bar shows 19200 baud and the file's sensor version before the instrument is told
    // to update its sensor.
    UpdateStatusBar[2].Text = std::string("19200");
    UpdateStatusBar[3].Text = std::string("Version ") + DeviceInfo.FileSwVersion2;
    wait.DelayTime(pauses::kBeforeSensorUpdateMs, true);
    SendToInstrument("A.2005\r\n");
}

void TUpdateForm::StartFileTransfer()
{
    Parts().Transfer.StartFileTransfer(DeviceInfo, Language);
}

void TUpdateForm::FollowUp()
{
    // The sensor is due when its version is older than the file's, or equal and an update was
    // asked for. For example, 1200 against 1250 is due, and 1250 against 1250 is due only with
    // UpdateWanted.
    const bool sensorDue = DeviceInfo.DeviceVersion2 < DeviceInfo.FileVersion2 ||
                           (DeviceInfo.DeviceVersion2 == DeviceInfo.FileVersion2 && UpdateWanted);
    // Above 2000, the instrument updates the sensor itself instead of this program.
    if (sensorDue && DeviceInfo.DeviceVersion2 > 2000) {
        SensorUpdateByInstrument();
        return;
    }
    // Any of these conditions skips the sensor: the file list follows when there is one, otherwise
    // the download ends. A ProgFile3 of fewer than five characters counts as no sensor program.
    if (SensorOverRs232 || BootloaderSeen || VersionPlaceholder || !sensorDue ||
        std::strlen(DeviceInfo.ProgFile3) < 5) {
        if (DeviceInfo.FileCount < 1) {
            FinishDownload(false);
        } else {
            StartFileTransfer();
            HandshakeStep = 8;
        }
        return;
    }
    // The sensor's processor, through the instrument, with the MSP430 BSL.
    long settle = 0;
    // A settle pause applies only when UpdateNeeded is true and the PCB number contains 22075 or
    // 22074, and 22075 is tested first.
    if (UpdateNeeded()) {
        if (std::strstr(DeviceInfo.PcbNumber, "22075"))
            settle = pauses::kWait22075Ms;
        else if (std::strstr(DeviceInfo.PcbNumber, "22074"))
            settle = pauses::kWait22074Ms;
    }
    // During the pause the progress is reset, its range is set to 100 and the seconds timer runs;
    // afterwards the timer stops and the progress is reset again.
    if (settle) {
        Progress(1, 0);
        Progress(2, 100);
        SecTimer.SetEnabled(true);
        wait.DelayTime(settle, true);
        SecTimer.SetEnabled(false);
        Progress(1, 0);
    }
    DeviceInfo.ManualStart = false;
    // NoSensor is set when the device reports sensor version 0 and no bootloader was seen.
    DeviceInfo.NoSensor = DeviceInfo.DeviceVersion2 == 0 && !BootloaderSeen;
    wait.DelayTime(pauses::kSensorBslSettleMs, true);
    // WinCeRun or a present sensor sets the last argument. A failed run posts CMD_SENSOR_FAILED.
    if (!RunMsp430(false, DeviceInfo.ProgFile3, 1, true, WinCeRun || !DeviceInfo.NoSensor))
        PostCommand(Events, CMD_SENSOR_FAILED, nullptr);
}
