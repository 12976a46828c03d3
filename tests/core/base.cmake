# Suites of the core runtime's foundation: memory, system layer, UTF-8,
# buffers and the system character map.
set(_kvbase ${CMAKE_CURRENT_LIST_DIR})

kv_add_gtest(core_memory SOURCES ${_kvbase}/test_memory.cpp LIBS kvcore)
kv_add_gtest(core_system SOURCES ${_kvbase}/test_system.cpp LIBS kvcore)
kv_add_gtest(core_utf8 SOURCES ${_kvbase}/test_utf8.cpp LIBS kvcore)
kv_add_gtest(core_buffer SOURCES ${_kvbase}/test_buffer.cpp LIBS kvcore)
kv_add_gtest(core_charmap SOURCES ${_kvbase}/test_charmap.cpp LIBS kvcore)

# The allocator header of CKV_AllocObject must survive an optimised build in
# which operator new and the constructor are inlined into each other: this
# target compiles the memory manager itself into the test at -O2.
kv_add_gtest(core_memory_o2 SOURCES ${_kvbase}/test_memory_o2.cpp
             ${PROJECT_SOURCE_DIR}/core/kv_memory.cpp)
target_include_directories(core_memory_o2 PRIVATE ${PROJECT_SOURCE_DIR}/core)
target_compile_options(core_memory_o2 PRIVATE -O2 -flto=auto)
target_link_options(core_memory_o2 PRIVATE -O2 -flto=auto)
find_package(Threads REQUIRED)
target_link_libraries(core_memory_o2 PRIVATE Threads::Threads)
