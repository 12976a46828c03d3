# A large HTTPS download from the loopback add-on service stand-in with
# QHttpDownLoadS beside `curl -o` from the same server: wall time and peak RSS.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/bench_download.cpp)
target_link_libraries(bench_download PRIVATE updater_lib benchmark::benchmark)
target_compile_definitions(bench_download PRIVATE
  KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_PYTHON3="${KV_PYTHON3}")
