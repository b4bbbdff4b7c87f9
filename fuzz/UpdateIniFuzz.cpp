// Update.ini: any file is read into values the window can use (language 0
// or 1, 1..16 baud entries each naming a rate, a port 1..256, a version of
// at most 255 bytes); written back and read again it gives the same values.
#include "fuzz/FormOnce.h"

#include <vector>

namespace
{

struct Values {
    int language;
    std::string version;
    std::vector<int> bauds;
    bool single;
    int singleIndex;
    bool noVersionTest;
    bool operator==(const Values&) const = default;
};

Values Read(TUpdateForm& f)
{
    f.ConfigNotes.clear();
    f.SinglePort = false;
    f.SinglePortIndex = 0;
    f.NoVersionTest = false;
    FUZZ_CHECK(f.ReadUpdateIni(fuzzfiles::Path("Update.ini")) == 0, "an Update.ini that is there was refused");
    FUZZ_CHECK(f.Language == 0 || f.Language == 1, "language %d", f.Language);
    FUZZ_CHECK(f.BaudCount >= 1 && f.BaudCount <= kMaxBaudEntries, "%d baud entries", f.BaudCount);
    for (int i = 0; i < f.BaudCount; ++i)
        FUZZ_CHECK(f.BaudList[i] >= 0 && f.BaudList[i] < kBaudTagCount, "baud entry %d", f.BaudList[i]);
    FUZZ_CHECK(!f.SinglePort || (f.SinglePortIndex >= 0 && f.SinglePortIndex < 256));
    FUZZ_CHECK(f.ProgramVersion.size() <= kIniValueMax);
    return {f.Language,   f.ProgramVersion,  std::vector<int>(f.BaudList, f.BaudList + f.BaudCount),
            f.SinglePort, f.SinglePortIndex, f.NoVersionTest};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TUpdateForm& f = fuzzform::Form();
    fuzzfiles::Write(fuzzfiles::Path("Update.ini"), data, size);
    const Values first = Read(f);
    FUZZ_CHECK(f.WriteUpdateIni(fuzzfiles::Path("Update.ini")) == 0);
    const Values second = Read(f);
    FUZZ_CHECK(second == first, "written back, the file reads differently");
    return 0;
}
