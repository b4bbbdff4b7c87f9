#include "sim/BslRom.h"

namespace sim
{

namespace
{

constexpr uint8_t kAck = 0x90;
constexpr uint8_t kNak = 0xA0;
constexpr uint32_t kVersionBlock = 0x0FF0;
constexpr uint16_t kRestart = 0x0C22;
constexpr uint32_t kFrameGapMs = 20; // longer than a byte at 9600 baud

uint16_t FrameChecksum(const uint8_t* f, size_t l1)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < (l1 + 4) / 2; ++i)
        sum ^= static_cast<uint16_t>(f[2 * i] | (f[2 * i + 1] << 8));
    return static_cast<uint16_t>(~sum);
}

// DCO and basic-clock settings (AL, AH) the loader of each family needs for
// 9600, 19200 and 38400 baud; other values leave the chip at a wrong rate.
uint16_t ClockWord(uint16_t chipId, uint8_t rate)
{
    static const uint16_t kF1[3] = {0x8580, 0x86E0, 0x87E0};
    static const uint16_t kF2[3] = {0x8580, 0x8B00, 0x8C80};
    static const uint16_t kF4[3] = {0x9800, 0xB000, 0xC800};
    const uint8_t family = static_cast<uint8_t>(chipId >> 8);
    const uint16_t* table = family == 0xF1 ? kF1 : family == 0xF2 ? kF2 : kF4;
    return table[rate];
}

BslMemoryMap MapFor(bool high)
{
    BslMemoryMap m;
    m.highEnd = high ? 0x20000 : 0x10000;
    return m;
}

} // namespace

BslRom::BslRom(const Config& config) : BslDevice(MapFor(config.highFlash), config.resetWord), cfg_(config)
{
    // The loader's identity block.
    for (uint32_t a = kVersionBlock; a < kVersionBlock + 16; ++a)
        mem_.Poke(a, 0);
    mem_.Poke(kVersionBlock, static_cast<uint8_t>(cfg_.chipId >> 8));
    mem_.Poke(kVersionBlock + 1, static_cast<uint8_t>(cfg_.chipId & 0xFF));
    mem_.Poke(kVersionBlock + 10, cfg_.versionHigh);
    mem_.Poke(kVersionBlock + 11, cfg_.versionLow);
}

void BslRom::Restart()
{
    started_ = false;
    unlocked_ = false;
    synced_ = false;
    corrupt_ = false;
    frame_.clear();
    offset_ = 0;
    patchArmed_ = false;
}

void BslRom::Ack()
{
    const uint8_t b = kAck;
    Emit(&b, 1);
}

void BslRom::Nak()
{
    const uint8_t b = kNak;
    Emit(&b, 1);
}

void BslRom::Feed(uint8_t b)
{
    if (started_)
        return; // the new firmware runs; it does not speak this protocol
    if (!synced_) {
        if (b != 0x80)
            return;
        const BslFault f = Seen(0x80);
        if (f == BslFault::Silent)
            return;
        if (f == BslFault::Nak) {
            Nak();
            return;
        }
        corrupt_ = f == BslFault::Corrupt;
        synced_ = true;
        frame_.clear();
        Ack();
        return;
    }
    frame_.push_back(b);
    if (line_) {
        const uint32_t seq = ++rxSeq_;
        line_->After(kFrameGapMs, [this, seq] { FrameTimeout(seq); });
    }
    if (frame_[0] != 0x80 || (frame_.size() == 4 && frame_[3] != frame_[2])) {
        synced_ = false;
        frame_.clear();
        Nak();
        return;
    }
    if (frame_.size() >= 4 && frame_.size() == static_cast<size_t>(frame_[2]) + 6u) {
        synced_ = false;
        Execute();
        frame_.clear();
    }
}

// The line went quiet inside a frame. A lone 0x80 was another sync byte;
// anything longer is dropped, as the chip's own receive time-out does.
void BslRom::FrameTimeout(uint32_t seq)
{
    if (seq != rxSeq_ || !synced_ || frame_.empty())
        return;
    const bool lone = frame_.size() == 1;
    frame_.clear();
    if (lone) {
        const BslFault f = Seen(0x80);
        if (f == BslFault::Silent)
            return;
        if (f == BslFault::Nak) {
            synced_ = false;
            Nak();
            return;
        }
        corrupt_ = f == BslFault::Corrupt;
        Ack();
    } else {
        synced_ = false;
    }
}

bool BslRom::DataBlocked(uint32_t addr) const
{
    // Version 1.10 cannot reach flash with data-block commands without its patch.
    const bool v110 = cfg_.versionHigh == 0x01 && cfg_.versionLow == 0x10;
    return v110 && !patchArmed_ && mem_.IsFlash(addr);
}

