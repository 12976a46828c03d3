# The check-in command and its dialog launchers against the SharePoint
# stand-in, under the host stand-in with the document events' save handlers; the
# stand-in's check-ins seen through curl.
file(GLOB _checkin_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_checkin_*.cpp)
kv_add_gtest(plugin_checkin
  SOURCES ${_checkin_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/documents_dialogs_util.h ${CMAKE_CURRENT_LIST_DIR}/propdlg_test_util.h
  LIBS kvdocuments kvprotocol kvhost Qt5::Network Qt5::Test
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_checkin PRIVATE ${CMAKE_CURRENT_LIST_DIR})
