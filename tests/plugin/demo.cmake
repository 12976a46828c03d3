# scripts/demo-plugin on the test build's binaries, without pauses: it must end
# by itself with 0, the document checked in on the stand-in as version 2.0.
add_test(NAME plugin_demo
  COMMAND ${KV_RUN_ISOLATED} ${CMAKE_COMMAND} -E env
    KV_DEMO_HOST_BIN=$<TARGET_FILE:reader-host> KV_DEMO_PLUGIN=$<TARGET_FILE:tarnwick>
    KV_DEMO_PAUSE_MS=0
    ${PROJECT_SOURCE_DIR}/scripts/demo-plugin)
set_tests_properties(plugin_demo PROPERTIES TIMEOUT 900)
