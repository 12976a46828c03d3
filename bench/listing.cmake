# A 500- and 5000-entry WebDAV listing from the SharePoint stand-in: CPropfindCmd
# with GetDirectoryInfo beside curl -X PROPFIND plus libxml2, and the 5000/500 ratio.
find_package(LibXml2)
if(LibXml2_FOUND)
  add_executable(bench_listing ${CMAKE_CURRENT_LIST_DIR}/bench_listing.cpp)
  target_link_libraries(bench_listing PRIVATE kvprotocol kvhost kvtest_support LibXml2::LibXml2
                        benchmark::benchmark)
endif()
