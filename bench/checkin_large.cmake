# The check-in road of a changed 100 MB document (its properties with a GetItem
# answer of about 134 MB of base64, the filter, the dialog, the host's save and
# its PUT, CheckInFile) from the SharePoint stand-in, beside curl -T of the file
# plus curl of the GetItem answer; wall time and the peak resident size.
add_executable(bench_checkin_large ${CMAKE_CURRENT_LIST_DIR}/bench_checkin_large.cpp)
target_link_libraries(bench_checkin_large PRIVATE kvdocuments kvprotocol kvframe kvhost
                      kvtest_support benchmark::benchmark)
