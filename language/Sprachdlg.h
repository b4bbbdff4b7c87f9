// TLanguage: translates a window at run time from a plain-text language file
// and lists the texts the file does not know yet, so a translator finds every
// text of the window in it. Texts and file contents are Windows-1252 inside.
#pragma once

#include "ui/Components.h"

#include <string>
#include <vector>

class TLanguage : public ui::TComponent
{
  public:
    TLanguage(ui::TForm* owner, std::string name);
    const char* ClassName() const override { return "TLanguage"; }

    // One stored value under two published names.
    const std::string& Dialogfile() const { return dialogFile_; }
    void SetDialogfile(const std::string& file) { dialogFile_ = file; }
    const std::string& OwnDialogFile() const { return dialogFile_; }
    void SetOwnDialogFile(const std::string& file) { dialogFile_ = file; }

    // Enabled (inherited) false: TranslateDialog does nothing.
    int TagNoTranslate = -1;
    std::string FontName; // stored with the form, not used here

    // The second argument has no effect (kept for the callers).
    void TranslateDialog(ui::TForm* form, bool flag = false);
    std::string TranslateText(const std::string& name, const std::string& source);
    std::string TranslateHintText(const std::string& name, const std::string& source);
    void TranslateMenuItems(ui::TMenuItem* item);
    void LoadTranslateText();
    // Throws std::runtime_error when the file cannot be written.
    void SaveTranslateText();

    std::vector<std::string> FTable;
    bool FNewFile = false;
    bool FModified = false;

    // How the file was encoded when it was read; lines it lacked are
    // appended in that encoding, the rest of the file is left as it was.
    enum class FileEncoding { Ansi, Utf8Bom, Utf16LeBom, Utf16BeBom, Utf8 };
    FileEncoding Encoding = FileEncoding::Ansi;

  private:
    std::string dialogFile_ = "sprache.lng";
    // The file as read by the last successful load, and how many lines of
    // FTable came from it (later lines are the ones to append).
    std::string loadedBytes_;
    size_t loadedLines_ = 0;
    bool fromFile_ = false;
    bool endsWithBreak_ = true;
    // Set when Dialogfile names something that is not a file (a folder, a
    // FIFO): it is not replaced.
    std::string notAFile_;
};
