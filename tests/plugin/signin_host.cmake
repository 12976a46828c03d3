# The web sign-in through reader-host with the built plug-in: this binary
# starts the Xvfb, the engine's flags and the NSS database that reader-host
# inherits; the engine's own allocations stay out of both leak reports.
kv_add_gtest(plugin_signin_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_signin_host.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websignin_test_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websignin_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/browse_road_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvwebsignin kvhost Qt5::Network
  TIMEOUT 900
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0"
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/websignin_lsan.supp:print_suppressions=0")
target_include_directories(plugin_signin_host PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(plugin_signin_host tarnwick reader-host)
target_compile_definitions(plugin_signin_host PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
