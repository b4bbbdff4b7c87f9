# Instrument protocol, identification, search and completion; simulated instrument.

dl_test(protocol_unit_tests
  SOURCES protocol/ParserTest.cpp protocol/VersionTest.cpp
          ${CMAKE_SOURCE_DIR}/app/ProtocolParser.cpp ${CMAKE_SOURCE_DIR}/app/Pressure.cpp
          ${CMAKE_SOURCE_DIR}/app/FileVersion.cpp
  LIBS dl_events dl_platform)
