# The SharePoint stand-in (tests/servers/sharepoint_service.py) checked with curl and
# openssl s_client, and its MD4 against the RFC's vectors and openssl.
kv_add_gtest(servers_sharepoint
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sharepoint_service.cpp
  LIBS Qt5::Core Qt5::Network)
add_test(NAME servers_sharepoint_md4
  COMMAND ${KV_RUN_ISOLATED} ${KV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/test_sharepoint_md4.py)
set_tests_properties(servers_sharepoint_md4 PROPERTIES TIMEOUT 120)
