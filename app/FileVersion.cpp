/*
 * Finds the version text that a program file carries after a marker, and turns version texts into
 * integers. ReadFileVersionText classifies the file by marker and name with FileVersionKind, and
 * reads a head or a tail of fixed size for that kind. It hands the bytes to one of three scanners:
 * DecodeHexVersion for hex-coded text files, ExeVersion for UTF-16 strings in executables, and
 * ImageVersion for raw images. Kinds that combine flags (3, 5, 6, 7) get a read count of zero and
 * end with the text "0" when the file opens.
 */
#include "app/FileVersion.h"

#include "app/ProtocolParser.h"
#include "events/Stringunit.h"
#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

constexpr size_t kTextHead = 1000;      // bytes read from a text firmware file
constexpr size_t kExeTail = 64000;      // bytes read from the end of an EXE/DLL
constexpr size_t kImageTail = 250000;   // bytes read from the end of a raw image
constexpr size_t kMaxVersionText = 255; // longer texts are cut

// '0' to '9' give 0 to 9. Any other character is taken as a letter, so 'a' or 'A' gives 10 and 'F'
// gives 15.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::toupper(static_cast<unsigned char>(c)) - 55;
}

// The bytes are read as little-endian 16-bit units, so an odd last byte is ignored. The units are
// scanned as zero-terminated strings, and the first string that contains the marker gives the
// text.
bool ExeVersion(const std::string& data, const char* marker, std::string& text)
{
    const size_t m = data.size() / 2;
    std::vector<char16_t> w(m);
    for (size_t k = 0; k < m; ++k)
        w[k] = static_cast<char16_t>(static_cast<uint8_t>(data[2 * k]) | (static_cast<uint8_t>(data[2 * k + 1]) << 8));
    std::u16string pattern;
    // The marker is widened byte by byte, so only its single-byte form can match.
    for (const char* p = marker; *p; ++p)
        pattern.push_back(static_cast<char16_t>(static_cast<uint8_t>(*p)));
    if (pattern.empty())
        return false;

    auto narrow = [&](size_t from) {
        std::string out;
        // Units above 255 become '?', and the copy stops at a zero unit, at the end of the data or
        // at 255 characters.
        for (size_t k = from; k < m && w[k] != 0 && out.size() < kMaxVersionText; ++k)
            out.push_back(w[k] < 256 ? static_cast<char>(w[k]) : '?');
        return out;
    };

    size_t i = 0;
    while (i < m) {
        size_t j = i;
        while (j < m && w[j] != 0)
            ++j;
        if (j == i) {
            ++i; // an empty string advances by one character
            continue;
        }
        const std::u16string_view str(w.data() + i, j - i);
        if (str.find(pattern) != std::u16string_view::npos) {
            // When the matching string holds a blank, the version is whatever follows its first
            // blank within that same string; for example, "Ver 1.20" gives "1.20".
            const size_t blank = str.find(u' ');
            if (blank != std::u16string_view::npos)
                text = narrow(i + blank + 1);
            else
                // The value string begins two characters after the end of the
                // key; its first character is not part of the version.
                text = narrow(j + 3);
            return true;
        }
        // The scan steps past the terminating zero to the next string.
        i = j + 1;
    }
    return false;
}

bool ImageVersion(const std::string& data, const char* marker, std::string& text)
{
    const size_t plen = std::strlen(marker);
    const long at = FindBytes(data, std::string_view(marker, plen));
    bool found = false;
    if (at >= 0) {
        // After a marker whose first byte is 0xDD, four bytes are skipped before the text; after
        // any other marker, one byte is skipped.
        const size_t skip = static_cast<uint8_t>(marker[0]) == 0xDD ? 4 : 1;
        size_t k = static_cast<size_t>(at) + plen + skip;
        text.clear();
        while (k < data.size() && data[k] != '\0' && text.size() < kMaxVersionText)
            text.push_back(data[k++]);
        found = true;
    }
    // A hex-coded marker before the first zero byte wins.
    std::string decoded;
    if (DecodeHexVersion(data.data(), strnlen(data.data(), data.size()), marker, decoded)) {
        text = decoded;
        found = true;
    }
    return found;
}

} // namespace

