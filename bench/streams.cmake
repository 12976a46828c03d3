# Memory streams beside std::vector; mapped-file reads beside pread(2).
add_executable(bench_memstream ${CMAKE_CURRENT_LIST_DIR}/bench_memstream.cpp)
target_link_libraries(bench_memstream PRIVATE kvcore benchmark::benchmark)
add_executable(bench_mmap ${CMAKE_CURRENT_LIST_DIR}/bench_mmap.cpp)
target_link_libraries(bench_mmap PRIVATE kvcore benchmark::benchmark)
