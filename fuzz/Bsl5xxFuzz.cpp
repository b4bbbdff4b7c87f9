// The 5xx flash loader (T_BSL_54XX_430) against scripted replies: the command
// phase's answer lines and the loader's reply frames come from the input,
// so every evaluation of a reply buffer sees arbitrary bytes, split as the
// line delivers them. Checks: see fuzz/LoaderRun.h.
#include "fuzz/LoaderRun.h"
#include "programmers/BSL_54XX_Unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string file = [] {
        const std::string path = fuzzfiles::Path("prog.txt");
        fuzzfiles::Write(path, bsltest::MakeTiTxt({{0x5C00, bsltest::Pattern(40, 1)},
                                                   {0x10000, bsltest::Pattern(20, 2)},
                                                   {0xFF80, bsltest::Vectors(0x5C00)}}));
        return path;
    }();
    const uint8_t flags = data[0];
    fuzzloader::Bench bench(data + 1, size - 1);
    fuzzloader::BslStartOptions(bench.info, flags);
    bench.info.StartModeTwo = fuzzloader::Bit(flags, 3);
    bench.info.FlashErase2 = bench.info.FlashErase3 = 0x10200;
    auto loader = std::make_unique<T_BSL_54XX_430>(bench.Context());
    bench.Run(*loader, file, fuzzloader::BslJobLimitMs(size));
    return 0;
}
