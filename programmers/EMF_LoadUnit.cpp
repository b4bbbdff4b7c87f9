/*
 * Loads a firmware file into a heap buffer, pads it, appends a length and CRC trailer, then starts
 * the instrument's loader and sends the image as XMODEM-style packets. stage_ follows the job from
 * WaitPrompt through WaitLoaderStart, WaitVersion, Transfer and WaitChecksum to Finished, and each
 * handler ignores answers that belong to another stage. During the transfer, XmodemMode makes
 * HandleEvent read raw bytes from the port. Each one-byte answer either sends the current packet
 * again or moves on to the next, and sends_ counts the tries. BlockCount doubles as transfer
 * state: -1 while the end mark is out, -2 once it was acknowledged.
 */
#include "programmers/EMF_LoadUnit.h"

#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/AnswerCodes.h"
#include "events/CommandCodes.h"
#include "events/Stringunit.h"
#include "platform/Dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Key code 13 is consumed while the job runs, so it reaches no other handler.
constexpr int kOkKey = 13;

constexpr char kInstrumentPrompt[] = "A.1000\r\n";
constexpr char kLoaderVersionRequest[] = "A.2051\r\n";
constexpr char kFirstStageStart[] = "A.1250#";
constexpr char kLowRateDigit[] = "3\r\n";  // the loader runs at 9600 baud
constexpr char kHighRateDigit[] = "7\r\n"; // the loader runs at 115200 baud

std::string Hex4(uint32_t v)
{
    char buf[8];
    // Only the low 16 bits are shown, as four upper-case digits: 0x1A2B gives "1A2B".
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
    return buf;
}

// The loader's checksum text: hexadecimal digits, blanks around them allowed.
bool ParseChecksum(const char* text, uint32_t& value)
{
    if (!text)
        return false;
    while (*text == ' ')
        ++text;
    const THexDigits hex = ParseHexDigits(text);
    value = hex.value;
    text += hex.digits;
    while (*text == ' ')
        ++text;
    // One to four digits with nothing but blanks around them: an empty text, five digits or "12 x"
    // fail. value is set even when the text is refused.
    return hex.digits > 0 && hex.digits <= 4 && *text == '\0';
}

} // namespace

namespace emf
{

uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc)
{
    for (size_t i = 0; i < n; ++i) {
        // CRC with polynomial 0x1021, most significant bit first, one byte per round using shifts
        // and XORs instead of a table.
        crc = static_cast<uint16_t>((crc >> 8) | (crc << 8));
        crc ^= data[i];
        crc ^= static_cast<uint16_t>((crc & 0xFF) >> 4);
        crc ^= static_cast<uint16_t>(crc << 12);
        crc ^= static_cast<uint16_t>((crc & 0xFF) << 5);
    }
    return crc;
}

} // namespace emf

// Indexed by Mode, which the constructor clamps to 0..2.
const char* const T_EMFLoader::EmfStartCommand[3] = {"A.1250#", "A.1255#", "A.1256#"};

T_EMFLoader::T_EMFLoader(const TLoaderContext& context)
    : TProgrammerTyp(context), image_(new uint8_t[emf::kImageCapacity]())
{
    Mode = std::clamp(Mode, 0, 2);
}

bool T_EMFLoader::LoadImage(const uint8_t* data, size_t n)
{
    if (n == 0 || n > emf::kMaxFileSize)
        return false;
    // Program reads the file straight into image_, so no copy is made there; memmove also allows
    // an overlapping source.
    if (data != image_.get())
        std::memmove(image_.get(), data, n);
    // Fill bytes up to the trailer, which ends exactly at the end of the last block.
    const size_t fill = emf::kBlockSize - (n + emf::kTrailerSize) % emf::kBlockSize;
    std::memset(image_.get() + n, emf::kFill, fill);
    BlockCount = static_cast<int32_t>((n + emf::kTrailerSize) / emf::kBlockSize + 1);
    ImageLength = static_cast<uint32_t>(n + fill);
    // The trailer is in place before any packet is built, so that also the
    // only packet of a small file carries it.
    ImageCrc = emf::Crc16(image_.get(), ImageLength);
    uint8_t* t = image_.get() + ImageLength;
    // The trailer holds ImageLength as four bytes, low byte first, then the CRC, also low byte
    // first.
    for (int i = 0; i < 4; ++i)
        t[i] = static_cast<uint8_t>(ImageLength >> (8 * i));
    t[4] = static_cast<uint8_t>(ImageCrc & 0xFF);
    t[5] = static_cast<uint8_t>(ImageCrc >> 8);
    SentBlocks = 0;
    return true;
}

