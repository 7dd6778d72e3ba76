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
import re
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
SERVICE_DIR = os.path.join(os.path.dirname(HERE), "service")
sys.path.insert(0, HERE)
import cases as case_table  # noqa: E402
import cases_scripts  # noqa: E402

ALL_CASES = case_table.CASES + cases_scripts.CASES

STUBBED_TOOLS = ["shutdown", "reboot", "halt", "poweroff", "chvt", "plymouth", "setterm",
                 "timedatectl", "date", "hwclock", "swapoff", "mokutil", "efibootmgr",
                 "journalctl", "mii-tool", "modprobe"]
# lsmod runs for real, except on kernels built without modules, where it can
# only fail (no /proc/modules).
if not os.path.exists("/proc/modules"):
    STUBBED_TOOLS.append("lsmod")
PATH = "/zorv-e2e/stubs:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
RUN_TIMEOUT = 60  # seconds for one run of the program
HOLD_TIMEOUT = 30


def find_case(name):
    for case in ALL_CASES:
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
                               ("urandom", 1, 9), ("tty", 5, 0), ("fuse", 10, 229)]:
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
    if case.get("loop_devices"):
        cases_scripts.loop_nodes_inside(case, top, root)
    if "version" in case:
        with open(f"{root}/version", "w") as f:
            f.write(case["version"])
    for path, content in case.get("files", {}).items():
        os.makedirs(os.path.dirname(f"{root}{path}"), exist_ok=True)
        with open(f"{root}{path}", "w") as f:
            f.write(content)
        os.chmod(f"{root}{path}", 0o755)
    if case.get("network") is not None and case["network"].get("trust_test_ca", True):
        with open(f"{top}/e2e/ca.pem") as src, open(f"{root}/etc/ssl/certs/ca-certificates.crt", "a") as dst:
            dst.write(src.read())
    # The build tree at a fixed place, wherever it lies on the machine (also
    # below /tmp, which the case replaces).
    os.makedirs(f"{root}/zorv-e2e/build", exist_ok=True)
    sh("mount", "--bind", "-o", "ro", build_dir, f"{root}/zorv-e2e/build")
    os.makedirs(f"{root}/zorv-e2e/bin", exist_ok=True)
    link = f"{root}/zorv-e2e/bin/{case.get('argv0', 'zorvmain')}"
    if os.path.lexists(link):  # a second run of the case
        os.unlink(link)
    os.symlink("/zorv-e2e/build/zorvmain", link)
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
    for tool, _ in case.get("signals", []) + case.get("pauses", []):
        open(f"{top}/e2e/hold-{tool}", "w").close()

    def enter_root():
        os.chroot(root)
        os.chdir("/")

    network = case.get("network")
    if network is not None:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["ip", "link", "set", "eth0", "up"], check=True)
        if network.get("dhcp"):
            # What the boot image's DHCP client does before the program starts.
            subprocess.run(["dhclient", "-1", "-lf", "/var/lib/dhcp/dhclient.eth0.leases",
                            "-pf", "/run/dhclient.eth0.pid", "eth0"], preexec_fn=enter_root,
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=40, check=True)
        else:
            # What the kernel's own address parameter sets up.
            subprocess.run(["ip", "addr", "replace", network.get("address", "192.0.2.10/24"),
                            "dev", "eth0"], check=True)
            subprocess.run(["ip", "route", "replace", "default", "via", "192.0.2.1"], check=True)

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
    for tool, seconds in case.get("pauses", []):
        held = f"{top}/e2e/held-{tool}"
        deadline = time.monotonic() + HOLD_TIMEOUT
        while not os.path.exists(held) and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(seconds)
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
    cmdline = case.get("cmdline", "")
    if case.get("network") is None and "script=" not in cmdline:
        # Without a network of their own the cases end with a local setup
        # script that does nothing, right after the start-up.
        cmdline += " script=/zorv-e2e/noop.sh"
        with open(f"{top}/e2e/noop.sh", "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(f"{top}/e2e/noop.sh", 0o755)
    with open(f"{top}/cmdline", "w") as f:
        f.write(cmdline.strip() + "\n")
    if case.get("network") is not None:
        subprocess.run([f"{SERVICE_DIR}/make_certs.sh", f"{top}/pki"], check=True)
        shutil.copy(f"{top}/pki/ca.pem", f"{top}/e2e/ca.pem")
    with open(f"{top}/e2e/tty0_active", "w") as f:
        f.write("tty1\n")
    shutil.copy(f"{HERE}/stubs/stub", f"{top}/e2e/stubs/stub")
    for tool in STUBBED_TOOLS:
        os.symlink("stub", f"{top}/e2e/stubs/{tool}")
    for tool, body in case.get("tool_scripts", {}).items():
        # A stand-in with a behaviour of its own; it records its call as
        # the others do.
        path = f"{top}/e2e/stubs/{tool}"
        if os.path.lexists(path):
            os.unlink(path)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\ntab='\t'\nline={tool}\n"
                    "for a in \"$@\"; do line=\"$line$tab$a\"; done\n"
                    "printf '%s\\n' \"$line\" >> /zorv-e2e/calls\n" + body)
        os.chmod(path, 0o755)
    for tool, rc in case.get("tool_rc", {}).items():
        with open(f"{top}/e2e/rc-{tool}", "w") as f:
            f.write(f"{rc}\n")
    for tool, text in case.get("tool_out", {}).items():
        with open(f"{top}/e2e/out-{tool}", "w") as f:
            f.write(text)


