# The console's command line and run record: units, and download --console
# against instrument-sim on pseudo-terminals (real time).
dl_test(console_record_tests
  SOURCES console/RecordTest.cpp
  LIBS dl_console dl_app dl_comport dl_language dl_ui dl_events dl_platform)
target_compile_definitions(console_record_tests PRIVATE DL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

dl_test(console_program_tests
  SOURCES console/ProgramTest.cpp LIBS dl_platform)
target_compile_definitions(console_program_tests PRIVATE DOWNLOAD_PROGRAM="$<TARGET_FILE:download>"
                           INSTRUMENT_SIM="$<TARGET_FILE:instrument-sim>" DL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(console_program_tests download instrument-sim)
if(DOWNLOAD_HAVE_QT)
  target_compile_definitions(console_program_tests PRIVATE DL_WITH_WINDOW=1)
endif()
