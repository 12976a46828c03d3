# Saving the active document as a new SharePoint document: the command in
# process against the SharePoint stand-in, and the Save As road in reader-host
# with the built plug-in.
file(GLOB _savenew_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_savenew*.cpp)
kv_add_gtest(plugin_savenew
  SOURCES ${_savenew_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/documents_dialogs_util.h
  LIBS kvdocuments kvprotocol kvhost Qt5::Network Qt5::Test
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_savenew PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(plugin_savenew tarnwick reader-host)
target_compile_definitions(plugin_savenew PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
