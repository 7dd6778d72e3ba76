#!/usr/bin/env python3
"""Delta transfer against the tools a user would otherwise run, on a 1 GB
file of random data, alternating the two sides round by round:

  control file   depot_delta_bench zsyncmake   vs  zsyncmake -Z
  patch          depot_delta_bench patch       vs  zsync -i SEED -o OUT URL
                 (a local seed with 5% of its blocks changed, the rest over
                 HTTP ranges from nginx on loopback, SHA-1 checked by both)
  signature      depot_delta_bench signature   vs  rdiff -b 2048 -S 8 -H md4 -R rollsum signature
  delta          depot_delta_bench delta       vs  rdiff delta

Reports seconds (min/median/max) per side and the ratio of the medians
(theirs / ours: above 1.0 means we are faster).

Usage: bench/depot_delta_compare.py [build-dir] [rounds] [work-dir]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "service"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "depot"))
import depot_peers  # noqa: E402
import peers  # noqa: E402

SIZE = 1000 ** 3
BLOCK = 4096  # the block size of a 1 GB control file


def timed(argv, cwd=None):
    start = time.monotonic()
    subprocess.run(argv, check=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def make_files(work):
    target = os.path.join(work, "root", "target.bin")
    seed = os.path.join(work, "seed.bin")
    with open(target, "wb") as f:
        for _ in range(SIZE // (1 << 20)):
            f.write(os.urandom(1 << 20))
        f.write(os.urandom(SIZE % (1 << 20)))
    shutil.copyfile(target, seed)
    rnd = random.Random(5)
    blocks = SIZE // BLOCK
    with open(seed, "r+b") as f:
        for b in rnd.sample(range(blocks), blocks // 20):
            f.seek(b * BLOCK)
            f.write(rnd.randbytes(BLOCK))
    return target, seed


class PlainNginx:
    """nginx serving a directory read-only on loopback, without auth."""

    def __init__(self, root):
        self.dir = tempfile.mkdtemp(prefix="zorv-nginx-")
        self.port = peers.free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
worker_processes 2;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/body;
  proxy_temp_path {self.dir}/proxy;
  fastcgi_temp_path {self.dir}/fastcgi;
  uwsgi_temp_path {self.dir}/uwsgi;
  scgi_temp_path {self.dir}/scgi;
  sendfile on;
  default_type application/octet-stream;
  server {{ listen 127.0.0.1:{self.port}; location / {{ root {root}; }} }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-e", f"{self.dir}/error.log", "-p", self.dir, "-c", conf,
                                      "-g", "daemon off;"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        depot_peers.wait_for_port(self.port, self.proc, "nginx")
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        peers.stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = os.path.abspath(os.path.join(build, "bench", "depot_delta_bench"))
    work = tempfile.mkdtemp(prefix="zorv-delta-bench-", dir=sys.argv[3] if len(sys.argv) > 3 else None)
    os.mkdir(os.path.join(work, "root"))
    target, seed = make_files(work)
    nginx = PlainNginx(os.path.join(work, "root"))
    url = f"{nginx.url}/target.bin"
    # The control file both patch sides use, with the target's absolute URL.
    control = os.path.join(work, "root", "target.bin.zsync")
    subprocess.run(["zsyncmake", "-Z", "-u", url, "-o", control, target], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = os.path.join(work, "out.bin")
    sig = os.path.join(work, "sig")
    delta = os.path.join(work, "delta")

    def check_out():
        with open(out, "rb") as a, open(target, "rb") as b:
            while True:
                x, y = a.read(1 << 22), b.read(1 << 22)
                assert x == y, "patched file differs"
                if not x:
                    break
        os.unlink(out)
        for name in os.listdir(work):
            if name.startswith("out.bin"):
                os.unlink(os.path.join(work, name))

    tasks = {
        "control file": (
            lambda: timed([program, "zsyncmake", target, os.path.join(work, "ours.zsync")]),
            lambda: timed(["zsyncmake", "-Z", "-o", os.path.join(work, "theirs.zsync"), target])),
        "patch": (
            lambda: (timed([program, "patch", control, seed, url, out]), check_out())[0],
            lambda: (timed(["zsync", "-q", "-i", seed, "-o", out, url + ".zsync"], cwd=work), check_out())[0]),
        "signature": (
            lambda: timed([program, "signature", seed, sig]),
            lambda: timed(["rdiff", "-b", "2048", "-S", "8", "-H", "md4", "-R", "rollsum", "signature",
                           seed, sig])),
        "delta": (
            lambda: timed([program, "delta", sig, target, delta]),
            lambda: timed(["rdiff", "delta", sig, target, delta])),
    }
    results = {name: {"ours": [], "theirs": []} for name in tasks}
    try:
        for r in range(rounds):
            for name, (ours, theirs) in tasks.items():
                order = [("ours", ours), ("theirs", theirs)]
                if r % 2:
                    order.reverse()
                for side, run in order:
                    results[name][side].append(run())
    finally:
        nginx.stop()
        shutil.rmtree(work, ignore_errors=True)

    print(f"1 GB file, {rounds} rounds, seconds (min / median / max)")
    for name, sides in results.items():
        o, t = sides["ours"], sides["theirs"]
        print(f"{name:13s} ours   {min(o):7.2f} {statistics.median(o):7.2f} {max(o):7.2f}")
        print(f"{'':13s} theirs {min(t):7.2f} {statistics.median(t):7.2f} {max(t):7.2f}"
              f"   ratio {statistics.median(t) / statistics.median(o):.2f}x")


if __name__ == "__main__":
    main()
