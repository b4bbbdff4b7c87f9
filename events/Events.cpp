#include "events/Events.h"

#include "platform/MessageLoop.h"

#include <cstring>
#include <vector>

namespace
{
constexpr int32_t kRec = static_cast<int32_t>(sizeof(TEventRecord));
}

TEvents::TEvents()
{
    Queue = std::make_unique<TEventQueue>();
    Queue->Start = 0;
    Queue->End = kRingRecords * kRec;
    Queue->Data = Storage;
}

TEvents::~TEvents()
{
    // Node by node: a long chain must not unwind recursively.
    while (Handlers)
        Handlers = std::move(Handlers->Next);
}

void TEvents::PutInRing(const TEventRecord& rec)
{
    TEventQueue& q = *Queue;
    if (q.WritePos + kRec > q.End) {
        q.Wrapped = true;
        q.WritePos = q.Start;
    }
    std::memcpy(q.Data + q.WritePos, &rec, sizeof rec);
    q.WritePos += kRec;
    ++inRing_;
}

void TEvents::Put(const TEventRecord& rec)
{
    // The ring itself never checks for room; we keep count so that a full ring
    // spills into the overflow instead of overwriting unread records.
    if (inRing_ < kRingRecords && overflow_.empty()) {
        PutInRing(rec);
    } else if (Pending() < kMaxPending) {
        overflow_.push_back(rec);
    } else {
        ++refused_;
    }
}

TEventRecord TEvents::Take()
{
    TEventRecord result;
    TEventQueue& q = *Queue;
    if (inRing_ > 0 && (q.ReadPos < q.WritePos || q.Wrapped)) {
        if (q.ReadPos + kRec > q.End) {
            q.ReadPos = q.Start;
            q.Wrapped = false;
        }
        std::memcpy(&result, q.Data + q.ReadPos, sizeof result);
        q.ReadPos += kRec;
        --inRing_;
        if (!overflow_.empty()) {
            PutInRing(overflow_.front());
            overflow_.pop_front();
        }
    }
    return result;
}

bool RegisterHandler(TEvents* events, TEventCallback callback, void* owner)
{
    std::unique_ptr<TEventHandler>* link = &events->Handlers;
    while (*link) {
        if ((*link)->Callback == callback && (*link)->Owner == owner)
            return true;
        link = &(*link)->Next;
    }
    *link = std::make_unique<TEventHandler>();
    (*link)->Callback = callback;
    (*link)->Owner = owner;
    return true;
}

bool UnregisterHandler(TEvents* events, TEventCallback callback, void* owner)
{
    std::unique_ptr<TEventHandler>* link = &events->Handlers;
    while (*link) {
        if ((*link)->Callback == callback && (*link)->Owner == owner) {
            *link = std::move((*link)->Next);
            return true;
        }
        link = &(*link)->Next;
    }
    return false;
}

void PostKey(TEvents* events, int code)
{
    TEventRecord rec;
    rec.Kind = EV_KEY;
    rec.Code = code;
    events->Put(rec);
}

void PostCommand(TEvents* events, int code, const char* text, int value)
{
    if (code == 0)
        return;
    TEventRecord rec;
    rec.Kind = EV_COMMAND;
    rec.Value = value;
    rec.Code = code;
    rec.Text = text;
    events->Put(rec);
}

void PostTimer(TEvents* events, int slot, int value)
{
    if (slot == 0)
        return;
    TEventRecord rec;
    rec.Kind = EV_TIMER;
    rec.Value = value;
    rec.Code = slot;
    events->Put(rec);
}

TEventRecord PopEvent(TEvents* events)
{
    return events->Take();
}

TEventRecord DispatchEvent(TEvents* events, TEvents* sender, TEventRecord event)
{
    // Take the whole chain first: handlers may register or unregister
    // (themselves included) while the record travels.
    struct Node {
        TEventCallback cb;
        void* owner;
    };
    Node local[16];
    std::vector<Node> more;
    int n = 0;
    for (const TEventHandler* h = events->Handlers.get(); h; h = h->Next.get()) {
        if (n < 16)
            local[n] = {h->Callback, h->Owner};
        else
            more.push_back({h->Callback, h->Owner});
        ++n;
    }
    for (int i = n - 1; i >= 0; --i) {
        const Node& node = i < 16 ? local[i] : more[static_cast<size_t>(i - 16)];
        event = node.cb(node.owner, sender, event);
    }
    return event;
}

TEventRecord ConsumeEvent(TEvents*, TEventRecord)
{
    return TEventRecord{};
}

// A handler that throws ends this drain with its exception; the record it
// threw on is used up, every record behind it stays queued in order for the
// next drain.
TEventRecord ProcessEventsLoop(TEvents* events, int& depth)
{
    for (;;) {
        TEventRecord rec = PopEvent(events);
        if (rec.Kind != EV_NONE)
            DispatchEvent(events, events, rec);
        rec = PopEvent(events);
        if (rec.Kind == EV_NONE)
            return rec;
        DispatchEvent(events, events, rec);
        if (depth == 0) {
            // Back to 0 also when a message handler throws: a counter left
            // at 1 would keep every later drain from pumping messages.
            struct Pumping {
                int& depth;
                explicit Pumping(int& d) : depth(d) { depth = 1; }
                ~Pumping() { depth = 0; }
            } pumping(depth);
            if (platform::MessageLoop* loop = platform::CurrentLoopOrNull())
                loop->ProcessMessages();
        } else if (++depth > 10) {
            depth = 0;
        }
    }
}
