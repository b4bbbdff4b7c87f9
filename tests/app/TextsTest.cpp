/*
 * Checks each program text pair against TextsExpected.h byte for byte after UTF-8 to Windows-1252
 * conversion. It also checks that each text fits its slot with room for the NUL and that umlauts
 * are single bytes.
 */
#include "app/Texts.h"

#include "app/TextsExpected.h"
#include "platform/Encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Texts, EveryPairIsByteExactAndFitsItsSlot)
{
    // A count mismatch stops the test before either table is indexed past its end.
    ASSERT_EQ(AllTextPairCount, sizeof kExpectedPairs / sizeof kExpectedPairs[0]);
    for (size_t i = 0; i < AllTextPairCount; ++i) {
        const TTextPairInfo& t = AllTextPairs[i];
        const ExpectedPair& e = kExpectedPairs[i];
        SCOPED_TRACE(t.Name);
        EXPECT_STREQ(t.Name, e.name);
        EXPECT_EQ(t.Slot, e.slot);
        EXPECT_EQ(std::string(t.German), platform::Utf8ToCp1252(e.de));
        EXPECT_EQ(std::string(t.English), platform::Utf8ToCp1252(e.en));
        // Strictly less: a text of Slot bytes would leave no room for the terminator.
        EXPECT_LT(std::strlen(t.German), t.Slot);
        EXPECT_LT(std::strlen(t.English), t.Slot);
    }
}

TEST(Texts, UmlautsAreSingleWindows1252Bytes)
{
    EXPECT_STREQ(TxtDefaultName[0], "Ger\xE4t");
    // The leading Ü must be the single byte 0xDC.
    EXPECT_EQ(static_cast<unsigned char>(TxtTransmitError[0][0]), 0xDC);
    EXPECT_STREQ(TxtAnyFile, "beliebige Datei \xF6"
                             "ffnen");
}
