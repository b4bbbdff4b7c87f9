#include "comport/PortTable.h"

#include "platform/PortTable.h"
#include "platform/Serial.h"

#include <string>

int PrintPortTable(std::FILE* out)
{
    const std::vector<std::string> table = platform::PortTable();
    if (table.empty()) {
        std::fprintf(out, "No serial ports found (looked at /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*).\n"
                          "Set DOWNLOAD_PORTS to a comma-separated list of device paths, COM1 first.\n");
        return 0;
    }
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string& path = table[i];
        const char* state = "missing";
        std::string detail;
        if (!path.empty()) {
            platform::SerialOpenResult r = platform::OpenSerialPort(path);
            switch (r.status) {
            case platform::SerialOpenStatus::Ok:
                state = "free";
                break;
            case platform::SerialOpenStatus::Busy:
                state = "busy";
                if (!r.holder.empty())
                    detail = " (held by " + r.holder + ")";
                break;
            case platform::SerialOpenStatus::AccessDenied:
                state = "no access (join the dialout group)";
                break;
            default:
                break;
            }
        }
        const std::string com = "COM" + std::to_string(i + 1);
        std::fprintf(out, "%-7s %-24s %s%s\n", com.c_str(), path.empty() ? "-" : path.c_str(), state, detail.c_str());
    }
    return 0;
}
