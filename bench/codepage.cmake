# The code page conversions beside glibc's iconv(3) on the same text.
add_executable(bench_codepage ${CMAKE_CURRENT_LIST_DIR}/bench_codepage.cpp)
target_link_libraries(bench_codepage PRIVATE kvcore benchmark::benchmark)
