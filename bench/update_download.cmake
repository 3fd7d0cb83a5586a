# Memory of the update engine's download of an endless body announced as
# 999999999999999 bytes, beside curl: scripts/build bench, then
# build/bench/bin/bench_update_download (needs python3, openssl and curl).
# The test probe lets the engine take download URLs on loopback.
add_executable(bench_update_download bench_update_download.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/sen_test_probe.cpp)
target_link_libraries(bench_update_download PRIVATE shared_update test_support)
zorvan_warnings(bench_update_download)
