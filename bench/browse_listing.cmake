# Entering a 5000-entry folder in the browse window (request to filled table)
# beside curl -X PROPFIND plus a bare QTableWidget fill of the same texts.
add_executable(bench_browse_listing ${CMAKE_CURRENT_LIST_DIR}/bench_browse_listing.cpp)
target_link_libraries(bench_browse_listing PRIVATE kvdocuments kvprotocol kvframe kvhost
                      kvtest_support benchmark::benchmark)
