// The corrupted-line matrix for every loader, in virtual time. For each
// loader: a small image at 1e-3 and 1e-2 changed bytes per byte (both
// directions) and with the line cut after every answer of the target; a
// 52 KB image at 1e-5 per byte and with one changed byte. Counts jobs that
// programmed the device (reported and the device holds the file), failures
// reported as failures, false successes, hangs, and failed reruns (a clean
// job on the same device after a failure that did not leave it holding the
// file). Run by hand:
//   bench_line_matrix [runs per cell, default 1000] [loader name part] [--verbose]
#include "tests/matrix/LineMatrixTargets.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{

bool verbose = false;

void Print(const char* loader, const char* cell, const linematrix::Tally& t)
{
    std::printf("%-13s %-12s %6d %8d %8d %6d %6d %8d\n", loader, cell, t.runs, t.successes, t.failures,
                t.falseSuccesses, t.hangs, t.failedReruns);
    std::fflush(stdout);
}

// Runs cells of one loader; verbose prints every run that was not a success.
linematrix::Tally Cell(const linematrix::TargetFactory& make, const std::vector<linematrix::Fault>& faults)
{
    linematrix::Tally t;
    for (const linematrix::Fault& f : faults) {
        const linematrix::Outcome o = linematrix::RunOne(make, f);
        t.Add(o);
        if (!verbose || (o.verdict == linematrix::Verdict::Success && !(o.rerun && !o.rerunOk)))
            continue;
        std::printf("    seed %llu rate %g flip %ld cut %ld: %s (%d) %s\n", static_cast<unsigned long long>(f.seed),
                    f.rate, f.flipAt, f.cutAfter,
                    o.verdict == linematrix::Verdict::Hang           ? "HANG"
                    : o.verdict == linematrix::Verdict::FalseSuccess ? "FALSE SUCCESS"
                                                                     : "failed",
                    o.error, o.why.c_str());
        if (!o.state.empty())
            std::printf("      device: %s\n", o.state.c_str());
        if (o.rerun && !o.rerunOk)
            std::printf("      rerun failed (%d) %s\n      device: %s\n", o.rerunError, o.rerunWhy.c_str(),
                        o.rerunState.c_str());
    }
    return t;
}

std::vector<linematrix::Fault> Rate(double rate, int runs)
{
    std::vector<linematrix::Fault> v;
    for (int i = 0; i < runs; ++i) {
        linematrix::Fault f;
        f.rate = rate;
        f.seed = 1000 + static_cast<uint64_t>(i);
        v.push_back(f);
    }
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 1000;
    std::string which;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::atoi(argv[i]) > 0)
            runs = std::atoi(argv[i]);
        else
            which = argv[i];
    }
    char tmpl[] = "/tmp/bench-line-matrix-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    const auto t0 = std::chrono::steady_clock::now();
    std::printf("%-13s %-12s %6s %8s %8s %6s %6s %8s\n", "loader", "line", "runs", "success", "failure", "FALSE",
                "HANG", "rerunbad");
    for (const linematrix::LoaderSpec& spec : linematrix::Loaders()) {
        if (!which.empty() && std::string(spec.name).find(which) == std::string::npos)
            continue;
        if (!spec.detects)
            std::printf("%-13s no check in the protocol: %s\n", spec.name, spec.check);
        const auto small = linematrix::Factory(spec, spec.smallBytes);
        const linematrix::Outcome clean = linematrix::RunOne(small, {});
        linematrix::Tally c;
        c.Add(clean);
        Print(spec.name, "clean", c);
        Print(spec.name, "1e-3", Cell(small, Rate(1e-3, runs)));
        Print(spec.name, "1e-2", Cell(small, Rate(1e-2, runs)));
        std::vector<linematrix::Fault> cuts;
        for (long k = 0; k <= clean.answers; ++k) {
            linematrix::Fault f;
            f.cutAfter = k;
            cuts.push_back(f);
        }
        Print(spec.name, "cut after k", Cell(small, cuts));

        const auto big = linematrix::Factory(spec, 52 * 1024);
        const linematrix::Outcome bigClean = linematrix::RunOne(big, {});
        Print(spec.name, "52K 1e-5", Cell(big, Rate(1e-5, runs)));
        std::vector<linematrix::Fault> one;
        std::mt19937_64 pick(77);
        for (int i = 0; i < runs; ++i) {
            linematrix::Fault f;
            f.flipAt = static_cast<long>(pick() % static_cast<uint64_t>(bigClean.bytes > 0 ? bigClean.bytes : 1));
            f.seed = 5000 + static_cast<uint64_t>(i);
            one.push_back(f);
        }
        Print(spec.name, "52K 1 byte", Cell(big, one));
    }
    std::printf("(success: reported and the device holds the file; FALSE: reported while it differs; HANG: the "
                "job never ended; rerunbad: a clean rerun after a failure did not program the device)\n%.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::filesystem::current_path(oldCwd);
    std::filesystem::remove_all(tmpl);
    return 0;
}
