// Event records, the queue they wait in and the chain of handlers that sees
// them, newest handler first. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

constexpr int32_t EV_NONE = 0;
constexpr int32_t EV_KEY = 16;
constexpr int32_t EV_COMMAND = 256;
constexpr int32_t EV_TIMER = 512;

struct TEventRecord {
    int32_t Kind = 0;
    int32_t Value = 0;
    int32_t Code = 0;
    // EV_COMMAND: a text owned by the poster, or (code 10000) a COM number.
    const char* Text = nullptr;

    intptr_t TextAsInt() const { return reinterpret_cast<intptr_t>(Text); }
    static const char* IntAsText(intptr_t n) { return reinterpret_cast<const char*>(n); }
};

class TEvents;
using TEventCallback = TEventRecord (*)(void* owner, TEvents* sender, TEventRecord event);

struct TEventHandler {
    TEventCallback Callback = nullptr;
    void* Owner = nullptr;
    std::unique_ptr<TEventHandler> Next;
};

// The ring: byte offsets over Storage, as the queue has always kept them.
struct TEventQueue {
    int32_t WritePos = 0;
    int32_t ReadPos = 0;
    int32_t Start = 0;
    int32_t End = 0;
    bool Wrapped = false;
    unsigned char* Data = nullptr;
};

class TEvents
{
  public:
    static constexpr int kRingRecords = 50;
    // Past a full ring, records wait in an overflow up to this many in all;
    // beyond it they are refused and counted (a runaway poster, not a user).
    static constexpr int kMaxPending = 4096;

    TEvents();
    ~TEvents();
    TEvents(const TEvents&) = delete;
    TEvents& operator=(const TEvents&) = delete;

    std::unique_ptr<TEventHandler> Handlers; // the chain owns its nodes
    std::unique_ptr<TEventQueue> Queue;
    alignas(TEventRecord) unsigned char Storage[kRingRecords * sizeof(TEventRecord)] = {};

    int Pending() const { return inRing_ + static_cast<int>(overflow_.size()); }
    int Refused() const { return refused_; }

    // Internal: used by the post operations and PopEvent.
    void Put(const TEventRecord& rec);
    TEventRecord Take();

  private:
    void PutInRing(const TEventRecord& rec);

    int inRing_ = 0;
    int refused_ = 0;
    std::deque<TEventRecord> overflow_;
};

bool RegisterHandler(TEvents* events, TEventCallback callback, void* owner);
bool UnregisterHandler(TEvents* events, TEventCallback callback, void* owner);
void PostKey(TEvents* events, int code);
void PostCommand(TEvents* events, int code, const char* text, int value = 0);
void PostTimer(TEvents* events, int slot, int value = 0);
TEventRecord PopEvent(TEvents* events);
TEventRecord DispatchEvent(TEvents* events, TEvents* sender, TEventRecord event);
TEventRecord ConsumeEvent(TEvents* events, TEventRecord event);

// The drain loop of the main window; the window owns depth. Between records
// it lets the message loop run one pass unless it is nested.
TEventRecord ProcessEventsLoop(TEvents* events, int& depth);

// Handlers are member functions: HandlerOf<&T::HandleEvent, T>() gives the one
// callback for that member, so (callback, owner) pairs compare as they should.
template <auto Member, class T> TEventRecord HandlerTrampoline(void* owner, TEvents* sender, TEventRecord event)
{
    return (static_cast<T*>(owner)->*Member)(sender, event);
}

template <auto Member, class T> bool RegisterHandler(TEvents* events, T* owner)
{
    return RegisterHandler(events, &HandlerTrampoline<Member, T>, owner);
}

template <auto Member, class T> bool UnregisterHandler(TEvents* events, T* owner)
{
    return UnregisterHandler(events, &HandlerTrampoline<Member, T>, owner);
}
