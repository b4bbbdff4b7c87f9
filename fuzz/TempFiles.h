// Scratch files of the fuzz targets: one directory per process, plain
// writes (no sync: the bytes only have to reach the next read).
#pragma once

#include "fuzz/FuzzCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzfiles
{

inline const std::string& Dir()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/dl-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(tmpl) != nullptr);
        return std::string(tmpl);
    }();
    return dir;
}

inline std::string Path(const std::string& name)
{
    return Dir() + "/" + name;
}

inline void Write(const std::string& path, const void* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "%s", path.c_str());
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

inline void Write(const std::string& path, const std::string& bytes)
{
    Write(path, bytes.data(), bytes.size());
}

} // namespace fuzzfiles
