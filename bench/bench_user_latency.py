#!/usr/bin/env python3
"""What a user waits for, watched on the screen: the release player beside
mpv on the same movie, under the same X server and sound server, in the same
run.

Rows (ms from the user's action to the picture on screen; medians):
  startup  start the player with the movie -> the movie's first picture;
  step     frame step forward while paused, onto the frame 240 frames after
           a key frame. Ours: a click on the seek bar a little before that
           frame and untimed Right presses up to the frame before it, then
           the timed Right. mpv: a bound `seek T absolute+exact` to the frame
           before it, then the timed `frame-step`.
  seek     a seek by the slider to 5:00 -> the exact frame. Ours: a real
           click on our seek bar at the x of 5:00 (the groove is found in a
           grab of the window's bottom; the bar's own sums give the time of
           each x). We show a preview picture first: both times are
           reported. mpv: a bound `seek T absolute+exact` to the frame our
           click lands on. An extra row does the same for 5:05, in the
           middle of a key frame's group.
  end      End -> the last frame. mpv: a bound
           `seek 100 absolute-percent+exact` with --keep-open.
  cpu      CPU while paused over 10 s (% of one core, whole process: the
           run time of its threads in ns, /proc/PID/task/*/schedstat).
           Goal: ours at most mpv's plus 0.05 %.
Ours is paused by the space key after 3 s of playing; mpv starts paused.
Before each timed seek or End the player is moved back to 1:49 and rests.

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

mpv runs with --no-config --vo=x11 --ao=pulse --geometry=0:0 --osd-level=0
--no-osc --keep-open=yes (BENCH_MPV_VO=gpu tries another output); its keys
are bound by --input-conf in a temporary file. BENCH_DEBUG=1 prints how near
each grab is to the frames it was compared with. Our player runs with the
tests' loopback deployment file, so its update check stays on this machine.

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

from x11_probe import cpu_seconds, stop_process, window_of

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
MARGIN = 0.7        # ... or above this share of the next nearest frame's
DEBUG = bool(os.environ.get("BENCH_DEBUG"))
OURS_TOP = 20       # our picture starts below the menu bar; mpv's window has none
GRAB_GAPS = []  # ms between grabs, over the whole run
ALL_ROWS = ("startup", "step", "seek", "end", "cpu")
STEP_AFTER_KEY = 240
# Slider seeks: 5:00, and 5:05, which lands in the middle of a key frame's
# group (5:00 lands a few frames after one) so that decoding up to the
# target shows.
SEEK_TIMES = (300, 305)
# mpv's video output. x11 gives it its best figures under Xvfb: gpu (OpenGL
# by llvmpipe, which mpv takes only with --gpu-sw) started in about 270 ms
# against 160 ms; Xvfb has no XVideo for xv. BENCH_MPV_VO chooses another.
MPV_VO = os.environ.get("BENCH_MPV_VO", "x11")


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
    (None, share) when it is near none of them, or nearly as near to another
    (a grab taken while the window was half redrawn)."""
    shares = sorted((far_share(picture, ref, stride), frame) for frame, ref in refs.items())
    best_share, best = shares[0]
    second = shares[1][0] if len(shares) > 1 else 1.0
    if DEBUG:
        print(f"  identify: frame {best} share {best_share:.3f}, next {second:.3f}", file=sys.stderr)
    if best_share > MATCH_MAX or best_share > MARGIN * second:
        return None, best_share
    return best, best_share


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


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


class Player:
    def __init__(self, name, argv, top, conf=None):
        self.name, self.argv, self.top, self.conf = name, argv, top, conf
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
        stop_process(self.process)
        self.process = None
        if self.conf:
            os.unlink(self.conf)
            self.conf = None


def ours(binary, movie):
    return Player("ours", [binary, movie], OURS_TOP)


