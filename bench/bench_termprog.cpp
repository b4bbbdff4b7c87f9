// A Basic-Loader segment transfer in real time over a pseudo-terminal: the
// simulated terminal at 19200 baud 8N1 takes the S-record file at the line's
// rate and prints its prompts. Prints the transfer's wall time against its
// lower bound (every byte on the line at 10 bits, plus the loader's own
// pauses: start, erase, end record; target at most 1.05) and the program's
// CPU time against wall time (target below 2 %). Run by hand:
//   bench_termprog [KiB of S-records, default 256]
#include "bench/LoaderRig.h"
#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "programmers/Termprogmain.h"
#include "sim/BasicLoaderTerminal.h"
#include "sim/PtyLine.h"
#include "tests/programmers/BslSupport.h"
#include "tests/programmers/SRecordFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

} // namespace

int main(int argc, char** argv)
{
    const long kib = argc > 1 ? std::atol(argv[1]) : 256;
    if (kib < 1 || kib > 2400) {
        std::fprintf(stderr, "S-record file size in KiB: 1 to 2400\n");
        return 2;
    }
    platform::RealMessageLoop loop;
    platform::SetCurrentLoop(&loop);

    sim::BasicLoaderConfig config;
    config.highSize = 0x200000;
    auto state = std::make_shared<sim::BasicLoaderState>();
    sim::BasicLoaderTerminal terminal(config, state);
    bench::LineMeter meter(&terminal);
    // 32 data bytes a record take 78 bytes of text: size the data so the
    // file is about kib KiB.
    const size_t dataBytes = static_cast<size_t>(kib) * 1024 * 32 / 78;
    const std::vector<uint8_t> data = srectest::Pattern(dataBytes, 5);
    const std::string text = srectest::SegmentFile("2.10", config.highBase, data);
    const char* name = "L3_TermH.A37";
    {
        std::FILE* f = std::fopen(name, "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    bench::LoaderRig rig(loop, meter);
    if (!rig.Open())
        return 1;
    rig.info.TermSegment = '0';
    bool ended = false;
    bool ok = false;
    TTermProgWindow window;
    window.Ended = [&](bool programmed) {
        ended = true;
        ok = programmed;
    };

    // The loader comes up when the program has switched to 19200.
    TTermProg prog;
    prog.TermProgStart(rig.Context(), window);
    rig.Serve();
    rig.Measure([&] {
        while (!ended) {
            loop.ProcessMessages();
            if (!ended)
                loop.WaitMessage(platform::kInfinite);
        }
        return ok;
    });
    const double wallMs = rig.wallMs, cpuMs = rig.cpuMs;

    int wrong = 0;
    for (size_t i = 0; i < data.size(); ++i)
        wrong += state->Get(config.highBase + static_cast<uint32_t>(i)) != data[i];

    rig.Stop();
    std::remove(name);

    const double pauses = config.startMs + config.eraseMs + config.programMs;
    const double bound = meter.lineMs + pauses;
    std::printf("transfer %s, %zu bytes of S-records (%zu data bytes), %ld bytes on the line, %d flash bytes wrong\n",
                ok ? "ok" : "FAILED", text.size(), data.size(), meter.bytes.load(), wrong);
    std::printf("wall %.0f ms, lower bound %.0f ms (line %.0f + loader pauses %.0f): ratio %.3f (target <= 1.05)\n",
                wallMs, bound, meter.lineMs.load(), pauses, wallMs / bound);
    std::printf("program CPU %.0f ms: %.2f %% of wall (target < 2 %%)\n", cpuMs, 100.0 * cpuMs / wallMs);
    platform::SetCurrentLoop(nullptr);
    return ok && wrong == 0 ? 0 : 1;
}
