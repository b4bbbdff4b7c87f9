/*
 * Turns the serial bytes into CR LF lines and sends each line to the firmware or the loader
 * handler, chosen by the state. Every answer is a send scheduled on the line with After(); the
 * send captures the line settings and a weak_ptr to the alive_ flag, so PowerCycle or the
 * destructor can cancel it. In the loader, data lines are checked and appended to received_. The
 * end line then checks the whole of received_, and "A.1263" copies it into image_. AddEfmReceiver
 * hands the line to the receiver through Entry, and OnRestart later hands the line back to the
 * instrument.
 */
#include "sim/EfmReceiver.h"

#include "sim/SimInstrument.h"

#include <cstdlib>

namespace sim
{

namespace
{

// At most 7 + 4 + 6 + 256 = 273 characters, so 600 only stops input that never reaches CR LF.
constexpr size_t kMaxLine = 600; // a data line has at most 7 + 4 + 6 + 256 characters
// Also gives the announcement rule below: n plus the six reserved bytes must be a multiple of 128.
constexpr int kLineMax = 128;    // bytes in one data line
constexpr uint32_t kLoaderBaud = 9600;

// CRC-CCITT, start 0, not reflected; the nibble-wise form.
uint16_t Crc(const uint8_t* p, size_t n)
{
    // Starting at 0, an empty input gives 0.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = static_cast<uint8_t>((crc >> 8) ^ p[i]);
        x ^= static_cast<uint8_t>(x >> 4);
        crc = static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
    }
    return crc;
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    // An empty prefix never matches, so an empty silentFrom never silences the receiver.
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

// A decimal number without sign or blanks.
bool Decimal(const std::string& s, unsigned long long& out)
{
    // With at most 12 digits the value stays below 10^12, so out cannot overflow. An empty string
    // is refused.
    if (s.empty() || s.size() > 12)
        return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// Fields separated by commas.
std::vector<std::string> Split(const std::string& s)
{
    // Starts with one empty field: "" gives one field, and "a,,b" gives three with an empty middle
    // one.
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

int Upper(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is refused as well
}

uint32_t RateOf(int code)
{
    // Only codes 3 and 7 are known. 0 marks any other code, which SwitchBaud answers with "?".
    switch (code) {
    case 3:
        return 9600;
    case 7:
        return 115200;
    default:
        return 0;
    }
}

// The device that SimInstrument hands the line to: passes everything on.
class Entry : public platform::SimDevice
{
  public:
    // Holds a reference only, so the receiver must outlive every Entry.
    explicit Entry(EfmReceiver& receiver) : receiver_(receiver) {}
    void Attach(platform::SimLineEnd* line) override { receiver_.Attach(line); }
    void OnReceive(const uint8_t* data, size_t n) override { receiver_.OnReceive(data, n); }

  private:
    EfmReceiver& receiver_;
};

} // namespace

EfmReceiver::EfmReceiver() = default;

EfmReceiver::EfmReceiver(Config config) : cfg_(std::move(config)) {}

// Scheduled answers and restarts check this flag through their weak_ptr, so none of them runs on a
// destroyed receiver.
EfmReceiver::~EfmReceiver()
{
    *alive_ = false;
}

platform::SimLineSettings EfmReceiver::Settings(uint32_t baud) const
{
    // Every rate the receiver sets itself uses no parity, 8 data bits and 2 stop bits. Only
    // cfg_.firmware can differ.
    return {baud, 'N', 8, 2};
}

uint32_t EfmReceiver::Baud() const
{
    // Reports 0 while no line is attached.
    return line_ ? line_->DeviceSettings().baud : 0;
}

void EfmReceiver::Attach(platform::SimLineEnd* line)
{
    line_ = line;
    // Unlike PowerCycle, this keeps announced_, received_ and the line counters.
    state_ = State::Firmware;
    text_.clear();
    silent_ = false;
    if (line_)
        line_->SetDeviceSettings(cfg_.firmware);
}

void EfmReceiver::PowerCycle()
{
    // Answers and the restart still on their way die with the power.
    *alive_ = false;
    // A new flag is needed: sends already scheduled still hold the old flag, now false, while
    // later ones see this true one.
    alive_ = std::make_shared<bool>(true);
    state_ = State::Firmware;
    text_.clear();
    silent_ = false;
    // image_, written_ and the counters are kept, so an image written by "A.1263" survives the
    // power cycle.
    announced_ = 0;
    received_.clear();
    checked_ = false;
    lineNumber_ = 0;
    repeatsOfLine_ = 0;
    if (line_)
        line_->SetDeviceSettings(cfg_.firmware);
}

void EfmReceiver::OnReceive(const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(data[i]);
        // A line ends only at CR LF. A lone LF stays in the text, and the CR is removed.
        if (c == '\n' && !text_.empty() && text_.back() == '\r') {
            text_.pop_back();
            std::string line;
            // The swap empties text_ before Line runs.
            line.swap(text_);
            Line(line);
        } else if (text_.size() < kMaxLine) {
            text_ += c;
        } else {
            // The byte that finds the buffer full is dropped with it.
            text_.clear(); // noise without an end
        }
    }
}

void EfmReceiver::AnswerAt(const std::string& text, uint32_t delayMs, const platform::SimLineSettings& settings)
{
    if (!line_)
        return;
    std::weak_ptr<bool> alive = alive_;
    platform::SimLineEnd* line = line_;
    // The send goes out even if line_ has changed by then; only the alive flag can stop it.
    const std::string bytes = text + "\r\n";
    line_->After(delayMs, [alive, line, bytes, settings] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        // The settings are applied when the send happens, so the answer goes out at the settings
        // captured when it was scheduled, even if the rate changed in between.
        line->SetDeviceSettings(settings);
        line->Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    });
}

void EfmReceiver::Answer(const std::string& text, uint32_t delayMs)
{
    // Captures the settings in use now, so a rate change after this call does not affect this
    // answer.
    if (line_)
        AnswerAt(text, delayMs, line_->DeviceSettings());
}

void EfmReceiver::Line(const std::string& line)
{
    // Lines are recorded and reported before the silence check, so even ignored commands show in
    // the transcript.
    commands_.push_back(line);
    if (OnLine)
        OnLine(line);
    // Once set, silence lasts until Attach or PowerCycle.
    if (StartsWith(line, cfg_.silentFrom))
        silent_ = true;
    if (silent_)
        return;
    // The Done state also goes to FirmwareLine, which then accepts only "A.1301#3".
    if (state_ == State::Loader)
        LoaderLine(line);
    else
        FirmwareLine(line);
}

void EfmReceiver::SwitchBaud(int code, bool thenRestart)
{
    const uint32_t baud = RateOf(code);
    if (!baud) {
        Answer("?", cfg_.answerDelayMs);
        return;
    }
    // The switch comes at once; the prompt after the host has had time for its own.
    line_->SetDeviceSettings(Settings(baud));
    AnswerAt(cfg_.prompt, cfg_.baudSwitchMs, Settings(baud));
    if (!thenRestart)
        return;
    // Counts the job when the restart is scheduled, not when it fires.
    ++jobs_;
    std::weak_ptr<bool> alive = alive_;
    // Captures this, but the alive check stops the restart after PowerCycle or destruction.
    line_->After(cfg_.baudSwitchMs + cfg_.restartMs, [this, alive] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        state_ = State::Firmware;
        if (OnRestart)
            OnRestart(*this);
    });
}

