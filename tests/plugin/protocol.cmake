# The protocol client linked with the host stand-in: handler chain, URL model,
# composition read off the wire, the request engine against the SharePoint
# stand-in, authentication and the credential dialogs.
file(GLOB _protocol_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_protocol_*.cpp)
kv_add_gtest(plugin_protocol
  SOURCES ${_protocol_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvprotocol kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_protocol PRIVATE ${CMAKE_CURRENT_LIST_DIR})
