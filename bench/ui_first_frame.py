#!/usr/bin/python3
"""Time from exec to the first UI frame, and peak RSS, of our text UI against
whiptail --infobox, on the same pseudo-terminal size, rounds alternated.

Usage: bench/ui_first_frame.py [path/to/ui_first_frame] [rounds]
Each round starts the program on a fresh 80x25 pseudo-terminal (TERM=xterm),
times from just before exec until its box text has been written to the
terminal. Each program runs under the small rss_launch helper built beside
the benchmark, which reports its peak RSS (wait4 here would include the
forked Python before exec); both sides pay the helper's fork alike.
Prints min/median/max per side.
"""
import os
import select
import shutil
import tempfile
import statistics
import struct
import sys
import time
import fcntl
import termios

SENTINEL = b"zorvbench-first-frame"
RSS_FILE = os.path.join(tempfile.mkdtemp(prefix="zorv-bench-"), "rss")


def run(argv):
    pid, fd = os.forkpty()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = {"TERM": "xterm", "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        os.execve(argv[0], argv, env)
    start = time.perf_counter()
    seen = b""
    first = None
    deadline = start + 10
    while time.perf_counter() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
        if first is None and SENTINEL in seen:
            first = time.perf_counter() - start
    _, status, _ = os.wait4(pid, 0)
    os.close(fd)
    if first is None or status != 0:
        raise SystemExit(f"{argv[0]}: no frame (status {status}): {seen[-200:]!r}")
    with open(RSS_FILE) as f:
        return first, int(f.read())


def main():
    ours = sys.argv[1] if len(sys.argv) > 1 else "build/bench/ui_first_frame"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    whiptail = ["/usr/bin/whiptail", "--title", "Netboot", "--infobox",
                SENTINEL.decode(), "8", "44"]
    launch = [os.path.join(os.path.dirname(os.path.abspath(ours)), "rss_launch"), RSS_FILE]
    sides = {"zorv": launch + [os.path.abspath(ours)], "whiptail": launch + whiptail}
    times = {k: [] for k in sides}
    rss = {k: [] for k in sides}
    for name, argv in sides.items():  # one warm-up each
        run(argv)
    for i in range(rounds):
        order = list(sides) if i % 2 == 0 else list(reversed(sides))
        for name in order:
            t, r = run(sides[name])
            times[name].append(t * 1000)
            rss[name].append(r / 1024)
    for name in sides:
        t, r = times[name], rss[name]
        print(f"{name:9s} first frame ms min {min(t):.2f} median {statistics.median(t):.2f} "
              f"max {max(t):.2f} | peak RSS MB min {min(r):.1f} median {statistics.median(r):.1f} "
              f"max {max(r):.1f}")
    ratio = statistics.median(times["zorv"]) / statistics.median(times["whiptail"])
    print(f"median time ratio zorv/whiptail: {ratio:.2f}")


if __name__ == "__main__":
    try:
        main()
    finally:
        shutil.rmtree(os.path.dirname(RSS_FILE), ignore_errors=True)
