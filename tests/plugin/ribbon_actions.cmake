# The ribbon's four document actions and their tool buttons, in-process under
# the host stand-in against the SharePoint stand-in: the enable rules, each
# action's road, the close and reopen of an updated copy, and the refusal
# while a workflow runs.
file(GLOB _ribbon_actions_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_ribbon_actions*.cpp)
kv_add_gtest(plugin_ribbon_actions
  SOURCES ${_ribbon_actions_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
          ${CMAKE_CURRENT_LIST_DIR}/documents_dialogs_util.h ${CMAKE_CURRENT_LIST_DIR}/propdlg_test_util.h
  LIBS kvdocuments kvprotocol kvhost Qt5::Network Qt5::Test
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_ribbon_actions PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(plugin_ribbon_actions tarnwick reader-host)
target_compile_definitions(plugin_ribbon_actions PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
