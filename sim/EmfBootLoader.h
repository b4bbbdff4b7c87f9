// The instrument's own boot loader for raw images, as the instrument runs it:
// the firmware's start commands (A.1250#d, A.1255#d: the loader at the rate
// of digit d, 3 = 9600 and 7 = 115200 baud; A.1256#d: first a restart into
// a first stage at 9600 baud, which A.1250#3 then turns into the loader),
// the loader's version (A.2051 -> I.251#version), and the transfer: 'u',
// 'C', 133-byte packets (01, number, its complement, 128 bytes, CRC-16 high
// and low) each answered with ACK or NAK, EOT, 'c'; then the loader checks
// the 6-byte trailer, reports its checksum (I.1205#hex) and starts the new
// firmware on 'r'. Loaders from 1.06 on take a command byte only with the
// access text "6481\r\n\0" behind it. A loader left alone too long restarts
// the old firmware.
#pragma once

#include "platform/SimLine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim
{

class SimInstrument;

// What a test makes the loader do wrong.
struct EmfFaults {
    int nakPacket = 0;          // refuse this packet (1 = the first) although it is sound ...
    int nakTimes = 1;           // ... this often (-1: always)
    int corruptPacket = 0;      // one byte of this packet arrives changed (its first time)
    int silentAtPacket = 0;     // from this packet on the loader answers nothing
    bool wrongChecksum = false; // report a checksum that is not the received image's
};

class EmfBootLoader
{
  public:
    struct Config {
        std::string version = "1.06";    // the loader's version (answer 251)
        std::string versionMarker;       // the new firmware's version text follows it (one byte between)
        uint32_t firstStageMs = 6000;    // A.1256: restart time of the first stage
        uint32_t bootMs = 4000;          // 'r' -> the new firmware prompts
        uint32_t answerDelayMs = 2;      // before each answer
        uint32_t packetTimeoutMs = 3000; // a packet that stops half way is asked for again
        uint32_t idleRestartMs = 15000;  // the loader alone this long restarts the old firmware
        size_t capacity = 1500000;       // the image area
    };

    EmfBootLoader();
    explicit EmfBootLoader(Config config);
    ~EmfBootLoader();
    EmfBootLoader(const EmfBootLoader&) = delete;
    EmfBootLoader& operator=(const EmfBootLoader&) = delete;

    // Teaches the instrument the start commands that open this loader.
    void Install(SimInstrument& instrument);

    Config& config() { return cfg_; }
    EmfFaults faults;

    // What the last job left: the image as received (trailer included).
    const std::vector<uint8_t>& Received() const { return image_; }
    bool TrailerOk() const { return trailerOk_; }
    bool Started() const { return started_; }                         // 'r' accepted
    int Jobs() const { return jobs_; }                                // firmware starts
    int Packets() const { return packets_; }                          // packets that arrived, repeats included
    int Refusals() const { return refusals_; }                        // NAKs sent
    const std::string& StartCommand() const { return startCommand_; } // e.g. "A.1250#7"
    bool TwoStage() const { return twoStage_; }
    uint32_t LoaderBaud() const { return loaderBaud_; }
    // What the loader found wrong in what it heard (protocol errors).
    const std::vector<std::string>& Errors() const { return errors_; }

    // CRC-16 as the loader computes it (polynomial 0x1021, start 0).
    static uint16_t Crc(const uint8_t* data, size_t n);

  private:
    class Guest;
    friend class Guest;
    enum class State {
        Off,            // the instrument's firmware has the line
        FirstStageDown, // restarting into the first stage
        FirstStage,     // text at 9600 baud, waits for A.1250#
        Version,        // text, waits for A.2051
        Command,        // waits for 'u'
        Transfer,       // packets
        Complete,       // EOT acknowledged, waits for 'c'
        Reported,       // checksum sent, waits for 'r'
        Silent,
    };

    void Begin(platform::SimLineEnd* line, const std::string& command);
    void Receive(const uint8_t* data, size_t n);
    void TextByte(uint8_t b);
    void TextLine(const std::string& line);
    void CommandByte(uint8_t b);
    void RunCommand(uint8_t b);
    void PacketBytes(const uint8_t* data, size_t n);
    void CheckPacket();
    void EndOfTransmission();
    // Sends bytes after the answer delay, then runs then (on the line's clock).
    void Reply(const std::string& bytes, std::function<void()> then = {});
    void Later(uint32_t ms, std::function<void()> fn);
    void SetRate(uint32_t baud);
    void WatchIdle(uint32_t job, uint32_t ms);
    void WatchPacket(uint32_t job, uint32_t ms);
    void RestartFirmware(bool newFirmware);
    void Error(const std::string& what);

    Config cfg_;
    SimInstrument* instrument_ = nullptr;
    platform::SimLineEnd* line_ = nullptr;
    State state_ = State::Off;
    bool newLoader_ = false;
    std::string startCommand_;
    bool twoStage_ = false;
    uint32_t loaderBaud_ = 0;
    std::string text_;
    uint8_t pendingCommand_ = 0;
    std::string tail_;
    std::vector<uint8_t> packet_;
    uint8_t expected_ = 1; // number of the next new packet
    int nextIndex_ = 1;    // its index in the image (1 = first)
    int naksGiven_ = 0;
    bool corrupted_ = false;
    std::vector<uint8_t> image_;
    bool trailerOk_ = false;
    bool started_ = false;
    int jobs_ = 0;
    int packets_ = 0;
    int refusals_ = 0;
    std::vector<std::string> errors_;
    uint32_t lastHeard_ = 0; // line clock of the last byte received
    uint32_t lastNak_ = 0;   // of the last NAK the packet watch sent
    int watchNaks_ = 0;
    uint32_t job_ = 0; // watches of an earlier job stop
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sim
