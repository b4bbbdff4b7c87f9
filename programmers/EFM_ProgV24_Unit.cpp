/*
 * Sends a padded firmware image to the instrument over its text command protocol and drives the
 * whole exchange from HandleEvent. Program loads and pads the file, sends the first command and
 * runs the message loop. Each "!" answer (CMD_PROMPT) then runs the step stored in NextOnOk, and
 * each step sends one command and stores the step after it: transfer rate, loader start,
 * announcement, data lines, checksum line, and the switch back. The steps and the repair paths
 * share Awaiting, Pending, LineRepeats and Restarts. A refused line is sent again from Pending,
 * and a time-out in the data phase sends a bare line end before the transfer or the checksum line
 * goes again.
 */
#include "programmers/EFM_ProgV24_Unit.h"

#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/AnswerCodes.h"
#include "events/CommandCodes.h"
#include "platform/MessageLoop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// 2002-12-31 00:00 as days since 1899-12-30.
constexpr double kTimeStampEpochDays = 37621.0;

// "2", " 2" and "02" read as the number 2; "2x" or "" do not.
bool ReadsAsNumber(const char* text, long number)
{
    if (!text)
        return false;
    // errno is cleared first because strtol sets it only on overflow, so a text out of long's
    // range fails instead of matching the clamped value.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // strtol skips leading blanks itself, so " 2" passes; end == text means no digit was read at
    // all, as for an empty text.
    if (end == text || errno != 0)
        return false;
    // Blanks and tabs may trail the number: "2 " passes, while "2x" stops at the x and fails.
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == '\0' && v == number;
}

} // namespace

TEFMV24_Prog::TEFMV24_Prog(const TLoaderContext& context) : TProgrammerTyp(context) {}

std::string TEFMV24_Prog::TargetFileName(const char* fileName)
{
    return fileName ? fileName : "";
}

size_t TEFMV24_Prog::PaddedSize(size_t n)
{
    // The result plus kReservedBytes is always a whole number of lines, with at least one fill
    // byte. n = 100 gives (106 / 128 + 1) * 128 - 6 = 122. n = 122 gives 250, a whole extra line,
    // because 122 + 6 fills the first line exactly.
    return ((n + kReservedBytes) / kLineBytes + 1) * kLineBytes - kReservedBytes;
}

