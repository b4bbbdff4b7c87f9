// The log and the line trace of a run in the window (--log, --trace): the
// records the console writes, kept while the window is open and written when
// it closes.
#pragma once

#include "console/Console.h"
#include "console/RunRecord.h"

#include <string>

class TUpdateForm;

namespace console
{

class TWindowRecords
{
  public:
    // Empty names: that record is not kept.
    TWindowRecords(TUpdateForm& form, std::string logFile, std::string traceFile);
    ~TWindowRecords();
    TWindowRecords(const TWindowRecords&) = delete;
    TWindowRecords& operator=(const TWindowRecords&) = delete;

    // Ends the log with the run's result and writes the files.
    void Finish();

  private:
    TUpdateForm& form_;
    std::string logFile_, traceFile_;
    TRunLog log_;
    TLineTrace trace_;
    TConsoleView view_; // prints nothing: its lines go to the log
    bool finished_ = false;
};

} // namespace console
