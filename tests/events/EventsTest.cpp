/*
 * Exercises the TEvents record queue and its handler chain. Records go in through PostCommand,
 * PostKey and PostTimer and come out through PopEvent in posting order, and an empty queue yields
 * a record with all fields zero. ProcessEventsLoop drains the queue, passing each record through
 * the handlers newest first, and counts its passes in a depth value the caller keeps. The tests
 * cover the ring's wrap and growth, the pending limit, registration rules, consumption, changes to
 * the chain during dispatch, and that a throwing handler or message leaves queue and depth usable.
 */
#include "events/Events.h"
#include "platform/VirtualMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The form an empty queue's record and a consumed record come back in.
bool IsZero(const TEventRecord& r)
{
    return r.Kind == 0 && r.Value == 0 && r.Code == 0 && r.Text == nullptr;
}

// A handler that records what it saw and optionally consumes it.
struct Probe {
    std::string name;
    std::vector<std::string>* log;
    bool consume = false;
    // Logs name:kind/code for every record; with consume set, non-zero records are replaced by
    // ConsumeEvent's result, which older handlers then see as 0/0.
    TEventRecord Handle(TEvents* sender, TEventRecord ev)
    {
        log->push_back(name + ":" + std::to_string(ev.Kind) + "/" + std::to_string(ev.Code));
        if (consume && ev.Kind != 0)
            return ConsumeEvent(sender, ev);
        return ev;
    }
};

TEST(EventQueue, EmptyQueueYieldsZeroRecordAndDrainReturnsAtOnce)
{
    TEvents ev;
    EXPECT_TRUE(IsZero(PopEvent(&ev)));
    int depth = 0;
    // Draining an empty queue returns the zero record and leaves the depth as it was.
    EXPECT_TRUE(IsZero(ProcessEventsLoop(&ev, depth)));
    EXPECT_EQ(depth, 0);
}

TEST(EventQueue, FiftyInOrderThenWrapAtOffsetZero)
{
    TEvents ev;
    for (int i = 1; i <= 50; ++i)
        PostCommand(&ev, i, nullptr, 0);
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(PopEvent(&ev).Code, i);
    EXPECT_TRUE(IsZero(PopEvent(&ev)));

    // After 50 records the next post goes to offset zero and sets Wrapped, so WritePos equals one
    // record's size; popping it clears Wrapped.
    PostKey(&ev, 13);
    EXPECT_TRUE(ev.Queue->Wrapped);
    EXPECT_EQ(ev.Queue->WritePos, static_cast<int32_t>(sizeof(TEventRecord)));
    const TEventRecord r = PopEvent(&ev);
    EXPECT_EQ(r.Kind, EV_KEY);
    EXPECT_EQ(r.Code, 13);
    EXPECT_FALSE(ev.Queue->Wrapped);
}

TEST(EventQueue, ZeroCodeAndSlotAreIgnored)
{
    TEvents ev;
    // A command code or timer slot of 0 is dropped without writing anything.
    PostCommand(&ev, 0, "x", 0);
    PostTimer(&ev, 0, 0);
    EXPECT_EQ(ev.Pending(), 0);
    EXPECT_EQ(ev.Queue->WritePos, 0);
}

TEST(EventQueue, FullRingGrowsInOrderThenRefusesPastTheLimit)
{
    TEvents ev;
    // Start mid-ring so that the overflow has to cross the wrap.
    for (int i = 0; i < 7; ++i)
        PostKey(&ev, 1);
    for (int i = 0; i < 7; ++i)
        PopEvent(&ev);
    // 120 records outgrow the ring while its contents start mid-ring; they must still come out in
    // posting order.
    for (int i = 1; i <= 120; ++i)
        PostCommand(&ev, i, nullptr, 0);
    EXPECT_EQ(ev.Pending(), 120);
    for (int i = 1; i <= 120; ++i)
        ASSERT_EQ(PopEvent(&ev).Code, i);
    EXPECT_TRUE(IsZero(PopEvent(&ev)));

    // Past kMaxPending, posts are refused and counted: three extra leave Pending at the limit and
    // Refused at 3.
    for (int i = 0; i < TEvents::kMaxPending + 3; ++i)
        PostTimer(&ev, 1, 0);
    EXPECT_EQ(ev.Pending(), TEvents::kMaxPending);
    EXPECT_EQ(ev.Refused(), 3);
}

TEST(HandlerChain, RegistrationIdentityAndRemoval)
{
    TEvents ev;
    std::vector<std::string> log;
    Probe a{"A", &log}, b{"B", &log};
    // Registering the same callback and owner twice returns true both times but leaves one chain
    // node.
    EXPECT_TRUE(RegisterHandler<&Probe::Handle>(&ev, &a));
    EXPECT_TRUE(RegisterHandler<&Probe::Handle>(&ev, &a));
    ASSERT_NE(ev.Handlers, nullptr);
    EXPECT_EQ(ev.Handlers->Next, nullptr); // same pair once
    RegisterHandler<&Probe::Handle>(&ev, &b);
    EXPECT_NE(ev.Handlers->Next, nullptr); // same callback, other owner

    // Removing one owner leaves the other at the head; removing the last empties the chain, and
    // removing it again returns false.
    EXPECT_TRUE(UnregisterHandler<&Probe::Handle>(&ev, &a));
    EXPECT_EQ(ev.Handlers->Owner, &b); // second became head
    EXPECT_TRUE(UnregisterHandler<&Probe::Handle>(&ev, &b));
    EXPECT_EQ(ev.Handlers, nullptr);
    EXPECT_FALSE(UnregisterHandler<&Probe::Handle>(&ev, &b));
}

