# The browse road through reader-host (the built plug-in in the host stand-in)
# against the SharePoint stand-in, and sites registered by the test process as
# the Open places of a reader-host started afterwards.
file(GLOB _browse_road_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_browse_road*.cpp)
kv_add_gtest(plugin_browse_road
  SOURCES ${_browse_road_tests} ${CMAKE_CURRENT_LIST_DIR}/browse_road_util.h
  ${CMAKE_CURRENT_LIST_DIR}/frame_test_util.h
  LIBS kvdocuments kvframe kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
add_dependencies(plugin_browse_road tarnwick reader-host)
target_include_directories(plugin_browse_road PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(plugin_browse_road PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
