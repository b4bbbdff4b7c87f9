// The port table: natural order of scanned names and DOWNLOAD_PORTS.
#include "platform/PortTable.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Runs of digits compare as numbers: USB2 < USB10. S1 and S01 are equal, so neither is less than
// the other. A name that is a prefix of another sorts first.
TEST(PortTable, NaturalOrder)
{
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"/dev/ttyUSB2", "/dev/ttyUSB10", true}, {"/dev/ttyUSB10", "/dev/ttyUSB2", false},
        {"/dev/ttyS1", "/dev/ttyS01", false},    {"/dev/ttyS01", "/dev/ttyS1", false}, // equal as numbers
        {"/dev/ttyACM0", "/dev/ttyUSB0", true},  {"/dev/ttyUSB1", "/dev/ttyUSB1", false},
        {"/dev/ttyUSB", "/dev/ttyUSB0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// The variable is split at commas and entries are trimmed of spaces. Empty entries keep their
// position, so later ports keep their numbers. An empty value gives an empty table.
TEST(PortTable, FromTheEnvironmentComOneFirst)
{
    const struct {
        const char* env;
        std::vector<std::string> table;
    } cases[] = {
        {"/dev/pts/3,/dev/pts/4", {"/dev/pts/3", "/dev/pts/4"}},
        {" /dev/ttyUSB0 ,,sim:x", {"/dev/ttyUSB0", "", "sim:x"}}, // COM2 left empty
        {"", {}},
    };
    for (const auto& c : cases) {
        ::setenv("DOWNLOAD_PORTS", c.env, 1);
        EXPECT_EQ(platform::PortTable(), c.table) << c.env;
    }
    // An index beyond the table, or a negative one, gives an empty path.
    EXPECT_EQ(platform::PortPath(2), "");
    ::setenv("DOWNLOAD_PORTS", "/dev/a,/dev/b", 1);
    EXPECT_EQ(platform::PortPath(1), "/dev/b");
    EXPECT_EQ(platform::PortPath(-1), "");
    platform::SetPortTableOverride(std::vector<std::string>{"sim:t"});
    EXPECT_EQ(platform::PortPath(0), "sim:t"); // the override comes first
    // Both the override and the variable are removed, so later tests see the normal table.
    platform::SetPortTableOverride(std::nullopt);
    ::unsetenv("DOWNLOAD_PORTS");
}

} // namespace
