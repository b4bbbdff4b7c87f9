/*
 * Runs the update window without a screen and reports on a terminal or in logs. TConsoleDialogs
 * answers the form's message boxes from a fixed answer, from a y/n prompt, or with no.
 * TConsoleView observes the form's memo, status bar, panels and identity fields, prints them as
 * lines or as one status line redrawn in place, and feeds each line to a sink for the run log.
 * RunConsole installs its own message loop and dialogs and turns SIGINT and SIGTERM into pipe
 * bytes that a watcher thread posts onto the loop. It drives the form through its menu items and
 * keys, pumps the loop until the form completes, fails, ends, is interrupted or stays idle, then
 * restores signals, loop and dialogs and writes the log, trace and JSON report.
 */
#include "console/Console.h"

#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "comport/Delay.h"
#include "console/RunRecord.h"
#include "platform/Encoding.h"
#include "platform/Files.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "platform/Sha256.h"
#include "programmers/LoaderTable.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace console
{

namespace
{

// Idle is timed with the loop's tick count across consecutive iterations, so a short idle gap
// between two steps does not end the run.
constexpr uint32_t kIdleSettleMs = 100;     // idle must hold this long before we stop
// Also the watcher's poll timeout, so the pause countdown is redrawn about once a second.
constexpr uint32_t kWaitSliceMs = 1000;     // longest single wait of the loop
// Delays shorter than this are only pushed on the pause stack; longer ones are logged with what
// they wait for.
constexpr uint32_t kAnnouncePauseMs = 2000; // pauses this long are announced and counted down

// The form's texts are CP-1252; everything printed or logged passes through here.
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
            // CR followed by LF is one break, so the LF is skipped.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            cur += c;
        }
    }
    // The last piece is always pushed, so "a\r\nb\n" gives "a", "b", "" and an empty text gives
    // one empty string.
    lines.push_back(cur);
    return lines;
}

// Drops every '&' from a caption, e.g. "&Name:" becomes "Name:".
std::string StripAmpersand(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != '&')
            out += c;
    return out;
}

// Ctrl+C (and SIGTERM) only write a byte to a pipe; a small thread turns
// it into a call on the message loop, which also runs inside the waits and
// loader jobs, so the program answers within a second wherever it is.
int g_signalPipe[2] = {-1, -1};

// Does only a write, which is allowed in a signal handler; errno is restored because the
// interrupted code may be reading it, and the pipe is non-blocking, so a full pipe makes write
// fail rather than hang.
extern "C" void OnInterrupt(int)
{
    const char b = 1;
    const int saved = errno;
    if (::write(g_signalPipe[1], &b, 1) < 0) {
        // Nothing to do: the pipe is full, which means the byte is already waiting.
    }
    errno = saved;
}

// Maps the program option to one of the form's menu items; an unknown name gives nullptr, which
// RunConsole reports as not available.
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

// Prints the caption and each text line to out_ and hands the joined text to Shown. Any box other
// than YesNo returns OK at once. A YesNo box is answered from the fixed answer, then by a prompt
// on a terminal, and otherwise with no.
int TConsoleDialogs::MessageBox(const std::string& text, const std::string& caption, platform::MsgButtons buttons,
                                platform::MsgIcon icon)
{
    // Lets the view erase its in-place status line so the box starts on a clean line.
    if (BeforeOutput)
        BeforeOutput();
    const char* p = Prefix.c_str();
    std::string body;
    std::fprintf(out_, "%s[%s]\n", p, Utf8(caption).c_str());
    for (const std::string& line : Lines(text)) {
        std::fprintf(out_, "%s  %s\n", p, Utf8(line).c_str());
        // Lines are joined with " / " so the box fits one log line.
        body += (body.empty() ? "" : " / ") + Utf8(line);
    }
    if (Shown)
        Shown(Utf8(caption), body, icon);
    if (buttons != platform::MsgButtons::YesNo) {
        std::fflush(out_);
        return platform::IdOk;
    }
    if (answer_ == Answer::Yes || answer_ == Answer::No) {
        bool yes = answer_ == Answer::Yes;
        // Yeses are counted per caption and text; once one question passes kMaxOptionYes, it gets
        // no and GaveUp turns true, which ends RunConsole's loop.
        if (yes && ++optionYes_[caption + '\n' + text] > kMaxOptionYes) {
            // The same question again and again (a search that never
            // finds anything): give up rather than loop for ever.
            std::fprintf(out_, "%s  -> no (answered yes %d times already; giving up)\n", p, kMaxOptionYes);
            std::fflush(out_);
            gaveUp_ = true;
            return platform::IdNo;
        }
        std::fprintf(out_, "%s  -> %s\n", p, yes ? "yes" : "no");
        std::fflush(out_);
        return yes ? platform::IdYes : platform::IdNo;
    }
    if (!interactive_ || !in_) {
        std::fprintf(out_, "%s  -> no (no terminal to ask)\n", p);
        std::fflush(out_);
        return platform::IdNo;
    }
    for (;;) {
        std::fprintf(out_, "%s  [y/n] ", p);
        std::fflush(out_);
        char buf[64];
        // End of input or a read error counts as no.
        if (!std::fgets(buf, sizeof buf, in_))
            return platform::IdNo;
        char c = buf[0];
        // 'j' or 'J' is also yes; any other reply asks again.
        if (c == 'y' || c == 'Y' || c == 'j' || c == 'J')
            return platform::IdYes;
        if (c == 'n' || c == 'N')
            return platform::IdNo;
    }
}

