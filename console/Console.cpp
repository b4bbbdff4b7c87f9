#include "console/Console.h"

#include "app/UpdateMain.h"
#include "platform/Encoding.h"
#include "platform/Files.h"
#include "platform/RealMessageLoop.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace console
{

namespace
{

constexpr uint32_t kIdleSettleMs = 100; // idle must hold this long before we stop
constexpr uint32_t kWaitSliceMs = 1000; // longest single wait of the loop

std::string Utf8(const std::string& cp1252)
{
    return platform::Cp1252ToUtf8(cp1252);
}

// Splits on CR LF, a lone CR or LF: the log and the boxes show each as a break.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            cur += c;
        }
    }
    lines.push_back(cur);
    return lines;
}

std::string StripAmpersand(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != '&')
            out += c;
    return out;
}

// Ctrl+C asks the window to close at the next turn of the loop (the ports
// get their settings back); a second one ends the program at once.
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted = true;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

ui::TMenuItem* ProgramItem(TUpdateForm& form, const std::string& name)
{
    if (name == "zudiz")
        return &form.DevMulti780x;
    if (name == "ph")
        return &form.DevpH780x;
    if (name == "rur")
        return &form.DevRur780x;
    if (name == "vire")
        return &form.DevVire780x;
    if (name == "lab")
        return &form.LabXXX;
    return nullptr;
}

} // namespace

TConsoleDialogs::TConsoleDialogs(FILE* out, FILE* in, Answer answer, bool interactive)
    : out_(out), in_(in), answer_(answer), interactive_(interactive)
{
}

int TConsoleDialogs::MessageBox(const std::string& text, const std::string& caption, platform::MsgButtons buttons,
                                platform::MsgIcon)
{
    if (BeforeOutput)
        BeforeOutput();
    std::fprintf(out_, "[%s]\n", Utf8(caption).c_str());
    for (const std::string& line : Lines(text))
        std::fprintf(out_, "  %s\n", Utf8(line).c_str());
    if (buttons != platform::MsgButtons::YesNo) {
        std::fflush(out_);
        return platform::IdOk;
    }
    if (answer_ == Answer::Yes || answer_ == Answer::No) {
        bool yes = answer_ == Answer::Yes;
        if (yes && ++optionYes_[caption + '\n' + text] > kMaxOptionYes) {
            // The same question again and again (a search that never
            // finds anything): give up rather than loop for ever.
            std::fprintf(out_, "  -> no (answered yes %d times already; giving up)\n", kMaxOptionYes);
            std::fflush(out_);
            gaveUp_ = true;
            return platform::IdNo;
        }
        std::fprintf(out_, "  -> %s\n", yes ? "yes" : "no");
        std::fflush(out_);
        return yes ? platform::IdYes : platform::IdNo;
    }
    if (!interactive_ || !in_) {
        std::fprintf(out_, "  -> no (no terminal to ask)\n");
        std::fflush(out_);
        return platform::IdNo;
    }
    for (;;) {
        std::fprintf(out_, "  [y/n] ");
        std::fflush(out_);
        char buf[64];
        if (!std::fgets(buf, sizeof buf, in_))
            return platform::IdNo;
        char c = buf[0];
        if (c == 'y' || c == 'Y' || c == 'j' || c == 'J')
            return platform::IdYes;
        if (c == 'n' || c == 'N')
            return platform::IdNo;
    }
}

bool TConsoleDialogs::OpenFile(const std::string&, std::string& chosen)
{
    if (FileToOpen.empty())
        return false;
    chosen = FileToOpen;
    return true;
}

TConsoleView::TConsoleView(TUpdateForm& form, FILE* out, bool terminal) : form_(form), out_(out), terminal_(terminal)
{
    form_.AddObserver(this);
}

TConsoleView::~TConsoleView()
{
    form_.RemoveObserver(this);
    StepAside();
}

