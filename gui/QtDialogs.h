// Message boxes and the open-file dialog as Qt dialogs. Core texts are
// Windows-1252 and are converted here for display.
#pragma once

#include "platform/Dialogs.h"

#include <QMessageBox>

#include <functional>

class QFileDialog;
class QWidget;

namespace gui
{

QString FromCore(const std::string& text);
std::string ToCore(const QString& text);

// The box for an exception that reached the front end (UTF-8 text; an
// exception of a foreign type comes with an empty message).
void ShowException(QWidget* parent, const std::string& message);

class QtDialogs : public platform::Dialogs
{
  public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    int MessageBox(const std::string& text, const std::string& caption, platform::MsgButtons buttons,
                   platform::MsgIcon icon) override;
    bool OpenFile(const std::string& initialDir, std::string& chosen) override;

    // Test hook: called while the box is shown modally; the button it names
    // is clicked, so the box's own modal path runs to its end.
    std::function<QMessageBox::StandardButton(QMessageBox&)> answerBox;
    // Test hook for the open-file dialog: runs while it is shown; it picks
    // a file and accepts, or rejects.
    std::function<void(QFileDialog&)> answerFile;

  private:
    QWidget* parent_;
};

} // namespace gui