// The title is ignored; the file comes from FileToOpen, which RunConsole fills from options.file,
// and an empty one means cancelled.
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

// Non-empty panel texts in order, joined by " | ".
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

// CR plus erase-line removes the in-place status so the next print starts at column 0; only on a
// terminal and only when a status is showing.
void TConsoleView::StepAside()
{
    if (out_ && terminal_ && statusShown_) {
        std::fputs("\r\033[K", out_);
        statusShown_ = false;
    }
}

// Ends an in-place status line with a newline so later output lands below it.
void TConsoleView::Finish()
{
    if (!out_)
        return;
    if (terminal_ && statusShown_) {
        std::fputs("\n", out_);
        statusShown_ = false;
    }
    std::fflush(out_);
}

void TConsoleView::Redraw()
{
    std::string status = StatusText();
    // One line per change of the status texts; the percentage only in steps
    // of ten, so a log stays readable.
    std::string key = status;
    const std::string& percent = form_.UpdateStatusBar[4].Text();
    double value = 0;
    if (!percent.empty() && std::sscanf(percent.c_str(), " %lf", &value) == 1) {
        // Only the last occurrence is replaced, since the percentage panel comes late in the
        // joined text.
        size_t at = key.rfind(percent);
        if (at != std::string::npos)
            key.replace(at, percent.size(), std::to_string(static_cast<int>(value) / 10));
    }
    // lastSunk_ is updated even for an empty status, so a status that returns after being cleared
    // is sent again.
    if (Sink && key != lastSunk_ && !status.empty())
        Sink("Status: " + Utf8(status));
    lastSunk_ = key;
    if (!out_)
        return;
    // Without a terminal, the same key rule gives one printed line per change.
    if (!terminal_) {
        if (key != lastStatus_ && !status.empty())
            std::fprintf(out_, "%sStatus: %s\n", Prefix.c_str(), Utf8(status).c_str());
        lastStatus_ = key;
        std::fflush(out_);
        return;
    }
    const ui::TProgressBar& bar = form_.WaitProgressBar;
    std::string line = Utf8(status);
    // On a terminal every call redraws; the bar is 20 wide, e.g. Position 30 and Max 120 give
    // 30*20/120 = 5 '#' and 15 spaces; the product is taken in long long and clamped if Position
    // exceeds Max.
    if (bar.Position() > 0 && bar.Max() > 0) {
        const int width = 20;
        int filled = static_cast<int>(static_cast<long long>(bar.Position()) * width / bar.Max());
        if (filled > width)
            filled = width;
        line += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(width - filled), ' ') + "]";
    }
    std::fprintf(out_, "\r\033[K%s%s", Prefix.c_str(), line.c_str());
    std::fflush(out_);
    statusShown_ = true;
    lastStatus_ = status;
}

void TConsoleView::PrintLine(const std::string& cp1252)
{
    // The sink gets every line even when quiet, so the log is complete.
    if (Sink)
        Sink(Utf8(cp1252));
    if (!out_)
        return;
    StepAside();
    std::fprintf(out_, "%s%s\n", Prefix.c_str(), Utf8(cp1252).c_str());
}

