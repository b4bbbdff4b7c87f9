// The Basic-Loader prompt matcher (TTermProg) fed as the port delivers: the
// input is cut into reads of 1..256 bytes (each read's length is the byte
// before it). The text held stays inside its buffer and ends in a zero;
// every prompt event stands for prompt bytes that arrived (at most one per
// shortest prompt's length of input); the segment file goes out unchanged
// from its start on every "Waiting" prompt; and the run counts as programmed only after all of it went out.
#include "events/CommandCodes.h"
#include "fuzz/LoaderRun.h"
#include "programmers/Termprogmain.h"

#include <algorithm>

namespace
{

class ScriptedTermProg : public TTermProg
{
  public:
    const uint8_t* next = nullptr;
    size_t nextSize = 0;
    std::string written;

  protected:
    int ReadSome(char* buffer, int count) override
    {
        const size_t n = std::min(nextSize, static_cast<size_t>(count));
        std::memcpy(buffer, next, n);
        next += n;
        nextSize -= n;
        return static_cast<int>(n);
    }
    int WriteChunk(const char* data, int length) override
    {
        if (SentBytes() == 0) // a new "Waiting" prompt sends the file from its start
            written.clear();
        written.append(data, static_cast<size_t>(length));
        return length;
    }
};

class Host : public bsltest::Host
{
  public:
    std::string ResolveFile(const char* name) const override { return fuzzfiles::Path(name ? name : ""); }
};

struct Counter {
    int prompts = 0;
    TEventRecord Handle(TEvents*, TEventRecord ev)
    {
        if (ev.Kind == EV_COMMAND)
            for (const TBasicLoaderPrompt& p : BasicLoaderPrompt)
                if (ev.Code == p.Code) {
                    ++prompts;
                    break;
                }
        return ev;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string segment = [] {
        std::string s;
        for (int i = 0; i < 150; ++i)
            s += "S1130000" + std::to_string(1000000 + i * 7) + "0123456789ABCDEF00\r\n";
        fuzzfiles::Write(fuzzfiles::Path("L3_TermL.A37"), s);
        fuzzfiles::Write(fuzzfiles::Path("L3_TermH.A37"), s);
        return s;
    }();
    size_t shortest = SIZE_MAX;
    for (const TBasicLoaderPrompt& p : BasicLoaderPrompt)
        shortest = std::min(shortest, p.Length);

    fuzzloader::Bench bench(nullptr, 0);
    Host host;
    host.events = &bench.events;
    Counter counter;
    RegisterHandler<&Counter::Handle>(&bench.events, &counter);
    TLoaderContext context = bench.Context();
    context.Form = &host;
    context.Port = nullptr;
    bench.info.TermSegment = size && (data[0] & 1) ? '0' : '1';
    int ended = 0;
    bool programmed = false;
    {
        ScriptedTermProg prog;
        TTermProgWindow window;
        window.Ended = [&](bool ok) {
            ++ended;
            programmed = programmed || ok;
        };
        prog.TermProgStart(context, window);
        size_t pos = 0, received = 0;
        while (pos < size) {
            const size_t want = data[pos++] + 1u;
            const size_t n = std::min(want, size - pos);
            prog.next = data + pos;
            prog.nextSize = n;
            pos += n;
            received += n;
            PostCommand(&bench.events, CMD_RXDATA, TEventRecord::IntAsText(1));
            host.ProcessEvents();
            FUZZ_CHECK(prog.nextSize == 0, "bytes left unread");
            FUZZ_CHECK(prog.RxCount() >= 0 && static_cast<size_t>(prog.RxCount()) < TTermProg::kRxSize);
            FUZZ_CHECK(prog.RxText()[prog.RxCount()] == '\0');
            FUZZ_CHECK(static_cast<size_t>(counter.prompts) <= received / shortest, "%d prompts from %zu bytes",
                       counter.prompts, received);
        }
        FUZZ_CHECK(segment.compare(0, prog.written.size(), prog.written) == 0, "the segment file went out changed");
        if (programmed)
            FUZZ_CHECK(prog.written == segment, "programmed after %zu of %zu bytes", prog.written.size(),
                       segment.size());
        prog.TermProgStop();
    }
    UnregisterHandler<&Counter::Handle>(&bench.events, &counter);
    for (int s = 1; s <= 5; ++s)
        FUZZ_CHECK(!TimerInUse(s), "timer slot %d still lent", s);
    return 0;
}
