# The web sign-in on a real web view: each binary starts its own Xvfb (the
# offscreen platform cannot run the web engine) and makes its application with
# shared GL contexts; the engine's own allocations stay out of the leak report.
set(_websignin_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/websignin_lsan.supp:print_suppressions=0")
kv_add_gtest(plugin_websignin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_websignin_rules.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_websignin_seam.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_websignin_view.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websignin_test_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websignin_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvwebsignin kvhost Qt5::Network
  TIMEOUT 900
  ENV ${_websignin_env})
target_include_directories(plugin_websignin PRIVATE ${CMAKE_CURRENT_LIST_DIR})
kv_add_gtest(plugin_signin_road
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_signin_road.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websignin_test_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/websignin_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.h
          ${CMAKE_CURRENT_LIST_DIR}/protocol_test_util.cpp
  LIBS kvwebsignin kvhost Qt5::Network
  TIMEOUT 900
  ENV ${_websignin_env})
target_include_directories(plugin_signin_road PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(plugin_signin_road PRIVATE
  KV_WITH_KEYRING="${PROJECT_SOURCE_DIR}/tests/support/with-keyring")
