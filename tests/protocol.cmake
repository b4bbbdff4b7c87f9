# Instrument protocol, identification, search and completion; simulated instrument.

dl_test(protocol_unit_tests
  SOURCES protocol/ParserTest.cpp protocol/VersionTest.cpp
          ${CMAKE_SOURCE_DIR}/app/ProtocolParser.cpp ${CMAKE_SOURCE_DIR}/app/Pressure.cpp
          ${CMAKE_SOURCE_DIR}/app/FileVersion.cpp
  LIBS dl_events dl_platform)

dl_test(protocol_flow_tests
  SOURCES protocol/SearchFlowTest.cpp protocol/IdentifyTest.cpp protocol/RequestsTest.cpp
  LIBS dl_app dl_sim dl_comport dl_language dl_ui dl_events dl_platform)

dl_test(sim_instrument_tests
  SOURCES sim/SimInstrumentTest.cpp
  LIBS dl_sim dl_platform)

# download --console against instrument-sim on a pseudo-terminal (real time, a few seconds).
dl_test(sim_pty_tests SOURCES sim/PtyEndToEndTest.cpp)
target_compile_definitions(sim_pty_tests PRIVATE DOWNLOAD_PROGRAM="$<TARGET_FILE:download>"
                                                 INSTRUMENT_SIM="$<TARGET_FILE:instrument-sim>")
add_dependencies(sim_pty_tests download instrument-sim)
