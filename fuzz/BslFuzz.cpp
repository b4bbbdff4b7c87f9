// The classic ROM loader (T_BSL430) against scripted replies: the command
// phase's answer lines and the loader's reply frames come from the input,
// so every evaluation of a reply buffer sees arbitrary bytes, split as the
// line delivers them. Checks: see fuzz/LoaderRun.h.
#include "fuzz/LoaderRun.h"
#include "programmers/BSL_Unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string file = [] {
        const std::string path = fuzzfiles::Path("prog.txt");
        fuzzfiles::Write(path,
                         bsltest::MakeTiTxt({{0xE000, bsltest::Pattern(40, 1)}, {0xFFE0, bsltest::Vectors(0xE000)}}));
        return path;
    }();
    const uint8_t flags = data[0];
    fuzzloader::Bench bench(data + 1, size - 1);
    fuzzloader::BslStartOptions(bench.info, flags);
    auto loader = std::make_unique<T_BSL430>(bench.Context());
    bench.Run(*loader, file, fuzzloader::BslJobLimitMs(size));
    return 0;
}
