# The download and install window: packages made by tests/fixtures/make_kzip.py,
# served over HTTPS by the add-on service stand-in, installers seen by the
# recording desktop opener.
# Qt's offscreen platform leaves its screen objects behind at exit; full
# stacks let the suppression file recognise them.
set(_dlgdownload_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
kv_add_gtest(updater_dlgdownload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_download_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_download_install.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_download_support.h
  LIBS updater_lib Qt5::Test
  ENV ${_dlgdownload_env})
