/*
 * Drives an MSP430 bootstrap loader job as an event-driven state machine. Program loads a TI-TXT
 * image into Image and Pads, then RunJob starts either the device's text command phase or a manual
 * start, and HandleEvent advances the job on each event. In the text phase, prompt and password
 * events end in AcceptPassword and the entry command. EnterBsl then switches the port and runs the
 * frame phase: version, password, a downward erase sweep, writing, verifying and loading the PC.
 * Each step sets OnAck/OnFrame/OnNak and ErrorCode before it sends. Most steps are preceded by a
 * sync byte via SyncThen. EvaluateReply dispatches on the bytes received, and NakHistory limits
 * retries per command.
 */
#include "programmers/BSL_Unit.h"

#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/CommandCodes.h"
#include "events/Stringunit.h"
#include "events/Timer.h"
#include "platform/Dialogs.h"
#include "programmers/BslFrames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// ReadVersionBlock reads 14 bytes here when the version command is refused.
constexpr uint16_t kVersionBlock = 0x0FF0;
// RestartBsl loads this address into the PC before the patch is written.
constexpr uint16_t kBslRestart = 0x0C22;
// NextSegment continues here once the sweep has passed below the erase floor.
constexpr int32_t kLastInfoSegment = 0x1080;
// PlanErase's division by 512 relies on this same segment size.
constexpr int32_t kSegmentSize = 0x200;
// Silence after which the rest of a refused answer has surely arrived.
constexpr int kQuietMs = 20;

// A missing answer text gives 0, which becomes the reset word.
uint32_t ReadHexWord(const char* text)
{
    if (!text)
        return 0;
    return ParseHexNumber(text);
}

bool Contains(const char* field, size_t cap, const char* what)
{
    // The field need not be terminated, so strnlen stops at cap.
    std::string s(field, strnlen(field, cap));
    return s.find(what) != std::string::npos;
}

bool IsNak(uint8_t b)
{
    return b == bsl::kNak || b == bsl::kNakAlt;
}

bool KeepsAnswerByte(uint8_t b)
{
    // DropNoise keeps acknowledgement and refusal bytes when it purges a full buffer.
    return b == bsl::kAck || IsNak(b);
}

} // namespace

// Both tables are indexed by ProgMode, which BeginJob clamps to 0..2.
const char* const T_BSL430::kEntryRequest[3] = {"A.5577\r\n", "A.5555\r\n", "A.5555\r\n"};
const char* const T_BSL430::kEntryCommand[3] = {"A.5588#QK47\r\n", "A.5566#QK47\r\n", "A.5567#QK47\r\n"};

T_BSL430::T_BSL430(const TLoaderContext& context) : TProgrammerTyp(context) {}

int T_BSL430::LastError()
{
    return LastErrorCode;
}

void T_BSL430::ReportError()
{
    // Every code at or above kErrLast shows the same text as kErrLast. LastError later returns the
    // stored code.
    if (ErrorCode >= bsl::kErrLast)
        ErrorCode = bsl::kErrLast;
    const char* text = form->ErrorText(ErrorCode);
    platform::CurrentDialogs().MessageBox(text ? text : "", "Error", platform::MsgButtons::Ok,
                                          platform::MsgIcon::Error);
    LastErrorCode = ErrorCode;
}

bool T_BSL430::LoadImageText(const char* text, size_t size, TiTxtError& err)
{
    // Image and Pads are cleared so that no block of an earlier job survives. LastBlock is -1 when
    // the text is refused.
    std::memset(Image, 0, sizeof Image);
    std::memset(Pads, 0, sizeof Pads);
    LastBlock = TiTxtReader(text, size, Image, kMaxBlocks, FirstHighBlock, err, Pads);
    return LastBlock >= 0;
}

std::string T_BSL430::ParseProblem(const TiTxtError& err)
{
    return err.Line ? "line " + std::to_string(err.Line) + ": " + err.Reason : err.Reason;
}

bool T_BSL430::ReadImageFile(const char* fileName, char* work, size_t capacity, size_t& size)
{
    return ReadWholeFile(fileName, work, capacity, size);
}

bool T_BSL430::LoadImageFile(const char* fileName)
{
    size_t size = 0;
    if (!ReadImageFile(fileName, Work, kWorkBuffer, size))
        return false;
    TiTxtError err;
    if (!LoadImageText(Work, size, err)) {
        ShowFileProblem(fileName, ParseProblem(err), German());
        return false;
    }
    return true;
}

void T_BSL430::BeginJob()
{
    ProgMode = std::clamp<int32_t>(DeviceInfo->ProgMode, 0, 2);
    AskPassword = DeviceInfo->BslAskPassword;
    form->Progress(0, 0);
}

bool T_BSL430::Program(const char* fileName)
{
    BeginJob();
    if (!LoadImageFile(fileName))
        return false;
    return RunJob();
}

bool T_BSL430::RunJob()
{
    // 8 fixed steps plus 4 per block, so 3 blocks give 20. PlanErase adds the erase steps later.
    ProgressTotal = 8 + 4 * (LastBlock + 1);
    form->Progress(2, ProgressTotal);
    // Both counters are per job. PasswordWord depends on both.
    PasswordRefusals = 0;
    ErasedPassword = false;

    BeginRun(kCommandTimeout);

    if (DeviceInfo->ManualStart)
        StartManually();
    else
        SendCommand("A.1000\r\n");

    RunUntilDone();

    form->Progress(10, -1);
    // Only a successful job with StartModeTwo leaves the port at 9600 baud, two stop bits and no
    // parity. Every other case restores the port's previous parameters.
    if (DeviceInfo->StartModeTwo && !Failed)
        port->ChangeV24Parameter(B__9600, S_2, NoParity, true);
    else
        port->LoadLastV24Parameter();
    RestoreReads();
    delay->DelayTime(EndPauseMs(), false);
    EndRun();
    // The error box comes after the line has been restored and the run ended.
    if (Failed)
        ReportError();
    return !Failed;
}

