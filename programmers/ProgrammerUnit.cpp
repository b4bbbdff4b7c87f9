#include "programmers/ProgrammerUnit.h"

#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void RunProgrammerLoop(TProgrammerHost* form, TEvents* events, const bool& done)
{
    platform::MessageLoop& loop = platform::CurrentLoop();
    while (!done) {
        form->ProcessEvents();
        if (done)
            break;
        loop.ProcessMessages();
        if (done || events->Pending() > 0)
            continue;
        loop.WaitMessage(platform::kInfinite);
    }
}

bool ReadProgramFile(const char* path, char* buffer, size_t capacity, size_t& size, std::string& why)
{
    size = 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    // One byte more than fits tells a file that is too large.
    size_t n = std::fread(buffer, 1, capacity, f);
    bool more = false;
    if (n == capacity) {
        char extra;
        more = std::fread(&extra, 1, 1, f) == 1;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        why = "read error";
        return false;
    }
    if (more) {
        why = "the file is larger than " + std::to_string(capacity) + " bytes, the most the loader can hold";
        return false;
    }
    size = n;
    return true;
}

void ShowFileProblem(const char* path, const std::string& why, bool german)
{
    std::string text = german ? "Programmdatei \"" : "Program file \"";
    text += path ? path : "";
    text += german ? "\" kann nicht verwendet werden:\r\n" : "\" cannot be used:\r\n";
    text += why;
    text += german ? "\r\nProgrammierung wurde abgebrochen." : "\r\nProgramming abort.";
    platform::CurrentDialogs().MessageBox(text, german ? "Fehler" : "Error", platform::MsgButtons::Ok,
                                          platform::MsgIcon::Error);
}
