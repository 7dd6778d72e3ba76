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
(ZORV_BENCH_SIZE in the environment sets another file size, for a quick trial.)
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

SIZE = int(os.environ.get("ZORV_BENCH_SIZE", 1000 ** 3))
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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = os.path.abspath(os.path.join(build, "bench", "depot_delta_bench"))
    work = tempfile.mkdtemp(prefix="zorv-delta-bench-", dir=sys.argv[3] if len(sys.argv) > 3 else None)
    os.mkdir(os.path.join(work, "root"))
    target, seed = make_files(work)
    pki = peers.make_pki()
    nginx = depot_peers.NginxDav(os.path.join(work, "root"), pki, "bench", "unused", auth=False)
    url = f"{nginx.http}/target.bin"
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
            lambda: timed(["rdiff", "-f", "-b", "2048", "-S", "8", "-H", "md4", "-R", "rollsum", "signature",
                           seed, sig])),
        "delta": (
            lambda: timed([program, "delta", sig, target, delta]),
            lambda: timed(["rdiff", "-f", "delta", sig, target, delta])),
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
        shutil.rmtree(pki, ignore_errors=True)

    print(f"{SIZE} byte file, {rounds} rounds, seconds (min / median / max)")
    for name, sides in results.items():
        o, t = sides["ours"], sides["theirs"]
        print(f"{name:13s} ours   {min(o):7.2f} {statistics.median(o):7.2f} {max(o):7.2f}")
        print(f"{'':13s} theirs {min(t):7.2f} {statistics.median(t):7.2f} {max(t):7.2f}"
              f"   ratio {statistics.median(t) / statistics.median(o):.2f}x")


if __name__ == "__main__":
    main()