void T_BSL430::StartManually()
{
    // A stored password wins. Otherwise the word follows the image's high blocks, the PCB number
    // and the processor type.
    if (DeviceInfo->BslPasswordValid) {
        ResetWord = static_cast<uint16_t>(DeviceInfo->BslPassword);
    } else {
        ResetWord = 0x9E2;
        if (ImageHasHighBlocks() || Contains(DeviceInfo->PcbNumber, sizeof DeviceInfo->PcbNumber, "23774"))
            ResetWord = 0x9E4;
        if (DeviceInfo->ProzTyp == 0xF237 || DeviceInfo->ProzTyp == 0xF26F)
            ResetWord = 0x9E4;
    }
    PasswordKnown = DeviceInfo->BslPasswordValid;
    EnterBsl(DeviceInfo->BslSyncFirst);
}

TEventRecord T_BSL430::HandleEvent(TEvents*, TEventRecord event)
{
    if (event.Kind == EV_TIMER) {
        // Only the job's own time-out slot is handled; other timer events pass on.
        if (TimeoutSlot == 0 || event.Code != TimeoutSlot)
            return event;
        // The quiet time after a refusal is over, the interrupted step's turn has come, or the
        // text phase timed out and the job fails.
        if (Draining) {
            EndDrain();
        } else if (BslActive) {
            RetryAfterTimeout();
        } else {
            Done = true;
            Failed = true;
        }
        return ConsumeEvent(events, event);
    }
    if (event.Kind != EV_COMMAND)
        return event;

    switch (event.Code) {
    case CMD_RXDATA:
        // Any received data restarts the time-out, so a slow but live line does not count as
        // silent.
        TimerRestart(TimeoutSlot);
        if (!BslActive)
            return event; // the sequencer's parser turns the bytes into lines
        EvaluateReply();
        break;
    case 80:
    case 81:
        if (!BslActive)
            PasswordAnswer(event.Text);
        break;
    case CMD_PROMPT:
        if (!BslActive)
            AnswerPrompt();
        break;
    case CMD_COMMAND_LINE:
        // A known password lets the loader be entered directly from the command line.
        if (PasswordKnown && !BslActive)
            EnterBsl(true);
        break;
    case CMD_QUESTION:
        if (BslActive)
            break;
        // Only the text phase can end the job this way.
        ErrorCode = bsl::kErrNoLoader;
        Done = true;
        Failed = true;
        break;
    default:
        return event;
    }
    return ConsumeEvent(events, event);
}

void T_BSL430::AnswerPrompt()
{
    // Without a sensor, the job never asks for the password and always answers with the default
    // word.
    if (DeviceInfo->NoSensor) {
        ProgMode = 2;
        AskPassword = false;
    }
    if (ImageHasHighBlocks() || DeviceInfo->ProzTyp == 0xF237)
        RequestOrAnswer("0x9E4");
    else if (DeviceInfo->ProzTyp == 0xF135)
        RequestOrAnswer("0x9E0");
    else
        RequestOrAnswer("0x9E2");
}

void T_BSL430::RequestOrAnswer(const char* defaultWord)
{
    // Waits, then either sends the request for the password, whose answer arrives later as an
    // event, or answers at once.
    delay->DelayTime(bsl::kBeforeEntryMs, false);
    if (AskPassword)
        SendCommand(kEntryRequest[ProgMode]);
    else
        PasswordAnswer(defaultWord);
}

void T_BSL430::PasswordAnswer(const char* text)
{
    ResetWord = static_cast<uint16_t>(ReadHexWord(text));
    AcceptPassword(ResetWord);
}

void T_BSL430::AcceptPassword(int32_t word)
{
    PasswordKnown = true;
    // Storing the word in DeviceInfo lets StartManually in a later job find it valid.
    DeviceInfo->BslPassword = word;
    DeviceInfo->BslPasswordValid = true;
    SendCommand(kEntryCommand[ProgMode]);
}

void T_BSL430::OpenLoaderLine(int startupMs)
{
    // BslActive switches HandleEvent from text events to frame handling.
    BslActive = true;
    // The timer is stopped during the startup delay, so the delay is not counted as a time-out. It
    // is re-armed with the frame time-out afterwards.
    TimeoutSlot = TimerStop(TimeoutSlot);
    port->ChangeV24Parameter(B__9600, S_1, Even, false);
    port->ChangeHandShake(NoHandshake);
    QuickReads();
    delay->DelayTime(startupMs, false);
    TimeoutSlot = TimerStart(kFrameTimeout);
}

void T_BSL430::EnterBsl(bool syncFirst)
{
    // The loader is given 8000 ms to start before the first byte.
    OpenLoaderLine(8000);
    if (syncFirst)
        SyncThen(&T_BSL430::RequestVersion);
    else
        RequestVersion();
}

// ---------------------------------------------------------------------------
// Frames

void T_BSL430::WriteBytes(const uint8_t* data, size_t n)
{
    port->Write(reinterpret_cast<const char*>(data), static_cast<int>(n), false);
}

