#include "platform/PortTable.h"
#include "platform/SerialPosix.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <mutex>

namespace platform
{

namespace
{

std::mutex g_mutex;
std::optional<std::vector<std::string>> g_override;

std::vector<std::string> Matching(const std::string& prefix)
{
    std::vector<std::string> out;
    DIR* dev = ::opendir("/dev");
    if (!dev)
        return out;
    while (dirent* e = ::readdir(dev)) {
        const std::string name = e->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            out.push_back("/dev/" + name);
    }
    ::closedir(dev);
    std::sort(out.begin(), out.end(), NaturalLess);
    return out;
}

std::vector<std::string> Scan()
{
    std::vector<std::string> table = Matching("ttyUSB");
    for (const std::string& p : Matching("ttyACM"))
        table.push_back(p);
    // Most ttyS nodes have no UART behind them.
    for (const std::string& p : Matching("ttyS"))
        if (UartPresent(p))
            table.push_back(p);
    return table;
}

} // namespace

bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Compare as numbers without converting: strip leading zeros, then length, then digits.
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::vector<std::string> PortTable()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_override)
            return *g_override;
    }
    std::vector<std::string> table;
    if (const char* env = std::getenv("DOWNLOAD_PORTS")) {
        std::string item;
        if (*env == '\0')
            return table;
        for (const char* p = env;; ++p) {
            if (*p == ',' || *p == '\0') {
                // Blanks around an item are not part of a path.
                const size_t b = item.find_first_not_of(" \t");
                const size_t e = item.find_last_not_of(" \t");
                table.push_back(b == std::string::npos ? std::string() : item.substr(b, e - b + 1));
                item.clear();
                if (*p == '\0')
                    break;
            } else {
                item += *p;
            }
        }
    } else {
        table = Scan();
    }
    if (table.size() > static_cast<size_t>(kMaxPorts))
        table.resize(kMaxPorts);
    return table;
}

std::string PortPath(int index)
{
    const std::vector<std::string> table = PortTable();
    if (index < 0 || static_cast<size_t>(index) >= table.size())
        return {};
    return table[static_cast<size_t>(index)];
}

void SetPortTableOverride(std::optional<std::vector<std::string>> table)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = std::move(table);
}

} // namespace platform
