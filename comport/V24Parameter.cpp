/*
 * Converts the 48-byte settings record to and from its little-endian file layout and keeps one
 * record in TV24Parameter, which loads and saves it when streaming is on. Loading lays the file's
 * bytes, up to 48, over the record; saving keeps any bytes after the first 48 and replaces the
 * file through a temporary file and rename.
 */
#include "comport/V24Parameter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Little-endian: 0x12345678 is stored as 78 56 34 12; negative values go through their unsigned
// bit pattern, so -1 becomes FF FF FF FF.
void Put32(uint8_t* p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t Get32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Retries on EINTR and continues after partial writes; any error or a write of 0 bytes gives
// false.
bool WriteAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

uint32_t BaudTagToRate(int32_t baud)
{
    static const uint32_t rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 256000};
    // The BaudTag value indexes the table: B__9600 (3) gives 9600, -1 or 10 gives 0.
    return baud >= 0 && baud < 10 ? rates[baud] : 0;
}

std::array<uint8_t, kV24RecordSize> V24ToBytes(const V24ParameterTag& r)
{
    std::array<uint8_t, kV24RecordSize> b{};
    Put32(&b[0], r.DatenBits);
    Put32(&b[4], r.Paritaet);
    Put32(&b[8], r.StopBits);
    Put32(&b[12], r.Baudrate);
    Put32(&b[16], r.Handshake);
    Put32(&b[20], r.RXTimeOut);
    Put32(&b[24], r.TXTimeOut);
    Put32(&b[28], r.Schnittstelle);
    b[32] = r.KeinNullZeichen ? 1 : 0;
    b[33] = r.KeinString ? 1 : 0;
    b[34] = r.Padding[0];
    b[35] = r.Padding[1];
    Put32(&b[36], r.RXNotification);
    Put32(&b[40], r.RXTimeOutproChar);
    Put32(&b[44], r.TXTimeOutproChar);
    return b;
}

void V24FromBytes(V24ParameterTag& r, const uint8_t* data, size_t n)
{
    // Start from the record as it is, so fields the data does not reach keep
    // their values.
    std::array<uint8_t, kV24RecordSize> b = V24ToBytes(r);
    // Only min(n, 48) bytes are laid over; n = 20 replaces DatenBits through Handshake and leaves
    // the rest.
    std::memcpy(b.data(), data, n < b.size() ? n : b.size());
    r.DatenBits = static_cast<DatBitTag>(Get32(&b[0]));
    r.Paritaet = static_cast<ParitaetTag>(Get32(&b[4]));
    r.StopBits = static_cast<StopBitTag>(Get32(&b[8]));
    r.Baudrate = static_cast<BaudTag>(Get32(&b[12]));
    r.Handshake = static_cast<HandshakeTag>(Get32(&b[16]));
    r.RXTimeOut = Get32(&b[20]);
    r.TXTimeOut = Get32(&b[24]);
    r.Schnittstelle = static_cast<ComTag>(Get32(&b[28]));
    r.KeinNullZeichen = b[32] != 0;
    r.KeinString = b[33] != 0;
    r.Padding[0] = b[34];
    r.Padding[1] = b[35];
    r.RXNotification = Get32(&b[36]);
    r.RXTimeOutproChar = Get32(&b[40]);
    r.TXTimeOutproChar = Get32(&b[44]);
}

TV24Parameter::TV24Parameter()
{
    // Zeroing first gives every field not set below, padding included, the value 0.
    std::memset(&FParameter, 0, sizeof FParameter);
    FParameter.DatenBits = D_8;
    FParameter.Baudrate = B__4800;
    FParameter.TXTimeOut = 1000;
}

void TV24Parameter::SetParameter(const V24ParameterTag* record)
{
    if (!record)
        return;
    FParameter = *record;
    if (FStreamOn && FConfigFile.size() >= 4)
        SaveConfigFile(FConfigFile, &FParameter);
}

V24ParameterTag* TV24Parameter::GetParameter(bool streamOn, const std::string& fileName)
{
    FStreamOn = streamOn;
    FConfigFile = fileName;
    // The returned pointer is the live record: changes made through it are saved only by a later
    // SetParameter.
    if (streamOn && fileName.size() >= 4)
        LoadConfigFile(fileName, &FParameter);
    return &FParameter;
}

int TV24Parameter::LoadConfigFile(const std::string& name, V24ParameterTag* record)
{
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    // Any failure to open read-write, not only a missing file, leads here; the save then refuses a
    // file that exists but is not readable and writable, and the result is -10 either way.
    if (fd < 0) {
        SaveConfigFile(name, record);
        return -10;
    }
    // Held as we read it, like an unshared open.
    ::flock(fd, LOCK_EX | LOCK_NB);
    uint8_t buf[kV24RecordSize];
    size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t r = ::read(fd, buf + got, sizeof buf - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    // Zeroed before the overlay: a file shorter than 40 bytes leaves RXNotification at 0, while
    // other fields the file does not reach keep their values.
    record->RXNotification = 0;
    V24FromBytes(*record, buf, got);
    return 0;
}

int TV24Parameter::SaveConfigFile(const std::string& name, const V24ParameterTag* record)
{
    // Whatever follows the record in an existing file stays; the file is
    // replaced whole so it is never half-written.
    std::vector<uint8_t> content;
    struct stat st {
    };
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode) || ::access(name.c_str(), R_OK | W_OK) != 0)
            return -10;
        const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return -10;
        uint8_t buf[4096];
        for (;;) {
            const ssize_t r = ::read(in, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            content.insert(content.end(), buf, buf + r);
        }
        ::close(in);
    }
    const std::array<uint8_t, kV24RecordSize> bytes = V24ToBytes(*record);
    // A file shorter than 48 bytes is padded with zeros; a 100-byte file keeps bytes 48 to 99.
    if (content.size() < bytes.size())
        content.resize(bytes.size());
    std::memcpy(content.data(), bytes.data(), bytes.size());

    // The temporary name lies beside the target, so rename stays within one directory and replaces
    // the file in one step.
    const std::string tmp = name + ".tmp" + std::to_string(::getpid());
    // An existing file's permission bits carry over; a new file gets 0644, reduced by the umask.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, exists ? (st.st_mode & 07777) : 0644);
    if (fd < 0)
        return -10;
    // fsync before rename puts the content on disk before the old file is replaced.
    const bool ok = WriteAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), name.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -10;
    }
    return 0;
}
