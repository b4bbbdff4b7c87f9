// Modal dialogs the core asks for: message boxes and the open-file dialog.
// Front ends install their own; tests install scripted answers.
#pragma once

#include <string>

namespace platform
{

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Error, Information, Question, Warning };

enum MsgResult { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };

class Dialogs
{
  public:
    virtual ~Dialogs() = default;
    // Text and caption are Windows-1252, as everywhere in the core.
    virtual int MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) = 0;
    // Returns false when the user cancels; initialDir is where it opens.
    virtual bool OpenFile(const std::string& initialDir, std::string& chosen) = 0;
};

// Without a front end: boxes go to stderr and are answered OK / No.
Dialogs& CurrentDialogs();
void SetCurrentDialogs(Dialogs* dialogs);

} // namespace platform
