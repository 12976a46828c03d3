# CPU per GiB of a plain-http download through the plug-in's own client,
# beside Qt's network layer and curl, from a loopback server that sends a
# file in the page cache with sendfile(2).
add_executable(bench_plain_download ${CMAKE_CURRENT_LIST_DIR}/bench_plain_download.cpp)
target_link_libraries(bench_plain_download PRIVATE kvprotocol Qt5::Network)