void T_BSL430::SendFrame(uint8_t cmd, uint8_t al, uint8_t ah, uint8_t ll, uint8_t lh, const uint8_t* data, size_t n)
{
    // The frame is built in TxFrame, which stays valid until the next send.
    const size_t len = bsl::BuildFrame(TxFrame, cmd, al, ah, ll, lh, data, n);
    WriteBytes(TxFrame, len);
}

void T_BSL430::SendFrameAt(uint8_t cmd, uint32_t addr, uint8_t ll, uint8_t lh, const uint8_t* data, size_t n)
{
    SendFrame(cmd, static_cast<uint8_t>(addr & 0xFF), static_cast<uint8_t>((addr >> 8) & 0xFF), ll, lh, data, n);
}

// Asks for what completes the awaited answer (an acknowledgement byte, a
// frame's header, the rest of the frame): a read that gets all it asked for
// returns at once, and bytes beyond it are notified again.
size_t T_BSL430::ReadSize() const
{
    const size_t room = kRxSize - RxCount;
    // A read asks for 4 bytes (a header) while a frame is awaited, and for 1 byte otherwise. If a
    // sync byte is found, the read is sized to complete that frame instead.
    size_t want = OnFrame ? 4 : 1;
    for (size_t i = 0; i < RxCount; ++i) {
        if (RxBuffer[i] != bsl::kSync)
            continue;
        const size_t have = RxCount - i;
        // The frame is its data length plus 6 bytes. For example, with 4 bytes held and length
        // byte 10, whole is 16 and 12 more are asked for. A complete frame lets the read take all
        // free room.
        const size_t whole = have >= 4 ? static_cast<size_t>(RxBuffer[i + 2]) + 6 : 4;
        want = whole > have ? whole - have : room;
        break;
    }
    return std::clamp<size_t>(want, 1, room);
}

void T_BSL430::DropNoise(bool (*keeps)(uint8_t))
{
    // The purge runs only when the buffer is full.
    if (RxCount < kRxSize)
        return;
    uint16_t keep = 0;
    bool frame = false;
    for (uint16_t i = 0; i < RxCount; ++i) {
        const uint8_t b = RxBuffer[i];
        // Everything from the first sync byte on is kept. Before it, only bytes that keeps()
        // accepts survive. A buffer that is still full is emptied.
        frame = frame || b == bsl::kSync;
        if (frame || keeps(b))
            RxBuffer[keep++] = b;
    }
    RxCount = keep >= kRxSize ? 0 : keep;
}

// Room for the read: the free part of the buffer less the zero Read stores.
bool T_BSL430::ReadMore(size_t want)
{
    const int n = port->Read(reinterpret_cast<char*>(RxBuffer + RxCount), static_cast<unsigned long>(want));
    if (n < 0)
        return false;
    // The count is clamped to the free room, so RxCount never passes kRxSize.
    RxCount = static_cast<uint16_t>(RxCount + std::min<int>(n, static_cast<int>(kRxSize - RxCount)));
    return true;
}

void T_BSL430::RemoveRx(int at, int count)
{
    std::memmove(RxBuffer + at, RxBuffer + at + count, static_cast<size_t>(RxCount - at - count));
    RxCount = static_cast<uint16_t>(RxCount - count);
}

T_BSL430::RxMarks T_BSL430::FindMarks(uint8_t ack, bool (*refuses)(uint8_t)) const
{
    RxMarks m;
    // The scan stops at the first sync byte. ack and refusal hold the last position before it, or
    // -1.
    for (int i = 0; i < RxCount; ++i) {
        const uint8_t b = RxBuffer[i];
        if (b == bsl::kSync) {
            m.frame = i;
            break;
        }
        if (b == ack)
            m.ack = i;
        else if (refuses(b))
            m.refusal = i;
    }
    return m;
}

void T_BSL430::EvaluateReply()
{
    // Received bytes are read and thrown away until EndDrain.
    if (Draining) { // the rest of a refused answer: dropped
        RxCount = 0;
        ReadMore(kRxSize);
        RxCount = 0;
        return;
    }
    DropNoise(KeepsAnswerByte);
    if (!ReadMore(ReadSize()))
        return;

    for (bool again = true; again && RxCount > 0 && !Done;) {
        again = false;
        const RxMarks m = FindMarks(bsl::kAck, IsNak);
        const int f = m.frame, ack = m.ack;
        int nak = m.refusal;
        if (f >= 0 && RxCount - f >= 4) {
            const int l1 = RxBuffer[f + 2];
            // A frame is complete at l1 + 6 bytes: 4 header bytes, l1 data bytes and 2 checksum
            // bytes. Shorter frames wait for more input.
            if (RxCount - f >= l1 + 6) {
                std::memcpy(Reply, RxBuffer + f, static_cast<size_t>(l1 + 6));
                RemoveRx(f, l1 + 6);
                again = true;
                const uint16_t ck = bsl::Checksum(Reply, static_cast<size_t>(l1));
                if (Reply[4 + l1] == (ck & 0xFF) && Reply[5 + l1] == (ck >> 8)) {
                    form->Progress(3, 1);
                    // Retries are reset only when a frame was actually awaited.
                    if (OnFrame)
                        ClearRetries();
                    RunStep(OnFrame);
                }
                // A frame with a wrong checksum is dropped; the time-out retries.
            }
        }
        // A refusal in front of an acknowledgement is the answer; the
        // acknowledgement came from the rest of the refused frame.
        if (ack >= 0 && !Done && !(nak >= 0 && nak < ack)) {
            form->Progress(3, 1);
            RemoveRx(ack, 1);
            // Removing the acknowledgement shifts a later refusal down by one. For example, ack at
            // 2 and refusal at 5 leave the refusal at 4. It is then dropped and not retried.
            if (nak > ack) {
                RemoveRx(nak - 1, 1);
                nak = -1;
            }
            again = true;
            if (OnNak != &T_BSL430::ResendSync)
                ClearRetries(); // a command was answered, not just a sync byte
            RunStep(OnAck);
        }
        if (nak >= 0 && !Done) {
            form->Progress(3, 1);
            RxCount = 0; // one refusal per answer: the rest is dropped
            RetryAfterNak();
            return;
        }
    }
}

