# The plain-http sign-in on a user's road through reader-host with the built
# plug-in: one dialog per scheme from the list to the check-in, and for adding
# a place.
kv_add_gtest(plugin_signin_plain_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_signin_plain_host.cpp
          ${CMAKE_CURRENT_LIST_DIR}/reader_host_run.h
  LIBS kvdocuments kvprotocol kvhost Qt5::Network
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
target_include_directories(plugin_signin_plain_host PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(plugin_signin_plain_host tarnwick reader-host)
target_compile_definitions(plugin_signin_plain_host PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:tarnwick>" KV_READER_HOST="$<TARGET_FILE:reader-host>")
