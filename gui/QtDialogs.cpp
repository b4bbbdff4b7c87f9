/*
 * Puts the core's dialog calls on Qt. Core texts are converted from Windows-1252 at the edge, and
 * the core's icon and button kinds are mapped to QMessageBox and back to platform ids. A hook,
 * when set, is queued with a zero-delay single-shot timer. It therefore runs inside the modal
 * exec() loop once the dialog is up, and the dialog's own modal path runs to its end.
 */
#include "gui/QtDialogs.h"

#include "platform/Encoding.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QTimer>

namespace gui
{

QString FromCore(const std::string& text)
{
    // QString::fromStdString reads UTF-8, so the Windows-1252 bytes are turned into UTF-8 first.
    return QString::fromStdString(platform::Cp1252ToUtf8(text));
}

std::string ToCore(const QString& text)
{
    return platform::Utf8ToCp1252(text.toStdString());
}

void ShowException(QWidget* parent, const std::string& message)
{
    // The message is already UTF-8, so it skips FromCore.
    QMessageBox::critical(parent, QStringLiteral("Download"), QString::fromStdString(message));
}

int QtDialogs::MessageBox(const std::string& text, const std::string& caption, platform::MsgButtons buttons,
                          platform::MsgIcon icon)
{
    QMessageBox box(parent_);
    box.setWindowTitle(FromCore(caption));
    box.setText(FromCore(text));
    switch (icon) {
    case platform::MsgIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case platform::MsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case platform::MsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case platform::MsgIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case platform::MsgIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    if (buttons == platform::MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // Closing the box without an answer counts as No.
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    if (answerBox) {
        // The timer fires only after exec() has started its loop. If the hook names a button this
        // box lacks, button() gives null and the box is rejected instead.
        QTimer::singleShot(0, &box, [this, &box] {
            if (QAbstractButton* b = box.button(answerBox(box)))
                b->click();
            else
                box.reject();
        });
    }
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes:
        return platform::IdYes;
    case QMessageBox::No:
        return platform::IdNo;
    case QMessageBox::Ok:
        return platform::IdOk;
    default:
        // A reject leaves no standard button clicked, so this falls back to the escape answer: No
        // for YesNo, else Ok.
        return buttons == platform::MsgButtons::YesNo ? platform::IdNo : platform::IdOk;
    }
}

bool QtDialogs::OpenFile(const std::string& initialDir, std::string& chosen)
{
    // Any file: no filter.
    QFileDialog dialog(parent_, QString(), FromCore(initialDir));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (answerFile)
        QTimer::singleShot(0, &dialog, [this, &dialog] { answerFile(dialog); });
    // Cancel or an empty selection returns false and leaves chosen as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // Only the first selected path is returned, converted back to Windows-1252.
    chosen = ToCore(dialog.selectedFiles().constFirst());
    return true;
}

} // namespace gui
