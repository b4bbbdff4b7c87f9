# The hex-line loader against the simulated receiver, in virtual time.
dl_test(efm_tests
  SOURCES programmers/EfmTest.cpp
  LIBS dl_programmers dl_sim dl_comport dl_events dl_platform)

# From OK to the end of the download with the hex-line loader.
dl_test(efm_flow_tests
  SOURCES dispatch/EfmFlowTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)
