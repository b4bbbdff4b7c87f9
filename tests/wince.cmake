# WinCE file copy: the loader against the simulated WinCE instrument, and
# whole updates from OK to the end.
dl_test(wince_tests
  SOURCES programmers/WinCeTest.cpp
  LIBS dl_programmers dl_sim dl_comport dl_events dl_platform)

dl_test(wince_flow_tests
  SOURCES dispatch/WinCeFlowTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)
