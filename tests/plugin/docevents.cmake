# The document events through the frame's registered record, in-process under
# the host stand-in against the SharePoint stand-in, and one reader-host run of
# a checked-out document changed, saved and checked in on close.
file(GLOB _docevents_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_docevents*.cpp)
kv_add_gtest(plugin_docevents
  SOURCES ${_docevents_tests} ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvdocuments kvprotocol kvhost Qt5::Network Qt5::Test
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_docevents PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(plugin_docevents tarnwick reader-host)
target_compile_definitions(plugin_docevents PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