// The retry count is per command: isolated line errors spread over a long
// job do not add up, a command that keeps failing still ends the job.
void T_BSL430::ClearRetries()
{
    for (Step& h : NakHistory)
        h = nullptr;
}

bool T_BSL430::CountFailure(Step n)
{
    // The first entry that differs from n takes n, and the retry goes on. For example, with
    // entries [none, none], failures of A give [A, none], then [A, A], then the job fails. Each
    // step gets one failure more than NakHistory has entries.
    for (Step& h : NakHistory)
        if (h != n) {
            h = n;
            return true;
        }
    FailJob();
    return false;
}

void T_BSL430::FailJob()
{
    StopTimeout();
    Fail();
}

bool T_BSL430::InfoEraseGivenUp(Step n)
{
    // An info segment the chip keeps refusing is left as it is (some parts
    // lock one); verifying tells whether the image needed it.
    if (n != &T_BSL430::EraseSegment || Segment >= 0x1200)
        return false;
    // The sweep moves on only when the next count would have failed the job.
    for (Step h : NakHistory)
        if (h != n)
            return false;
    NextSegment();
    return true;
}

void T_BSL430::RetryAfterNak()
{
    const Step n = OnNak;
    // At two refusals, PasswordWord switches to 0xFFFF.
    if (n == &T_BSL430::SendPassword)
        ++PasswordRefusals;
    if (!n || InfoEraseGivenUp(n) || !CountFailure(n))
        return;
    if (n == &T_BSL430::NextSegment)
        NextSegment();
    else
        DrainThenRetry(n);
}

void T_BSL430::DrainThenRetry(Step retry)
{
    // HandleEvent calls EndDrain when this timer fires. Since received data restarts the timer,
    // the drain ends only after kQuietMs of silence.
    Draining = true;
    AfterDrain = retry;
    RxCount = 0;
    ArmTimeout(kQuietMs);
}

void T_BSL430::EndDrain()
{
    Draining = false;
    RxCount = 0;
    ArmTimeout(kFrameTimeout);
    const Step n = AfterDrain;
    AfterDrain = nullptr;
    // The retry is preceded by a sync byte. A pending ResendSync only resends the sync byte, which
    // keeps OnAck.
    if (n == &T_BSL430::ResendSync)
        ResendSync();
    else if (n)
        SyncBefore(n);
}

void T_BSL430::RetryAfterTimeout()
{
    RxCount = 0;
    const Step n = OnNak;
    if (!n || InfoEraseGivenUp(n) || !CountFailure(n))
        return;
    // Steps after which the chip may already have acted are not resent. Their acknowledgement step
    // runs instead.
    if (n == &T_BSL430::NextSegment)
        NextSegment();
    else if (n == &T_BSL430::ResendSync || n == &T_BSL430::ChangeBaudRate || n == &T_BSL430::StartProgram ||
             n == &T_BSL430::RestartBsl)
        SyncBefore(OnAck); // the chip may have acted (new rate, started): go on
    else
        SyncBefore(n); // an unanswered command is sent again before it counts as done
}

void T_BSL430::SyncThen(Step step)
{
    // The chip acknowledges a sync byte, which runs step. A refused or unanswered sync only
    // resends the sync byte.
    OnAck = step;
    OnFrame = nullptr;
    OnNak = &T_BSL430::ResendSync;
    ErrorCode = bsl::kErrSync;
    const uint8_t sync = bsl::kSync;
    WriteBytes(&sync, 1);
}

void T_BSL430::SyncThenPatch(Step step)
{
    // After the patch is called, OnPatchCalled resumes Continuation.
    Continuation = step;
    SyncThen(&T_BSL430::CallPatch);
}

void T_BSL430::SyncBefore(Step step)
{
    // Once the patch is loaded, it is called before every write and every verify.
    if (PatchLoaded && (step == &T_BSL430::WriteBlock || step == &T_BSL430::VerifyBlock))
        SyncThenPatch(step);
    else
        SyncThen(step);
}

void T_BSL430::ResendSync()
{
    const uint8_t sync = bsl::kSync;
    WriteBytes(&sync, 1);
}

// ---------------------------------------------------------------------------
// Version and password

void T_BSL430::RequestVersion()
{
    OnFrame = &T_BSL430::OnVersion;
    // A refused version command falls back to reading the version block, which first needs the
    // password.
    OnNak = &T_BSL430::ReadVersionBlock;
    ErrorCode = bsl::kErrVersion;
    SendFrame(bsl::kCmdTxVersion, bsl::kFiller, bsl::kFiller, bsl::kFiller, bsl::kFiller);
}

