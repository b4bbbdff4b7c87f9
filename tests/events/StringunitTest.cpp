/*
 * Checks the text helpers on char buffers and strings: search, insert and delete at positions, hex
 * parsing, widening and narrowing of 16-bit text, byte search, and copying into fixed fields.
 * FindFrom, InsertText and DeleteText count positions from 1 and FindFrom returns 0 for not found,
 * while FindBytes counts from 0 and returns -1.
 */
#include "events/Stringunit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

TEST(FindFrom, PositionsAndStart)
{
    const char* t = "xA.xA."; // "A." at 2 and 5
    // Starts 0 and 1 both search from the first character; start 6 misses "A." at 5 because a
    // match must begin at or after the start.
    EXPECT_EQ(FindFrom(t, "A.", 0), 2);
    EXPECT_EQ(FindFrom(t, "A.", 1), 2);
    EXPECT_EQ(FindFrom(t, "A.", 3), 5);
    EXPECT_EQ(FindFrom(t, "A.", 6), 0);
    EXPECT_EQ(FindFrom(t, "A.", 7), 0);
    EXPECT_EQ(FindFrom(t, "", 0), 0);
    EXPECT_EQ(FindFrom("", "A", 0), 0);
    EXPECT_EQ(FindFrom(nullptr, "A", 0), 0);
    EXPECT_EQ(FindFrom(t, "A.", 1000), 0); // past the end is simply not found
}

TEST(InsertText, InsideAndAtTheEnd)
{
    char b[16] = "AB";
    // Position 2 inserts before the second character; position 3, one past the length, appends.
    EXPECT_STREQ(InsertText("123", b, sizeof b, 2), "A123B");
    char c[16] = "AB";
    EXPECT_STREQ(InsertText("123", c, sizeof c, 3), "AB123");
    char d[16] = "AB";
    EXPECT_STREQ(InsertText("123", d, sizeof d, 99), "AB123"); // clamped
}

TEST(InsertText, NeverWritesPastTheCapacity)
{
    struct Case {
        const char* text;
        const char* insert;
        int pos;
        const char* expect;
    } cases[] = {
        {"ABCD", "xyz", 2, "Axyz"},     // tail cut
        {"ABCD", "xyz", 5, "ABCD"},     // nothing fits after a full text
        {"AB", "123456789", 1, "1234"}, // insert itself cut
        {"AB", "12", 2, "A12B"},        // exactly fits
    };
    for (const Case& c : cases) {
        char buf[8];
        std::memset(buf, '#', sizeof buf);
        std::strcpy(buf, c.text);
        // strcpy of at most four characters writes only up to index 4, so bytes 5 to 7 keep the
        // '#' fill and must still hold it after the call.
        const std::string beyond(buf + 5, 3);
        // Capacity 5 holds four characters and the terminator: "Axyz" keeps the insert and drops
        // the tail, and "123456789" at 1 keeps only "1234".
        InsertText(c.insert, buf, 5, c.pos); // capacity 5 inside an 8-byte array
        EXPECT_STREQ(buf, c.expect) << c.text << " + " << c.insert;
        EXPECT_EQ(std::string(buf + 5, 3), beyond) << "wrote past the capacity";
    }
}

TEST(DeleteText, RangesInsideAndPastTheEnd)
{
    char a[] = "ABCDE";
    // Delete 2 characters from the second: "ABCDE" becomes "ADE"; a count past the end cuts to the
    // end, and a start past the end leaves the text alone.
    EXPECT_STREQ(DeleteText(a, 2, 2), "ADE");
    char b[] = "ABC";
    EXPECT_STREQ(DeleteText(b, 2, 2), "A");
    char c[] = "COM X";
    EXPECT_STREQ(DeleteText(c, 5, 1), "COM ");
    char d[] = "ABC";
    EXPECT_STREQ(DeleteText(d, 2, 200), "A");
    char e[] = "ABC";
    EXPECT_STREQ(DeleteText(e, 9, 1), "ABC");
}

