// The shell's "open": starts a program with one parameter, as the help menu
// does with the document reader.
#pragma once

#include <string>

namespace platform
{

// Starts `program` with `parameter` as its only argument (looked up in PATH,
// never through a shell). When no program of that name exists, the
// parameter, when it names an existing file, is handed to xdg-open instead. Returns a value above 32 when
// something was started, 32 or less on failure (as the shell reports it).
int ShellOpen(const std::string& program, const std::string& parameter);

} // namespace platform
