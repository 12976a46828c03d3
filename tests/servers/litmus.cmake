# litmus's basic and props suites against the stand-in's WebDAV part (plain http).
kv_add_gtest(servers_litmus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sharepoint_litmus.cpp
  LIBS Qt5::Core Qt5::Network)
