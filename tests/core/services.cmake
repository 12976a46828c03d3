# Numbers, URL encoding, random numbers, GUIDs, Base64, rectangles and matrices.
set(_kvsvc ${CMAKE_CURRENT_LIST_DIR})
kv_add_gtest(core_number SOURCES ${_kvsvc}/test_number.cpp LIBS kvcore)
kv_add_gtest(core_url SOURCES ${_kvsvc}/test_url.cpp LIBS kvcore)
kv_add_gtest(core_random SOURCES ${_kvsvc}/test_random.cpp LIBS kvcore)
kv_add_gtest(core_base64 SOURCES ${_kvsvc}/test_base64.cpp LIBS kvcore)
kv_add_gtest(core_rect SOURCES ${_kvsvc}/test_rect.cpp LIBS kvcore)
# QTransform serves as the reference for the affine matrix (core itself knows no Qt).
kv_add_gtest(core_matrix SOURCES ${_kvsvc}/test_matrix.cpp LIBS kvcore Qt5::Gui)
