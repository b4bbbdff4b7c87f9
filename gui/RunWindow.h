// The window front end: runs the program with its Qt window until the
// window closes.
#pragma once

#include <string>

class TUpdateForm;

namespace gui
{

class TFormView;

// Ties the view to the window's closing: the user closing the view runs the
// model's closing work, and the model's exit item closes the view.
void AttachUpdateForm(TFormView& view, TUpdateForm& form);

// Whether Qt can open the display (a stale DISPLAY makes Qt abort the
// process): tried in a child process. why: Qt's own words when not.
bool DisplayUsable(int argc, char** argv, std::string& why);

// programDirectory: the directory of the executable. mayChooseBundle: no
// bundle was given on the command line; when the current directory holds no
// Update.ini (a start from the desktop menu), a folder dialog offers to
// choose one (starting at the last one chosen). Returns the exit code
// (0, also when a missing configuration file ended the program at start).
// logFile, traceFile: the run's log and line trace, written when the window
// closes (empty: none).
int RunWindow(int argc, char** argv, const std::string& programDirectory, bool mayChooseBundle,
              const std::string& logFile = {}, const std::string& traceFile = {});

} // namespace gui
