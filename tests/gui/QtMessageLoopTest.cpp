/*
 * Exercises the Qt message loop through several behaviours. Messages posted from another thread
 * wake a wait but are handled only by a later ProcessMessages on the main thread. One pass handles
 * only what was queued when it began and skips messages whose target was destroyed meanwhile. Qt's
 * own QEventLoop drains the same queue, and window timers tick, stop and restart through it. Each
 * test builds a fresh loop and makes it current through ScopedLoop, which TearDown ends before
 * freeing the loop, and PumpUntil bounds its waits so a missing message fails the test rather than
 * hanging it.
 */
#include "QtTestApp.h"

#include "gui/QtMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace
{

// Keeps each message number and the thread it was handled on, then runs onMessage, which lets a
// test stop Qt's loop from inside a handler.
struct Recorder : platform::MessageTarget {
    std::vector<uint32_t> msgs;
    std::vector<std::thread::id> threads;
    std::function<void()> onMessage;
    void HandleMessage(uint32_t msg, uintptr_t, intptr_t) override
    {
        msgs.push_back(msg);
        threads.push_back(std::this_thread::get_id());
        if (onMessage)
            onMessage();
    }
};

class QtLoop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestApp();
        loop = std::make_unique<gui::QtMessageLoop>();
        current.emplace(loop.get());
    }
    void TearDown() override
    {
        current.reset();
        loop.reset();
    }
    // Pump until pred holds; fails the test instead of hanging.
    bool PumpUntil(const std::function<bool()>& pred, uint32_t limitMs = 5000)
    {
        const uint32_t start = loop->TickCount();
        while (!pred()) {
            // The unsigned difference survives a wrap of the tick counter: start 0xFFFFFFF0 and
            // now 0x10 give 0x20, that is 32 ms.
            if (loop->TickCount() - start > limitMs)
                return false;
            loop->ProcessMessages();
            // Checking again before waiting keeps a condition met by this pass from costing up to
            // another 100 ms.
            if (!pred())
                loop->WaitMessage(100);
        }
        return true;
    }
    std::unique_ptr<gui::QtMessageLoop> loop;
    std::optional<testsupport::ScopedLoop> current;
};

TEST_F(QtLoop, PostFromAThreadWakesTheWaitAndIsHandledOnTheMainThreadByTheNextPass)
{
    Recorder r;
    std::thread sender([&] {
        // The sleep lets the main thread enter its infinite wait first, so the post really has to
        // wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop->PostMessage(&r, 2000, 3, 0);
    });
    loop->WaitMessage(platform::kInfinite); // ends because the message came
    sender.join();
    EXPECT_TRUE(r.msgs.empty()) << "waiting does not handle our messages";
    EXPECT_EQ(loop->Pending(), 1u);
    loop->ProcessMessages();
    ASSERT_EQ(r.msgs, (std::vector<uint32_t>{2000}));
    EXPECT_EQ(r.threads[0], std::this_thread::get_id());
}

TEST_F(QtLoop, OnePassHandlesWhatWasWaitingAndTheDestroyedTargetLosesItsMessages)
{
    std::vector<int> order;
    loop->Post([&] {
        order.push_back(1);
        // This post is made while the pass runs, so it waits for the next pass.
        loop->Post([&] { order.push_back(3); });
    });
    loop->Post([&] { order.push_back(2); });
    Recorder keep;
    {
        Recorder gone;
        loop->PostMessage(&gone, 1, 0, 0);
        loop->PostMessage(&keep, 2, 0, 0);
    }
    loop->ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(keep.msgs, (std::vector<uint32_t>{2}));
    loop->ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(QtLoop, QtsOwnLoopDrainsTheQueueToo)
{
    QEventLoop qtLoop;
    Recorder r;
    r.onMessage = [&] { qtLoop.quit(); };
    std::thread sender([&] { loop->PostMessage(&r, 7, 0, 0); });
    // This is a guard. If the message never arrives, the loop exits with 1 after 5 s instead of
    // the 0 that quit gives.
    QTimer::singleShot(5000, &qtLoop, [&] { qtLoop.exit(1); });
    EXPECT_EQ(qtLoop.exec(), 0);
    sender.join();
    EXPECT_EQ(r.msgs, (std::vector<uint32_t>{7}));
}

TEST_F(QtLoop, WaitEndsAtItsTimeOutWhenNothingComes)
{
    const uint32_t start = loop->TickCount();
    loop->WaitMessage(40);
    // 39 rather than 40 leaves one millisecond for the tick counter's rounding.
    EXPECT_GE(loop->TickCount() - start, 39u);
    EXPECT_EQ(loop->Pending(), 0u);
}

TEST_F(QtLoop, TimerTicksCarryTheirTagAndATickQueuedBeforeDisablingIsStillDelivered)
{
    platform::WindowTimer t(loop.get());
    t.Tag = 4;
    std::vector<std::pair<int, bool>> ticks; // tag, enabled when delivered
    t.OnTimer = [&](platform::WindowTimer* w) { ticks.emplace_back(w->Tag, w->Enabled()); };
    t.SetInterval(20);
    t.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return !ticks.empty(); }));
    EXPECT_EQ(ticks[0], std::make_pair(4, true));

    // Let a tick queue up without handling it, then disable.
    ticks.clear();
    // Waiting without processing leaves the first tick queued while the timer is then disabled.
    while (loop->Pending() == 0)
        loop->WaitMessage(1000);
    t.SetEnabled(false);
    loop->ProcessMessages();
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_FALSE(ticks[0].second) << "the owner sees the timer disabled and ignores the tick";

    // Nothing more arrives while disabled.
    loop->WaitMessage(60);
    loop->ProcessMessages();
    EXPECT_EQ(ticks.size(), 1u);
}

TEST_F(QtLoop, ReEnablingDropsTheQueuedTickAndStartsAFullInterval)
{
    platform::WindowTimer t(loop.get());
    int ticks = 0;
    t.OnTimer = [&](platform::WindowTimer*) { ++ticks; };
    t.SetInterval(20);
    t.SetEnabled(true);
    while (loop->Pending() == 0)
        loop->WaitMessage(1000);
    t.SetEnabled(false);
    t.SetEnabled(true);
    // Disabling and enabling again removed the queued tick, so nothing is pending.
    EXPECT_EQ(loop->Pending(), 0u);
    loop->ProcessMessages();
    EXPECT_EQ(ticks, 0);
    t.SetInterval(400); // a long interval: the restarted timer stays quiet for now
    loop->WaitMessage(50);
    loop->ProcessMessages();
    EXPECT_EQ(ticks, 0);
}

} // namespace
