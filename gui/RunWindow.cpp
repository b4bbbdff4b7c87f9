/*
 * Starts the Qt front end. DisplayUsable probes the display in a forked child, so a failing Qt
 * start ends only that child. RunWindow builds the application and may let the user pick the
 * bundle folder. It then installs the Qt loop, dialogs and port settings view as the platform's
 * current ones and runs the form's window until it closes. Afterwards it clears those globals
 * again, while the objects they point to still exist.
 */
#include "gui/RunWindow.h"

#include "app/UpdateMain.h"
#include "gui/FormView.h"
#include "gui/QtDialogs.h"
#include "gui/QtMessageLoop.h"
#include "gui/V24DialogView.h"

#include "console/Bundle.h"
#include "console/WindowRecords.h"
#include "platform/Files.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace gui
{

void AttachUpdateForm(TFormView& view, TUpdateForm& form)
{
    // The user closing the view runs the form's own Close.
    view.OnClose = [&form] { form.Close(); };
    // The view asks this to learn whether the model has ended itself.
    view.ClosedByModel = [&form] { return form.Terminated; };
}

bool DisplayUsable(int argc, char** argv, std::string& why)
{
    int fds[2];
    // Without a pipe nothing can be learned, so Qt is allowed to try in this process.
    if (::pipe(fds) != 0)
        return true; // cannot tell; let Qt try
    // Flushes stdio buffers before fork, so the child cannot write the parent's buffered output a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return true;
    }
    if (pid == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        // Building the application is what connects to the display. If that fails, Qt's message
        // goes into the pipe and only the child dies. _exit skips the inherited atexit handlers
        // and stdio flushing.
        QGuiApplication probe(argc, argv);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[1024];
    ssize_t n;
    // The read ends when the child's end of the pipe closes, which is at its exit.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        said.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code of 0 means the probe opened the display.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // Qt's first line says what failed ("could not connect to display :99").
    const size_t end = said.find('\n');
    // Without a newline, find gives npos and substr keeps the whole text.
    why = said.substr(0, end);
    if (why.empty())
        why = "the window system could not be started";
    // The DISPLAY value is put in front only when it is set and not empty.
    if (const char* d = std::getenv("DISPLAY"); d && *d)
        why = "DISPLAY=" + std::string(d) + ": " + why;
    return false;
}

int RunWindow(int argc, char** argv, const std::string& programDirectoryIn, bool mayChooseBundle,
              const std::string& logFile, const std::string& traceFile)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Download"));
    QGuiApplication::setDesktopFileName(QStringLiteral("download"));

    // Started from the menu the current directory is $HOME: offer to choose
    // the bundle instead of ending at once on the missing configuration.
    std::string programDirectory = programDirectoryIn;
    const std::string here = platform::CurrentDirectory();
    // The folder dialog is offered only when no bundle was given and the current directory lacks
    // the configuration.
    if (mayChooseBundle && !console::HasConfiguration(here)) {
        const std::string last = console::LastBundle();
        // The dialog starts at the last remembered bundle, else at the current directory. Cancel
        // gives an empty string.
        const QString chosen = QFileDialog::getExistingDirectory(
            nullptr,
            QStringLiteral("Update.ini not found in %1 - choose the bundle folder").arg(QString::fromStdString(here)),
            QString::fromStdString(last.empty() ? here : last));
        if (!chosen.isEmpty() && platform::SetCurrentDirectory(chosen.toStdString())) {
            programDirectory = platform::CurrentDirectory();
            std::string error;
            // Failing to remember the folder is only reported; the run goes on in the chosen
            // folder.
            if (!console::RememberBundle(programDirectory, error))
                std::fprintf(stderr, "download: cannot remember the bundle folder: %s\n", error.c_str());
        }
    }
    // A missing configuration is reported but not fatal here; the form decides what happens.
    if (!console::HasConfiguration(platform::CurrentDirectory()))
        std::fprintf(stderr, "download: no Update.ini in %s\n", platform::CurrentDirectory().c_str());

    // These are declared outside the try, so they outlive form and records, which are destroyed
    // when the try block ends.
    QtMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    QtDialogs dialogs;
    platform::SetCurrentDialogs(&dialogs);
    QtV24DialogView settings;
    SetV24DialogView(&settings);

    try {
        TUpdateForm form(programDirectory);
        console::TWindowRecords records(form, logFile, traceFile);
        // A missing configuration file has had its box; the program ends.
        if (!form.Terminated) {
            TFormView view(form);
            // The parent is reset before view is destroyed, so no later box gets a dead widget as
            // its parent.
            dialogs.SetParent(&view);
            AttachUpdateForm(view, form);
            view.show();
            // Blocks until the application's event loop quits.
            QApplication::exec();
            dialogs.SetParent(nullptr);
        }
    } catch (const std::exception& e) {
        ShowException(nullptr, e.what());
    } catch (...) {
        ShowException(nullptr, "");
    }

    // The globals are cleared while the objects are still alive; they are destroyed only on
    // return.
    SetV24DialogView(nullptr);
    platform::SetCurrentDialogs(nullptr);
    platform::SetCurrentLoop(nullptr);
    // The result is 0 whether the window ran, ended at start or threw.
    return 0;
}

} // namespace gui
