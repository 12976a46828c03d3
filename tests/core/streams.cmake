# Memory streams, the file cache, mapped files, archives, bit streams and buffer archives.
set(_kvst ${CMAKE_CURRENT_LIST_DIR})
kv_add_gtest(core_memstream SOURCES ${_kvst}/test_memstream.cpp LIBS kvcore)
kv_add_gtest(core_filecache SOURCES ${_kvst}/test_filecache.cpp LIBS kvcore)
kv_add_gtest(core_mmapfile SOURCES ${_kvst}/test_mmapfile.cpp LIBS kvcore)
kv_add_gtest(core_archive SOURCES ${_kvst}/test_archive.cpp LIBS kvcore)
kv_add_gtest(core_bufferarchive SOURCES ${_kvst}/test_bufferarchive.cpp LIBS kvcore)
