/*
 * Reads and writes the core's files on a POSIX system, and converts text between Windows-1252 and
 * the encoding a file was found in. DecodeTextFile reports that encoding so that EncodeTextFile or
 * EncodeTextBody can write the same form back, and EncodeTextFileRereadable checks the round trip.
 * Reads go through OpenRegularFile, which refuses anything but a regular file without blocking.
 * Writes go through a temporary file and a rename. FindBundleFile resolves configured names
 * case-blind, part by part; the remaining functions are directory, path and environment helpers
 * built on JoinPath.
 */
#include "platform/Files.h"

#include "platform/Encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{

// UTF-16 bytes in the given order to Windows-1252; an odd last byte is dropped.
std::string Utf16BytesToCp1252(const std::string& bytes, bool bigEndian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // i + 1 < size stops before a lone last byte: for the 3 bytes 41 00 42 read as little-endian,
    // only the unit 0x0041 is made.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return Utf16ToCp1252(units);
}

std::string Cp1252ToUtf16Bytes(const std::string& text, bool bigEndian)
{
    std::string out;
    out.reserve(2 * text.size());
    // Each Windows-1252 character is one BMP unit, so it yields exactly two bytes in the requested
    // order.
    for (char16_t unit : Cp1252ToUtf16(text)) {
        const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

} // namespace

std::string DecodeTextFile(const std::string& bytes, TextEncoding& encoding)
{
    // A mark decides the encoding outright and is stripped before converting; ill-formed parts of
    // a UTF-8 body still become '?'.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding = TextEncoding::Utf8Bom;
        return Utf8ToCp1252(bytes.substr(3));
    }
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
        encoding = TextEncoding::Utf16LeBom;
        return Utf16BytesToCp1252(bytes.substr(2), false);
    }
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) {
        encoding = TextEncoding::Utf16BeBom;
        return Utf16BytesToCp1252(bytes.substr(2), true);
    }
    // Without a mark the whole text is scanned, and one ill-formed sequence anywhere makes it
    // Windows-1252, returned byte for byte. Example: a lone E4 is a lead byte with no
    // continuation, so the text is ANSI; C3 A4 decodes as U+00E4 and makes it UTF-8.
    bool beyondAscii = false;
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        const size_t used = DecodeUtf8(bytes, i, cp);
        if (cp == kNoCharacter) {
            encoding = TextEncoding::Ansi;
            return bytes;
        }
        beyondAscii = beyondAscii || used > 1;
        i += used;
    }
    if (beyondAscii) {
        encoding = TextEncoding::Utf8;
        return Utf8ToCp1252(bytes);
    }
    // Pure ASCII and empty input count as Ansi, so writing them back adds no mark.
    encoding = TextEncoding::Ansi;
    return bytes;
}

std::string EncodeTextBody(const std::string& text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8Bom:
    case TextEncoding::Utf8:
        return Cp1252ToUtf8(text);
    case TextEncoding::Utf16LeBom:
        return Cp1252ToUtf16Bytes(text, false);
    case TextEncoding::Utf16BeBom:
        return Cp1252ToUtf16Bytes(text, true);
    case TextEncoding::Ansi:
        break;
    }
    // Ansi text is already Windows-1252 bytes and goes out unchanged.
    return text;
}

std::string EncodeTextFile(const std::string& text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        return "\xEF\xBB\xBF" + EncodeTextBody(text, encoding);
    case TextEncoding::Utf16LeBom:
        return "\xFF\xFE" + EncodeTextBody(text, encoding);
    case TextEncoding::Utf16BeBom:
        return "\xFE\xFF" + EncodeTextBody(text, encoding);
    // Unmarked UTF-8 is written without a mark, the same form it was read in.
    case TextEncoding::Utf8:
    case TextEncoding::Ansi:
        break;
    }
    return EncodeTextBody(text, encoding);
}

std::string EncodeTextFileRereadable(const std::string& text, TextEncoding encoding)
{
    std::string bytes = EncodeTextFile(text, encoding);
    TextEncoding again;
    // The bytes are decoded as a reader would decode them. ANSI text containing C3 A4 would come
    // back as one character, so it is written as UTF-8 instead, where each byte becomes its own
    // character.
    if (DecodeTextFile(bytes, again) != text)
        bytes = EncodeTextFile(text, TextEncoding::Utf8);
    return bytes;
}

std::vector<std::string> SplitTextLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop runs only while text remains, so a trailing line end adds nothing and an empty text
    // gives no lines.
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CR LF is one break, but LF CR is two: "a\n\rb" gives "a", "" and "b".
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::string DescribeNonFile(unsigned mode)
{
    if (S_ISDIR(mode))
        return "it is a directory";
    if (S_ISFIFO(mode))
        return "it is a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISSOCK(mode))
        return "it is a socket";
    return "it is not a regular file";
}

