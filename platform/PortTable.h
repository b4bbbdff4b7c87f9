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

} // namespace platform
