# Arrays, the XML element tree and the XML parser. The parser is checked
# against python3's pyexpat (tests/fixtures/xml/oracle.py) over a corpus that
# tests/fixtures/xml/make_corpus.py writes at test time, and over XML files
# from shared-mime-info and iso-codes.
set(_kvxml ${CMAKE_CURRENT_LIST_DIR})

kv_add_gtest(core_array SOURCES ${_kvxml}/test_array.cpp LIBS kvcore)
# xml_startup_parse.cpp comes first: its static constructor parses before
# the library's objects are initialised.
kv_add_gtest(core_xml
  SOURCES ${_kvxml}/xml_startup_parse.cpp ${_kvxml}/test_xml_startup.cpp
  ${_kvxml}/test_xml_tree.cpp ${_kvxml}/test_xml_parser.cpp ${_kvxml}/test_xml_oracle.cpp
  ${_kvxml}/test_xml_stream.cpp
  LIBS kvcore)
