# The site registry, its iterator and the browse tracker over the host
# stand-in's settings store, with a clock the tests set.
file(GLOB _sites_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_sites_*.cpp)
kv_add_gtest(plugin_sites
  SOURCES ${_sites_tests} ${CMAKE_CURRENT_LIST_DIR}/frame_test_util.h
  LIBS kvdocuments kvframe kvhost
  ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
