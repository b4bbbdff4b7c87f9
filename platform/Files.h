// File helpers of the core: whole-file reads, atomic writes, directory
// listings by pattern, the current directory and environment expansion.
// Paths are the system's own bytes (no code-page conversion).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform
{

// Text files are Windows-1252 unless they begin with a byte-order mark, or
// are well-formed UTF-8 with at least one character beyond ASCII (which
// Windows-1252 text with its umlauts practically never is); then they are
// read in that encoding and written back in it.
enum class TextEncoding { Ansi, Utf8Bom, Utf16LeBom, Utf16BeBom, Utf8 };
std::string DecodeTextFile(const std::string& bytes, TextEncoding& encoding);
std::string EncodeTextFile(const std::string& text, TextEncoding encoding);
// As EncodeTextFile, but a text that would then read back as another text
// (ANSI bytes that happen to form UTF-8 sequences) goes out as UTF-8.
std::string EncodeTextFileRereadable(const std::string& text, TextEncoding encoding);
// The same without the byte-order mark: text to append to such a file.
std::string EncodeTextBody(const std::string& text, TextEncoding encoding);

// Lines of a text (CR LF, LF or a lone CR end a line; a final line end
// adds no empty line).
std::vector<std::string> SplitTextLines(const std::string& text);

// Opens path for reading only when it is a regular file: the open never
// blocks (a FIFO, a device), and what is not a file is refused. Returns the
// descriptor, or -1 with why saying what the path is or why it failed.
int OpenRegularFile(const std::string& path, std::string& why, uint64_t* size = nullptr);
// "it is a directory", "it is a named pipe (FIFO)", ... for a stat mode.
std::string DescribeNonFile(unsigned mode);

bool ReadWholeFile(const std::string& path, std::string& bytes);
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why);
// At most count bytes from the start of the file, or from its end when
// fromEnd; fileSize is the whole file's size.
bool ReadFilePart(const std::string& path, size_t count, bool fromEnd, std::string& bytes, uint64_t& fileSize,
                  std::string& why);

// A file of the program's bundle as its configuration names it: folders
// separated by '\' or '/', every part matched without regard to case (the
// names come upper-cased, bundles are made on systems that ignore case),
// relative names taken from dir ("" = the current directory). path is the
// entry found (of whatever type; opening it says what it is); otherwise the
// name joined to dir with '/' separators, and problem says why: missing, or
// two entries of one folder that differ only in case (both named; neither
// is taken).
enum class BundleLookup { Found, Missing, Ambiguous };
struct BundleFile {
    BundleLookup Result = BundleLookup::Missing;
    std::string Path;
    std::string Problem; // English; empty when Found
};
BundleFile FindBundleFile(const std::string& dir, const std::string& name);
// The same as a path; problem is empty when the entry was found.
std::string ResolveBundleFile(const std::string& dir, const std::string& name, std::string& problem);
// Writes through a temporary file beside the target and a rename, so the
// target is either the old or the new content. On failure error says why.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string& error);

// Names (without directory) of the regular files in dir whose names match
// the pattern ('*' and '?'), compared without regard to case, sorted by name
// without regard to case.
std::vector<std::string> ListFiles(const std::string& dir, const std::string& pattern);
bool WildcardMatch(const std::string& pattern, const std::string& name, bool ignoreCase);

std::string CurrentDirectory();
bool SetCurrentDirectory(const std::string& dir);
// Creates dir and every missing parent; true when it exists afterwards.
bool CreateDirectories(const std::string& dir);
bool FileExists(const std::string& path);
// dir names the current directory (the same folder, however written).
bool IsCurrentDirectory(const std::string& dir);
// Any kind of directory entry (file, folder, FIFO, ...).
bool PathExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Replaces each %NAME% whose environment variable is set by its value;
// unknown names stay as they are. The result is cut to maxLength.
std::string ExpandEnvironmentStrings(const std::string& text, size_t maxLength = 4096);

// The directory of the executable as it was invoked (argv[0], looked up in
// PATH when it holds no '/'), symbolic links not resolved; no trailing '/'.
std::string ExecutableDirectory(const char* argv0);

// dir + '/' + name (no doubled separator; an empty dir gives name).
std::string JoinPath(const std::string& dir, const std::string& name);

} // namespace platform
