// A whole raw-image job in real time over a pseudo-terminal: the
// instrument's command phase and its boot loader, which paces its bytes at
// the line's rate (115200 baud, 8N2, in the packet phase). Prints the job's
// wall time against its lower bound (every byte in both directions at its
// frame's bits, plus the pauses the protocol prescribes; target at most
// 1.05) and the program's CPU time against wall time (target below 2 %).
// Run by hand:
//   bench_emf [KiB of image, default 256]
#include "bench/LineMeter.h"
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
    sim::PtyLine line;
    std::string error;
    if (!line.Open(error)) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    line.SetDevice(&meter);
    std::atomic<bool> stop{false};
    std::thread simThread([&] { line.Run(stop); });

    const char* name = "bench_emf_image.bin";
    std::vector<uint8_t> file(kib * 1024);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xFF);
    {
        std::FILE* f = std::fopen(name, "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }

    platform::SetPortTableOverride(std::vector<std::string>{line.SlavePath()});
    TEvents events;
    bsltest::Host host;
    host.events = &events;
    bsltest::Sequencer seq;
    seq.host = &host;
    seq.events = &events;
    TComPort port(nullptr);
    if (port.Open(&seq, 0, 0, false) == kInvalidV24Handle) {
        std::fprintf(stderr, "cannot open %s\n", line.SlavePath().c_str());
        stop = true;
        simThread.join();
        return 1;
    }
    port.ChangeV24Parameter(B_19200, S_1, NoParity, false);
    port.ChangeV24TimeOut(-1, -1, -1, 0); // as the dispatch does before the job
    seq.port = &port;
    RegisterHandler<&bsltest::Sequencer::Handle>(&events, &seq);
    std::unique_ptr<platform::WindowTimer> timers[5];
    bsltest::SetUpPoolTimers(&loop, &events, &host, timers);
    TDelay delay;
    delay.SetEnable(true);
    TDeviceInfo info{};

    TLoaderContext context;
    context.Form = &host;
    context.DeviceInfo = &info;
    context.Port = &port;
    context.Events = &events;
    context.Delay = &delay;
    auto prog = std::make_unique<T_EMFLoader>(context);
    clockid_t simClock;
    pthread_getcpuclockid(simThread.native_handle(), &simClock);
    const double sim0 = bench::ClockSeconds(simClock);
    const double cpu0 = bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wall0 = std::chrono::steady_clock::now();
    const bool ok = prog->Program(name);
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    const double cpuMs =
        1000.0 * ((bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) - (bench::ClockSeconds(simClock) - sim0));

    stop = true;
    simThread.join();
    port.Close();
    std::remove(name);

    // The loader must hold the file, the fill and the trailer.
    const size_t blocks = (file.size() + 6) / 128 + 1;
    const std::vector<uint8_t> expected(prog->Image(), prog->Image() + blocks * 128);
    const bool same = std::equal(file.begin(), file.end(), loader.Received().begin()) &&
                      loader.Received() == expected && loader.TrailerOk();

    const double bound = meter.lineMs + kPrescribedPausesMs;
    std::printf("job %s, %zu KiB image, %d packets, %ld bytes on the line, image %s\n", ok ? "ok" : "FAILED", kib,
                loader.Packets(), meter.bytes.load(), same ? "received intact" : "DIFFERS");
    std::printf("wall %.0f ms, lower bound %.0f ms (line %.0f + pauses %.0f): ratio %.3f (target <= 1.05)\n", wallMs,
                bound, meter.lineMs.load(), kPrescribedPausesMs, wallMs / bound);
    std::printf("program CPU %.0f ms: %.2f %% of wall (target < 2 %%)\n", cpuMs, 100.0 * cpuMs / wallMs);
    platform::SetPortTableOverride(std::nullopt);
    platform::SetCurrentLoop(nullptr);
    return ok && same ? 0 : 1;
}
