/*
 * Runs one worker process per usable serial port and follows them all from one loop. RunEachPort
 * probes the port table, builds each worker's command line with WorkerArguments (which renames
 * record files through PerPortName) and spawns the program itself with its output on a pipe. It
 * then polls the pipes: each complete line is printed with its port label and passed to Follow for
 * the table. When a pipe closes, the worker is reaped and its exit code kept; once every pipe is
 * closed, a summary is printed and a combined exit code is returned.
 */
#include "console/EachPort.h"

#include "platform/PortTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace console
{

namespace
{

const char* const kRecordOptions[] = {"--log", "--trace", "--report"};

// One spawned worker: COM number (table index plus one), device path, process id and the read end
// of its pipe (-1 when not open). exitCode stays -1 while the worker runs; once set, it replaces
// state in the table.
struct TWorker {
    int com = 0;
    std::string device;
    pid_t pid = -1;
    int fd = -1;
    std::string pending; // a line not yet ended
    std::string state = "starting";
    int exitCode = -1;
};

std::string Meaning(int code)
{
    switch (code) {
    case kExitCompleted:
        return "updated";
    case kExitEnded:
        return "ended (no instrument found or configuration missing)";
    case kExitBadOptions:
        return "bad options";
    case kExitWaiting:
        return "not changed (declined, already current or wrong device)";
    case kExitFailed:
        return "FAILED";
    default:
        return "stopped (code " + std::to_string(code) + ")";
    }
}

std::string Label(const TWorker& w)
{
    return "COM" + std::to_string(w.com) + " " + w.device;
}

// A state for the table from one line of a worker.
void Follow(TWorker& w, const std::string& line)
{
    // Only three kinds of line change the state: "Status: searching" gives "searching", "Name: X"
    // gives "identified: X", and any line containing "erfolgreich" or "successfully" gives
    // "completed"; all other lines leave it as it was.
    if (line.compare(0, 8, "Status: ") == 0)
        w.state = line.substr(8);
    else if (line.compare(0, 6, "Name: ") == 0)
        w.state = "identified: " + line.substr(6);
    else if (line.find("erfolgreich") != std::string::npos || line.find("successfully") != std::string::npos)
        w.state = "completed";
}

void PrintTable(const std::vector<TWorker>& workers)
{
    std::fputs("---- ports ----\n", stdout);
    for (const TWorker& w : workers)
        std::printf("  %-28s %s\n", Label(w).c_str(), w.exitCode >= 0 ? Meaning(w.exitCode).c_str() : w.state.c_str());
    std::fflush(stdout);
}

// An empty handler rather than SIG_IGN: the parent survives Ctrl+C and poll returns with EINTR. A
// caught signal reverts to its default across exec, so the workers do not inherit this handler.
extern "C" void IgnoreOnce(int) {}

} // namespace

std::string PerPortName(const std::string& path, const std::string& tag)
{
    // Only a dot in the last path component that is not its first character counts as an
    // extension: "a.b/trace" gives "a.b/trace-COM2" and "dir/.rc" gives "dir/.rc-COM2". Without a
    // slash, npos + 1 wraps to 0, so ".rc" gives ".rc-COM2".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + "-" + tag;
    return path.substr(0, dot) + "-" + tag + path.substr(dot);
}

std::vector<std::string> WorkerArguments(int argc, char** argv, const std::string& device, int comNumber)
{
    // Example: "download --each-port --report=out.json --port X" with device "/dev/ttyS1" and COM
    // 2 gives "download --report=out-COM2.json --console --port /dev/ttyS1". --console is dropped
    // here because it is appended once at the end.
    const std::string tag = "COM" + std::to_string(comNumber);
    std::vector<std::string> out{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--each-port" || a == "--console")
            continue;
        if (a == "--port") {
            ++i;
            continue;
        }
        if (a.compare(0, 7, "--port=") == 0)
            continue;
        bool done = false;
        for (const char* opt : kRecordOptions) {
            const std::string o = opt;
            if (a == o && i + 1 < argc) {
                out.push_back(a);
                out.push_back(PerPortName(argv[++i], tag));
                done = true;
            } else if (a.compare(0, o.size() + 1, o + "=") == 0) {
                out.push_back(o + "=" + PerPortName(a.substr(o.size() + 1), tag));
                done = true;
            }
            if (done)
                break;
        }
        if (!done)
            out.push_back(a);
    }
    out.push_back("--console");
    out.push_back("--port");
    out.push_back(device);
    return out;
}

int RunEachPort(int argc, char** argv, const Options& options)
{
    // Table index i is COM i+1. Empty entries are gaps, and ports that fail the probe are only
    // reported on stderr.
    const std::vector<std::string> table = platform::PortTable();
    std::vector<TWorker> workers;
    std::vector<std::string> unusable;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].empty())
            continue;
        const platform::PortStatus ps = platform::ProbePort(table[i]);
        if (ps.Usable()) {
            TWorker w;
            w.com = static_cast<int>(i) + 1;
            w.device = table[i];
            workers.push_back(w);
        } else {
            unusable.push_back("COM" + std::to_string(i + 1) + " " + table[i] + ": " + ps.Reason());
        }
    }
    for (const std::string& u : unusable)
        std::fprintf(stderr, "download: not used: %s\n", u.c_str());
    if (workers.empty()) {
        std::fprintf(stderr, "download: no serial port can be used%s\n",
                     table.empty() ? " (none found; give --port DEVICE or set DOWNLOAD_PORTS)" : "");
        return kExitEnded;
    }

    // Ctrl+C reaches the workers too (same process group); each stops at
    // its own safe point, and we wait for them.
    auto oldInt = std::signal(SIGINT, IgnoreOnce);
    auto oldTerm = std::signal(SIGTERM, IgnoreOnce);

    for (TWorker& w : workers) {
        int pipeFd[2];
        if (::pipe2(pipeFd, O_CLOEXEC) != 0)
            continue;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Standard input comes from /dev/null, so the worker's boxes are answered by the options
        // rather than asked. Standard output and error both go to the pipe.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
        posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 2);
        const std::vector<std::string> args = WorkerArguments(argc, argv, w.device, w.com);
        std::vector<char*> cargv;
        for (const std::string& a : args)
            cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        std::string self = "/proc/self/exe";
        if (::posix_spawn(&w.pid, self.c_str(), &fa, nullptr, cargv.data(), environ) != 0)
            w.pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(pipeFd[1]);
        if (w.pid < 0) {
            ::close(pipeFd[0]);
            w.exitCode = kExitEnded;
            w.state = "could not start";
            continue;
        }
        w.fd = pipeFd[0];
        std::printf("%s: worker %d started\n", Label(w).c_str(), static_cast<int>(w.pid));
    }
    std::fflush(stdout);

    for (;;) {
        std::vector<pollfd> fds;
        std::vector<TWorker*> owners;
        for (TWorker& w : workers)
            if (w.fd >= 0) {
                fds.push_back({w.fd, POLLIN, 0});
                owners.push_back(&w);
            }
        if (fds.empty())
            break;
        // There is no timeout: the loop wakes only for output, a closed pipe or a signal. EINTR
        // from Ctrl+C just rebuilds the set and polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool changed = false;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            TWorker& w = *owners[k];
            char buf[4096];
            const ssize_t n = ::read(w.fd, buf, sizeof buf);
            if (n > 0) {
                // Output arrives in arbitrary chunks. Only complete lines are taken; the rest
                // waits in pending for the next read.
                w.pending.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = w.pending.find('\n')) != std::string::npos) {
                    std::string line = w.pending.substr(0, nl);
                    w.pending.erase(0, nl + 1);
                    const std::string before = w.state;
                    Follow(w, line);
                    changed |= before != w.state;
                    if (!options.quiet)
                        std::printf("%s: %s\n", Label(w).c_str(), line.c_str());
                }
            } else if (n == 0 || (n < 0 && errno != EINTR)) {
                ::close(w.fd);
                w.fd = -1;
                int status = 0;
                // Reaping here yields the worker's status. A worker ended by a signal gets 128
                // plus the signal number, as shells report it.
                while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
                }
                w.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                std::printf("%s: worker ended: %s\n", Label(w).c_str(), Meaning(w.exitCode).c_str());
                changed = true;
            }
        }
        if (changed && !options.quiet)
            PrintTable(workers);
        std::fflush(stdout);
    }
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);

    // Example: exit codes 0, 3 and 1 give one updated and worst 3. Any 4 pins worst at 4, and a
    // code above 4 (130 after SIGINT) is reported as 4.
    int updated = 0, worst = kExitCompleted;
    std::printf("==== summary ====\n");
    for (const TWorker& w : workers) {
        std::printf("  %-28s %s\n", Label(w).c_str(), Meaning(w.exitCode).c_str());
        if (w.exitCode == kExitCompleted)
            ++updated;
        else if (worst != kExitFailed)
            worst = w.exitCode == kExitFailed ? kExitFailed : std::max(worst, w.exitCode);
    }
    std::printf("%d of %zu instruments updated\n", updated, workers.size());
    std::fflush(stdout);
    if (worst > 4)
        worst = kExitFailed;
    return worst;
}

} // namespace console
