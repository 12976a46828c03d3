# The open road for a 100 MB document from the SharePoint stand-in (the
# open-document command: probe, download into the private copy, HEAD, list
# versioning, record) beside `curl -o` of the same URL; wall time and the
# peak resident growth of one open.
add_executable(bench_open_large ${CMAKE_CURRENT_LIST_DIR}/bench_open_large.cpp)
target_link_libraries(bench_open_large PRIVATE kvdocuments kvprotocol kvhost kvtest_support
                      benchmark::benchmark)
