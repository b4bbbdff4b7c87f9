// Version texts and numbers: the version markers stored inside the program
// files, and the integer form every version comparison uses.
#pragma once

#include <cstdint>
#include <string>

// trunc(v * 1000.01) of the leading decimal number of the text: "1.23" gives
// 1230, "X.XX" 0. Clamped to the int32 range.
int32_t VersionNumber(const char* text);

// How a marker is looked up in a file: 1 S-record tail, 2 EXE/DLL strings,
// 4 raw image; 0 the head of a text firmware file.
int FileVersionKind(const char* marker, const char* fileName);

struct TFileVersionResult {
    bool Opened = false;
    std::string Error; // why the file could not be read (when !Opened)
    std::string Text;  // "0" when the marker is absent or the kind reads nothing
};

// Reads the version text behind the marker in the file. The name is taken as
// the program gives it (upper case, backslashes) and looked up in
// programDirectory (see ResolveProgramFile). A name that is no regular file,
// or that two files match, is not opened (Error says why).
TFileVersionResult ReadFileVersionText(const char* marker, const char* fileName,
                                       const std::string& programDirectory = std::string());

// The hex-coded text right behind the marker in data[0, n): two characters
// make one byte, blanks between pairs are skipped, a zero byte or the end of
// the data ends it. Returns false when the marker does not occur.
bool DecodeHexVersion(const char* data, size_t n, const char* marker, std::string& text);

// The path of a program file on this system (platform::ResolveBundleFile):
// '\\' or '/' between folders, every part matched without regard to case,
// relative names taken from programDirectory ("" = the current directory).
std::string ResolveProgramFile(const std::string& name, const std::string& programDirectory = std::string());
