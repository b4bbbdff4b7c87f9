// Version markers in program files: the input is a marker (up to the first
// zero byte, at most 63 bytes as ProgDevice.ini allows) and the file. Every
// kind of file (text head, S-record tail, EXE/DLL strings, raw image) is
// read without going past the file, the text found is at most 255 bytes,
// and the version number of any text stays in range.
#include "app/FileVersion.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/TempFiles.h"

#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const size_t mlen = strnlen(text, std::min<size_t>(size, 63));
    const std::string marker(text, mlen);
    const std::string file(text + std::min(size, mlen + 1), text + size);

    fuzzfiles::Write(fuzzfiles::Path("source.dat"), file);
    // The file's name picks the kind: 0/1 text, 2 EXE/DLL, 4 raw image.
    for (const char* name : {"PROG.TXT", "PROG.EXE", "PROG.BIN", "PROG.EXE.BIN"}) {
        std::string exact = fuzzfiles::Path(name);
        ::unlink(exact.c_str());
        FUZZ_CHECK(::link((fuzzfiles::Path("source.dat")).c_str(), exact.c_str()) == 0);
        const TFileVersionResult r = ReadFileVersionText(marker.c_str(), name, fuzzfiles::Dir());
        ::unlink(exact.c_str());
        FUZZ_CHECK(r.Opened, "%s: %s", name, r.Error.c_str());
        FUZZ_CHECK(r.Text.size() <= 255, "%zu bytes of version text", r.Text.size());
        (void)VersionNumber(r.Text.c_str());
    }
    std::string decoded;
    if (DecodeHexVersion(file.data(), file.size(), marker.c_str(), decoded))
        FUZZ_CHECK(decoded.size() <= 255);
    (void)VersionNumber(std::string(text, size).c_str());
    return 0;
}