std::string TConsoleView::StatusText() const
{
    std::string s;
    for (int i = 0; i < form_.UpdateStatusBar.Count(); ++i) {
        const std::string& t = form_.UpdateStatusBar[i].Text;
        if (t.empty())
            continue;
        if (!s.empty())
            s += " | ";
        s += t;
    }
    return s;
}

void TConsoleView::StepAside()
{
    if (terminal_ && statusShown_) {
        std::fputs("\r\033[K", out_);
        statusShown_ = false;
    }
}

void TConsoleView::Finish()
{
    if (terminal_ && statusShown_) {
        std::fputs("\n", out_);
        statusShown_ = false;
    }
    std::fflush(out_);
}

void TConsoleView::Redraw()
{
    std::string status = StatusText();
    if (!terminal_) {
        // Plain output: one line per change of the status texts; the
        // percentage only in steps of ten, so a log stays readable.
        std::string key = status;
        const std::string& percent = form_.UpdateStatusBar[4].Text();
        double value = 0;
        if (!percent.empty() && std::sscanf(percent.c_str(), " %lf", &value) == 1) {
            size_t at = key.rfind(percent);
            if (at != std::string::npos)
                key.replace(at, percent.size(), std::to_string(static_cast<int>(value) / 10));
        }
        if (key != lastStatus_ && !status.empty())
            std::fprintf(out_, "Status: %s\n", Utf8(status).c_str());
        lastStatus_ = key;
        std::fflush(out_);
        return;
    }
    const ui::TProgressBar& bar = form_.WaitProgressBar;
    std::string line = Utf8(status);
    if (bar.Position() > 0 && bar.Max() > 0) {
        const int width = 20;
        int filled = static_cast<int>(static_cast<long long>(bar.Position()) * width / bar.Max());
        if (filled > width)
            filled = width;
        line += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(width - filled), ' ') + "]";
    }
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    std::fflush(out_);
    statusShown_ = true;
    lastStatus_ = status;
}

void TConsoleView::PrintLine(const std::string& cp1252)
{
    StepAside();
    std::fprintf(out_, "%s\n", Utf8(cp1252).c_str());
}

void TConsoleView::PrintEntry(const std::string& entry)
{
    for (const std::string& line : Lines(entry))
        PrintLine(line);
}

void TConsoleView::ShowCurrent()
{
    for (const std::string& entry : form_.UpdateMemo.Lines.Strings())
        PrintEntry(entry);
    if (!form_.Terminated)
        Redraw();
}

void TConsoleView::Changed(ui::TComponent& c, ui::Change what, int index)
{
    using ui::Change;
    if (&c == &form_.UpdateMemo) {
        if (what == Change::LineAdded) {
            PrintEntry(form_.UpdateMemo.Lines[index]);
            Redraw();
        }
        return;
    }
    if (&c == &form_.UpdateStatusBar || &c == &form_.WaitProgressBar) {
        if (what == Change::PanelText || what == Change::Position || what == Change::Max || what == Change::Repaint)
            Redraw();
        return;
    }
    // Panels and the info text say something when they appear.
    if ((&c == &form_.WaitPanel || &c == &form_.StopPanel || &c == &form_.InfoStaticText) &&
        (what == Change::Visible || what == Change::Caption) && c.Visible()) {
        if (what == Change::Visible || &c == &form_.InfoStaticText) {
            PrintLine("* " + c.Caption());
            Redraw();
        }
        return;
    }
    ui::TStaticText* fields[4] = {&form_.NameStaticText, &form_.SerStaticText, &form_.PCBStaticText,
                                  &form_.SWStaticText};
    ui::TLabel* labels[4] = {&form_.NameLabel, &form_.SerLabel, &form_.PCBLabel, &form_.SWLabel};
    for (int i = 0; i < 4; ++i) {
        if (&c == fields[i] && what == Change::Caption && !c.Caption().empty()) {
            std::string label = StripAmpersand(labels[i]->Caption());
            PrintLine(label + " " + c.Caption());
            Redraw();
        }
    }
}

