#include "programmers/BSL_54XX_Unit.h"

#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Stringunit.h"
#include "events/Timer.h"
#include "programmers/BslFrames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint8_t kAck5xx = 0x00;
constexpr uint8_t kDataCore = 0x3A;
constexpr uint8_t kMessageCore = 0x3B;
constexpr uint32_t kDeviceIdAddress = 0x001A04;
constexpr uint16_t kDefaultResetWord = 0x7A40;
// No reply the loader sends is longer than this core.
constexpr int kMaxCore = static_cast<int>(T_BSL430::kRxSize) - 5;
// The longest frame the chip takes: 260 core bytes and the frame around them.
constexpr size_t kMaxCore5xxFrame = 270;

bool IsErrorByte(uint8_t b)
{
    return (b & 0x10) || (b & 0x40);
}

bool KeepsAnswerByte(uint8_t b)
{
    return b == kAck5xx || IsErrorByte(b);
}

} // namespace

void T_BSL_54XX_430::ReportError()
{
    TimeoutSlot = TimerStop(TimeoutSlot);
    T_BSL430::ReportError();
    Done = true;
    Failed = true;
}

int T_BSL_54XX_430::ParseImage(char* fileBytes, size_t size, ImageBlock5xx* blocks)
{
    std::memset(Pads, 0, sizeof Pads);
    return TiTxtReader5xx(fileBytes, size, blocks, kMaxBlocks, parseError_, blocks == Image5xx ? Pads : nullptr);
}

bool T_BSL_54XX_430::LoadImageFile(const char* fileName)
{
    size_t size = 0;
    if (!ReadImageFile(fileName, Work5xx, kWorkBuffer5xx, size))
        return false;
    std::memset(Image5xx, 0, sizeof Image5xx);
    LastBlock = ParseImage(Work5xx, size, Image5xx);
    if (LastBlock < 0) {
        ShowFileProblem(fileName, ParseProblem(parseError_), German());
        return false;
    }
    return true;
}

void T_BSL_54XX_430::StartManually()
{
    // The stored word is the reset vector, the last entry; the others are
    // the erased flash's 0xFFFF.
    for (int32_t& e : Password)
        e = 0xFFFF;
    if (DeviceInfo->BslPasswordValid) {
        Password[15] = DeviceInfo->BslPassword & 0xFFFF;
        PasswordKnown = true;
    } else {
        Password[15] = kDefaultResetWord;
    }
    EnterBsl(false);
}

void T_BSL_54XX_430::AnswerPrompt()
{
    if (DeviceInfo->NoSensor)
        ProgMode = 2;
    RequestOrAnswer("0x9E2");
}

// A half frame left by a disturbed reply would hide every later answer: the
// retry starts with an empty buffer.
// A lost answer, or a command whose length field was hit on the line: then
// the chip still waits for the rest of a frame that never comes and would
// swallow the resent command too. Filler bytes complete any such frame (the
// chip answers with error bytes, dropped while the line drains); then the
// step is sent again.
void T_BSL_54XX_430::RetryAfterTimeout()
{
    RxCount = 0;
    const Step5 n = OnNak5;
    if (!n || !CountRetry(n))
        return;
    uint8_t filler[kMaxCore5xxFrame];
    std::memset(filler, 0xFF, sizeof filler);
    WriteBytes(filler, sizeof filler);
    AfterDrain5 = n;
    DrainThenRetry(nullptr);
}

void T_BSL_54XX_430::EndDrain()
{
    Draining = false;
    RxCount = 0;
    ArmTimeout(kFrameTimeout);
    const Step5 n = AfterDrain5;
    AfterDrain5 = nullptr;
    Run(n);
}

void T_BSL_54XX_430::PasswordAnswer5xx(const char* text)
{
    for (int32_t& e : Password)
        e = 0xFFFF;
    const size_t len = text ? std::strlen(text) : 0;
    const size_t groups = std::clamp<size_t>(len / 6, 1, 16);
    for (size_t g = 0; g < groups; ++g) {
        char group[7] = {};
        if (6 * g < len)
            std::strncpy(group, text + 6 * g, 6);
        Password[15 - g] = static_cast<int32_t>(ParseHexNumber(group) & 0xFFFF);
    }
    AcceptPassword(Password[15]);
}

