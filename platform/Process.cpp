/*
 * Splits and quotes command lines, runs one child program per Process, and counts outside work
 * that a test loop can wait on. Start spawns the child, counts it as external work and starts a
 * watcher thread that waits for the end without reaping, sets ended and ends the work. Poll on the
 * owner's thread then joins the watcher and reaps; the destructor kills and reaps a child still
 * running. State is shared with the watcher through a shared_ptr.
 */
#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform
{

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::mutex g_workMutex;
std::condition_variable g_workIdle;
int g_work = 0;

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& cmd)
{
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = cmd.size();
    while (i < n && IsBlank(cmd[i]))
        ++i;
    if (i >= n)
        return args;

    // The program name: no escapes, a quote only delimits.
    std::string prog;
    // A leading quote runs to the closing quote and anything after it up to a blank joins the
    // name: "my prog"x gives my progx.
    if (cmd[i] == '"') {
        ++i;
        while (i < n && cmd[i] != '"')
            prog += cmd[i++];
        if (i < n)
            ++i;
    }
    while (i < n && !IsBlank(cmd[i]))
        prog += cmd[i++];
    args.push_back(prog);

    for (;;) {
        while (i < n && IsBlank(cmd[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        // Blanks end the argument only outside quotes.
        while (i < n && (quoted || !IsBlank(cmd[i]))) {
            if (cmd[i] == '\\') {
                size_t slashes = 0;
                while (i < n && cmd[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Three backslashes then a quote give one backslash and a literal quote; two give
                // one backslash and leave the quote to toggle quoting.
                if (i < n && cmd[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                    // An even count leaves the quote to the code below.
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (cmd[i] == '"') {
                // Inside quotes a doubled quote is one literal quote and quoting stays on.
                if (quoted && i + 1 < n && cmd[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += cmd[i++];
        }
        args.push_back(arg);
    }
    return args;
}

std::string QuoteArgument(const std::string& arg)
{
    // An empty argument is quoted too, or the split would drop it.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
            // "a\\\"b".
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

std::string ProgramDirectory()
{
    char buf[PATH_MAX];
    // Without a readable link the current directory is assumed.
    const ssize_t len = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (len <= 0)
        return "./";
    std::string path(buf, static_cast<size_t>(len));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void ExternalWorkBegin()
{
    std::lock_guard<std::mutex> lock(g_workMutex);
    ++g_work;
}

void ExternalWorkEnd()
{
    std::lock_guard<std::mutex> lock(g_workMutex);
    // An End without a matching Begin leaves the count at zero.
    if (g_work > 0 && --g_work == 0)
        g_workIdle.notify_all();
}

int ExternalWorkPending()
{
    std::lock_guard<std::mutex> lock(g_workMutex);
    return g_work;
}

bool WaitExternalWorkIdle(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(g_workMutex);
    // Returns the predicate's value, so a timeout with work still pending gives false.
    return g_workIdle.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_work == 0; });
}

// The watcher thread blocks until the child ends without reaping it, so the
// main thread reaps it in Poll and the pid stays ours until then.
struct Process::State {
    pid_t pid = -1;
    std::atomic<bool> ended{false};
    bool reaped = false;
    int exitCode = 0;
    std::thread watcher;
};

Process::Process() : state_(std::make_shared<State>()) {}

Process::~Process()
{
    // A child not yet reaped is killed if still running; the watcher then sees its exit and can be
    // joined before the blocking reap.
    if (state_->pid > 0 && !state_->reaped) {
        if (!state_->ended)
            kill(state_->pid, SIGKILL);
        if (state_->watcher.joinable())
            state_->watcher.join();
        int status = 0;
        while (waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (state_->watcher.joinable())
        state_->watcher.join();
}

bool Process::Start(const std::string& commandLine, std::string& error)
{
    // pid stays set after the child ends, so each Process starts at most one program.
    if (state_->pid > 0) {
        error = "a program is already running";
        return false;
    }
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) {
        error = "empty command line";
        return false;
    }
    struct stat st {
    };
    // Checked before spawning so a missing or non-executable program gives a readable error.
    if (stat(args[0].c_str(), &st) != 0) {
        error = args[0] + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || access(args[0].c_str(), X_OK) != 0) {
        error = args[0] + ": not an executable file (check that it exists and has the execute permission)";
        return false;
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so args[0] is used as a path exactly as given.
    const int rc = posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        error = args[0] + ": " + std::strerror(rc);
        return false;
    }
    state_->pid = pid;
    // Counted before the watcher starts; the watcher's ExternalWorkEnd balances it when the child
    // exits.
    ExternalWorkBegin();
    std::shared_ptr<State> s = state_;
    state_->watcher = std::thread([s] {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so its pid stays taken until Poll or the destructor
        // calls waitpid.
        while (waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        // Set before ExternalWorkEnd, so a test loop that sees no pending work also sees Running
        // false.
        s->ended = true;
        ExternalWorkEnd();
    });
    return true;
}

bool Process::Running() const
{
    return state_->pid > 0 && !state_->ended;
}

int Process::Pid() const
{
    return state_->pid;
}

bool Process::Poll(int& exitCode)
{
    if (state_->pid <= 0)
        return false;
    if (state_->reaped) {
        exitCode = state_->exitCode;
        return true;
    }
    if (!state_->ended)
        return false;
    // ended is set among the watcher's last steps, so this join returns promptly.
    if (state_->watcher.joinable())
        state_->watcher.join();
    int status = 0;
    pid_t r;
    while ((r = waitpid(state_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    state_->reaped = true;
    if (r < 0)
        state_->exitCode = -1;
    else if (WIFEXITED(status))
        state_->exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        state_->exitCode = 128 + WTERMSIG(status);
    else
        state_->exitCode = -1;
    exitCode = state_->exitCode;
    return true;
}

} // namespace platform
