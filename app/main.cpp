// Entry point: picks the front end. The window and console come with their units.
#include <cstdio>
#include <cstring>

namespace {
const char* kVersion = "Download 0.1.0";
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::puts(kVersion);
            return 0;
        }
        if (!std::strcmp(argv[i], "--help")) {
            std::printf("%s\nUsage: download [--console] [--list-ports] [--version] [--help]\n", kVersion);
            return 0;
        }
    }
    std::fprintf(stderr, "download: unknown option; see --help\n");
    return 2;
}
