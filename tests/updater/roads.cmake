# The whole update run in process: its three roads against the add-on service
# stand-in over HTTPS, with the real windows, dialogs answered by the test helper
# and installers seen by the recording desktop opener.
# Qt's offscreen platform leaves its screen objects behind at exit; full
# stacks let the suppression file recognise them.
set(_roads_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
# The run starts the listener on 127.0.0.1:8999.
kv_add_gtest(updater_roads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_roads_run.cpp
  LIBS updater_lib Qt5::Test
  RESOURCE_LOCK port8999
  ENV ${_roads_env})

# Two sessions of one user at once: each a process of its own (session_child, the
# program's own start with every dialog answered), against one stand-in.
add_executable(updater_session_child ${CMAKE_CURRENT_LIST_DIR}/session_child.cpp)
set_target_properties(updater_session_child PROPERTIES AUTOMOC ON)
target_link_libraries(updater_session_child PRIVATE updater_lib)
kv_add_gtest(updater_sessions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_roads_sessions.cpp
  LIBS updater_lib Qt5::Test
  RESOURCE_LOCK port8999
  ENV ${_roads_env})
add_dependencies(updater_sessions updater_session_child updater)
target_compile_definitions(updater_sessions PRIVATE
  KV_SESSION_CHILD="$<TARGET_FILE:updater_session_child>" KV_UPDATER_BIN="$<TARGET_FILE:updater>")
