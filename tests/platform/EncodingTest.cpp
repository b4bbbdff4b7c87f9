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
    // A pair is one character; lone surrogates and C1 controls have no form.
    EXPECT_EQ(platform::Utf16ToCp1252(std::u16string{u'a', 0xD83D, 0xDE00, u'b', 0xDC00, 0xD800, 0x0081}), "a?b???");
}