void TConsoleView::PrintEntry(const std::string& entry)
{
    for (const std::string& line : Lines(entry))
        PrintLine(line);
}

void TConsoleView::ShowCurrent()
{
    // Prints the memo entries added before the view was attached, then the status unless the form
    // already terminated.
    for (const std::string& entry : form_.UpdateMemo.Lines.Strings())
        PrintEntry(entry);
    if (!form_.Terminated)
        Redraw();
}

void TConsoleView::Changed(ui::TComponent& c, ui::Change what, int index)
{
    using ui::Change;
    if (&c == &form_.UpdateMemo) {
        // Only added memo lines are printed; other memo changes are ignored.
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
        // Panels print when they become visible; the info text also prints on each caption change
        // while it is visible.
        if (what == Change::Visible || &c == &form_.InfoStaticText) {
            PrintLine("* " + c.Caption());
            Redraw();
        }
        return;
    }
    ui::TStaticText* fields[4] = {&form_.NameStaticText, &form_.SerStaticText, &form_.PCBStaticText,
                                  &form_.SWStaticText};
    ui::TLabel* labels[4] = {&form_.NameLabel, &form_.SerLabel, &form_.PCBLabel, &form_.SWLabel};
    // Field i pairs with label i; a non-empty new value prints as label then value.
    for (int i = 0; i < 4; ++i) {
        if (&c == fields[i] && what == Change::Caption && !c.Caption().empty()) {
            std::string label = StripAmpersand(labels[i]->Caption());
            PrintLine(label + " " + c.Caption());
            Redraw();
        }
    }
}

namespace
{

// The device fields are fixed-size arrays that may be full without a terminator; strnlen stops at
// the size.
std::string Field(const char* text, size_t size)
{
    return Utf8(std::string(text, strnlen(text, size)));
}

// An empty text leaves the report field unset.
std::optional<std::string> NonEmpty(const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    return s;
}

int64_t MsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// Watches the form's events for the end of a failed update.
struct TFailureWatch {
    TUpdateForm* form = nullptr;
    bool failed = false;
    std::string reason;
    TEventRecord Handle(TEvents*, TEventRecord event)
    {
        if (event.Kind == EV_COMMAND && (event.Code == CMD_RUN_FAILED || event.Code == CMD_SENSOR_FAILED) && !failed) {
            failed = true;
            if (!form->LastLoaderFailure.empty())
                reason = Utf8(form->LastLoaderFailure);
            else if (form->UpdateMemo.Lines.Count() > 0)
                reason = Utf8(form->UpdateMemo.Lines[form->UpdateMemo.Lines.Count() - 1]);
            if (reason.empty())
                reason = "the programming step failed";
        }
        return event;
    }
};

// The instrument is being erased or written: a loader job or a tool run
// is under way and has not ended.
bool Programming(const TUpdateForm& form)
{
    // Ctrl+C is held back while this holds: handshake at step 7 or later, OK disabled, not
    // completed and not terminated.
    return form.HandshakeStep >= 7 && !form.OkBitBtn.Enabled() && !form.DownloadCompleted && !form.Terminated;
}

} // namespace

