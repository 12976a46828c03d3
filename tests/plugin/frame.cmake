# The plug-in's frame linked with the host stand-in: entry protocol, host
# calls, wrappers, utilities, message boxes, progress and small widgets.
set(_frame_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
file(GLOB _frame_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_frame_*.cpp)
kv_add_gtest(plugin_frame
  SOURCES ${_frame_tests} ${CMAKE_CURRENT_LIST_DIR}/frame_test_util.h
  LIBS kvframe kvhost
  ENV ${_frame_env})
add_dependencies(plugin_frame tarnwick)
target_compile_definitions(plugin_frame PRIVATE KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>")
