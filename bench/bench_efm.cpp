// A whole hex-line job in real time over a pseudo-terminal: the simulated
// receiver (the instrument's firmware and its loader) paces its bytes at the
// line's rate, and the program's bytes reach it only after their time on the
// line. Prints the job's wall time against its lower bound (every byte on the
// line at the frame's bits per byte, plus the pauses the protocol prescribes;
// target at most 1.10) and the program's CPU time against wall time (target
// below 2 %). Run by hand (64 KiB take about three minutes at 9600 baud):
//   bench_efm [KiB of image, default 64]
#include "bench/LoaderRig.h"
#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "platform/SimSerial.h"
#include "programmers/EFM_ProgV24_Unit.h"
#include "sim/EfmReceiver.h"
#include "sim/PtyLine.h"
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

// 500 after each of the two baud commands, 500 + 2000 after the loader's
// first answer, 500 at the end.
constexpr double kPrescribedPausesMs = 4000;

} // namespace

int main(int argc, char** argv)
{
    const size_t kib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 64;
    if (kib < 1 || kib > 1024) {
        std::fprintf(stderr, "image size in KiB: 1 to 1024\n");
        return 2;
    }
    platform::RealMessageLoop loop;
    platform::SetCurrentLoop(&loop);

    // The instrument answers at once; its only wait is the one after a baud
    // change, just longer than the program's own pause.
    sim::EfmReceiver::Config config;
    config.firmware = {19200, 'N', 8, 1};
    config.answerDelayMs = 0;
    config.loaderStartMs = 0;
    config.baudSwitchMs = 520;
    sim::EfmReceiver receiver(config);
    bench::LineMeter meter(&receiver);

    const char* name = "bench_efm_image.bin";
    std::vector<uint8_t> file = bench::WritePatternFile(name, kib * 1024);

    bench::LoaderRig rig(loop, meter);
    if (!rig.Open())
        return 1;
    rig.port.ChangeV24Parameter(B_19200, S_1, NoParity, false);
    rig.port.ChangeV24TimeOut(-1, -1, -1, 0); // as the sequencer sets it for this loader
    rig.Serve();

    auto prog = std::make_unique<TEFMV24_Prog>(rig.Context());
    const bool ok = rig.Measure([&] { return prog->Program(name); });
    const double wallMs = rig.wallMs, cpuMs = rig.cpuMs;

    const size_t total = TEFMV24_Prog::PaddedSize(file.size());
    file.resize(total, 0xFF);
    const bool same = receiver.Image() == file;
    rig.Stop();
    std::remove(name);

    // The receiver's extra wait after each of the two baud changes is its own.
    const double simWaits = 2.0 * (config.baudSwitchMs - TEFMV24_Prog::kBaudCommandPauseMs);
    const double bound = meter.lineMs + kPrescribedPausesMs + simWaits;
    std::printf("job %s, %zu KiB file, %d data lines, %ld bytes on the line, image %s\n", ok ? "ok" : "FAILED", kib,
                receiver.DataLines(), meter.bytes.load(), same ? "received intact" : "DIFFERS");
    std::printf("wall %.0f ms, lower bound %.0f ms (line %.0f + pauses %.0f + instrument %.0f): ratio %.3f "
                "(target <= 1.10)\n",
                wallMs, bound, meter.lineMs.load(), kPrescribedPausesMs, simWaits, wallMs / bound);
    std::printf("program CPU %.0f ms: %.2f %% of wall (target < 2 %%)\n", cpuMs, 100.0 * cpuMs / wallMs);
    if (!ok)
        std::printf("reason: %s\n", prog->FailureReason().c_str());
    platform::SetCurrentLoop(nullptr);
    return ok && same ? 0 : 1;
}
