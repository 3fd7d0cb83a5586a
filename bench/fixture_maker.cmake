# The movie fixture maker's time beside the ffmpeg tool alone:
# scripts/build bench, then build/bench/bin/bench_fixture_maker [--long].
configure_file(bench_fixture_maker.py ${ZORVAN_BIN_DIR}/bench_fixture_maker @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
