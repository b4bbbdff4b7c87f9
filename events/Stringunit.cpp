/*
 * Helpers for zero-terminated 8-bit texts with 1-based positions, plus hex parsing, byte search,
 * bounded copying and byte-wise conversion to and from 16-bit text. Writing operations work in
 * place on the caller's buffer; the two conversions return shared static buffers.
 */
#include "events/Stringunit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace
{
// Shared by every call of ToWide and ToNarrow; each call overwrites the previous result.
char16_t g_wide[kConvertBufferSize];
char g_narrow[kConvertBufferSize];
} // namespace

int FindFrom(const char* text, const char* pattern, unsigned start)
{
    if (!text || !*text || !pattern || !*pattern)
        return 0;
    const char* hit = std::strstr(text, pattern);
    if (!hit)
        return 0;
    // The first hit is taken when it already lies at or after start, so start 0 or 1 returns it;
    // otherwise the search restarts at start. Example: "abcabc", "bc", start 3: the first hit is
    // at 2, so the search runs again on "cabc" and finds 5.
    if (static_cast<unsigned>(hit - text) + 1 >= start)
        return static_cast<int>(hit - text) + 1;
    if (start - 1 > std::strlen(text))
        return 0;
    hit = std::strstr(text + (start - 1), pattern);
    return hit ? static_cast<int>(hit - text) + 1 : 0;
}

char* InsertText(const char* insert, char* buffer, size_t capacity, int position)
{
    if (!insert || !buffer || capacity == 0)
        return buffer;
    // Terminating within capacity cuts an unterminated buffer to capacity-1 characters before
    // anything moves.
    const size_t m = strnlen(buffer, capacity - 1);
    buffer[m] = '\0';
    const size_t n = std::strlen(insert);
    size_t at = position < 1 ? 0 : static_cast<size_t>(position - 1);
    if (at > m)
        at = m;
    const size_t limit = capacity - 1;
    // Tail moves right by n, cut at the limit; then as much of insert as fits.
    if (at + n < limit) {
        // Example: capacity 8, "abcd", insert "XY" at position 3: at is 2, tailKeep is min(2, 3) =
        // 2, giving "abXYcd".
        const size_t tailKeep = std::min(m - at, limit - (at + n));
        std::memmove(buffer + at + n, buffer + at, tailKeep);
        buffer[at + n + tailKeep] = '\0';
        std::memcpy(buffer + at, insert, n);
    } else {
        // The insert reaches the limit, so the whole tail is dropped and the insert is cut:
        // capacity 5, "ab", insert "XYZ" at 3 gives "abXY".
        std::memcpy(buffer + at, insert, limit - at);
        buffer[limit] = '\0';
    }
    return buffer;
}

char* DeleteText(char* buffer, int position, uint8_t count)
{
    if (!buffer || position < 1 || count == 0)
        return buffer;
    const size_t len = std::strlen(buffer);
    const size_t at = static_cast<size_t>(position - 1);
    if (at >= len)
        return buffer;
    const size_t n = std::min<size_t>(count, len - at);
    // The rest moves together with its zero terminator; count is at most 255.
    std::memmove(buffer + at, buffer + at + n, len - at - n + 1);
    return buffer;
}

int HexToInt(const char* text)
{
    if (!text)
        return 0;
    const size_t len = std::strlen(text);
    const char* p = len > 4 ? text + len - 4 : text;
    // Of the last four characters, one that is no hex digit counts as 0.
    char digits[4];
    const size_t n = std::min<size_t>(len, 4);
    for (size_t i = 0; i < n; ++i)
        digits[i] = std::isxdigit(static_cast<unsigned char>(p[i])) ? p[i] : '0';
    return static_cast<int>(ParseHexDigits(std::string_view(digits, n)).value);
}

THexDigits ParseHexDigits(std::string_view text)
{
    THexDigits result;
    while (result.digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[result.digits])))
        ++result.digits;
    // from_chars never sees more than eight digits, so the uint32_t value cannot overflow:
    // "123456789" gives 0x23456789.
    const size_t keep = std::min<size_t>(result.digits, 8);
    const char* first = text.data() + result.digits - keep;
    if (keep > 0)
        std::from_chars(first, first + keep, result.value, 16);
    return result;
}

uint32_t ParseHexNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // The prefix is skipped only when both of its characters are present; "0x" alone leaves no
    // digits and gives 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    return ParseHexDigits(text.substr(i)).value;
}

long FindBytes(std::string_view text, std::string_view pattern, size_t from)
{
    if (pattern.empty() || from > text.size())
        return -1;
    const size_t at = text.find(pattern, from);
    return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

bool Contains(const char* text, const char* pattern)
{
    return text && pattern && *pattern && std::strstr(text, pattern);
}

std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool CopyText(char* field, size_t width, std::string_view text)
{
    const size_t nul = text.find('\0');
    const std::string_view head = nul == std::string_view::npos ? text : text.substr(0, nul);
    if (width == 0)
        return text.empty();
    const size_t n = std::min(head.size(), width - 1);
    std::memcpy(field, head.data(), n);
    field[n] = '\0';
    // A text with a zero byte before its end returns false even when its head fits, since n is
    // compared with the full size.
    return n == text.size();
}

bool CopyText(char* field, size_t width, const char* text)
{
    return CopyText(field, width, std::string_view(text ? text : ""));
}

const char16_t* ToWide(const char* text)
{
    size_t i = 0;
    // Bytes are taken unsigned, so Windows-1252 umlauts keep their code.
    for (; text && text[i] && i < kConvertBufferSize - 1; ++i)
        g_wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    g_wide[i] = 0;
    return g_wide;
}

const char* ToNarrow(const char16_t* text)
{
    size_t i = 0;
    for (; text && text[i] && i < kConvertBufferSize - 1; ++i)
        g_narrow[i] = static_cast<char>(text[i] & 0xFF);
    g_narrow[i] = 0;
    return g_narrow;
}
