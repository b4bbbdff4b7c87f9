/*
 * Plays the instrument's WinCE side once an "A.1300#<rate>" has handed it the line. Bytes arrive
 * in OnReceive, and Feed splits them into text lines for HandleLine and "D.<n>,<check>#" blocks
 * for BlockDone; every reply goes out through the host SimInstrument. A file runs through
 * Announce, accepted blocks and then EndOfFile, which keeps it in the shared WinCeStore and may
 * also write it under saveDir. ArmWatch and Watch keep at most one timer on the line, which
 * recovers from a stalled block or a long quiet. "A.1600#" ends the part and gives the line, with
 * any bytes left in the buffer, back to the host.
 */
#include "sim/WinCeInstrument.h"

#include "sim/SimInstrument.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sim
{

namespace
{

constexpr uint32_t kMaxBlock = 2000;             // data bytes of one block at most
constexpr uint32_t kMaxFile = 64u * 1024 * 1024; // the instrument's storage for one file
// Once text_ holds 600 bytes, the next byte empties it, so noise without a newline never grows the
// buffer without bound.
constexpr size_t kMaxLine = 600;                 // a longer text line is noise
constexpr uint32_t kKnownRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Builds once, on first use, the table for an MSB-first CRC-8 with polynomial 0x1D; entry i is i
// shifted through eight steps, so each data byte costs one lookup.
const std::array<uint8_t, 256>& CrcTable()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = i;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80) ? ((r << 1) ^ 0x1D) & 0xFF : (r << 1) & 0xFF;
            t[i] = static_cast<uint8_t>(r);
        }
        return t;
    }();
    return table;
}

// Accepts only 1 to 10 decimal digits, with no sign or spaces, up to 0xFFFFFFFF: "4294967296"
// passes the length test but fails the range test, and "" or "12a" return false with out
// untouched.
bool ReadUnsigned(const std::string& text, uint32_t& out)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

bool WinCeRateKnown(uint32_t baud)
{
    for (uint32_t r : kKnownRates)
        if (r == baud)
            return true;
    return false;
}

uint8_t WinCeCheckCharacter(const std::string& bytes)
{
    const std::array<uint8_t, 256>& table = CrcTable();
    uint8_t crc = 0xFF;
    for (char c : bytes)
        crc = table[static_cast<uint8_t>(crc ^ static_cast<uint8_t>(c))];
    // The remap keeps the result off 0x00, '#', ',' and 'D', so 0x23 becomes 0x24; an empty block
    // folds no byte and returns 0xFF.
    switch (crc) {
    case 0x00:
        return 0x01;
    case 0x23: // '#'
    case 0x2C: // ','
    case 0x44: // 'D'
        return static_cast<uint8_t>(crc + 1);
    default:
        return crc;
    }
}

WinCeInstrument::WinCeInstrument(SimInstrument& host, WinCeStore& store, uint32_t enterBaud)
    : host_(host), store_(store), baseBaud_(host.personality().baud), enterBaud_(enterBaud)
{
}

void WinCeInstrument::Attach(platform::SimLineEnd* line)
{
    line_ = line;
    // The host consumed the "A.1300#" that created this device, so it is recorded here; clearing
    // enterBaud_ keeps a later Attach from switching the rate again.
    if (line_ && enterBaud_) {
        store_.lines.push_back("A.1300#" + std::to_string(enterBaud_));
        SwitchTo(enterBaud_);
        enterBaud_ = 0;
    }
}

void WinCeInstrument::OnReceive(const uint8_t* data, size_t n)
{
    // After the hand-back every byte belongs to the host; lastByteMs_ is the point from which
    // Watch measures quiet.
    if (handedBack_ || !line_)
        return;
    lastByteMs_ = line_->Now();
    for (size_t i = 0; i < n; ++i) {
        Feed(data[i]);
        // Bytes after the "A.1600#" line in the same chunk go straight to the host, and no watch
        // is armed.
        if (handedBack_) {
            // What follows the clock line is the instrument's again.
            if (i + 1 < n)
                host_.OnReceive(data + i + 1, n - i - 1);
            return;
        }
    }
    ArmWatch();
}

