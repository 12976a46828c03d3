# The bytes a plain-http save puts on the wire, after a pause longer than the
# server's keep-alive, against the stand-in and a loopback apache2, beside curl -T.
add_executable(bench_save_bytes ${CMAKE_CURRENT_LIST_DIR}/bench_save_bytes.cpp)
target_link_libraries(bench_save_bytes PRIVATE kvprotocol kvhost kvtest_support Qt5::Network)
