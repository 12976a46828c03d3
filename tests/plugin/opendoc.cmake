# The open-document records, their local copies in the private cache directory
# and the list, under the host stand-in and against the SharePoint stand-in.
file(GLOB _opendoc_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_opendoc_*.cpp)
kv_add_gtest(plugin_opendoc
  SOURCES ${_opendoc_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvdocuments kvprotocol kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_opendoc PRIVATE ${CMAKE_CURRENT_LIST_DIR})
