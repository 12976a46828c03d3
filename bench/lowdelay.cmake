# The low-delay switch: its cost beside many connections of other processes
# (and beside the machine-wide socket list it read before), and POSTs to a
# server that acknowledges late, through the engine, Qt alone and curl.
add_executable(bench_lowdelay ${CMAKE_CURRENT_LIST_DIR}/bench_lowdelay.cpp)
target_link_libraries(bench_lowdelay PRIVATE kvprotocol kvhost kvtest_support Qt5::Network
                      Threads::Threads)