void BslRom::ReplyData(const uint8_t* data, size_t n)
{
    std::vector<uint8_t> f(n + 6);
    f[0] = 0x80;
    f[1] = 0x00;
    f[2] = f[3] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i)
        f[4 + i] = data[i];
    const uint16_t ck = FrameChecksum(f.data(), n);
    f[4 + n] = static_cast<uint8_t>(ck & 0xFF);
    f[5 + n] = static_cast<uint8_t>(ck >> 8);
    Emit(f.data(), f.size());
}

void BslRom::Execute()
{
    const uint8_t* f = frame_.data();
    const size_t l1 = f[2];
    const uint16_t ck = FrameChecksum(f, l1);
    // The loader works on words: an odd length field is refused outright.
    if (f[4 + l1] != (ck & 0xFF) || f[5 + l1] != (ck >> 8) || l1 < 4 || (l1 & 1)) {
        Nak();
        return;
    }
    ++frames_;
    const uint8_t cmd = f[1];
    const BslFault fault = Seen(cmd);
    if (fault == BslFault::Silent)
        return;
    if (fault == BslFault::Nak) {
        Nak();
        return;
    }
    corrupt_ = corrupt_ || fault == BslFault::Corrupt;
    const uint32_t addr = static_cast<uint32_t>(f[4] | (f[5] << 8)) + offset_;
    const uint16_t len = static_cast<uint16_t>(f[6] | (f[7] << 8));
    const uint8_t* data = f + 8;
    const bool armed = patchArmed_;
    if (cmd == 0x12 || cmd == 0x14)
        patchArmed_ = false;

    switch (cmd) {
    case 0x10: { // password
        bool match = l1 == 36;
        for (uint32_t i = 0; match && i < 32; ++i)
            match = data[i] == mem_.Get(0xFFE0 + i);
        if (match) {
            unlocked_ = true;
            Ack();
        } else {
            if (cfg_.eraseOnWrongPassword)
                mem_.EraseMain();
            Nak();
        }
        return;
    }
    case 0x1E: { // version
        if (!cfg_.versionCommand) {
            Nak();
            return;
        }
        uint8_t v[16];
        for (uint32_t i = 0; i < 16; ++i)
            v[i] = mem_.Get(kVersionBlock + i);
        ReplyData(v, sizeof v);
        return;
    }
    case 0x18: // mass erase
        if (len != 0xA506) {
            Nak();
            return;
        }
        mem_.EraseMain();
        Ack();
        return;
    default:
        break;
    }
    if (!unlocked_) {
        Nak();
        return;
    }
    switch (cmd) {
    case 0x12: { // write: even address, even count
        if (len != l1 - 4 || (addr & 1) || (len & 1) || (!armed && DataBlocked(addr))) {
            Nak();
            return;
        }
        for (uint32_t i = 0; i < len; ++i)
            mem_.Write(addr + i, data[i]);
        Ack();
        return;
    }
    case 0x14: { // read
        const uint8_t n = static_cast<uint8_t>(len & 0xFF);
        if ((addr & 1) || (n & 1) || (!armed && DataBlocked(addr))) {
            Nak();
            return;
        }
        std::vector<uint8_t> out(n);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = mem_.Get(addr + i);
        ReplyData(out.data(), n);
        return;
    }
    case 0x16: // erase segment
        if (len != 0xA502 || !mem_.EraseSegment(addr)) {
            Nak();
            return;
        }
        Ack();
        return;
    case 0x1A: { // load program counter, under the memory offset as every address
        const uint32_t pc = addr;
        Ack();
        if (pc == kRestart) {
            Restart();
        } else if (cfg_.versionHigh == 0x01 && cfg_.versionLow == 0x10 && pc == cfg_.patchAddress &&
                   mem_.Get(pc) != 0) {
            patchArmed_ = true; // the patch runs and returns into the loader
        } else {
            started_ = true;
            startAddress_ = pc;
        }
        return;
    }
    case 0x20: { // baud rate: the clock settings of this chip family for the rate
        const bool known = cfg_.versionHigh > 1 || cfg_.versionLow >= 0x60;
        static const uint32_t kRates[3] = {9600, 19200, 38400};
        if (!known || f[6] > 2 || static_cast<uint16_t>(f[4] | (f[5] << 8)) != ClockWord(cfg_.chipId, f[6])) {
            Nak();
            return;
        }
        Ack();
        SetBaud(kRates[f[6]]); // the acknowledgement is on its way at the old rate already
        return;
    }
    case 0x21: // memory offset
        if (!cfg_.highFlash || f[6] > 1) {
            Nak();
            return;
        }
        offset_ = f[6] ? 0x10000u : 0u;
        Ack();
        return;
    default:
        Nak();
        return;
    }
}

} // namespace sim
