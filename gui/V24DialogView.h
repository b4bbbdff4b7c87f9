// The port settings dialog drawn with Qt: one row per setting (label and
// drop-down list, number edit with up-down, or a two-entry list), OK and
// Cancel, each control enabled by its flag.
#pragma once

#include "comport/V24Dialog.h"

#include <functional>

class QDialog;

namespace gui
{

class QtV24DialogView : public V24DialogView
{
  public:
    int ShowModal(V24DialogModel& model) override;

    // Test hook: runs once the dialog is shown modally; it may edit the
    // controls (named after the model's rows) and press a button.
    std::function<void(QDialog&)> onShown;
};

} // namespace gui
