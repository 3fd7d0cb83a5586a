#!/usr/bin/env python3
"""Time the movie fixture maker takes beside the ffmpeg tool alone.

  scripts/build bench
  build/bench/bin/bench_fixture_maker [--long]

For each size it runs `fixture_maker.py plain-avi` (ffmpeg's own encode, the
reference) and `fixture_maker.py make` (the same encode plus the rewrite into
our layout), three times each, and prints the best wall times and their
ratio. --long adds the 600 s 1280x720 movie used by other benchmarks.
"""

import os
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = "@PROJECT_SOURCE_DIR@"
MAKER = os.path.join(SOURCE_DIR, "tools", "fixture_maker.py")


def best_of(runs, args):
    best = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([sys.executable, MAKER, *args], check=True)
        elapsed = time.monotonic() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    cases = [("4 s 320x240", ["--seconds", "4", "--size", "320x240"], 3),
             ("60 s 640x360", ["--seconds", "60", "--size", "640x360"], 3)]
    if "--long" in sys.argv[1:]:
        cases.append(("600 s 1280x720", ["--seconds", "600", "--size", "1280x720"], 1))
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "movie.kqn")
        for name, options, runs in cases:
            plain = best_of(runs, ["plain-avi", out, *options])
            made = best_of(runs, ["make", out, *options])
            size = os.path.getsize(out)
            print(f"{name}: make {made:.2f} s, ffmpeg alone {plain:.2f} s, ratio {made / plain:.2f} "
                  f"({size / 1e6:.1f} MB, best of {runs})")


if __name__ == "__main__":
    main()
