#include "gui/RunWindow.h"

#include "app/UpdateMain.h"
#include "gui/FormView.h"
#include "gui/QtDialogs.h"
#include "gui/QtMessageLoop.h"
#include "gui/V24DialogView.h"

#include <QApplication>

namespace gui
{

void AttachUpdateForm(TFormView& view, TUpdateForm& form)
{
    view.OnClose = [&form] { form.Close(); };
    view.ClosedByModel = [&form] { return form.Terminated; };
}

int RunWindow(int argc, char** argv, const std::string& programDirectory)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Download"));
    QGuiApplication::setDesktopFileName(QStringLiteral("download"));

    QtMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    QtDialogs dialogs;
    platform::SetCurrentDialogs(&dialogs);
    QtV24DialogView settings;
    SetV24DialogView(&settings);

    try {
        TUpdateForm form(programDirectory);
        // A missing configuration file has had its box; the program ends.
        if (!form.Terminated) {
            TFormView view(form);
            dialogs.SetParent(&view);
            AttachUpdateForm(view, form);
            view.show();
            QApplication::exec();
            dialogs.SetParent(nullptr);
        }
    } catch (const std::exception& e) {
        ShowException(nullptr, e.what());
    } catch (...) {
        ShowException(nullptr, "");
    }

    SetV24DialogView(nullptr);
    platform::SetCurrentDialogs(nullptr);
    platform::SetCurrentLoop(nullptr);
    return 0;
}

} // namespace gui
