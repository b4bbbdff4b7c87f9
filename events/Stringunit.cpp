#include "events/Stringunit.h"

#include <algorithm>
#include <cstring>

namespace
{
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
    const size_t m = strnlen(buffer, capacity - 1);
    buffer[m] = '\0';
    const size_t n = std::strlen(insert);
    size_t at = position < 1 ? 0 : static_cast<size_t>(position - 1);
    if (at > m)
        at = m;
    const size_t limit = capacity - 1;
    // Tail moves right by n, cut at the limit; then as much of insert as fits.
    if (at + n < limit) {
        const size_t tailKeep = std::min(m - at, limit - (at + n));
        std::memmove(buffer + at + n, buffer + at, tailKeep);
        buffer[at + n + tailKeep] = '\0';
        std::memcpy(buffer + at, insert, n);
    } else {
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
    std::memmove(buffer + at, buffer + at + n, len - at - n + 1);
    return buffer;
}

int HexToInt(const char* text)
{
    if (!text)
        return 0;
    size_t len = std::strlen(text);
    const char* p = text;
    if (len > 4) {
        p += len - 4;
        len = 4;
    }
    int value = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        value = value * 16 + digit;
    }
    return value;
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