void T_BSL430::ReadVersionBlock()
{
    if (!Unlocked) {
        SendPassword();
        return;
    }
    OnFrame = &T_BSL430::OnVersion;
    OnNak = &T_BSL430::ReadVersionBlock;
    ErrorCode = bsl::kErrVersion;
    SendFrameAt(bsl::kCmdTxData, kVersionBlock, 14, 0);
}

void T_BSL430::OnVersion()
{
    VersionKnown = true;
    const int l1 = Reply[2];
    // Indexes past the reply's data read as 0, so a short reply yields zeros.
    auto byte = [&](int i) { return i < 4 + l1 ? Reply[i] : 0; };
    ChipId = byte(4) * 256 + byte(5);
    char text[16];
    // The version becomes a number. Bytes 0x01, 0x60 give "1.60" and 1600, and bytes 0x01, 0x10
    // give "1.10" and 1100. The factor 1000.01 keeps the rounding down of atof from losing a unit.
    std::snprintf(text, sizeof text, "%X.%2X", byte(14), byte(15));
    BslVersion = static_cast<int32_t>(std::atof(text) * 1000.01);
    if (DeviceInfo->NoSensor)
        LoadChipImage();
    // LoadChipImage may fail the job.
    if (Done)
        return;
    SyncThen(&T_BSL430::SendPassword);
}

void T_BSL430::SendPassword()
{
    OnAck = &T_BSL430::OnPassword;
    OnNak = &T_BSL430::SendPassword;
    ErrorCode = bsl::kErrPassword;
    uint8_t pw[32];
    // The frame holds 32 bytes of 0xFF, and only the last word carries the password word.
    std::memset(pw, 0xFF, sizeof pw);
    const uint16_t word = PasswordWord();
    pw[30] = static_cast<uint8_t>(word & 0xFF);
    pw[31] = static_cast<uint8_t>(word >> 8);
    SendFrame(bsl::kCmdRxPassword, 0xFF, 0xFF, 0xFF, 0xFF, pw, sizeof pw);
}

uint16_t T_BSL430::PasswordWord() const
{
    // 0xFFFF is sent after a mass erase, or after the second refusal.
    return ErasedPassword || PasswordRefusals == 2 ? 0xFFFF : ResetWord;
}

void T_BSL430::OnPassword()
{
    Unlocked = true;
    // Once 0xFFFF has been accepted, the chip stays erased for the rest of the job.
    ErasedPassword = ErasedPassword || PasswordRefusals == 2;
    // The version was refused before the password, so it is asked for again now.
    if (!VersionKnown)
        SyncThen(&T_BSL430::RequestVersion);
    else
        StartErase();
}

// ---------------------------------------------------------------------------
// Erase

uint32_t T_BSL430::FullAddress(int index) const
{
    const ImageBlock& b = Image[index];
    uint32_t a = b.Address;
    // Blocks from FirstHighBlock up to the next separator lie above 64K. For example, Address
    // 0x4000 becomes 0x14000.
    if (FirstHighBlock >= 0 && index >= FirstHighBlock) {
        // High blocks run up to the separator (or the end).
        int sep = FirstHighBlock;
        while (sep <= LastBlock && !IsSeparator(Image[sep]))
            ++sep;
        if (index < sep)
            a += 0x10000;
    }
    return a;
}

// The sweep ends at block 1 (block 0 when alone), below which the image's
// info data lies. After reordering that block may be a high or a vector
// block; then the second (or only) low block outside the top segment counts.
uint32_t T_BSL430::EraseFloorAddress() const
{
    auto lowCode = [this](int i) {
        return !IsSeparator(Image[i]) && FullAddress(i) < 0x10000 && Image[i].Address < 0xFE00;
    };
    const int usual = LastBlock >= 1 ? 1 : 0;
    if (lowCode(usual))
        return FullAddress(usual);
    int seen = 0, first = -1;
    for (int i = 0; i <= LastBlock; ++i) {
        if (!lowCode(i))
            continue;
        // The second qualifying low block is taken, matching the usual choice of block 1.
        if (seen++ == 1)
            return FullAddress(i);
        first = i;
    }
    if (first >= 0)
        return FullAddress(first);
    return FullAddress(FirstHighBlock >= 0 ? FirstHighBlock : usual);
}

bool T_BSL430::PlanErase(int32_t floor)
{
    Segment = 0xFC00;
    const int i = std::min<int32_t>(ProgMode, 1);
    const bool skipBaud = (i == 0 && DeviceInfo->LowBaud) || (i == 1 && DeviceInfo->LowBaud3);
    const int32_t start = i == 0 ? DeviceInfo->FlashErase2 : DeviceInfo->FlashErase3;
    if (start > 0)
        Segment = start;
    // Two progress units per segment, plus slack. For example, Segment 0xFC00 and floor 0xC000
    // give (30 + 2) * 2 = 64.
    ProgressTotal += ((Segment - floor) / 512 + 2) * 2;
    form->Progress(2, ProgressTotal);
    return skipBaud;
}

void T_BSL430::StartErase()
{
    const bool skipBaud = PlanErase(static_cast<int32_t>(EraseFloorAddress()));
    // Version 1100 first loads the RAM patch. From 1600 on, the rate is raised unless the device
    // asks for a low rate.
    if (BslVersion == 1100)
        LoadPatch();
    else if (BslVersion >= 1600 && !skipBaud)
        SyncThen(&T_BSL430::ChangeBaudRate);
    else
        SyncThen(&T_BSL430::EraseSegment);
}

