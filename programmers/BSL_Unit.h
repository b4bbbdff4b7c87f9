// T_BSL430: programs MSP430 1xx/2xx/4xx instruments through the chip's ROM
// bootstrap loader. Command phase: text lines to the instrument's firmware
// (password word, start of the loader). Frame phase: 9600 baud even parity,
// synchronisation byte before every frame, version, password, optional baud
// change or RAM patch, segment erase, write, verify, start.
#pragma once

#include "platform/Serial.h"
#include "programmers/ProgrammerUnit.h"
#include "programmers/TiTxt.h"

#include <cstdint>
#include <string>

class T_BSL430 : public TProgrammerTyp
{
  public:
    static constexpr int kMaxBlocks = 1280;
    static constexpr int kPatchBlocks = 20;
    static constexpr size_t kWorkBuffer = 400000;
    static constexpr size_t kRxSize = 1000;
    static constexpr int kCommandTimeout = 15000; // ms without a byte in the command phase
    static constexpr int kFrameTimeout = 5000;    // ms without a byte in the frame phase

    explicit T_BSL430(const TLoaderContext& context);
    ~T_BSL430() override = default;

    virtual void ReportError();
    // The whole job; true when the instrument was programmed.
    bool Program(const char* fileName) override;
    virtual int LastError();

    // Both loaders' command phase and the frame phase's time-out; the
    // loader's bytes go to EvaluateReply.
    TEventRecord HandleEvent(TEvents* sender, TEventRecord event) override;

    // Read access for tests and the window.
    int Blocks() const { return LastBlock + 1; }
    const ImageBlock& Block(int i) const { return Image[i]; }
    int FirstHigh() const { return FirstHighBlock; }
    int ErrorCodeNow() const { return ErrorCode; }
    int Chip() const { return ChipId; }
    int Version() const { return BslVersion; }
    // Reads a TI-TXT text into this object's image (as Program does).
    bool LoadImageText(const char* text, size_t size, TiTxtError& err);

  protected:
    using Step = void (T_BSL430::*)();

    // The command lines of ProgMode 0..2: asking for the password word, and
    // starting the loader with it.
    static const char* const kEntryRequest[3];
    static const char* const kEntryCommand[3];

    // The job around the loader's steps.
    void BeginJob();
    // Reads the program file into work; false after telling the user.
    bool ReadImageFile(const char* fileName, char* work, size_t capacity, size_t& size);
    static std::string ParseProblem(const TiTxtError& err);
    // Reads the program file into the image; false after telling the user.
    virtual bool LoadImageFile(const char* fileName);
    // From the command phase to the loader's last step and back.
    bool RunJob();
    // Starts the loader without the command phase.
    virtual void StartManually();
    // The pause after the job, before the instrument is spoken to again.
    virtual int EndPauseMs() const { return 2000; }

    // Command phase.
    virtual void PasswordAnswer(const char* text);
    // Stores the password word and sends the loader's start command.
    void AcceptPassword(int32_t word);
    virtual void AnswerPrompt();
    // Asks for the password or answers with the default word.
    void RequestOrAnswer(const char* defaultWord);
    virtual void EnterBsl(bool syncFirst);
    // The loader's line: 9600 8E1, no handshake, quick reads, and the frame
    // time-out after the loader's start-up pause.
    void OpenLoaderLine(int startupMs);
    // Erase sweep from the configured start (0xFC00 by default) down to floor;
    // true when the baud change is to be skipped.
    bool PlanErase(int32_t floor);
    bool ImageHasHighBlocks() const { return FirstHighBlock >= 0; }

    // Frame phase.
    void WriteBytes(const uint8_t* data, size_t n);
    void SendFrame(uint8_t cmd, uint8_t al, uint8_t ah, uint8_t ll, uint8_t lh, const uint8_t* data = nullptr,
                   size_t n = 0);
    void SendFrameAt(uint8_t cmd, uint32_t addr, uint8_t ll, uint8_t lh, const uint8_t* data = nullptr, size_t n = 0);
    virtual void EvaluateReply();
    size_t ReadSize() const;
    // A full buffer first loses what can never become an answer (keeps()
    // false before the first frame start).
    void DropNoise(bool (*keeps)(uint8_t));
    // Reads up to want bytes behind what is buffered; false on a read error.
    bool ReadMore(size_t want);
    void RemoveRx(int at, int count);
    // The first frame start in the buffer and the last acknowledgement and
    // refusal in front of it (-1: none).
    struct RxMarks {
        int frame = -1, ack = -1, refusal = -1;
    };
    RxMarks FindMarks(uint8_t ack, bool (*refuses)(uint8_t)) const;
    void RetryAfterNak();
    bool InfoEraseGivenUp(Step n);
    virtual void RetryAfterTimeout();
    bool CountFailure(Step n);
    void ClearRetries();
    void SyncThen(Step step);
    void SyncThenPatch(Step step);
    // The sync in front of a step: through the RAM patch for data-block
    // commands once it is loaded.
    void SyncBefore(Step step);
    void RunStep(Step step)
    {
        if (step)
            (this->*step)();
    }
    // Ends the job as failed, the time-out given back.
    void FailJob();

