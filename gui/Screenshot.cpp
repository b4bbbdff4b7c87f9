// download-screenshot <directory> <file.png>: starts the window in a
// directory that holds Update.ini and ProgDevice.ini, as the program would,
// and saves a picture of it with a drawn caption bar (the offscreen platform
// has no window frame of its own).
#include "app/UpdateMain.h"
#include "gui/FormView.h"
#include "gui/QtDialogs.h"
#include "gui/QtMessageLoop.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv)
{
    // A wrong argument count returns 2; every later failure returns 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: download-screenshot <directory with Update.ini> <file.png>\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // The output path is made absolute before the directory change, so a relative name refers to
    // where the tool was started.
    const QString out = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));
    if (!QDir::setCurrent(dir)) {
        std::fprintf(stderr, "download-screenshot: cannot enter %s\n", argv[1]);
        return 1;
    }
    gui::QtMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    gui::QtDialogs dialogs;
    platform::SetCurrentDialogs(&dialogs);
    int rc = 0;
    {
        TUpdateForm form(QDir::currentPath().toStdString());
        if (form.Terminated) {
            std::fprintf(stderr, "download-screenshot: the window closed at start (configuration missing?)\n");
            rc = 1;
        } else {
            gui::TFormView view(form);
            view.show();
            // Five passes give layout, paint and queued messages a chance to settle before the
            // grab. The count is fixed, not checked.
            for (int i = 0; i < 5; ++i)
                loop.ProcessMessages();
            const QPixmap body = view.grab();
            // The picture has a 1 px border on the left, right and bottom and the bar on top. A
            // 400x300 body gives 402x327, with the body drawn at (1,26).
            const int bar = 26;
            QPixmap shot(body.width() + 2, body.height() + bar + 1);
            shot.fill(QColor(0x3c, 0x3c, 0x3c));
            QPainter p(&shot);
            p.fillRect(1, 1, shot.width() - 2, bar - 1, QColor(0x2b, 0x57, 0x9a));
            p.setPen(Qt::white);
            QFont f = view.font();
            f.setBold(true);
            p.setFont(f);
            // The title is inset 10 px from each side and centred vertically in the bar.
            p.drawText(QRect(10, 1, shot.width() - 20, bar - 1), Qt::AlignVCenter | Qt::AlignLeft, view.windowTitle());
            p.drawPixmap(1, bar, body);
            p.end();
            if (!shot.save(out)) {
                std::fprintf(stderr, "download-screenshot: cannot write %s\n", qPrintable(out));
                rc = 1;
            }
            // Runs the model's closing work before form is destroyed at the end of this block.
            form.Close();
        }
    }
    // The globals are cleared before loop and dialogs go out of scope.
    platform::SetCurrentDialogs(nullptr);
    platform::SetCurrentLoop(nullptr);
    return rc;
}
