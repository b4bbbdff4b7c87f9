/*
 * Simulates the chip's bootstrap loader byte by byte. Feed builds a frame of 0x80, a little-endian
 * length, the core and a CRC over the core, and answers a bad header, size or checksum with a
 * single error byte. Execute counts the command, asks the fault hook and acknowledges with 0x00,
 * then replies with Data or Message. Commands 0x11, 0x19 and 0x15 work while locked; the rest need
 * the password.
 */
#include "sim/Bsl5xx.h"

namespace sim
{

namespace
{

constexpr uint8_t kErrHeader = 0x51;
constexpr uint8_t kErrChecksum = 0x52;
constexpr uint8_t kErrSizeZero = 0x53;
constexpr uint8_t kErrSizeTooLarge = 0x54;
constexpr uint8_t kErrBaud = 0x56;
constexpr size_t kMaxCore = 260;

constexpr uint8_t kOk = 0x00, kWriteCheck = 0x01, kFlashFail = 0x02, kLocked = 0x04, kPasswordError = 0x05,
                  kUnknown = 0x07;

BslMemoryMap Map5xx()
{
    BslMemoryMap m;
    m.size = 0x46000;
    m.ramStart = 0x1C00;
    m.ramEnd = 0x5C00;
    m.infoStart = 0x1800;
    m.infoEnd = 0x1A00;
    m.mainStart = 0x5C00;
    m.mainEnd = 0x10000;
    m.highEnd = 0x45C00;
    return m;
}

} // namespace

// The CRC is computed MSB first with polynomial 0x1021, start 0xFFFF and no final XOR, and frames
// carry it low byte first.
uint16_t Bsl5xx::Crc(const uint8_t* data, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bsl5xx::Bsl5xx(const Config& config) : BslDevice(Map5xx(), config.resetWord), cfg_(config)
{
    // The id is stored high byte first: 0x8005 puts 0x80 at 0x1A04 and 0x05 at 0x1A05.
    mem_.Poke(0x1A04, static_cast<uint8_t>(cfg_.deviceId >> 8));
    mem_.Poke(0x1A05, static_cast<uint8_t>(cfg_.deviceId & 0xFF));
}

void Bsl5xx::Restart()
{
    started_ = false;
    unlocked_ = false;
    corrupt_ = false;
    rx_.clear();
}

void Bsl5xx::Byte(uint8_t b)
{
    Emit({b});
}

void Bsl5xx::Message(uint8_t status)
{
    std::vector<uint8_t> f{0x80, 0x02, 0x00, 0x3B, status};
    const uint16_t crc = Crc(f.data() + 3, 2);
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    Emit(f);
}

void Bsl5xx::Data(const std::vector<uint8_t>& data)
{
    // The length counts 0x3A plus the data. Four data bytes give 5, which makes 0x80 05 00, the
    // core and two CRC bytes: ten bytes in all.
    const size_t nl = data.size() + 1;
    std::vector<uint8_t> f{0x80, static_cast<uint8_t>(nl & 0xFF), static_cast<uint8_t>(nl >> 8), 0x3A};
    f.insert(f.end(), data.begin(), data.end());
    const uint16_t crc = Crc(f.data() + 3, nl);
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    Emit(f);
}

void Bsl5xx::Feed(uint8_t b)
{
    // Once the program counter is loaded, every byte is ignored until Restart.
    if (started_)
        return;
    // Each stray byte before a header gets its own 0x51.
    if (rx_.empty() && b != 0x80) {
        Byte(kErrHeader);
        return;
    }
    rx_.push_back(b);
    if (rx_.size() < 3)
        return;
    const size_t nl = rx_[1] | (rx_[2] << 8);
    // The length is read as soon as three bytes are in; zero, or more than 260 core bytes,
    // discards the frame.
    if (nl == 0 || nl > kMaxCore) {
        rx_.clear();
        Byte(nl == 0 ? kErrSizeZero : kErrSizeTooLarge);
        return;
    }
    // A frame is complete at 3 + nl + 2 bytes. rx_ is swapped out first, so even after a checksum
    // error the next frame starts empty.
    if (rx_.size() < nl + 5)
        return;
    std::vector<uint8_t> frame;
    frame.swap(rx_);
    const uint16_t crc = Crc(frame.data() + 3, nl);
    if (frame[3 + nl] != (crc & 0xFF) || frame[4 + nl] != (crc >> 8)) {
        Byte(kErrChecksum);
        return;
    }
    Execute(frame.data() + 3, nl);
}

void Bsl5xx::Execute(const uint8_t* core, size_t n)
{
    const uint8_t cmd = core[0];
    const BslFault fault = Seen(cmd);
    if (fault == BslFault::Silent)
        return;
    if (fault == BslFault::Nak) {
        Byte(kErrChecksum);
        return;
    }
    auto addr = [&] { return n >= 4 ? static_cast<uint32_t>(core[1] | (core[2] << 8) | (core[3] << 16)) : 0u; };
    // The acknowledgement goes out before the answer; a corrupted answer is
    // the one after it.
    Byte(0x00);
    // Setting corrupt_ makes the answer that follows this acknowledgement go out with a byte
    // flipped.
    corrupt_ = fault == BslFault::Corrupt;
    switch (cmd) {
    case 0x11: { // password
        // The password is the command plus 32 bytes, compared with memory at 0xFFE0 to 0xFFFF.
        bool match = n == 33;
        for (uint32_t i = 0; match && i < 32; ++i)
            match = core[1 + i] == mem_.Get(0xFFE0 + i);
        if (match) {
            unlocked_ = true;
            Message(kOk);
        } else {
            // A wrong password costs the main flash, as on the chip.
            mem_.EraseMain();
            // These 32 bytes become 0xFF as well, so after a wrong password only 32 bytes of 0xFF
            // match.
            for (uint32_t a = 0xFFE0; a < 0x10000; ++a)
                mem_.Poke(a, 0xFF);
            Message(kPasswordError);
        }
        return;
    }
    case 0x19:
        Data({0x00, 0x07, 0x04, 0x03});
        return;
    case 0x15:
        mem_.EraseMain();
        Message(kOk);
        return;
    default:
        break;
    }
    if (!unlocked_) {
        Message(kLocked);
        return;
    }
    switch (cmd) {
    case 0x18: { // transmit data
        if (n != 6) {
            Message(kUnknown);
            return;
        }
        const uint32_t a = addr();
        const size_t len = core[4] | (core[5] << 8);
        std::vector<uint8_t> out(len);
        for (size_t i = 0; i < len; ++i)
            out[i] = mem_.Get(a + static_cast<uint32_t>(i));
        Data(out);
        return;
    }
    case 0x10: { // receive data: into RAM or flash only
        const uint32_t a = addr();
        // Every target address is checked before any write, so a partly invalid range changes
        // nothing. Each written byte is then read back, and a mismatch answers with a write check.
        for (size_t i = 4; i < n; ++i) {
            const uint32_t at = a + static_cast<uint32_t>(i - 4);
            if (!mem_.IsRam(at) && !mem_.IsFlash(at)) {
                Message(kFlashFail);
                return;
            }
        }
        bool ok = n >= 4;
        for (size_t i = 4; ok && i < n; ++i) {
            const uint32_t at = a + static_cast<uint32_t>(i - 4);
            ok = mem_.Write(at, core[i]) && mem_.Get(at) == core[i];
        }
        Message(ok ? kOk : kWriteCheck);
        return;
    }
    case 0x12: // erase segment: flash only
        Message(n == 4 && mem_.EraseSegment(addr()) ? kOk : kFlashFail);
        return;
    case 0x17: // load program counter: no answer beyond the acknowledgement
        started_ = true;
        startAddress_ = addr();
        return;
    case 0x52: { // baud rate
        // Only the configured code (0x04 by default) is accepted; anything else gets the single
        // byte 0x56 and the rate stays.
        if (n != 2 || core[1] != cfg_.baudCode) {
            Byte(kErrBaud);
            return;
        }
        SetBaud(38400); // the acknowledgement left at the old rate
        return;
    }
    default:
        Message(kUnknown);
        return;
    }
}

} // namespace sim
