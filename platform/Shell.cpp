/*
 * Starts a program or opens a document the way a desktop shell would. ShellOpen looks the program
 * up on PATH and spawns it with one argument; failing that, it hands a document that exists to
 * xdg-open. It returns shell-style codes rather than a process status. Children run in their own
 * process group and are reaped by a detached thread.
 */
#include "platform/Shell.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{

namespace
{

constexpr int kShellFileNotFound = 2; // the failure codes the shell gives
constexpr int kShellOutOfResources = 0;
constexpr int kShellStarted = 42;

bool FindInPath(const std::string& program, std::string& found)
{
    auto executable = [](const std::string& p) {
        struct stat st {
        };
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    // A name with a slash is used as given, without searching PATH.
    if (program.find('/') != std::string::npos) {
        found = program;
        return executable(program);
    }
    const char* env = std::getenv("PATH");
    // With no PATH set, a fixed default list of directories is searched.
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty PATH entry, as from a leading or doubled colon, means the current directory.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (executable(candidate)) {
            found = candidate;
            return true;
        }
        if (colon == std::string::npos)
            return false;
        start = colon + 1;
    }
}

// Starts the program without waiting for it; a small thread reaps it when
// it ends so no zombie stays behind.
bool SpawnDetached(const std::string& path, const std::string& parameter)
{
    std::vector<std::string> args{path, parameter};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Process group 0 gives the child a group of its own, named by its pid, so signals sent to our
    // group do not reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    std::thread([pid] {
        int status = 0;
        // Retries only on EINTR; any other waitpid failure ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace

int ShellOpen(const std::string& program, const std::string& parameter)
{
    std::string path;
    if (FindInPath(program, path))
        return SpawnDetached(path, parameter) ? kShellStarted : kShellOutOfResources;
    // The desktop's opener only for a document that is there: it would
    // start and then fail where nobody sees it.
    struct stat st {
    };
    if (::stat(parameter.c_str(), &st) != 0)
        return kShellFileNotFound;
    // Reached only when the program is not found and the parameter names an existing file.
    if (FindInPath("xdg-open", path))
        return SpawnDetached(path, parameter) ? kShellStarted : kShellOutOfResources;
    return kShellFileNotFound;
}

} // namespace platform
