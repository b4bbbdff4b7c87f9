#include "app/Config.h"

#include "platform/Encoding.h"
#include "platform/Files.h"

#include <climits>
#include <cstring>

namespace config
{

namespace
{

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameKey(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

} // namespace

std::string DecodeText(const std::string& bytes)
{
    platform::TextEncoding encoding;
    return platform::DecodeTextFile(bytes, encoding);
}

std::vector<std::string> SplitLines(const std::string& text)
{
    return platform::SplitTextLines(text);
}

bool LoadLines(const std::string& path, std::vector<std::string>& lines, std::string& why)
{
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, why))
        return false;
    lines = SplitLines(DecodeText(bytes));
    return true;
}

bool LoadLines(const std::string& path, std::vector<std::string>& lines)
{
    std::string why;
    return LoadLines(path, lines, why);
}

std::string Value(const std::vector<std::string>& lines, size_t first, size_t count, const std::string& key,
                  bool* found)
{
    if (found)
        *found = false;
    if (key.empty())
        return {};
    for (size_t i = first; i < lines.size() && i < first + count; ++i) {
        const std::string& line = lines[i];
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (SameKey(line.substr(0, eq), key)) {
            if (found)
                *found = true;
            return line.substr(eq + 1);
        }
    }
    return {};
}

std::string Value(const std::vector<std::string>& lines, const std::string& key, bool* found)
{
    return Value(lines, 0, lines.size(), key, found);
}

bool CopyField(char* field, size_t width, const std::string& text)
{
    if (width == 0)
        return text.empty();
    size_t n = std::strlen(text.c_str()); // stops at an embedded NUL
    bool fits = n < width && n == text.size();
    if (n > width - 1)
        n = width - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    return fits;
}

std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

int32_t ParseHex(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        value = (value << 4) | d; // more than eight digits keep the last eight
    }
    return static_cast<int32_t>(value);
}

int ParseLeadingInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX)
            value = INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace config
