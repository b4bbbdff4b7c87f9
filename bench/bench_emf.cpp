// A whole raw-image job in real time over a pseudo-terminal: the
// instrument's command phase and its boot loader, which paces its bytes at
// the line's rate (115200 baud, 8N2, in the packet phase). Prints the job's
// wall time against its lower bound (every byte in both directions at its
// frame's bits, plus the pauses the protocol prescribes; target at most
// 1.05) and the program's CPU time against wall time (target below 2 %).
// Run by hand:
//   bench_emf [KiB of image, default 256]
#include "bench/LoaderRig.h"
#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "platform/SimSerial.h"
#include "programmers/EMF_LoadUnit.h"
#include "sim/EmfBootLoader.h"
#include "sim/PtyLine.h"
#include "sim/SimInstrument.h"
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

// Loader start 3000, 300 before and 500 after the firmware start, 200 and
// 1500 around putting the port back.
constexpr double kPrescribedPausesMs = 3000 + 300 + 500 + 200 + 1500;

} // namespace

int main(int argc, char** argv)
{
    const size_t kib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
    if (kib < 1 || kib > 1400) {
        std::fprintf(stderr, "image size in KiB: 1 to 1400\n");
        return 2;
    }
    platform::RealMessageLoop loop;
    platform::SetCurrentLoop(&loop);

    sim::SimInstrument instrument;
    instrument.personality().startCommand = "A.1000";
    instrument.personality().baud = 19200;
    instrument.personality().answerDelayMs = 0;
    sim::EmfBootLoader::Config config;
    config.answerDelayMs = 0;
    sim::EmfBootLoader loader(config);
    loader.Install(instrument);
    bench::LineMeter meter(&instrument);

    const char* name = "bench_emf_image.bin";
    std::vector<uint8_t> file = bench::WritePatternFile(name, kib * 1024);

    bench::LoaderRig rig(loop, meter);
    if (!rig.Open())
        return 1;
    rig.port.ChangeV24Parameter(B_19200, S_1, NoParity, false);
    rig.port.ChangeV24TimeOut(-1, -1, -1, 0); // as the dispatch does before the job
    rig.Serve();

    auto prog = std::make_unique<T_EMFLoader>(rig.Context());
    const bool ok = rig.Measure([&] { return prog->Program(name); });

    rig.Stop();
    std::remove(name);

    // The loader must hold the file, the fill and the trailer.
    const size_t blocks = (file.size() + 6) / 128 + 1;
    const std::vector<uint8_t> expected(prog->Image(), prog->Image() + blocks * 128);
    const bool same = std::equal(file.begin(), file.end(), loader.Received().begin()) &&
                      loader.Received() == expected && loader.TrailerOk();

    std::printf("job %s, %zu KiB image, %d packets, %ld bytes on the line, image %s\n", ok ? "ok" : "FAILED", kib,
                loader.Packets(), meter.bytes.load(), same ? "received intact" : "DIFFERS");
    rig.Print(kPrescribedPausesMs);
    platform::SetCurrentLoop(nullptr);
    return ok && same ? 0 : 1;
}
