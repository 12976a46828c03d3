# The properties of a 100 MB document (a GetItem answer of about 134 MB of
# base64) from the SharePoint stand-in: CGetListItemsCmd_PropValues beside curl
# piping the same answer into python3's xml.etree, and the peak resident size.
add_executable(bench_properties_large ${CMAKE_CURRENT_LIST_DIR}/bench_properties_large.cpp)
target_link_libraries(bench_properties_large PRIVATE kvdocuments kvprotocol kvhost
                      kvtest_support benchmark::benchmark)
