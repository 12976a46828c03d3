# Code pages and text encoding: the built-in tables against python3's codecs
# (codepage_oracle.py, run once per binary) and glibc's iconv(3).
kv_add_gtest(core_codepage SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_codepage.cpp
             ${CMAKE_CURRENT_LIST_DIR}/test_encoding.cpp LIBS kvcore)
