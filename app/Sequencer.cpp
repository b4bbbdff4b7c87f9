// The update sequencer, first handler of the chain: the search for an
// instrument over every port and baud rate, the bootloader attempt, the
// identification dialogue and the instrument's requests.
#include "app/FileVersion.h"
#include "app/Pauses.h"
#include "app/Pressure.h"
#include "app/Protocol.h"
#include "app/Texts.h"
#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "events/AnswerCodes.h"
#include "events/CommandCodes.h"
#include "events/Stringunit.h"
#include "events/Timer.h"
#include "platform/Dialogs.h"
#include "platform/PortTable.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr int kSilentTimeoutsForTransmitError = 3;

const char* const kStartCommands[] = {"A.1111\r\n", "A.1000\r\n", "A.1111\r\n",
                                      "A.1111\r\n", "A.1131\r\n", "A.1111\r\n"};
const char* const kIdCommands[] = {"A.2003\r\n", "A.2000\r\n", "A.2001\r\n", "A.4001\r\n"};
const char* const kLeaveCommands[] = {"A.1111\r\n", "A.1121\r\n", "A.1111\r\n",
                                      "A.1111\r\n", "A.1111\r\n", "A.1111\r\n"};
const char* const kBaudNames[] = {"1200",  "2400",  "4800",   "9600",   "19200",
                                  "38400", "57600", "115200", "128000", "256000"};

// The text of a one-blank serial number for instruments without the command.
const char kBlankSerial[] = " ";

} // namespace

const char* StartCommand(int startMode)
{
    return kStartCommands[startMode >= 0 && startMode < 6 ? startMode : 0];
}

const char* IdCommand(int identStep)
{
    return identStep >= 0 && identStep < 4 ? kIdCommands[identStep] : nullptr;
}

const char* LeaveCommand(int fileType)
{
    return kLeaveCommands[fileType >= 0 && fileType < 6 ? fileType : 0];
}

const char* BaudName(int baudTag)
{
    return baudTag >= 0 && baudTag < 10 ? kBaudNames[baudTag] : "?";
}

TEventRecord TUpdateForm::UpdateHandler(TEvents*, TEventRecord ev)
{
    bool handled = false;
    if (ev.Kind == EV_KEY && ev.Code == 13) {
        SearchStart();
        handled = true;
    } else if (ev.Kind == EV_TIMER && SearchSlot > 0 && ev.Code == SearchSlot) {
        SearchTimeout();
        handled = true;
    } else if (ev.Kind == EV_COMMAND) {
        handled = HandleSearchCommand(ev);
    }
    return handled ? ConsumeEvent(Events, ev) : ev;
}

