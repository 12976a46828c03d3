# The host stand-in on its own: tables and lookup, records, host objects,
# settings, documents, message boxes and progress.
set(_host_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
kv_add_gtest(platform_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_host_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/test_host_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_xml_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_xml_trees.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_settings_index.cpp
  LIBS kvhost
  ENV ${_host_env})

# reader-host running a small plug-in that makes one mistake on purpose
# (tests/platform/faulty): each mistake is a named fault and a failed run.
add_library(faulty_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/faulty/faulty_plugin.cpp)
set_target_properties(faulty_plugin PROPERTIES AUTOMOC ON)
target_link_libraries(faulty_plugin PRIVATE kvhostapi Qt5::Widgets)
kv_add_gtest(platform_reader_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_reader_host_faults.cpp
  ENV ${_host_env})
add_dependencies(platform_reader_host reader-host faulty_plugin)
target_compile_definitions(platform_reader_host PRIVATE
  KV_READER_HOST="$<TARGET_FILE:reader-host>" KV_FAULTY_PLUGIN="$<TARGET_FILE:faulty_plugin>")
