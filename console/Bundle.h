// The bundle folder (Update.ini, ProgDevice.ini, program files): whether a
// folder holds one, and the last one used from the window, kept in the
// user's configuration ($XDG_CONFIG_HOME/download/last-bundle).
#pragma once

#include <string>

namespace console
{

// Whether dir holds Update.ini (any case, as bundles made on Windows name it).
bool HasConfiguration(const std::string& dir);
// $XDG_CONFIG_HOME/download/last-bundle, or ~/.config/download/last-bundle.
std::string LastBundleFile();
// The folder remembered last, or empty when none (or it is gone).
std::string LastBundle();
// Remembers dir; false (and why) when the file cannot be written.
bool RememberBundle(const std::string& dir, std::string& error);

} // namespace console
