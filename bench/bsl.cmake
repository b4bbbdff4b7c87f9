add_executable(bench_bsl bench_bsl.cpp)
target_link_libraries(bench_bsl PRIVATE dl_programmers dl_sim dl_comport dl_events dl_platform)
