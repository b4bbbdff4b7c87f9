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

// programDirectory: the directory of the executable. Returns the exit code
// (0, also when a missing configuration file ended the program at start).
int RunWindow(int argc, char** argv, const std::string& programDirectory);

} // namespace gui
