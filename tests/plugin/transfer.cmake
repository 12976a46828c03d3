# Download, upload, check-out and undo commands against the SharePoint
# stand-in and a real WebDAV server (apache2 with mod_dav), curl as the peer.
file(GLOB _transfer_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_transfer_*.cpp)
kv_add_gtest(plugin_transfer
  SOURCES ${_transfer_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvdocuments kvprotocol kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_transfer PRIVATE ${CMAKE_CURRENT_LIST_DIR})
