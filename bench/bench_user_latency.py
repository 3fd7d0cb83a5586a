#!/usr/bin/env python3
"""What a user waits for, watched on the screen: the release player beside
mpv on the same movie, under the same X server and sound server, in the same
run.

Rows (ms from the user's action to the picture on screen; medians):
  startup  start the player with the movie -> the movie's first picture;
  step     frame step forward while paused, onto the frame 240 frames after
           a key frame (ours: Right; mpv: its frame-step);
  seek     a seek by the slider to 5:00 -> the exact frame (ours: a real
           click on our seek bar at the x of 5:00; we show a preview picture
           first, both are reported; mpv: `seek T absolute+exact` to the
           frame our click lands on);
  end      End -> the last frame (mpv: `seek 100 absolute-percent+exact`
           with --keep-open);
  cpu      CPU while paused (% of one core, whole process, /proc/PID/stat).

Method. ffmpeg's x11grab takes the window's picture area 100 times a second
with wall-clock timestamps (-copyts); each grab is sampled down to 320x160
(nearest pixel; the top 80 rows of the picture are left out, our player
writes its messages there) and kept. Keys and clicks go through xdotool; an
action's time is taken just before xdotool runs, start-up's just before the
exec of the player. A grab is identified as a frame of the movie by
comparing it with the frames ffmpeg decodes from the movie (the share of
samples that differ by more than 48 in a colour, lowest wins): so "first
picture" is the first grab showing a frame of the movie (not black, not an
empty window) and "exact frame" is the first grab showing the target frame,
not only the first change. The grab's period (10 ms) and the machine's load
bound the precision; the load average is printed.

mpv runs with --no-config --vo=x11 --ao=pulse --osd-level=0 --no-osc; its
keys are bound by --input-conf in a temporary file.

Run under scripts/with-services (an X server and a sound server):
  scripts/with-services bench/bench_user_latency.py build/release/bin/zorvan-video-player [MOVIE] [REPEATS] [ROWS]
MOVIE defaults to build/bench/bench-data/movie_600s_1280x720_gop250.avi, made
once by tools/fixture_maker.py (10 minutes, 1280x720, 25 fps, a key frame
every 250 frames, so that a frame 240 frames after a key frame exists).
REPEATS defaults to 5. ROWS is a comma list of the rows above (default all).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_MOVIE = os.path.join(ROOT, "build", "bench", "bench-data", "movie_600s_1280x720_gop250.avi")
FPS = 25
PICTURE_W, PICTURE_H = 1280, 720
SKIP_TOP = 80                  # rows of the picture not compared (our messages)
SAMPLE_W, SAMPLE_H = 320, 160  # samples of the rest of the picture
SCALE = f"crop={PICTURE_W}:{PICTURE_H - SKIP_TOP}:0:{SKIP_TOP},scale={SAMPLE_W}:{SAMPLE_H}:flags=neighbor"
SAMPLE_BYTES = SAMPLE_W * SAMPLE_H * 3
FAR = 48            # a sample differs when a colour differs by more than this
MATCH_MAX = 0.15    # share of differing samples above which a grab is no frame of the movie
OURS_TOP = 20       # our picture starts below the menu bar; mpv's window has none
TICKS = os.sysconf("SC_CLK_TCK")
ALL_ROWS = ("startup", "step", "seek", "end", "cpu")
STEP_AFTER_KEY = 240


# --------------------------------------------------------------------------
# Pictures


def far_share(a, b, stride=1):
    """Share of samples (every `stride`-th) whose colours differ by more than FAR."""
    count = total = 0
    step = 3 * stride
    for i in range(0, SAMPLE_BYTES, step):
        total += 1
        if abs(a[i] - b[i]) > FAR or abs(a[i + 1] - b[i + 1]) > FAR or abs(a[i + 2] - b[i + 2]) > FAR:
            count += 1
    return count / total


def reference_frames(movie, frames):
    """{frame: samples} for each frame number, as ffmpeg decodes them."""
    out = {}
    frames = sorted(set(frames))
    runs, start = [], None
    for i, f in enumerate(frames):
        if start is None:
            start = f
        if i + 1 == len(frames) or frames[i + 1] != f + 1:
            runs.append((start, f - start + 1))
            start = None
    for first, count in runs:
        # An exact seek: ffmpeg decodes from the key frame and drops what
        # comes before the first frame whose time is at or after this.
        seek = ["-ss", f"{(first - 0.5) / FPS:.4f}"] if first > 0 else []
        data = subprocess.run(["ffmpeg", "-v", "error", *seek, "-i", movie, "-frames:v", str(count), "-an",
                               "-vf", SCALE, "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
                              capture_output=True, check=True).stdout
        for i in range(min(count, len(data) // SAMPLE_BYTES)):
            out[first + i] = data[i * SAMPLE_BYTES:(i + 1) * SAMPLE_BYTES]
    return out


def identify(picture, refs, stride=2):
    """(frame, share) of the reference frame the picture is nearest to, or
    (None, share) when it is near none of them."""
    best, best_share = None, 1.0
    for frame, ref in refs.items():
        share = far_share(picture, ref, stride)
        if share < best_share:
            best, best_share = frame, share
    return (best if best_share <= MATCH_MAX else None), best_share


class Grab:
    """x11grab of the picture area at 100 a second: [(wall time s, samples)]."""

    def __init__(self, top, frames):
        self.dir = tempfile.mkdtemp(prefix="bench_user_latency.")
        region = f"{os.environ['DISPLAY']}+0,{top}"
        per_output = ["-map", "0:v", "-frames:v", str(frames), "-fps_mode", "passthrough", "-vf", SCALE,
                      "-pix_fmt", "rgb24"]
        self.process = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "100",
             "-video_size", f"{PICTURE_W}x{PICTURE_H}", "-i", region, "-copyts",
             *per_output, "-f", "framemd5", os.path.join(self.dir, "md5"),
             *per_output, "-f", "rawvideo", os.path.join(self.dir, "raw")],
            stdin=subprocess.DEVNULL)

    def result(self):
        self.process.wait()
        with open(os.path.join(self.dir, "md5")) as f:
            times = [int(line.split(",")[2]) / 1e6 for line in f if not line.startswith("#")]
        with open(os.path.join(self.dir, "raw"), "rb") as f:
            raw = f.read()
        shutil.rmtree(self.dir, ignore_errors=True)
        n = min(len(times), len(raw) // SAMPLE_BYTES)
        return [(times[i], raw[i * SAMPLE_BYTES:(i + 1) * SAMPLE_BYTES]) for i in range(n)]


def changes_after(grabs, since):
    """[(ms after `since`, samples)] of each grab that differs from the one before."""
    out, previous = [], None
    for t, picture in grabs:
        if previous is not None and picture != previous and t > since:
            out.append(((t - since) * 1000, picture))
        previous = picture
    return out


def grab_during(top, seconds, action):
    """Grabs while `action` runs (after the grab has started); returns the
    action's wall time and the grabs."""
    grab = Grab(top, int(seconds * 100))
    time.sleep(0.4)  # x11grab is taking pictures
    at = time.time()
    action()
    return at, grab.result()