void T_BSL_54XX_430::EnterBsl(bool)
{
    OpenLoaderLine(4000);
    SendPassword5xx();
}

// ---------------------------------------------------------------------------
// Frames

void T_BSL_54XX_430::SendCore(const uint8_t* core, size_t n)
{
    const size_t len = bsl::BuildFrame5xx(Tx5xx, core, n);
    WriteBytes(Tx5xx, len);
}

void T_BSL_54XX_430::SendAddressed(uint8_t cmd, uint32_t addr, const uint8_t* extra, size_t n)
{
    uint8_t core[4 + 2 + 246];
    core[0] = cmd;
    core[1] = static_cast<uint8_t>(addr & 0xFF);
    core[2] = static_cast<uint8_t>((addr >> 8) & 0xFF);
    core[3] = static_cast<uint8_t>((addr >> 16) & 0xFF);
    n = std::min(n, sizeof core - 4);
    if (n)
        std::memcpy(core + 4, extra, n);
    SendCore(core, 4 + n);
}

void T_BSL_54XX_430::EvaluateReply()
{
    if (Draining) { // the rest of a refused or broken answer: dropped
        RxCount = 0;
        ReadMore(kRxSize);
        RxCount = 0;
        return;
    }
    DropNoise(KeepsAnswerByte);
    if (!ReadMore(kRxSize - RxCount))
        return;

    for (bool again = true; again && RxCount > 0 && !Done;) {
        again = false;
        const RxMarks m = FindMarks(kAck5xx, IsErrorByte);
        int f = m.frame, err = m.refusal;
        const int ack = m.ack;
        if (ack >= 0) {
            form->Progress(3, 1);
            RemoveRx(ack, 1);
            if (err > ack)
                --err;
            if (f > ack)
                --f;
            again = true;
            Run(OnAck5);
            if (Done)
                return;
        }
        if (err >= 0) {
            // One refusal per answer: the bytes around it are the rest of
            // the same broken answer (a frame whose start was hit shows up
            // as loose bytes, several of them with these bits set).
            form->Progress(3, 1);
            RxCount = 0;
            RetryStep();
            return;
        }
        if (f < 0 || RxCount - f < 3)
            continue;
        const int nl = RxBuffer[f + 1] | (RxBuffer[f + 2] << 8);
        if (nl == 0 || nl > kMaxCore) {
            RemoveRx(f, 1); // not a reply's start: a stray 0x80
            again = true;
            continue;
        }
        if (RxCount - f < nl + 5)
            continue; // the rest is still on its way
        std::memcpy(Reply, RxBuffer + f, static_cast<size_t>(nl + 5));
        RemoveRx(f, nl + 5);
        again = true;
        const uint16_t crc = bsl::Crc16(Reply + 3, static_cast<size_t>(nl));
        if (Reply[3 + nl] != (crc & 0xFF) || Reply[4 + nl] != (crc >> 8))
            continue; // dropped; the time-out retries the step
        form->Progress(3, 1);
        const uint8_t kind = Reply[3];
        // An answered command: its retry count starts again (per command,
        // not per job, so isolated line errors do not add up).
        if (kind == kDataCore) {
            History[0] = History[1] = nullptr;
            Run(OnFrame5);
        } else if (kind == kMessageCore && nl >= 2) {
            const uint8_t status = Reply[4];
            if (status == 0) {
                History[0] = History[1] = nullptr;
                Run(OnMessageOk);
            } else if (status == 5 && OnMessageOk == &T_BSL_54XX_430::OnPassword5xx && !ErasedPassword) {
                // A wrong password costs the chip its main flash, vectors
                // included: the erased chip's password is the one now.
                ErasedPassword = true;
                SendPassword5xx();
            } else if (status == 1 || status == 2 || status == 3 || status == 5)
                FailJob();
        }
    }
}

bool T_BSL_54XX_430::CountRetry(Step5 n)
{
    if (History[0] != n) {
        History[0] = n;
    } else if (History[1] != n) {
        History[1] = n;
    } else {
        FailJob();
        return false;
    }
    return true;
}

// After an error byte: the step again once the line has gone quiet.
void T_BSL_54XX_430::RetryStep()
{
    const Step5 n = OnNak5;
    if (!n || !CountRetry(n))
        return;
    AfterDrain5 = n;
    DrainThenRetry(nullptr);
}

