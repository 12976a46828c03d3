# The preference page over the host stand-in's preferences dialog and settings.
if(TARGET kvdocuments AND TARGET kvhost)
  file(GLOB _prefpage_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_prefpage_*.cpp)
  kv_add_gtest(plugin_prefpage
    SOURCES ${_prefpage_tests} ${CMAKE_CURRENT_LIST_DIR}/frame_test_util.h
    LIBS kvdocuments kvframe kvhost
    ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:fast_unwind_on_malloc=0")
endif()