def snapshot(top):
    """One grab now."""
    return Grab(top, 1).result()[-1][1]


# --------------------------------------------------------------------------
# Players


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def window_of(pid, timeout_s=30):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.1)
    return None


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


class Player:
    def __init__(self, name, argv, top):
        self.name, self.argv, self.top = name, argv, top
        self.process = None
        self.window = None

    def start(self):
        self.process = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL)
        return self.process

    def wait_window(self):
        self.window = window_of(self.process.pid)
        if self.window is None:
            raise RuntimeError(f"{self.name} showed no window")
        # Keys sent to a window that has no focus are not taken.
        xdotool("windowfocus", "--sync", self.window)

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None


def ours(binary, movie):
    return Player("ours", [binary, movie], OURS_TOP)


def mpv(movie, bindings=None, paused=False):
    argv = ["mpv", "--no-config", "--vo=x11", "--ao=pulse", "--geometry=0:0", "--osd-level=0", "--no-osc",
            "--keep-open=yes"]
    if paused:
        argv.append("--pause")
    if bindings:
        conf = tempfile.NamedTemporaryFile("w", prefix="bench_user_latency.", suffix=".conf", delete=False)
        conf.write("".join(f"{key} {command}\n" for key, command in bindings.items()))
        conf.close()
        argv.append(f"--input-conf={conf.name}")
    return Player("mpv", argv + [movie], 0)