def mpv(movie, bindings=None, paused=False):
    argv = ["mpv", "--no-config", f"--vo={MPV_VO}", *([] if MPV_VO == "x11" else ["--gpu-sw"]), "--ao=pulse",
            "--geometry=0:0", "--osd-level=0", "--no-osc", "--keep-open=yes"]
    if paused:
        argv.append("--pause")
    conf = None
    if bindings:
        with tempfile.NamedTemporaryFile("w", prefix="bench_user_latency.", suffix=".conf", delete=False) as f:
            f.write("".join(f"{key} {command}\n" for key, command in bindings.items()))
            conf = f.name
        argv.append(f"--input-conf={conf}")
    return Player("mpv", argv + [movie], 0, conf)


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
    GRAB_GAPS.extend((b[0] - a[0]) * 1000 for a, b in zip(grabs, grabs[1:]))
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


def movie_facts(movie):
    """(frames, key-frame interval in frames) as ffprobe reads the movie."""
    frames = int(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                 "stream=nb_frames", "-of", "csv=p=0", movie],
                                capture_output=True, text=True, check=True).stdout.split()[0])
    keys = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-skip_frame", "nokey",
                           "-read_intervals", "%+61", "-show_entries", "frame=pts_time", "-of", "csv=p=0", movie],
                          capture_output=True, text=True, check=True).stdout.split()
    keys = [round(float(k) * FPS) for k in keys]
    return frames, min(b - a for a, b in zip(keys, keys[1:])) if len(keys) > 1 else frames


class SeekBar:
    """Our seek bar's groove, found in a grab of the window's bottom, and the
    x of a time on it (the same sums as the bar's own x to value)."""

    def __init__(self, movie_ms):
        self.movie_ms = movie_ms
        top = OURS_TOP + PICTURE_H
        rows = 50
        data = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                               f"{PICTURE_W}x{rows}", "-i", f"{os.environ['DISPLAY']}+0,{top}", "-frames:v", "1",
                               "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
                              capture_output=True, check=True).stdout
        # The groove's outline is drawn in Qt's gray (160, 160, 164): the
        # longest run of it is the bottom line, whose ends are the groove's.
        best = None
        for y in range(rows):
            xs = [x for x in range(PICTURE_W)
                  if data[(y * PICTURE_W + x) * 3:(y * PICTURE_W + x) * 3 + 3] == b"\xa0\xa0\xa4"]
            if xs and (best is None or len(xs) > best[0]):
                best = (len(xs), y, xs[0], xs[-1])
        if best is None or best[0] < PICTURE_W // 2:
            raise RuntimeError("no seek bar found below the picture")
        _, y, self.left, self.right = best
        self.y = top + y - 3  # the groove is 6 px high; its middle

    def value_at(self, x):
        if x <= self.left:
            return 0
        if x >= self.right:
            return self.movie_ms
        return int(0.5 + self.movie_ms / (self.right - self.left) * (x - self.left))

    def x_of(self, ms):
        """The first x whose time is at or after `ms`."""
        for x in range(self.left, self.right + 1):
            if self.value_at(x) >= ms:
                return x
        return self.right

    def click(self, x):
        xdotool("mousemove", str(x), str(self.y), "click", "1")


def settle(player, refs, wait_s=1.5):
    """The frame on screen after the picture has rested `wait_s`."""
    time.sleep(wait_s)
    return identify(snapshot(player.top), refs)[0]


def timed(player, refs, seconds, action, target):
    """(ms to the first change, ms to the first grab showing `target`, the
    last frame seen, the frame of the first change) for one action."""
    at, grabs = grab_during(player.top, seconds, action)
    GRAB_GAPS.extend((b[0] - a[0]) * 1000 for a, b in zip(grabs, grabs[1:]))
    first = exact = last = first_frame = None
    for ms, picture in changes_after(grabs, at):
        frame, _ = identify(picture, refs)
        if first is None:
            first, first_frame = ms, frame
        last = frame
        if frame == target and exact is None:
            exact = ms
    return first, exact, last, first_frame


