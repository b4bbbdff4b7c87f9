// The WinCE file copier (TWinCEProg) against scripted replies: the
// instrument's "!" lines, block answers, repeat requests and noise come
// from the input; it copies a program file and a file list of two.
// Checks: see fuzz/LoaderRun.h.
#include "fuzz/LoaderRun.h"
#include "programmers/WinCE_Unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string file = [] {
        const std::vector<uint8_t> a = bsltest::Pattern(2500, 5), b = bsltest::Pattern(10, 6);
        fuzzfiles::Write(fuzzfiles::Path("MAIN.EXE"), a.data(), a.size());
        fuzzfiles::Write(fuzzfiles::Path("LIST1.DAT"), b.data(), b.size());
        fuzzfiles::Write(fuzzfiles::Path("LIST2.DAT"), std::string());
        return fuzzfiles::Path("MAIN.EXE");
    }();
    const uint8_t flags = data[0];
    fuzzloader::Bench bench(data + 1, size - 1);
    bench.info.DeviceKalmirVersion = fuzzloader::Bit(flags, 0) ? 106 : 100;
    bench.info.UpdateConfirmed = fuzzloader::Bit(flags, 1);
    bench.info.FileCount = flags >> 2 & 3;
    std::snprintf(bench.info.FileList[0], sizeof bench.info.FileList[0], "%s", fuzzfiles::Path("LIST1.DAT").c_str());
    std::snprintf(bench.info.FileList[1], sizeof bench.info.FileList[1], "%s", fuzzfiles::Path("LIST2.DAT").c_str());
    std::snprintf(bench.info.FileList[2], sizeof bench.info.FileList[2], "%s", "missing.dat");
    auto loader = std::make_unique<TWinCEProg>(bench.Context());
    bench.Run(*loader, file, 30u * 60 * 1000 + 30000u * static_cast<uint32_t>(size));
    return 0;
}
