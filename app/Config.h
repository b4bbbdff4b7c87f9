// The configuration records of the main window and the text-file helpers
// that read Update.ini and ProgDevice.ini. Texts are Windows-1252.
#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int kMaxDevices = 255;
constexpr int kMaxFoundFiles = 160;
constexpr int kMaxBaudEntries = 16;
constexpr int kMaxPorts = 10;
constexpr int kStartTextSize = 800;
constexpr int kIniValueMax = 255;        // Update.ini values
constexpr int kDeviceValueMax = 511;     // ProgDevice.ini values
constexpr int kDeviceBlockMinLines = 11; // a block of more lines is a device
constexpr int kTextBlockLines = 4;
constexpr int kBaudTagCount = 10; // BaudTag 0 (1200) .. 9 (256000)

// One device block of ProgDevice.ini; every text is zero-terminated.
struct TDeviceEntry {
    char DeviceNrDef[12];
    char DeviceNr[12];
    char DeviceName[32];
    char ProgFile1[32];
    char ProgFile2[512];
    char ProgFile3[512];
    char SWKenn1[64];
    char SWKenn2[64];
    char SWKenn3[64];
    char BootLoadKenn[64];
    char FlashErase1[12];
    char FlashErase2[12];
    char FlashErase3[12];
    char ProgDefFile[32];
    int32_t ProzTyp;
};

namespace config
{

// Loads a text file as lines (CR LF, LF or a lone CR end a line). A file that
// starts with a UTF-8 or UTF-16 byte-order mark is converted to
// Windows-1252. False when the file cannot be read.
bool LoadLines(const std::string& path, std::vector<std::string>& lines);
// The same; why says what the path is when it is no readable file, encoding
// (when given) how the file was written.
bool LoadLines(const std::string& path, std::vector<std::string>& lines, std::string& why,
               platform::TextEncoding* encoding = nullptr);
// The two steps of LoadLines on bytes already read.
std::string DecodeText(const std::string& bytes);
std::vector<std::string> SplitLines(const std::string& text);

// The value of the first line "key=value" (key compared without regard to
// case, sections not distinguished); empty when there is none. `found`
// tells whether the key was there.
std::string Value(const std::vector<std::string>& lines, const std::string& key, bool* found = nullptr);
std::string Value(const std::vector<std::string>& lines, size_t first, size_t count, const std::string& key,
                  bool* found = nullptr);

// The leading decimal number ("12abc" = 12, "" or "x" = 0), as atoi reads it,
// without overflow.
int ParseLeadingInt(const std::string& text);

} // namespace config