void EfmReceiver::FirmwareLine(const std::string& line)
{
    if (state_ == State::Done) {
        // The loader is finished: the baud command with code 3 restarts the firmware.
        if (line == "A.1301#3")
            SwitchBaud(3, true);
        else
            Answer("?", cfg_.answerDelayMs);
        return;
    }
    // Both entry and status commands get only the prompt.
    if (line == "A.5004" || line == "A.1000") {
        Answer(cfg_.prompt, cfg_.answerDelayMs);
    } else if (StartsWith(line, "A.1301#")) {
        unsigned long long code = 0;
        // "A.1301#7" switches to 115200. "A.1301#9" or "A.1301#x" passes 0 or -1 to SwitchBaud,
        // which answers "?".
        SwitchBaud(Decimal(line.substr(7), code) && code < 100 ? static_cast<int>(code) : -1, false);
    } else if (line == "A.9000") {
        // The firmware hands over to its loader, which listens at 9600 baud.
        state_ = State::Loader;
        // Each loader start begins a new job with empty data and no checked end line.
        announced_ = 0;
        received_.clear();
        checked_ = false;
        written_ = false;
        lineNumber_ = 0;
        repeatsOfLine_ = 0;
        Answer("I.264#" + cfg_.loaderName, cfg_.loaderStartMs);
        std::weak_ptr<bool> alive = alive_;
        platform::SimLineEnd* l = line_;
        const platform::SimLineSettings loader = Settings(kLoaderBaud);
        // Both are scheduled with the same delay; the answer was scheduled first with the firmware
        // settings.
        line_->After(cfg_.loaderStartMs, [alive, l, loader] {
            if (auto a = alive.lock(); a && *a)
                l->SetDeviceSettings(loader); // the answer on its way keeps its rate
        });
    } else {
        Answer("?", cfg_.answerDelayMs);
    }
}