# --------------------------------------------------------------------------
# Rows


def startup_once(player, refs):
    """ms from the exec of the player to the first grab showing a frame of the movie."""
    grab = Grab(player.top, 400)  # 4 s
    time.sleep(0.5)
    started = time.time()
    player.start()
    grabs = grab.result()
    player.stop()
    checked = set()
    for t, picture in grabs:
        if t <= started or picture in checked:
            continue
        checked.add(picture)
        frame, _ = identify(picture, refs, stride=4)
        if frame is not None:
            return (t - started) * 1000, frame
    return None, None


def row_startup(binary, movie, repeats):
    refs = reference_frames(movie, range(0, 25))
    times = {"ours": [], "mpv": []}
    frames = {"ours": set(), "mpv": set()}
    for _ in range(repeats):
        for player in (ours(binary, movie), mpv(movie)):
            ms, frame = startup_once(player, refs)
            if ms is not None:
                times[player.name].append(ms)
                frames[player.name].add(frame)
            time.sleep(0.5)
    return times, frames


def median(values):
    if not values:
        return None
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def fmt_ms(value):
    return "–" if value is None else f"{value:.0f} ms"


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return "–"
    return f"{a / b:.2f}"


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    binary = args[0]
    movie = args[1] if len(args) > 1 and args[1] else DEFAULT_MOVIE
    repeats = int(args[2]) if len(args) > 2 else 5
    rows = args[3].split(",") if len(args) > 3 else list(ALL_ROWS)
    if "DISPLAY" not in os.environ or shutil.which("xdotool") is None or shutil.which("mpv") is None:
        print("bench: needs an X server (scripts/with-services), xdotool and mpv", file=sys.stderr)
        return 2
    # Each start of the player checks for updates: keep that on this machine.
    os.environ.setdefault("ZORVAN_DEPLOYMENT_FILE", os.path.join(ROOT, "tests", "loopback_deployment.ini"))
    if not os.path.exists(movie):
        os.makedirs(os.path.dirname(movie), exist_ok=True)
        print(f"bench: making {movie} (once) ...", file=sys.stderr)
        partial = movie + ".part.avi"
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "fixture_maker.py"), "make", partial,
                        "--seconds", "600", "--size", "1280x720", "--gop", "250"], check=True)
        os.rename(partial, movie)

    loads = [load_average()]
    table = []
    if "startup" in rows:
        times, frames = row_startup(binary, movie, repeats)
        loads.append(load_average())
        a, b = median(times["ours"]), median(times["mpv"])
        table.append(("Start the player with the movie → first picture", fmt_ms(a), fmt_ms(b), ratio(a, b), "≤ 1.0",
                      f"ours {[round(x) for x in times['ours']]} frames {sorted(frames['ours'])}; "
                      f"mpv {[round(x) for x in times['mpv']]} frames {sorted(frames['mpv'])}"))

    print(f"Movie: {movie}; {repeats} repeats; load average {' → '.join(loads)}")
    print()
    print("| What the user does | Ours (median) | mpv (median) | Ratio | Goal | Runs (ms) |")
    print("|---|---|---|---|---|---|")
    for row in table:
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