int RunConsole(const std::string& programDirectory, const Options& options)
{
    const auto t0 = std::chrono::steady_clock::now();
    TRunReport report;
    report.program = "download";
    report.started = TimeStamp();
    platform::RealMessageLoop loop;
    platform::MessageLoop* previousLoop = platform::CurrentLoopOrNull();
    platform::SetCurrentLoop(&loop);
    // Status is redrawn in place only when stdout is a terminal and output is not quiet.
    const bool terminalOut = !options.quiet && ::isatty(STDOUT_FILENO) == 1;
    const bool terminalIn = ::isatty(STDIN_FILENO) == 1;
    // Quiet leaves the view without output; it then only feeds its sink.
    FILE* out = options.quiet ? nullptr : stdout;
    TConsoleDialogs dialogs(stderr, stdin, options.answer, terminalIn);
    dialogs.Prefix = options.linePrefix;
    if (!options.file.empty()) {
        std::string f = options.file;
        // A relative file is made absolute against the current directory, then converted to
        // CP-1252 for the form.
        if (f[0] != '/')
            f = platform::JoinPath(platform::CurrentDirectory(), f);
        dialogs.FileToOpen = platform::Utf8ToCp1252(f);
    }
    platform::SetCurrentDialogs(&dialogs);

    TRunLog log;
    // The report needs the byte counts, so the line is traced when either a trace or a report file
    // is asked for.
    const bool wantTrace = !options.traceFile.empty() || !options.reportFile.empty();
    TLineTrace trace = NewLineTrace("download", report.started);
    const std::vector<std::string> table = platform::PortTable();
    if (wantTrace)
        ObserveLine(trace);

    ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0 ? void() : void(g_signalPipe[0] = g_signalPipe[1] = -1);
    int interrupts = 0;
    bool interrupted = false, stopWhenIdle = false;
    auto oldInt = std::signal(SIGINT, OnInterrupt);
    auto oldTerm = std::signal(SIGTERM, OnInterrupt);

    auto say = [&](const std::string& text) {
        std::fprintf(stderr, "%s%s\n", options.linePrefix.c_str(), text.c_str());
        std::fflush(stderr);
        log.Line(text);
    };

    auto writeRecords = [&](int result) {
        // The exit code indexes kResult, so codes must run 0 to 4 in this order; an interrupted
        // run is named "interrupted" whatever the code.
        static const char* const kResult[] = {"completed", "ended", "bad-options", "waiting", "failed"};
        report.exitCode = result;
        report.result = interrupted ? "interrupted" : kResult[result];
        report.finished = TimeStamp();
        report.totalMs = MsSince(t0);
        report.bytesSent = trace.BytesSent();
        report.bytesReceived = trace.BytesReceived();
        log.Line("Result: " + report.result + " (exit code " + std::to_string(result) + ")" +
                 (report.failureReason ? ": " + *report.failureReason : std::string()));
        if (!options.logFile.empty())
            WriteRecordFile(options.logFile, log.Text());
        if (!options.traceFile.empty())
            WriteRecordFile(options.traceFile, trace.Text());
        if (!options.reportFile.empty())
            WriteRecordFile(options.reportFile, report.ToJson());
    };

    // Stays "waiting" unless one of the ways out below sets it.
    int code = kExitWaiting;
    std::string lastError;
    {
        // Scoped so the form, view and watcher thread are gone before the signals are restored and
        // the records are written.
        TUpdateForm form(programDirectory);
        TConsoleView view(form, out, terminalOut);
        view.Prefix = options.linePrefix;
        const auto searchStart = std::chrono::steady_clock::now();
        auto identifiedAt = searchStart;
        bool identified = false;
        bool sawProgress = false; // the programming's percentage has shown
        // Logs each line, notes once a percentage has shown, and marks the moment the instrument
        // name first appears, which splits search time from update time.
        view.Sink = [&](const std::string& line) {
            log.Line(line);
            if (!form.UpdateStatusBar[4].Text().empty())
                sawProgress = true;
            if (!identified && !form.NameStaticText.Caption().empty()) {
                identified = true;
                identifiedAt = std::chrono::steady_clock::now();
            }
        };
        form.OnTrace = [&log](const char* text) {
            for (const std::string& l : Lines(text))
                if (!l.empty())
                    log.Line("trace: " + Utf8(l));
        };
        dialogs.BeforeOutput = [&view] { view.StepAside(); };
        // Error boxes keep their text as a fallback failure reason.
        dialogs.Shown = [&](const std::string& caption, const std::string& text, platform::MsgIcon icon) {
            log.Line("[" + caption + "] " + text);
            if (icon == platform::MsgIcon::Error)
                lastError = text;
        };
        TFailureWatch watch;
        watch.form = &form;
        if (form.Events)
            RegisterHandler<&TFailureWatch::Handle>(form.Events, &watch);

        // The report from what the window learnt.
        auto fillReport = [&](int result) {
            const TDeviceInfo& d = form.DeviceInfo;
            const auto end = std::chrono::steady_clock::now();
            // Search runs from start to identification; without identification the whole run is
            // search and updateMs is 0.
            report.searchMs =
                std::chrono::duration_cast<std::chrono::milliseconds>((identified ? identifiedAt : end) - searchStart)
                    .count();
            report.updateMs =
                identified ? std::chrono::duration_cast<std::chrono::milliseconds>(end - identifiedAt).count() : 0;
            if (form.ComNumber > 0) {
                report.port = "COM" + std::to_string(form.ComNumber);
                // COM numbers are 1-based into the port table, so COM3 reads table[2]; a number
                // past the table gives no device path.
                if (static_cast<size_t>(form.ComNumber) <= table.size())
                    report.devicePath = NonEmpty(table[static_cast<size_t>(form.ComNumber) - 1]);
            }
            report.instrumentName = NonEmpty(Field(d.DeviceName, sizeof d.DeviceName));
            report.instrumentNumber = NonEmpty(Field(d.DeviceNumber, sizeof d.DeviceNumber));
            report.serialNumber = NonEmpty(Field(d.SerialNumber, sizeof d.SerialNumber));
            report.pcbNumber = NonEmpty(Field(d.PcbNumber, sizeof d.PcbNumber));
            report.versionBefore = NonEmpty(Field(d.SwVersion, sizeof d.SwVersion));
            report.versionOffered = NonEmpty(Field(d.FileSwVersion, sizeof d.FileSwVersion));
            const std::string progFile = Field(d.ProgFile2, sizeof d.ProgFile2);
            if (!progFile.empty()) {
                // The program file is recorded and hashed only if it can be read.
                std::string path = platform::Cp1252ToUtf8(form.ProgramFilePath(d.ProgFile2));
                if (!path.empty() && path[0] != '/')
                    path = platform::JoinPath(platform::CurrentDirectory(), path);
                std::string bytes;
                report.programFile = path;
                if (platform::ReadWholeFile(path, bytes))
                    report.programFileSha256 = platform::Sha256Hex(bytes);
            }
            if (const TLoaderRow* row = FindLoader(form.FileType, d.ProzTyp, form.SensorMode))
                report.loader = std::string(row->Name);
            // A completed run has the offered version; an identified but unfinished one keeps the
            // old version; otherwise the field stays unset.
            if (result == kExitCompleted)
                report.versionAfter = report.versionOffered;
            else if (identified)
                report.versionAfter = report.versionBefore;
            if (result != kExitCompleted) {
                // Reason order: the failure watch, then the last error box, then, for a run left
                // waiting, the last memo entry.
                std::string reason = watch.reason;
                if (reason.empty())
                    reason = lastError;
                if (reason.empty() && result == kExitWaiting && form.UpdateMemo.Lines.Count() > 0)
                    reason = Utf8(form.UpdateMemo.Lines[form.UpdateMemo.Lines.Count() - 1]);
                report.failureReason = NonEmpty(reason);
            }
        };

        // Pauses of the program (the loader's start-up, the waits before
        // completion): announced with what came last, counted down on a
        // terminal by the signal thread, since a pause may block the loop.
        std::mutex pauseMutex;
        // Nested delays stack their end times; a call with ms 0 ends the innermost.
        std::vector<std::chrono::steady_clock::time_point> pauses; // their ends, innermost last
        std::string pauseWhat;
        std::chrono::steady_clock::time_point interruptPending{};
        bool interruptNoted = false;
        SetDelayObserver([&](uint32_t ms) {
            // The watcher thread reads pauses and pauseWhat, hence the lock.
            std::lock_guard<std::mutex> lock(pauseMutex);
            if (ms == 0) {
                if (!pauses.empty())
                    pauses.pop_back();
                return;
            }
            pauses.push_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
            if (ms < kAnnouncePauseMs)
                return;
            // What the pause waits for, as far as the program's state tells.
            const bool progress = !form.UpdateStatusBar[4].Text().empty();
            sawProgress = sawProgress || progress;
            std::string last;
            // Percentage not yet shown after step 7 means the loader start; a percentage seen
            // before but now gone means storing; otherwise the last non-empty line of the newest
            // memo entry with text.
            if (form.HandshakeStep >= 7 && !sawProgress)
                last = "the instrument starts its loader";
            else if (sawProgress && !progress)
                last = "the instrument stores the new program and starts it";
            for (int i = form.UpdateMemo.Lines.Count() - 1; i >= 0 && last.empty(); --i)
                for (const std::string& l : Lines(form.UpdateMemo.Lines[i]))
                    if (!l.empty())
                        last = "after: " + Utf8(l);
            pauseWhat = last;
            // Rounded to whole seconds: 2500 ms shows 3 s, 2000 ms shows 2 s.
            const std::string line = "Waiting " + std::to_string((ms + 500) / 1000) + " s" +
                                     (pauseWhat.empty() ? std::string() : " (" + pauseWhat + ")") + " ...";
            log.Line(line);
            if (out) {
                // Printed on stdout after erasing the in-place status.
                view.StepAside();
                std::fprintf(out, "%s%s\n", options.linePrefix.c_str(), line.c_str());
                std::fflush(out);
            }
        });

        // The signal thread: each Ctrl+C becomes a call on the loop.
        std::atomic<bool> stopWatcher{false};
        std::thread watcher;
        if (g_signalPipe[0] >= 0)
            watcher = std::thread([&] {
                for (;;) {
                    char b;
                    pollfd pfd{g_signalPipe[0], POLLIN, 0};
                    // Waking at least once a second lets the thread redraw the countdown and
                    // notice stopWatcher; EINTR falls through to the drain, which reads nothing
                    // and polls again.
                    const int ready = ::poll(&pfd, 1, kWaitSliceMs);
                    if (ready < 0 && errno != EINTR)
                        return;
                    if (stopWatcher)
                        return;
                    if (ready == 0) {
                        std::lock_guard<std::mutex> lock(pauseMutex);
                        const auto now = std::chrono::steady_clock::now();
                        // Whole seconds left in the innermost pause, or 0 with none.
                        const auto left =
                            pauses.empty()
                                ? 0
                                : std::chrono::duration_cast<std::chrono::seconds>(pauses.back() - now).count();
                        // A set interruptPending means a byte was read but its posted call has not
                        // run yet, because the loop is blocked in a pause; this is told once per
                        // pending interrupt.
                        if (interruptPending != std::chrono::steady_clock::time_point{} && !interruptNoted) {
                            interruptNoted = true;
                            std::fprintf(stderr,
                                         "%sCtrl+C: noticed; the program is in a pause of %ld s more and "
                                         "stops when it has ended.\n",
                                         options.linePrefix.c_str(), static_cast<long>(left));
                        }
                        // The countdown shows only on a terminal with at least 1 s left.
                        if (terminalOut && left >= 1) {
                            std::fprintf(stdout, "\r\033[K%swaiting %ld s%s", options.linePrefix.c_str(),
                                         static_cast<long>(left),
                                         pauseWhat.empty() ? "" : (" (" + pauseWhat + ")").c_str());
                            std::fflush(stdout);
                        }
                        continue;
                    }
                    // Drains every byte; each posts its own call, so two quick Ctrl+C count as two
                    // interrupts.
                    while (::read(g_signalPipe[0], &b, 1) == 1) {
                        {
                            std::lock_guard<std::mutex> lock(pauseMutex);
                            interruptPending = std::chrono::steady_clock::now();
                        }
                        loop.Post([&] {
                            {
                                std::lock_guard<std::mutex> lock(pauseMutex);
                                interruptPending = {};
                                interruptNoted = false;
                            }
                            ++interrupts;
                            if (Programming(form)) {
                                // The first Ctrl+C during programming only asks the run loop to
                                // stop once programming ends.
                                if (interrupts == 1) {
                                    view.StepAside();
                                    say("Ctrl+C: the instrument is being programmed; stopping now would leave it "
                                        "without working firmware. The program stops when this step has ended. "
                                        "Press Ctrl+C again to stop at once anyway.");
                                    stopWhenIdle = true;
                                    return;
                                }
                                view.StepAside();
                                say("Stopped at once during programming: the instrument is left half-programmed. "
                                    "Run the update again; the instrument waits in its loader.");
                                interrupted = true;
                                watch.failed = true;
                                watch.reason = "stopped by Ctrl+C during programming";
                                // The loader would go on to its time-outs: the
                                // ports get their settings back and the program ends here.
                                form.Close();
                                fillReport(kExitFailed);
                                SetLineObserver(nullptr);
                                writeRecords(kExitFailed);
                                std::fflush(nullptr);
                                std::_Exit(kExitFailed);
                            }
                            // Outside programming, the first interrupt closes the form and later
                            // ones add nothing.
                            if (!interrupted) {
                                view.StepAside();
                                say("Ctrl+C: stopping; the ports get their settings back.");
                                interrupted = true;
                                form.Close();
                            }
                        });
                    }
                }
            });

        view.ShowCurrent();
        report.startMs = MsSince(t0);

        bool started = false;
        if (!form.Terminated) {
            if (form.PortCount == 0 && !form.SinglePort) {
                // Nothing to search on: say so now instead of searching for a minute.
                view.StepAside();
                say("No serial port can be used:");
                if (table.empty())
                    say("  no serial ports found (looked at /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*); give --port "
                        "DEVICE "
                        "or set DOWNLOAD_PORTS");
                for (const std::string& note : form.PortNotes)
                    say("  " + note);
                code = kExitEnded;
                watch.reason = "no serial port can be used";
            } else {
                started = true;
                // Options reach the form the way a user would, through menu clicks and key
                // combinations, before the run is started by OK or by the named program item.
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
                    say("Menu item \"" + options.program + "\" is not available (no matching program file).");
                }
            }
        } else {
            code = kExitEnded;
            view.StepAside();
            say("The configuration (Update.ini, ProgDevice.ini) was looked for in " + platform::CurrentDirectory() +
                "; give the bundle folder: download BUNDLE, or --dir BUNDLE.");
            watch.reason = "configuration missing in " + platform::CurrentDirectory();
        }

        uint32_t idleSince = 0;
        bool idleSeen = false;
        while (started) {
            // Checked in order each pass: completed, failed for good, terminated or gave up,
            // interrupted, then idle.
            if (form.DownloadCompleted) {
                code = kExitCompleted;
                break;
            }
            // A run that failed for good (nothing the OK button could retry):
            // the update was tried and failed.
            if (form.DownloadFailed) {
                code = kExitFailed;
                if (!watch.failed) {
                    watch.failed = true;
                    watch.reason =
                        form.LastLoaderFailure.empty() ? "the programming run failed" : Utf8(form.LastLoaderFailure);
                }
                break;
            }
            if (form.Terminated || dialogs.GaveUp()) {
                code = watch.failed ? kExitFailed : kExitEnded;
                break;
            }
            if (interrupted) {
                code = watch.failed ? kExitFailed : kExitEnded;
                break;
            }
            if (form.Idle() || (stopWhenIdle && !Programming(form))) {
                uint32_t now = loop.TickCount();
                // After a deferred Ctrl+C, programming is over: the run is marked interrupted and
                // the next pass ends it.
                if (stopWhenIdle && !Programming(form)) {
                    say("Stopped after the programming step, as asked by Ctrl+C.");
                    interrupted = true;
                    continue;
                }
                // Idle must last kIdleSettleMs over consecutive passes; any busy pass resets it.
                if (!idleSeen) {
                    idleSeen = true;
                    idleSince = now;
                } else if (now - idleSince >= kIdleSettleMs) {
                    code = watch.failed ? kExitFailed : kExitWaiting;
                    break;
                }
                // While idle, waits are short so the settle time is checked promptly.
                loop.WaitMessage(kIdleSettleMs);
            } else {
                idleSeen = false;
                loop.WaitMessage(kWaitSliceMs);
            }
            loop.ProcessMessages();
        }
        if (interrupted && !watch.failed)
            watch.reason = "stopped by Ctrl+C";
        // The view is detached before Close so nothing Close changes is printed.
        form.RemoveObserver(&view);
        view.Finish();
        // The hook captures the view, which is destroyed at the end of this block.
        dialogs.BeforeOutput = nullptr;
        // The window closes (ports closed) unless it already has.
        form.Close();
        if (form.Events)
            UnregisterHandler<&TFailureWatch::Handle>(form.Events, &watch);
        stopWatcher = true;
        if (watcher.joinable()) {
            // stopWatcher is set first; the extra byte wakes poll, and the thread returns before
            // reading it.
            OnInterrupt(0);
            watcher.join();
        }
        // The observer captures locals of this block.
        SetDelayObserver(nullptr);

        // Filled here while the form still exists, since it reads the form's fields.
        fillReport(code);
    }
    SetLineObserver(nullptr);
    std::fflush(stdout);
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    // The pipe is closed only after the watcher has been joined and the handlers restored.
    for (int& fd : g_signalPipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    platform::SetCurrentDialogs(nullptr);
    platform::SetCurrentLoop(previousLoop);

    // Written last, with the records of everything above.
    writeRecords(code);
    return code;
}

} // namespace console