def actions_ours(binary, movie, repeats, rows, facts):
    frames, gop = facts
    out = {}
    player = ours(binary, movie)
    player.start()
    try:
        player.wait_window()
        time.sleep(3)
        xdotool("key", "space")  # pause
        time.sleep(2.5)           # the "Pause" message goes
        bar = SeekBar(round((frames - 1) * 1000 / FPS))
        park_key = 10 * gop       # a key frame well inside the movie
        park_x = bar.x_of((park_key + STEP_AFTER_KEY - 15) * 1000 // FPS)
        if "step" in rows:
            target = park_key + STEP_AFTER_KEY
            refs = reference_frames(movie, range(park_key + STEP_AFTER_KEY - 40, park_key + STEP_AFTER_KEY + 10))
            runs = []
            for _ in range(repeats):
                bar.click(park_x)
                shown = settle(player, refs)
                # Untimed steps up to the frame before the target.
                for _ in range(40):
                    if shown is None or shown >= target - 1:
                        break
                    xdotool("key", "Right")
                    shown = settle(player, refs, 0.6)
                if shown != target - 1:
                    runs.append((None, None, shown, None))
                    continue
                runs.append(timed(player, refs, 2.0, lambda: xdotool("key", "Right"), target))
            out["step"] = (target, runs)
        out["seek"] = []
        for seconds in SEEK_TIMES:
            x = bar.x_of(seconds * 1000)
            value = bar.value_at(x)
            target = value * FPS // 1000
            if "seek" in rows:
                key_before = target // gop * gop
                refs = reference_frames(movie, [*range(target - 15, target + 15), key_before,
                                                key_before - gop if key_before >= gop else 0])
                runs = []
                for _ in range(repeats):
                    bar.click(park_x)
                    time.sleep(1.5)
                    xdotool("mousemove", str(x), str(bar.y))
                    time.sleep(0.3)
                    runs.append(timed(player, refs, 2.0, lambda: xdotool("click", "1"), target))
            else:
                runs = []
            out["seek"].append((seconds, x, value, target, runs))
        if "end" in rows:
            last = frames - 1
            refs = reference_frames(movie, [*range(last - 15, last + 1), (last // gop) * gop])
            runs = []
            for _ in range(repeats):
                bar.click(park_x)
                time.sleep(1.5)
                runs.append(timed(player, refs, 2.0, lambda: xdotool("key", "End"), last))
            out["end"] = (last, runs)
        if "cpu" in rows:
            bar.click(park_x)
            out["cpu"] = paused_cpu(player)
    finally:
        player.stop()
    return out


def actions_mpv(movie, repeats, rows, facts, seek_targets):
    frames, gop = facts
    out = {}
    park_key = 10 * gop
    # A hair past each frame's time, so that rounding cannot land on the frame before.
    at = lambda frame: f"{frame / FPS + 0.001:.3f}"
    bindings = {"F5": f"seek {at(park_key + STEP_AFTER_KEY - 1)} absolute+exact",
                "F6": "frame-step",
                "F8": "seek 100 absolute-percent+exact"}
    seek_keys = [f"F{9 + i}" for i in range(len(seek_targets))]
    for key, target in zip(seek_keys, seek_targets):
        bindings[key] = f"seek {at(target)} absolute+exact"
    player = mpv(movie, bindings, paused=True)
    player.start()
    try:
        player.wait_window()
        time.sleep(3)
        if "step" in rows:
            target = park_key + STEP_AFTER_KEY
            refs = reference_frames(movie, range(target - 40, target + 10))
            runs = []
            for _ in range(repeats):
                xdotool("key", "F5")
                shown = settle(player, refs)
                if shown != target - 1:
                    runs.append((None, None, shown, None))
                    continue
                runs.append(timed(player, refs, 2.0, lambda: xdotool("key", "F6"), target))
            out["step"] = (target, runs)
        out["seek"] = []
        for key, target in zip(seek_keys, seek_targets):
            runs = []
            if "seek" in rows:
                key_before = target // gop * gop
                refs = reference_frames(movie, [*range(target - 15, target + 15), key_before])
                for _ in range(repeats):
                    xdotool("key", "F5")
                    time.sleep(1.5)
                    runs.append(timed(player, refs, 2.0, lambda: xdotool("key", key), target))
            out["seek"].append(runs)
        if "end" in rows:
            last = frames - 1
            refs = reference_frames(movie, [*range(last - 15, last + 1), (last // gop) * gop])
            runs = []
            for _ in range(repeats):
                xdotool("key", "F5")
                time.sleep(1.5)
                runs.append(timed(player, refs, 2.0, lambda: xdotool("key", "F8"), last))
            out["end"] = (last, runs)
        if "cpu" in rows:
            xdotool("key", "F5")
            out["cpu"] = paused_cpu(player)
    finally:
        player.stop()
    return out


def paused_cpu(player, settle_s=3.0, window_s=10.0):
    """% of one core the whole paused process takes over `window_s`."""
    time.sleep(settle_s)
    pid = player.process.pid
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(window_s)
    return 100.0 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def median(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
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


def runs_text(runs):
    """Each run as exact ms (with the first change's ms when earlier), or
    what was shown instead of the target."""
    parts = []
    for first, exact, last, first_frame in runs:
        if exact is None:
            parts.append(f"missed (showed {last})")
        elif first is not None and first < exact - 5:
            parts.append(f"{first:.0f} (frame {first_frame})/{exact:.0f}")
        else:
            parts.append(f"{exact:.0f}")
    return "[" + ", ".join(parts) + "]"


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

    if any(row in rows for row in ("step", "seek", "end", "cpu")):
        facts = movie_facts(movie)
        if facts[1] <= STEP_AFTER_KEY:
            print(f"bench: the movie has a key frame every {facts[1]} frames; the step row needs more than "
                  f"{STEP_AFTER_KEY}", file=sys.stderr)
            return 2
        a = actions_ours(binary, movie, repeats, rows, facts)
        loads.append(load_average())
        b = actions_mpv(movie, repeats, rows, facts, [target for _, _, _, target, _ in a["seek"]])
        loads.append(load_average())
        exact = lambda runs: median(run[1] for run in runs)
        first = lambda runs: median(run[0] for run in runs if run[1] is not None)
        if "step" in rows:
            target, ours_runs = a["step"]
            mo, mm = exact(ours_runs), exact(b["step"][1])
            table.append((f"Frame step forward while paused, {STEP_AFTER_KEY} frames after a key frame "
                          f"(onto frame {target})", fmt_ms(mo), fmt_ms(mm), ratio(mo, mm), "≤ 1.5",
                          f"ours {runs_text(ours_runs)}; mpv {runs_text(b['step'][1])}"))
        if "seek" in rows:
            for (seconds, x, value, target, ours_runs), mpv_runs in zip(a["seek"], b["seek"]):
                mo, mm = exact(ours_runs), exact(mpv_runs)
                fo, fm = first(ours_runs), first(mpv_runs)
                table.append((f"Seek by the slider to {seconds // 60}:{seconds % 60:02d} → the exact frame "
                              f"(click at x {x} = {value} ms, frame {target}, {target % facts[1]} after a key "
                              f"frame)", f"{fmt_ms(mo)} (preview {fmt_ms(fo)})",
                              f"{fmt_ms(mm)} (first change {fmt_ms(fm)})", ratio(mo, mm),
                              "≤ 1.0" if seconds == 300 else "(extra row)",
                              f"ours {runs_text(ours_runs)}; mpv {runs_text(mpv_runs)} (first change/exact)"))
        if "end" in rows:
            target, ours_runs = a["end"]
            mo, mm = exact(ours_runs), exact(b["end"][1])
            fo = first(ours_runs)
            table.append((f"End → the last frame (frame {target})", f"{fmt_ms(mo)} (preview {fmt_ms(fo)})",
                          fmt_ms(mm), ratio(mo, mm), "≤ 1.0",
                          f"ours {runs_text(ours_runs)}; mpv {runs_text(b['end'][1])} (first change/exact)"))
        if "cpu" in rows:
            table.append(("CPU while paused (10 s, whole process, % of one core)", f"{a['cpu']:.3f} %",
                          f"{b['cpu']:.3f} %", "–", "≤ mpv + 0.05 %",
                          f"ours − mpv {a['cpu'] - b['cpu']:+.3f} %"))

    print(f"Movie: {movie}; {repeats} repeats; load average {' → '.join(loads)}")
    if GRAB_GAPS:
        gaps = sorted(GRAB_GAPS)
        print(f"Grabs: {len(gaps) + 1}, ms between grabs: median {median(gaps):.1f}, 99th percentile "
              f"{gaps[len(gaps) * 99 // 100]:.1f}, longest {gaps[-1]:.1f}")
    print()
    print("| What the user does | Ours (median) | mpv (median) | Ratio | Goal | Runs (ms) |")
    print("|---|---|---|---|---|---|")
    for row in table:
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