void T_BSL430::ChangeBaudRate()
{
    OnAck = &T_BSL430::OnBaudRate;
    OnNak = &T_BSL430::ChangeBaudRate;
    ErrorCode = bsl::kErrBaud;
    // The clock settings for 38400 baud differ by family (0xF1.., 0xF2..,
    // the others as 0xF4..).
    const int family = (ChipId >> 8) & 0xFF;
    if (family == 0xF2)
        SendFrame(bsl::kCmdChangeBaud, 0x80, 0x8C, 0x02, 0x58);
    else if (family == 0xF1)
        SendFrame(bsl::kCmdChangeBaud, 0xE0, 0x87, 0x02, 0x58);
    else
        SendFrame(bsl::kCmdChangeBaud, 0x00, 0xC8, 0x02, 0x58);
}

void T_BSL430::OnBaudRate()
{
    // Waits on both sides of the switch, so the chip's acknowledgement finishes at the old rate
    // and the chip is ready at the new one.
    delay->DelayTime(bsl::kBaudSwitchMs, false);
    port->ChangeV24Parameter(B_38400, S_1, Even, false);
    delay->DelayTime(bsl::kBaudSwitchMs, false);
    SyncThen(&T_BSL430::EraseSegment);
}

void T_BSL430::SetMemoryOffset()
{
    // OnAck is not set here. SwitchOffset sets it before calling.
    OnNak = &T_BSL430::SetMemoryOffset;
    ErrorCode = bsl::kErrMemOffset;
    SendFrame(bsl::kCmdMemOffset, 0x00, 0x00, static_cast<uint8_t>(MemOffset), bsl::kFiller);
}

void T_BSL430::SwitchOffset(int offset, Step then)
{
    MemOffset = offset;
    OnAck = then;
    SetMemoryOffset();
}

void T_BSL430::OffsetThenErase()
{
    HighActive = MemOffset == 1;
    SyncThen(&T_BSL430::EraseSegment);
}

void T_BSL430::OffsetThenWrite()
{
    HighActive = MemOffset == 1;
    SyncBefore(&T_BSL430::WriteBlock);
}

void T_BSL430::OffsetThenVerify()
{
    HighActive = MemOffset == 1;
    SyncBefore(&T_BSL430::VerifyBlock);
}

void T_BSL430::EraseSegment()
{
    // Segments above 0xFFFF need offset 1. When the sweep comes back below 64K, Segment steps down
    // once more and the offset returns to 0.
    if (Segment > 0xFFFF && !HighActive) {
        SwitchOffset(1, &T_BSL430::OffsetThenErase);
        return;
    }
    if (Segment < 0x10000 && HighActive) {
        Segment -= kSegmentSize;
        SwitchOffset(0, &T_BSL430::OffsetThenErase);
        return;
    }
    OnAck = &T_BSL430::NextSegment;
    OnNak = &T_BSL430::EraseSegment;
    ErrorCode = bsl::kErrEraseSegment;
    // Under offset 1 the address is sent relative to 64K.
    const uint32_t addr = static_cast<uint32_t>(HighActive ? Segment - 0x10000 : Segment);
    SendFrameAt(bsl::kCmdEraseSegment, addr, 0x02, bsl::kEraseSegmentKey);
}

// The top segment holds the vectors and the password: it is erased only right
// before the first block that goes there. A step of its own, so that a retry
// erases it again instead of resuming the segment sweep.
void T_BSL430::EraseTopSegment()
{
    // The top segment lies below 64K, so offset 0 is restored first, and writing resumes through
    // OffsetThenWrite.
    if (MemOffset == 1 && HighActive) {
        SwitchOffset(0, &T_BSL430::OffsetThenWrite);
        return;
    }
    Segment = 0xFFFF;
    OnAck = &T_BSL430::OnTopErased;
    OnNak = &T_BSL430::EraseTopSegment;
    ErrorCode = bsl::kErrEraseTop;
    SendFrameAt(bsl::kCmdEraseSegment, 0xFFFF, 0x02, bsl::kEraseSegmentKey);
}

void T_BSL430::NextSegment()
{
    Segment -= kSegmentSize;
    // At or below 0xE80 the sweep is over. For example, with floor 0xC100: 0xC000 becomes 0xC100,
    // then 0xBF00 jumps to 0x1080, then 0xE80 starts writing.
    if (Segment <= 0xE80) {
        BlockIndex = 0;
        SyncBefore(&T_BSL430::WriteBlock);
        return;
    }
    const int32_t first = static_cast<int32_t>(EraseFloorAddress());
    // The segment that holds the first block's start is erased at that
    // start, wherever in the segment it lies; below it only 0x1080 follows.
    if (Segment < first && Segment > first - kSegmentSize)
        Segment = first;
    else if (Segment < first)
        Segment = kLastInfoSegment;
    SyncThen(&T_BSL430::EraseSegment);
}

// ---------------------------------------------------------------------------
// Write and verify

void T_BSL430::WriteBlock()
{
    if (BlockIndex > LastBlock) { // nothing left behind a trailing separator
        BlockIndex = 0;
        SyncBefore(&T_BSL430::VerifyBlock);
        return;
    }
    const ImageBlock& b = Image[BlockIndex];
    if (IsSeparator(b)) {
        ++BlockIndex;
        WriteBlock();
        return;
    }
    // A block whose offset differs from the active one switches the offset and comes back here.
    const int offset = OffsetFor(BlockIndex);
    if (offset == 0 && ReachesTop(b) && !EraseDone) {
        EraseTopSegment(); // switches the offset back first
        return;
    }
    if (offset != (HighActive ? 1 : 0)) {
        SwitchOffset(offset, &T_BSL430::OffsetThenWrite);
        return;
    }
    OnAck = &T_BSL430::OnBlockWritten;
    OnNak = &T_BSL430::WriteBlock;
    ErrorCode = bsl::kErrWrite;
    // A block's data is its Length less 4. For example, Length 36 sends 32 bytes.
    const int n = b.Length - 4;
    SendFrameAt(bsl::kCmdRxData, b.Address, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), b.Data,
                static_cast<size_t>(n));
}

