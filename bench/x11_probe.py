"""What the benchmarks that drive a player's window under X share: finding
the window of a process and reading a process's CPU time."""

import os
import subprocess
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """CPU time of the whole process `pid` so far, in seconds: the run time
    the scheduler counts for each of its threads, in ns
    (/proc/PID/task/*/schedstat). utime and stime of /proc/PID/stat count in
    ticks of 10 ms, which cannot tell 0.05 % of a core over 10 s. Threads that
    have ended are not counted: take both readings over a window in which the
    process starts and ends no thread. Where the kernel gives no schedstat,
    utime plus stime of /proc/PID/stat."""
    try:
        total_ns = 0
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total_ns += int(f.read().split()[0])
            except FileNotFoundError:
                pass  # the thread ended meanwhile
        return total_ns / 1e9
    except (FileNotFoundError, IndexError, ValueError):
        pass
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line; the split above
    # starts at field 3.
    return (int(fields[11]) + int(fields[12])) / TICKS


def window_of(pid, timeout_s=30, poll_s=0.1):
    """The id of the last visible window of process `pid`, or None once
    `timeout_s` has passed without one."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(poll_s)
    return None


def stop_process(process, timeout_s=10):
    """Ends a player started by subprocess.Popen: asks it to quit, and kills
    it when it has not within `timeout_s`."""
    process.terminate()
    try:
        process.wait(timeout=timeout_s)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
