// The end of a download: the optional air-pressure calibration exchange, the
// leave command, the success text and the closed port.
#include "app/Pauses.h"
#include "app/Pressure.h"
#include "app/Protocol.h"
#include "app/Texts.h"
#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "events/CommandCodes.h"
#include "events/Timer.h"

namespace
{

constexpr char kRestartCommand[] = "U.606\r\n";

} // namespace

bool TUpdateForm::MayComplete() const
{
    return Identified && (Programmed || !UpdateNeeded());
}

void TUpdateForm::FinishDownload(bool restart)
{
    if (!MayComplete()) {
        // Whatever led here, this instrument was not updated: a failure.
        AddLog(TxtNotCompleted[Language == 1]);
        ReportFailure(CMD_SENSOR_FAILED);
        return;
    }
    wait.DelayTime(pauses::kBeforeLeaveMs, true);
    TComPort* port = ComIndex >= 0 && ComIndex < kMaxPorts ? Ports[ComIndex] : nullptr;
    // A line lost during the waits has been reported as a failure already;
    // the instrument never got its leave command.
    if (port && port->Lost())
        return;
    if (StartMode == 2 && port)
        port->LoadLastV24Parameter();
    if (PressureIndex != kPressureNone) {
        // The calibration value goes back first; the exchange ends here again.
        UnregisterHandler<&TUpdateForm::AirPressureHandler>(Events, this);
        RegisterHandler<&TUpdateForm::AirPressureHandler>(Events, this);
        SendPressureLine("A.1000\r\n");
        return;
    }
    if (DeviceInfo.ProgMode == 2)
        wait.DelayTime(pauses::kProgMode2StoreMs, true);
    if (port && port->Lost())
        return;
    SendToInstrument(LeaveCommand(FileType));
    AddLog(TxtDownloadDone[Language == 1]);
    SWStaticText.Caption = std::string(DeviceInfo.FileSwVersion);
    OkBitBtn.Enabled = false;
    SecTimer.SetEnabled(false);
    WaitProgressBar.Position = 0;
    ProgressText("", -1000);
    wait.DelayTime(pauses::kAfterLeaveMs, true);
    if (restart) {
        SendToInstrument(kRestartCommand);
        wait.DelayTime(pauses::kAfterRestartMs, true);
    }
    if (port)
        port->Close();
    DownloadCompleted = true;
}

// Each line of the exchange waits for the instrument's prompt, but not for
// ever: a silent instrument ends the download as failed.
void TUpdateForm::SendPressureLine(const char* line)
{
    StopPressureWatch();
    PressureSlot = TimerStart(pauses::kPressureAnswerMs);
    SendToInstrument(line);
}

void TUpdateForm::StopPressureWatch()
{
    if (PressureSlot)
        PressureSlot = TimerStop(PressureSlot);
}

void TUpdateForm::EndPressureExchange()
{
    StopPressureWatch();
    UnregisterHandler<&TUpdateForm::AirPressureHandler>(Events, this);
}

TEventRecord TUpdateForm::AirPressureHandler(TEvents*, TEventRecord ev)
{
    if (ev.Kind == EV_TIMER && PressureSlot && ev.Code == PressureSlot) {
        ev = ConsumeEvent(Events, ev);
        PressureSlot = 0;
        EndPressureExchange();
        AddLog(TxtPressureSilent[Language == 1]);
        ReportFailure(CMD_SENSOR_FAILED);
        return ev;
    }
    if (ev.Kind != EV_COMMAND || ev.Code != CMD_PROMPT)
        return ev;
    if (PressureIndex == kPressureDefault || (PressureIndex >= 0 && PressureIndex < kPressureRows)) {
        const std::string line = "A.6162#" + FormatOneDecimal(PressureValue(PressureIndex)) + "\r\n";
        SendPressureLine(line.c_str());
        PressureIndex = kPressureSent;
    } else if (PressureIndex == kPressureSent) {
        PressureIndex = kPressureNone;
        if (FileType == 1) {
            // "A.1121" is not answered: waiting for its prompt would never end.
            EndPressureExchange();
            SendToInstrument(LeaveCommand(FileType));
            FinishDownload(false);
        } else {
            SendPressureLine(LeaveCommand(FileType));
        }
    } else {
        EndPressureExchange();
        SendToInstrument(LeaveCommand(FileType));
        PressureIndex = kPressureNone;
        FinishDownload(false);
    }
    return ConsumeEvent(Events, ev);
}
