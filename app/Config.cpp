/*
 * Reads configuration text files into lines and looks up "key=value" entries in them. LoadLines
 * reads the whole file, decodes it through the platform text decoder and splits it into lines.
 * Value then scans a range of those lines for the first key that matches without regard to ASCII
 * case. ParseLeadingInt turns the leading digits of a value into an int, clamped instead of
 * overflowing.
 */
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
    // Only ASCII A to Z are folded; bytes above 127 are compared exactly as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameKey(const std::string& a, const std::string& b)
{
    // Keys of different length never match, so the loop below only indexes within both strings.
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
    // The detected encoding is dropped here; LoadLines with an encoding pointer reports it.
    return platform::DecodeTextFile(bytes, encoding);
}

std::vector<std::string> SplitLines(const std::string& text)
{
    return platform::SplitTextLines(text);
}

bool LoadLines(const std::string& path, std::vector<std::string>& lines, std::string& why,
               platform::TextEncoding* encoding)
{
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, why))
        return false;
    platform::TextEncoding found;
    lines = SplitLines(platform::DecodeTextFile(bytes, found));
    // The encoding is written only after a successful read, so on failure *encoding keeps whatever
    // the caller put there.
    if (encoding)
        *encoding = found;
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
    // An empty key gives an empty value with found false, even when a line starts with "=".
    if (key.empty())
        return {};
    for (size_t i = first; i < lines.size() && i < first + count; ++i) {
        const std::string& line = lines[i];
        // Only the first '=' splits the line: "a=b=c" has key "a" and value "b=c". The key is not
        // trimmed, so " a=1" does not match "a".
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
        // Clamping on every digit keeps value far from the long long limit: "99999999999" gives
        // INT_MAX, and "-99999999999" gives -INT_MAX.
        if (value > INT_MAX)
            value = INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace config
