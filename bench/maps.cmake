# CKV_MapPtrToPtr and CKV_MapByteStringToPtr beside std::unordered_map.
add_executable(bench_maps ${CMAKE_CURRENT_LIST_DIR}/bench_maps.cpp)
target_link_libraries(bench_maps PRIVATE kvcore benchmark::benchmark)
