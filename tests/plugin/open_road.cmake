# The open road: the browse window's double-click through the open-document
# command, recent files and the open prompt's launcher, in-process against
# the SharePoint stand-in, and once in reader-host with the built plug-in.
file(GLOB _open_road_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_open_road_*.cpp)
kv_add_gtest(plugin_open_road
  SOURCES ${_open_road_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvdocuments kvprotocol kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_open_road PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(plugin_open_road tarnwick reader-host)
target_compile_definitions(plugin_open_road PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
