# The raw-image loader: CRC, image and packets, whole jobs against the
# simulated boot loader, and updates from OK in virtual time.
dl_test(emf_loader_tests
  SOURCES programmers/EmfTest.cpp
  LIBS dl_programmers dl_sim dl_comport dl_events dl_platform)

dl_test(emf_flow_tests
  SOURCES dispatch/EmfFlowTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)
