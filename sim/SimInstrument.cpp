#include "sim/SimInstrument.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim
{

namespace
{

constexpr size_t kMaxPending = 512; // a line longer than this is line noise

// Strips spaces and tabs at both ends, and also a trailing CR, so a file with CR LF endings parses
// the same as one with LF.
std::string Trim(const std::string& s)
{
    size_t a = 0;
    size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

bool StartsWith(const std::string& s, const char* prefix)
{
    // rfind from position 0 can only match at the start, so this tests the prefix without
    // searching the rest of s.
    return s.rfind(prefix, 0) == 0;
}

// Base 10 only, and the whole text must be one number: "12x" fails at *end. A negative value, an
// out-of-range value, or one strtol clamped fails the bounds check.
bool ParseUnsigned(const std::string& text, long lo, long hi, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

// Generation 2 keeps the base code. For base 23, generation 3 gives 2*100+3 = 203 and generation 4
// gives 2010+3 = 2013. Base 25 in generation 4 is 205 instead.
std::string AnswerLine(int generation, int base, const std::string& argument)
{
    int code = base;
    if (generation == 3)
        code = base / 10 * 100 + base % 10;
    else if (generation == 4)
        code = base == 25 ? 205 : 2010 + base % 10;
    return "I." + std::to_string(code) + "#" + argument;
}

// Two markers swap in other separator or end bytes, and every frame closes with byte 0x16 after
// its end byte.
std::string BootFrame(const std::string& marker, const std::string& text)
{
    char separator = 0x1D;
    char end = 0x0C;
    if (marker == "h11h") {
        separator = 0x1E;
        end = 0x0A;
    } else if (marker == "h,,h") {
        separator = 0x19;
    }
    return marker + separator + text + end + '\x16';
}

// Blank and # lines succeed without change. Every other line sets one field; a bad value returns
// false with error set and leaves that field as it was.
bool ParsePersonalityLine(const std::string& raw, Personality& p, std::string& error)
{
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#')
        return true;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        error = "no '=' in \"" + line + "\"";
        return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    long n = 0;
    if (key == "device")
        p.deviceNumber = value;
    else if (key == "pcb")
        p.pcbNumber = value;
    else if (key == "version")
        p.version = value;
    else if (key == "serial")
        p.serialNumber = value;
    else if (key == "kalmir")
        p.kalmirVersion = value;
    else if (key == "prompt")
        p.prompt = value;
    else if (key == "start")
        p.startCommand = value;
    else if (key == "generation") {
        if (!ParseUnsigned(value, 2, 4, n)) {
            error = "generation must be 2, 3 or 4, not \"" + value + "\"";
            return false;
        }
        p.generation = static_cast<int>(n);
    } else if (key == "baud") {
        if (!ParseUnsigned(value, 50, 4000000, n)) {
            error = "baud must be a rate such as 4800, not \"" + value + "\"";
            return false;
        }
        p.baud = static_cast<uint32_t>(n);
    } else if (key == "parity") {
        if (value.size() != 1 || std::string("NEOMS").find(value[0]) == std::string::npos) {
            error = "parity must be one of N, E, O, M, S, not \"" + value + "\"";
            return false;
        }
        p.parity = value[0];
    } else if (key == "delay") {
        if (!ParseUnsigned(value, 0, 60000, n)) {
            error = "delay must be milliseconds, not \"" + value + "\"";
            return false;
        }
        p.answerDelayMs = static_cast<uint32_t>(n);
    } else if (key == "prompts-only") {
        // Any value other than no or 0 turns the flag on, so yes, 1 or any other text counts as
        // true.
        p.promptsOnly = value != "no" && value != "0";
    } else if (key == "split") {
        p.splitLines = value != "no" && value != "0";
    } else if (key == "noise") {
        if (!ParseUnsigned(value, 0, 60000, n)) {
            error = "noise must be milliseconds between bursts, not \"" + value + "\"";
            return false;
        }
        p.noiseMs = static_cast<uint32_t>(n);
    } else if (key == "seed") {
        if (!ParseUnsigned(value, 0, 2147483647, n)) {
            error = "seed must be a number, not \"" + value + "\"";
            return false;
        }
        p.seed = static_cast<uint32_t>(n);
    } else if (key == "loader-ack") {
        // The value 90 stores the single byte 0x90, not the two characters.
        if (value == "Q")
            p.loaderAck = "Q";
        else if (value == "90")
            p.loaderAck = "\x90";
        else if (value.empty() || value == "none")
            p.loaderAck.clear();
        else {
            error = "loader-ack must be Q, 90 or none, not \"" + value + "\"";
            return false;
        }
    } else if (key == "serial-command") {
        p.answersSerialNumber = value != "no" && value != "0";
    } else if (key == "cue" || key == "cue-once") {
        // cue=A.1200 => I.920# | !
        const size_t arrow = value.find("=>");
        // Text before => is the command. After it, | separates reply lines and blank items are
        // dropped, so "A.1200 => I.920# | !" gives the lines I.920# and !.
        if (arrow == std::string::npos) {
            error = "a cue reads COMMAND => LINE | LINE, not \"" + value + "\"";
            return false;
        }
        Cue cue;
        // cue-once sets times to 1; a plain cue sets 0, which FireCue treats as unlimited.
        cue.times = key == "cue-once" ? 1 : 0;
        std::string rest = value.substr(arrow + 2);
        size_t start = 0;
        for (;;) {
            const size_t bar = rest.find('|', start);
            const std::string item =
                Trim(rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (!item.empty())
                cue.lines.push_back(item);
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        // A later cue for the same command replaces the earlier one.
        p.cues[Trim(value.substr(0, arrow))] = cue;
    } else {
        error = "unknown key \"" + key + "\"";
        return false;
    }
    return true;
}

// Stops at the first bad line and prefixes the error with the path and the line number, counted
// from 1. Fields set by earlier lines stay in p.
bool LoadPersonality(const std::string& path, Personality& p, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read personality file \"" + path + "\"";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!ParsePersonalityLine(line, p, error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

// A seed of 0 is taken as 1.
SimInstrument::SimInstrument(Personality p) : p_(std::move(p)), random_(p_.seed ? p_.seed : 1) {}

uint32_t SimInstrument::Random()
{
    // One linear congruential step; the state shifted right by 16 is returned, since the low bits
    // of such a step repeat quickly.
    random_ = random_ * 1103515245u + 12345u;
    return random_ >> 16;
}

// Each call sends 16 bytes drawn from the alphabet unless a guest owns the line, then schedules
// itself noiseMs later. Bursts repeat for as long as the instrument lives and has a line.
void SimInstrument::Noise()
{
    // Bytes rich in what a parser looks for, now and then a line end.
    static const char alphabet[] = "\r\nIABC.#$!?Q0123456789xh,\x90\x16\x1D\x0C";
    std::string burst;
    for (int i = 0; i < 16; ++i)
        burst.push_back(alphabet[Random() % (sizeof alphabet - 1)]);
    if (line_ && !guest_)
        line_->Send(reinterpret_cast<const uint8_t*>(burst.data()), burst.size());
    std::weak_ptr<bool> alive = alive_;
    if (line_)
        line_->After(p_.noiseMs, [this, alive] {
            if (alive.lock())
                Noise();
        });
}

SimInstrument::~SimInstrument() = default;

// Data bits are fixed at 8. This is called on attach and on hand-back, so the line returns to the
// instrument's own settings after a guest changed them.
void SimInstrument::ApplySettings()
{
    if (!line_)
        return;
    platform::SimLineSettings s;
    s.baud = p_.baud;
    s.parity = p_.parity;
    s.dataBits = 8;
    s.stopBits = p_.stopBits;
    line_->SetDeviceSettings(s);
}

// A guest present at attach gets the line instead of the instrument's settings being applied.
// noiseRunning_ keeps a second attach from starting a second noise chain.
void SimInstrument::Attach(platform::SimLineEnd* line)
{
    line_ = line;
    if (guest_)
        guest_->Attach(line);
    else
        ApplySettings();
    if (line_ && p_.noiseMs > 0 && !noiseRunning_) {
        noiseRunning_ = true;
        Noise();
    }
}

void SimInstrument::OnModemLines(bool dtr, bool rts)
{
    if (guest_)
        guest_->OnModemLines(dtr, rts);
}

// Registering the same command again replaces its entry.
void SimInstrument::AddEntryCommand(const std::string& command, DeviceFactory factory, bool promptFirst)
{
    entries_[command] = Entry{std::move(factory), promptFirst};
}

// The partial line and the update-dialogue flag are cleared. The guest is attached at once when
// there is a line, otherwise at the next Attach.
void SimInstrument::HandOver(std::unique_ptr<platform::SimDevice> device)
{
    guest_ = std::move(device);
    pending_.clear();
    session_ = false;
    if (line_ && guest_)
        guest_->Attach(line_);
}

void SimInstrument::HandBack()
{
    // The guest may be calling from inside its own OnReceive: keep it alive
    // until the next hand-over or the end of the instrument.
    retired_ = std::move(guest_);
    pending_.clear();
    session_ = false;
    ApplySettings();
}

// Every send goes through the line's After, even with delay 0, so the timing of each answer is
// left to the line's timer queue.
void SimInstrument::SendBytes(const std::string& bytes, uint32_t delayMs)
{
    if (!line_)
        return;
    // An answer still on its way when the instrument goes is dropped.
    std::weak_ptr<bool> alive = alive_;
    line_->After(delayMs, [this, alive, bytes] {
        if (alive.lock() && line_)
            line_->Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    });
}

// Every line is logged in sent_ and to OnLine before any byte leaves. When split, "!\r\n" (3
// bytes) starts with a piece of 1 to 3 bytes; each later piece is at most 4 bytes, never runs past
// the end, and leaves 5 to 24 ms after the one before.
void SimInstrument::SendLine(const std::string& line)
{
    sent_.push_back(line);
    if (OnLine)
        OnLine('S', line);
    const std::string bytes = line + "\r\n";
    if (!p_.splitLines) {
        SendBytes(bytes, p_.answerDelayMs);
        return;
    }
    // In pieces cut anywhere, each a few milliseconds after the one before,
    // so that the host reads them one by one.
    uint32_t delay = p_.answerDelayMs;
    for (size_t at = 0; at < bytes.size();) {
        const size_t piece = 1 + Random() % std::min<size_t>(bytes.size() - at, 4);
        SendBytes(bytes.substr(at, piece), delay);
        at += piece;
        delay += 5 + Random() % 20;
    }
}

void SimInstrument::OnReceive(const uint8_t* data, size_t n)
{
    if (guest_) {
        guest_->OnReceive(data, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(data[i]);
        // A non-empty loaderAck means the instrument sits in its loader. Each 0x80 byte is
        // answered with loaderAck, and every other byte is dropped without being buffered.
        if (!p_.loaderAck.empty()) {
            // In its loader: no command lines, only the sync byte counts.
            if (static_cast<uint8_t>(c) == 0x80)
                SendBytes(p_.loaderAck, p_.answerDelayMs);
            continue;
        }
        // Only CR LF ends a line; a bare LF is a byte of the line like any other.
        if (c == '\n' && !pending_.empty() && pending_.back() == '\r') {
            // The line is taken without its CR. An empty line reaches no handler unless
            // promptsOnly is set.
            std::string line = pending_;
            pending_.clear();
            line.pop_back();
            // promptsOnly records every line, empty ones too, answers it with the prompt, and
            // never runs HandleLine.
            if (p_.promptsOnly) {
                received_.push_back(
                    Heard{line, line_ ? line_->HostSettings().baud : 0, line_ ? line_->HostSettings().parity : 'N'});
                SendLine(p_.prompt);
                continue;
            }
            if (!line.empty())
                HandleLine(line);
            if (guest_) { // an entry command handed the line over
                // The rest of this buffer goes to the guest at once; otherwise it would be parsed
                // here as instrument lines.
                if (i + 1 < n)
                    guest_->OnReceive(data + i + 1, n - i - 1);
                return;
            }
        } else if (pending_.size() < kMaxPending) {
            // Bytes pile up to kMaxPending. The next byte that does not end a line then discards
            // the whole partial line along with itself.
            pending_.push_back(c);
        } else {
            pending_.clear(); // noise without an end
        }
    }
}

// times 0 fires every time; otherwise cueCount_ caps the firings. A cue-once fires on the first
// hearing, and later hearings fall through to the normal handling.
bool SimInstrument::FireCue(const std::string& command)
{
    const auto it = p_.cues.find(command);
    if (it == p_.cues.end())
        return false;
    int& count = cueCount_[command];
    if (it->second.times > 0 && count >= it->second.times)
        return false;
    ++count;
    for (const std::string& l : it->second.lines)
        SendLine(l);
    return true;
}

// Unknown commands get ? with known false. Codes pass through AnswerLine, so A.2001 in generation
// 3 gives I.201# followed by the version.
std::string SimInstrument::DefaultAnswer(const std::string& command, bool& known)
{
    known = true;
    if (command == "A.2003")
        return AnswerLine(p_.generation, 23, p_.pcbNumber);
    if (command == "A.2000")
        return AnswerLine(p_.generation, 20, p_.deviceNumber);
    if (command == "A.2001")
        return AnswerLine(p_.generation, 21, p_.version);
    // A.4001 and A.2100 fall through to ? when serial-command is off or the kalmir version is
    // empty.
    if (command == "A.4001" && p_.answersSerialNumber)
        return AnswerLine(p_.generation, 25, p_.serialNumber);
    if (command == "A.2100" && !p_.kalmirVersion.empty())
        return "I.2011#" + p_.kalmirVersion;
    // The sensor update it runs itself ends with its own report.
    if (command == "A.2005")
        return "I.31#";
    static const char* const prompted[] = {"A.1000", "A.1200", "A.1230", "A.1231",
                                           "A.1220", "A.1500", "A.1131", "A.1111"};
    for (const char* c : prompted)
        if (command == c)
            return p_.prompt;
    known = false;
    return "?";
}

// Clock lines, U.606 and cues are handled before the session check, so they work outside the
// update dialogue. A.1111 and A.1121 pass that check too, and both end the session.
void SimInstrument::HandleLine(const std::string& line)
{
    received_.push_back(
        Heard{line, line_ ? line_->HostSettings().baud : 0, line_ ? line_->HostSettings().parity : 'N'});
    if (OnLine)
        OnLine('R', line);

    // A.1600# lines are stored in clockLines_ and get no reply.
    if (StartsWith(line, "A.1600#")) {
        clockLines_.push_back(line);
        return;
    }
    if (line == "U.606") {
        session_ = false;
        return;
    }
    if (FireCue(line))
        return;

    if (line == p_.startCommand) {
        session_ = true;
        SendLine(p_.prompt);
        return;
    }
    const bool leave = line == "A.1111" || line == "A.1121";
    if (!session_ && !leave)
        return; // outside the update dialogue only the start command counts

    const auto entry = entries_.find(line);
    if (entry != entries_.end()) {
        // Copied so the entry stays usable even if the factory or the hand-over changes entries_.
        Entry e = entry->second;
        if (e.promptFirst) {
            // Logged by hand because this prompt bypasses SendLine, whose timer-queued send could
            // leave only after the guest had changed the line settings.
            sent_.push_back(p_.prompt);
            if (OnLine)
                OnLine('S', p_.prompt);
        }
        const std::string promptBytes = e.promptFirst ? p_.prompt + "\r\n" : std::string();
        // Hand over now so that the bytes that follow reach the guest; the
        // prompt still leaves at the instrument's settings.
        if (!promptBytes.empty() && line_)
            line_->Send(reinterpret_cast<const uint8_t*>(promptBytes.data()), promptBytes.size());
        HandOver(e.factory(*this));
        return;
    }

    // Only reached inside the dialogue. Pressure lines are stored and answered with the prompt.
    if (StartsWith(line, "A.6162#")) {
        pressureLines_.push_back(line);
        SendLine(p_.prompt);
        return;
    }
    if (line == "A.1121") {
        session_ = false; // leaves its update dialogue without a word
        return;
    }
    // A.1111 gets the prompt from DefaultAnswer and then ends the session.
    bool known = false;
    const std::string answer = DefaultAnswer(line, known);
    if (leave)
        session_ = false;
    SendLine(answer);
}

// The lines come in arrival order, including those heard in prompts-only mode.
std::vector<std::string> SimInstrument::Commands() const
{
    std::vector<std::string> out;
    for (const Heard& h : received_)
        out.push_back(h.line);
    return out;
}

ProbeResponder::ProbeResponder(platform::SimLineSettings settings, std::map<std::string, std::string> replies)
    : settings_(settings), replies_(std::move(replies))
{
}

// Applies its fixed settings on attach and never restores any others.
void ProbeResponder::Attach(platform::SimLineEnd* line)
{
    line_ = line;
    if (line_)
        line_->SetDeviceSettings(settings_);
}

// Searches from scanned_ for the earliest occurrence of any key; on a tie the key first in map
// order wins. scanned_ then moves past the match, so each occurrence is answered once and
// overlapping ones are skipped. A key split across reads still matches because heard_ keeps all
// input.
void ProbeResponder::OnReceive(const uint8_t* data, size_t n)
{
    heard_.append(reinterpret_cast<const char*>(data), n);
    for (;;) {
        size_t best = std::string::npos;
        const std::pair<const std::string, std::string>* hit = nullptr;
        for (const auto& r : replies_) {
            const size_t at = heard_.find(r.first, scanned_);
            if (at != std::string::npos && at < best) {
                best = at;
                hit = &r;
            }
        }
        if (!hit)
            return;
        scanned_ = best + hit->first.size();
        const std::string reply = hit->second;
        if (line_)
            line_->After(20, [this, alive = std::weak_ptr<bool>(alive_), reply] {
                if (alive.lock())
                    line_->Send(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
            });
    }
}

} // namespace sim