// The instrument's answers and the ports' notices during a search and a
// command-path job; false for a code that is not the sequencer's.
bool TUpdateForm::HandleSearchCommand(const TEventRecord& ev)
{
    const char* text = ev.Text ? ev.Text : "";
    switch (ev.Code) {
    case CMD_RXDATA:
        try {
            ParseAnswers(static_cast<int>(ev.TextAsInt()));
        } catch (...) {
            // A failed read or parse drops this notification only.
        }
        return true;
    case CMD_PROMPT:
        PromptHandshake();
        return true;
    case CMD_MENU_TOOL_RUN:
        PromptHandshake(true);
        return true;
    case ANS_PCB_NUMBER:
    case ANS_PCB_NUMBER_3:
    case ANS_PCB_NUMBER_4:
        PcbNumberAnswer(text);
        return true;
    case ANS_DEVICE_NUMBER:
    case ANS_DEVICE_NUMBER_3:
    case ANS_DEVICE_NUMBER_4:
        DeviceNumberAnswer(text);
        return true;
    case ANS_KALMIR_VERSION:
        if (FileType == 2) {
            SilentTimeouts = 0;
            DeviceInfo.DeviceKalmirVersion = VersionNumber(text);
            return true;
        }
        [[fallthrough]]; // otherwise the four-digit version answer
    case ANS_SW_VERSION:
    case ANS_SW_VERSION_3:
        SilentTimeouts = 0;
        VersionAnswer(text);
        return true;
    case ANS_SERIAL_NUMBER:
    case ANS_SERIAL_NUMBER_3:
        SilentTimeouts = 0;
        SerialNumberAnswer(text);
        return true;
    case ANS_SENSOR_OVER_RS232:
        SensorOverRs232 = true;
        return true;
    case ANS_TERM_SEGMENT:
        DeviceInfo.TermSegment = text[0];
        SendToInstrument("A.1220\r\n");
        return true;
    case ANS_READY_TO_PROGRAM:
        ReadyToProgram();
        return true;
    case ANS_PAUSE:
        PauseRequested(text);
        return true;
    case ANS_NOT_IN_UPDATE_MODE:
        TarvikNotInUpdateMode();
        return true;
    case CMD_PORT_LOST:
        EndJobForLostPort(ev.Value, text);
        return true;
    case ANS_PROGRAMMED:
    case ANS_PROGRAMMED_FINAL:
        ProgrammedAnswer(ev.Code == ANS_PROGRAMMED_FINAL);
        return true;
    case CMD_BOOT_FRAME:
        SearchSlot = TimerStop(SearchSlot);
        CopyText(DeviceInfo.BootLoaderId, sizeof DeviceInfo.BootLoaderId, text);
        TG780xProgrammingClick(nullptr);
        return true;
    case CMD_BOOT_ACK:
        SearchSlot = TimerStop(SearchSlot);
        LabVariant = static_cast<unsigned char>(ev.TextAsInt());
        LabXXXClick(nullptr);
        return true;
    default:
        return false;
    }
}

// The first identification answer: the next question goes to the instrument.
void TUpdateForm::PcbNumberAnswer(const char* text)
{
    SilentTimeouts = 0;
    CopyText(DeviceInfo.PcbNumber, sizeof DeviceInfo.PcbNumber, text);
    TimerRestart(SearchSlot);
    if (const char* cmd = IdCommand(IdentStep))
        SendToInstrument(cmd);
    IdentStep = 2;
}

// The device number; without a version test the version question is skipped.
void TUpdateForm::DeviceNumberAnswer(const char* text)
{
    SilentTimeouts = 0;
    CopyText(DeviceInfo.DeviceNumber, sizeof DeviceInfo.DeviceNumber, text);
    if (const char* cmd = IdCommand(IdentStep))
        TraceLine(cmd);
    if (NoVersionTest && IdentStep == 2) {
        CopyText(DeviceInfo.SwVersion, sizeof DeviceInfo.SwVersion, "1.00");
        IdentStep = 3;
    }
    if (const char* cmd = IdCommand(IdentStep); cmd && ComIndex >= 0 && ComIndex < kMaxPorts && Ports[ComIndex])
        Ports[ComIndex]->Write(cmd, -1, false);
    TimerRestart(SearchSlot);
    IdentStep = 3;
}

void TUpdateForm::ReadyToProgram()
{
    if (!Identified)
        return; // no instrument of this search asked for programming
    // An old device 20363 needs one more command first.
    if (Contains(DeviceInfo.DeviceNumber, "20363") && DeviceInfo.DeviceVersion < 1050) {
        SendToInstrument("A.1500\r\n");
        return;
    }
    ++HandshakeStep;
    PostCommand(Events, CMD_START_COMMAND_PATH, nullptr);
    SearchFailures = 0;
}

// The instrument asks for a pause; the search goes on after it (a slot left
// stopped would let a silent instrument hang it).
void TUpdateForm::PauseRequested(const char* text)
{
    const bool searching = SearchSlot > 0;
    SearchSlot = TimerStop(SearchSlot);
    wait.DelayTime(std::clamp<long>(DecimalToInt(text), 0, pauses::kMaxRequestedPauseMs), false);
    if (searching && SearchSlot == 0)
        SearchSlot = TimerStart(pauses::kSearchTimeoutMs);
}

