/*
 * Tests the pool that lends five window timers as numbered slots, in virtual time. The fixture
 * tags each timer with its slot number and gives it an OnTimer handler that turns the tick into an
 * event through TimerTickToEvent and drains the queue, recording each event's code and the virtual
 * time. TimerSetup hands the five timers to the pool; TimerStart lends a slot, TimerStop and
 * TimerRestart act on it.
 */
#include "events/Timer.h"
#include "events/Events.h"
#include "platform/VirtualMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// Five pool timers on a virtual loop, ticks drained like the main window does.
class TimerPool : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (int i = 0; i < 5; ++i) {
            timers[i] = std::make_unique<platform::WindowTimer>(&loop);
            timers[i]->Tag = i + 1;
            // Only when TimerTickToEvent accepts the tick is the queue drained; each recorded code
            // is the slot number.
            timers[i]->OnTimer = [this](platform::WindowTimer* t) {
                if (TimerTickToEvent(&events, t))
                    while (true) {
                        TEventRecord r = PopEvent(&events);
                        if (r.Kind == 0)
                            break;
                        fired.push_back({r.Code, loop.ElapsedMs()});
                    }
            };
        }
        TimerSetup({timers[0].get(), timers[1].get(), timers[2].get(), timers[3].get(), timers[4].get()});
    }
    void TearDown() override
    {
        for (auto& t : timers)
            t.reset();
    }

    platform::VirtualMessageLoop loop;
    TEvents events;
    std::unique_ptr<platform::WindowTimer> timers[5];
    std::vector<std::pair<int, uint64_t>> fired;
    testsupport::ScopedProcessWide current{&loop};
};

TEST_F(TimerPool, SlotLendingOrder)
{
    // The lowest free slot is lent, and a stopped slot is lent again before higher ones.
    EXPECT_EQ(TimerStart(100), 1);
    EXPECT_EQ(TimerStart(100), 2);
    EXPECT_EQ(TimerStop(1), 0);
    EXPECT_EQ(TimerStart(100), 1);
    EXPECT_EQ(TimerStart(100), 3);
    EXPECT_EQ(TimerStart(100), 4);
    EXPECT_EQ(TimerStart(100), 5);
    EXPECT_EQ(TimerStart(777), 5); // the last slot is re-lent with the new interval
    EXPECT_EQ(timers[4]->Interval(), 777u);
    // Slot 0 names no timer; stopping it returns 0.
    EXPECT_EQ(TimerStop(0), 0);
    TimerRestart(0);
}

TEST_F(TimerPool, SixSecondTimeoutRunsInVirtualTime)
{
    const int slot = TimerStart(6000);
    // The first tick comes at exactly 6000 ms, not a millisecond earlier.
    loop.Advance(5999);
    EXPECT_TRUE(fired.empty());
    loop.Advance(1);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].first, slot);
    loop.Advance(6000); // periodic until stopped
    EXPECT_EQ(fired.size(), 2u);
    TimerStop(slot);
    loop.Advance(20000);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(TimerPool, RestartPostponesByAFullInterval)
{
    const int slot = TimerStart(1000);
    loop.Advance(500);
    TimerRestart(slot);
    loop.Advance(999);
    EXPECT_TRUE(fired.empty());
    loop.Advance(1);
    ASSERT_EQ(fired.size(), 1u);
    // Restarting at 500 ms moves the tick to 500 + 1000 = 1500 ms.
    EXPECT_EQ(fired[0].second, 1500u);
}

TEST_F(TimerPool, RestartOfAFreeSlotDoesNothing)
{
    TimerRestart(2);
    EXPECT_FALSE(timers[1]->Enabled());
}

TEST_F(TimerPool, TickWaitingWhenStoppedPostsNothing)
{
    const int slot = TimerStart(100);
    loop.Sleep(150); // the tick becomes due while nobody pumps
    // The tick is queued but not handled before TimerStop; handling it afterwards records nothing.
    loop.WaitMessage(0);
    TimerStop(slot);
    loop.ProcessMessages();
    EXPECT_TRUE(fired.empty());
}

} // namespace

namespace
{

TEST_F(TimerPool, StaleTickDoesNotReachTheNextUserOfTheSlot)
{
    const int slot = TimerStart(100);
    loop.Sleep(150);
    loop.WaitMessage(0); // tick queued, not yet handled
    TimerStop(slot);
    // The stopped slot is lent again at once; the old queued tick must not count for the new user,
    // whose first tick comes a full 6000 ms later.
    EXPECT_EQ(TimerStart(6000), slot);
    loop.ProcessMessages();
    EXPECT_TRUE(fired.empty());
    loop.Advance(6000);
    EXPECT_EQ(fired.size(), 1u);
}

} // namespace