def namespace_command(top, build_dir, netns=None):
    inner = [sys.executable, os.path.abspath(__file__), "--inside", top, "--build-dir", build_dir]
    if netns:
        return ["ip", "netns", "exec", netns, "unshare", "--mount", "--uts", "--pid", "--fork",
                "--kill-child", *inner]
    return ["unshare", "--mount", "--uts", "--pid", "--net", "--fork", "--kill-child", *inner]


class ServiceNetwork:
    """Two network namespaces joined by a veth pair on 192.0.2.0/24: the
    client's (eth0, configured inside the case) and the service side (svc0,
    192.0.2.1) with dnsmasq (DHCP, TFTP on port 69), in.tftpd on port 1069,
    an HTTP/HTTPS file server on ports 80/443 and, for bus cases, the
    stand-in configuration service on port 4447."""

    def __init__(self, case, top):
        self.case, self.top = case, top
        tag = f"{os.getpid() % 100000}"
        self.client_ns, self.service_ns = f"zc{tag}", f"zs{tag}"
        self.procs = []

    def svc(self, *argv, **kwargs):
        return ["ip", "netns", "exec", self.service_ns, *argv]

    def start(self):
        top = self.top
        sh("ip", "netns", "add", self.client_ns)
        sh("ip", "netns", "add", self.service_ns)
        a, b = f"{self.client_ns}a", f"{self.service_ns}b"
        sh("ip", "link", "add", a, "type", "veth", "peer", "name", b)
        sh("ip", "link", "set", a, "netns", self.client_ns)
        sh("ip", "link", "set", b, "netns", self.service_ns)
        sh("ip", "-n", self.client_ns, "link", "set", a, "name", "eth0")
        sh("ip", "-n", self.service_ns, "link", "set", b, "name", "svc0")
        sh("ip", "-n", self.service_ns, "addr", "add", "192.0.2.1/24", "dev", "svc0")
        sh("ip", "-n", self.service_ns, "link", "set", "svc0", "up")
        sh("ip", "-n", self.service_ns, "link", "set", "lo", "up")
        for d in ["svc/tftp", "svc/www"]:
            os.makedirs(f"{top}/{d}", exist_ok=True)
        for path, content in self.case.get("serve", {}).items():
            os.makedirs(os.path.dirname(f"{top}/svc/{path}"), exist_ok=True)
            with open(f"{top}/svc/{path}", "w") as f:
                f.write(content)
            os.chmod(f"{top}/svc/{path}", 0o644)
        os.chmod(f"{top}/svc", 0o755)
        os.chmod(top, 0o755)
        pki = f"{top}/pki"
        self.spawn(self.svc("dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                            "--port=0", "--interface=svc0", "--bind-interfaces", "--user=root",
                            "--group=root", "--dhcp-range=192.0.2.55,192.0.2.55,255.255.255.0,1h",
                            "--dhcp-option=option:router,192.0.2.1",
                            "--dhcp-option=option:dns-server,192.0.2.1",
                            "--dhcp-option=option:domain-name,example.test",
                            f"--dhcp-leasefile={top}/svc/dnsmasq.leases",
                            f"--pid-file={top}/svc/dnsmasq.pid", "--enable-tftp",
                            f"--tftp-root={top}/svc/tftp", f"--log-facility={top}/svc/dnsmasq.log"))
        self.spawn(self.svc("in.tftpd", "--foreground", "--address", "192.0.2.1:1069",
                            "--secure", "--user", "root", f"{top}/svc/tftp"))
        web = self.spawn(self.svc(sys.executable, f"{HERE}/fileserver.py", f"{top}/svc/www",
                                  "192.0.2.1", "80", "443", f"{pki}/server.pem", f"{pki}/server.key"),
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        web.stdout.readline()
        if self.case.get("depot") is not None:
            self.start_depot()
        if self.case.get("bus") or self.case.get("service") is not None:
            standin = self.spawn(self.svc("/usr/bin/python3", f"{SERVICE_DIR}/standin.py",
                                          "--cert", f"{pki}/server.pem", "--key", f"{pki}/server.key",
                                          "--host", "192.0.2.1", "--port", "4447"),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            standin.stdout.readline()
            if self.case.get("service") is not None:
                self.control("scenario", self.case["service"])
        time.sleep(0.3)  # dnsmasq and in.tftpd bind their sockets

    def write_depot(self):
        """The case's "depot" files (and its "depot_prepare") in svc/depot,
        the folder every kind of depot server shares."""
        top = self.top
        for path, content in self.case["depot"].items():
            os.makedirs(os.path.dirname(f"{top}/svc/depot/{path}"), exist_ok=True)
            with open(f"{top}/svc/depot/{path}", "w") as f:
                f.write(content)
        os.makedirs(f"{top}/svc/depot", exist_ok=True)
        if self.case.get("depot_prepare"):
            getattr(cases_scripts, self.case["depot_prepare"])(f"{top}/svc/depot")

    def start_depot(self):
        """The depot: `rclone serve webdav` with TLS on 192.0.2.1:4448 (and
        on plain http at 192.0.2.1:4451 when the case has "depot_http"),
        serving the case's "depot" files, for the client id and host key
        of the case's "depot_login"."""
        top = self.top
        self.write_depot()
        user, password = self.case["depot_login"]
        with open(f"{top}/svc/depot.htpasswd", "w") as f:
            f.write(subprocess.run(["openssl", "passwd", "-apr1", "-stdin"], input=password,
                                   capture_output=True, text=True, check=True).stdout
                    .strip().join([f"{user}:", "\n"]))
        self.spawn(self.svc("rclone", "serve", "webdav", f"{top}/svc/depot",
                            "--addr", "127.0.0.1:4449", "--htpasswd", f"{top}/svc/depot.htpasswd",
                            "--config", "/dev/null", "--log-file", f"{top}/svc/rclone-serve.log"))
        proxy = self.spawn(self.svc("/usr/bin/python3", f"{HERE}/davproxy.py", "192.0.2.1", "4448",
                                    "http://127.0.0.1:4449", f"{top}/pki/server.pem", f"{top}/pki/server.key"),
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           # rclone's reads cancelled mid-range show up as resets
                           stderr=open(f"{top}/svc/davproxy.log", "w"))
        proxy.stdout.readline()
        if self.case.get("depot_http"):
            plain = self.spawn(self.svc("/usr/bin/python3", f"{HERE}/davproxy.py", "192.0.2.1", "4451",
                                        "http://127.0.0.1:4449"),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=open(f"{top}/svc/davproxy-http.log", "w"))
            plain.stdout.readline()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            probe = subprocess.run(self.svc("curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}",
                                            "https://192.0.2.1:4448/"), capture_output=True, text=True)
            if probe.stdout.strip() not in ("", "000", "502"):
                break
            time.sleep(0.1)

    def save_calls(self):
        if self.case.get("service") is None:
            return
        calls = self.control("calls")
        with open(f"{self.top}/e2e/service_calls.json", "w") as f:
            json.dump(calls, f)

    def spawn(self, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, text=True, **kwargs)
        self.procs.append(proc)
        return proc

    def control(self, what, data=None):
        argv = self.svc("curl", "-sk", "--max-time", "10", f"https://192.0.2.1:4447/_control/{what}")
        if data is not None:
            argv += ["-X", "POST", "-H", "Content-Type: application/json", "--data", json.dumps(data)]
        out = subprocess.run(argv, capture_output=True, text=True, timeout=20).stdout
        return json.loads(out or "{}")

    def stop(self):
        for proc in self.procs:
            if proc.stdin:
                proc.stdin.close()  # the servers reading it end on their own
                try:
                    proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    pass
            if proc.poll() is None:
                proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for ns in dict.fromkeys((self.client_ns, self.service_ns)):
            subprocess.run(["ip", "netns", "del", ns], check=False)


def drive_bus(case, top, net, child):
    """Sends the case's bus records once the setup script has its bus
    connection, waits for the answers, then lets the script end."""
    ready = f"{top}/e2e/bus-ready"
    deadline = time.monotonic() + 40
    while not os.path.exists(ready) and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    for record in case["bus"]:
        record = dict(record)
        pause = record.pop("pause", 0.5)
        if "close" in record:  # the service drops the bus connection
            net.control("bus_close", {"code": record["close"]})
            time.sleep(pause)
            continue
        net.control("bus_send", {"records": [record]})
        time.sleep(pause)
    wanted = case.get("expect", {}).get("bus_has", [])
    deadline = time.monotonic() + 20
    received = []
    while time.monotonic() < deadline:
        received = net.control("bus_received").get("records", [])
        if all(any(matches(r, w) for r in received) for w in wanted):
            break
        time.sleep(0.3)
    with open(f"{top}/e2e/bus.json", "w") as f:
        json.dump(received, f)
    open(f"{top}/e2e/bus-done", "w").close()


def matches(record, pattern):
    """A pattern matches when each of its fields does: maps field by field,
    "<field>_has" by containment (bytes given as {"__bytes__": hex})."""
    if isinstance(pattern, dict):
        if not isinstance(record, dict):
            return False
        for key, want in pattern.items():
            if key.endswith("_has"):
                got = record.get(key[:-4])
                if isinstance(got, dict) and "__bytes__" in got:
                    got = bytes.fromhex(got["__bytes__"]).decode("utf-8", "replace")
                if not isinstance(got, str) or want not in got:
                    return False
            elif key not in record:
                if want is not None:  # null fields are left out on the wire
                    return False
            elif not matches(record[key], want):
                return False
        return True
    return record == pattern


def run_plain(case, top, build_dir, net=None):
    child = subprocess.Popen(namespace_command(top, build_dir, net and net.client_ns),
                             stdin=subprocess.DEVNULL)
    if case.get("bus"):
        drive_bus(case, top, net, child)
    try:
        child.wait(timeout=RUN_TIMEOUT + 30)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    return None


def run_in_tmux(case, top, build_dir, net=None):
    """Runs the case in a tmux terminal; returns every screen seen."""
    columns, lines = case["terminal"]
    socket_name = f"zorv-e2e-{os.getpid()}"
    command = " ".join(f"'{a}'" for a in namespace_command(top, build_dir, net and net.client_ns))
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


def _dicts(value):
    if isinstance(value, dict):
        yield value
        for v in value.values():
            yield from _dicts(v)
    elif isinstance(value, list):
        for v in value:
            yield from _dicts(v)


def _rpc_matches(call, method, match):
    """Each key of `match` is found with its value in some map of the
    params; "#<n>" is the n-th positional parameter."""
    body = call.get("body") or {}
    if body.get("method") != method:
        return False
    params = body.get("params") or []

    def fits(key, value):
        if key.startswith("#"):
            index = int(key[1:])
            return index < len(params) and params[index] == value
        return any(d.get(key) == value for d in _dicts(params))
    return all(fits(k, v) for k, v in match.items())


def check_service(expect, top, fail):
    """The stand-in service's record: the ordered JSON-RPC calls, the
    uploaded log, and secrets in no byte it received."""
    raw = read(f"{top}/e2e/service_calls.json")
    if raw is None:
        if any(k in expect for k in ("rpc_order", "uploaded_log_has", "never_sent")):
            fail("no record of the stand-in service")
        return
    calls = [c for c in json.loads(raw) if c.get("body")]
    position = 0
    for method, match in expect.get("rpc_order", []):
        for i in range(position, len(calls)):
            if _rpc_matches(calls[i], method, match):
                position = i + 1
                break
        else:
            fail(f"no call {method} {match} (in order) among "
                 f"{[c['body']['method'] for c in calls[position:]]}")
    for method in expect.get("rpc_lacks", []):
        if any(c["body"].get("method") == method for c in calls):
            fail(f"{method} was called")
    for method, count in expect.get("rpc_count", {}).items():
        got = sum(1 for c in calls if c["body"].get("method") == method)
        if got != count:
            fail(f"{method} called {got} times, wanted {count}")
    uploads = [c for c in calls if c["body"].get("method") == "log_write"]
    if "uploaded_log_has" in expect:
        if not uploads:
            fail("no log uploaded")
        data = " ".join(str(c["body"]["params"]) for c in uploads)
        for text in expect["uploaded_log_has"]:
            if text not in data:
                fail(f"uploaded log lacks {text!r}")
    for secret in expect.get("never_sent", []):
        if secret in raw:
            fail(f"the service received {secret!r}")


# Corners of newt's window frames as tmux shows them.
CORNERS = "┌┐└┘"


def english_pieces():
    """The English texts of the catalogs that German shows differently:
    each msgid's pieces between its placeholders, long enough to be told
    apart from a name or a value."""
    sys.path.insert(0, os.path.join(TOP, "po"))
    import check_catalogs
    pieces = set()
    for domain in ("zorv-linux-bootimage", "zorv-lib"):
        for msgid, entry in check_catalogs.read_po(os.path.join(TOP, "po", f"{domain}.de.po")).items():
            for piece in re.split(r"%[0-9.]*[sd]|\{[a-zA-Z]*\}|<[^>]*>|\|", msgid):
                piece = piece.strip(" ,:'()[]!?.")
                # Single words that error texts of the system (not of the
                # catalogs) hold as well are no sign.
                if piece.lower() in ("failed", "select"):
                    continue
                if len(piece) >= 6 and piece not in entry["msgstr"]:
                    pieces.add(piece)
    return pieces


def check_screens(case, screens, fail):
    """What every screen of a terminal case must show: windows whole (each
    frame with its four corners), the first root-text line above every
    window, help lines not cut, and in German no English text of the
    catalogs."""
    expect = case.get("expect", {})
    columns, lines = case["terminal"]
    english = english_pieces() if expect.get("no_english") else set()
    for shown in screens:
        rows = shown.split("\n")
        if expect.get("windows_whole"):
            counts = {c: shown.count(c) for c in CORNERS}
            if len(set(counts.values())) != 1:
                fail(f"a window is cut off ({counts}):\n{shown}")
            if any(len(row) > columns for row in rows):
                fail(f"a row is wider than the screen:\n{shown}")
        root = expect.get("root_text")
        if root and "┌" in shown and not (len(rows) > 1 and rows[1][1:].startswith(root)):
            fail(f"a window covers the root text {root!r}:\n{shown}")
        help_row = rows[lines - 1] if len(rows) >= lines else ""
        if expect.get("help_lines_whole") and re.search(r"<[^>]*$|\|\s*$", help_row.rstrip()):
            fail(f"the help line is cut: {help_row!r}")
        for piece in english:
            if piece in shown:
                fail(f"a German screen shows {piece!r}:\n{shown}")
                english.discard(piece)
                break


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
    for text, count in expect.get("log_count", {}).items():
        if log.count(text) != count:
            fail(f"log holds {text!r} {log.count(text)} times, wanted {count}")
    for call in expect.get("calls_has", []):
        if not any(c.startswith(call) for c in calls):
            fail(f"no call {call!r} among {calls!r}")
    for text in expect.get("calls_never_hold", []):
        if any(text in c for c in calls):
            fail(f"a tool's arguments held {text!r}")
    for tool in expect.get("calls_lack", []):
        if any(c.split("\t")[0] == tool for c in calls):
            fail(f"{tool} was called")
    for path, text in expect.get("files_has", {}).items():
        content = read(f"{top}/{path}")
        if content is None or text not in content:
            fail(f"{path} is {content!r}, wanted it to hold {text!r}")
    for path in expect.get("files_lack", []):
        if read(f"{top}/{path}") is not None:
            fail(f"{path} exists")
    for call, count in expect.get("calls_count", {}).items():
        seen = sum(1 for c in calls if c == call)
        if seen != count:
            fail(f"{call!r} called {seen} times, wanted {count}")
    received = json.loads(read(f"{top}/e2e/bus.json", "[]") or "[]")
    for pattern in expect.get("bus_has", []):
        if not any(matches(r, pattern) for r in received):
            fail(f"no bus record matches {pattern!r}")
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
    for pattern in expect.get("screen_matches", []):
        if not any(re.search(pattern, shown) for shown in screen or []):
            fail(f"no screen matched {pattern!r}")
    if case.get("terminal"):
        check_screens(case, screen or [], fail)
    check_service(expect, top, fail)
    if case.get("check"):
        for what in getattr(cases_scripts, case["check"])(case, top):
            fail(what)
    if failures:
        print(f"case {case['name']} FAILED:")
        for f in failures:
            print("  " + f)
        print("---- bus\n" + json.dumps(received, indent=1)[-4000:])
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
    parser.add_argument("--list-loop", action="store_true", help="cases that use loop devices")
    parser.add_argument("--inside")
    parser.add_argument("--build-dir")
    parser.add_argument("--keep", action="store_true", help="keep the case directory")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(c["name"] for c in ALL_CASES))
        return 0
    if args.list_loop:
        print(";".join(c["name"] for c in ALL_CASES if c.get("loop_devices")))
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
    loops = None
    try:
        prepare(case, top)
        if case.get("loop_devices"):
            loops = cases_scripts.LoopDevices(case, top)
        net = ServiceNetwork(case, top) if case.get("network") is not None else None
        try:
            if net:
                net.start()
            runs = case.get("runs", 1)
            for _ in range(runs):
                if case.get("terminal"):
                    screen = run_in_tmux(case, top, build_dir, net)
                else:
                    screen = run_plain(case, top, build_dir, net)
            if net:
                net.save_calls()
        finally:
            if net:
                net.stop()
            if loops:
                loops.finish()
        return 0 if check(case, top, screen) else 1
    finally:
        if loops:
            loops.detach()
        if args.keep:
            print(f"kept {top}")
        else:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
