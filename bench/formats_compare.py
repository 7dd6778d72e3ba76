#!/usr/bin/python3
"""Reads a 50,000-entry package content file with our PackageContentFile and
with Python's plain line splitting, alternating the two round by round, and
prints min/median/max of the ratio (Python time / our time; above 1 means we
are faster). Both sides time the same span: open, read, decode, split (ours
also parses every line into its entry).

Usage: bench/formats_compare.py [path/to/formats_bench] [rounds]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def write_file(path):
    with open(path, "w") as out:
        for i in range(50000):
            if i % 20 == 0:
                out.write(f"d 'CLIENT_DATA/dir{i}/sub folder' 0 \n")
            else:
                out.write(f"f 'CLIENT_DATA/dir{i // 20 * 20}/sub folder/file-{i}.dat' "
                          f"{i * 7919 % 1000003} 0123456789abcdef0123456789abcdef\n")


def python_lines(path):
    start = time.perf_counter()
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    took = (time.perf_counter() - start) * 1000
    assert len(lines) == 50000
    return took


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/formats_bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "product.files")
        write_file(path)
        ours = subprocess.Popen([binary, "--serve", path], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        ratios, our_times, py_times = [], [], []
        try:
            for round_ in range(rounds + 2):
                ours.stdin.write("go\n")
                ours.stdin.flush()
                ms, count = ours.stdout.readline().split()
                assert int(count) == 50000
                py = python_lines(path)
                if round_ < 2:
                    continue  # warm-up of both sides
                our_times.append(float(ms))
                py_times.append(py)
                ratios.append(py / float(ms))
        finally:
            ours.stdin.close()
            ours.wait()
    print(f"ours   ms: min {min(our_times):.2f} median {statistics.median(our_times):.2f} "
          f"max {max(our_times):.2f}")
    print(f"python ms: min {min(py_times):.2f} median {statistics.median(py_times):.2f} "
          f"max {max(py_times):.2f}")
    print(f"ratio (python/ours): min {min(ratios):.2f} median {statistics.median(ratios):.2f} "
          f"max {max(ratios):.2f}")


if __name__ == "__main__":
    main()