int32_t VersionNumber(const char* text)
{
    // The extra 0.01 keeps a decimal that binary holds slightly low from being truncated one
    // short. For example, "1.23" gives 1230.0123, which truncates to 1230.
    const double v = std::trunc(DecimalToDouble(text) * 1000.01);
    // A NaN maps to 0, and values beyond the int32 range are clamped, because converting them with
    // a cast would be undefined.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int FileVersionKind(const char* marker, const char* fileName)
{
    // The flags add up. A marker containing S1094000 adds 1, a name containing EXE or DLL adds 2,
    // and a name containing BIN adds 4. The tests are case-sensitive, so "FW.BIN" gives 4, and
    // "TOOL.EXE" with that marker gives 3.
    int kind = 0;
    if (std::strstr(marker, "S1094000"))
        kind += 1;
    if (std::strstr(fileName, "EXE") || std::strstr(fileName, "DLL"))
        kind += 2;
    if (std::strstr(fileName, "BIN"))
        kind += 4;
    return kind;
}

bool DecodeHexVersion(const char* data, size_t n, const char* marker, std::string& text)
{
    const size_t plen = std::strlen(marker);
    const long at = FindBytes(std::string_view(data, n), std::string_view(marker, plen));
    if (at < 0)
        return false;
    text.clear();
    size_t q = static_cast<size_t>(at) + plen;
    // Each step needs two characters. For example, "31 2E 30 00" behind the marker gives "1.0" and
    // stops at 00.
    while (q + 1 < n && text.size() < kMaxVersionText) {
        // Masking with 0xFF keeps the result within one byte even for characters that are not hex
        // digits.
        const int byte = (16 * HexDigitValue(data[q]) + HexDigitValue(data[q + 1])) & 0xFF;
        q += 2;
        if (byte == 0)
            break;
        text.push_back(static_cast<char>(byte));
        // Blanks are skipped only between pairs, never inside a pair.
        while (q < n && data[q] == ' ')
            ++q;
    }
    return true;
}

std::string ResolveProgramFile(const std::string& name, const std::string& programDirectory)
{
    std::string problem;
    return platform::ResolveBundleFile(programDirectory, name, problem);
}

TFileVersionResult ReadFileVersionText(const char* marker, const char* fileName, const std::string& programDirectory)
{
    TFileVersionResult r;
    const int kind = FileVersionKind(marker, fileName);
    const platform::BundleFile file = platform::FindBundleFile(programDirectory, fileName);
    // The error text is built before the lookup and cleared once the read succeeds.
    r.Error = "Cannot open file \"";
    r.Error.append(fileName).append("\". ");
    // An ambiguous name is refused before anything is read.
    if (file.Result == platform::BundleLookup::Ambiguous) {
        r.Error.append(file.Problem);
        return r;
    }
    // How much of the file each kind looks at; the other kinds read nothing.
    size_t count = 0;
    bool fromEnd = false;
    switch (kind) {
    case 0:
    case 1:
        count = kTextHead;
        // Kind 1 reads the last 1000 bytes, and kind 0 reads the first 1000.
        fromEnd = kind == 1;
        break;
    case 2:
        count = kExeTail;
        fromEnd = true;
        break;
    case 4:
        count = kImageTail;
        fromEnd = true;
        break;
    default:
        break;
    }
    std::string data, why;
    uint64_t size = 0;
    if (!platform::ReadFilePart(file.Path, count, fromEnd, data, size, why)) {
        r.Error.append(why);
        return r;
    }
    r.Error.clear();
    r.Opened = true;
    // From here on Opened is true even when the marker is missing; Text then stays "0".
    r.Text = "0";
    std::string text;
    bool found = false;
    switch (kind) {
    case 0:
    case 1:
        found = DecodeHexVersion(data.data(), data.size(), marker, text);
        break;
    case 2:
        found = ExeVersion(data, marker, text);
        break;
    case 4:
        found = ImageVersion(data, marker, text);
        break;
    default:
        break;
    }
    if (found)
        r.Text = text;
    return r;
}
