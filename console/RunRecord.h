// What a run leaves behind for the technician and for support: the log file
// (--log), the line trace (--trace) and the JSON report (--report). Each is
// gathered in memory and written atomically when the run ends, so a reader
// never sees half a file and two runs never mix theirs.
#pragma once

#include "platform/Serial.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace console
{

// Local wall time "2026-12-12 22:49:27.123".
std::string TimeStamp();
// "4800 8N1", plus " RTS/CTS" or " XON/XOFF" when set.
std::string LineSettings(const platform::SerialLineState& s);
// Writes bytes to path atomically; on failure says why on stderr.
bool WriteRecordFile(const std::string& path, const std::string& bytes);

// The log with time stamps.
class TRunLog
{
  public:
    void Line(const std::string& utf8);
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

// Every byte on the line as a hex dump, one block per read or write:
//   22:49:27.123  COM1 /dev/pts/3  4800 8N1  sent 6 bytes
//     0000  41 2e 31 31 31 31 0d 0a                          A.1111..
class TLineTrace
{
  public:
    explicit TLineTrace(std::string header = {});
    void Record(int comNumber, const std::string& path, bool sent, const char* data, size_t count,
                const platform::SerialLineState& state);
    std::string Text() const;
    uint64_t BytesSent() const;
    uint64_t BytesReceived() const;

  private:
    mutable std::mutex mutex_;
    std::string text_;
    uint64_t sent_ = 0, received_ = 0;
};

// A trace headed with what started when ("download", "download (window)").
TLineTrace NewLineTrace(const std::string& program, const std::string& started);
// Feeds every byte on an open port into trace (until the observer is cleared
// with SetLineObserver(nullptr)).
void ObserveLine(TLineTrace& trace);

// Appends a 16-byte-per-line hex dump of data to out.
void HexDump(std::string& out, const char* data, size_t count);

// One JSON object per run (docs/report-schema.md).
struct TRunReport {
    std::string program;
    std::string started, finished;
    std::string result; // completed, ended, waiting, failed, interrupted
    int exitCode = 0;
    std::optional<std::string> failureReason;
    std::optional<std::string> port, devicePath;
    std::optional<std::string> instrumentName, instrumentNumber, serialNumber, pcbNumber;
    std::optional<std::string> versionBefore, versionOffered, versionAfter;
    std::optional<std::string> programFile, programFileSha256;
    std::optional<std::string> loader;
    uint64_t bytesSent = 0, bytesReceived = 0;
    // Milliseconds: start-up (configuration, ports), search and
    // identification, update (programming and completion), whole run.
    int64_t startMs = 0, searchMs = 0, updateMs = 0, totalMs = 0;

    std::string ToJson() const;
};

// JSON string literal of UTF-8 text (control characters escaped).
std::string JsonString(const std::string& utf8);

} // namespace console
