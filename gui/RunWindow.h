// The window front end: runs the program with its Qt window until the
// window closes.
#pragma once

#include <string>

namespace gui
{

// programDirectory: the directory of the executable. Returns the exit code
// (0, also when a missing configuration file ended the program at start).
int RunWindow(int argc, char** argv, const std::string& programDirectory);

} // namespace gui