uint16_t TEFMV24_Prog::Crc16(const uint8_t* data, size_t n, uint16_t crc)
{
    for (size_t i = 0; i < n; ++i) {
        // Each byte enters the high half of the register, and bits leave most significant first; a
        // one shifted out applies 0x1021.
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string TEFMV24_Prog::DataLine(const uint8_t* data, size_t n)
{
    static const char kHex[] = "0123456789ABCDEF";
    char head[40];
    // Count and CRC are written in decimal, then each byte follows as two upper-case hex digits: a
    // line holding only the byte 0x1A ends in "1A\r\n".
    std::snprintf(head, sizeof head, "%s%u,%u,", "A.1261#", static_cast<unsigned>(n),
                  static_cast<unsigned>(Crc16(data, n)));
    std::string line(head);
    line.reserve(line.size() + 2 * n + 2);
    for (size_t i = 0; i < n; ++i) {
        line += kHex[data[i] >> 4];
        line += kHex[data[i] & 0x0F];
    }
    return line + "\r\n";
}

uint32_t TEFMV24_Prog::TimeStamp(double localDateTime)
{
    // The 1e-6 keeps a value that should be a whole second, but lands just below it in floating
    // point, from being floored one second short. Example: the epoch plus 1.5 days gives 129600.
    const double seconds = std::floor((localDateTime - kTimeStampEpochDays) * 86400.0 + 1e-6);
    // Written as !(seconds > 0) so that a NaN gives 0, as does any time at or before the epoch.
    if (!(seconds > 0))
        return 0;
    // Clamped to the largest uint32_t so that a far-future date cannot overflow the cast.
    return seconds >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(seconds);
}

void TEFMV24_Prog::RefuseFile(const char* fileName, const std::string& why)
{
    // The message and FailReason name the resolved path, not the name the caller passed.
    const std::string path = form->ResolveFile(fileName);
    ShowFileProblem(path.c_str(), why, German());
    FailReason = path + ": " + why;
}

bool TEFMV24_Prog::LoadImage(const char* fileName)
{
    size_t n = 0;
    // With kMaxFileBytes as the read limit, the padded image fits Image: the largest allowed file
    // pads to 1499898 bytes.
    if (!ReadWholeFile(fileName, reinterpret_cast<char*>(Image), kMaxFileBytes, n))
        return false;
    if (n == 0) {
        // A transfer of fill bytes alone would leave the instrument without firmware.
        RefuseFile(fileName, German() ? "die Datei ist leer" : "the file is empty");
        return false;
    }
    TotalBytes = static_cast<int32_t>(PaddedSize(n));
    // Fill is 0xFF up to TotalBytes; the checksum line's CRC later covers these same fill bytes.
    std::memset(Image + n, 0xFF, static_cast<size_t>(TotalBytes) - n);
    return true;
}

bool TEFMV24_Prog::Program(const char* fileName)
{
    form->Progress(1, 0);
    if (!LoadImage(fileName))
        return false;
    form->Progress(2, TotalBytes / kLineBytes);
    FileName = fileName ? fileName : "";
    SentBytes = 0;
    PortChanged = false;
    LoaderText[0] = '\0';
    LastLine.clear();
    LineRepeats = 0;
    Awaiting = Await::Other;
    FlushFor = Await::Other;
    Pending.clear();
    Restarts = 0;

    TimeoutMs = kAnswerTimeoutMs;
    // All job state is reset above before the first command goes out, because HandleEvent reads it
    // from the first answer on.
    BeginRun(kAnswerTimeoutMs);
    // The first "!" after A.5004 runs SetTransferBaud; from there on, each step stores the next
    // one.
    NextOnOk = &TEFMV24_Prog::SetTransferBaud;
    SendCommand("A.5004\r\n");
    RunUntilDone();

    form->Progress(10, -1);
    delay->DelayTime(kEndPauseMs, false);
    EndRun();
    // A failed job puts the port back even after the last baud command: the
    // instrument may not have taken it, and restarted it talks as before.
    if (PortChanged || Failed)
        port->LoadLastV24Parameter();
    PortChanged = false;
    return !Failed;
}

TEventRecord TEFMV24_Prog::HandleEvent(TEvents*, TEventRecord event)
{
    // A time-out of this job either starts a repair (TimedOut returns true) or fails the job. The
    // failure text names the armed interval (8 s, or 20 s for the checksum), the bytes sent and
    // the restarts made.
    if (IsOwnTimer(event)) {
        if (!TimedOut())
            Fail((German() ? "keine Antwort vom Ger\xE4t innerhalb von " : "no answer from the instrument within ") +
                 std::to_string(TimeoutMs / 1000) + " s" +
                 (SentBytes > 0 ? " (" + std::to_string(SentBytes) + " bytes sent)" : "") +
                 (Restarts > 0 ? (German() ? ", nach " : ", after ") + std::to_string(Restarts) +
                                     (German() ? " Neustarts der \xDC"
                                                 "bertragung"
                                               : " new starts of the transfer")
                               : std::string()));
        return Consume(event);
    }
    if (event.Kind != EV_COMMAND)
        return event;
    const bool owned = event.Code == CMD_PROMPT || event.Code == ANS_EFM_READY || event.Code == ANS_EFM_DONE ||
                       event.Code == ANS_EFM_LINE_REPEAT || event.Code == CMD_QUESTION;
    if (!owned)
        return event;
    // Answers that come after the end are still this job's; they change nothing.
    if (Done)
        return Consume(event);
    // While a flush is out, the first prompt, repeat request or "?" counts as the answer to the
    // bare line end, whatever it says.
    if (Awaiting == Await::Flush &&
        (event.Code == CMD_PROMPT || event.Code == ANS_EFM_LINE_REPEAT || event.Code == CMD_QUESTION)) {
        AfterFlush();
        return Consume(event);
    }
    switch (event.Code) {
    case CMD_PROMPT:
        RestartTimeout();
        // NextOnOk may be empty, for example after AfterBaud while the loader starts; the "!" then
        // only restarts the timer and counts on the progress bar.
        if (NextOnOk)
            (this->*NextOnOk)();
        form->Progress(3, 1);
        break;
    case ANS_EFM_READY:
        RestartTimeout();
        AnnounceFile();
        break;
    case ANS_EFM_DONE: // the firmware is done and its loader runs, at 9600 baud
        RestartTimeout();
        LoaderAnswered(event.Text);
        break;
    case ANS_EFM_LINE_REPEAT:
        RepeatRequested(event.Text);
        break;
    case CMD_QUESTION:
        // A line that reached the instrument changed beyond recognition.
        if (Awaiting == Await::Announce || Awaiting == Await::DataLine || Awaiting == Await::EndLine)
            NotTaken("?");
        break; // otherwise the time-out ends such a job
    default:
        return event;
    }
    return Consume(event);
}

void TEFMV24_Prog::LoaderAnswered(const char* text)
{
    // The loader's answer is kept, cut to 15 characters, and later goes into the announcement
    // line.
    std::snprintf(LoaderText, sizeof LoaderText, "%s", text ? text : "");
    delay->DelayTime(kLoaderAnswerPauseMs, false);
    // The switch to 9600 baud comes between the two pauses, and A.1000 goes out only after the
    // loader has settled.
    port->ChangeBaudrate(B__9600);
    delay->DelayTime(kLoaderStartPauseMs, false);
    SendCommand("A.1000\r\n");
}

void TEFMV24_Prog::RepeatRequested(const char* text)
{
    if (Awaiting == Await::Announce || Awaiting == Await::DataLine || Awaiting == Await::EndLine) {
        // Whatever the text, the instrument did not take the line: a refusal
        // that belongs to another command means the line arrived changed.
        NotTaken(text);
        return;
    }
    // Outside the data phase only the text "2" is tolerated; any other answer 263 ends the job.
    if (!ReadsAsNumber(text, kRepeatLineText))
        Fail((German() ? "das Ger\xE4t hat die \xDC"
                         "bertragung abgelehnt (Antwort 263, \""
                       : "the instrument refused the transfer (answer 263, \"") +
             std::string(text ? text : "") + "\")");
    // A repeat request with nothing out that could be repeated changes nothing.
}

void TEFMV24_Prog::NotTaken(const char* text)
{
    // LineRepeats counts the resends of what is in Pending. Ten resends go out, and the eleventh
    // refusal fails the job, hence "11 times" in the text.
    if (LineRepeats >= kMaxLineRepeats) {
        // Only a repeat request for a data line gets the cable advice; a "?" or any other text
        // gets the refusal text.
        if (Awaiting == Await::DataLine && ReadsAsNumber(text, kRepeatLineText))
            Fail((German() ? "das Ger\xE4t hat die Datenzeile ab Byte "
                           : "the instrument asked for the data line at byte ") +
                 std::to_string(LastLineStart) + " " + std::to_string(kMaxLineRepeats + 1) +
                 (German() ? " mal angefordert; die Verbindung ist gest\xF6rt, Kabel pr\xFC"
                             "fen und erneut versuchen"
                           : " times; the connection is disturbed, check the cable and try again"));
        else
            Fail((German() ? "das Ger\xE4t hat die \xDC"
                             "bertragung abgelehnt (Antwort 263, \""
                           : "the instrument refused the transfer (answer 263, \"") +
                 std::string(text ? text : "") + "\", " + std::to_string(kMaxLineRepeats + 1) +
                 (German() ? " mal)" : " times)"));
        return;
    }
    ++LineRepeats;
    RestartTimeout();
    // Pending is written as it stands, so the announcement, data line or checksum line goes again
    // unchanged.
    port->Write(Pending.data(), static_cast<int>(Pending.size()), false);
}

bool TEFMV24_Prog::TimedOut()
{
    const bool mendable = Awaiting == Await::Announce || Awaiting == Await::DataLine || Awaiting == Await::EndLine ||
                          Awaiting == Await::Flush;
    // Outside the data phase, or after kMaxRestarts (3) restarts, this returns false and the
    // caller fails the job; the fourth data-phase time-out fails.
    if (!mendable || Restarts >= kMaxRestarts)
        return false;
    ++Restarts;
    // A time-out during a flush keeps the FlushFor of the first time-out. Only a lost checksum
    // line is resent alone; any other loss restarts from the announcement.
    if (Awaiting != Await::Flush)
        FlushFor = Awaiting == Await::EndLine ? Await::EndLine : Await::Announce;
    Awaiting = Await::Flush;
    NextOnOk = nullptr;
    ArmTimeout(kAnswerTimeoutMs);
    // The normal interval replaces a longer checksum interval, so the answer to the line end is
    // awaited 8 s.
    TimeoutMs = kAnswerTimeoutMs;
    port->Write("\r\n", 2, false);
    return true;
}

void TEFMV24_Prog::AfterFlush()
{
    RestartTimeout();
    // The checksum line follows only the "!" to the last data line, so all image lines were taken
    // and only that line goes again.
    if (FlushFor == Await::EndLine) {
        SendChecksum();
        return;
    }
    // Lines may have been lost or taken twice: the whole image goes again.
    SentBytes = 0;
    LastLine.clear();
    AnnounceFile();
}

void TEFMV24_Prog::SendBaudCommand(int code)
{
    char text[32];
    // The code is sent in decimal: code 7 gives "A.1301#7\r\n".
    std::snprintf(text, sizeof text, "%s%lu\r\n", "A.1301#", static_cast<unsigned long>(code));
    SendCommand(text);
}

void TEFMV24_Prog::SetTransferBaud()
{
    // Instruments flagged LowBaud stay at 9600 baud; the others go to 115200 baud, both with S_2
    // and NoParity.
    const int code = DeviceInfo->LowBaud ? kLowBaudCode : kTransferBaudCode;
    // No step runs during the pause: a "!" at the old rate is not the answer.
    NextOnOk = nullptr;
    SendBaudCommand(code);
    delay->DelayTime(kBaudCommandPauseMs, true);
    // The job can end during the pause; the port is then not switched, and Program restores it
    // because Failed is set.
    if (Done)
        return;
    port->ChangeV24Parameter(code == kLowBaudCode ? B__9600 : B115200, S_2, NoParity, false);
    PortChanged = true;
    NextOnOk = &TEFMV24_Prog::AfterBaud;
}

void TEFMV24_Prog::AfterBaud()
{
    // Awaiting stays Other through the loader start, so a time-out there fails the job instead of
    // starting a flush.
    Awaiting = Await::Other;
    SendCommand("A.9000\r\n");
    NextOnOk = nullptr;
}

void TEFMV24_Prog::AnnounceFile()
{
    char text[160];
    // The announcement carries the padded length rather than the file size, plus the text kept by
    // LoaderAnswered.
    std::snprintf(text, sizeof text, "%sWill receive\r\rprogdata: \r\rof!%lu bytes,%s\r\n", "A.1260#",
                  static_cast<unsigned long>(TotalBytes), LoaderText);
    SendCommand(text);
    Pending = text;
    LineRepeats = 0;
    Awaiting = Await::Announce;
    NextOnOk = &TEFMV24_Prog::SendDataLine;
}

void TEFMV24_Prog::SendDataLine()
{
    const int32_t start = SentBytes;
    // With TotalBytes 250, the first line holds bytes 0 to 127 and the second holds the last 122.
    // The second line sets SentBytes to 250, so the next "!" runs SendChecksum.
    SentBytes = std::min(SentBytes + kLineBytes, TotalBytes);
    LastLine = DataLine(Image + start, static_cast<size_t>(SentBytes - start));
    LastLineStart = start;
    LineRepeats = 0;
    Pending = LastLine;
    Awaiting = Await::DataLine;
    port->Write(LastLine.data(), static_cast<int>(LastLine.size()), false);
    // The trace shows the line up to its data.
    const size_t second = LastLine.find(',', LastLine.find(',') + 1);
    form->TraceLine(LastLine.substr(0, second + 1).c_str());
    if (SentBytes >= TotalBytes)
        NextOnOk = &TEFMV24_Prog::SendChecksum;
}

void TEFMV24_Prog::SendChecksum()
{
    char text[96];
    // Each data line's CRC covers only its own bytes; this CRC covers the whole padded image in
    // one pass.
    std::snprintf(text, sizeof text, "%sQK47,%u,%u,%lu\r\n", "A.1262#", static_cast<unsigned>(TotalBytes),
                  static_cast<unsigned>(Crc16(Image, static_cast<size_t>(TotalBytes))),
                  static_cast<unsigned long>(TimeStamp(platform::CurrentLoop().LocalDateTime())));
    SendCommand(text);
    Pending = text;
    LineRepeats = 0;
    Awaiting = Await::EndLine;
    // TimeoutMs keeps the armed interval for the time-out text.
    ArmTimeout(kChecksumTimeoutMs);
    TimeoutMs = kChecksumTimeoutMs;
    NextOnOk = &TEFMV24_Prog::AfterChecksum;
}

void TEFMV24_Prog::AfterChecksum()
{
    Awaiting = Await::Other;
    SendCommand("A.1263\r\n");
    NextOnOk = &TEFMV24_Prog::AfterFinish;
}

void TEFMV24_Prog::AfterFinish()
{
    NextOnOk = nullptr;
    SendBaudCommand(kLowBaudCode);
    delay->DelayTime(kBaudCommandPauseMs, true);
    if (Done)
        return;
    // PortChanged is cleared after the switch back, so Program reloads the saved settings only if
    // the job failed.
    port->ChangeBaudrate(B__9600);
    PortChanged = false;
    NextOnOk = &TEFMV24_Prog::Finish;
}

void TEFMV24_Prog::Finish()
{
    // Runs on the first "!" after the switch back to 9600 baud.
    NextOnOk = nullptr;
    Succeed();
}
