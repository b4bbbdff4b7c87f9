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
    // Never destroyed: at exit Qt's own statics are already gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

#include "gui/QtMessageLoop.h"

// The program's one loop, living as long as the program does: calls that the
// simulated lines schedule in real time may reach it after a test ended.
inline gui::QtMessageLoop& TestLoop()
{
    TestApp();
    static gui::QtMessageLoop* loop = new gui::QtMessageLoop();
    return *loop;
}
