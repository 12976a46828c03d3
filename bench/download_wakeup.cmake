# Many engine downloads side by side on Qt's own event dispatcher, against a
# loopback apache2 over HTTPS: none may sleep past its end.
add_executable(bench_download_wakeup ${CMAKE_CURRENT_LIST_DIR}/bench_download_wakeup.cpp)
target_link_libraries(bench_download_wakeup PRIVATE kvprotocol kvhost kvtest_support Qt5::Network)
