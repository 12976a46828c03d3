# The password store: the in-memory double, and the Secret Service store under a
# private keyring (dbus-run-session, gnome-keyring-daemon, secret-tool).
kv_add_gtest(platform_credentials
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_credential_store.cpp
  LIBS kvdesktop Qt5::Core)
