#include "app/FileVersion.h"

#include "app/ProtocolParser.h"
#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace
{

constexpr size_t kTextHead = 1000;      // bytes read from a text firmware file
constexpr size_t kExeTail = 64000;      // bytes read from the end of an EXE/DLL
constexpr size_t kImageTail = 250000;   // bytes read from the end of a raw image
constexpr size_t kMaxVersionText = 255; // longer texts are cut

long FindBytes(const char* data, size_t n, const char* pattern, size_t plen, size_t from = 0)
{
    if (plen == 0 || n < plen)
        return -1;
    for (size_t i = from; i + plen <= n; ++i)
        if (std::memcmp(data + i, pattern, plen) == 0)
            return static_cast<long>(i);
    return -1;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::toupper(static_cast<unsigned char>(c)) - 55;
}

// Reads count bytes from the start (fromEnd false) or the end of the file.
bool ReadPart(std::ifstream& in, uintmax_t size, size_t count, bool fromEnd, std::string& data)
{
    const size_t n = static_cast<size_t>(std::min<uintmax_t>(size, count));
    data.assign(n, '\0');
    in.seekg(fromEnd ? static_cast<std::streamoff>(size - n) : 0);
    in.read(data.data(), static_cast<std::streamsize>(n));
    data.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return true;
}

bool ExeVersion(const std::string& data, const char* marker, std::string& text)
{
    const size_t m = data.size() / 2;
    std::vector<char16_t> w(m);
    for (size_t k = 0; k < m; ++k)
        w[k] = static_cast<char16_t>(static_cast<uint8_t>(data[2 * k]) | (static_cast<uint8_t>(data[2 * k + 1]) << 8));
    std::u16string pattern;
    for (const char* p = marker; *p; ++p)
        pattern.push_back(static_cast<char16_t>(static_cast<uint8_t>(*p)));
    if (pattern.empty())
        return false;

    auto narrow = [&](size_t from) {
        std::string out;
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
            const size_t blank = str.find(u' ');
            if (blank != std::u16string_view::npos)
                text = narrow(i + blank + 1);
            else
                // The value string begins two characters after the end of the
                // key; its first character is not part of the version.
                text = narrow(j + 3);
            return true;
        }
        i = j + 1;
    }
    return false;
}

bool ImageVersion(const std::string& data, const char* marker, std::string& text)
{
    const size_t plen = std::strlen(marker);
    const long at = FindBytes(data.data(), data.size(), marker, plen);
    bool found = false;
    if (at >= 0) {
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

bool ExistsAsIs(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Matches each missing component of a relative or absolute path without
// regard to case.
std::filesystem::path MatchCase(const std::filesystem::path& path)
{
    if (ExistsAsIs(path))
        return path;
    std::filesystem::path built;
    for (const auto& part : path) {
        std::filesystem::path next = built / part;
        if (built.empty() && part.has_root_directory())
            next = part;
        if (!ExistsAsIs(next)) {
            std::error_code ec;
            const std::filesystem::path dir = built.empty() ? std::filesystem::path(".") : built;
            const std::string wanted = part.string();
            for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string have = it->path().filename().string();
                if (have.size() == wanted.size() &&
                    std::equal(have.begin(), have.end(), wanted.begin(), [](char x, char y) {
                        return std::tolower(static_cast<unsigned char>(x)) ==
                               std::tolower(static_cast<unsigned char>(y));
                    })) {
                    next = built / have;
                    break;
                }
            }
        }
        built = next;
    }
    return built;
}

} // namespace

int32_t VersionNumber(const char* text)
{
    const double v = std::trunc(DecimalToDouble(text) * 1000.01);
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
    const long at = FindBytes(data, n, marker, plen);
    if (at < 0)
        return false;
    text.clear();
    size_t q = static_cast<size_t>(at) + plen;
    while (q + 1 < n && text.size() < kMaxVersionText) {
        const int byte = (16 * HexDigitValue(data[q]) + HexDigitValue(data[q + 1])) & 0xFF;
        q += 2;
        if (byte == 0)
            break;
        text.push_back(static_cast<char>(byte));
        while (q < n && data[q] == ' ')
            ++q;
    }
    return true;
}

std::string ResolveProgramFile(const std::string& name, const std::string& programDirectory)
{
    std::string local = name;
    std::replace(local.begin(), local.end(), '\\', '/');
    const std::filesystem::path p(local);
    std::vector<std::filesystem::path> candidates{p};
    if (p.is_relative() && !programDirectory.empty())
        candidates.push_back(std::filesystem::path(programDirectory) / p);
    for (const auto& c : candidates) {
        const std::filesystem::path found = MatchCase(c);
        if (ExistsAsIs(found))
            return found.string();
    }
    return local;
}

TFileVersionResult ReadFileVersionText(const char* marker, const char* fileName, const std::string& programDirectory)
{
    TFileVersionResult r;
    const int kind = FileVersionKind(marker, fileName);
    const std::string path = ResolveProgramFile(fileName, programDirectory);

    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    std::ifstream in;
    if (regular)
        in.open(path, std::ios::binary);
    if (!regular || !in) {
        const int err = errno;
        r.Error = std::string("Cannot open file \"") + fileName + "\". " +
                  (regular            ? std::strerror(err)
                   : ExistsAsIs(path) ? "It is not a file."
                                      : "The file does not exist.");
        return r;
    }
    r.Opened = true;
    r.Text = "0";
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        r.Opened = false;
        r.Error = std::string("Cannot open file \"") + fileName + "\". " + ec.message();
        return r;
    }

    std::string data;
    std::string text;
    bool found = false;
    switch (kind) {
    case 0:
    case 1:
        ReadPart(in, size, kTextHead, kind == 1, data);
        found = DecodeHexVersion(data.data(), data.size(), marker, text);
        break;
    case 2:
        ReadPart(in, size, kExeTail, true, data);
        found = ExeVersion(data, marker, text);
        break;
    case 4:
        ReadPart(in, size, kImageTail, true, data);
        found = ImageVersion(data, marker, text);
        break;
    default:
        break; // no data is read for the other kinds
    }
    if (found)
        r.Text = text;
    return r;
}
