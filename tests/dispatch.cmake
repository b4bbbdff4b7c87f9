# Programming dispatch, external tools, special flows, file-list transfer.

# The updater-library stand-in the tool tests load at run time.
add_library(dispatch_test_updater MODULE dispatch/TestUpdater.cpp)
set_target_properties(dispatch_test_updater PROPERTIES PREFIX "lib" OUTPUT_NAME "TestUpdater")

dl_test(dispatch_tools_tests
  SOURCES dispatch/ProcessTest.cpp dispatch/ToolsTest.cpp
          ${CMAKE_SOURCE_DIR}/app/ExternalTools.cpp ${CMAKE_SOURCE_DIR}/app/HexLoad.cpp
  LIBS dl_comport dl_events dl_platform)
target_compile_definitions(dispatch_tools_tests PRIVATE TEST_UPDATER_LIB="$<TARGET_FILE:dispatch_test_updater>")
add_dependencies(dispatch_tools_tests dispatch_test_updater)

dl_test(dispatch_filelist_tests
  SOURCES dispatch/FileListTest.cpp ${CMAKE_SOURCE_DIR}/app/FileList.cpp
  LIBS dl_sim dl_comport dl_events dl_platform)

dl_test(dispatch_flow_tests
  SOURCES dispatch/FlowTest.cpp dispatch/BslFlowTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)
target_compile_definitions(dispatch_flow_tests PRIVATE TEST_UPDATER_LIB="$<TARGET_FILE:dispatch_test_updater>")
add_dependencies(dispatch_flow_tests dispatch_test_updater)
