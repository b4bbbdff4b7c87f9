// Both MSP430 loaders over a line that changes bytes, in virtual time: a
// 52 KB image at 1e-5 and 1e-4 changed bytes per byte (both directions), and
// exactly one changed byte at a random place of the job's traffic. Counts
// jobs that programmed the chip (reported and memory equal to the file),
// failures reported as failures, false successes (reported while the memory
// differs) and hangs. Targets: >= 99 % at 1e-5, <= 1 % lost to one byte,
// no false success, no hang. Run by hand:
//   bench_bsl_errors [runs per row, default 300] [classic|5xx|both]
#include "tests/programmers/BslLineErrors.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace
{

struct Row {
    int ok = 0, failed = 0, falseOk = 0, hung = 0, runs = 0;
    long changed = 0;
};

void Print(const char* loader, const char* condition, const Row& r)
{
    std::printf("%-8s %-14s %6d %8.2f %% %8.2f %% %6d %6d %8.2f\n", loader, condition, r.runs,
                100.0 * r.ok / (r.runs ? r.runs : 1), 100.0 * r.failed / (r.runs ? r.runs : 1), r.falseOk, r.hung,
                static_cast<double>(r.changed) / (r.runs ? r.runs : 1));
    std::fflush(stdout);
}

void Count(Row& row, const bsltest::ErrorOutcome& o)
{
    ++row.runs;
    row.changed += o.changed;
    if (o.hung)
        ++row.hung;
    else if (o.reported && o.matches)
        ++row.ok;
    else if (o.reported)
        ++row.falseOk;
    else
        ++row.failed;
}

void Loader(bool fiveXX, int runs)
{
    const char* name = fiveXX ? "5xx" : "classic";
    bsltest::ErrorRun base;
    base.fiveXX = fiveXX;
    base.file = fiveXX ? "big5xx.txt" : "big.txt";
    base.text = bsltest::BigImage(fiveXX);
    base.flashErase = fiveXX ? 0x14000 : 0;
    bsltest::WriteText(base.file, base.text);

    const bsltest::ErrorOutcome clean = bsltest::RunWithLineErrors(base);
    Row cleanRow;
    Count(cleanRow, clean);
    Print(name, "clean", cleanRow);

    for (double rate : {1e-5, 1e-4}) {
        Row row;
        for (int i = 0; i < runs; ++i) {
            bsltest::ErrorRun r = base;
            r.rate = rate;
            r.seed = 1000 + static_cast<uint64_t>(i);
            Count(row, bsltest::RunWithLineErrors(r));
        }
        Print(name, rate == 1e-5 ? "1e-5 per byte" : "1e-4 per byte", row);
    }
    Row one;
    std::mt19937_64 pick(77);
    for (int i = 0; i < runs; ++i) {
        bsltest::ErrorRun r = base;
        r.flipAt = static_cast<long>(pick() % static_cast<uint64_t>(clean.bytes));
        r.seed = 5000 + static_cast<uint64_t>(i);
        const bsltest::ErrorOutcome o = bsltest::RunWithLineErrors(r);
        if (std::getenv("BSL_ERRORS_VERBOSE") && !(o.reported && o.matches))
            std::printf("  lost: byte %ld of %ld, error code %d%s\n", r.flipAt, clean.bytes, o.error,
                        o.hung ? ", hung" : "");
        Count(one, o);
    }
    Print(name, "one byte", one);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string which = argc > 2 ? argv[2] : "both";
    char tmpl[] = "/tmp/bench-bsl-errors-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    const auto t0 = std::chrono::steady_clock::now();
    std::printf("%-8s %-14s %6s %10s %10s %6s %6s %8s\n", "loader", "line", "runs", "success", "failed", "false",
                "hung", "changed");
    if (which != "5xx")
        Loader(false, runs);
    if (which != "classic")
        Loader(true, runs);
    std::printf("(success: reported and every byte of the file in the chip; false: reported while the memory "
                "differs; changed: bytes changed per run)\n%.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::filesystem::current_path(oldCwd);
    std::filesystem::remove_all(tmpl);
    return 0;
}
