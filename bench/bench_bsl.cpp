// A whole classic-loader job in real time over a pseudo-terminal: the
// instrument's command phase and the chip's loader, which paces its bytes at
// the line's rate (38400 baud after the baud change). Prints the job's wall
// time against its lower bound (every byte on the line at 11 bits, plus the
// pauses the protocol prescribes; target at most 1.10) and the program's CPU
// time against wall time (target below 5 %). Run by hand:
//   bench_bsl [KiB of image, default 48]
#include "bench/LoaderRig.h"
#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "events/Timer.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "programmers/BSL_Unit.h"
#include "sim/BslCommandPhase.h"
#include "sim/BslRom.h"
#include "sim/PtyLine.h"
#include "tests/programmers/BslSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Pauses of a job with a baud change: 1000 after the prompt, 8000 entering
// the loader, 1000 + 1000 around the change, 1000 before the start, 2000 at
// the end.
constexpr double kPrescribedPausesMs = 14000;

uint8_t ImageByte(uint32_t a)
{
    return static_cast<uint8_t>((a * 7 + (a >> 8)) & 0xFF);
}

// Code from start up to the top segment; every vector, the reset vector
// too, points at its start.
std::string Image(uint32_t start)
{
    std::vector<uint8_t> code;
    for (uint32_t a = start; a < 0xFE00; ++a)
        code.push_back(ImageByte(a));
    return bsltest::MakeTiTxt({{start, code}, {0xFFE0, bsltest::Vectors(static_cast<uint16_t>(start))}});
}

} // namespace

int main(int argc, char** argv)
{
    const size_t kib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 48;
    if (kib < 1 || kib > 56) {
        std::fprintf(stderr, "image size in KiB: 1 to 56\n");
        return 2;
    }
    platform::RealMessageLoop loop;
    platform::SetCurrentLoop(&loop);

    sim::BslRom chip({});
    sim::BslCommandPhase instrument({}, &chip);
    bench::LineMeter meter(&instrument);

    const char* name = "bench_bsl_image.txt";
    const uint32_t start = 0xFE00 - static_cast<uint32_t>(kib * 1024 - 32);
    {
        const std::string text = Image(start);
        std::FILE* f = std::fopen(name, "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    bench::LoaderRig rig(loop, meter);
    if (!rig.Open())
        return 1;
    rig.port.ChangeV24Parameter(B_19200, S_1, NoParity, false);
    rig.Serve();

    auto prog = std::make_unique<T_BSL430>(rig.Context());
    const bool ok = rig.Measure([&] { return prog->Program(name); });
    const double wallMs = rig.wallMs, cpuMs = rig.cpuMs;

    int wrong = 0;
    for (uint32_t a = start; a < 0xFE00; ++a)
        wrong += chip.Memory().Get(a) != ImageByte(a);

    rig.Stop();
    std::remove(name);

    const double bound = meter.lineMs + kPrescribedPausesMs;
    std::printf("job %s, %zu KiB image, %ld bytes on the line, %d flash bytes wrong\n", ok ? "ok" : "FAILED", kib,
                meter.bytes.load(), wrong);
    std::printf("wall %.0f ms, lower bound %.0f ms (line %.0f + pauses %.0f): ratio %.3f (target <= 1.10)\n", wallMs,
                bound, meter.lineMs.load(), kPrescribedPausesMs, wallMs / bound);
    std::printf("program CPU %.0f ms: %.2f %% of wall (target < 5 %%)\n", cpuMs, 100.0 * cpuMs / wallMs);
    platform::SetCurrentLoop(nullptr);
    return ok && wrong == 0 ? 0 : 1;
}
