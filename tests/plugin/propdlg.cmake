# The document-properties dialog and the Edit dialog with its strategies, their
# launchers, and the whole road against the SharePoint stand-in.
file(GLOB _propdlg_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_propdlg*.cpp)
kv_add_gtest(plugin_propdlg
  SOURCES ${_propdlg_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/documents_dialogs_util.h ${CMAKE_CURRENT_LIST_DIR}/propdlg_test_util.h
  LIBS kvdocuments kvprotocol kvhost Qt5::Network Qt5::Test
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_propdlg PRIVATE ${CMAKE_CURRENT_LIST_DIR})
