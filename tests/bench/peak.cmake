# The benchmarks' peak measurement (bench/bench_ratio.h) in a program that has
# another thread holding a lock at the moment of the measurement.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  find_package(Threads REQUIRED)
  add_executable(bench_peak_probe ${CMAKE_CURRENT_LIST_DIR}/bench_peak_probe.cpp)
  target_include_directories(bench_peak_probe PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_peak_probe PRIVATE benchmark::benchmark Threads::Threads)
  kv_add_gtest(bench_peak SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_bench_peak.cpp
               LIBS Qt5::Core)
  target_compile_definitions(bench_peak PRIVATE
    KV_PEAK_PROBE="$<TARGET_FILE:bench_peak_probe>")
  add_dependencies(bench_peak bench_peak_probe)
endif()
