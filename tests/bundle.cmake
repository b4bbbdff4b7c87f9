# Program bundles as they really come: mixed-case names, folders in list
# items, program files that are no files; whole flows in virtual time.
dl_test(bundle_flow_tests
  SOURCES dispatch/BundleFlowTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)
