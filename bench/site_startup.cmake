# PIInit with 200 and 400 registered sites of 20 recent and 5 pinned folders
# each, beside a loop of the same settings reads and place additions.
add_executable(bench_site_startup ${CMAKE_CURRENT_LIST_DIR}/bench_site_startup.cpp)
target_link_libraries(bench_site_startup PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,kvdocuments>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,kvprotocol>"
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,kvframe>" kvhost benchmark::benchmark)
set_property(TARGET bench_site_startup PROPERTY LINK_LIBRARY_OVERRIDE_kvframe WHOLE_ARCHIVE)
set_property(TARGET bench_site_startup PROPERTY LINK_LIBRARY_OVERRIDE_kvprotocol WHOLE_ARCHIVE)
