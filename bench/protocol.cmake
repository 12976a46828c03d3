# The request engine beside curl against a loopback apache2 over HTTPS: 1000
# sequential HEAD requests, and a large GET and PUT with peak resident size.
add_executable(bench_protocol ${CMAKE_CURRENT_LIST_DIR}/bench_protocol.cpp)
set_target_properties(bench_protocol PROPERTIES AUTOMOC ON)
target_link_libraries(bench_protocol PRIVATE kvprotocol kvhost kvtest_support Qt5::Network)
