# The document properties model and the commands that fill and write it, under
# the host stand-in and against the SharePoint stand-in.
file(GLOB _properties_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_properties_*.cpp)
kv_add_gtest(plugin_properties
  SOURCES ${_properties_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvdocuments kvprotocol kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_properties PRIVATE ${CMAKE_CURRENT_LIST_DIR})
