/*
 * Copies a given file, then every file in the instrument's file list, to the instrument over the
 * serial port as an event-driven dialogue. Program checks and loads the files, sends the start
 * request and runs until done. Each prompt from the instrument then runs the step held in
 * NextOnOk, which sends its line and names the following step: faster baud rate, file
 * announcement, data blocks, end of file, next file or end of list, baud rate restored, success. A
 * repeat answer resends the last data block, and a skip answer jumps to the next file. FailJob
 * clears NextOnOk, so later prompts do nothing.
 */
#include "programmers/WinCE_Unit.h"

#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/CommandCodes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{

// The number of entries FileList can hold; CheckFiles clamps the device's FileCount to it.
constexpr int kMaxListEntries = static_cast<int>(sizeof(TDeviceInfo::FileList) / sizeof(TDeviceInfo::FileList[0]));

// The text of an answer read as a decimal number (blanks before it allowed);
// -1 when it holds none.
long AnswerNumber(const char* text)
{
    if (!text)
        return -1;
    while (*text == ' ')
        ++text;
    if (*text < '0' || *text > '9')
        return -1;
    long v = 0;
    // Digits stop counting once the value reaches 100000, so it cannot overflow: "  261x" gives
    // 261, "1234567" gives 123456.
    for (; *text >= '0' && *text <= '9' && v < 100000; ++text)
        v = v * 10 + (*text - '0');
    return v;
}

// A name the announcement can carry: the instrument splits it at commas and
// ends the line at CR LF.
bool AnnounceableName(const std::string& name)
{
    if (name.empty())
        return false;
    // Read as unsigned so bytes of 0x80 and above pass; only commas and bytes below 0x20 are
    // refused.
    for (unsigned char c : name)
        if (c == ',' || c < 0x20)
            return false;
    return true;
}

} // namespace

TWinCEProg::TWinCEProg(const TLoaderContext& context) : TProgrammerTyp(context), Image(new uint8_t[kImageBytes]) {}

std::string TWinCEProg::TargetFileName(const char* name) const
{
    std::string n = name ? name : "";
    // An absolute name starts with '/' or with a drive such as "C:\" or "C:/". It is cut to its
    // last part, so "C:\dir\a.exe" becomes "a.exe", while a relative "sub/a.exe" is sent
    // unchanged.
    const bool absolute = (!n.empty() && n[0] == '/') || (n.size() > 2 && n[1] == ':' && (n[2] == '\\' || n[2] == '/'));
    if (absolute) {
        const size_t cut = n.find_last_of("/\\");
        n = n.substr(cut + 1);
    }
    return n;
}

uint8_t TWinCEProg::Crc8(const uint8_t* data, size_t n)
{
    // MSB-first CRC over all bytes: start value 0xFF, polynomial 0x1D, no final XOR.
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    return crc;
}

uint8_t TWinCEProg::CheckCharacter(const uint8_t* data, size_t n)
{
    uint8_t c = Crc8(data, n);
    // The check character travels inside the "D.n,c#" header. It is never 0, and never 'D', ',' or
    // '#', which frame the header; those become the next character, so ',' turns into '-'.
    if (c == 0)
        c = 1;
    else if (c == 'D' || c == ',' || c == '#')
        ++c;
    return c;
}

uint32_t TWinCEProg::DosDateTime(std::time_t t)
{
    std::tm tm{};
    // A year before 1980, or a failed conversion, gives the format's lowest value: year field 0,
    // month 1, day 1, time 0.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80)
        return (1u << 5 | 1u) << 16; // 1980-01-01 00:00:00
    // Seven bits hold the years after 1980, so later years are clamped to 127.
    const unsigned year = static_cast<unsigned>(std::min(tm.tm_year - 80, 127));
    const uint32_t date = year << 9 | static_cast<unsigned>(tm.tm_mon + 1) << 5 | static_cast<unsigned>(tm.tm_mday);
    // Seconds are stored halved in five bits; a leap second of 60 is clamped to 59. For example,
    // 13:45:30 gives 13<<11 | 45<<5 | 15 = 28079.
    const uint32_t time = static_cast<unsigned>(tm.tm_hour) << 11 | static_cast<unsigned>(tm.tm_min) << 5 |
                          static_cast<unsigned>(std::min(tm.tm_sec, 59) / 2);
    return date << 16 | time;
}

std::string TWinCEProg::DataBlock(const uint8_t* data, size_t n)
{
    char header[24];
    // The header is "D.", the decimal count, ",", the check character and "#", followed by the raw
    // bytes; 24 characters hold the longest count.
    std::snprintf(header, sizeof header, "D.%u,%c#", static_cast<unsigned>(n),
                  static_cast<char>(CheckCharacter(data, n)));
    std::string block(header);
    block.append(reinterpret_cast<const char*>(data), n);
    return block;
}

