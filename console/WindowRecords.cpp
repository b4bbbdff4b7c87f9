/*
 * Keeps the log and line trace of a run in the window while the window is open, and writes them in
 * Finish. The destructor also calls Finish, so the files are written exactly once however the
 * window closes. The log is fed by a silent TConsoleView, whose Sink receives each line, and by
 * the form's trace hook.
 */
#include "console/WindowRecords.h"

#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "platform/Encoding.h"
#include "platform/Files.h"

namespace console
{

TWindowRecords::TWindowRecords(TUpdateForm& form, std::string logFile, std::string traceFile)
    : form_(form), logFile_(std::move(logFile)), traceFile_(std::move(traceFile)),
      trace_(NewLineTrace("download (window)", TimeStamp())), view_(form, nullptr, false)
{
    if (!logFile_.empty()) {
        view_.Sink = [this](const std::string& line) { log_.Line(line); };
        view_.ShowCurrent(); // what start-up wrote
        form_.OnTrace = [this](const char* text) {
            // Trace text is split into lines, blank ones are dropped, and each line is converted
            // from CP1252 to UTF-8.
            for (const std::string& l : platform::SplitTextLines(text ? text : ""))
                if (!l.empty())
                    log_.Line("trace: " + platform::Cp1252ToUtf8(l));
        };
    }
    if (!traceFile_.empty())
        ObserveLine(trace_);
}

TWindowRecords::~TWindowRecords()
{
    Finish();
}

void TWindowRecords::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    // The hooks are removed before writing, so nothing appends to the records while they are being
    // saved.
    if (!traceFile_.empty())
        SetLineObserver(nullptr);
    if (!logFile_.empty()) {
        form_.OnTrace = nullptr;
        view_.Sink = nullptr;
        log_.Line(form_.DownloadCompleted ? "Result: completed" : "Result: not completed (window closed)");
        WriteRecordFile(logFile_, log_.Text());
    }
    if (!traceFile_.empty())
        WriteRecordFile(traceFile_, trace_.Text());
}

} // namespace console
