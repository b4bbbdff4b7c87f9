/*
 * Builds the list of serial device paths that COM numbers index, and reports whether a path can be
 * used. PortTable returns a test override under a mutex if one is set, else the DOWNLOAD_PORTS
 * list, else a /dev scan; PortPath indexes a fresh table on each call. ProbePort opens the path
 * once through OpenSerialPort, then searches /proc with ProcessesHolding to name a holder or to
 * find processes sharing the port.
 */
#include "platform/PortTable.h"
#include "platform/SerialPosix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform
{

namespace
{

std::mutex g_mutex;
std::optional<std::vector<std::string>> g_override;

// Keeps /dev entries named prefix plus one or more digits only, so "ttyUSB" alone or "ttyUSBx" are
// skipped, sorted in natural order.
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

// The group order ttyUSB, ttyACM, ttyS decides which COM number each device gets.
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

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The pty index behind a pty master descriptor, or -1.
long MasterIndex(const std::string& fdPath, const std::string& fdInfoPath)
{
    // Only a descriptor linked to a ptmx node is a pty master; its slave index comes from the
    // tty-index line of its fdinfo.
    char link[64];
    const ssize_t n = ::readlink(fdPath.c_str(), link, sizeof link - 1);
    if (n <= 0)
        return -1;
    link[n] = '\0';
    const std::string target = link;
    if (target != "/dev/ptmx" && target != "/dev/pts/ptmx")
        return -1;
    std::ifstream info(fdInfoPath);
    std::string line;
    while (std::getline(info, line))
        if (line.compare(0, 10, "tty-index:") == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    return -1;
}

} // namespace

std::vector<std::string> ProcessesHolding(const std::string& path)
{
    std::vector<std::string> out;
    struct stat dev {
    };
    if (::stat(path.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return out;
    // Unix98 pty slaves have majors 136 to 143.
    const unsigned major = ::major(dev.st_rdev);
    // Slave index from major and minor: major 137 minor 3 gives 256 + 3 = 259. The -2 for other
    // devices never equals a MasterIndex result, whose failure value is -1.
    const long ptyIndex =
        major >= 136 && major <= 143 ? static_cast<long>((major - 136) * 256 + ::minor(dev.st_rdev)) : -2;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    const std::string self = std::to_string(::getpid());
    std::vector<std::pair<long, std::string>> found;
    while (dirent* p = ::readdir(proc)) {
        // Only entries starting with a digit 1 to 9 are taken as processes; this process is
        // skipped, so its own descriptors never count.
        if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name)
            continue;
        const std::string base = std::string("/proc/") + p->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds)
            continue;
        bool holds = false, otherEnd = false;
        while (dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            const std::string fdPath = base + "/fd/" + f->d_name;
            struct stat st {
            };
            if (::stat(fdPath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
            if (st.st_rdev == dev.st_rdev)
                holds = true;
            else if (ptyIndex >= 0 && MasterIndex(fdPath, base + "/fdinfo/" + f->d_name) == ptyIndex)
                otherEnd = true;
        }
        ::closedir(fds);
        if (holds && !otherEnd) {
            std::string who = std::string("process ") + p->d_name;
            const std::string comm = FirstLine(base + "/comm");
            if (!comm.empty())
                who += " (" + comm + ")";
            // Keyed by numeric pid so the sort gives process order, not text order: 99 before 100.
            found.emplace_back(std::strtol(p->d_name, nullptr, 10), who);
        }
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end());
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

std::string PortStatus::Reason() const
{
    switch (status) {
    case SerialOpenStatus::Ok:
        return "free";
    case SerialOpenStatus::Busy:
        if (holder.empty())
            return "busy: held by another program";
        return (sharedOpen ? "busy: open in " : "busy: held by ") + holder;
    case SerialOpenStatus::AccessDenied:
        return "no access: join the dialout group (sudo usermod -aG dialout $USER, then log in again)";
    case SerialOpenStatus::Missing:
        return "missing";
    default:
        return "cannot be opened";
    }
}

PortStatus ProbePort(const std::string& path)
{
    PortStatus ps;
    ps.path = path;
    // An empty path keeps the default status Missing.
    if (path.empty())
        return ps;
    // Simulated lines have no device node, so the file checks apply only to other paths.
    if (path.compare(0, 4, "sim:") != 0) {
        if (::access(path.c_str(), F_OK) != 0) {
            // EACCES here means a directory on the path cannot be searched; any other failure
            // counts as missing.
            ps.status = errno == EACCES ? SerialOpenStatus::AccessDenied : SerialOpenStatus::Missing;
            return ps;
        }
        if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
            ps.status = SerialOpenStatus::AccessDenied;
            return ps;
        }
    }
    SerialOpenResult r = OpenSerialPort(path);
    ps.status = r.status;
    ps.holder = r.holder;
    const bool opened = r.port != nullptr;
    // The port is closed at once; only status and holder are kept.
    r.port.reset();
    // A busy port whose open named no holder gets the lowest-numbered process found in /proc.
    if (ps.status == SerialOpenStatus::Busy && ps.holder.empty()) {
        const std::vector<std::string> others = ProcessesHolding(path);
        if (!others.empty())
            ps.holder = others.front();
    }
    // An open that succeeded can still share the device with processes that opened it without a
    // lock; all of them are listed and the port is reported busy.
    if (opened && path.compare(0, 4, "sim:") != 0) {
        const std::vector<std::string> others = ProcessesHolding(path);
        if (!others.empty()) {
            ps.status = SerialOpenStatus::Busy;
            ps.sharedOpen = true;
            for (size_t i = 0; i < others.size(); ++i)
                ps.holder += (i ? ", " : "") + others[i];
        }
    }
    return ps;
}

// Walks both strings together; digit runs compare by value, other characters by unsigned byte
// value.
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
            // Fewer significant digits is smaller: for "ttyUSB2" and "ttyUSB10" the runs "2" and
            // "10" have lengths 1 and 2, so true. Equal values such as "07" and "7" move on past
            // both runs.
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
    // After a common start the shorter rest is smaller; equal rests give false both ways.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> PortTable()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The override is returned as a copy, with no environment read and no scan.
        if (g_override)
            return *g_override;
    }
    std::vector<std::string> table;
    if (const char* env = std::getenv("DOWNLOAD_PORTS")) {
        std::string item;
        // A set but empty variable gives an empty table and no scan.
        if (*env == '\0')
            return table;
        // Each comma ends an item and the string's end ends the last, so "a,,b" gives a, an empty
        // item, b, and "a," ends with an empty item.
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
    // Entries past kMaxPorts are dropped from either the variable or the scan.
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
