// T_EMFLoader: programs instruments whose own boot loader takes a raw image
// as 128-byte packets with a CRC-16. Command phase: text lines to the
// instrument's firmware (start of the loader at the transfer rate, in one or
// two stages). Packet phase: 'u', then packet by packet on the loader's
// 'C'/ACK/NAK, EOT, 'c'; the loader reports its checksum, and only when it
// matches the image does 'r' start the new firmware.
#pragma once

#include "platform/Serial.h"
#include "programmers/ProgrammerUnit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace emf
{

// Sizes of the image and its packets.
constexpr size_t kImageCapacity = 1500000;
constexpr size_t kBlockSize = 128;
constexpr size_t kTrailerSize = 6; // image length (4 bytes LE) and image CRC (2 bytes LE)
constexpr size_t kPacketSize = 3 + kBlockSize + 2;
// The largest file: padded to whole blocks with at least one fill byte and
// the trailer, it must still fit the image area.
constexpr size_t kMaxFileSize = kImageCapacity / kBlockSize * kBlockSize - 1 - kTrailerSize;

// Bytes of the packet phase.
constexpr uint8_t kPacketStart = 0x01;
constexpr uint8_t kCrcRequest = 'C';
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kEndOfTransmission = 0x04;
constexpr uint8_t kFill = 0xFF;
// Command bytes to the loader.
constexpr uint8_t kStartTransfer = 'u';
constexpr uint8_t kTransferComplete = 'c';
constexpr uint8_t kRunFirmware = 'r';
// Loaders from this version on want the access text behind every command byte.
constexpr int32_t kNewLoaderVersion = 1060;
constexpr char kLoaderAccessTail[] = "6481\r\n"; // sent with its terminating zero
constexpr size_t kLoaderAccessTailSize = sizeof kLoaderAccessTail;

// Pauses and time-outs.
constexpr int kAnswerTimeoutMs = 10000;    // no byte and no answer for this long ends the job
constexpr int kLoaderStartPauseMs = 3000;  // the loader starts at the transfer rate
constexpr int kFirstStagePauseMs = 10000;  // the instrument restarts into its first stage
constexpr int kBeforeRunPauseMs = 300;     // checksum accepted -> 'r'
constexpr int kAfterRunPauseMs = 500;      // 'r' -> end of the job
constexpr int kBeforeRestorePauseMs = 200; // end of the job -> port settings back
constexpr int kAfterRestorePauseMs = 1500; // the instrument settles at its settings
// A packet (or the end mark) the loader keeps asking for is given up after
// this many repetitions.
constexpr int kMaxRepeats = 10;

// CRC-16, polynomial 0x1021, start 0, not reflected, no final XOR
// ("123456789" gives 0x31C3).
uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc = 0);

} // namespace emf

class T_EMFLoader : public TProgrammerTyp
{
  public:
    // The start commands by mode; the digit of the transfer rate follows.
    static const char* const EmfStartCommand[3];

    explicit T_EMFLoader(const TLoaderContext& context);
    ~T_EMFLoader() override = default;

    // The whole job on the context's mode; true when the loader confirmed the
    // image and the new firmware was started.
    bool Program(const char* fileName) override;

    // Builds the padded image with its trailer from file bytes (as Program
    // does); false when there is nothing to send or it does not fit.
    bool LoadImage(const uint8_t* data, size_t n);

    // Read access for tests.
    int32_t Blocks() const { return BlockCount; }
    uint32_t Length() const { return ImageLength; }
    uint16_t Crc() const { return ImageCrc; }
    const uint8_t* Image() const { return image_.get(); }
    const uint8_t* Packet() const { return packet_; }
    int32_t PacketsBuilt() const { return SentBlocks; }
    bool IsNewLoader() const { return NewLoader; }
    int CurrentMode() const { return Mode; }
    // Builds the packet of the next block (as the transfer does).
    void BuildNextPacket();

  protected:
    TEventRecord HandleEvent(TEvents* sender, TEventRecord event) override;

  private:
    enum class Stage {
        WaitPrompt,      // "A.1000" sent (or the instrument is waiting)
        WaitLoaderStart, // start command sent; its "A." line starts the loader
        WaitVersion,     // "A.2051" sent at the transfer rate
        Transfer,        // packets
        WaitChecksum,    // 'c' sent
        Finished,
    };

    void OnPrompt();
    void OnCommandLine();
    void StartLoader();
    void StartLoaderTwoStage();
    void OnLoaderVersion(const char* text);
    void OnChecksum(const char* text);
    void OnTimeout();
    void TransferStep();
    void OnAck();
    // Sends the current packet (or the end mark) again, up to the limit.
    void SendCurrent();
    void WriteBytes(const uint8_t* data, size_t n);
    void WriteText(const char* text);
    void WriteLoaderByte(uint8_t b);
    void FailWith(const std::string& german, const std::string& english, int errorKind);
    std::string Reason(const std::string& german, const std::string& english) const
    {
        return German() ? german : english;
    }

    Stage stage_ = Stage::WaitPrompt;
    bool XmodemMode = false;
    bool NewLoader = false;
    // "A.1000" went a second time after its time-out: a first one may end a
    // half line the instrument still held from noise or a broken-off job.
    bool promptResent_ = false;
    int32_t BlockCount = 0;
    int32_t SentBlocks = 0;
    uint32_t ImageLength = 0;
    uint16_t ImageCrc = 0;
    int sends_ = 0;     // how often the current packet or end mark went out
    int errorKind_ = 0; // text of the error box: 0 loader missing, 1 loader error
    TReplyBuffer rx_{250};
    uint8_t packet_[emf::kPacketSize] = {};
    std::unique_ptr<uint8_t[]> image_;
};
