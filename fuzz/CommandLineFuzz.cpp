// The command-line splitter: any line splits without fault, and a line
// built from quoted arguments (as the external tools' lines are built)
// splits back into exactly those arguments, the program name included.
#include "fuzz/FuzzCheck.h"
#include "platform/Process.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> any = platform::SplitCommandLine(text);
    for (const std::string& a : any)
        FUZZ_CHECK(a.size() <= text.size());

    // Arguments are the zero-separated parts; the first is the program (a
    // path: no quote in it, quoted as a whole).
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0) {
            args.emplace_back(text, start, i - start);
            start = i + 1;
        }
    std::string& program = args[0];
    for (char& c : program)
        if (c == '"')
            c = '_';
    if (program.empty() || program.find_first_not_of(" \t") == std::string::npos)
        program = "tool";
    std::string line = "\"" + program + "\"";
    for (size_t k = 1; k < args.size(); ++k)
        line += " " + platform::QuoteArgument(args[k]);
    const std::vector<std::string> back = platform::SplitCommandLine(line);
    FUZZ_CHECK(back == args, "line [%s] gives %zu arguments instead of %zu", line.c_str(), back.size(), args.size());
    return 0;
}
