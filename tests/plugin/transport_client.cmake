# The plain-http client alone: raw answers of tests/servers/raw_http.py read
# through CPlainHttpTransport, a table of framings.
kv_add_gtest(plugin_transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_transport_framing.cpp
  LIBS kvprotocol Qt5::Network)
