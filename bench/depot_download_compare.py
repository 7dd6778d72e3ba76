#!/usr/bin/env python3
"""Downloads a 2 GB file from nginx over https on loopback, alternating
between the depot repositories (with progress observed) and curl, round by
round, and reports throughput and CPU seconds (min/median/max) of each.

Usage: bench/depot_download_compare.py [build-dir] [rounds]
"""
import os
import resource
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

SIZE = 2 * 1000 ** 3
USER, PASSWORD = "bench", "bench-pw"


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def timed(argv, stdin=None):
    cpu = children_cpu()
    start = time.monotonic()
    subprocess.run(argv, input=stdin, check=True, stdout=subprocess.PIPE, text=True)
    return time.monotonic() - start, children_cpu() - cpu


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "depot_download_bench")
    work = tempfile.mkdtemp(prefix="zorv-depot-bench-")
    pki = peers.make_pki()
    root = os.path.join(work, "root")
    os.mkdir(root)
    with open(os.path.join(root, "big.img"), "wb") as f:
        # Real data throughout: a sparse file would let the server skip reads.
        block = os.urandom(1 << 20)
        for _ in range(SIZE // len(block)):
            f.write(block)
        f.write(block[:SIZE % len(block)])
    netrc = os.path.join(work, "netrc")
    with open(os.open(netrc, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(f"machine localhost login {USER} password {PASSWORD}\n")
    nginx = depot_peers.NginxDav(root, pki, USER, PASSWORD)
    dest = os.path.join(work, "out.img")
    results = {"http": [], "webdav": [], "curl": []}
    try:
        url = nginx.https
        for r in range(rounds):
            for side in ["http", "webdav", "curl"] if r % 2 == 0 else ["curl", "webdav", "http"]:
                if side == "curl":
                    t, cpu = timed(["curl", "-sS", "--fail", "--cacert", f"{pki}/ca.pem",
                                    "--netrc-file", netrc, "-o", dest, f"{url}/big.img"])
                else:
                    u = url if side == "http" else "webdav" + url[len("http"):]
                    t, cpu = timed([program, side, u, "big.img", dest, f"{pki}/ca.pem"],
                                   stdin=f"{USER}\n{PASSWORD}\n")
                assert os.path.getsize(dest) == SIZE
                os.unlink(dest)
                results[side].append((SIZE / t / 1e6, cpu))
    finally:
        nginx.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(pki, ignore_errors=True)

    def summary(values):
        return f"min {min(values):8.1f}  median {statistics.median(values):8.1f}  max {max(values):8.1f}"

    for side, rows in results.items():
        print(f"{side:7s} MB/s  {summary([m for m, _ in rows])}")
        print(f"{side:7s} CPU s {summary([c for _, c in rows])}")
    curl = statistics.median(m for m, _ in results["curl"])
    for side in ["http", "webdav"]:
        ours = statistics.median(m for m, _ in results[side])
        print(f"{side} / curl throughput (medians): {ours / curl:.3f}")


if __name__ == "__main__":
    main()