// ---------------------------------------------------------------------------
// Steps

void T_BSL_54XX_430::SendPassword5xx()
{
    OnMessageOk = &T_BSL_54XX_430::OnPassword5xx;
    OnNak5 = &T_BSL_54XX_430::SendPassword5xx;
    ErrorCode = bsl::kErrPassword;
    uint8_t core[33];
    core[0] = bsl::kCmd5xxRxPassword;
    for (int i = 0; i < 16; ++i) {
        const int32_t word = ErasedPassword ? 0xFFFF : Password[i];
        core[1 + 2 * i] = static_cast<uint8_t>(word & 0xFF);
        core[2 + 2 * i] = static_cast<uint8_t>((word >> 8) & 0xFF);
    }
    SendCore(core, sizeof core);
}

void T_BSL_54XX_430::OnPassword5xx()
{
    RequestVersion5xx();
}

void T_BSL_54XX_430::RequestVersion5xx()
{
    OnMessageOk = nullptr;
    OnFrame5 = &T_BSL_54XX_430::OnVersion5xx;
    OnNak5 = &T_BSL_54XX_430::RequestVersion5xx;
    ErrorCode = bsl::kErrVersion;
    const uint8_t core[] = {bsl::kCmd5xxTxVersion};
    SendCore(core, sizeof core);
}

void T_BSL_54XX_430::OnVersion5xx()
{
    OnFrame5 = nullptr;
    ReadDeviceId();
}

void T_BSL_54XX_430::ReadDeviceId()
{
    OnMessageOk = nullptr;
    OnFrame5 = &T_BSL_54XX_430::OnDeviceId;
    OnNak5 = &T_BSL_54XX_430::ReadDeviceId;
    ErrorCode = bsl::kErrVersion;
    const uint8_t len[] = {0x04, 0x00};
    SendAddressed(bsl::kCmd5xxTxData, kDeviceIdAddress, len, sizeof len);
}

void T_BSL_54XX_430::OnDeviceId()
{
    OnFrame5 = nullptr;
    if (PlanErase(static_cast<int32_t>(Block1Address())))
        EraseSegment5xx();
    else
        ChangeBaud5xx();
}

void T_BSL_54XX_430::ChangeBaud5xx()
{
    OnAck5 = &T_BSL_54XX_430::OnBaud5xx;
    OnNak5 = &T_BSL_54XX_430::ChangeBaud5xx;
    ErrorCode = bsl::kErrBaud;
    const uint8_t core[] = {bsl::kCmd5xxChangeBaud, 0x04};
    SendCore(core, sizeof core);
}

void T_BSL_54XX_430::OnBaud5xx()
{
    OnAck5 = nullptr;
    port->ChangeV24Parameter(B_38400, S_1, Even, false);
    delay->DelayTime(bsl::kBaudSwitchMs, false);
    EraseSegment5xx();
}

void T_BSL_54XX_430::EraseSegment5xx()
{
    OnMessageOk = &T_BSL_54XX_430::NextSegment5xx;
    OnNak5 = &T_BSL_54XX_430::EraseSegment5xx;
    ErrorCode = bsl::kErrEraseSegment;
    if (static_cast<uint32_t>(Segment) < kEraseFloor) {
        // Never erased: the sweep ends here and writing begins.
        BlockIndex = 0;
        WriteBlock5xx();
        return;
    }
    SendAddressed(bsl::kCmd5xxEraseSegment, static_cast<uint32_t>(Segment), nullptr, 0);
}

// A step of its own, so that a retry erases the top segment again instead of
// resuming the segment sweep.
void T_BSL_54XX_430::EraseTop5xx()
{
    Segment = 0xFFFF;
    OnMessageOk = &T_BSL_54XX_430::OnTopErased5xx;
    OnNak5 = &T_BSL_54XX_430::EraseTop5xx;
    ErrorCode = bsl::kErrEraseTop;
    SendAddressed(bsl::kCmd5xxEraseSegment, 0xFFFF, nullptr, 0);
}

