// A whole WinCE file copy in real time over a pseudo-terminal: 1 MiB in three
// files at 38400 baud into the simulated WinCE instrument, whose line paces
// every byte in both directions. Prints the job's wall time against its
// lower bound (every byte at its frame's bits, plus the pauses: the
// instrument's answers to the two rate changes and the closing pause; target
// at most 1.05) and the program's CPU time against wall time (target below
// 2 %). Run by hand:
//   bench_wince [KiB in all, default 1024]
#include "bench/LoaderRig.h"
#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "platform/SimSerial.h"
#include "programmers/WinCE_Unit.h"
#include "sim/PtyLine.h"
#include "sim/SimInstrument.h"
#include "sim/WinCeInstrument.h"
#include "tests/programmers/BslSupport.h"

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

std::string FileBytes(size_t n, unsigned seed)
{
    std::string d(n, '\0');
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    const long kib = argc > 1 ? std::atol(argv[1]) : 1024;
    if (kib < 3 || kib > 8000) {
        std::fprintf(stderr, "KiB in all: 3 to 8000\n");
        return 2;
    }
    platform::RealMessageLoop loop;
    platform::SetCurrentLoop(&loop);

    sim::Personality p;
    p.baud = 9600;
    p.startCommand = "A.1000";
    p.answerDelayMs = 0; // the instrument answers as soon as a block is in
    sim::SimInstrument instrument(p);
    sim::WinCeStore store;
    sim::AddWinCe(instrument, store);
    bench::LineMeter meter(&instrument, true);

    // Three files: a half, a third and the rest of the total.
    const size_t total = static_cast<size_t>(kib) * 1024;
    const size_t sizes[3] = {total / 2, total / 3, total - total / 2 - total / 3};
    const char* names[3] = {"BENCH_MAIN.EXE", "BENCH_LIB.DLL", "BENCH_DATA.DAT"};
    std::string contents[3];
    for (int i = 0; i < 3; ++i) {
        contents[i] = FileBytes(sizes[i], static_cast<unsigned>(i));
        std::FILE* f = std::fopen(names[i], "wb");
        std::fwrite(contents[i].data(), 1, contents[i].size(), f);
        std::fclose(f);
    }

    bench::LoaderRig rig(loop, meter);
    if (!rig.Open())
        return 1;
    rig.port.ChangeV24Parameter(B__9600, S_1, NoParity, false);
    rig.port.ChangeV24TimeOut(-1, -1, -1, 0);
    rig.Serve();
    rig.info.FileCount = 2;
    std::snprintf(rig.info.FileList[0], sizeof rig.info.FileList[0], "%s", names[1]);
    std::snprintf(rig.info.FileList[1], sizeof rig.info.FileList[1], "%s", names[2]);

    auto prog = std::make_unique<TWinCEProg>(rig.Context());
    const bool ok = rig.Measure([&] { return prog->Program(names[0]); });
    const double wallMs = rig.wallMs, cpuMs = rig.cpuMs;

    rig.Stop();
    int wrong = 0;
    for (int i = 0; i < 3; ++i) {
        const auto it = store.files.find(names[i]);
        wrong += it == store.files.end() || it->second.data != contents[i];
        std::remove(names[i]);
    }

    // The instrument answers a rate change once the program has followed;
    // the longer of that and the program's own pause counts, twice; then
    // the closing pause.
    const double pausesMs = std::max<double>(TWinCEProg::kFastBaudPauseMs, store.switchAnswerMs) +
                            std::max<double>(TWinCEProg::kRestoreBaudPauseMs, store.switchAnswerMs) +
                            TWinCEProg::kEndPauseMs;
    const double bound = meter.lineMs + pausesMs;
    std::printf("job %s%s, %ld KiB in 3 files, %ld bytes on the line, %d files wrong, %d blocks\n",
                ok ? "ok" : "FAILED", ok ? "" : (" (" + prog->FailureReason() + ")").c_str(), kib, meter.bytes.load(),
                wrong, store.blocksAccepted);
    std::printf("wall %.0f ms, lower bound %.0f ms (line %.0f + pauses %.0f): ratio %.3f (target <= 1.05)\n", wallMs,
                bound, meter.lineMs.load(), pausesMs, wallMs / bound);
    std::printf("program CPU %.0f ms: %.2f %% of wall (target < 2 %%)\n", cpuMs, 100.0 * cpuMs / wallMs);
    platform::SetCurrentLoop(nullptr);
    return ok && wrong == 0 ? 0 : 1;
}
