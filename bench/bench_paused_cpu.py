#!/usr/bin/env python3
"""CPU of the release player paused on a movie, beside mpv paused on the same
movie under the same X server and sound server, in the same run.

Each player is started on the movie, left to play for a moment, paused (the
space key to our window; mpv is started paused; our player is also measured
playing, for scale), left to settle, and then its
user and system time over WINDOW seconds is read from /proc/PID/stat: the
share of one core the whole process (every thread) takes while nothing
happens on screen.

Run under scripts/with-services (an X server and a sound server):
  scripts/with-services bench/bench_paused_cpu.py build/release/bin/zorvan MOVIE [WINDOW]
MOVIE is e.g. the benchmark movie build/bench/bench-data/movie_600s_1280x720.avi
that scripts/build bench and bench_reader make.
"""

import os
import shutil
import subprocess
import sys
import time

from x11_probe import cpu_seconds, stop_process, window_of



def paused_share(argv, pause_key, window_s):
    """% of one core over `window_s`, after `pause_key` (None: no key)."""
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = window_of(process.pid)
        if window is None:
            raise RuntimeError(f"{argv[0]} showed no window")
        time.sleep(3)  # opening, the first pictures
        if pause_key:
            # Keys sent to a window that has no focus are not taken.
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
            subprocess.run(["xdotool", "key", pause_key], check=True)
        time.sleep(2)  # the pause settles
        start_cpu, start = cpu_seconds(process.pid), time.monotonic()
        time.sleep(window_s)
        used, elapsed = cpu_seconds(process.pid) - start_cpu, time.monotonic() - start
        return 100.0 * used / elapsed
    finally:
        stop_process(process)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    player, movie = sys.argv[1], sys.argv[2]
    window_s = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    if "DISPLAY" not in os.environ or shutil.which("xdotool") is None:
        print("bench: needs an X server (scripts/with-services) and xdotool", file=sys.stderr)
        return 2
    ours_playing = paused_share([player, movie], None, window_s)
    ours = paused_share([player, movie], "space", window_s)
    mpv = paused_share(["mpv", "--no-config", "--pause", "--vo=x11", "--ao=pulse", movie], None, window_s)
    print(f"paused, CPU over {window_s:.0f} s (% of one core, whole process):")
    print(f"  ours {ours:6.2f} %   (playing, for scale: {ours_playing:.2f} %)")
    print(f"  mpv  {mpv:6.2f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
