add_executable(bench_emf bench_emf.cpp)
target_link_libraries(bench_emf PRIVATE dl_programmers dl_sim dl_comport dl_events dl_platform)
