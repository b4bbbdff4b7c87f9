# The Basic-Loader terminal programmer: its prompt matching and chunks against
# the simulated terminal, and whole updates from OK, in virtual time.
dl_test(termprog_tests
  SOURCES programmers/TermProgTest.cpp
  LIBS dl_programmers dl_sim dl_comport dl_events dl_platform)

dl_test(termprog_flow_tests
  SOURCES dispatch/TermProgFlowTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)
