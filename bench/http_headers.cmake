# An answer of 44 000 short header lines read by the plain-http client,
# beside curl reading the same answer from the same loopback server.
add_executable(bench_http_headers ${CMAKE_CURRENT_LIST_DIR}/bench_http_headers.cpp)
target_link_libraries(bench_http_headers PRIVATE kvprotocol Qt5::Network Threads::Threads
                      benchmark::benchmark)