void T_BSL430::OnBlockWritten()
{
    if (BlockIndex < LastBlock) {
        ++BlockIndex;
        SyncBefore(&T_BSL430::WriteBlock);
    } else {
        BlockIndex = 0;
        SyncBefore(&T_BSL430::VerifyBlock);
    }
}

void T_BSL430::OnTopErased()
{
    EraseDone = true;
    SyncBefore(&T_BSL430::WriteBlock);
}

void T_BSL430::VerifyBlock()
{
    if (BlockIndex > LastBlock) {
        BlockIndex = 0;
        SyncThen(&T_BSL430::StartProgram);
        return;
    }
    const ImageBlock& b = Image[BlockIndex];
    if (IsSeparator(b)) {
        ++BlockIndex;
        VerifyBlock();
        return;
    }
    // Every block at the offset it was written with, low blocks behind high
    // ones included.
    const int offset = OffsetFor(BlockIndex);
    if (offset != (HighActive ? 1 : 0)) {
        SwitchOffset(offset, &T_BSL430::OffsetThenVerify);
        return;
    }
    OnFrame = &T_BSL430::OnBlockRead;
    OnNak = &T_BSL430::VerifyBlock;
    ErrorCode = bsl::kErrVerify;
    // Only the low length byte is sent, with a high byte of 0.
    SendFrameAt(bsl::kCmdTxData, b.Address, static_cast<uint8_t>((b.Length - 4) & 0xFF), 0x00);
}

bool T_BSL430::CompareReply(const ImageBlock& b, uint8_t pads)
{
    const int l1 = Reply[2];
    const int n = b.Length - 4;
    // The reply's length byte must equal the block's data length.
    if (l1 != n)
        return false;
    // A padded first or last byte was not in the file, so it is not compared.
    const int from = (pads & kPadFirst) ? 1 : 0;
    const int to = n - ((pads & kPadLast) ? 1 : 0);
    return to <= from || std::memcmp(Reply + 4 + from, b.Data + from, static_cast<size_t>(to - from)) == 0;
}

void T_BSL430::OnBlockRead()
{
    if (!CompareReply(Image[BlockIndex], Pads[BlockIndex])) {
        FailJob();
        return;
    }
    if (BlockIndex < LastBlock) {
        ++BlockIndex;
        SyncBefore(&T_BSL430::VerifyBlock);
    } else {
        BlockIndex = 0;
        SyncThen(&T_BSL430::StartProgram);
    }
}

uint16_t T_BSL430::ResetVector() const
{
    for (int i = LastBlock; i >= 0; --i) {
        const ImageBlock& b = Image[i];
        const uint32_t a = FullAddress(i);
        const uint32_t n = b.Length >= 4 ? b.Length - 4u : 0u;
        // The wanted block holds both bytes at 0xFFFC and 0xFFFD, and they are not padding.
        if (IsSeparator(b) || a > 0xFFFC || a + n < 0xFFFE)
            continue;
        const uint32_t at = 0xFFFC - a;
        const bool pad = ((Pads[i] & kPadFirst) && at == 0) || ((Pads[i] & kPadLast) && at + 1 == n - 1);
        if (!pad)
            return static_cast<uint16_t>(b.Data[at] | (b.Data[at + 1] << 8));
    }
    const ImageBlock& last = Image[LastBlock];
    const int n = last.Length - 4;
    // Otherwise the last block's fourth-last and third-last data bytes are used. For example, in a
    // block ending at 0xFFFF these lie at 0xFFFC and 0xFFFD.
    if (n >= 4)
        return static_cast<uint16_t>(last.Data[n - 4] | (last.Data[n - 3] << 8));
    return ResetWord;
}

void T_BSL430::StartProgram()
{
    if (HighActive) { // the start address is taken under the offset too
        SwitchOffset(0, &T_BSL430::OffsetThenStart);
        return;
    }
    OnAck = &T_BSL430::Finish;
    OnNak = &T_BSL430::StartProgram;
    ErrorCode = bsl::kErrStart;
    const uint16_t addr = ResetVector();
    // The pause comes before the start command.
    delay->DelayTime(bsl::kBeforeStartMs, false);
    SendFrameAt(bsl::kCmdLoadPc, addr, bsl::kFiller, bsl::kFiller);
}

void T_BSL430::OffsetThenStart()
{
    HighActive = MemOffset == 1;
    SyncThen(&T_BSL430::StartProgram);
}

void T_BSL430::Finish()
{
    // The job is over, so later events go back to the text-phase handling.
    BslActive = false;
    form->Progress(10, 100);
    Done = true;
}

// ---------------------------------------------------------------------------
// RAM patch of loader version 1.10

