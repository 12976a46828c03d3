# Start-up: the parameter string, settings, working directory and placement
# (updater_params), and the real updater program with its single instance,
# listener and translations (updater_startup).
# Qt's offscreen platform leaves its screen objects behind at exit; full
# stacks let the suppression file recognise them.
set(_startup_env
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")

kv_add_gtest(updater_params
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_startup_params.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_startup_settings.cpp
  LIBS updater_lib Qt5::Test
  ENV ${_startup_env})

kv_lrelease(_startup_qm ${PROJECT_SOURCE_DIR}/tests/fixtures/startup/lorvex_de.ts
            ${CMAKE_CURRENT_BINARY_DIR}/startup/lorvex_de-DE.qm)
add_custom_target(startup_fixture_qm DEPENDS ${_startup_qm})

# Every run of the real updater binds 127.0.0.1:8999.
kv_add_gtest(updater_startup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_startup_process.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_startup_languages.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_startup_support.h
  LIBS updater_lib Qt5::Test
  RESOURCE_LOCK port8999
  ENV ${_startup_env})
add_dependencies(updater_startup updater startup_fixture_qm)
target_compile_definitions(updater_startup PRIVATE
  KV_UPDATER_BIN="$<TARGET_FILE:updater>"
  KV_STARTUP_QM="${_startup_qm}"
  KV_QT_TRANSLATIONS="/usr/share/qt5/translations")

# flock refused (ENOLCK) or a name replaced at the lock, in the real updater.
add_library(kv_flock_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/flock_shim.c)
target_compile_options(kv_flock_shim PRIVATE -fno-sanitize=all)
target_link_options(kv_flock_shim PRIVATE -fno-sanitize=all)
target_link_libraries(kv_flock_shim PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(updater_startup kv_flock_shim)
target_compile_definitions(updater_startup PRIVATE KV_FLOCK_SHIM="$<TARGET_FILE:kv_flock_shim>")
