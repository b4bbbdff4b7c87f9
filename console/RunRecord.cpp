/*
 * Builds the run records in memory: time stamps, line settings, the time-stamped log, the line
 * trace and the JSON report, plus the atomic write that stores any of them. ObserveLine hooks a
 * TLineTrace into the port layer's line observer, so every read and write reaches Record. Record
 * formats a block with LineSettings and HexDump and appends it under its lock. ToJson renders each
 * optional field through JsonString, or as null when the field is absent.
 */
#include "console/RunRecord.h"

#include "comport/ComPort.h"
#include "platform/Files.h"
#include "platform/PortTable.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace console
{

std::string TimeStamp()
{
    // Microseconds are cut to milliseconds (0..999); localtime_r fills a local struct tm.
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm tm{};
    ::localtime_r(&tv.tv_sec, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

std::string LineSettings(const platform::SerialLineState& s)
{
    // Parity indexes this table, and a value past its end prints '?'. Any stop-bit setting other
    // than One prints "2". Example: 4800 baud, 8 bits, the first parity value and one stop bit
    // give "4800 8N1".
    static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    const char parity = static_cast<size_t>(s.parity) < sizeof kParity ? kParity[static_cast<size_t>(s.parity)] : '?';
    const char* stop = s.stopBits == platform::SerialStopBits::One ? "1" : "2";
    std::string out = std::to_string(s.baudRate) + " " + std::to_string(s.dataBits) + parity + stop;
    if (s.rtsCts)
        out += " RTS/CTS";
    if (s.outXonXoff)
        out += " XON/XOFF";
    return out;
}

bool WriteRecordFile(const std::string& path, const std::string& bytes)
{
    std::string error;
    if (platform::WriteFileAtomic(path, bytes, error))
        return true;
    std::fprintf(stderr, "download: cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
}

void TRunLog::Line(const std::string& utf8)
{
    text_ += TimeStamp() + "  " + utf8 + "\n";
}

void HexDump(std::string& out, const char* data, size_t count)
{
    static const char kHex[] = "0123456789abcdef";
    // Example: 20 bytes give two rows, at offsets 0000 and 0010. The second row pads its 12
    // missing bytes with three spaces each so the text column lines up. An extra space after the
    // eighth byte splits each row in half, and bytes outside 0x20..0x7E show as '.'.
    for (size_t at = 0; at < count; at += 16) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "  %04zx  ", at);
        out += offset;
        std::string ascii;
        for (size_t i = 0; i < 16; ++i) {
            if (at + i < count) {
                const auto b = static_cast<unsigned char>(data[at + i]);
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
                out += ' ';
                ascii += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            } else {
                out += "   ";
            }
            if (i == 7)
                out += ' ';
        }
        out += ' ' + ascii + '\n';
    }
}

TLineTrace::TLineTrace(std::string header) : text_(std::move(header)) {}

void TLineTrace::Record(int comNumber, const std::string& path, bool sent, const char* data, size_t count,
                        const platform::SerialLineState& state)
{
    // substr(11) drops the date and keeps the time with milliseconds; an empty path prints as "-".
    // The block is built before locking, so the mutex guards only the append and the byte
    // counters.
    std::string block = TimeStamp().substr(11) + "  COM" + std::to_string(comNumber) + " " +
                        (path.empty() ? std::string("-") : path) + "  " + LineSettings(state) + "  " +
                        (sent ? "sent " : "received ") + std::to_string(count) + (count == 1 ? " byte\n" : " bytes\n");
    HexDump(block, data, count);
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += block;
    (sent ? sent_ : received_) += count;
}

std::string TLineTrace::Text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

uint64_t TLineTrace::BytesSent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

uint64_t TLineTrace::BytesReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string JsonString(const std::string& utf8)
{
    std::string out = "\"";
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

namespace
{

std::string Opt(const std::optional<std::string>& v)
{
    // An absent value becomes the JSON literal null.
    return v ? JsonString(*v) : "null";
}

} // namespace

TLineTrace NewLineTrace(const std::string& program, const std::string& started)
{
    return TLineTrace("# line trace of " + program + ", started " + started +
                      "\n# time  port device  settings  direction and count, then the bytes in hex and as text\n");
}

void ObserveLine(TLineTrace& trace)
{
    // The port table is copied into the observer once, and a COM number outside it gives an empty
    // path. The trace is captured by reference, so it must outlive the observer.
    const std::vector<std::string> table = platform::PortTable();
    SetLineObserver([&trace, table](int com, bool sent, const char* data, size_t count, const V24State& state) {
        const std::string path = com >= 1 && static_cast<size_t>(com) <= table.size() ? table[com - 1] : "";
        trace.Record(com, path, sent, data, count, state);
    });
}

std::string TRunReport::ToJson() const
{
    std::string j = "{\n";
    // Each field ends with a comma except the one marked last, which is the nested phases_ms
    // object.
    auto field = [&j](const char* name, const std::string& value, bool last = false) {
        j += "  \"" + std::string(name) + "\": " + value + (last ? "\n" : ",\n");
    };
    field("program", JsonString(program));
    field("started", JsonString(started));
    field("finished", JsonString(finished));
    field("result", JsonString(result));
    field("exit_code", std::to_string(exitCode));
    field("failure_reason", Opt(failureReason));
    field("port", Opt(port));
    field("device_path", Opt(devicePath));
    field("instrument_name", Opt(instrumentName));
    field("instrument_number", Opt(instrumentNumber));
    field("serial_number", Opt(serialNumber));
    field("pcb_number", Opt(pcbNumber));
    field("version_before", Opt(versionBefore));
    field("version_offered", Opt(versionOffered));
    field("version_after", Opt(versionAfter));
    field("program_file", Opt(programFile));
    field("program_file_sha256", Opt(programFileSha256));
    field("loader", Opt(loader));
    field("bytes_sent", std::to_string(bytesSent));
    field("bytes_received", std::to_string(bytesReceived));
    field("phases_ms",
          "{\"start\": " + std::to_string(startMs) + ", \"search\": " + std::to_string(searchMs) +
              ", \"update\": " + std::to_string(updateMs) + ", \"total\": " + std::to_string(totalMs) + "}",
          true);
    return j + "}\n";
}

} // namespace console
