# Memory streams, the file cache, mapped files, archives, bit streams and buffer archives.
set(_kvst ${CMAKE_CURRENT_LIST_DIR})
kv_add_gtest(core_memstream SOURCES ${_kvst}/test_memstream.cpp LIBS kvcore)
kv_add_gtest(core_filecache SOURCES ${_kvst}/test_filecache.cpp LIBS kvcore)
# mmap_startup.cpp comes first: its static constructor maps a file before the
# library's objects are initialised.
kv_add_gtest(core_mmapfile SOURCES ${_kvst}/mmap_startup.cpp ${_kvst}/test_mmapfile.cpp
             LIBS kvcore)
target_compile_definitions(core_mmapfile PRIVATE KV_CORE_LIBRARY="$<TARGET_FILE:kvcore>")
kv_add_gtest(core_archive SOURCES ${_kvst}/test_archive.cpp LIBS kvcore)
kv_add_gtest(core_bufferarchive SOURCES ${_kvst}/test_bufferarchive.cpp LIBS kvcore)
