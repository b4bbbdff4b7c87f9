// A virtual-time loop that lets real outside work (a loader process, the
// updater worker) finish before it moves the clock on, so tool runs take the
// same virtual time every run and the poll loops never spin.
#pragma once

#include "platform/Process.h"
#include "platform/VirtualMessageLoop.h"

class ToolAwareLoop : public platform::VirtualMessageLoop
{
  public:
    void WaitMessage(uint32_t timeoutMs) override
    {
        platform::WaitExternalWorkIdle(10000);
        VirtualMessageLoop::WaitMessage(timeoutMs);
    }
};

// A scratch directory for one test, removed afterwards.
#include <filesystem>
#include <fstream>
#include <string>

struct ScratchDir {
    std::filesystem::path path;
    ScratchDir()
    {
        char tmpl[] = "/tmp/dl-dispatch-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string Dir() const { return path.string() + "/"; }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path / name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A loader stand-in: appends its arguments as [a][b]... lines to
    // loader.log and exits with the next code from codes (one per line; 0
    // when the list is used up). A run that exits 0 while the file
    // newversion exists adds "<first argument> <version>" to tool.record.
    void WriteLoader(const std::string& name, const std::string& codes) const
    {
        Write(name, "#!/bin/sh\n"
                    "d=$(dirname \"$0\")\n"
                    "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$d/loader.log\"\n"
                    "echo >> \"$d/loader.log\"\n"
                    "n=$(wc -l < \"$d/loader.log\")\n"
                    "c=$(sed -n \"${n}p\" \"$d/codes\")\n"
                    // A run that worked "programs" the simulated instrument.
                    "if [ \"${c:-0}\" = 0 ] && [ -f \"$d/newversion\" ]; then\n"
                    "  echo \"$1 $(cat \"$d/newversion\")\" >> \"$d/tool.record\"\n"
                    "fi\n"
                    "exit ${c:-0}\n");
        Write("codes", codes);
        std::filesystem::permissions(path / name, std::filesystem::perms::owner_all);
    }
};
