# Unpacking a large package beside xz decoding the same stream and writing the files.
add_executable(bench_kzip ${CMAKE_CURRENT_LIST_DIR}/bench_kzip.cpp)
target_link_libraries(bench_kzip PRIVATE updater_lib benchmark::benchmark)
target_compile_definitions(bench_kzip PRIVATE
  KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_PYTHON3="${KV_PYTHON3}")