void EfmReceiver::LoaderLine(const std::string& line)
{
    if (line == "A.1000") {
        Answer("I.35", cfg_.answerDelayMs);
    } else if (StartsWith(line, "A.1260#")) {
        // "...of!<n> bytes,<loader>": whole lines less the six reserved bytes.
        const size_t of = line.find("of!");
        // " bytes" is searched only after "of!", so an earlier " bytes" is not mistaken for it.
        const size_t bytes = line.find(" bytes", of == std::string::npos ? 0 : of);
        unsigned long long n = 0;
        // Example: n = 250 gives 256 = 2 × 128, so it is accepted. n = 251 is answered with
        // "I.263#1".
        if (of == std::string::npos || bytes == std::string::npos || !Decimal(line.substr(of + 3, bytes - of - 3), n) ||
            n == 0 || n > cfg_.capacity || (n + 6) % kLineMax != 0) {
            Answer("I.263#1", cfg_.answerDelayMs);
            return;
        }
        announced_ = static_cast<size_t>(n);
        // A second announcement drops whatever was received before it.
        received_.clear();
        lineNumber_ = 0;
        repeatsOfLine_ = 0;
        Answer(cfg_.prompt, cfg_.answerDelayMs);
    } else if (StartsWith(line, "A.1261#")) {
        TakeDataLine(line.substr(7));
    } else if (StartsWith(line, "A.1262#")) {
        TakeEndLine(line.substr(7));
    } else if (line == "A.1263") {
        // "A.1263" needs a matching end line first.
        if (!checked_) {
            Answer("I.263#3", cfg_.answerDelayMs);
            return;
        }
        image_ = received_;
        written_ = true;
        if (OnImage)
            OnImage(image_);
        // From here on only "A.1301#3" is accepted, which schedules the restart.
        state_ = State::Done;
        Answer(cfg_.prompt, cfg_.answerDelayMs);
    } else {
        Answer("?", cfg_.answerDelayMs);
    }
}

