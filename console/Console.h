// The terminal front end: shows the window model on a terminal, answers its
// boxes from the command line or the keyboard, and runs the program until
// it has finished or nothing more would happen without the user.
#pragma once

#include "platform/Dialogs.h"
#include "ui/Components.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

class TUpdateForm;

namespace console
{

enum class Answer { Ask, Yes, No };

struct Options {
    std::string language;       // "", "de" or "en": the language menu item
    bool debug = false;         // Ctrl+F1
    bool ignoreVersion = false; // Ctrl+Alt+F10
    std::string file;           // Ctrl+Alt+F12, then "Programm-Datei öffnen ..."
    bool setClock = false;      // Shift+F12
    // Menu entries: "zudiz", "ph", "rur", "vire" or "lab" programs through
    // the Programmieren menu instead of pressing OK.
    std::string program;
    bool readme = false;      // Hilfe / Read me
    bool showVersion = false; // Hilfe / Version
    Answer answer = Answer::Ask;
    bool quiet = false;     // no log and progress on standard output (boxes still on standard error)
    std::string logFile;    // --log: the whole log with time stamps and the trace lines
    std::string traceFile;  // --trace: every byte on the line as a hex dump
    std::string reportFile; // --report: one JSON object for the run
    std::string linePrefix; // put before every output line ("COM2: " for a worker of --each-port)
};

// Exit codes of a console run.
constexpr int kExitCompleted = 0;
constexpr int kExitEnded = 1; // the program ended itself
constexpr int kExitBadOptions = 2;
constexpr int kExitWaiting = 3; // nothing was changed; nothing more happens without the user
constexpr int kExitFailed = 4;  // the update was tried and failed

// Message boxes on the terminal. Questions are asked when standard input is
// a terminal, answered by the options otherwise (No when nothing says).
class TConsoleDialogs : public platform::Dialogs
{
  public:
    TConsoleDialogs(FILE* out, FILE* in, Answer answer, bool interactive);
    int MessageBox(const std::string& text, const std::string& caption, platform::MsgButtons buttons,
                   platform::MsgIcon icon) override;
    bool OpenFile(const std::string& initialDir, std::string& chosen) override;
    // The file the open dialog "chooses" (--file).
    std::string FileToOpen;
    // Called before a box is printed (the status line steps aside).
    std::function<void()> BeforeOutput;
    // --yes answers one question at most this often; asked again, the
    // answer is No and the console gives up (a loop nobody watches).
    static constexpr int kMaxOptionYes = 3;
    bool GaveUp() const { return gaveUp_; }
    // Sees each box: caption, text (UTF-8), icon (the run's log, failure reason).
    std::function<void(const std::string&, const std::string&, platform::MsgIcon)> Shown;
    std::string Prefix; // put before every line

  private:
    FILE* out_;
    FILE* in_;
    Answer answer_;
    bool interactive_;
    std::map<std::string, int> optionYes_;
    bool gaveUp_ = false;
};

// Prints the log as it grows and the status bar and progress as a status
// line (a terminal) or as plain lines (anything else).
class TConsoleView : public ui::TObserver
{
  public:
    TConsoleView(TUpdateForm& form, FILE* out, bool terminal);
    ~TConsoleView() override;
    void Changed(ui::TComponent& component, ui::Change what, int index) override;
    // Prints what the window already shows (the log written at start-up).
    void ShowCurrent();
    // Clears the status line before other output; Redraw puts it back.
    void StepAside();
    // Leaves the last status line standing (end of the run).
    void Finish();
    void Redraw();
    std::string StatusText() const;
    // Sees every line the view prints and each change of the status (UTF-8),
    // also when the view prints nothing (--quiet): the run's log.
    std::function<void(const std::string&)> Sink;
    std::string Prefix; // put before every line

  private:
    void PrintEntry(const std::string& entry);
    void PrintLine(const std::string& cp1252);

    TUpdateForm& form_;
    FILE* out_;
    bool terminal_;
    bool statusShown_ = false;
    std::string lastStatus_;
    std::string lastSunk_;
};

// Runs the program on the console: start-up in programDirectory (the current
// directory is the caller's business), the options, one press of OK, then
// the real-time loop until the download completed, the program ended or
// nothing is left to wait for. Returns the exit code.
int RunConsole(const std::string& programDirectory, const Options& options);

} // namespace console
