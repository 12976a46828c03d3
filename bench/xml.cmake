# Parsing a 2 MB document (generated, and shared-mime-info's freedesktop.org.xml)
# beside expat building a comparable tree, libxml2's xmlReadMemory and pugixml.
# Then the time ratio for doubled input of the constructs whose cost must grow
# linearly (references, distinct and colliding attributes, siblings), beside expat.
find_package(EXPAT)
find_package(LibXml2)
find_package(pugixml)
if(EXPAT_FOUND AND LibXml2_FOUND AND pugixml_FOUND)
  add_executable(bench_xml ${CMAKE_CURRENT_LIST_DIR}/bench_xml.cpp)
  target_link_libraries(bench_xml PRIVATE kvcore EXPAT::EXPAT LibXml2::LibXml2 pugixml::pugixml
                        benchmark::benchmark)
endif()