void T_BSL_54XX_430::NextSegment5xx()
{
    Segment -= 0x200;
    if (Segment == 0xFE00)
        Segment -= 0x200;
    const int32_t first = static_cast<int32_t>(Block1Address());
    if (Segment < first - 0x200) {
        BlockIndex = 0;
        WriteBlock5xx();
        return;
    }
    const int32_t zero = static_cast<int32_t>(Image5xx[0].Address);
    if (Segment < first && Segment > first - 0x200) {
        Segment = first;
    } else if (Segment < first) {
        // Last comes the segment of block 0, when it lies further down; a
        // block 0 in a segment the sweep has passed was erased by it (or is
        // the top segment's), and jumping up to it would start the sweep
        // again. Segment itself is not erased yet.
        if (zero >= Segment + 0x200) {
            BlockIndex = 0;
            WriteBlock5xx();
            return;
        }
        Segment = zero;
    }
    OnNak5 = &T_BSL_54XX_430::EraseSegment5xx;
    EraseSegment5xx();
}

void T_BSL_54XX_430::WriteBlock5xx()
{
    const ImageBlock5xx& b = Image5xx[BlockIndex];
    if (ReachesTop5xx(b) && !EraseDone) {
        EraseTop5xx();
        return;
    }
    OnMessageOk = &T_BSL_54XX_430::OnBlockWritten5xx;
    OnNak5 = &T_BSL_54XX_430::WriteBlock5xx;
    ErrorCode = bsl::kErrWrite;
    SendAddressed(bsl::kCmd5xxRxData, b.Address, b.Data, static_cast<size_t>(b.Length - 6));
}

void T_BSL_54XX_430::OnTopErased5xx()
{
    EraseDone = true;
    WriteBlock5xx();
}

void T_BSL_54XX_430::OnBlockWritten5xx()
{
    if (BlockIndex < LastBlock) {
        ++BlockIndex;
        WriteBlock5xx();
    } else {
        BlockIndex = 0;
        VerifyBlock5xx();
    }
}

void T_BSL_54XX_430::VerifyBlock5xx()
{
    OnFrame5 = &T_BSL_54XX_430::OnBlockRead5xx;
    OnNak5 = &T_BSL_54XX_430::VerifyBlock5xx;
    ErrorCode = bsl::kErrVerify;
    const ImageBlock5xx& b = Image5xx[BlockIndex];
    const int n = b.Length - 6;
    const uint8_t len[] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
    SendAddressed(bsl::kCmd5xxTxData, b.Address, len, sizeof len);
}

void T_BSL_54XX_430::OnBlockRead5xx()
{
    const ImageBlock5xx& b = Image5xx[BlockIndex];
    const int nl = Reply[1] | (Reply[2] << 8);
    const int n = b.Length - 6;
    // Fillers are not the file's: only its bytes are compared.
    const int from = (Pads[BlockIndex] & kPadFirst) ? 1 : 0;
    const int to = n - ((Pads[BlockIndex] & kPadLast) ? 1 : 0);
    if (nl - 1 != n ||
        (to > from && std::memcmp(Reply + 4 + from, b.Data + from, static_cast<size_t>(to - from)) != 0)) {
        FailJob();
        return;
    }
    if (BlockIndex < LastBlock) {
        ++BlockIndex;
        VerifyBlock5xx();
    } else {
        BlockIndex = 0;
        OnFrame5 = nullptr;
        StartProgram5xx();
    }
}

void T_BSL_54XX_430::StartProgram5xx()
{
    OnAck5 = &T_BSL_54XX_430::Finish;
    OnNak5 = &T_BSL_54XX_430::StartProgram5xx;
    ErrorCode = bsl::kErrStart;
    // The word the image holds for 0xFFFC (the last block normally has it).
    uint32_t addr = static_cast<uint32_t>(Password[15] & 0xFFFF);
    for (int i = LastBlock; i >= 0; --i) {
        const ImageBlock5xx& b = Image5xx[i];
        const uint32_t n = b.Length - 6u;
        const uint32_t at = 0xFFFC - b.Address;
        const bool pad = ((Pads[i] & kPadFirst) && at == 0) || ((Pads[i] & kPadLast) && at + 1 == n - 1);
        if (b.Address <= 0xFFFC && 0xFFFD < b.Address + n && !pad) {
            addr = static_cast<uint32_t>(b.Data[at] | (b.Data[at + 1] << 8));
            break;
        }
    }
    delay->DelayTime(bsl::kBeforeStart5xxMs, false);
    SendAddressed(bsl::kCmd5xxLoadPc, addr, nullptr, 0);
}
