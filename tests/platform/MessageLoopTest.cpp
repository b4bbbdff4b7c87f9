/*
 * Tests the virtual message loop, which runs in simulated time, and the real loop, which is woken
 * across threads. Recorder keeps the id of every message delivered to it, so tests can compare
 * what arrived. Each test holds a testsupport::ScopedLoop on its loop while it runs.
 */
#include "platform/RealMessageLoop.h"
#include "platform/VirtualMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

struct Recorder : platform::MessageTarget {
    std::vector<uint32_t> msgs;
    void HandleMessage(uint32_t msg, uintptr_t, intptr_t) override { msgs.push_back(msg); }
};

TEST(VirtualLoop, OnePassHandlesOnlyWhatWasWaiting)
{
    platform::VirtualMessageLoop loop;
    const testsupport::ScopedLoop current(&loop);
    std::vector<int> order;
    // A post made while a pass is running waits for the next pass, giving 1, 2 after the first
    // pass and 3 after the second.
    loop.Post([&] {
        order.push_back(1);
        loop.Post([&] { order.push_back(3); });
    });
    loop.Post([&] { order.push_back(2); });
    loop.ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    loop.ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualLoop, WaitJumpsToTheNextDueThingAndFailsWhenNothingCanCome)
{
    // 0xFFFFFF00 + 8000 wraps in 32 bits to 0x1E40; the elapsed time is still 8000.
    platform::VirtualMessageLoop loop(0xFFFFFF00u); // crosses the 32-bit wrap
    const testsupport::ScopedLoop current(&loop);
    bool ran = false;
    loop.ScheduleIn(8000, [&] { ran = true; });
    loop.RunUntil([&] { return ran; });
    EXPECT_EQ(loop.ElapsedMs(), 8000u);
    EXPECT_EQ(loop.TickCount(), 0xFFFFFF00u + 8000u);
    // With nothing queued or scheduled, waiting throws instead of hanging.
    EXPECT_THROW(loop.WaitMessage(platform::kInfinite), platform::StuckLoopError);
    EXPECT_THROW(loop.RunUntil([] { return false; }), platform::StuckLoopError);
}

TEST(VirtualLoop, MessagesOfADestroyedTargetAreDropped)
{
    platform::VirtualMessageLoop loop;
    const testsupport::ScopedLoop current(&loop);
    Recorder keep;
    {
        Recorder gone;
        loop.PostMessage(&gone, 1, 0, 0);
        loop.PostMessage(&keep, 2, 0, 0);
    }
    loop.ProcessMessages();
    EXPECT_EQ(keep.msgs, (std::vector<uint32_t>{2}));
}

TEST(VirtualLoop, ReEnablingATimerStartsAFullInterval)
{
    platform::VirtualMessageLoop loop;
    const testsupport::ScopedLoop current(&loop);
    int ticks = 0;
    platform::WindowTimer t(&loop);
    t.OnTimer = [&](platform::WindowTimer*) { ++ticks; };
    t.SetInterval(300);
    t.SetEnabled(true);
    // After 200 ms, disabling and re-enabling restarts the interval, so 299 more ms give no tick
    // and the 300th gives one.
    loop.Advance(200);
    t.SetEnabled(false);
    t.SetEnabled(true);
    loop.Advance(299);
    EXPECT_EQ(ticks, 0);
    loop.Advance(1);
    EXPECT_EQ(ticks, 1);
}

TEST(RealLoop, PostFromAnotherThreadWakesTheWait)
{
    platform::RealMessageLoop loop;
    const testsupport::ScopedLoop current(&loop);
    Recorder r;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.PostMessage(&r, 7, 0, 0);
    });
    const uint32_t begin = loop.TickCount();
    loop.WaitMessage(5000);
    loop.ProcessMessages();
    poster.join();
    EXPECT_EQ(r.msgs, (std::vector<uint32_t>{7}));
    // A difference well under the 5000 ms timeout shows the post woke the wait early.
    EXPECT_LT(loop.TickCount() - begin, 4000u);
}

TEST(Clock, LocalDateTimeIsDaysSince1899)
{
    const double now = platform::LocalDateTimeNow();
    EXPECT_GT(now, 45000.0); // after 2023
    EXPECT_LT(now, 80000.0);
}

} // namespace
