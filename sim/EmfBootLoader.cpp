/*
 * Simulates the instrument's raw-image boot loader as a state machine driven by the bytes the host
 * sends. Install registers start commands whose factories build a Guest. The Guest forwards Attach
 * to Begin and each received chunk to Receive, which routes bytes by state_: TextByte and TextLine
 * handle the version dialogue, CommandByte and RunCommand handle single command bytes, and
 * PacketBytes, CheckPacket and EndOfTransmission handle the transfer. Every answer leaves through
 * Reply on the line's clock, and the callbacks in Begin, TextLine and the watches compare a
 * captured job with job_, so leftovers of an earlier Begin do nothing. WatchIdle and WatchPacket
 * reschedule themselves against lastHeard_; the idle watch and the 'r' command end in
 * RestartFirmware.
 */
#include "sim/EmfBootLoader.h"

#include "sim/SimInstrument.h"

#include <cstdio>
#include <cstdlib>

namespace sim
{

namespace
{

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr size_t kData = 128;
// 133 bytes: SOH, number, its complement, 128 data bytes and two CRC bytes (1 + 1 + 1 + 128 + 2).
constexpr size_t kFrame = 3 + kData + 2;
// A four-byte little-endian length followed by a two-byte CRC, in the order EndOfTransmission
// reads them.
constexpr size_t kTrailer = 6;
// The explicit length of 7 keeps the trailing NUL; constructing from the plain literal would stop
// at it and give only six bytes.
const std::string kAccessText("6481\r\n\0", 7);
// Caps the NAKs that WatchPacket sends for one 'u'; RunCommand resets the count.
constexpr int kMaxWatchNaks = 10;

uint32_t RateOfDigit(char digit)
{
    // Any digit other than '3' gives 115200. Install only registers '3' and '7'.
    return digit == '3' ? 9600 : 115200;
}

std::string Hex(uint32_t v, int digits)
{
    char buf[16];
    // "%0*X" takes its width from digits and pads with zeros in upper case, e.g. Hex(0x1A, 4)
    // gives "001A". A wider value is not cut.
    std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
    return buf;
}

} // namespace

// What the instrument hands the line to after a start command.
class EmfBootLoader::Guest : public platform::SimDevice
{
  public:
    Guest(EmfBootLoader& loader, std::string command) : loader_(loader), command_(std::move(command)) {}
    // The instrument attaches the line when it hands it over, and each attach starts a fresh job
    // in Begin.
    void Attach(platform::SimLineEnd* line) override { loader_.Begin(line, command_); }
    void OnReceive(const uint8_t* data, size_t n) override { loader_.Receive(data, n); }