TEST(HexToInt, DigitsCaseAndOutOfRange)
{
    // Each character shifts the result by four bits and only four digits stay, so "12345" gives
    // 0x2345; a non-hex character such as G adds 0 but still shifts, making "1G" 0x10.
    EXPECT_EQ(HexToInt("1A"), 26);
    EXPECT_EQ(HexToInt("ff"), 255);
    EXPECT_EQ(HexToInt("1234"), 4660);
    EXPECT_EQ(HexToInt("F149"), 0xF149);
    EXPECT_EQ(HexToInt("12345"), 0x2345); // last four count
    EXPECT_EQ(HexToInt("1G"), 0x10);      // no hex digit counts 0
    EXPECT_EQ(HexToInt(""), 0);
}

TEST(WideNarrow, RoundTripLowBytesAndLengthCut)
{
    const char16_t* w = ToWide("\xE4"
                               "b");
    // ToWide gives each byte its own value as a code unit, and ToNarrow keeps the low byte of each
    // unit: 0x0141 becomes 0x41 and 0x20AC becomes 0xAC.
    EXPECT_EQ(w[0], 0xE4); // an umlaut keeps its code
    EXPECT_EQ(w[1], u'b');
    const char16_t mixed[] = {0x0141, u'a', 0x20AC, 0};
    EXPECT_STREQ(ToNarrow(mixed), "\x41"
                                  "a\xAC");
    std::string longText(1500, 'x');
    // Text longer than the conversion buffer is cut to kConvertBufferSize - 1 units.
    EXPECT_EQ(std::char_traits<char16_t>::length(ToWide(longText.c_str())), kConvertBufferSize - 1);
}

} // namespace

TEST(HexNumber, PrefixBlanksAndLongRuns)
{
    // Leading blanks, tabs and a 0x prefix are skipped, the first non-hex character ends the
    // number, and only the last eight digits stay in the 32-bit result.
    EXPECT_EQ(ParseHexNumber(" \t0x9E4"), 0x9E4u);
    EXPECT_EQ(ParseHexNumber("FFE0 rest"), 0xFFE0u);
    EXPECT_EQ(ParseHexNumber("123456789A"), 0x3456789Au); // the last eight digits count
    EXPECT_EQ(ParseHexNumber("0x"), 0u);
    EXPECT_EQ(ParseHexNumber(""), 0u);
    // ParseHexDigits also reports how many digits it read: two for "1aZ", stopping at Z.
    const THexDigits run = ParseHexDigits("1aZ");
    EXPECT_EQ(run.digits, 2u);
    EXPECT_EQ(run.value, 0x1Au);
}

TEST(TextSearch, BytesContainsAndFixedFields)
{
    const std::string data("ab\0cd\r\n", 7);
    // Embedded zero bytes match; a start of 6 lies past "\r\n" at 5, and an empty needle or a
    // start past the end gives -1.
    EXPECT_EQ(FindBytes(data, std::string_view("\0cd", 3)), 2);
    EXPECT_EQ(FindBytes(data, "\r\n", 6), -1);
    EXPECT_EQ(FindBytes(data, ""), -1);
    EXPECT_EQ(FindBytes("ab", "b", 5), -1);
    EXPECT_FALSE(Contains(nullptr, "a"));
    EXPECT_FALSE(Contains("abc", ""));
    EXPECT_TRUE(Contains("abc", "bc"));
    // CopyText fills a 4-byte field with at most three characters and a terminator, returning
    // false when it had to cut, including at an embedded zero byte; a null source empties the
    // field and returns true.
    char field[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(CopyText(field, "abc"));
    EXPECT_STREQ(field, "abc");
    EXPECT_FALSE(CopyText(field, "abcd")); // cut to three characters
    EXPECT_STREQ(field, "abc");
    EXPECT_FALSE(CopyText(field, std::string_view("a\0b", 3))); // stops at the zero byte
    EXPECT_STREQ(field, "a");
    EXPECT_TRUE(CopyText(field, static_cast<const char*>(nullptr)));
    EXPECT_STREQ(field, "");
}