// On success the caller owns the returned descriptor and must close it; size is set only on
// success.
int OpenRegularFile(const std::string& path, std::string& why, uint64_t* size)
{
    // O_NONBLOCK: opening a FIFO without a writer would wait for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // The check is made on the open descriptor, not the path, so what was tested is what gets
    // read.
    if (!S_ISREG(st.st_mode)) {
        why = DescribeNonFile(st.st_mode);
        ::close(fd);
        return -1;
    }
    // Non-blocking mode was only needed for the open, so reads go back to blocking. If fcntl
    // fails, the descriptor stays as it is.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

namespace
{

// Reads up to count bytes at the descriptor's position.
bool ReadUpTo(int fd, size_t count, std::string& out, std::string& why)
{
    out.clear();
    char buf[65536];
    // Stops at count bytes or at end of file. EINTR retries the read; any other error returns
    // false, with out holding what was read so far.
    while (out.size() < count) {
        const size_t want = std::min(sizeof buf, count - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why)
{
    const int fd = OpenRegularFile(path, why);
    if (fd < 0)
        return false;
    std::string out;
    // SIZE_MAX as the count means read until end of file.
    const bool ok = ReadUpTo(fd, SIZE_MAX, out, why);
    ::close(fd);
    // bytes changes only on success; on failure it keeps its old content.
    if (ok)
        bytes.swap(out);
    return ok;
}

// The reason for a failure is discarded.
bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::string why;
    return ReadWholeFile(path, bytes, why);
}

bool ReadFilePart(const std::string& path, size_t count, bool fromEnd, std::string& bytes, uint64_t& fileSize,
                  std::string& why)
{
    const int fd = OpenRegularFile(path, why, &fileSize);
    if (fd < 0)
        return false;
    // Example: for a 100-byte file, count 30 with fromEnd seeks to 70 and reads 30 bytes; count
    // 500 reads all 100.
    const uint64_t n = std::min<uint64_t>(fileSize, count);
    if (fromEnd && ::lseek(fd, static_cast<off_t>(fileSize - n), SEEK_SET) < 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Unlike ReadWholeFile, bytes is cleared and filled in place, so a failed read leaves part of
    // the data in it.
    const bool ok = ReadUpTo(fd, static_cast<size_t>(n), bytes, why);
    ::close(fd);
    return ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string& error)
{
    // mkstemp replaces the six X with a unique suffix and creates the file exclusively. The file
    // lies in the target's folder, so the rename stays within one file system.
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // Keep the mode an existing file had; a new file gets rw-r--r--.
    struct stat st {
    };
    fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot write " + path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(name.data());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // fsync runs before the rename, so the new content is on disk before the name points at it.
    if (fsync(fd) != 0 || ::close(fd) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    // rename swaps the target in one step. On every failure path the temporary file is removed and
    // the target is not touched.
    if (::rename(name.data(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    return true;
}

bool WildcardMatch(const std::string& pattern, const std::string& name, bool ignoreCase)
{
    auto eq = [ignoreCase](char a, char b) {
        if (!ignoreCase)
            return a == b;
        auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return low(a) == low(b);
    };
    // Greedy matching with backtracking to the last '*': starP and starN record where the star
    // stood, and on a mismatch the star takes one more name character. Example: for "*.txt"
    // against "a.txt", the star first matches nothing and fails at 'a', then takes "a", and the
    // rest matches.
    size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && eq(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<std::string> ListFiles(const std::string& dir, const std::string& pattern)
{
    std::vector<std::string> names;
    // An empty dir means the current folder; a folder that cannot be opened gives an empty list.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (!WildcardMatch(pattern, name, true))
            continue;
        struct stat st {
        };
        // stat follows links, so a link to a regular file is listed; folders and entries stat
        // cannot read are left out.
        if (::stat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    // Case-blind order, as the names are compared.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        auto up = [](std::string s) {
            for (char& c : s)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            return s;
        };
        std::string ua = up(a), ub = up(b);
        // Names that are equal apart from case are ordered by their raw bytes, which keeps the
        // order total.
        return ua != ub ? ua < ub : a < b;
    });
    return names;
}

std::string CurrentDirectory()
{
    std::vector<char> buf(4096);
    // Doubles the buffer while getcwd reports it too small; any other error gives ".".
    for (;;) {
        if (getcwd(buf.data(), buf.size()))
            return buf.data();
        if (errno != ERANGE)
            return ".";
        buf.resize(buf.size() * 2);
    }
}

bool SetCurrentDirectory(const std::string& dir)
{
    return ::chdir(dir.c_str()) == 0;
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsCurrentDirectory(const std::string& dir)
{
    struct stat a {
    }, b{};
    // Device and inode are compared, so "./", a link and an absolute path to the same folder all
    // count; an empty dir always counts.
    return dir.empty() ||
           (::stat(dir.c_str(), &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino);
}

bool PathExists(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0;
}

namespace
{

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

} // namespace

BundleFile FindBundleFile(const std::string& dir, const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    // The appended '/' flushes the last part. Empty parts and "." are dropped, so "A//./B" splits
    // into A and B.
    for (char c : name + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // A leading separator starts from the root instead of dir.
    const bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
    std::string built = absolute ? "/" : dir;
    BundleFile result;
    result.Result = BundleLookup::Found;
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string& want = parts[k];
        // Once a part is missing or ambiguous, the remaining parts are joined as given; ".." is
        // never looked up, only joined.
        if (result.Result != BundleLookup::Found || want == "..") {
            built = JoinPath(built, want);
            continue;
        }
        std::vector<std::string> matches;
        // Every entry of the folder is compared case-blind, so "readme" and "README" both count as
        // matches.
        if (DIR* d = opendir(built.empty() ? "." : built.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string have = e->d_name;
                if (have != "." && have != ".." && SameIgnoringCase(have, want))
                    matches.push_back(have);
            }
            closedir(d);
        } else if (PathExists(JoinPath(built, want))) {
            matches.push_back(want); // a folder we may not list, but the name is there
        }
        // Exactly one match takes the entry's real spelling on disk.
        if (matches.size() == 1) {
            built = JoinPath(built, matches[0]);
            continue;
        }
        const std::string where = built.empty() ? std::string(".") : built;
        if (matches.empty()) {
            result.Result = BundleLookup::Missing;
            result.Problem = "\"" + name + "\" does not exist (no \"" + want + "\" in " + where + ")";
        } else {
            // Sorting makes the two names in the message independent of directory order; any
            // further matches are not named.
            std::sort(matches.begin(), matches.end());
            result.Result = BundleLookup::Ambiguous;
            result.Problem = "\"" + matches[0] + "\" and \"" + matches[1] + "\" in " + where +
                             " differ only in case; which one \"" + name + "\" means is unclear (rename or remove one)";
        }
        // The requested spelling is joined, so Path still follows the name under dir.
        built = JoinPath(built, want);
    }
    // An empty name, or one made only of separators and ".", finds nothing; Path is then dir, or
    // "/" for an absolute name.
    if (parts.empty()) {
        result.Result = BundleLookup::Missing;
        result.Problem = "no file name given";
    }
    result.Path = built;
    return result;
}

// The Result is dropped: an empty problem is the only sign that the entry was found.
std::string ResolveBundleFile(const std::string& dir, const std::string& name, std::string& problem)
{
    BundleFile found = FindBundleFile(dir, name);
    problem = found.Problem;
    return found.Path;
}

bool CreateDirectories(const std::string& dir)
{
    if (dir.empty())
        return false;
    if (DirectoryExists(dir))
        return true;
    // Creates each prefix that ends before a '/', then the whole path: "a/b/c" makes "a", "a/b"
    // and "a/b/c". pos starts at 1, so a leading '/' gives no empty prefix. EEXIST is not a
    // failure; the final check decides the result.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (!DirectoryExists(part) && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
    }
    return DirectoryExists(dir);
}

std::string ExpandEnvironmentStrings(const std::string& text, size_t maxLength)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Example with HOME set to /h: "%HOME%/x" gives "/h/x". With NOPE unset, "%NOPE%x" copies
        // "%NOPE" and restarts at the closing '%', which may open the next name. "%%" and a lone
        // '%' are copied as they are.
        if (text[i] == '%') {
            size_t end = text.find('%', i + 1);
            if (end != std::string::npos && end > i + 1) {
                std::string name = text.substr(i + 1, end - i - 1);
                if (const char* value = std::getenv(name.c_str())) {
                    out += value;
                    i = end + 1;
                    continue;
                }
                out += text.substr(i, end - i);
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    // The cut counts bytes of the expanded text.
    if (out.size() > maxLength)
        out.resize(maxLength);
    return out;
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    // A dir that already ends in '/' gets no second one, so "/" and "a" give "/a".
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

namespace
{

// Returns the text before the last '/': "a/b" gives "a", "/b" gives "/", and a name without '/'
// gives ".".
std::string DirName(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::string cwd = CurrentDirectory();
    std::string p = path;
    // Leading "./" parts are dropped, so the result reads cwd/name rather than cwd/./name.
    while (p.rfind("./", 0) == 0)
        p.erase(0, 2);
    return JoinPath(cwd, p);
}

} // namespace

std::string ExecutableDirectory(const char* argv0)
{
    std::string invoked = argv0 ? argv0 : "";
    // A name containing '/' was a path, taken relative to the current directory.
    if (invoked.find('/') != std::string::npos)
        return DirName(Absolute(invoked));
    if (!invoked.empty()) {
        const char* pathEnv = std::getenv("PATH");
        std::string path = pathEnv ? pathEnv : "";
        size_t start = 0;
        // The <= lets an empty PATH or a trailing ':' still try one empty entry, which stands for
        // the current directory.
        while (start <= path.size()) {
            size_t colon = path.find(':', start);
            std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            std::string candidate = JoinPath(dir.empty() ? "." : dir, invoked);
            // Only a regular file the process may execute is accepted.
            if (FileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0)
                return DirName(Absolute(candidate));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    // Last resort: what the system says (links resolved).
    char buf[4096];
    // The link names the running binary with links resolved. readlink adds no terminator, so its
    // returned length is used. If the link cannot be read, the current directory is the answer.
    ssize_t len = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len > 0)
        return DirName(std::string(buf, static_cast<size_t>(len)));
    return CurrentDirectory();
}

} // namespace platform
