# DownloadThread throughput and memory beside curl: scripts/build bench, then
# build/bench/bin/bench_download (needs python3, openssl and curl).
add_executable(bench_download bench_download.cpp)
target_link_libraries(bench_download PRIVATE common_download test_support)
zorvan_warnings(bench_download)
