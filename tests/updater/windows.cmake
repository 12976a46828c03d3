# The updater's windows: every one under the application's look, photographed
# offscreen (updater_look), and the download window's activation on a real X
# server, an Xvfb started by the test itself (updater_activation).
# Qt's offscreen platform leaves its screen objects behind at exit; full
# stacks let the suppression file recognise them.
set(_windows_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
kv_add_gtest(updater_look
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_windows_look.cpp
  LIBS updater_lib Qt5::Test
  ENV ${_windows_env})
kv_add_gtest(updater_activation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_download_activation.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_download_support.h
  LIBS updater_lib Qt5::Test
  ENV ${_windows_env})
