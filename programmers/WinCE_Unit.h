// TWinCEProg: copies files into an instrument that runs a WinCE system: the
// program file and then every entry of the device's file list. Each file is
// announced with its name, date and size and sent in raw blocks of up to
// 2000 bytes, each behind a short header with its length and a CRC-8 check
// character; the instrument answers every step with a line ending in "!".
// The copy runs at 38400 baud; the instrument is told to return to the old
// rate at the end.
#pragma once

#include "events/AnswerCodes.h"
#include "programmers/ProgrammerUnit.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class TWinCEProg : public TProgrammerTyp
{
  public:
    static constexpr size_t kImageBytes = 3000000; // the largest file it copies
    static constexpr size_t kBlockBytes = 2000;    // data bytes of one block
    static constexpr uint32_t kFastBaud = 38400;
    static constexpr int kAnswerTimeoutMs = 8000;  // no expected answer for this long ends the job
    static constexpr long kFastBaudPauseMs = 2000; // the instrument changes its rate
    static constexpr long kRestoreBaudPauseMs = 1500;
    static constexpr long kEndPauseMs = 500;
    static constexpr int kMaxBlockRepeats = 10; // repeat requests for one block before giving up
    // From this version of the instrument's start-up component on, "A.1201#"
    // lets it copy only what changed.
    static constexpr int32_t kKalmirCompareCopy = 106;

    // The instrument's answers: go on with the next file; send the last
    // block again (text 2) or refused (other texts).
    static constexpr int kAnswerSkipFile = ANS_WINCE_BLOCK_OK;
    static constexpr int kAnswerRepeat = ANS_WINCE_BLOCK_REPEAT;
    static constexpr long kRepeatBlockText = 2;

    explicit TWinCEProg(const TLoaderContext& context);
    ~TWinCEProg() override = default;

    // The name the instrument gets: the configured name, without the host's
    // directories when it is an absolute path.
    virtual std::string TargetFileName(const char* name) const;
    // The program file, then the file list; true when every file arrived.
    bool Program(const char* fileName) override;

    // CRC-8, polynomial 0x1D, start 0xFF, not reflected, no final XOR.
    static uint8_t Crc8(const uint8_t* data, size_t n);
    // The block's check character: the CRC-8, never 0, 'D', ',' or '#'.
    static uint8_t CheckCharacter(const uint8_t* data, size_t n);
    // A modification time as DOS date and time in one word (local time;
    // before 1980 gives 1980-01-01 00:00).
    static uint32_t DosDateTime(std::time_t t);
    // The header and bytes of one data block as written.
    static std::string DataBlock(const uint8_t* data, size_t n);

  protected:
    TEventRecord HandleEvent(TEvents* sender, TEventRecord event) override;

  private:
    using Step = void (TWinCEProg::*)();

    // One file to copy: the name as configured and where it was found.
    struct TCopyFile {
        std::string Name;
        std::string Path;
    };

    // Every file there, readable and small enough before a byte is sent.
    bool CheckFiles(const char* fileName);
    bool LoadFile(const TCopyFile& file);
    void RunStep(Step step);
    bool Send(const char* text, const std::string& waitingFor);

    // Steps, run on the next line ending in "!".
    void SetFastBaud();
    void AnnounceWinCeFile();
    void SendDataBlock();
    void EndOfFile();
    void NextFile();
    void EndOfList();
    void RestoreBaud();
    void Finish();

    void RepeatBlock(const char* text);
    void FailJob(const std::string& german, const std::string& english);

    bool PortChanged = false;
    bool Confirmed = false;
    size_t SentBytes = 0;
    size_t FileSize = 0;
    int32_t FileIndex = 0;
    uint32_t SavedBaud = 0;
    uint32_t FileDate = 0;
    Step NextOnOk = nullptr;
    std::string FileName; // the name announced for the current file
    std::unique_ptr<uint8_t[]> Image;
    std::string LastLine; // the last data block as written
    int BlockNumber = 0;  // of the current file, from 1
    int BlockRepeats = 0; // repeat requests for the current block
    bool QuestionSeen = false;
    // "A.1000" went a second time after its time-out: a first one may end a
    // half line the instrument still held from noise or a broken-off job.
    bool StartResent = false;
    std::string WaitingFor; // what the instrument was last asked for
    std::vector<TCopyFile> Files;
};
