// The hex-line loader (TEFMV24_Prog) against scripted replies: the
// instrument's prompts, answer lines, repeat requests and noise come from
// the input. Checks: see fuzz/LoaderRun.h.
#include "fuzz/LoaderRun.h"
#include "programmers/EFM_ProgV24_Unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string file = [] {
        const std::string path = fuzzfiles::Path("fw.bin");
        const std::vector<uint8_t> bytes = bsltest::Pattern(300, 4);
        fuzzfiles::Write(path, bytes.data(), bytes.size());
        return path;
    }();
    const uint8_t flags = data[0];
    fuzzloader::Bench bench(data + 1, size - 1);
    bench.info.LowBaud = fuzzloader::Bit(flags, 0);
    bench.info.NoSensor = fuzzloader::Bit(flags, 1);
    auto loader = std::make_unique<TEFMV24_Prog>(bench.Context(flags >> 2 & 3));
    bench.Run(*loader, file, 30u * 60 * 1000 + 30000u * static_cast<uint32_t>(size));
    return 0;
}
