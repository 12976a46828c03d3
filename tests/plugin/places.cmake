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
