# Contexts and try frames, threads and locks, time, files and the XML composer.
set(_kvrt ${CMAKE_CURRENT_LIST_DIR})

kv_add_gtest(core_context SOURCES ${_kvrt}/test_context.cpp LIBS kvcore)
kv_add_gtest(core_thread SOURCES ${_kvrt}/test_thread.cpp LIBS kvcore)
kv_add_gtest(core_time SOURCES ${_kvrt}/test_time.cpp LIBS kvcore)
kv_add_gtest(core_file SOURCES ${_kvrt}/test_file.cpp LIBS kvcore)
kv_add_gtest(core_xml_compose SOURCES ${_kvrt}/test_xml_compose.cpp LIBS kvcore)
