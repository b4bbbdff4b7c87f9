// The window's side of the instrument command protocol: serial
// notifications, reading and parsing answers, sending commands, the clock
// command and the bootloader probes.
#include "app/Protocol.h"

#include "app/Pauses.h"
#include "app/Texts.h"
#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "events/Timer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

constexpr char kClockCommand[] = "A.1600#";
constexpr double kClockEpochDays = 37621.0; // 31 December 2002 as a day count since 30 December 1899

// Passes the parser's traces and the answering port to the window.
class FormListener : public TAnswerListener
{
  public:
    FormListener(TUpdateForm& form, int comNumber) : form_(form), comNumber_(comNumber) {}
    void TraceAnswer(const char* line) override { form_.TraceLine(line); }
    void AnswerPortFound(int) override
    {
        form_.ComNumber = comNumber_;
        form_.UpdateStatusBar[1].Text = "Com" + std::to_string(comNumber_);
    }

  private:
    TUpdateForm& form_;
    int comNumber_;
};

// Fixed-point text with the given decimals, whatever the process locale.
std::string Fixed(double value, int decimals)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

} // namespace

const TProbe ProbeTable[kProbeRows] = {
    {"\x68\x00\x00\x68\x00\x00\x00\x00\x16", 9},
    {"\x80", 1},
    {"\r\n", 2},
    {"\r\n", 2},
    {"\x85\x01\x00\x1A", 4},
    {"", 0},
};

const TProbe* ProbeRow(int row)
{
    return row >= 0 && row < kProbeRows ? &ProbeTable[row] : nullptr;
}

std::string ClockCommand(bool secondsSince2002, double localDateTime)
{
    if (secondsSince2002) {
        double seconds = (localDateTime - kClockEpochDays) * 86400.0;
        if (!(seconds > 0.0))
            seconds = 0.0; // a clock set before 2003 counts from the epoch
        if (seconds > 4294967295.0)
            seconds = 4294967295.0;
        return std::string(kClockCommand) + std::to_string(static_cast<unsigned long>(seconds)) + "\r\n";
    }
    return std::string(kClockCommand) + Fixed(localDateTime, 6) + "\r\n";
}

std::string FormatOneDecimal(double value)
{
    return Fixed(value, 1);
}

void TUpdateForm::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t)
{
    const int comNumber = static_cast<int>(wparam);
    if (msg == V24_MSG_RXDATA) {
        PostCommand(Events, CMD_RXDATA, TEventRecord::IntAsText(comNumber));
        ProcessEvents();
    } else if (msg == V24_MSG_FRAMING) {
        FramingNotification(comNumber);
    } else if (msg == V24_MSG_LOST) {
        LineLost(comNumber);
    }
}

int TUpdateForm::PortIndexOf(int comNumber) const
{
    if (SinglePort)
        return 0;
    for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
        if (PortNumbers[i] == comNumber)
            return i;
    return PortCount;
}

void TUpdateForm::ParseAnswers(int comNumber)
{
    const int k = PortIndexOf(comNumber);
    // A COM number that is none of ours has no port to read.
    if (k < 0 || k >= kMaxPorts || k >= PortCount || !Ports[k])
        return;
    char* space = ReceiveSpace(Rx);
    const int n = Ports[k]->Read(space, kReadChunk);
    if (n < 0)
        return; // closed (-10)
    FormListener listener(*this, comNumber);
    EvaluateReceived(Rx, static_cast<uint32_t>(n), ComIndex, BootloaderSeen, k, Events, listener);
}

void TUpdateForm::SendToInstrument(const char* text, int length)
{
    if (ComIndex >= 0 && ComIndex < kMaxPorts && Ports[ComIndex])
        Ports[ComIndex]->Write(text, length, false);
    TraceLine(text);
}

void TUpdateForm::FramingNotification(int comNumber)
{
    FrameErrorSeen = true;
    const int k = PortIndexOf(comNumber);
    if (k >= 0 && k < kMaxPorts && k < PortCount && Ports[k]) {
        char drop[kReadChunk + 1];
        Ports[k]->Read(drop, kReadChunk);
    }
    // A burst of errors from one wrong rate advances the search once: the
    // notifications that arrive during the pause, or while a rate is being
    // set up (its own waits let them through), only drop their bytes.
    if (SearchSlot > 0 && !FramingPause && !ChangingRate) {
        RepeatAttempt = true; // this rate was advanced past already: a time-out repeats it
        TimerRestart(SearchSlot);
        FramingPause = true;
        wait.DelayTime(pauses::kFramingPauseMs, true);
        FramingPause = false;
        TryNextBaud(true);
    }
}

void TUpdateForm::LineLost(int comNumber)
{
    const int k = PortIndexOf(comNumber);
    if (k < 0 || k >= kMaxPorts || k >= PortCount || !Ports[k] || !Ports[k]->Lost())
        return; // a notice from before the port was opened again
    const std::string text = PortLostText(Language, comNumber, Ports[k]->DevicePath());
    UpdateMemo.Lines.Add(text);
    LostPortMessage = text + "\r\n" + TxtPortLostHint[Language == 1 ? 1 : 0];
    // Closed at once: a re-plugged adapter gets its old device name back
    // only when nobody holds the old one any more.
    Ports[k]->Close();
    std::snprintf(PortLostTexts[k], sizeof PortLostTexts[k], "%s", text.c_str());
    PostCommand(Events, CMD_PORT_LOST, PortLostTexts[k], comNumber);
    ProcessEvents();
}

void TUpdateForm::ReopenLostPorts()
{
    for (int i = 0; i < PortCount && i < kMaxPorts; ++i) {
        if (!Ports[i] || !Ports[i]->Lost())
            continue;
        if (Ports[i]->Reopen() == kInvalidV24Handle)
            UpdateMemo.Lines.Add("COM " + std::to_string(PortNumbers[i]) + " (" + Ports[i]->DevicePath() + ") " +
                                 TxtNotReopened[Language == 1]);
    }
    LostPortMessage.clear();
}

void TUpdateForm::SetInstrumentClock(bool announce)
{
    platform::MessageLoop& loop = platform::CurrentLoop();
    const std::string command = ClockCommand(announce, loop.LocalDateTime());
    if (StartMode == 2) {
        if (ComIndex >= 0 && ComIndex < kMaxPorts && Ports[ComIndex])
            Ports[ComIndex]->LoadLastV24Parameter();
        wait.DelayTime(pauses::kLineRestoreSettleMs, false);
    }
    SendToInstrument(command.c_str());
}

void TUpdateForm::SpeedButton1Click(ui::TComponent*)
{
    if (!Ports[0])
        return;
    for (int row : {FileType, FileType + 3})
        if (const TProbe* probe = ProbeRow(row); probe && probe->Length > 0)
            Ports[0]->Write(probe->Bytes, probe->Length, false);
}
