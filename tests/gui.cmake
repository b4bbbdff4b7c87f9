# Qt front end; run with QT_QPA_PLATFORM=offscreen (scripts/test.sh sets it).
if(DOWNLOAD_HAVE_QT)
  find_package(Qt6 COMPONENTS Test REQUIRED)
  dl_test(gui_tests
    SOURCES gui/QtMessageLoopTest.cpp gui/FormViewTest.cpp gui/UpdateWindowTest.cpp
            gui/V24DialogViewTest.cpp
    LIBS dl_gui dl_app dl_sim dl_comport dl_ui dl_platform Qt6::Test
    LABELS gui)
endif()