    uint32_t FullAddress(int index) const;
    uint32_t EraseFloorAddress() const; // address of block 1 (block 0 when alone)
    bool ReachesTop(const ImageBlock& b) const { return b.Address + b.Length - 4 >= 0xFE00; }
    void StartErase();
    void LoadPatch();
    void LoadChipImage();
    // The reply holds the block's bytes; fillers are not compared.
    bool CompareReply(const ImageBlock& b, uint8_t pads);
    // Memory offset block i is written and read with (1 for high blocks).
    int OffsetFor(int index) const { return FullAddress(index) >= 0x10000 ? 1 : 0; }
    // The word the image holds for 0xFFFC, else the last block's n - 4 / n - 3.
    uint16_t ResetVector() const;
    void OffsetThenStart();
    // After a refusal: the rest of the broken answer is still arriving.
    // Bytes are dropped until the line has been quiet, then retry() runs.
    void DrainThenRetry(Step retry);
    virtual void EndDrain();

    // Steps.
    void ResendSync();
    void RequestVersion();
    void ReadVersionBlock();
    void OnVersion();
    void SendPassword();
    void OnPassword();
    void ChangeBaudRate();
    void OnBaudRate();
    void SetMemoryOffset();
    void EraseSegment();
    void EraseTopSegment();
    void NextSegment();
    void WriteBlock();
    void OnBlockWritten();
    void OnTopErased();
    void VerifyBlock();
    void OnBlockRead();
    void StartProgram();
    void Finish();
    void OffsetThenErase();
    void OffsetThenWrite();
    void OffsetThenVerify();
    void SwitchOffset(int offset, Step then);
    void RestartBsl();
    void OnRestart();
    void PatchPassword();
    void OnPatchPassword();
    void WritePatchBlock();
    void OnPatchWritten();
    void ReadPatchBlock();
    void OnPatchRead();
    void CallPatch();
    void OnPatchCalled();

    bool BslActive = false;
    bool PasswordKnown = false;
    uint16_t ResetWord = 0;
    // Refusals of the password this job. A job cut between erasing the top
    // segment and writing the vectors leaves the erased chip's password: after
    // two refusals of the known word it is tried once.
    int32_t PasswordRefusals = 0;
    bool ErasedPassword = false; // the chip took the erased chip's password
    uint16_t PasswordWord() const;
    bool AskPassword = false;
    int32_t ProgMode = 0;
    bool Unlocked = false;
    bool VersionKnown = false;
    int32_t ChipId = 0;
    int32_t BslVersion = 0;
    bool EraseDone = false;
    bool PatchLoaded = false;
    int32_t Segment = 0;
    int32_t MemOffset = 0;
    bool HighActive = false;
    int32_t BlockIndex = 0;
    int32_t LastBlock = -1;
    int32_t FirstHighBlock = -1;
    int32_t PatchIndex = 0;
    int32_t PatchLast = -1;
    int32_t ProgressTotal = 0;
    int32_t ErrorCode = 0;
    int32_t LastErrorCode = 0;

    Step OnFrame = nullptr;
    Step OnAck = nullptr;
    Step OnNak = nullptr;
    Step NakHistory[3] = {};
    Step Continuation = nullptr;

    uint8_t RxBuffer[kRxSize + 1] = {}; // +1: Read stores a zero behind the bytes
    uint16_t RxCount = 0;
    uint8_t Reply[kRxSize] = {}; // the frame being evaluated
    uint8_t TxFrame[256] = {};

    // The line is being drained after a refusal (see DrainThenRetry).
    bool Draining = false;
    Step AfterDrain = nullptr;

    ImageBlock Image[kMaxBlocks] = {};
    uint8_t Pads[kMaxBlocks] = {};
    ImageBlock Patch[kPatchBlocks] = {};
    uint8_t PatchPads[kPatchBlocks] = {};
    char Work[kWorkBuffer] = {};
};
