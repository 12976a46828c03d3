# CKV_ByteString beside std::string and QByteArray: copy, append and find.
add_executable(bench_strings ${CMAKE_CURRENT_LIST_DIR}/bench_strings.cpp)
target_link_libraries(bench_strings PRIVATE kvcore Qt5::Core benchmark::benchmark)
