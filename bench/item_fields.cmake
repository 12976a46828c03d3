# The item reader over GetItem answers of 2 000 and 8 000 columns beside
# python3's xml.etree doing the same matching.
add_executable(bench_item_fields ${CMAKE_CURRENT_LIST_DIR}/bench_item_fields.cpp)
target_link_libraries(bench_item_fields PRIVATE kvdocuments kvprotocol kvhost benchmark::benchmark)
