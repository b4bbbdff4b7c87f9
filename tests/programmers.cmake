# MSP430 loader programmers: TI-TXT readers, frames, whole jobs against the
# simulated loaders in virtual time.
dl_test(programmers_tests
  SOURCES programmers/TiTxtTest.cpp programmers/BslFlowTest.cpp programmers/Bsl5xxFlowTest.cpp
  LIBS dl_programmers dl_sim dl_comport dl_events dl_platform)
