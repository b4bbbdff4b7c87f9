// TEFMV24_Prog: sends a raw firmware image (BIN) through the instrument's
// text command protocol. The image, padded with 0xFF, goes out as lines of
// hexadecimal text of 128 bytes, each with its length and CRC-16 and each
// acknowledged with a "!" line; a final line carries the total length, the
// CRC of the whole image and a time stamp. The steps are chained through one
// slot, NextOnOk: the step to run on the instrument's next "!" line.
#pragma once

#include "programmers/ProgrammerUnit.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TEFMV24_Prog : public TProgrammerTyp
{
  public:
    static constexpr size_t kImageSize = 1500000;
    static constexpr int kLineBytes = 128;
    // Bytes short of whole lines: the instrument keeps its own length and CRC there.
    static constexpr int kReservedBytes = 6;
    // The largest file whose padded image still fits the image area.
    static constexpr size_t kMaxFileBytes =
        (kImageSize + kReservedBytes) / kLineBytes * kLineBytes - kReservedBytes - 1;

    static constexpr int kAnswerTimeoutMs = 8000;    // for every expected answer
    static constexpr int kChecksumTimeoutMs = 20000; // the instrument checks the whole image
    static constexpr int kBaudCommandPauseMs = 500;  // after a baud command, before switching
    static constexpr int kLoaderAnswerPauseMs = 500; // after the loader's first answer
    static constexpr int kLoaderStartPauseMs = 2000; // the loader settles at 9600 baud
    static constexpr int kEndPauseMs = 500;
    // Repeats of one data line the instrument may ask for; one more fails the job.
    static constexpr int kMaxLineRepeats = 10;
    // New starts of the transfer after a time-out in the data phase (an
    // answer or a line end lost on the line); one more time-out fails the job.
    static constexpr int kMaxRestarts = 3;

    static constexpr int kTransferBaudCode = 7; // 115200 baud
    static constexpr int kLowBaudCode = 3;      // 9600 baud
    // Text of answer 263 that asks for the last data line again.
    static constexpr int kRepeatLineText = 2;

    explicit TEFMV24_Prog(const TLoaderContext& context);
    ~TEFMV24_Prog() override = default;

    // The name the file has on the instrument: the same.
    virtual std::string TargetFileName(const char* fileName);
    // The whole job; true when the instrument took the image and its checksum.
    bool Program(const char* fileName) override;

    // Bytes sent and announced for a file of n bytes: whole lines less the
    // reserved bytes, at least one byte of fill.
    static size_t PaddedSize(size_t n);
    // CRC-16, polynomial 0x1021, start 0, not reflected.
    static uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc = 0);
    // "A.1261#len,crc,HEX...\r\n" for these bytes.
    static std::string DataLine(const uint8_t* data, size_t n);
    // Whole seconds from 2002-12-31 00:00 to a local date-time given as days
    // since 1899-12-30 (0 before that day).
    static uint32_t TimeStamp(double localDateTime);

    // Read access for tests.
    const uint8_t* ImageData() const { return Image; }
    int32_t TotalBytesNow() const { return TotalBytes; }
    const char* LoaderTextNow() const { return LoaderText; }

  protected:
    TEventRecord HandleEvent(TEvents* sender, TEventRecord event) override;

  private:
    using Step = void (TEFMV24_Prog::*)();

    bool LoadImage(const char* fileName);
    // Refuses the file before anything is sent; the message names it.
    void RefuseFile(const char* fileName, const std::string& why);
    void SendBaudCommand(int code);
    void LoaderAnswered(const char* text);
    void RepeatRequested(const char* text);
    // The instrument did not take what was sent (repeat request, refusal or
    // "?" while an announcement, data line or checksum line was out).
    void NotTaken(const char* text);
    bool TimedOut();
    void AfterFlush();

    // Steps.
    void SetTransferBaud();
    void AfterBaud();
    void AnnounceFile();
    void SendDataLine();
    void SendChecksum();
    void AfterChecksum();
    void AfterFinish();
    void Finish();

    bool PortChanged = false;
    int32_t SentBytes = 0;
    int32_t TotalBytes = 0;
    Step NextOnOk = nullptr;
    char LoaderText[16] = {};
    std::string FileName;
    std::string LastLine;
    int32_t LastLineStart = 0;
    int TimeoutMs = kAnswerTimeoutMs; // the interval now armed
    int LineRepeats = 0;
    // What the answer now due belongs to. The data phase can be mended: a
    // line the instrument did not take goes again; after a time-out a bare
    // line end closes whatever half line the instrument holds (Flush) and,
    // once that is answered, the transfer starts again with its announcement
    // (the instrument begins a new image) or the checksum line goes again.
    enum class Await { Other, Announce, DataLine, EndLine, Flush };
    Await Awaiting = Await::Other;
    Await FlushFor = Await::Other;
    std::string Pending; // the announcement, data line or checksum line out
    int Restarts = 0;
    uint8_t Image[kImageSize] = {};
};
