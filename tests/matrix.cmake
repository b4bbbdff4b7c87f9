# Every loader over a line that changes, loses and cuts bytes, in virtual
# time (the full counts: bench_line_matrix).
dl_test(line_matrix_tests
  SOURCES matrix/LineMatrixTest.cpp
  LIBS dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events dl_platform)
