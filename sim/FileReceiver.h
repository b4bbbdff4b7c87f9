// The instrument's side of the file-list transfer: it recognises the
// announcement, data blocks and end mark in the byte stream, stores each
// received file under its announced name and tells the instrument when a
// line is complete (the instrument acknowledges it). Bytes that are not part
// of a transfer line are handed back for the ordinary command parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace sim
{

class FileReceiver
{
  public:
    // Feeds received bytes. Returns the bytes that belong to no transfer
    // line (in order); acks is raised by one per completed line.
    std::string Feed(const uint8_t* data, size_t n, int& acks);

    // Files whose end mark arrived, by announced name.
    const std::map<std::string, std::string>& Files() const { return files_; }
    // Names in the order their end marks arrived.
    const std::string& Order() const { return order_; }
    bool Receiving() const { return !current_.empty(); }
    void Clear();
    // The instrument was switched off and on: a half line is gone, the
    // stored files stay.
    void Restart();

  private:
    enum class State { Idle, Prefix, Name, Count, Data };
    void FeedByte(uint8_t b, std::string& passed, int& acks);

    State state_ = State::Idle;
    std::string prefix_;
    std::string name_;
    std::string current_; // name of the file being received
    std::string data_;
    size_t blockLeft_ = 0;
    std::map<std::string, std::string> files_;
    std::string order_;
};

} // namespace sim

#include "platform/SimLine.h"

namespace sim
{

class SimInstrument;

// The instrument with its file-list receiver in front: transfer lines go to
// the receiver and are acknowledged with the prompt; everything else reaches
// the instrument as before. While a bootloader has the line nothing is
// taken out.
class FileListInstrument : public platform::SimDevice
{
  public:
    explicit FileListInstrument(SimInstrument& instrument) : instrument_(instrument) {}
    void Attach(platform::SimLineEnd* line) override;
    void OnReceive(const uint8_t* data, size_t n) override;
    void OnModemLines(bool dtr, bool rts) override;
    FileReceiver& Receiver() { return receiver_; }

  private:
    SimInstrument& instrument_;
    FileReceiver receiver_;
};

} // namespace sim
