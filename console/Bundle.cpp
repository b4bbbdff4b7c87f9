/*
 * Finds and remembers the bundle folder. HasConfiguration scans one directory for an update.ini
 * entry whose name matches in any case. LastBundleFile builds the record's path from the
 * environment. LastBundle reads that record back and returns the path only while it still names a
 * directory. RememberBundle creates the record's folder and writes the path with a newline.
 */
#include "console/Bundle.h"

#include "platform/Files.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace console
{

bool HasConfiguration(const std::string& dir)
{
    // An empty dir means the current directory.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Lowercases each entry name byte by byte, so "Update.ini" and "UPDATE.INI" both match;
        // tolower gets an unsigned char because a negative char is undefined for it.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "update.ini") {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string LastBundleFile()
{
    std::string base;
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used, and with
    // neither set the result is empty, which the callers treat as nowhere to remember.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return {};
    // For example XDG_CONFIG_HOME=/h/c gives /h/c/download/last-bundle.
    return base + "/download/last-bundle";
}

std::string LastBundle()
{
    const std::string file = LastBundleFile();
    std::string bytes;
    if (file.empty() || !platform::ReadWholeFile(file, bytes))
        return {};
    // Drops the trailing newline that RememberBundle writes, and any CR.
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.pop_back();
    struct stat st {
    };
    // An empty record, or a path that is gone or is no longer a directory, counts as none.
    if (bytes.empty() || ::stat(bytes.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return bytes;
}

bool RememberBundle(const std::string& dir, std::string& error)
{
    const std::string file = LastBundleFile();
    if (file.empty()) {
        error = "no HOME or XDG_CONFIG_HOME";
        return false;
    }
    // The path from LastBundleFile always contains a '/', so rfind finds the folder part.
    const std::string folder = file.substr(0, file.rfind('/'));
    if (!platform::CreateDirectories(folder)) {
        error = "cannot create " + folder;
        return false;
    }
    return platform::WriteFileAtomic(file, dir + "\n", error);
}

} // namespace console
