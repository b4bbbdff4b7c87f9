#include "platform/Encoding.h"

#include <cstdint>

namespace platform
{

namespace
{

// Code points of 0x80..0x9F in Windows-1252; 0 marks the five unused bytes.
const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                            0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

uint32_t CodePointOf(unsigned char c)
{
    if (c >= 0x80 && c <= 0x9F && kHigh[c - 0x80])
        return kHigh[c - 0x80];
    return c;
}

char Cp1252Of(uint32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    // The five unused bytes stand for themselves both ways, so any text
    // survives a round trip.
    if (cp >= 0x80 && cp <= 0x9F && kHigh[cp - 0x80] == 0)
        return static_cast<char>(cp);
    for (int k = 0; k < 32; ++k)
        if (kHigh[k] == cp && cp != 0)
            return static_cast<char>(0x80 + k);
    return '?';
}

} // namespace

std::string Cp1252ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (unsigned char c : text)
        AppendUtf8(out, CodePointOf(c));
    return out;
}

std::u16string Cp1252ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        out += static_cast<char16_t>(CodePointOf(c));
    return out;
}

std::string Utf16ToCp1252(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            ++i; // a pair: outside the BMP, so never in Windows-1252
        out += Cp1252Of(u);
    }
    return out;
}

std::string Utf8ToCp1252(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t used = DecodeUtf8(text, i, cp);
        i += used;
        out += cp == kNoCharacter ? '?' : Cp1252Of(cp);
    }
    return out;
}

size_t DecodeUtf8(const std::string& text, size_t pos, uint32_t& cp)
{
    const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(pos);
    cp = kNoCharacter;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Lead byte: length and the range its first continuation byte must lie
    // in (this excludes overlong forms, surrogates and values above U+10FFFF).
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 1; // C0, C1, F5..FF and stray continuation bytes
    }
    uint32_t value = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) {
        if (pos + k >= text.size())
            return k; // cut at the end: the bytes so far are one subpart
        const unsigned char cc = byte(pos + k);
        if (cc < lo || cc > hi)
            return k; // this byte starts afresh
        value = (value << 6) | (cc & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    cp = value;
    return len;
}

} // namespace platform
