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