// Parses one byte at a time. "D." as the first two bytes of a line opens a block header; then come
// length digits, ',', one check byte and '#', followed by exactly the stated number of raw bytes,
// which may include CR or LF.
void WinCeInstrument::Feed(uint8_t b)
{
    switch (state_) {
    case State::Text:
        if (b == '\n') {
            std::string line = text_;
            text_.clear();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                HandleLine(line);
            return;
        }
        if (b == '.' && text_ == "D") {
            text_.clear();
            blockLength_ = 0;
            state_ = State::Length;
            return;
        }
        if (text_.size() < kMaxLine)
            text_.push_back(static_cast<char>(b));
        else
            text_.clear();
        return;
    case State::Length:
        // The limit is tested before each digit, so the length can overshoot to at most 20009, and
        // the comma test then fails. For example, "D.2001," ends in Discard, and a zero length is
        // refused too.
        if (b >= '0' && b <= '9' && blockLength_ <= kMaxBlock) {
            blockLength_ = blockLength_ * 10 + (b - '0');
        } else if (b == ',' && blockLength_ >= 1 && blockLength_ <= kMaxBlock) {
            state_ = State::Check;
        } else {
            state_ = State::Discard; // asked for again once the line is quiet
        }
        return;
    case State::Check:
        check_ = b;
        state_ = State::Hash;
        return;
    case State::Hash:
        if (b == '#') {
            block_.clear();
            state_ = State::Data;
        } else {
            state_ = State::Discard;
        }
        return;
    case State::Data:
        block_.push_back(static_cast<char>(b));
        if (block_.size() == blockLength_) {
            state_ = State::Text;
            BlockDone();
        }
        return;
    // Swallows everything until Watch sees blockGapMs of quiet and returns to Text.
    case State::Discard:
        return;
    }
}

void WinCeInstrument::Answer(const std::string& line)
{
    host_.SendLine(line);
}

// The device end takes the new rate at once, while the prompt is queued switchAnswerMs later;
// resetting lastByteMs_ starts the fallBackMs countdown in Watch.
void WinCeInstrument::SwitchTo(uint32_t baud)
{
    platform::SimLineSettings s = line_->DeviceSettings();
    s.baud = baud;
    line_->SetDeviceSettings(s);
    const std::string prompt = host_.personality().prompt;
    // Bytes still on their way keep the old rate; the answer comes once the
    // host has had time to follow.
    host_.SendBytes(prompt + "\r\n", store_.switchAnswerMs);
    // Falls back to its own rate when the host does not follow.
    lastByteMs_ = line_->Now();
    ArmWatch();
}

void WinCeInstrument::HandleLine(const std::string& line)
{
    store_.lines.push_back(line);
    const std::string prompt = host_.personality().prompt;
    if (line == "A.1000") {
        Answer(prompt);
    } else if (line.rfind("A.1300#", 0) == 0) {
        uint32_t baud = 0;
        if (!ReadUnsigned(line.substr(7), baud) || !WinCeRateKnown(baud))
            Answer("?");
        else
            SwitchTo(baud);
    } else if (line.rfind("A.1201#", 0) == 0 || line.rfind("A.1205#", 0) == 0) {
        // line[5] is '1' only for "A.1201#", so only that form can be skipped as an identical
        // copy; "A.1205#" always opens the file.
        Announce(line.substr(7), line[5] == '1');
    } else if (line == "A.1202") {
        EndOfFile();
    } else if (line == "A.1203") {
        open_ = false;
        Answer(prompt);
    } else if (line.rfind("A.1600#", 0) == 0) {
        // The new software takes over; it says so with a prompt.
        handedBack_ = true;
        // handedBack_ is already set, so the loop in OnReceive stops feeding and forwards the
        // remaining bytes.
        host_.HandBack();
        host_.SendLine(prompt);
    } else {
        Answer("?");
    }
}

void WinCeInstrument::Announce(const std::string& args, bool compareCopy)
{
    // Splits from the right so that a name may contain commas: "a,b.txt,123,456" gives name
    // "a,b.txt", date 123 and size 456. A leading or missing comma answers "?".
    const size_t second = args.rfind(',');
    const size_t first = second == std::string::npos || second == 0 ? std::string::npos : args.rfind(',', second - 1);
    WinCeFile f;
    if (first == std::string::npos || first == 0 || !ReadUnsigned(args.substr(first + 1, second - first - 1), f.date) ||
        !ReadUnsigned(args.substr(second + 1), f.size) || f.size > kMaxFile) {
        Answer("?");
        return;
    }
    f.name = args.substr(0, first);
    const auto held = store_.files.find(f.name);
    if (compareCopy && store_.skipSame && held != store_.files.end() && held->second.date == f.date &&
        held->second.size == f.size) {
        ++store_.skipped;
        open_ = false;
        Answer("I.260#");
        return;
    }
    // A new announcement replaces current_ even while a file is open, which drops the data already
    // collected.
    current_ = f;
    open_ = true;
    Answer(host_.personality().prompt);
}

void WinCeInstrument::EndOfFile()
{
    if (!open_) {
        Answer("?");
        return;
    }
    open_ = false;
    // The file is closed before any answer, so each outcome needs a new announcement. A name
    // completed twice appears twice in order, while files keeps only the latest.
    if (current_.data.size() != current_.size) {
        Answer("I.261#3"); // not what was announced: refused
        return;
    }
    if (!Saved(current_)) {
        Answer("I.261#4");
        return;
    }
    store_.files[current_.name] = current_;
    store_.order.push_back(current_.name);
    Answer(host_.personality().prompt);
}