void T_EMFLoader::BuildNextPacket()
{
    // SentBlocks counts packets built so far, so it gives the offset of this block and, after the
    // increment, its 1-based number.
    const uint8_t* block = image_.get() + static_cast<size_t>(SentBlocks) * emf::kBlockSize;
    ++SentBlocks;
    packet_[0] = emf::kPacketStart;
    packet_[1] = static_cast<uint8_t>(SentBlocks & 0xFF);
    // The block number's low byte wraps after 255 and is followed by its complement: block 1 gives
    // 0x01, 0xFE.
    packet_[2] = static_cast<uint8_t>(0xFF - packet_[1]);
    std::memcpy(packet_ + 3, block, emf::kBlockSize);
    const uint16_t crc = emf::Crc16(block, emf::kBlockSize);
    // The packet CRC goes high byte first, unlike the trailer.
    packet_[3 + emf::kBlockSize] = static_cast<uint8_t>(crc >> 8);
    packet_[4 + emf::kBlockSize] = static_cast<uint8_t>(crc & 0xFF);
}

bool T_EMFLoader::Program(const char* fileName)
{
    form->Progress(0, 0);
    size_t n = 0;
    if (!ReadWholeFile(fileName, reinterpret_cast<char*>(image_.get()), emf::kMaxFileSize, n))
        return false;
    // An empty file is refused before the instrument is addressed.
    if (n == 0) {
        const std::string path = form->ResolveFile(fileName);
        const std::string why = Reason("die Datei ist leer", "the file is empty");
        ShowFileProblem(path.c_str(), why, German());
        FailReason = path + ": " + why;
        return false;
    }
    LoadImage(image_.get(), n);
    form->Progress(2, BlockCount);
    // The first packet is ready before the loop runs, so the loader's first request is answered at
    // once by SendCurrent.
    BuildNextPacket();
    form->Progress(1, 2);

    BeginRun(emf::kAnswerTimeoutMs);
    stage_ = Stage::WaitPrompt;
    XmodemMode = false;
    NewLoader = false;
    sends_ = 0;
    errorKind_ = 0;
    promptResent_ = false;
    rx_.Clear();
    // With ManualStart the operator starts the instrument, and the job only waits for its prompt.
    if (!DeviceInfo->ManualStart)
        WriteText(kInstrumentPrompt);

    RunUntilDone();

    XmodemMode = false;
    form->Progress(10, -1);
    delay->DelayTime(emf::kBeforeRestorePauseMs, false);
    // Only a successful job in start mode 2 leaves the port at 9600 baud; in every other case the
    // saved parameters are loaded again.
    if (form->StartMode() == 2 && !Failed)
        port->ChangeV24Parameter(B__9600, S_2, NoParity, true);
    else
        port->LoadLastV24Parameter();
    RestoreReads();
    delay->DelayTime(emf::kAfterRestorePauseMs, false);
    form->Progress(1, 0);
    EndRun();
    if (Failed) {
        // errorKind_ is the kind from the first FailWith: 0 for failures before the loader ran, 1
        // after.
        const char* text = form->ErrorText(errorKind_);
        platform::CurrentDialogs().MessageBox(text ? text : "", "Error", platform::MsgButtons::Ok,
                                              platform::MsgIcon::Error);
    }
    return !Failed;
}

