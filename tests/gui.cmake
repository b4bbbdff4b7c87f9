# Qt front end; run with QT_QPA_PLATFORM=offscreen (scripts/test.sh sets it).
if(DOWNLOAD_HAVE_QT)
  dl_test(gui_tests
    SOURCES gui/QtMessageLoopTest.cpp
    LIBS dl_gui dl_platform
    LABELS gui)
endif()