bool TWinCEProg::CheckFiles(const char* fileName)
{
    Files.clear();
    // Entry 0 is the file handed to Program; the device's list follows.
    Files.push_back({fileName ? fileName : "", {}});
    const int count = std::clamp<int>(DeviceInfo->FileCount, 0, kMaxListEntries);
    for (int i = 0; i < count; ++i)
        Files.push_back(
            {std::string(DeviceInfo->FileList[i], strnlen(DeviceInfo->FileList[i], sizeof DeviceInfo->FileList[i])),
             {}});
    for (size_t i = 0; i < Files.size(); ++i) {
        TCopyFile& f = Files[i];
        const std::string target = TargetFileName(f.Name.c_str());
        // The name is checked as the instrument will see it, after TargetFileName has cut any
        // absolute path.
        if (!AnnounceableName(target)) {
            FailReason = German() ? "Dateiname \"" + f.Name + "\" (Eintrag " + std::to_string(i) +
                                        ") kann dem Ger\xe4t nicht gemeldet werden: leer, mit Komma oder Steuerzeichen"
                                  : "file name \"" + f.Name + "\" (entry " + std::to_string(i) +
                                        ") cannot be announced to the instrument: empty, or with a comma or a "
                                        "control character";
            return false;
        }
        // Each read overwrites Image; Program loads entry 0 again afterwards. A read failure stops
        // the check at that entry.
        f.Path = form->ResolveFile(f.Name.c_str());
        size_t size = 0;
        // Reads it whole: a file that cannot be read to its end is found now.
        if (!ReadWholeFile(f.Name.c_str(), reinterpret_cast<char*>(Image.get()), kImageBytes, size))
            return false;
    }
    return true;
}

bool TWinCEProg::LoadFile(const TCopyFile& file)
{
    std::string why;
    size_t size = 0;
    struct stat st {
    };
    // The file's mtime becomes the date in the announcement; a failed stat fails the load like a
    // failed read.
    if (!ReadProgramFile(file.Path.c_str(), reinterpret_cast<char*>(Image.get()), kImageBytes, size, why) ||
        ::stat(file.Path.c_str(), &st) != 0) {
        // When the reader gave no reason, errno from the failing call is used.
        if (why.empty())
            why = std::strerror(errno);
        FailJob("Datei " + file.Path + " nicht lesbar: " + why, "cannot read " + file.Path + ": " + why);
        return false;
    }
    FileSize = size;
    FileDate = DosDateTime(st.st_mtime);
    FileName = TargetFileName(file.Name.c_str());
    // The per-file counters start over, so each file's blocks count from 1.
    SentBytes = 0;
    BlockNumber = 0;
    BlockRepeats = 0;
    return true;
}

bool TWinCEProg::Program(const char* fileName)
{
    form->Progress(1, 0);
    FailReason.clear();
    if (!CheckFiles(fileName))
        return false;
    if (!LoadFile(Files[0]))
        return false;
    form->Progress(2, static_cast<int>(FileSize / kBlockBytes));
    FileIndex = 0;
    // Read once per run; AnnounceWinCeFile uses it to choose between the compare copy and the
    // plain announcement.
    Confirmed = DeviceInfo->UpdateConfirmed;
    PortChanged = false;
    StartResent = false;

    BeginRun(kAnswerTimeoutMs);
    // The first prompt answers "A.1000" and runs SetFastBaud.
    NextOnOk = &TWinCEProg::SetFastBaud;
    Send("A.1000\r\n", "A.1000");
    RunUntilDone();

    form->Progress(10, -1);
    delay->DelayTime(kEndPauseMs, false);
    EndRun();
    // If the run ended between the switch to the fast rate and RestoreBaud, the port's last
    // parameters are loaded here.
    if (PortChanged) {
        port->LoadLastV24Parameter();
        PortChanged = false;
    }
    return !Failed;
}

bool TWinCEProg::Send(const char* text, const std::string& waitingFor)
{
    // Stored before writing, so a time-out names the answer that never came.
    WaitingFor = waitingFor;
    const int n = static_cast<int>(std::strlen(text));
    const int written = port->Write(text, -1, false);
    form->TraceLine(text);
    // The port must take the whole text; a short or failed write ends the job.
    if (written != n) {
        FailJob("Die Schnittstelle nahm \"" + waitingFor + "\" nicht an (Ergebnis " + std::to_string(written) + ")",
                "the port did not take \"" + waitingFor + "\" (result " + std::to_string(written) + ")");
        return false;
    }
    return true;
}

