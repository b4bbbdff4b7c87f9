# Platform helpers that need no loop: files, bundle names.
dl_test(platform_tests
  SOURCES platform/FilesTest.cpp
  LIBS dl_platform)
