/*
 * Lists the platform's port table, one line per entry with its COM name, device path and probe
 * result, or a hint when the table is empty.
 */
#include "comport/PortTable.h"

#include "platform/PortTable.h"

#include <string>

int PrintPortTable(std::FILE* out)
{
    const std::vector<std::string> table = platform::PortTable();
    if (table.empty()) {
        std::fprintf(out, "No serial ports found (looked at /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*).\n"
                          "Set DOWNLOAD_PORTS or give --port DEVICE (COM1 first).\n");
        return 0;
    }
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string& path = table[i];
        const platform::PortStatus ps = platform::ProbePort(path);
        // Names follow table position, not the device: the first entry is COM1.
        const std::string com = "COM" + std::to_string(i + 1);
        std::fprintf(out, "%-7s %-24s %s\n", com.c_str(), path.empty() ? "-" : path.c_str(), ps.Reason().c_str());
    }
    return 0;
}
