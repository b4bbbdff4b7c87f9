/*
 * Plays the Basic-Loader at the far end of a simulated line. Attach resets the shared state,
 * prints the prompts and, after the erase delay, clears the chosen window and moves to Waiting.
 * OnReceive cuts the bytes into lines, Line gates them on the phase and the injected defect, and
 * Take checks and stores each record. The first refusal moves to Refused and an end record to
 * Done; after either, no line is taken.
 */
#include "sim/BasicLoaderTerminal.h"

namespace sim
{

namespace
{

// Gives the value of one hex digit in either case; any other character gives -1, which Take turns
// into a refusal.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Address bytes of each record type; -1 for a type that does not exist.
int AddressBytes(char type)
{
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return -1;
    }
}

} // namespace

BasicLoaderTerminal::BasicLoaderTerminal(BasicLoaderConfig config, std::shared_ptr<BasicLoaderState> state)
    : config_(std::move(config)), state_(std::move(state))
{
}

// Nothing is queued without a line or when the config is silent. The callback holds only a weak
// pointer to alive_, so a message that falls due after its terminal is gone is dropped instead of
// touching this.
void BasicLoaderTerminal::Print(const std::string& text, uint32_t delayMs)
{
    if (!line_ || config_.silent)
        return;
    line_->After(delayMs, [this, alive = std::weak_ptr<bool>(alive_), text] {
        if (alive.lock() && line_)
            line_->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    });
}

void BasicLoaderTerminal::Attach(platform::SimLineEnd* line)
{
    line_ = line;
    if (!line_)
        return;
    line_->SetDeviceSettings(platform::SimLineSettings{19200, 'N', 8, 1});
    // Every hand-over counts as a new run and resets the counters and flags, while flash and
    // bytesReceived carry over.
    ++state_->runs;
    state_->programmed = false;
    state_->defect = false;
    state_->defectReason.clear();
    state_->records = 0;
    state_->dataRecords = 0;
    phase_ = Phase::Starting;
    // Segment '0' selects the high window and prints Seg=0 and flash (1); any other character
    // prints Seg=1 and flash (2).
    const bool high = config_.segment == '0';
    const std::string n = high ? "1" : "2";
    Print("\r\nBasic-Loader / " + config_.version + "\r\nReady PC ?  Seg=" + std::string(1, high ? '0' : '1') +
              "\r\nErasing Flash-Memory (" + n + ") !\r\n",
          config_.startMs);
    // The segment is erased before the loader asks for records.
    line_->After(config_.startMs + config_.eraseMs, [this, alive = std::weak_ptr<bool>(alive_), high] {
        if (!alive.lock())
            return;
        const uint32_t base = high ? config_.highBase : config_.lowBase;
        const uint32_t size = high ? config_.highSize : config_.lowSize;
        auto& flash = state_->flash;
        // Dropping the window's keys makes those addresses read 0xFF again. With the high defaults
        // this removes 0x80000 up to 0xFFFFF, and the erased prompt comes 300 + 800 = 1100 ms
        // after the hand-over.
        flash.erase(flash.lower_bound(base), flash.lower_bound(base + size));
        phase_ = Phase::Waiting;
        Print("Flash-Memory erased !\r\nWaiting for S-Record !\r\n", 0);
    });
}

void BasicLoaderTerminal::OnReceive(const uint8_t* data, size_t n)
{
    state_->bytesReceived += n;
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(data[i]);
        // CR and LF both end a line, so the empty line between them is skipped. Bytes beyond
        // kMaxLine are dropped and the line goes on as kMaxLine + 1 question marks, so that Take
        // refuses it as too long.
        if (c == '\r' || c == '\n') {
            if (!pending_.empty() || overlong_)
                Line(overlong_ ? std::string(kMaxLine + 1, '?') : pending_);
            pending_.clear();
            overlong_ = false;
        } else if (pending_.size() < kMaxLine) {
            pending_.push_back(c);
        } else {
            overlong_ = true;
        }
    }
}

void BasicLoaderTerminal::Line(const std::string& line)
{
    if (phase_ != Phase::Waiting)
        return; // before the prompt, after the end or after a defect: not taken
    bool end = false;
    std::string why;
    // The defect hits the record that would become number defectAtRecord: with 3, the third line
    // is refused whatever it holds.
    if (config_.defectAtRecord > 0 && state_->records + 1 == config_.defectAtRecord) {
        Refuse("defect injected at record " + std::to_string(config_.defectAtRecord));
        return;
    }
    if (!Take(line, end, why)) {
        Refuse(why);
        return;
    }
    ++state_->records;
    if (end) {
        phase_ = Phase::Done;
        state_->programmed = true;
        Print(config_.segment == '0' ? "Flash-Memory (1) programmed !\r\n" : "Flash-Memory (2) programmed !\r\n",
              config_.programMs);
    }
}

