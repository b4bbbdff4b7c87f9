add_executable(bench_efm bench_efm.cpp)
target_link_libraries(bench_efm PRIVATE dl_programmers dl_sim dl_comport dl_events dl_platform)