  private:
    EmfBootLoader& loader_;
    std::string command_;
};

EmfBootLoader::EmfBootLoader() = default;

EmfBootLoader::EmfBootLoader(Config config) : cfg_(std::move(config)) {}

EmfBootLoader::~EmfBootLoader()
{
    *alive_ = false;
}

// MSB-first CRC-16: each byte is XORed into the high byte, then eight shift steps apply the
// polynomial on carry. There is no final XOR, and an empty input gives 0.
uint16_t EmfBootLoader::Crc(const uint8_t* data, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void EmfBootLoader::Install(SimInstrument& instrument)
{
    // Kept for RestartFirmware, which hands the line back to this instrument.
    instrument_ = &instrument;
    // Registers six commands, three prefixes times two digits, e.g. "A.1256#7". Each factory
    // captures this, so every Guest talks to this one loader.
    for (const char* start : {"A.1250#", "A.1255#", "A.1256#"})
        for (const char* digit : {"3", "7"}) {
            const std::string command = std::string(start) + digit;
            instrument.AddEntryCommand(
                command,
                [this, command](SimInstrument&) -> std::unique_ptr<platform::SimDevice> {
                    return std::make_unique<Guest>(*this, command);
                },
                false);
        }
}

void EmfBootLoader::Later(uint32_t ms, std::function<void()> fn)
{
    // Without a line there is no clock, so fn is dropped silently; this can only happen before the
    // first Begin.
    if (!line_)
        return;
    // The callback holds only a weak reference, so it neither keeps the flag alive nor runs after
    // the loader is gone.
    std::weak_ptr<bool> alive = alive_;
    line_->After(ms, [alive, fn = std::move(fn)] {
        if (auto a = alive.lock(); a && *a)
            fn();
    });
}

void EmfBootLoader::Reply(const std::string& bytes, std::function<void()> then)
{
    // bytes is captured by value, so the caller's string may go away. then runs after sending,
    // even when bytes is empty.
    auto fire = [this, bytes, then = std::move(then)] {
        if (line_ && !bytes.empty())
            line_->Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (then)
            then();
    };
    // With no delay the send is synchronous, so then has run before Reply returns.
    if (cfg_.answerDelayMs == 0)
        fire();
    else
        Later(cfg_.answerDelayMs, std::move(fire));
}

void EmfBootLoader::SetRate(uint32_t baud)
{
    if (!line_)
        return;
    // Starts from the current device settings and forces 8N2, so fields other than the format are
    // kept.
    platform::SimLineSettings s = line_->DeviceSettings();
    s.baud = baud;
    s.parity = 'N';
    s.dataBits = 8;
    s.stopBits = 2;
    line_->SetDeviceSettings(s);
}

void EmfBootLoader::Error(const std::string& what)
{
    // Keeps at most 100 messages; later ones are dropped.
    if (errors_.size() < 100)
        errors_.push_back(what);
}

void EmfBootLoader::Begin(platform::SimLineEnd* line, const std::string& command)
{
    line_ = line;
    // A new job number makes every callback captured by the previous job return without effect.
    ++job_;
    startCommand_ = command;
    // rfind with position 0 is a prefix test.
    twoStage_ = command.rfind("A.1256#", 0) == 0;
    loaderBaud_ = RateOfDigit(command.back());
    // The version text is scaled by 1000 and rounded: "1.06" gives 1060, a new loader, while
    // "1.05" gives 1050. Text that strtod cannot read gives 0, an old loader.
    newLoader_ = static_cast<long>(std::strtod(cfg_.version.c_str(), nullptr) * 1000.0 + 0.5) >= 1060;
    text_.clear();
    tail_.clear();
    pendingCommand_ = 0;
    packet_.clear();
    image_.clear();
    trailerOk_ = false;
    started_ = false;
    packets_ = 0;
    refusals_ = 0;
    naksGiven_ = 0;
    corrupted_ = false;
    errors_.clear();
    // The idle watch measures from the start of the job.
    lastHeard_ = line_->Now();
    // The firmware confirms the command with an "A." line at its own rate.
    state_ = State::FirstStageDown; // deaf until the answer is out
    // The confirmation is the command up to '#' plus CR LF, e.g. "A.1255#7" gives "A.1255\r\n". It
    // goes out at the rate in force before SetRate.
    const std::string confirm = command.substr(0, command.find('#')) + "\r\n";
    if (twoStage_) {
        // The line is at the first stage's settings at once (a host that
        // blocks while the instrument restarts must not find it elsewhere);
        // the first stage listens once it is up.
        Reply(confirm, [this, job = job_] {
            if (job != job_)
                return;
            // The first stage always runs at 9600. The digit's rate stays in loaderBaud_ for
            // TextLine.
            SetRate(9600);
            Later(cfg_.firstStageMs, [this, job] {
                // The state check leaves alone any state that has already moved on.
                if (job == job_ && state_ == State::FirstStageDown)
                    state_ = State::FirstStage;
            });
        });
    } else {
        Reply(confirm, [this, job = job_] {
            if (job != job_)
                return;
            SetRate(loaderBaud_);
            // The single-stage start goes straight to the version dialogue at the loader's rate.
            state_ = State::Version;
        });
    }
    // Armed once per Begin with the full period; it then re-arms itself.
    WatchIdle(job_, cfg_.idleRestartMs);
}

void EmfBootLoader::WatchIdle(uint32_t job, uint32_t ms)
{
    Later(ms, [this, job] {
        if (job != job_ || state_ == State::Off || !line_)
            return;
        // Unsigned subtraction stays correct across a wrap of the line clock.
        const uint32_t idle = line_->Now() - lastHeard_;
        if (idle >= cfg_.idleRestartMs)
            RestartFirmware(false);
        else
            WatchIdle(job, cfg_.idleRestartMs - idle);
    });
}

void EmfBootLoader::WatchPacket(uint32_t job, uint32_t ms)
{
    Later(ms, [this, job] {
        if (job != job_ || state_ != State::Transfer || !line_)
            return;
        const uint32_t now = line_->Now();
        // Picks whichever of lastHeard_ and lastNak_ is more recent, comparing their ages from now
        // so that a clock wrap does not matter. A NAK therefore restarts the wait even when the
        // host is silent.
        const uint32_t last = now - lastHeard_ < now - lastNak_ ? lastHeard_ : lastNak_;
        const uint32_t quiet = now - last;
        if (quiet < cfg_.packetTimeoutMs) {
            WatchPacket(job, cfg_.packetTimeoutMs - quiet);
            return;
        }
        // Nothing complete came: ask for the packet again (a lost ACK or a
        // packet cut short), a few times.
        if (++watchNaks_ > kMaxWatchNaks)
            return;
        // Drops any half packet, so the resent packet is parsed from its SOH.
        packet_.clear();
        lastNak_ = now;
        ++refusals_;
        Reply(std::string(1, static_cast<char>(kNak)));
        WatchPacket(job, cfg_.packetTimeoutMs);
    });
}

void EmfBootLoader::RestartFirmware(bool newFirmware)
{
    state_ = State::Off;
    if (!instrument_)
        return;
    if (newFirmware && !cfg_.versionMarker.empty()) {
        // The new firmware's version text: behind the marker, one byte between.
        const std::string marker = cfg_.versionMarker;
        // The version search leaves out the trailer; an image shorter than the trailer gives empty
        // data.
        const size_t end = image_.size() >= kTrailer ? image_.size() - kTrailer : 0;
        const std::string data(image_.begin(), image_.begin() + static_cast<long>(end));
        const size_t at = data.find(marker);
        // There must be at least one byte after the marker and the gap byte; e.g. a 2-byte marker
        // at 10 puts the text at 13.
        if (at != std::string::npos && at + marker.size() + 1 < data.size()) {
            std::string text;
            // The text ends at a NUL, at the end of the data, or after 32 characters.
            for (size_t i = at + marker.size() + 1; i < data.size() && data[i] != '\0' && text.size() < 32; ++i)
                text += data[i];
            std::string& version = instrument_->personality().version;
            // A version of the form "meter,sensor" is updated in part. A.1250 replaces the text
            // before the comma and the other starts replace the text after it, e.g. "1.10,2.00"
            // through A.1255 with "2.01" gives "1.10,2.01".
            const size_t comma = version.find(',');
            const bool sensorPart = startCommand_.rfind("A.1250#", 0) != 0;
            if (comma == std::string::npos)
                version = text;
            else if (sensorPart)
                version = version.substr(0, comma) + "," + text;
            else
                version = text + version.substr(comma);
        }
    }
    SimInstrument& instrument = *instrument_;
    instrument.HandBack();
    if (newFirmware) {
        // The new firmware opens its update dialogue and prompts.
        const std::string start = instrument.personality().startCommand + "\r\n";
        // Feeds the start command as if the host had sent it, so the firmware opens its update
        // dialogue.
        instrument.OnReceive(reinterpret_cast<const uint8_t*>(start.data()), start.size());
    }
}

void EmfBootLoader::Receive(const uint8_t* data, size_t n)
{
    // An empty chunk does not count as being heard.
    if (!line_ || n == 0)
        return;
    lastHeard_ = line_->Now();
    switch (state_) {
    // Bytes in these states are ignored, but lastHeard_ above has already been refreshed.
    case State::Off:
    case State::FirstStageDown:
    case State::Silent:
        return;
    case State::Transfer:
        PacketBytes(data, n);
        return;
    case State::FirstStage:
    case State::Version:
        for (size_t i = 0; i < n; ++i)
            TextByte(data[i]);
        return;
    case State::Command:
    case State::Complete:
    case State::Reported:
        // The loop stops once 'u' switches to Transfer; the rest of that chunk is dropped rather
        // than parsed as packet bytes.
        for (size_t i = 0; i < n && state_ != State::Transfer; ++i)
            CommandByte(data[i]);
        return;
    }
}

void EmfBootLoader::TextByte(uint8_t b)
{
    // A line ends at LF, a trailing CR is removed, and empty lines are skipped.
    if (b == '\n') {
        std::string line = text_;
        text_.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            TextLine(line);
        return;
    }
    // A line longer than 256 bytes is thrown away and collecting starts again.
    if (text_.size() < 256)
        text_.push_back(static_cast<char>(b));
    else
        text_.clear();
}

void EmfBootLoader::TextLine(const std::string& line)
{
    // A prefix match, so the digit after '#' is ignored here; the rate still comes from the first
    // command through loaderBaud_.
    if (state_ == State::FirstStage && line.rfind("A.1250#", 0) == 0) {
        // The first stage starts the loader at the rate the first command asked for.
        state_ = State::FirstStageDown;
        Reply("A.1250\r\n", [this, job = job_] {
            if (job != job_)
                return;
            SetRate(loaderBaud_);
            state_ = State::Version;
        });
        return;
    }
    if (state_ == State::Version && line == "A.2051") {
        state_ = State::FirstStageDown;
        // Commands are accepted only after the version answer has been sent.
        Reply("I.251#" + cfg_.version + "\r\n", [this, job = job_] {
            if (job == job_)
                state_ = State::Command;
        });
        return;
    }
    Error("unexpected line \"" + line + "\"");
}

void EmfBootLoader::CommandByte(uint8_t b)
{
    // On new loaders, exactly kAccessText.size() bytes after the command byte are compared as a
    // whole; a mismatch drops the command and records an error.
    if (pendingCommand_) {
        tail_.push_back(static_cast<char>(b));
        if (tail_.size() < kAccessText.size())
            return;
        const uint8_t command = pendingCommand_;
        pendingCommand_ = 0;
        const bool right = tail_ == kAccessText;
        tail_.clear();
        if (right)
            RunCommand(command);
        else
            Error(std::string("command '") + static_cast<char>(command) + "' without its access text");
        return;
    }
    // Each state accepts one byte: 'u' in Command, 'c' in Complete, 'r' in Reported. Anything else
    // is recorded and ignored.
    const bool expected = (state_ == State::Command && b == 'u') || (state_ == State::Complete && b == 'c') ||
                          (state_ == State::Reported && b == 'r');
    if (!expected) {
        Error("unexpected byte 0x" + Hex(b, 2) + " while waiting for a command");
        return;
    }
    if (newLoader_) {
        pendingCommand_ = b;
        return;
    }
    RunCommand(b);
}

void EmfBootLoader::RunCommand(uint8_t b)
{
    if (b == 'u') {
        state_ = State::Transfer;
        // expected_ is a byte, so it wraps from 255 to 0 like the wire numbers, while nextIndex_
        // keeps counting up.
        expected_ = 1;
        nextIndex_ = 1;
        image_.clear();
        watchNaks_ = 0;
        // The packet watch counts from the 'C', as if it were a NAK.
        lastNak_ = line_->Now();
        Reply("C");
        WatchPacket(job_, cfg_.packetTimeoutMs);
    } else if (b == 'c') {
        state_ = State::Reported;
        // The checksum covers the image without its six trailer bytes.
        const size_t n = image_.size() >= kTrailer ? image_.size() - kTrailer : 0;
        uint16_t own = Crc(image_.data(), n);
        // The fault flips bits, so the reported value differs from the image's.
        if (faults.wrongChecksum)
            own ^= 0x0F0F;
        Reply("I.1205#" + Hex(own, 4) + "\r\n");
    } else if (b == 'r') {
        if (!trailerOk_) {
            // The state stays Reported, so the host may send 'r' again.
            Error("start refused: the image did not check out");
            return;
        }
        started_ = true;
        ++jobs_;
        state_ = State::Off;
        // The loader is already Off, so the line is deaf until RestartFirmware runs.
        Later(cfg_.bootMs, [this] { RestartFirmware(true); });
    }
}

void EmfBootLoader::PacketBytes(const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n && state_ == State::Transfer; ++i) {
        const uint8_t b = data[i];
        // Between packets only SOH or EOT start something; any other byte is logged and skipped.
        if (packet_.empty()) {
            if (b == kSoh)
                packet_.push_back(b);
            else if (b == kEot)
                EndOfTransmission();
            else
                Error("unexpected byte 0x" + Hex(b, 2) + " before a packet");
            continue;
        }
        packet_.push_back(b);
        // The frame length is fixed, so SOH or EOT bytes inside a frame are taken as data.
        if (packet_.size() == kFrame) {
            CheckPacket();
            packet_.clear();
        }
    }
}

void EmfBootLoader::CheckPacket()
{
    ++packets_;
    // The index is the packet's position in the image, not its wire number.
    const int index = nextIndex_;
    if (faults.silentAtPacket > 0 && index >= faults.silentAtPacket) {
        // Once silent, Receive drops everything and only the idle watch ends the job.
        state_ = State::Silent;
        return;
    }
    if (faults.corruptPacket == index && !corrupted_) {
        // Flips data byte 10 before the check, so the CRC fails and a NAK follows. corrupted_
        // limits this to once per job.
        packet_[3 + 10] ^= 0x5A; // line noise
        corrupted_ = true;
    }
    const uint8_t number = packet_[1];
    const bool framed = packet_[2] == static_cast<uint8_t>(0xFF - number);
    const uint16_t crc = Crc(packet_.data() + 3, kData);
    // The CRC follows the data, high byte first.
    const bool sound = framed && crc == ((packet_[3 + kData] << 8) | packet_[4 + kData]);
    auto refuse = [this] {
        ++refusals_;
        lastNak_ = line_->Now();
        Reply(std::string(1, static_cast<char>(kNak)));
    };
    if (!sound) {
        refuse();
        return;
    }
    if (number == expected_) {
        if (faults.nakPacket == index && (faults.nakTimes < 0 || naksGiven_ < faults.nakTimes)) {
            ++naksGiven_;
            refuse();
            return;
        }
        // A packet that would overflow capacity is refused and not stored.
        if (image_.size() + kData > cfg_.capacity) {
            Error("image area full at packet " + std::to_string(index));
            refuse();
            return;
        }
        image_.insert(image_.end(), packet_.begin() + 3, packet_.begin() + 3 + kData);
        ++expected_;
        ++nextIndex_;
        Reply(std::string(1, static_cast<char>(kAck)));
        return;
    }
    // A repeat of the last stored packet (the host missed its ACK) is acknowledged without being
    // stored. nextIndex_ > 1 ensures something was stored, and the cast handles the wrap, e.g.
    // expected 0 takes 255.
    if (nextIndex_ > 1 && number == static_cast<uint8_t>(expected_ - 1)) {
        Reply(std::string(1, static_cast<char>(kAck))); // a repeat of the last one: already stored
        return;
    }
    Error("packet number " + std::to_string(number) + " where " + std::to_string(expected_) + " was due");
    refuse();
}

void EmfBootLoader::EndOfTransmission()
{
    state_ = State::Complete;
    trailerOk_ = false;
    // The trailer must be the last six bytes, so no padding may follow it: 250 data bytes plus 6
    // make 256, two packets, with a length field of 250.
    if (image_.size() >= kData) {
        const size_t n = image_.size();
        const uint8_t* t = image_.data() + n - kTrailer;
        const uint32_t length = static_cast<uint32_t>(t[0]) | (static_cast<uint32_t>(t[1]) << 8) |
                                (static_cast<uint32_t>(t[2]) << 16) | (static_cast<uint32_t>(t[3]) << 24);
        const uint16_t crc = static_cast<uint16_t>(t[4] | (t[5] << 8));
        trailerOk_ = length == n - kTrailer && Crc(image_.data(), length) == crc;
    }
    if (!trailerOk_)
        Error("the trailer does not match the image");
    // EOT is always acknowledged; a bad trailer shows up later when 'r' is refused.
    Reply(std::string(1, static_cast<char>(kAck)));
}

} // namespace sim
