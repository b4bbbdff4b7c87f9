// The port table: index n (COM n+1) -> device path.
//
// Built, in this order of precedence, from
//   1. SetPortTableOverride (tests),
//   2. the environment variable DOWNLOAD_PORTS: comma-separated device paths,
//      COM1 first (an empty item leaves that COM number without a device),
//   3. a scan of the machine: /dev/ttyUSB*, then /dev/ttyACM*, then those
//      /dev/ttyS* behind which a UART answers (TIOCGSERIAL type not
//      unknown); each group in natural order (ttyUSB2 before ttyUSB10).
// The table is rebuilt on every call, so plugged-in adapters show up.
// Paths starting "sim:" name simulated lines (SimSerial.h).
#pragma once

#include "platform/Serial.h"

#include <optional>
#include <string>
#include <vector>

namespace platform
{

constexpr int kMaxPorts = 256;

std::vector<std::string> PortTable();
// The path of index n, or empty when the table has none.
std::string PortPath(int index);

void SetPortTableOverride(std::optional<std::vector<std::string>> table);

// Natural order: digits compare as numbers ("ttyUSB2" < "ttyUSB10").
bool NaturalLess(const std::string& a, const std::string& b);

// What a look at one table entry found, for a person.
struct PortStatus {
    std::string path;
    SerialOpenStatus status = SerialOpenStatus::Missing;
    // Busy: who has it ("process 1234 (cat)"), when it could be found.
    std::string holder;
    // Busy only because another process has it open without a lock: we
    // could open it too, but that process would take the instrument's answers.
    bool sharedOpen = false;
    bool Usable() const { return status == SerialOpenStatus::Ok; }
    // "free", "busy: open in process 1234 (cat)", "no access: join the
    // dialout group", "missing".
    std::string Reason() const;
};

// Opens the path briefly (exclusively) and looks for other processes that
// have it open. A process that holds the master side of a pseudo-terminal
// is its other end, not a competitor.
PortStatus ProbePort(const std::string& path);

// Every other process that has the device open: "process N (name)", in
// process order; empty when none (only processes we may look into are seen).
std::vector<std::string> ProcessesHolding(const std::string& path);

} // namespace platform
