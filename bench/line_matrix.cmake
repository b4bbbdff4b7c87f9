add_executable(bench_line_matrix bench_line_matrix.cpp)
target_link_libraries(bench_line_matrix PRIVATE dl_app dl_sim dl_programmers dl_comport dl_language dl_ui dl_events
                                                dl_platform)
