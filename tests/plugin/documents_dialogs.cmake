# The add-a-place dialog with its last-entered locations, and the check-out
# and check-in dialogs, run modally over the host stand-in.
file(GLOB _documents_dialogs_tests CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/test_documents_dialogs_*.cpp)
kv_add_gtest(plugin_documents_dialogs
  SOURCES ${_documents_dialogs_tests} ${CMAKE_CURRENT_LIST_DIR}/documents_dialogs_util.h
          ${CMAKE_CURRENT_LIST_DIR}/frame_test_util.h
  LIBS kvdocuments kvframe kvhost
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
