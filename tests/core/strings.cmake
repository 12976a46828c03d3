# The byte and wide strings and their formatting; strings_oracle.py computes
# the expected results with Python at test time.
kv_add_gtest(core_bytestring SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_bytestring.cpp LIBS kvcore)
kv_add_gtest(core_widestring SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_widestring.cpp LIBS kvcore)
kv_add_gtest(core_format SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_format.cpp LIBS kvcore)
