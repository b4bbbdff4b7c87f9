#include "platform/Encoding.h"

#include <gtest/gtest.h>

TEST(Encoding, Windows1252RoundTrip)
{
    const std::string cp = "Ger\xE4t \x80 \x96 ausgef\xFChrt";
    const std::string utf = platform::Cp1252ToUtf8(cp);
    EXPECT_EQ(utf, "Ger\xC3\xA4t \xE2\x82\xAC \xE2\x80\x93 ausgef\xC3\xBChrt");
    EXPECT_EQ(platform::Utf8ToCp1252(utf), cp);
    EXPECT_EQ(platform::Utf8ToCp1252("\xE4\xB8\xAD x \xC3"), "? x ?"); // no 1252 form; cut sequence
}

TEST(Encoding, Windows1252AndUtf16)
{
    const std::string cp = "\xE4\x80\x96\x81";
    EXPECT_EQ(platform::Cp1252ToUtf16(cp), (std::u16string{0x00E4, 0x20AC, 0x2013, 0x0081}));
    EXPECT_EQ(platform::Utf16ToCp1252(platform::Cp1252ToUtf16("Ger\xE4t \x80")), "Ger\xE4t \x80");
    // A pair is one character; lone surrogates and C1 controls that the code
    // page uses for other characters have no form.
    EXPECT_EQ(platform::Utf16ToCp1252(std::u16string{u'a', 0xD83D, 0xDE00, u'b', 0xDC00, 0xD800, 0x0080}), "a?b???");
}

// The five bytes the code page leaves unused stand for themselves, so every
// text survives the way through UTF-8 or UTF-16 (a language file written in
// either keeps them).
TEST(Encoding, UnusedWindows1252BytesSurviveARoundTrip)
{
    const std::string cp = "\x81\x8D\x8F\x90\x9D \x80\x9F";
    EXPECT_EQ(platform::Utf8ToCp1252(platform::Cp1252ToUtf8(cp)), cp);
    EXPECT_EQ(platform::Utf16ToCp1252(platform::Cp1252ToUtf16(cp)), cp);
    EXPECT_EQ(platform::Utf8ToCp1252("\xC2\x81\xC2\x80"), "\x81?"); // U+0080 is no character of the code page
}

// Ill-formed UTF-8: each maximal subpart of a sequence becomes one '?', and
// the byte that ended it is read again on its own.
TEST(Encoding, Utf8IllFormedSequencesAsTheStandardReplacesThem)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\xE0\x41", "?A"},           // cut three-byte sequence, then a letter
        {"\xC3\x41", "?A"},           // cut two-byte sequence
        {"\xF0\x9F\x98\x41", "?A"},   // cut four-byte sequence: one '?'
        {"\xC0\x80", "??"},           // overlong NUL
        {"\xC1\xBF", "??"},           // overlong
        {"\xE0\x80\xAF", "???"},      // overlong '/'
        {"\xF0\x80\x80\xAF", "????"}, // overlong in four bytes
        {"\xED\xA0\x80", "???"},      // a surrogate
        {"\xF4\x90\x80\x80", "????"}, // above U+10FFFF
        {"\xF5\x80", "??"},           // no such lead byte
        {"\x80\xBF", "??"},           // lone continuation bytes
        {"\xE2\x82", "?"},            // cut at the end: one '?'
        {"\xE2\x82\xAC\xC3\xA4\xC2\xA0", "\x80\xE4\xA0"},
        {"\xF0\x9F\x98\x80x", "?x"}, // well formed, but no 1252 form
        {"\xEF\xBF\xBF", "?"},       // U+FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(platform::Utf8ToCp1252(c.in), c.out);
    }
}
