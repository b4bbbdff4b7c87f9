/*
 * Drives TDelay on a virtual message loop whose clock starts 4096 ms before the 32-bit wrap. The
 * tests check the virtual time consumed, scaling by the dividend, and whether queued messages run
 * during the pause.
 */
#include "comport/Delay.h"
#include "platform/VirtualMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

namespace
{

class DelayTest : public ::testing::Test
{
  protected:
    platform::VirtualMessageLoop loop{0xFFFFF000u}; // the pause crosses the wrap
    TDelay wait;
    testsupport::ScopedLoop current{&loop};
};

TEST_F(DelayTest, DisabledReturnsAtOnce)
{
    // Without SetEnable(true), DelayTime returns at once, even for 32000.
    wait.DelayTime(32000, true);
    EXPECT_EQ(loop.ElapsedMs(), 0u);
}

TEST_F(DelayTest, EightSecondsAcrossTheWrapHandlingMessages)
{
    wait.SetEnable(true);
    wait.SetDividend(1);
    int handled = 0;
    loop.ScheduleIn(3000, [&] { ++handled; });
    // With the second argument true, the message due at 3000 runs inside the 8000 ms pause.
    wait.DelayTime(8000, true);
    EXPECT_EQ(loop.ElapsedMs(), 8000u);
    EXPECT_EQ(handled, 1);
}

TEST_F(DelayTest, WithoutMessagesTheyWait)
{
    wait.SetEnable(true);
    int handled = 0;
    loop.Post([&] { ++handled; });
    // With false, the posted message stays queued until it is processed explicitly.
    wait.DelayTime(500, false);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(loop.ElapsedMs(), 500u);
    loop.ProcessMessages();
    EXPECT_EQ(handled, 1);
}

TEST_F(DelayTest, DividendRules)
{
    wait.SetEnable(true);
    EXPECT_EQ(wait.Dividend(), 1); // usable before the setter
    wait.SetDividend(2);
    // A dividend of 2 halves the pause: 1000 becomes 500, and 1 becomes 0.
    wait.DelayTime(1000, false);
    EXPECT_EQ(loop.ElapsedMs(), 500u);
    wait.DelayTime(1, false);
    EXPECT_EQ(loop.ElapsedMs(), 500u);
    // A dividend of zero or below falls back to 1, and a negative time does not wait.
    wait.SetDividend(0);
    EXPECT_EQ(wait.Dividend(), 1);
    wait.SetDividend(-5);
    EXPECT_EQ(wait.Dividend(), 1);
    wait.DelayTime(-100, true);
    EXPECT_EQ(loop.ElapsedMs(), 500u);
}

} // namespace