// The command path has programmed: the download completes, after the
// instrument stored and got its clock unless nothing more is to do.
void TUpdateForm::ProgrammedAnswer(bool final)
{
    if (!Identified)
        return; // an end of download nobody began
    if (final || StartMode == 2) {
        HandshakeStep = 8;
        FinishDownload(false);
        return;
    }
    AddLog(TxtStoring[Language == 1]);
    wait.DelayTime(pauses::kStoreWaitMs, false);
    SetInstrumentClock(true);
}

void TUpdateForm::SearchStart()
{
    if (SinglePort)
        PortCount = 1;
    ReopenLostPorts();
    // A program that opened a port since the last look (without a lock)
    // would take the instrument's answers: name it and its holder.
    for (int i = 0; i < PortCount && i < kMaxPorts; ++i) {
        const std::string path = platform::PortPath(PortNumbers[i] - 1);
        if (!Ports[i] || path.empty() || path.compare(0, 4, "sim:") == 0)
            continue;
        platform::PortStatus ps;
        if (Ports[i]->IsOpen()) {
            const std::vector<std::string> others = platform::ProcessesHolding(path);
            if (others.empty())
                continue;
            ps.status = platform::SerialOpenStatus::Busy;
            ps.sharedOpen = true;
            for (size_t k = 0; k < others.size(); ++k)
                ps.holder += (k ? ", " : "") + others[k];
        } else {
            ps = platform::ProbePort(path);
        }
        UpdateMemo.Lines.Add("COM" + std::to_string(PortNumbers[i]) + " (" + path + "): " + ps.Reason());
    }
    SearchEndedByLoss = false;
    HandshakeStep = StartMode == 1 ? 1 : 0; // its start command already is "A.1000"
    CopyText(NextCommand, sizeof NextCommand, "A.1200\r\n");
    BootloaderSeen = false;
    LabVariant = 0;
    SearchHalted = false;
    FrameErrorSeen = false;
    SensorOverRs232 = false;
    DeviceInfo = TDeviceInfo{};
    OkBitBtn.Enabled = false;
    SecTimer.SetEnabled(false);
    WaitProgressBar.Position = 0;
    // A search that starts while the previous one still holds its slot
    // (a flow posted OK during the bootloader attempt) gives it back first.
    SearchSlot = TimerStop(SearchSlot);
    SearchSlot = TimerStart(pauses::kSearchTimeoutMs);
    WaitPanel.Visible = true;
    IdentStep = 0;
    PressureIndex = kPressureNone;
    BaudIndex = -1;
    ProbeStage = 0;
    RepeatAttempt = false;
    SilentTimeouts = 0;
    PromptAwaited = false;
    Identified = false;
    HandshakeHeld = false;
    Programmed = false;
    TryNextBaud(true);
}