void WinCeInstrument::BlockDone()
{
    if (!open_) {
        Answer("I.261#1"); // data without an announced file
        return;
    }
    // Fault numbers count accepted blocks over the store's life, so repeatBlock 3 means the third
    // accepted block of the session, not of the file. The silent block is dropped once with no
    // answer at all.
    const int number = store_.blocksAccepted + 1;
    if (number == store_.silentBlock && !store_.silenced) {
        store_.silenced = true;
        return;
    }
    if (number == store_.repeatBlock && store_.repeatsDone < store_.repeatTimes) {
        ++store_.repeatsDone;
        AskAgain();
        return;
    }
    if (WinCeCheckCharacter(block_) != check_) {
        ++store_.badBlocks;
        AskAgain();
        return;
    }
    // Data beyond the announced size refuses the block but leaves the file open; a short file is
    // caught only at "A.1202".
    if (current_.data.size() + block_.size() > current_.size) {
        Answer("I.261#3"); // more than announced
        return;
    }
    current_.data += block_;
    ++store_.blocksAccepted;
    Answer(host_.personality().prompt);
}

void WinCeInstrument::AskAgain()
{
    ++store_.repeatsAsked;
    Answer("I.261#2");
}

void WinCeInstrument::ArmWatch()
{
    if (watching_ || !line_)
        return;
    watching_ = true;
    // Arms one timer at a time: blockGapMs inside a block, fallBackMs otherwise. The weak pointer
    // drops the call once this device, and with it alive_, is gone.
    const uint32_t wait = state_ == State::Text ? store_.fallBackMs : store_.blockGapMs;
    line_->After(wait, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        watching_ = false;
        Watch();
    });
}

// Quiet on the line: an unfinished block is asked for again; after a long
// quiet a half text line is dropped and, at a changed rate, the instrument
// goes back to its own.
void WinCeInstrument::Watch()
{
    if (handedBack_ || !line_)
        return;
    const uint32_t quiet = line_->Now() - lastByteMs_;
    // A block with no byte for blockGapMs is abandoned, counted as bad and, if a file is open,
    // asked for again; a shorter quiet only re-arms.
    if (state_ != State::Text) {
        if (quiet < store_.blockGapMs) {
            ArmWatch();
            return;
        }
        state_ = State::Text;
        text_.clear();
        ++store_.badBlocks;
        if (open_)
            AskAgain();
    }
    const bool ownRate = line_->DeviceSettings().baud == baseBaud_;
    // With the defaults of 300 and 10000 ms at a changed rate, 4 s of quiet re-arms, while 10 s
    // drops any half line, closes the file and returns to baseBaud_ without an answer.
    if (quiet < store_.fallBackMs) {
        if (!ownRate || !text_.empty())
            ArmWatch();
        return;
    }
    // A long quiet ends a half line (noise) ...
    text_.clear();
    if (ownRate)
        return;
    // ... and, at a changed rate, the transfer: back to its own rate.
    open_ = false;
    platform::SimLineSettings s = line_->DeviceSettings();
    s.baud = baseBaud_;
    line_->SetDeviceSettings(s);
}

bool WinCeInstrument::Saved(const WinCeFile& f)
{
    // Without a saveDir the file counts as saved and nothing is written.
    if (store_.saveDir.empty())
        return true;
    std::filesystem::path rel;
    std::string part;
    // Splits at '\\' and '/', with a trailing separator added to flush the last part; empty and
    // "." parts are dropped and ".." refuses. For example, "\\Flash\\.\\app.exe" becomes
    // Flash/app.exe.
    for (char c : f.name + "\\") {
        if (c == '\\' || c == '/') {
            if (part == "..")
                return false;
            if (!part.empty() && part != ".")
                rel /= part;
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    // A name made only of separators gives no path, so EndOfFile answers "I.261#4". Directory
    // errors are ignored; only the stream state after the write decides.
    if (rel.empty())
        return false;
    const std::filesystem::path path = std::filesystem::path(store_.saveDir) / rel;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(f.data.data(), static_cast<std::streamsize>(f.data.size()));
    return static_cast<bool>(out);
}

void AddWinCe(SimInstrument& instrument, WinCeStore& store)
{
    // Registers one entry per known rate with promptFirst false, since the device sends its own
    // delayed prompt. The factory captures store by reference, so store must outlive every device
    // it makes.
    for (uint32_t rate : kKnownRates)
        instrument.AddEntryCommand(
            "A.1300#" + std::to_string(rate),
            [&store, rate](SimInstrument& host) { return std::make_unique<WinCeInstrument>(host, store, rate); },
            false);
}

} // namespace sim
