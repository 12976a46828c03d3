# The add-a-place workflow, its launchers and the Save As action: in process over
# the host stand-in, and the whole road in reader-host against the SharePoint
# stand-in over https.
file(GLOB _places_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_places_*.cpp)
kv_add_gtest(plugin_places
  SOURCES ${_places_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvdocuments kvprotocol kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_places PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(plugin_places tarnwick reader-host)
target_compile_definitions(plugin_places PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")

# The resolver's calls of a reader-host run, logged by a preloaded library.
add_library(kv_lookup_log MODULE ${CMAKE_CURRENT_LIST_DIR}/lookup_log.c)
target_compile_options(kv_lookup_log PRIVATE -fno-sanitize=all)
target_link_options(kv_lookup_log PRIVATE -fno-sanitize=all)
target_link_libraries(kv_lookup_log PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(plugin_places kv_lookup_log)
target_compile_definitions(plugin_places PRIVATE KV_LOOKUP_LOG_LIB="$<TARGET_FILE:kv_lookup_log>")
