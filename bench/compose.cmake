# Composing a 20 MiB document to a string and to a file beside pugixml's save.
find_package(pugixml)
if(pugixml_FOUND)
  add_executable(bench_compose ${CMAKE_CURRENT_LIST_DIR}/bench_compose.cpp)
  target_link_libraries(bench_compose PRIVATE kvcore pugixml::pugixml benchmark::benchmark)
endif()