int RunConsole(const std::string& programDirectory, const Options& options)
{
    platform::RealMessageLoop loop;
    platform::MessageLoop* previousLoop = platform::CurrentLoopOrNull();
    platform::SetCurrentLoop(&loop);
    const bool terminalOut = ::isatty(STDOUT_FILENO) == 1;
    const bool terminalIn = ::isatty(STDIN_FILENO) == 1;
    TConsoleDialogs dialogs(stdout, stdin, options.answer, terminalIn);
    if (!options.file.empty()) {
        std::string f = options.file;
        if (f[0] != '/')
            f = platform::JoinPath(platform::CurrentDirectory(), f);
        dialogs.FileToOpen = platform::Utf8ToCp1252(f);
    }
    platform::SetCurrentDialogs(&dialogs);
    g_interrupted = false;
    auto oldInt = std::signal(SIGINT, OnInterrupt);
    auto oldTerm = std::signal(SIGTERM, OnInterrupt);

    int code = kExitWaiting;
    {
        TUpdateForm form(programDirectory);
        TConsoleView view(form, stdout, terminalOut);
        dialogs.BeforeOutput = [&view] { view.StepAside(); };
        view.ShowCurrent();

        if (!form.Terminated) {
            if (options.language == "de")
                form.Deutsch.Click();
            else if (options.language == "en")
                form.Englisch.Click();
            if (options.debug)
                form.KeyUp(ui::VK_F1, ui::ssCtrl);
            if (options.ignoreVersion)
                form.KeyUp(ui::VK_F10, ui::ssCtrl | ui::ssAlt);
            if (!options.file.empty()) {
                form.KeyUp(ui::VK_F12, ui::ssCtrl | ui::ssAlt);
                form.LoadProgFile.Click();
            }
            if (options.setClock)
                form.KeyUp(ui::VK_F12, ui::ssShift);
            if (options.showVersion)
                form.SWVersion.Click();
            if (options.readme)
                form.Readme.Click();
            if (options.program.empty()) {
                form.OkBitBtn.Click();
            } else if (ui::TMenuItem* item = ProgramItem(form, options.program); !item || !item->Click()) {
                view.StepAside();
                std::fprintf(stdout, "Menu item \"%s\" is not available (no matching program file).\n",
                             options.program.c_str());
            }
        }

        uint32_t idleSince = 0;
        bool idleSeen = false;
        for (;;) {
            if (form.DownloadCompleted) {
                code = kExitCompleted;
                break;
            }
            // A run that failed for good (nothing the OK button could retry)
            // ends as every failed update does.
            if (form.DownloadFailed) {
                code = kExitWaiting;
                break;
            }
            if (form.Terminated || dialogs.GaveUp()) {
                code = kExitEnded;
                break;
            }
            if (g_interrupted) {
                view.StepAside();
                std::fputs("Interrupted.\n", stdout);
                code = kExitEnded;
                break;
            }
            if (form.Idle()) {
                uint32_t now = loop.TickCount();
                if (!idleSeen) {
                    idleSeen = true;
                    idleSince = now;
                } else if (now - idleSince >= kIdleSettleMs) {
                    code = kExitWaiting;
                    break;
                }
                loop.WaitMessage(kIdleSettleMs);
            } else {
                idleSeen = false;
                loop.WaitMessage(kWaitSliceMs);
            }
            loop.ProcessMessages();
        }
        form.RemoveObserver(&view);
        view.Finish();
        dialogs.BeforeOutput = nullptr;
        // The window closes (ports closed) unless it already has.
        form.Close();
    }
    std::fflush(stdout);
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    platform::SetCurrentDialogs(nullptr);
    platform::SetCurrentLoop(previousLoop);
    return code;
}

} // namespace console
