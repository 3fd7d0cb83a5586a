#!/usr/bin/env python3
"""Time from a key press to the picture's changes, watched on the screen, for
the release player paused on a movie, and for mpv's frame step on the same
movie under the same X server in the same run.

The window's pixels are grabbed by ffmpeg's x11grab at 100 frames a second
with wall-clock timestamps (framemd5 of each grab); a change is a grab whose
hash differs from the one before. For each press the times of every change
after it within 1.5 s are printed, in ms: a seek shows its preview picture
first and the exact frame last. The grab's period (10 ms) and the load of
the machine bound the precision.

Rows: ours, Right while paused (a frame step forward); ours, End while
paused (the last frame, preview first); mpv, "." while paused (its frame
step), for reference.

Run under scripts/with-services (an X server and a sound server):
  scripts/with-services bench/bench_key_latency.py build/release/bin/zorvan-video-player MOVIE [PRESSES]
      [--play-seconds S]

--play-seconds: how long each player plays before it is paused (3 s by
default). With a movie of one key frame every 250 frames or more (the fixture
maker's --gop), 10 s pauses about 240 frames after the first key frame, where
a step that decodes from the key frame is slowest.
"""

import argparse

import os
import subprocess
import sys
import time

from x11_probe import stop_process, window_of

GRAB_FRAMES = 150  # 1.5 s at 100 a second


def changes_after_key(key, top):
    """Grabs the window area while `key` is pressed; ms of each change after it."""
    grab = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "100", "-video_size", "1280x720",
                             "-i", f"{os.environ['DISPLAY']}+0,{top}", "-frames:v", str(GRAB_FRAMES), "-copyts",
                             "-f", "framemd5", "-"], stdout=subprocess.PIPE, text=True)
    time.sleep(0.4)  # the grab is running
    pressed = time.time()
    subprocess.run(["xdotool", "key", key], check=True)
    out = grab.communicate()[0]
    changes, previous = [], None
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split(",")]
        pts_s, digest = int(fields[2]) / 1e6, fields[5]
        if previous is not None and digest != previous and pts_s > pressed:
            changes.append(round((pts_s - pressed) * 1000))
        previous = digest
    return changes


def run(argv, pause_key, key, presses, top, play_s):
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = window_of(process.pid)
        if window is None:
            raise RuntimeError(f"{argv[0]} showed no window")
        time.sleep(play_s)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        if pause_key:
            subprocess.run(["xdotool", "key", pause_key], check=True)
        time.sleep(2)
        results = []
        for _ in range(presses):
            results.append(changes_after_key(key, top))
            time.sleep(0.5)
        return results
    finally:
        stop_process(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("player")
    parser.add_argument("movie")
    parser.add_argument("presses", nargs="?", type=int, default=5)
    parser.add_argument("--play-seconds", type=float, default=3.0)
    args = parser.parse_args()
    player, movie, presses, play_s = args.player, args.movie, args.presses, args.play_seconds
    # Our picture starts below the menu bar; mpv's window has none.
    rows = [
        ("ours, Right (frame step)", run([player, movie], "space", "Right", presses, 20, play_s)),
        ("ours, End (last frame)", run([player, movie], "space", "End", presses, 20, play_s)),
        ("mpv, . (frame step)", run(["mpv", "--no-config", "--vo=x11", "--ao=pulse", "--geometry=0:0", movie],
                                     "space", "period", presses, 0, play_s)),
    ]
    print("ms from the key to each change of the picture (preview first, exact frame last):")
    for name, results in rows:
        print(f"  {name:28s} {results}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
