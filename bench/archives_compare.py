#!/usr/bin/python3
"""Extracting and building a 1 GB product's data (5,000 files, gzip) with ours
against GNU tar on the same data, alternating the two sides round by round
(the side that goes first alternates too). Each side times the same span: one
whole operation, process start included. Prints min/median/max of each side
and of the ratio (tar time / our time; above 1 means we are faster).

  extract: ours Archive(a.tar.gz).extract(dir)   vs  tar -xzf a.tar.gz -C dir
  create:  ours TarArchive(x.tar.gz, gzip).create vs tar -czf x.tar.gz -C src .
  pack:    ours ProductPackageSource(format=tar, compression=gzip).pack()
           vs  tar -czf x.tar.gz -C src CLIENT_DATA

Usage: bench/archives_compare.py [path/to/archives_bench] [rounds] [work dir]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

FILES, SIZE = 5000, 200_000  # 1 GB


def make_source(root):
    """Half text-like (compressible), half random bytes, as product files are."""
    rng = random.Random(1)
    words = [("word%d" % i).encode() for i in range(3000)]
    noise = os.urandom(4 << 20)
    client = os.path.join(root, "CLIENT_DATA")
    for i in range(FILES):
        d = os.path.join(client, "dir%02d" % (i % 50))
        os.makedirs(d, exist_ok=True)
        text = b" ".join(rng.choices(words, k=SIZE // 12))[: SIZE // 2]
        off = rng.randrange(0, len(noise) - SIZE)
        with open(os.path.join(d, "file%05d.bin" % i), "wb") as f:
            f.write(text + noise[off:off + SIZE - len(text)])
    os.makedirs(os.path.join(root, "ZORV"))
    with open(os.path.join(root, "ZORV", "control"), "w") as f:
        f.write("[Package]\nversion: 1\ndepends:\n\n[Product]\ntype: localboot\nid: bench\n"
                "name: Bench\ndescription:\nadvice:\nversion: 1.0\npriority: 0\n"
                "licenseRequired: False\nproductClasses:\nsetupScript:\nuninstallScript:\n"
                "updateScript:\nalwaysScript:\nonceScript:\ncustomScript:\nuserLoginScript:\n")


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def ours(binary, *args):
    done = subprocess.run([binary, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{binary} {args}: {done.stderr}")
    out = done.stdout
    return float(out.split()[-1])


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def report(name, mine, theirs):
    ratio = [t / m for m, t in zip(mine, theirs)]
    fmt = lambda xs: "/".join("%.2f" % x for x in (min(xs), statistics.median(xs), max(xs)))
    print(f"{name}: ours {fmt(mine)} s, tar {fmt(theirs)} s, ratio tar/ours {fmt(ratio)} "
          f"(min/median/max, {len(mine)} rounds)")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/archives_bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = sys.argv[3] if len(sys.argv) > 3 else "/var/tmp/zorv-archives-bench"
    fresh(work)
    try:
        source = os.path.join(work, "src")
        make_source(source)
        client = os.path.join(source, "CLIENT_DATA")
        archive = os.path.join(work, "a.tar.gz")
        subprocess.run(["tar", "-czf", archive, "-C", client, "."], check=True)
        target = os.path.join(work, "out")
        results = {"extract": ([], []), "create": ([], []), "pack": ([], [])}
        dest = os.path.join(work, "dest")
        out = os.path.join(work, "c.tar.gz")
        # One operation at a time, everything it wrote removed before the next:
        # the data is large.
        for name in results:
            for r in range(rounds):
                for side in ([0, 1] if r % 2 == 0 else [1, 0]):
                    fresh(target)
                    fresh(dest)
                    if os.path.exists(out):
                        os.remove(out)
                    if name == "extract":
                        took = (ours(binary, "extract", archive, target) if side == 0 else
                                timed(["tar", "-xzf", archive, "-C", target]))
                    elif name == "create":
                        took = (ours(binary, "create", out, client) if side == 0 else
                                timed(["tar", "-czf", out, "-C", client, "."]))
                    else:
                        took = (ours(binary, "pack", source, dest) if side == 0 else
                                timed(["tar", "-czf", os.path.join(dest, "p.tar.gz"), "-C",
                                       source, "CLIENT_DATA"]))
                    results[name][side].append(took)
                print(f"{name} round {r + 1} done", file=sys.stderr)
            if name == "extract":
                fresh(target)
                os.remove(archive)
        for name, (mine, theirs) in results.items():
            report(name, mine, theirs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
