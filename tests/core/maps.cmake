# The hash maps and the compact maps.
kv_add_gtest(core_map SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_map.cpp LIBS kvcore)
kv_add_gtest(core_cmap SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cmap.cpp LIBS kvcore)