bool TUpdateForm::TryNextBaud(bool advance)
{
    if (SearchEndedByLoss)
        return false;
    // Its waits let messages through: a framing notification meanwhile must
    // not change the rate a second time.
    struct Changing {
        bool& flag;
        bool was;
        explicit Changing(bool& f) : flag(f), was(f) { flag = true; }
        ~Changing() { flag = was; }
    } changing(ChangingRate);
    if (advance)
        ++BaudIndex;
    if (BaudIndex > BaudCount) {
        SearchFailed();
        return false;
    }
    if (BaudIndex < BaudCount) {
        const int tag = BaudList[BaudIndex];
        UpdateStatusBar[2].Text = BaudName(tag);
        Rx.ReceiveCount = 0;
        RestoreSearchLine();
        for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
            if (Ports[i])
                Ports[i]->ChangeBaudrate(static_cast<BaudTag>(tag));
        wait.DelayTime(pauses::kBaudSwitchSettleMs, false);
        WriteAllPorts("\r\n\r\n", -1, false);
        wait.DelayTime(pauses::kWakeUpAnswerMs, true);
        if (SearchEndedByLoss)
            return false;
        const char* start = StartCommand(StartMode);
        WriteAllPorts(start, -1, false);
        TraceLine(start);
        PromptAwaited = true;
        return true;
    }

    // The bootloader attempt.
    Rx.ReceiveCount = 0;
    const BaudTag rate = FileType == 1 ? B__9600 : B_38400;
    V24ParameterTag record{};
    if (Ports[0]) {
        record = *Ports[0]->GetV24Parameter();
        if (!ProbeLineSet)
            SearchLine = record;
        ProbeLineSet = true;
        record.StopBits = S_1;
        if (FileType == 1)
            record.Paritaet = Even;
        // The rate goes into the record too, so that ports reopened around
        // the hint run at it and not at their old rate.
        record.Baudrate = rate;
        for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
            if (Ports[i])
                Ports[i]->InitParameter(&record, false);
    }
    UpdateStatusBar[2].Text = "BL-Baud";
    // The open ports take the loader's framing too (a ROM loader answers
    // only at 8E1), not just the ports reopened around the hint.
    for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
        if (Ports[i]) {
            if (Ports[0])
                Ports[i]->ChangeV24Parameter(rate, record.StopBits, record.Paritaet, record.KeinNullZeichen);
            else
                Ports[i]->ChangeBaudrate(rate);
        }
    wait.DelayTime(pauses::kBootloaderRateSettleMs, false);
    SearchSlot = TimerStop(SearchSlot);
    ShowBootloaderHint();
    if (SearchEndedByLoss)
        return false;
    SearchSlot = TimerStart(pauses::kSearchTimeoutMs);
    WriteProbe(FileType);
    ProbeStage = 3;
    return true;
}

void TUpdateForm::RestoreSearchLine()
{
    // The instrument's own protocol runs at the settings the ports had
    // before a bootloader attempt changed them.
    if (!ProbeLineSet)
        return;
    ProbeLineSet = false;
    for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
        if (Ports[i]) {
            Ports[i]->InitParameter(&SearchLine, false);
            Ports[i]->ChangeV24Parameter(SearchLine.Baudrate, SearchLine.StopBits, SearchLine.Paritaet,
                                         SearchLine.KeinNullZeichen);
        }
}

void TUpdateForm::ShowBootloaderHint()
{
    const int lang = Language == 1 ? 1 : 0;
    const std::string text = ReplacePlaceholders(std::string(AbortText[lang]));
    const size_t c = text.find("\r\n");
    if (c == std::string::npos || FileType != 1 || HintShown)
        return;
    const size_t second = text.find("\r\n", c + 2);
    if (second == std::string::npos)
        return;
    HintShown = true;
    const std::string hint = text.substr(c + 2, second + 2 - (c + 2)) + TxtConfirmOk[lang];

    // Some adapters must be released while the user switches the
    // instrument into its bootloader.
    int reopen[kMaxPorts];
    for (int i = 0; i < kMaxPorts; ++i)
        reopen[i] = -1;
    if (ClosePortsForHint)
        for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
            if (Ports[i] && Ports[i]->IsOpen()) {
                reopen[i] = Ports[i]->PortNumber() - 1;
                Ports[i]->Close();
            }
    platform::CurrentDialogs().MessageBox(hint, TxtCaptionInfo[lang], platform::MsgButtons::Ok,
                                          platform::MsgIcon::Information);
    if (ClosePortsForHint)
        for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
            if (Ports[i] && reopen[i] >= 0)
                Ports[i]->Open(this, 0, reopen[i], false);
}

void TUpdateForm::WriteProbe(int row)
{
    const TProbe* probe = ProbeRow(row);
    if (probe && probe->Length > 0)
        WriteAllPorts(probe->Bytes, probe->Length, false);
}

