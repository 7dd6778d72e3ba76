#!/usr/bin/env python3
"""Start-up times of two builds side by side (run by hand, never in CI).

Three measures per side, the sides alternating round by round so that drift
of the machine hits both alike:
  import      wall time of `/usr/bin/python3 -c "import zorv"` with
              PYTHONPATH=<side>/python (interpreter start included)
  in-process  time of the `import zorv` statement alone, measured inside that
              interpreter with time.perf_counter
  embedded    as in-process, with the extension alone in a directory of its
              own (a symbolic link), so that it runs its embedded modules as
              zorvmain does
  --version   wall time of `<side>/zorvmain --version`

A side is a directory holding `zorvmain` and `python/` as the build tree does:

  bench/startup_times.py --before /work/h15py-before --after build [--rounds 40]

Prints min/median/max in milliseconds per measure and side.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
IN_PROCESS = ("import time\n"
              "start = time.perf_counter()\n"
              "import zorv\n"
              "print(time.perf_counter() - start)\n")


def timed(argv, env):
    start = time.perf_counter()
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{argv!r} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return elapsed, done.stdout


def one_round(side, alone):
    env = dict(os.environ, PYTHONPATH=os.path.join(side, "python"), PYTHONDONTWRITEBYTECODE="1")
    plain, _ = timed([PYTHON, "-c", "import zorv"], env)
    _, out = timed([PYTHON, "-c", IN_PROCESS], env)
    _, embedded = timed([PYTHON, "-c", IN_PROCESS], dict(env, PYTHONPATH=alone))
    version, _ = timed([os.path.join(side, "zorvmain"), "--version"], dict(os.environ))
    return {"import": plain, "in-process": float(out), "embedded": float(embedded),
            "--version": version}


def extension_alone(side, directory):
    """A directory holding only a link to the side's extension module."""
    python = os.path.join(side, "python")
    name = next(n for n in os.listdir(python) if n.startswith("zorv.") and n.endswith(".so"))
    os.symlink(os.path.join(python, name), os.path.join(directory, name))
    return directory


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="directory with zorvmain and python/")
    parser.add_argument("--after", required=True, help="directory with zorvmain and python/")
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--warmup", type=int, default=3, help="untimed rounds per side first")
    args = parser.parse_args()
    sides = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}
    with tempfile.TemporaryDirectory() as scratch:
        alone = {}
        for name, path in sides.items():
            os.mkdir(os.path.join(scratch, name))
            alone[name] = extension_alone(path, os.path.join(scratch, name))
        for _ in range(args.warmup):
            for name, path in sides.items():
                one_round(path, alone[name])
        samples = {name: {} for name in sides}
        for number in range(args.rounds):
            # Alternate which side goes first, too.
            order = list(sides.items()) if number % 2 == 0 else list(reversed(sides.items()))
            for name, path in order:
                for measure, value in one_round(path, alone[name]).items():
                    samples[name].setdefault(measure, []).append(value * 1000.0)
    print(f"{args.rounds} rounds, milliseconds (min / median / max)")
    print(f"{'measure':<12} {'side':<7} {'min':>9} {'median':>9} {'max':>9}")
    for measure in ("import", "in-process", "embedded", "--version"):
        for name in sides:
            values = samples[name][measure]
            print(f"{measure:<12} {name:<7} {min(values):9.2f} {statistics.median(values):9.2f} "
                  f"{max(values):9.2f}")


if __name__ == "__main__":
    main()
