# reader-host with the built plug-in: the entry protocol, a script of steps and
# the journal, on the offscreen platform and once under Xvfb.
set(_road_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
kv_add_gtest(plugin_road
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_road_reader_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_road_frame_ui.cpp
  LIBS Qt5::Core
  ENV ${_road_env})
add_dependencies(plugin_road tarnwick reader-host)
target_compile_definitions(plugin_road PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
target_compile_definitions(plugin_road PRIVATE KV_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
