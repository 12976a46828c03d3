# The browse window and its directory list against the SharePoint stand-in,
# over the host stand-in.
file(GLOB _browse_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_browse_*.cpp)
list(FILTER _browse_tests EXCLUDE REGEX "test_browse_road[^/]*$")  # plugin_browse_road's
kv_add_gtest(plugin_browse
  SOURCES ${_browse_tests} ${CMAKE_CURRENT_LIST_DIR}/frame_test_util.h
  LIBS kvdocuments kvframe kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_browse PRIVATE ${CMAKE_CURRENT_LIST_DIR})
