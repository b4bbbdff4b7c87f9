// The packet loader (T_EMFLoader) against scripted replies: the command
// phase's lines, the loader's version, the packet answers (C/ACK/NAK and
// noise) and the checksum report come from the input. Checks: see
// fuzz/LoaderRun.h.
#include "fuzz/LoaderRun.h"
#include "programmers/EMF_LoadUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string file = [] {
        const std::string path = fuzzfiles::Path("IMAGE.BIN");
        const std::vector<uint8_t> bytes = bsltest::Pattern(300, 3);
        fuzzfiles::Write(path, bytes.data(), bytes.size());
        return path;
    }();
    const uint8_t flags = data[0];
    fuzzloader::Bench bench(data + 1, size - 1);
    bench.info.NoSensor = fuzzloader::Bit(flags, 2);
    bench.info.LowBaud = fuzzloader::Bit(flags, 3);
    auto loader = std::make_unique<T_EMFLoader>(bench.Context(flags & 3 ? (flags & 3) - 1 : 0));
    bench.Run(*loader, file, 30u * 60 * 1000 + 30000u * static_cast<uint32_t>(size));
    return 0;
}
