// The instrument's answer parser, fed as a UART delivers: the input is cut
// into reads of 1..64 bytes (each read's length is the byte before it).
// After every read the held bytes stay inside the buffer and end in a zero,
// every text handed on is terminated inside its field, the port is taken
// only from the read that found it, and the number of events is bounded by
// the bytes received (no read makes the parser repeat itself).
#include "app/ProtocolParser.h"
#include "events/Events.h"
#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

class Listener : public TAnswerListener
{
  public:
    int traced = 0, found = 0;
    void TraceAnswer(const char* line) override
    {
        FUZZ_CHECK(std::strlen(line) < sizeof(TReceiveState::LineBuffer) + 3);
        ++traced;
    }
    void AnswerPortFound(int) override { ++found; }
};

template <size_t N> void ExpectTerminated(const char (&field)[N], const char* name)
{
    FUZZ_CHECK(strnlen(field, N) < N, "%s is not terminated inside its field", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TEvents* events = new TEvents;
    auto st = std::make_unique<TReceiveState>();
    Listener listener;
    int comIndex = -1;
    bool bootloaderSeen = false;
    size_t received = 0, reads = 0, posted = 0;
    size_t pos = 0;
    while (pos < size) {
        const size_t want = (data[pos++] & 0x3F) + 1u;
        const size_t n = std::min(want, size - pos);
        char* space = ReceiveSpace(*st);
        FUZZ_CHECK(space >= st->ReceiveBuffer && space + kReadChunk + 1 <= st->ReceiveBuffer + sizeof st->ReceiveBuffer,
                   "no room for a whole read behind %u held bytes", st->ReceiveCount);
        std::memcpy(space, data + pos, n);
        pos += n;
        received += n;
        ++reads;
        const int port = static_cast<int>(reads % 3);
        const int comBefore = comIndex;
        EvaluateReceived(*st, static_cast<uint32_t>(n), comIndex, bootloaderSeen, port, events, listener);
        FUZZ_CHECK(st->ReceiveCount < sizeof st->ReceiveBuffer);
        FUZZ_CHECK(st->ReceiveBuffer[st->ReceiveCount] == '\0');
        ExpectTerminated(st->LineBuffer, "LineBuffer");
        ExpectTerminated(st->ArgumentText, "ArgumentText");
        ExpectTerminated(st->BootFrameText, "BootFrameText");
        FUZZ_CHECK(comIndex == comBefore || (comBefore == -1 && comIndex == port), "port %d after %d", comIndex,
                   comBefore);
        while (events->Pending() > 0) {
            const TEventRecord ev = PopEvent(events);
            FUZZ_CHECK(ev.Kind == EV_COMMAND, "kind %d", ev.Kind);
            ++posted;
        }
        FUZZ_CHECK(events->Refused() == 0);
    }
    // A line takes at least its CR LF and gives at most four events; a frame
    // takes at least five bytes; an acknowledgement empties the buffer.
    FUZZ_CHECK(posted <= 2 * received + reads, "%zu events from %zu bytes in %zu reads", posted, received, reads);
    FUZZ_CHECK(listener.found <= 1, "port found %d times", listener.found);
    return 0;
}