void TUpdateForm::SearchTimeout()
{
    // An instrument that answered and then fell silent is a transmission
    // problem rather than a missing instrument (see SearchFailed).
    if (IdentStep > 0 && ++SilentTimeouts >= kSilentTimeoutsForTransmitError)
        SearchFailures = 2;
    if (ProbeStage == 3) {
        WriteProbe(FileType + 3);
        ProbeStage = 4;
    } else {
        // After a framing error the time-out repeats the attempt once; a
        // search that went on repeating would never end.
        const bool repeat = RepeatAttempt;
        RepeatAttempt = false;
        TryNextBaud(!repeat);
    }
}

bool TUpdateForm::UpdateStepsOpen() const
{
    return !SearchHalted && Identified && !HandshakeHeld && LoadersRunning == 0;
}

void TUpdateForm::PromptHandshake(bool fromProgram)
{
    // A prompt that answers nothing the handshake waits for leaves the step
    // as it is: an instrument that prompts on every line, or line noise,
    // must not walk the update steps.
    if (HandshakeStep <= 1) {
        if (!PromptAwaited && !fromProgram)
            return;
    } else if (!UpdateStepsOpen()) {
        return;
    }
    if (HandshakeStep == 0) {
        SendToInstrument("A.1000\r\n");
        TimerRestart(SearchSlot);
    }
    if (HandshakeStep == 1) {
        if (const char* cmd = IdCommand(IdentStep))
            SendToInstrument(cmd);
        TimerRestart(SearchSlot);
        IdentStep = 1;
        PromptAwaited = false; // the PCB number comes next
    }
    if (HandshakeStep == 2) {
        if (std::strlen(DeviceInfo.ProgFile1) <= 3)
            HandshakeStep = 4;
        else
            FirstToolRun();
    }
    if (HandshakeStep == 3)
        PostCommand(Events, CMD_START_COMMAND_PATH, nullptr);
    if (HandshakeStep == 4)
        PostCommand(Events, CMD_SECOND_TOOL_RUN, nullptr);
    if (HandshakeStep == 5)
        PostCommand(Events, CMD_FOLLOW_UP, nullptr);
    if (HandshakeStep == 6)
        PostCommand(Events, CMD_START_BASIC_LOADER, nullptr);
    if (HandshakeStep == 7)
        PostCommand(Events, CMD_FOLLOW_UP, nullptr);
    ++HandshakeStep;
}

void TUpdateForm::VersionAnswer(const char* text)
{
    CopyText(DeviceInfo.SwVersion, sizeof DeviceInfo.SwVersion, text);
    if (Contains(DeviceInfo.SwVersion, "X.XX"))
        VersionPlaceholder = true;
    DeviceInfo.DeviceVersion = VersionNumber(DeviceInfo.SwVersion);
    if (const char* comma = std::strchr(DeviceInfo.SwVersion, ','))
        DeviceInfo.DeviceVersion2 = VersionNumber(comma + 1);
    TimerRestart(SearchSlot);
    if (DeviceInfo.DeviceVersion >= 64 || Contains(DeviceInfo.SwVersion, "Y.YY")) {
        if (const char* cmd = IdCommand(IdentStep))
            SendToInstrument(cmd);
    } else {
        // Older firmware knows no serial-number command.
        PostCommand(Events, ANS_SERIAL_NUMBER_3, kBlankSerial);
    }
    IdentStep = 4;
}

void TUpdateForm::SerialNumberAnswer(const char* text)
{
    CopyText(DeviceInfo.SerialNumber, sizeof DeviceInfo.SerialNumber, text);
    PressureIndex = PressureLookup(DeviceInfo.DeviceNumber, DeviceInfo.SerialNumber, DeviceInfo.DeviceVersion);
    SearchSlot = TimerStop(SearchSlot);
    if (ComIndex >= 0)
        for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
            if (i != ComIndex && Ports[i])
                Ports[i]->Close();
    if (IdentifyDevice()) {
        Identified = PostStartCode();
        return;
    }
    StartMode = SavedStartMode;
    wait.DelayTime(pauses::kAfterFailedIdentifyMs, false);
    ClearDeviceFields();
    SearchHalted = true;
    OkBitBtn.Enabled = true;
    SendToInstrument(LeaveCommand(FileType));
    IdentStep = 0;
}

