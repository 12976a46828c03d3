# What an engine download holds in memory on a writer that keeps up and on
# writers held to a rate (a slow disk), over HTTPS from a loopback apache2;
# peak resident size of each run's own process, beside curl -o.
add_executable(bench_download_memory ${CMAKE_CURRENT_LIST_DIR}/bench_download_memory.cpp)
target_link_libraries(bench_download_memory PRIVATE kvprotocol kvhost kvtest_support Qt5::Network)
