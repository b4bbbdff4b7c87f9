# The hex-line loader against the simulated receiver, in virtual time.
dl_test(efm_tests
  SOURCES programmers/EfmTest.cpp
  LIBS dl_programmers dl_sim dl_comport dl_events dl_platform)
