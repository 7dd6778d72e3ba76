#!/usr/bin/env python3
"""Whole netboot run against the sum of its parts (run by hand, as root).

One round = the end-to-end service case with a WebDAV depot (stand-in
service, `rclone serve webdav` behind TLS in the service namespace) whose
Python setup script copies a big file from the mounted depot to a local
disk image and asks for a reboot, timed from the program's first log record
(right after exec) to the stub shutdown's record; then, in the same
namespaces, the parts run directly: `rclone mount --daemon` of the same
depot and `cp` of the same file, timed from the mount to the end of the
copy. The two sides alternate round by round.

  bench/netboot_run_compare.py --build-dir build [--size-mb 500] [--rounds 3]
                               [--script-copy cp|shutil]

Prints min/median/max of both sides, the difference, and the peak RSS of
zorvmain (VmHWM read by the setup script at its end).
"""
import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import cases  # noqa: E402
import runner  # noqa: E402

# The script copies with the same tool as the direct side, so both sides do
# the same work. Python's shutil.copyfile (sendfile) reads a FUSE mount about
# half again as slowly as cp; --script-copy shutil measures that variant.
COPY_PY = (
    "import time\n"
    "copy_start = time.monotonic()\n"
    "{copy}\n"
    "open('/tmp/copy-seconds', 'w').write(str(time.monotonic() - copy_start))\n"
    "open('/tmp/rss', 'w').write([l for l in open('/proc/self/status') if l.startswith('VmHWM')][0])\n"
    "productOnClient.installationStatus = 'installed'\n"
    "rebootWanted = True\n")
COPIES = {
    "cp": "import subprocess\n"
          "subprocess.run(['cp', '/mnt/zorv/win10/big.bin', '/tmp/disk.img'], check=True)",
    "shutil": "import shutil\nshutil.copyfile('/mnt/zorv/win10/big.bin', '/tmp/disk.img')",
}


def log_time(line):
    stamp = re.search(r"\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+)\]", line).group(1)
    return datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp()


def whole_run(build_dir, size_mb, copy="cp"):
    case = cases._netboot("bench_whole_run", f"pckey={cases.PCKEY} product=win10",
                          depot={"win10/setup.py": COPY_PY.format(copy=COPIES[copy])}, expect={})
    top = tempfile.mkdtemp(prefix="zorv-bench-run-")
    try:
        runner.prepare(case, top)
        os.makedirs(f"{top}/svc/depot/win10", exist_ok=True)
        subprocess.run(["head", "-c", f"{size_mb}M", "/dev/urandom"], check=True,
                       stdout=open(f"{top}/svc/depot/win10/big.bin", "wb"))
        net = runner.ServiceNetwork(case, top)
        try:
            net.start()
            runner.run_plain(case, top, os.path.abspath(build_dir), net)
            parts = direct_parts(net, top)
        finally:
            net.stop()
        with open(f"{top}/tmp/log", encoding="utf-8", errors="replace") as f:
            first = next(line for line in f if line.startswith("["))
        start = log_time(first)
        end = os.stat(f"{top}/e2e/calls").st_mtime  # the shutdown stub's record is the last
        calls = open(f"{top}/e2e/calls").read()
        if "shutdown\t-r\tnow" not in calls or os.path.getsize(f"{top}/tmp/disk.img") != size_mb << 20:
            raise SystemExit("the run did not copy the file and ask for the reboot")
        rss = open(f"{top}/tmp/rss").read().split()[1]
        copy_seconds = float(open(f"{top}/tmp/copy-seconds").read())
        return end - start, parts, int(rss), copy_seconds
    finally:
        shutil.rmtree(top, ignore_errors=True)


def direct_parts(net, top):
    """rclone mount of the same depot and cp of the same file, in the
    client's namespace."""
    mnt = f"{top}/direct-mnt"
    os.makedirs(mnt, exist_ok=True)
    conf = f"{top}/direct-rclone.conf"
    with open(conf, "w") as f:
        f.write(f"[zorv_depot]\ntype = webdav\nurl = https://192.0.2.1:4448\nvendor = other\n"
                f"user = {cases.CLIENT}\n")
    obscured = subprocess.run(["rclone", "obscure", "-"], input=cases.PCKEY, capture_output=True,
                              text=True, check=True).stdout.strip()
    env = dict(os.environ, RCLONE_CONFIG_ZORV_DEPOT_PASS=obscured, SSL_CERT_FILE=f"{top}/e2e/ca.pem")
    inside = ["ip", "netns", "exec", net.client_ns]
    subprocess.run(inside + ["ip", "addr", "replace", "192.0.2.10/24", "dev", "eth0"], check=True)
    subprocess.run(inside + ["ip", "link", "set", "eth0", "up"], check=True)
    # ip netns exec runs in a mount namespace of its own: mount, copy and
    # unmount in one shell there.
    script = ('rclone --config "$1" mount --daemon zorv_depot:. "$2" && date +%s.%N'
              ' && cp "$2/win10/big.bin" "$3" && fusermount3 -u "$2"')
    start = time.monotonic()
    mounted = subprocess.run(inside + ["sh", "-c", script, "sh", conf, mnt, f"{top}/direct-disk.img"],
                             env=env, check=True, capture_output=True, text=True).stdout
    took = time.monotonic() - start
    # The copy alone: from the mount's end to the end of cp.
    copy_seconds = time.time() - float(mounted.strip()) - (time.monotonic() - start - took)
    return took, copy_seconds


def summary(values):
    return f"min {min(values):.2f} s, median {statistics.median(values):.2f} s, max {max(values):.2f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--size-mb", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--script-copy", choices=sorted(COPIES), default="cp")
    args = parser.parse_args()
    whole, parts, rss, copy_in_run, copy_direct = [], [], [], [], []
    for _ in range(args.rounds):
        w, (p, direct), r, copied = whole_run(args.build_dir, args.size_mb, args.script_copy)
        whole.append(w)
        parts.append(p)
        rss.append(r)
        copy_in_run.append(copied)
        copy_direct.append(direct)
    print(f"whole run, exec to shutdown request: {summary(whole)}")
    print(f"parts (rclone mount + cp):           {summary(parts)}")
    print(f"  the copy in the setup script:      {summary(copy_in_run)}")
    print(f"  the copy run directly:             {summary(copy_direct)}")
    print(f"whole run less its script's copy:    {summary([w - c for w, c in zip(whole, copy_in_run)])}")
    print(f"parts less the direct copy (mount):  {summary([p - c for p, c in zip(parts, copy_direct)])}")
    print(f"difference of the medians: {statistics.median(whole) - statistics.median(parts):.2f} s")
    print(f"peak RSS of zorvmain: {max(rss)} kB")


if __name__ == "__main__":
    main()