void TWinCEProg::RunStep(Step step)
{
    // The step must set its successor itself. A step that fails or sends nothing leaves NextOnOk
    // null, and the run then ends at the time-out.
    NextOnOk = nullptr; // a stray "!" while the step waits does nothing
    if (step)
        (this->*step)();
}

TEventRecord TWinCEProg::HandleEvent(TEvents*, TEventRecord event)
{
    if (IsOwnTimer(event)) {
        // Only the start request is sent a second time, and only once; any other silence fails the
        // job.
        if (!Done && NextOnOk == &TWinCEProg::SetFastBaud && !StartResent) {
            StartResent = true;
            QuestionSeen = false;
            ArmTimeout(kAnswerTimeoutMs);
            Send("A.1000\r\n", "A.1000");
            return Consume(event);
        }
        if (!Done) {
            const std::string question =
                QuestionSeen ? (German() ? "; es antwortete mit \"?\"" : "; it answered with \"?\"") : "";
            FailJob("Keine Antwort des Ger\xe4ts in " + std::to_string(kAnswerTimeoutMs / 1000) + " s auf " +
                        WaitingFor + question,
                    "no answer from the instrument within " + std::to_string(kAnswerTimeoutMs / 1000) + " s to " +
                        WaitingFor + question);
        }
        return Consume(event);
    }
    if (event.Kind != EV_COMMAND)
        return event;
    switch (event.Code) {
    case CMD_PROMPT:
        if (!Done) {
            // Every answer restarts the time-out, so it limits each wait, not the whole run.
            RestartTimeout();
            QuestionSeen = false;
            RunStep(NextOnOk);
            form->Progress(3, 1);
        }
        return Consume(event);
    case kAnswerSkipFile:
        // Only a file under way can be skipped.
        if (!Done && (NextOnOk == &TWinCEProg::SendDataBlock || NextOnOk == &TWinCEProg::EndOfFile)) {
            RestartTimeout();
            RunStep(&TWinCEProg::NextFile);
        }
        return Consume(event);
    case kAnswerRepeat:
        if (!Done)
            RepeatBlock(event.Text);
        return Consume(event);
    case CMD_QUESTION:
        QuestionSeen = true; // the time-out ends the job
        return Consume(event);
    default:
        return event;
    }
}

void TWinCEProg::RepeatBlock(const char* text)
{
    // Only the answer text kRepeatBlockText asks for a repeat; any other text under this code is a
    // refusal of the file.
    if (AnswerNumber(text) != kRepeatBlockText) {
        FailJob("Das Ger\xe4t lehnte " + FileName + " ab (Antwort 261, \"" + (text ? text : "") + "\")",
                "the instrument refused " + FileName + " (answer 261, \"" + (text ? text : "") + "\")");
        return;
    }
    if (LastLine.empty()) {
        FailJob("Das Ger\xe4t verlangte einen Datenblock erneut, bevor einer gesendet war",
                "the instrument asked for a data block again before one was sent");
        return;
    }
    // BlockRepeats counts resends of one block; SendDataBlock resets it to 0 for each new block.
    if (++BlockRepeats > kMaxBlockRepeats) {
        const std::string block = std::to_string(BlockNumber);
        FailJob("Das Ger\xe4t verlangte Block " + block + " von " + FileName + " " + std::to_string(kMaxBlockRepeats) +
                    " mal erneut; die Verbindung ist gest\xf6rt. Kabel pr\xfc"
                    "fen und erneut versuchen",
                "the instrument asked for block " + block + " of " + FileName + " again " +
                    std::to_string(kMaxBlockRepeats) + " times; the line is disturbed. Check the cable and try again");
        return;
    }
    // The repeated block is a new answer to wait for.
    RestartTimeout();
    // LastLine goes out byte for byte as before, and NextOnOk stays as it was, so the next prompt
    // continues where the block left off.
    const int written = port->Write(LastLine.data(), static_cast<int>(LastLine.size()), false);
    if (written != static_cast<int>(LastLine.size()))
        FailJob("Die Schnittstelle nahm den Datenblock nicht an (Ergebnis " + std::to_string(written) + ")",
                "the port did not take the data block (result " + std::to_string(written) + ")");
}