void EfmReceiver::TakeDataLine(const std::string& args)
{
    // The 1-based number of the line now expected. Repeated lines do not advance it.
    const int number = lineNumber_ + 1;
    // Once a line reaches silentLine, the receiver stays silent for every later command as well.
    if (cfg_.silentLine > 0 && number >= cfg_.silentLine) {
        silent_ = true;
        return;
    }
    // repeatTimes of -1 refuses this line forever. Otherwise it is refused repeatTimes times, then
    // accepted.
    if (cfg_.repeatLine == number && (cfg_.repeatTimes < 0 || repeatsOfLine_ < cfg_.repeatTimes)) {
        ++repeatsOfLine_;
        ++repeats_;
        Answer("I.263#2", cfg_.answerDelayMs);
        return;
    }
    const std::vector<std::string> f = Split(args);
    unsigned long long len = 0, crc = 0;
    // The length must be 1 to 128, the hex text exactly two digits per byte, and the data must not
    // go past the announced total.
    bool good = announced_ > 0 && f.size() == 3 && Decimal(f[0], len) && Decimal(f[1], crc) && len >= 1 &&
                len <= kLineMax && f[2].size() == 2 * len && received_.size() + len <= announced_;
    std::vector<uint8_t> bytes;
    // Stops at the first bad digit; good then sends the line to the repeat answer.
    for (size_t i = 0; good && i < f[2].size(); i += 2) {
        const int hi = Upper(f[2][i]);
        const int lo = Upper(f[2][i + 1]);
        good = hi >= 0 && lo >= 0;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    // The CRC field is decimal, compared with the CRC of the decoded bytes.
    if (!good || Crc(bytes.data(), bytes.size()) != crc) {
        ++repeats_;
        Answer("I.263#2", cfg_.answerDelayMs);
        return;
    }
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    ++lineNumber_;
    ++dataLines_;
    repeatsOfLine_ = 0;
    Answer(cfg_.prompt, cfg_.answerDelayMs);
}

void EfmReceiver::TakeEndLine(const std::string& args)
{
    const std::vector<std::string> f = Split(args);
    unsigned long long total = 0, crc = 0, stamp = 0;
    // Needs all four fields, the literal "QK47", and both the total and the CRC of received_ must
    // match the announcement.
    const bool good = f.size() == 4 && f[0] == "QK47" && Decimal(f[1], total) && Decimal(f[2], crc) &&
                      Decimal(f[3], stamp) && total == announced_ && received_.size() == announced_ &&
                      crc == Crc(received_.data(), received_.size());
    // refuseChecksum makes even a matching end line fail.
    checked_ = good && !cfg_.refuseChecksum;
    if (!checked_) {
        Answer("I.263#3", cfg_.answerDelayMs);
        return;
    }
    // The stamp is kept only after a good end line, cut to 32 bits.
    timeStamp_ = static_cast<uint32_t>(stamp);
    Answer(cfg_.prompt, cfg_.answerDelayMs);
}

void AddEfmReceiver(SimInstrument& instrument, EfmReceiver& receiver)
{
    instrument.AddEntryCommand(
        "A.5004",
        [&receiver](SimInstrument& host) -> std::unique_ptr<platform::SimDevice> {
            const Personality& p = host.personality();
            // At entry the receiver copies the host's current rate, parity and stop bits, with 8
            // data bits.
            receiver.config().firmware = platform::SimLineSettings{p.baud, p.parity, 8, p.stopBits};
            receiver.OnRestart = [&host](EfmReceiver& r) {
                Personality& q = host.personality();
                q.baud = 9600; // the rate the last baud command set
                q.parity = 'N';
                const std::string& marker = r.config().versionMarker;
                const std::vector<uint8_t>& image = r.Image();
                if (!marker.empty()) {
                    const std::string bytes(image.begin(), image.end());
                    const size_t at = bytes.find(marker);
                    if (at != std::string::npos) {
                        std::string version;
                        // The version starts one byte after the marker. It ends at NUL, 0xFF, the
                        // image end or 32 characters.
                        for (size_t k = at + marker.size() + 1;
                             k < bytes.size() && bytes[k] != '\0' && bytes[k] != '\xFF' && version.size() < 32; ++k)
                            version += bytes[k];
                        if (!version.empty())
                            q.version = version;
                    }
                }
                // The line is handed back first, so the host itself receives the start command fed
                // below.
                host.HandBack();
                // The new firmware opens its update dialogue and prompts.
                const std::string start = q.startCommand + "\r\n";
                host.OnReceive(reinterpret_cast<const uint8_t*>(start.data()), start.size());
            };
            return std::make_unique<Entry>(receiver);
        },
        true);
}

} // namespace sim
