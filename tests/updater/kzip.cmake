# Package container reader, and the component-found dialog with the desktop opener.
kv_add_gtest(updater_kzip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_kzip_crc.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_kzip_unzip.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_kzip_support.h
  LIBS updater_lib Qt5::Test)
kv_add_gtest(updater_component
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_component_dialog.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_component_desktop.cpp
  LIBS updater_lib Qt5::Test)