void TWinCEProg::SetFastBaud()
{
    // The current rate is kept so RestoreBaud can ask the instrument to return to it.
    SavedBaud = port->LoadV24Parameter().baudRate;
    char line[40];
    std::snprintf(line, sizeof line, "%s%lu\r\n", "A.1300#", static_cast<unsigned long>(kFastBaud));
    if (!Send(line, "A.1300#" + std::to_string(kFastBaud)))
        return;
    // Gives the instrument time to switch; the job may have ended during the pause, so the port is
    // changed only when it is still running.
    delay->DelayTime(kFastBaudPauseMs, true);
    if (Done)
        return;
    // From here the port runs at 38400 baud with 2 stop bits and no parity; PortChanged lets
    // Program restore it if the run breaks off.
    port->ChangeV24Parameter(B_38400, S_2, NoParity, false);
    PortChanged = true;
    NextOnOk = &TWinCEProg::AnnounceWinCeFile;
}

void TWinCEProg::AnnounceWinCeFile()
{
    // A compare copy ("A.1201#") is announced only for an update not yet confirmed on a new enough
    // device; otherwise "A.1205#" is used.
    const bool compareCopy = !Confirmed && DeviceInfo->DeviceKalmirVersion >= kKalmirCompareCopy;
    // The line is name, date and size, separated by commas, which is why CheckFiles refuses names
    // that contain a comma.
    const std::string line = std::string(compareCopy ? "A.1201#" : "A.1205#") + FileName + "," +
                             std::to_string(FileDate) + "," + std::to_string(FileSize) + "\r\n";
    if (!Send(line.c_str(), (German() ? "die Meldung von " : "the announcement of ") + FileName))
        return;
    NextOnOk = &TWinCEProg::SendDataBlock;
}

void TWinCEProg::SendDataBlock()
{
    if (FileSize == 0) {
        // Nothing to send: a block holds 1 to 2000 bytes.
        EndOfFile();
        return;
    }
    const size_t start = SentBytes;
    // SentBytes marks the end of this block. For example, 4500 bytes in blocks of 2000 go out as
    // 2000, 2000 and 500, and then EndOfFile follows.
    SentBytes = std::min(SentBytes + kBlockBytes, FileSize);
    LastLine = DataBlock(Image.get() + start, SentBytes - start);
    ++BlockNumber;
    BlockRepeats = 0;
    WaitingFor =
        (German() ? "Block " : "block ") + std::to_string(BlockNumber) + (German() ? " von " : " of ") + FileName;
    const int written = port->Write(LastLine.data(), static_cast<int>(LastLine.size()), false);
    if (written != static_cast<int>(LastLine.size())) {
        FailJob("Die Schnittstelle nahm den Datenblock nicht an (Ergebnis " + std::to_string(written) + ")",
                "the port did not take the data block (result " + std::to_string(written) + ")");
        return;
    }
    // The last block's prompt leads to the end record; every earlier block's prompt leads to the
    // next block.
    NextOnOk = SentBytes >= FileSize ? &TWinCEProg::EndOfFile : &TWinCEProg::SendDataBlock;
}

void TWinCEProg::EndOfFile()
{
    if (!Send("A.1202\r\n", (German() ? "das Ende von " : "the end of ") + FileName))
        return;
    NextOnOk = &TWinCEProg::NextFile;
}

void TWinCEProg::NextFile()
{
    if (FileIndex + 1 >= static_cast<int32_t>(Files.size())) {
        EndOfList();
        return;
    }
    // Loading the next file may take a while, so the time-out starts again.
    RestartTimeout();
    ++FileIndex;
    if (!LoadFile(Files[static_cast<size_t>(FileIndex)]))
        return;
    form->Progress(2, static_cast<int>(FileSize / kBlockBytes + 1));
    form->Progress(1, 0);
    // Called directly: the prompt that ran NextFile was the answer to the end record, so the
    // announcement goes out at once.
    AnnounceWinCeFile();
}

void TWinCEProg::EndOfList()
{
    if (!Send("A.1203\r\n", German() ? "das Ende der Dateiliste" : "the end of the file list"))
        return;
    NextOnOk = &TWinCEProg::RestoreBaud;
}

void TWinCEProg::RestoreBaud()
{
    char line[40];
    // Asks the instrument to return to the rate saved in SetFastBaud.
    std::snprintf(line, sizeof line, "%s%lu\r\n", "A.1300#", static_cast<unsigned long>(SavedBaud));
    if (!Send(line, "A.1300#" + std::to_string(SavedBaud)))
        return;
    delay->DelayTime(kRestoreBaudPauseMs, true);
    if (Done)
        return;
    // The port follows only after the pause, and PortChanged is cleared so Program does not
    // restore it a second time.
    port->LoadLastV24Parameter();
    PortChanged = false;
    NextOnOk = &TWinCEProg::Finish;
}

void TWinCEProg::Finish()
{
    Succeed();
}

void TWinCEProg::FailJob(const std::string& german, const std::string& english)
{
    // With no step left, prompts that arrive later cannot continue the run.
    NextOnOk = nullptr;
    Fail(German() ? german : english);
}
