// One window model for the targets that drive its readers: made once in the
// fuzz directory (a small bundle, no ports, virtual time), then reused.
#pragma once

#include "app/UpdateMain.h"
#include "fuzz/TempFiles.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/PortTable.h"
#include "platform/VirtualMessageLoop.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzform
{

class QuietDialogs : public platform::Dialogs
{
  public:
    int boxes = 0;
    int MessageBox(const std::string&, const std::string&, platform::MsgButtons, platform::MsgIcon) override
    {
        ++boxes;
        return platform::IdNo;
    }
    bool OpenFile(const std::string&, std::string&) override { return false; }
};

inline QuietDialogs& Dialogs()
{
    static QuietDialogs* dialogs = new QuietDialogs;
    return *dialogs;
}

inline TUpdateForm& Form()
{
    static TUpdateForm* form = [] {
        static platform::VirtualMessageLoop loop;
        platform::SetCurrentLoop(&loop);
        platform::SetCurrentDialogs(&Dialogs());
        ::unsetenv("ProgramFiles");
        ::unsetenv("PUBLIC");
        platform::SetPortTableOverride(std::vector<std::string>{});
        // The window reads its configuration from the current directory;
        // libFuzzer's own paths may be relative, so it is set back after.
        const std::string cwd = platform::CurrentDirectory();
        FUZZ_CHECK(platform::SetCurrentDirectory(fuzzfiles::Dir()));
        fuzzfiles::Write(fuzzfiles::Path("Update.ini"), std::string("Language=0\r\nVersion=1.5\r\n"));
        fuzzfiles::Write(fuzzfiles::Path("ProgDevice.ini"),
                         std::string("DevStartCmd=1\r\nDeviceNrDef=12345\r\nDeviceNr=12345\r\nDeviceName=Rur\r\n"
                                     "ProgFile1=\r\nProgFile2=RUR.MOT\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=\r\n"
                                     "SWKenn3=\r\nBootLoadKenn=\r\nFlashErase1=0\r\nFlashErase2=0\r\n"
                                     "FlashErase3=0\r\nProgDefFile=def.txt\r\nProzTyp=1A\r\n\r\n"
                                     "StarttextD=Start\r\nStarttextE=Start\r\nAbbruchtextD=Abbruch\r\n"
                                     "AbbruchtextE=Abort\r\n\r\n"));
        auto* f = new TUpdateForm(fuzzfiles::Dir());
        FUZZ_CHECK(platform::SetCurrentDirectory(cwd));
        FUZZ_CHECK(!f->Terminated, "the window did not start");
        return f;
    }();
    return *form;
}

template <size_t N> void ExpectTerminated(const char (&field)[N], const char* name)
{
    FUZZ_CHECK(strnlen(field, N) < N, "%s is not terminated inside its field", name);
}

} // namespace fuzzform