void T_BSL430::LoadPatch()
{
    static const char kPatchFile[] = "Patch.TXT";
    size_t size = 0;
    std::string why;
    TiTxtError err;
    int firstHigh = -1;
    std::memset(Patch, 0, sizeof Patch);
    const std::string patchPath = form->ResolveFile(kPatchFile);
    bool ok = ReadProgramFile(patchPath.c_str(), Work, kWorkBuffer, size, why);
    if (ok) {
        PatchLast = TiTxtReader(Work, size, Patch, kPatchBlocks, firstHigh, err, PatchPads);
        // A patch with blocks above 64K is refused.
        ok = PatchLast >= 0 && firstHigh < 0;
        if (!ok)
            why = err.Line == 0 && err.Reason.empty() ? "addresses above 64K" : ParseProblem(err);
    }
    if (!ok) {
        ShowFileProblem(kPatchFile, why, German());
        ErrorCode = bsl::kErrPatchWrite;
        FailJob();
        return;
    }
    // The progress total is recomputed to include the patch's blocks.
    ProgressTotal = 8 * (LastBlock + 1) + 8 + 4 * (PatchLast + 1) + 246;
    form->Progress(2, ProgressTotal);
    SyncThen(&T_BSL430::RestartBsl);
}

void T_BSL430::RestartBsl()
{
    OnAck = &T_BSL430::OnRestart;
    OnNak = &T_BSL430::RestartBsl;
    ErrorCode = bsl::kErrRestart;
    SendFrameAt(bsl::kCmdLoadPc, kBslRestart, bsl::kFiller, bsl::kFiller);
}

void T_BSL430::OnRestart()
{
    SyncThen(&T_BSL430::PatchPassword);
}

void T_BSL430::PatchPassword()
{
    // SendPassword sets OnAck and OnNak, and they are overwritten after it. An acknowledgement
    // then leads to the patch writing, and a refusal retries this step. The order of these lines
    // matters.
    SendPassword();
    OnAck = &T_BSL430::OnPatchPassword;
    OnNak = &T_BSL430::PatchPassword;
}

void T_BSL430::OnPatchPassword()
{
    PatchIndex = 0;
    SyncThen(&T_BSL430::WritePatchBlock);
}

void T_BSL430::WritePatchBlock()
{
    OnAck = &T_BSL430::OnPatchWritten;
    OnNak = &T_BSL430::WritePatchBlock;
    ErrorCode = bsl::kErrPatchWrite;
    const ImageBlock& b = Patch[PatchIndex];
    const int n = b.Length - 4;
    SendFrameAt(bsl::kCmdRxData, b.Address, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), b.Data,
                static_cast<size_t>(n));
}

void T_BSL430::OnPatchWritten()
{
    if (PatchIndex < PatchLast) {
        ++PatchIndex;
        SyncThen(&T_BSL430::WritePatchBlock);
    } else {
        PatchIndex = 0;
        SyncThen(&T_BSL430::ReadPatchBlock);
    }
}

void T_BSL430::ReadPatchBlock()
{
    OnFrame = &T_BSL430::OnPatchRead;
    OnNak = &T_BSL430::ReadPatchBlock;
    ErrorCode = bsl::kErrPatchVerify;
    const ImageBlock& b = Patch[PatchIndex];
    SendFrameAt(bsl::kCmdTxData, b.Address, static_cast<uint8_t>((b.Length - 4) & 0xFF), 0x00);
}

void T_BSL430::OnPatchRead()
{
    if (!CompareReply(Patch[PatchIndex], PatchPads[PatchIndex])) {
        FailJob();
        return;
    }
    if (PatchIndex < PatchLast) {
        ++PatchIndex;
        SyncThen(&T_BSL430::ReadPatchBlock);
    } else {
        PatchIndex = 0;
        // From now on, SyncBefore calls the patch before each write and verify.
        PatchLoaded = true;
        SyncThen(&T_BSL430::EraseSegment);
    }
}

void T_BSL430::CallPatch()
{
    OnAck = &T_BSL430::OnPatchCalled;
    OnNak = &T_BSL430::CallPatch;
    ErrorCode = bsl::kErrPatchStart;
    // The patch is started at the address of its first block.
    SendFrameAt(bsl::kCmdLoadPc, Patch[0].Address, bsl::kFiller, bsl::kFiller);
}

void T_BSL430::OnPatchCalled()
{
    SyncThen(Continuation);
}

// ---------------------------------------------------------------------------
// Default image of the chip (instrument without sensor)

void T_BSL430::LoadChipImage()
{
    // The image file configured for this ChipId is used; without one, the job goes on unchanged.
    const char* configured = form->FindProgDefFile(ChipId);
    if (!configured)
        return;
    std::string name(configured);
    // The name must be longer than 4 characters and contain ".txt" or ".TXT".
    if (name.size() <= 4 || (name.find(".txt") == std::string::npos && name.find(".TXT") == std::string::npos))
        return;
    // A trailing '@' is removed from the name and sets LowBaud3, so PlanErase later skips the baud
    // change.
    if (name.back() == '@') {
        name.pop_back();
        DeviceInfo->LowBaud3 = true;
    }
    size_t size = 0;
    std::string why;
    TiTxtError err;
    name = form->ResolveFile(name.c_str());
    if (!ReadProgramFile(name.c_str(), Work, kWorkBuffer, size, why) || !LoadImageText(Work, size, err)) {
        if (why.empty())
            why = ParseProblem(err);
        ShowFileProblem(name.c_str(), why, German());
        ErrorCode = bsl::kErrVersion;
        FailJob();
        return;
    }
    BlockIndex = 0;
    // The block index, failure flag and progress total are reset for the newly loaded image.
    Failed = false;
    ProgressTotal = 8 + 4 * (LastBlock + 1);
    form->Progress(2, ProgressTotal);
    if (ChipId == 0xF427)
        ResetWord = 0x9E2;
}
