# The host stand-in on its own: tables and lookup, records, host objects,
# settings, documents, message boxes and progress.
set(_host_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
kv_add_gtest(platform_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_host_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/test_host_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_xml_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_xml_trees.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_settings_index.cpp
  LIBS kvhost
  ENV ${_host_env})
