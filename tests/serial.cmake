# Serial port: pty integration (real threads, real time, short) and the
# rest on the virtual loop.
dl_test(serial_tests
  SOURCES comport/ComPortPtyTest.cpp comport/SimSerialTest.cpp comport/V24ParameterTest.cpp
          comport/PortTableTest.cpp comport/SerialTestUtil.cpp
  LIBS dl_comport dl_events dl_platform)
