# Code pages and text encoding: the built-in tables against python3's codecs
# (codepage_oracle.py, run once per binary) and glibc's iconv(3).
kv_add_gtest(core_codepage SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_codepage.cpp
             ${CMAKE_CURRENT_LIST_DIR}/test_encoding.cpp LIBS kvcore)

# Hundreds of millions of characters: the conversions compiled at -O2 into
# the test, so that the walk takes a second and not a minute.
kv_add_gtest(core_codepage_limits SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_encoding_limits.cpp
             ${PROJECT_SOURCE_DIR}/core/kv_encoding.cpp LIBS kvcore)
target_compile_options(core_codepage_limits PRIVATE -O2)
