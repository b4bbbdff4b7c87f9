// Serial port costs: CPU share of an open, idle port with its reader and
// writer threads (target below 1 % of one core), the same with a data
// notification left outstanding, and the throughput of 1 MB written
// through a pseudo-terminal pair. Run by hand: bench_serial [seconds].
#include "bench/BenchUtil.h"
#include "comport/ComPort.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using bench::CpuShare;
using bench::RunLoopFor;

// Receives the port's messages and counts only the data notifications, so the
// outstanding-notification phase can report how many arrived.
class Owner : public platform::MessageTarget
{
  public:
    void HandleMessage(uint32_t msg, uintptr_t, intptr_t) override { notes += msg == V24_MSG_RXDATA; }
    int notes = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const uint32_t seconds = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10;
    // A pseudo-terminal pair stands in for a serial line: the port opens the slave side by name,
    // and this program reads and writes the master side directly.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        std::fprintf(stderr, "bench_serial: no pseudo-terminal\n");
        return 1;
    }
    const int keep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); // no hang-up before the port opens

    platform::RealMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    // Makes the port table list only the slave's name, so the port below finds the
    // pseudo-terminal.
    platform::SetPortTableOverride(std::vector<std::string>{name});
    Owner owner;
    TComPort port;
    // These record settings are filled in before Open.
    port.V24()->Record().Baudrate = B115200;
    port.V24()->Record().TXTimeOut = 10000;
    port.V24()->Record().RXTimeOutproChar = 1;
    if (port.Open(&owner, 0, 0, false) == kInvalidV24Handle) {
        std::fprintf(stderr, "bench_serial: cannot open %s\n", name);
        return 1;
    }
    ::close(keep);

    const double idle = CpuShare([&] { RunLoopFor(loop, seconds * 1000); });
    std::printf("open idle port, %u s: CPU/wall = %.3f %% of one core (target < 1 %%)\n", seconds, idle);

    (void)!::write(master, "x", 1);
    // The byte written to the master just before this is left unread during these 3 s, so the data
    // notification stays outstanding for the whole measurement.
    const double outstanding = CpuShare([&] { RunLoopFor(loop, 3000); });
    std::printf("notification outstanding, 3 s: CPU/wall = %.3f %% (%d notification)\n", outstanding, owner.notes);
    char buf[8];
    // Takes the pending byte, which ends the outstanding notification before the throughput run.
    port.Read(buf, 4);

    // 1 MB in 32 KB blocks, read on the other side by a thread.
    const size_t total = 1 << 20;
    std::atomic<size_t> received{0};
    // Ends once all of the data has arrived, after 5 s without data, or when read fails or returns
    // nothing, so the join below returns even if the writer stops early.
    std::thread reader([&] {
        char in[65536];
        while (received < total) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t r = ::read(master, in, sizeof in);
            if (r <= 0)
                break;
            received += static_cast<size_t>(r);
        }
    });
    const std::string block(32768, 'd');
    const auto t0 = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (sent < total) {
        // Each call offers one 32 KB block, and 32 blocks make exactly 1 MiB; a result of zero or
        // less ends the loop.
        const int r = port.Write(block.data(), static_cast<int>(block.size()), false);
        if (r <= 0) {
            std::fprintf(stderr, "bench_serial: write failed (%d)\n", r);
            break;
        }
        sent += static_cast<size_t>(r);
    }
    reader.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The rate divides the bytes that arrived by the time up to the reader's end, so the drain
    // time is included: 1048576 bytes in 0.5 s prints 2.1 MB/s.
    std::printf("1 MB through a pty pair: %.1f MB/s (%zu bytes arrived)\n", static_cast<double>(received) / secs / 1e6,
                static_cast<size_t>(received));
    port.Close();
    ::close(master);
    // Clears the override so that later lookups use the real port table.
    platform::SetPortTableOverride(std::nullopt);
    return 0;
}
