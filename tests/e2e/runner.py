#!/usr/bin/env python3
"""Runs one end-to-end case of zorvmain (see cases.py) as root.

The program runs in its own mount, PID, UTS and network namespaces, chrooted
into an overlay of the machine's root whose upper layer is a private tmpfs:
the fake kernel command line is bind-mounted over /proc/cmdline, the active
terminal file over /sys/class/tty/tty0/active, a private tmpfs holds
/sys/firmware (and a size-limited efivars store where the case wants one),
/tmp and /zorv-e2e are directories of the case on the host, and stand-in
tools for what must not really happen come first in PATH. Everything the
case mounted or started dies with its namespaces; the case directory is
removed at the end.

  runner.py --build-dir DIR CASE     run a case (exit status 0 when it passes)
  runner.py --list                   the case names
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cases as case_table  # noqa: E402

STUBBED_TOOLS = ["shutdown", "reboot", "halt", "poweroff", "chvt", "plymouth", "setterm",
                 "timedatectl", "date", "hwclock", "swapoff", "mokutil", "efibootmgr"]
# lsmod runs for real, except on kernels built without modules, where it can
# only fail (no /proc/modules).
if not os.path.exists("/proc/modules"):
    STUBBED_TOOLS.append("lsmod")
PATH = "/zorv-e2e/stubs:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
RUN_TIMEOUT = 60  # seconds for one run of the program
HOLD_TIMEOUT = 30


def find_case(name):
    for case in case_table.CASES:
        if case["name"] == name:
            return case
    raise SystemExit(f"unknown case {name!r}")


def sh(*argv):
    subprocess.run(argv, check=True)


# ---- inside the namespaces (PID 1 of the new PID namespace) ----

def build_root(case, top, build_dir):
    root = f"{top}/root"
    layers = f"{top}/layers"
    sh("mount", "-t", "tmpfs", "-o", "size=256m", "layers", layers)
    os.makedirs(f"{layers}/up")
    os.makedirs(f"{layers}/work")
    sh("mount", "-t", "overlay", "overlay", "-o",
       f"lowerdir=/,upperdir={layers}/up,workdir={layers}/work", root)
    sh("mount", "-t", "proc", "proc", f"{root}/proc")
    sh("mount", "-t", "sysfs", "sysfs", f"{root}/sys")
    # A small /dev of our own: nothing the program does reaches the host's
    # consoles. The terminals of the case (setterm's targets) are files.
    sh("mount", "-t", "tmpfs", "-o", "mode=755", "dev", f"{root}/dev")
    for name, major, minor in [("null", 1, 3), ("zero", 1, 5), ("full", 1, 7), ("random", 1, 8),
                               ("urandom", 1, 9), ("tty", 5, 0)]:
        os.mknod(f"{root}/dev/{name}", 0o20666, os.makedev(major, minor))
        os.chmod(f"{root}/dev/{name}", 0o666)
    os.makedirs(f"{root}/dev/pts")
    sh("mount", "--bind", "/dev/pts", f"{root}/dev/pts")
    os.symlink("pts/ptmx", f"{root}/dev/ptmx")
    os.symlink("/proc/self/fd", f"{root}/dev/fd")
    for n, name in enumerate(["stdin", "stdout", "stderr"]):
        os.symlink(f"/proc/self/fd/{n}", f"{root}/dev/{name}")
    for tty in ["tty1", "tty2"]:
        open(f"{root}/dev/{tty}", "w").close()
    sh("mount", "--bind", f"{top}/tmp", f"{root}/tmp")
    os.makedirs(f"{root}/zorv-e2e", exist_ok=True)
    sh("mount", "--bind", f"{top}/e2e", f"{root}/zorv-e2e")
    active = f"{root}/sys/class/tty/tty0/active"
    if not os.path.exists(active):
        # A machine without virtual terminals: a private tty class holds it.
        sh("mount", "-t", "tmpfs", "-o", "size=64k,mode=755", "ttyclass", f"{root}/sys/class/tty")
        os.makedirs(f"{root}/sys/class/tty/tty0")
        open(active, "w").close()
    sh("mount", "--bind", f"{top}/e2e/tty0_active", active)
    sh("mount", "--bind", f"{top}/cmdline", f"{root}/proc/cmdline")
    sh("mount", "-t", "tmpfs", "-o", "size=64k,mode=755", "firmware", f"{root}/sys/firmware")
    efi = case.get("efi")
    if efi is not None:
        os.makedirs(f"{root}/sys/firmware/efi")
        store = efi.get("efivars")
        if store is not None:
            efivars = f"{root}/sys/firmware/efi/efivars"
            os.makedirs(efivars)
            sh("mount", "-t", "tmpfs", "-o", f"size={store['size']},mode=755", "efivars", efivars)
            for name, size in store.get("files", {}).items():
                with open(f"{efivars}/{name}", "wb") as f:
                    f.write(b"\x07\x00\x00\x00" + b"x" * max(0, size - 4))
            if store.get("fill"):
                try:
                    with open(f"{efivars}/filler", "wb") as f:
                        while True:
                            f.write(b"\0" * 4096)
                            f.flush()
                except OSError:
                    pass
    if "version" in case:
        with open(f"{root}/version", "w") as f:
            f.write(case["version"])
    for path, content in case.get("files", {}).items():
        os.makedirs(os.path.dirname(f"{root}{path}"), exist_ok=True)
        with open(f"{root}{path}", "w") as f:
            f.write(content)
    # The build tree at a fixed place, wherever it lies on the machine (also
    # below /tmp, which the case replaces).
    os.makedirs(f"{root}/zorv-e2e/build", exist_ok=True)
    sh("mount", "--bind", "-o", "ro", build_dir, f"{root}/zorv-e2e/build")
    os.makedirs(f"{root}/zorv-e2e/bin", exist_ok=True)
    os.symlink("/zorv-e2e/build/zorvmain", f"{root}/zorv-e2e/bin/{case.get('argv0', 'zorvmain')}")
    return root


def inside(top, build_dir):
    with open(f"{top}/case.json") as f:
        case = json.load(f)
    import socket
    socket.sethostname("client1")
    root = build_root(case, top, build_dir)
    env = {"PATH": PATH, "HOME": "/root", "TERM": os.environ.get("TERM", "linux"),
           "LANG": "C.UTF-8"}
    env.update(case.get("env", {}))
    argv = [f"/zorv-e2e/bin/{case.get('argv0', 'zorvmain')}", *case.get("args", [])]
    for tool, _ in case.get("signals", []):
        open(f"{top}/e2e/hold-{tool}", "w").close()

    def enter_root():
        os.chroot(root)
        os.chdir("/")

    terminal = bool(case.get("terminal"))
    out = None if terminal else open(f"{top}/e2e/stdout", "wb")
    err = None if terminal else open(f"{top}/e2e/stderr", "wb")
    child = subprocess.Popen(argv, env=env, preexec_fn=enter_root, stdout=out, stderr=err,
                             stdin=None if terminal else subprocess.DEVNULL)
    for tool, name in case.get("signals", []):
        held = f"{top}/e2e/held-{tool}"
        deadline = time.monotonic() + HOLD_TIMEOUT
        while not os.path.exists(held) and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if os.path.exists(held):
            number = int(getattr(signal, name))
            child.send_signal(number)
            # The tool goes on once the program's watch thread logged it.
            deadline = time.monotonic() + HOLD_TIMEOUT
            while (f"Received signal {number}" not in (read(f"{top}/tmp/log", "") or "")
                   and child.poll() is None and time.monotonic() < deadline):
                time.sleep(0.05)
        os.unlink(f"{top}/e2e/hold-{tool}")
    try:
        status = child.wait(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        child.kill()
        status = "timeout"
    with open(f"{top}/e2e/result.json", "w") as f:
        json.dump({"status": status}, f)


# ---- outside: prepare, run, check, clean up ----

def prepare(case, top):
    for d in ["root", "layers", "tmp", "e2e", "e2e/stubs"]:
        os.makedirs(f"{top}/{d}")
    os.chmod(f"{top}/tmp", 0o1777)
    with open(f"{top}/case.json", "w") as f:
        json.dump(case, f)
    with open(f"{top}/cmdline", "w") as f:
        f.write(case.get("cmdline", "") + "\n")
    with open(f"{top}/e2e/tty0_active", "w") as f:
        f.write("tty1\n")
    shutil.copy(f"{HERE}/stubs/stub", f"{top}/e2e/stubs/stub")
    for tool in STUBBED_TOOLS:
        os.symlink("stub", f"{top}/e2e/stubs/{tool}")
    for tool, rc in case.get("tool_rc", {}).items():
        with open(f"{top}/e2e/rc-{tool}", "w") as f:
            f.write(f"{rc}\n")
    for tool, text in case.get("tool_out", {}).items():
        with open(f"{top}/e2e/out-{tool}", "w") as f:
            f.write(text)


def namespace_command(top, build_dir):
    return ["unshare", "--mount", "--uts", "--pid", "--net", "--fork", "--kill-child",
            sys.executable, os.path.abspath(__file__), "--inside", top, "--build-dir", build_dir]


def run_plain(top, build_dir):
    subprocess.run(namespace_command(top, build_dir), stdin=subprocess.DEVNULL,
                   timeout=RUN_TIMEOUT + 30, check=False)
    return None


def run_in_tmux(case, top, build_dir):
    """Runs the case in a tmux terminal; returns every screen seen."""
    columns, lines = case["terminal"]
    socket_name = f"zorv-e2e-{os.getpid()}"
    command = " ".join(f"'{a}'" for a in namespace_command(top, build_dir))
    sh("tmux", "-L", socket_name, "new-session", "-d", "-x", str(columns), "-y", str(lines),
       f"{command}; touch {top}/e2e/finished; sleep 30")
    screens = []
    keys = list(case.get("keys", []))
    try:
        deadline = time.monotonic() + RUN_TIMEOUT + 30
        while time.monotonic() < deadline:
            screen = subprocess.run(["tmux", "-L", socket_name, "capture-pane", "-p"],
                                    capture_output=True, text=True).stdout
            if not screens or screens[-1] != screen:
                screens.append(screen)
            if keys and keys[0][0] in screen:
                # A dialog drops keys typed before its form runs: give it time.
                time.sleep(0.5)
                subprocess.run(["tmux", "-L", socket_name, "send-keys", *keys.pop(0)[1]], check=False)
            if os.path.exists(f"{top}/e2e/finished"):
                break
            time.sleep(0.1)
    finally:
        subprocess.run(["tmux", "-L", socket_name, "kill-server"], check=False)
    return screens


def read(path, default=None):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return default


def check(case, top, screen):
    expect = case.get("expect", {})
    result = json.loads(read(f"{top}/e2e/result.json", "{}") or "{}")
    stdout = read(f"{top}/e2e/stdout", "")
    stderr = read(f"{top}/e2e/stderr", "")
    log = read(f"{top}/tmp/log", "")
    calls = read(f"{top}/e2e/calls", "").splitlines()
    failures = []

    def fail(what):
        failures.append(what)

    if "status" in expect and result.get("status") != expect["status"]:
        fail(f"status {result.get('status')!r}, wanted {expect['status']!r}")
    if "stdout" in expect and stdout != expect["stdout"]:
        fail(f"stdout {stdout!r}, wanted {expect['stdout']!r}")
    for text in expect.get("stdout_has", []):
        if text not in stdout:
            fail(f"stdout lacks {text!r}")
    for text in expect.get("stderr_has", []):
        if text not in stderr:
            fail(f"stderr lacks {text!r}")
    if expect.get("stderr_empty") and stderr:
        fail(f"stderr not empty: {stderr!r}")
    position = 0
    for text in expect.get("log_has", []):
        found = log.find(text, position if expect.get("log_order") else 0)
        if found < 0:
            fail(f"log lacks {text!r}" + (" (in order)" if expect.get("log_order") else ""))
        elif expect.get("log_order"):
            position = found + len(text)
    for text in expect.get("log_lacks", []):
        if text in log:
            fail(f"log holds {text!r}")
    for call in expect.get("calls_has", []):
        if not any(c.startswith(call) for c in calls):
            fail(f"no call {call!r} among {calls!r}")
    for tool in expect.get("calls_lack", []):
        if any(c.split("\t")[0] == tool for c in calls):
            fail(f"{tool} was called")
    if "exitcode" in expect:
        exitcode = read(f"{top}/tmp/exitcode")
        if exitcode != expect["exitcode"]:
            fail(f"/tmp/exitcode {exitcode!r}, wanted {expect['exitcode']!r}")
    for name in expect.get("marks_absent", []):
        if os.path.exists(f"{top}/e2e/{name}"):
            fail(f"/zorv-e2e/{name} exists")
    for text in expect.get("screen_has", []):
        if not any(text in shown for shown in screen or []):
            fail(f"no screen showed {text!r}")
    for text in expect.get("screen_lacks", []):
        if any(text in shown for shown in screen or []):
            fail(f"a screen showed {text!r}")
    if failures:
        print(f"case {case['name']} FAILED:")
        for f in failures:
            print("  " + f)
        print("---- stdout\n" + stdout + "---- stderr\n" + stderr + "---- calls\n" + "\n".join(calls))
        print("---- log\n" + log[-6000:])
        for shown in screen or []:
            print("---- screen\n" + shown)
        return False
    print(f"case {case['name']} passed")
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--inside")
    parser.add_argument("--build-dir")
    parser.add_argument("--keep", action="store_true", help="keep the case directory")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(c["name"] for c in case_table.CASES))
        return 0
    if args.inside:
        inside(args.inside, args.build_dir)
        return 0
    if os.geteuid() != 0:
        print("end-to-end cases need root")
        return 1
    case = find_case(args.case)
    build_dir = os.path.abspath(args.build_dir)
    top = tempfile.mkdtemp(prefix=f"zorv-e2e-{case['name']}-")
    try:
        prepare(case, top)
        screen = run_in_tmux(case, top, build_dir) if case.get("terminal") else run_plain(top, build_dir)
        return 0 if check(case, top, screen) else 1
    finally:
        if args.keep:
            print(f"kept {top}")
        else:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
