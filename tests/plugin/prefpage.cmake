# The preference page over the host stand-in's preferences dialog and settings,
# and in reader-host with the built plug-in.
kv_add_gtest(plugin_prefpage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prefpage_page.cpp ${CMAKE_CURRENT_LIST_DIR}/test_prefroad.cpp
          ${CMAKE_CURRENT_LIST_DIR}/frame_test_util.h
  LIBS kvdocuments kvframe kvhost
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
add_dependencies(plugin_prefpage tarnwick reader-host)
target_compile_definitions(plugin_prefpage PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