void TUpdateForm::TarvikNotInUpdateMode()
{
    SearchSlot = TimerStop(SearchSlot);
    WaitPanel.Visible = false;
    SearchHalted = true;
    OkBitBtn.Enabled = true;
    const int answer = platform::CurrentDialogs().MessageBox(TxtNoTarvik, TxtCaptionInfo[Language == 1],
                                                             platform::MsgButtons::YesNo, platform::MsgIcon::Question);
    if (answer != platform::IdYes)
        return;
    const char* start = StartCommand(StartMode);
    WriteAllPorts(start, -1, false);
    TraceLine(start);
    HandshakeStep = 0;
    IdentStep = 0;
    PromptAwaited = true;
    WaitPanel.Visible = true;
    OkBitBtn.Enabled = false;
    // Without a running time-out an instrument that stays silent now would
    // leave the window waiting with OK disabled.
    SearchSlot = TimerStart(pauses::kSearchTimeoutMs);
}

void TUpdateForm::SearchFailed()
{
    const int lang = Language == 1 ? 1 : 0;
    IdentStep = 0;
    SearchSlot = TimerStop(SearchSlot);
    TG780xProgramming.Enabled = true;
    WaitPanel.Visible = false;
    HintShown = false;
    SilentTimeouts = 0;
    platform::Dialogs& dialogs = platform::CurrentDialogs();
    if (SearchFailures == 0) {
        dialogs.MessageBox(ReplacePlaceholders(std::string(TxtNoDevice[lang])), TxtCaptionError[lang],
                           platform::MsgButtons::Ok, platform::MsgIcon::Error);
        PostKey(Events, 13); // the next search starts when this dispatch ends
        ++SearchFailures;
    } else if (SearchFailures == 1) {
        dialogs.MessageBox(ReplacePlaceholders(std::string(TxtNameNotFound[lang])), TxtCaptionError[lang],
                           platform::MsgButtons::Ok, platform::MsgIcon::Error);
        Close();
    } else {
        const int answer =
            dialogs.MessageBox(ReplacePlaceholders(std::string(TxtTransmitError[lang])), TxtCaptionError[lang],
                               platform::MsgButtons::YesNo, platform::MsgIcon::Error);
        if (answer == platform::IdYes) {
            PostKey(Events, 13);
            SearchFailures = 0;
        } else {
            Close();
        }
    }
    ClearDeviceFields();
}

void TUpdateForm::EndJobForLostPort(int comNumber, const char* reason)
{
    const int k = PortIndexOf(comNumber);
    // Before an instrument has answered, the search goes on on the ports
    // that are left; a port other than the instrument's ends nothing.
    bool othersOpen = false;
    for (int i = 0; i < PortCount && i < kMaxPorts; ++i)
        if (i != k && Ports[i] && Ports[i]->IsOpen())
            othersOpen = true;
    if (ComIndex >= 0 ? k != ComIndex : othersOpen)
        return;
    const int lang = Language == 1 ? 1 : 0;
    SearchEndedByLoss = true;
    SearchSlot = TimerStop(SearchSlot);
    SearchHalted = true;
    IdentStep = 0;
    ProbeStage = 0;
    HintShown = false;
    SilentTimeouts = 0;
    StartMode = SavedStartMode;
    // A completion waiting for the instrument's prompt must not finish later
    // on a reopened line.
    EndPressureExchange();
    PressureIndex = kPressureNone;
    WaitPanel.Visible = false;
    SecTimer.SetEnabled(false);
    WaitProgressBar.Position = 0;
    TG780xProgramming.Enabled = true;
    UpdateMemo.Lines.Add(TxtPortLostHint[lang]);
    platform::CurrentDialogs().MessageBox(std::string(reason ? reason : "") + "\r\n" + TxtPortLostHint[lang],
                                          TxtCaptionError[lang], platform::MsgButtons::Ok, platform::MsgIcon::Error);
    OkBitBtn.Enabled = true;
}