void BasicLoaderTerminal::Refuse(const std::string& why)
{
    phase_ = Phase::Refused;
    state_->defect = true;
    state_->defectReason = why;
    Print("S-Record defect!\r\n", 20);
}

bool BasicLoaderTerminal::Take(const std::string& line, bool& end, std::string& why)
{
    if (line.size() > kMaxLine) {
        why = "line too long";
        return false;
    }
    if (line.size() < 4 || line[0] != 'S') {
        why = "not a record: \"" + line.substr(0, 20) + "\"";
        return false;
    }
    const int addressBytes = AddressBytes(line[1]);
    if (addressBytes < 0 || line[1] == '4') {
        why = std::string("unknown record type S") + line[1];
        return false;
    }
    // After S and the type the digits come in pairs, so a line of odd length cannot split into
    // bytes.
    if (line.size() % 2) {
        why = "odd number of hex digits";
        return false;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int hi = HexValue(line[i]);
        const int lo = HexValue(line[i + 1]);
        if (hi < 0 || lo < 0) {
            why = "not a hex digit";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    const size_t count = bytes[0];
    // The count covers the address, data and checksum bytes, so it must match the bytes after it
    // and leave room at least for the address and the checksum.
    if (count + 1 != bytes.size() || count < static_cast<size_t>(addressBytes) + 1) {
        why = "byte count does not match the record";
        return false;
    }
    // All bytes from the count to the checksum must add up to 0xFF modulo 256: S1030000FC gives 03
    // + 00 + 00 + FC = FF.
    unsigned sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        sum += bytes[i];
    if ((sum & 0xFF) != 0xFF) {
        why = "checksum wrong";
        return false;
    }
    uint32_t address = 0;
    for (int i = 0; i < addressBytes; ++i)
        address = address << 8 | bytes[1 + static_cast<size_t>(i)];
    const char type = line[1];
    const size_t dataBytes = count - static_cast<size_t>(addressBytes) - 1;
    // The format's rules for the records that store nothing: a data record
    // whose type letter was hit on the line must not pass as one of them.
    if (type == '0') {
        if (state_->records > 0) {
            why = "header record after the first record";
            return false;
        }
        return true;
    }
    if (type >= '5' && dataBytes > 0) {
        why = std::string("S") + type + " record with data";
        return false;
    }
    // S5 and S6 carry the number of data records so far in their address field.
    if (type == '5' || type == '6') {
        if (address != static_cast<uint32_t>(state_->dataRecords)) {
            why = "record count " + std::to_string(address) + " where " + std::to_string(state_->dataRecords) +
                  " data records came";
            return false;
        }
        return true;
    }
    if (type == '7' || type == '8' || type == '9') {
        end = true;
        return true;
    }
    const bool high = config_.segment == '0';
    const uint32_t base = high ? config_.highBase : config_.lowBase;
    const uint32_t size = high ? config_.highSize : config_.lowSize;
    // The sum is taken in 64 bits so that an address near the top cannot wrap; the last byte must
    // lie below base + size.
    if (address < base || static_cast<uint64_t>(address) + dataBytes > static_cast<uint64_t>(base) + size) {
        why = "address outside the segment";
        return false;
    }
    for (size_t i = 0; i < dataBytes; ++i) {
        const uint8_t want = bytes[1 + static_cast<size_t>(addressBytes) + i];
        const uint32_t a = address + static_cast<uint32_t>(i);
        // Flash bits only go from 1 to 0 until the next erase.
        const uint8_t now = state_->Get(a) & want;
        // A byte holding 0xF0 cannot take 0x0F, because 0xF0 & 0x0F = 0x00. All bytes are checked
        // before any is written, so a refused record leaves the flash as it was.
        if (now != want) {
            why = "flash byte already programmed";
            return false;
        }
    }
    for (size_t i = 0; i < dataBytes; ++i)
        state_->flash[address + static_cast<uint32_t>(i)] = bytes[1 + static_cast<size_t>(addressBytes) + i];
    // Only S1, S2 and S3 reach here, so a later S5 or S6 is compared with this count.
    ++state_->dataRecords;
    return true;
}

void AddBasicLoader(SimInstrument& instrument, const BasicLoaderConfig& config, std::shared_ptr<BasicLoaderState> state)
{
    Cue cue;
    // A.2005 gets I.208# with the segment and then the prompt. A.1220 builds a new terminal for
    // each hand-over, and all of them share one state.
    cue.lines = {"I.208#" + std::string(1, config.segment), instrument.personality().prompt};
    instrument.personality().cues["A.2005"] = cue;
    instrument.AddEntryCommand(
        "A.1220",
        [config, state](SimInstrument&) -> std::unique_ptr<platform::SimDevice> {
            return std::make_unique<BasicLoaderTerminal>(config, state);
        },
        false);
}

} // namespace sim
