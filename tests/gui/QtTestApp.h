// One QApplication for a test program, on the offscreen platform unless the
// caller chose another.
#pragma once

#include <QApplication>

#include <cstdlib>

inline QApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}