TEventRecord T_EMFLoader::HandleEvent(TEvents*, TEventRecord event)
{
    if (event.Kind == EV_TIMER) {
        if (!IsOwnTimer(event))
            return event;
        OnTimeout();
        return Consume(event);
    }
    if (event.Kind == EV_KEY)
        return event.Code == kOkKey ? Consume(event) : event;
    if (event.Kind != EV_COMMAND)
        return event;

    switch (event.Code) {
    case CMD_RXDATA:
        // Any received data restarts the time-out, also in the command phase.
        RestartTimeout();
        if (!XmodemMode)
            return event; // the answer parser turns the bytes into lines
        TransferStep();
        break;
    case CMD_PROMPT:
        OnPrompt();
        break;
    case CMD_COMMAND_LINE:
        OnCommandLine();
        break;
    case ANS_EMF_LOADER_VERSION:
        OnLoaderVersion(event.Text);
        break;
    case ANS_EMF_CHECKSUM:
        OnChecksum(event.Text);
        break;
    default:
        return event;
    }
    return Consume(event);
}

// ---------------------------------------------------------------------------
// Command phase

void T_EMFLoader::OnPrompt()
{
    if (stage_ != Stage::WaitPrompt)
        return;
    // An instrument flagged NoSensor does not use start command 1; it takes the two-stage start
    // instead.
    if (DeviceInfo->NoSensor && Mode == 1)
        Mode = 2;
    WriteText(EmfStartCommand[Mode]);
    WriteText(DeviceInfo->LowBaud ? kLowRateDigit : kHighRateDigit);
    // The port parameters are saved before any switch, so Program can load them again at the end.
    port->SaveLastV24Parameter();
    stage_ = Stage::WaitLoaderStart;
}

void T_EMFLoader::OnCommandLine()
{
    if (stage_ != Stage::WaitLoaderStart)
        return;
    // StartLoaderTwoStage sets Mode to 0 and leaves stage_ at WaitLoaderStart, so the next command
    // line runs StartLoader.
    if (Mode == 2)
        StartLoaderTwoStage();
    else
        StartLoader();
}

void T_EMFLoader::StartLoader()
{
    // The port changes only after the instrument confirmed the start, and the version request
    // waits for the loader to settle.
    port->ChangeV24Parameter(DeviceInfo->LowBaud ? B__9600 : B115200, S_2, NoParity, false);
    delay->DelayTime(emf::kLoaderStartPauseMs, false);
    ArmTimeout(emf::kAnswerTimeoutMs);
    stage_ = Stage::WaitVersion;
    SendCommand(kLoaderVersionRequest);
}

void T_EMFLoader::StartLoaderTwoStage()
{
    port->ChangeV24Parameter(B__9600, S_2, NoParity, false);
    // The timer is stopped for the pause and armed again after it, so the first stage gets a full
    // interval.
    StopTimeout();
    delay->DelayTime(emf::kFirstStagePauseMs, false);
    ArmTimeout(emf::kAnswerTimeoutMs);
    Mode = 0;
    WriteText(kFirstStageStart);
    WriteText(kLowRateDigit);
    // The first stage's "A." line then starts the loader.
}

void T_EMFLoader::OnLoaderVersion(const char* text)
{
    if (stage_ != Stage::WaitVersion)
        return;
    std::string version = text ? text : "";
    // The leading number times 1000.01: "1.25" gives about 1250.01. The extra 0.01 keeps a product
    // that float rounding puts just below a whole number from missing kNewLoaderVersion.
    const float number = static_cast<float>(std::strtod(version.c_str(), nullptr)) * 1000.01f;
    NewLoader = number >= static_cast<float>(emf::kNewLoaderVersion);
    // The caption shows the text before the first comma, or the whole text when there is none.
    version = version.substr(0, version.find(','));
    form->SetSoftwareVersionCaption(form->SoftwareVersionCaption() + "   [BLV: " + version + "]");
    XmodemMode = true;
    stage_ = Stage::Transfer;
    rx_.Clear();
    // QuickReads is on before the start byte goes out; Program undoes it with RestoreReads.
    QuickReads();
    WriteLoaderByte(emf::kStartTransfer);
}

