# The shared test helpers themselves: the waits, the fixed-port check, what counts
# in reader-host's output, and the environment run-isolated gives a test.
set(_support_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_support_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_support_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_support_hostrun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_support_isolation.cpp)
kv_add_gtest(support_helpers SOURCES ${_support_tests} LIBS Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_compile_definitions(support_helpers PRIVATE KV_RUN_ISOLATED="${KV_RUN_ISOLATED}")
if(TARGET reader-host AND TARGET tarnwick)
  add_dependencies(support_helpers tarnwick reader-host)
  target_compile_definitions(support_helpers PRIVATE
    KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
endif()
