# The apache2 helper (tests/support/ApacheServer.h) with curl: PUT and PROPFIND,
# plain and over HTTPS, with Basic and Digest.
kv_add_gtest(servers_apache
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_apache_server.cpp
  LIBS Qt5::Core Qt5::Network)