void T_EMFLoader::OnChecksum(const char* text)
{
    // Only a checksum over the whole transfer says anything about the image.
    if (stage_ != Stage::WaitChecksum)
        return;
    uint32_t reported = 0;
    // An unreadable text or a mismatch fails with kind 1, and the run byte is never sent.
    if (!ParseChecksum(text, reported)) {
        FailWith("der Loader meldet eine unlesbare Pr\xFC"
                 "fsumme \"" +
                     std::string(text ? text : "") + "\"; das Ger\xE4t aus- und einschalten und erneut versuchen",
                 "the loader reported an unreadable checksum \"" + std::string(text ? text : "") +
                     "\"; switch the instrument off and on and try again",
                 1);
        return;
    }
    if (reported != ImageCrc) {
        FailWith("der Loader meldet die Pr\xFC"
                 "fsumme " +
                     Hex4(reported) + ", das Abbild hat " + Hex4(ImageCrc) +
                     ": die neue Firmware wurde nicht gestartet; erneut versuchen",
                 "the loader reported checksum " + Hex4(reported) + ", the image has " + Hex4(ImageCrc) +
                     ": the new firmware was not started; try again",
                 1);
        return;
    }
    // Only a matching checksum sends the run byte, between two pauses.
    delay->DelayTime(emf::kBeforeRunPauseMs, false);
    WriteLoaderByte(emf::kRunFirmware);
    form->Progress(1, 0);
    delay->DelayTime(emf::kAfterRunPauseMs, false);
    form->Progress(10, 100);
    stage_ = Stage::Finished;
    Succeed();
}

void T_EMFLoader::OnTimeout()
{
    const std::string seconds = std::to_string(emf::kAnswerTimeoutMs / 1000);
    switch (stage_) {
    case Stage::WaitPrompt:
        // A silent instrument gets A.1000 once more with a fresh interval, and the second time-out
        // fails; with ManualStart nothing is resent.
        if (!DeviceInfo->ManualStart && !promptResent_) {
            promptResent_ = true;
            ArmTimeout(emf::kAnswerTimeoutMs);
            WriteText(kInstrumentPrompt);
            break;
        }
        FailWith("keine Antwort des Ger\xE4ts auf A.1000 in " + seconds + " s",
                 "the instrument did not answer A.1000 within " + seconds + " s", 0);
        break;
    case Stage::WaitLoaderStart:
        FailWith("das Ger\xE4t hat den Start des Loaders nicht best\xE4tigt (" + seconds + " s)",
                 "the instrument did not confirm the start of its loader within " + seconds + " s", 0);
        break;
    case Stage::WaitVersion:
        FailWith("der Loader meldet seine Version nicht (A.2051, " + seconds + " s)",
                 "the loader did not report its version (A.2051) within " + seconds + " s", 0);
        break;
    case Stage::Transfer:
        // The larger of BlockCount and SentBlocks is shown because BlockCount is -1 or -2 once the
        // end mark is out.
        FailWith("der Loader schweigt seit " + seconds + " s (Paket " + std::to_string(SentBlocks) + " von " +
                     std::to_string(std::max(BlockCount, SentBlocks)) + ")",
                 "the loader fell silent for " + seconds + " s (packet " + std::to_string(SentBlocks) + " of " +
                     std::to_string(std::max(BlockCount, SentBlocks)) + ")",
                 1);
        break;
    // Covers WaitChecksum and any later stage.
    default:
        FailWith("der Loader meldet seine Pr\xFC"
                 "fsumme nicht (" +
                     seconds + " s)",
                 "the loader did not report its checksum within " + seconds + " s", 1);
        break;
    }
}

// ---------------------------------------------------------------------------
// Packet phase

