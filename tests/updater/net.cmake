# The downloader, the add-on query, the update-check and message dialogs and the
# reply and module selection, against the add-on service stand-in
# (tests/servers/addon_service.py) on 127.0.0.1.
# Qt's offscreen platform leaves its screen objects behind at exit; full
# stacks let the suppression file recognise them.
set(_net_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
kv_add_gtest(updater_download
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_net_download.cpp
  LIBS updater_lib Qt5::Test
  ENV ${_net_env})
kv_add_gtest(updater_query
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_net_query.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_net_support.h
  LIBS updater_lib Qt5::Test
  ENV ${_net_env})
kv_add_gtest(updater_modules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_net_modules.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_net_support.h
  LIBS updater_lib Qt5::Test
  ENV ${_net_env})
kv_add_gtest(updater_dialogs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_net_dialogs.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_net_support.h
  LIBS updater_lib Qt5::Test
  ENV ${_net_env})
