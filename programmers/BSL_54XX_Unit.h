// T_BSL_54XX_430: programs MSP430 5xx/6xx instruments through their flash
// bootstrap loader: frames with a length field and CRC-16, 24-bit addresses,
// an acknowledgement byte before each reply, no synchronisation byte, no
// memory offset and no RAM patch. The command phase is that of T_BSL430.
#pragma once

#include "programmers/BSL_Unit.h"

class T_BSL_54XX_430 : public T_BSL430
{
  public:
    static constexpr size_t kWorkBuffer5xx = 1500000;
    // Erase addresses at or below this are never sent: the loader and its
    // memory lie there.
    static constexpr uint32_t kEraseFloor = 0x1800;

    using T_BSL430::T_BSL430;

    void ReportError() override;
    // Reads a TI-TXT text into blocks; the index of the last block, -1 when
    // the text was refused (ParseError says why).
    virtual int ParseImage(char* fileBytes, size_t size, ImageBlock5xx* blocks);

    const TiTxtError& ParseError() const { return parseError_; }
    int Blocks5xx() const { return LastBlock + 1; }
    const ImageBlock5xx& Block5xx(int i) const { return Image5xx[i]; }
    uint16_t PasswordEntry(int i) const { return static_cast<uint16_t>(Password[i]); }
    int ErrorCode5xx() const { return ErrorCode; }
    // The answer to a password request, cut into groups of six characters.
    void PasswordAnswer5xx(const char* text);

  protected:
    using Step5 = void (T_BSL_54XX_430::*)();

    bool LoadImageFile(const char* fileName) override;
    void StartManually() override;
    int EndPauseMs() const override { return 1500; }
    void PasswordAnswer(const char* text) override { PasswordAnswer5xx(text); }
    void AnswerPrompt() override;
    // No synchronisation byte in this protocol: the password comes first.
    void EnterBsl(bool syncFirst) override;
    void SendCore(const uint8_t* core, size_t n);
    void SendAddressed(uint8_t cmd, uint32_t addr, const uint8_t* extra, size_t n);
    void EvaluateReply() override;
    void RetryAfterTimeout() override;
    void RetryStep();
    bool CountRetry(Step5 n);
    void EndDrain() override;
    void Run(Step5 step)
    {
        if (step)
            (this->*step)();
    }
    uint32_t Block1Address() const { return Image5xx[LastBlock >= 1 ? 1 : 0].Address; }
    bool ReachesTop5xx(const ImageBlock5xx& b) const
    {
        return b.Address < 0x10000 && b.Address + b.Length - 6u >= 0xFE00u;
    }

    void SendPassword5xx();
    void OnPassword5xx();
    void RequestVersion5xx();
    void OnVersion5xx();
    void ReadDeviceId();
    void OnDeviceId();
    void ChangeBaud5xx();
    void OnBaud5xx();
    void EraseSegment5xx();
    void EraseTop5xx();
    void NextSegment5xx();
    void WriteBlock5xx();
    void OnTopErased5xx();
    void OnBlockWritten5xx();
    void VerifyBlock5xx();
    void OnBlockRead5xx();
    void StartProgram5xx();

    int32_t Password[16] = {};
    Step5 OnFrame5 = nullptr;
    Step5 OnMessageOk = nullptr;
    Step5 OnAck5 = nullptr;
    Step5 OnNak5 = nullptr;
    Step5 History[2] = {};
    Step5 AfterDrain5 = nullptr;
    TiTxtError parseError_;

    uint8_t Tx5xx[300] = {};
    ImageBlock5xx Image5xx[kMaxBlocks] = {};
    char Work5xx[kWorkBuffer5xx] = {};
};