void T_EMFLoader::TransferStep()
{
    // Only what has come: the answer is one byte, and a read for more would
    // wait out its time-out after every packet.
    const unsigned long waiting = port->BytesWaiting();
    // A waiting count between 1 and the free room is read exactly; with none reported, or more
    // than fits, the read asks for the whole room.
    const unsigned long want = waiting > 0 && waiting < rx_.Room() ? waiting : rx_.Room();
    const int r = port->Read(reinterpret_cast<char*>(rx_.End()), want);
    if (r < 0)
        return; // the port was closed
    rx_.Grow(static_cast<size_t>(r));
    if (rx_.Size() == 0)
        return;
    // Only the first byte decides; the rest is dropped by Clear, and the loader asks again after
    // the next send.
    const uint8_t first = rx_[0];
    rx_.Clear();
    switch (first) {
    case emf::kCrcRequest:
    // A CRC request (the loader's first call) and a NAK both send the current packet or the end
    // mark again.
    case emf::kNak:
        SendCurrent();
        break;
    case emf::kAck:
        OnAck();
        break;
    default:
        break; // noise: the loader asks again
    }
}

void T_EMFLoader::OnAck()
{
    if (sends_ == 0)
        return; // nothing of ours was acknowledged yet
    // An ACK while the end mark is out ends the transfer; with XmodemMode cleared, received data
    // goes to the answer parser again.
    if (BlockCount == -1) {
        WriteLoaderByte(emf::kTransferComplete);
        XmodemMode = false;
        BlockCount = -2;
        stage_ = Stage::WaitChecksum;
        return;
    }
    // Each new packet starts its own count of tries.
    sends_ = 0;
    if (SentBlocks < BlockCount) {
        BuildNextPacket();
        SendCurrent();
        form->Progress(3, 1);
    } else {
        // After the last block's ACK, the end mark goes out in place of a packet.
        BlockCount = -1;
        SendCurrent();
    }
}

void T_EMFLoader::SendCurrent()
{
    // sends_ counts what went out for the current packet; once kMaxRepeats + 1 sends were made,
    // the next request fails the job.
    if (sends_ > emf::kMaxRepeats) {
        if (BlockCount == -1)
            FailWith("der Loader verlangt das Ende der \xDC"
                     "bertragung " +
                         std::to_string(sends_) + "-mal",
                     "the loader asked for the end mark " + std::to_string(sends_) +
                         " times; check the cable and try again",
                     1);
        else
            FailWith("der Loader verlangt Paket " + std::to_string(SentBlocks) + " " + std::to_string(sends_) +
                         "-mal; Kabel pr\xFC"
                         "fen und erneut versuchen",
                     "the loader asked for packet " + std::to_string(SentBlocks) + " " + std::to_string(sends_) +
                         " times; check the cable and try again",
                     1);
        return;
    }
    ++sends_;
    if (BlockCount == -1) {
        const uint8_t eot = emf::kEndOfTransmission;
        WriteBytes(&eot, 1);
    } else {
        WriteBytes(packet_, emf::kPacketSize);
    }
}

// ---------------------------------------------------------------------------
// Writing

void T_EMFLoader::WriteBytes(const uint8_t* data, size_t n)
{
    port->Write(reinterpret_cast<const char*>(data), static_cast<int>(n), false);
}

void T_EMFLoader::WriteText(const char* text)
{
    port->Write(text, -1, false);
}

void T_EMFLoader::WriteLoaderByte(uint8_t b)
{
    WriteBytes(&b, 1);
    // A loader at or above kNewLoaderVersion gets the access tail after each control byte; packets
    // and the end mark go out without it.
    if (NewLoader)
        WriteBytes(reinterpret_cast<const uint8_t*>(emf::kLoaderAccessTail), emf::kLoaderAccessTailSize);
}

void T_EMFLoader::FailWith(const std::string& german, const std::string& english, int errorKind)
{
    // The first failure sets the kind for the error box; later failures leave it unchanged.
    if (!Failed)
        errorKind_ = errorKind;
    // Received data goes back to the answer parser from here on.
    XmodemMode = false;
    Fail(Reason(german, english));
}
