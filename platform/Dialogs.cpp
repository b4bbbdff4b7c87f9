/*
 * Hands the core its dialogs: the ones installed through SetCurrentDialogs, or else a fallback
 * that prints each box to stderr and never opens a file.
 */
#include "platform/Dialogs.h"

#include "platform/Encoding.h"

#include <cstdio>

namespace platform
{

namespace
{

class StderrDialogs : public Dialogs
{
  public:
    int MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon) override
    {
        std::fprintf(stderr, "[%s] %s\n", Cp1252ToUtf8(caption).c_str(), Cp1252ToUtf8(text).c_str());
        return buttons == MsgButtons::YesNo ? IdNo : IdOk;
    }
    bool OpenFile(const std::string&, std::string&) override { return false; }
};

StderrDialogs g_default;
Dialogs* g_dialogs = nullptr;

} // namespace

Dialogs& CurrentDialogs()
{
    return g_dialogs ? *g_dialogs : g_default;
}
void SetCurrentDialogs(Dialogs* dialogs)
{
    // Passing nullptr brings the stderr fallback back; the pointer is only stored, never deleted.
    g_dialogs = dialogs;
}

} // namespace platform