TEST(HandlerChain, NewestFirstAndConsumedRecordReachesOlderAsZero)
{
    TEvents ev;
    std::vector<std::string> log;
    Probe a{"A", &log}, b{"B", &log, true};
    RegisterHandler<&Probe::Handle>(&ev, &a);
    RegisterHandler<&Probe::Handle>(&ev, &b);
    // B was registered last, so it sees the command first (EV_COMMAND logs as 256) and consumes
    // it; A then gets the zero record, which DispatchEvent also returns.
    TEventRecord rec;
    rec.Kind = EV_COMMAND;
    rec.Code = 10010;
    const TEventRecord out = DispatchEvent(&ev, &ev, rec);
    EXPECT_TRUE(IsZero(out));
    EXPECT_EQ(log, (std::vector<std::string>{"B:256/10010", "A:0/0"}));
}

struct Registrar {
    TEvents* ev;
    Probe* late;
    int calls = 0;
    // Registers late on its first call and removes itself on its second, both from inside
    // dispatch.
    TEventRecord Handle(TEvents*, TEventRecord e)
    {
        if (++calls == 1)
            RegisterHandler<&Probe::Handle>(ev, late);
        // Unregistering itself in its own call is allowed.
        if (calls == 2)
            UnregisterHandler<&Registrar::Handle>(ev, this);
        return e;
    }
};

TEST(HandlerChain, HandlerAddedDuringDispatchSeesOnlyTheNextRecord)
{
    TEvents ev;
    std::vector<std::string> log;
    Probe late{"L", &log};
    Registrar r{&ev, &late};
    RegisterHandler<&Registrar::Handle>(&ev, &r);
    PostCommand(&ev, 1, nullptr, 0);
    PostCommand(&ev, 2, nullptr, 0);
    PostCommand(&ev, 3, nullptr, 0);
    int depth = 0;
    ProcessEventsLoop(&ev, depth);
    // late, added while record 1 was dispatched, sees only 2 and 3; the registrar, removed during
    // record 2, is not called for 3.
    EXPECT_EQ(log, (std::vector<std::string>{"L:256/2", "L:256/3"}));
    EXPECT_EQ(r.calls, 2);
}

TEST(ProcessEvents, NestedDrainsDoNotPumpUntilTheDepthFallsBack)
{
    TEvents ev;
    int depth = 5;
    for (int i = 1; i <= 12; ++i)
        PostCommand(&ev, i, nullptr, 0);
    // No loop is installed: step 4 only counts. 12 records = 6 passes of two.
    ProcessEventsLoop(&ev, depth);
    EXPECT_EQ(depth, 0); // 5 + 6 = 11 > 10 wraps to 0
}

// A handler that throws on one code, as a failing handler would.
struct Thrower {
    int code;
    std::vector<int> seen;
    TEventRecord Handle(TEvents*, TEventRecord ev)
    {
        seen.push_back(ev.Code);
        if (ev.Code == code)
            throw std::runtime_error("handler failed");
        return ev;
    }
};

TEST(ProcessEvents, AThrowingHandlerLeavesTheQueueAndTheDepthUsable)
{
    platform::VirtualMessageLoop loop;
    const testsupport::ScopedLoop current(&loop);
    TEvents ev;
    Thrower t{2, {}};
    RegisterHandler<&Thrower::Handle>(&ev, &t);
    int depth = 0;

    // A handler throws while the drain dispatches: the records behind it
    // stay queued, in order, for the next drain.
    for (int i = 1; i <= 4; ++i)
        PostCommand(&ev, i, nullptr, 0);
    EXPECT_THROW(ProcessEventsLoop(&ev, depth), std::runtime_error);
    EXPECT_EQ(depth, 0);
    // Records 1 and 2 were taken and 3 and 4 wait; the next drain delivers them, so each code
    // appears once.
    EXPECT_EQ(ev.Pending(), 2);
    ProcessEventsLoop(&ev, depth);
    EXPECT_EQ(t.seen, (std::vector<int>{1, 2, 3, 4}));

    // A window message of the drain's own pass throws: the depth counter
    // falls back, so the next drain pumps messages again.
    t.seen.clear();
    loop.Post([] { throw std::runtime_error("message handler failed"); });
    PostCommand(&ev, 5, nullptr, 0);
    PostCommand(&ev, 6, nullptr, 0);
    PostCommand(&ev, 7, nullptr, 0);
    EXPECT_THROW(ProcessEventsLoop(&ev, depth), std::runtime_error);
    EXPECT_EQ(depth, 0);
    bool pumped = false;
    loop.Post([&pumped] { pumped = true; });
    PostCommand(&ev, 8, nullptr, 0);
    ProcessEventsLoop(&ev, depth);
    EXPECT_TRUE(pumped);
    // Across the two drains, records 5 to 8 each reach the handler once, in order.
    EXPECT_EQ(t.seen, (std::vector<int>{5, 6, 7, 8}));
}

} // namespace
