# The serial line going away (adapter pulled): whole flows in virtual time on
# the simulated line, and the window on a pseudo-terminal in real time.
dl_test(line_loss_tests
  SOURCES dispatch/LineLossFlowTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)

dl_test(line_loss_pty_tests
  SOURCES sim/PtyLineLossTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)
