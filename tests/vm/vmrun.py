#!/usr/bin/env python3
"""A real netboot of the boot image (scripts/boot-image) in a QEMU virtual
machine, inside a network namespace of its own.

The namespace holds a bridge on 192.0.2.1/24 and 2001:db8::1/64 with the
machine's tap device, dnsmasq (DHCP, TFTP and router advertisements, so
iPXE does not wait for IPv6 autoconfiguration), the stand-in configuration
service on port 4447 and the WebDAV depot (`rclone serve webdav` behind the
TLS front of the end-to-end tests) on port 4448, or an SMB share (smbd)
for a CIFS depot. The machine PXE-boots
(BIOS: the NIC's iPXE ROM; UEFI: OVMF chains ipxe.efi), iPXE loads the
kernel, the image and a small second initramfs holding the run's test CA,
and zorvmain runs the demo product against an empty virtual disk (and,
in one case, with a FAT-formatted USB stick plugged in).

Whether a run worked is judged by what the service recorded, the console
markers of the image's /init and the disk file, never by QEMU's exit
status (QEMU ends with 0 whatever the guest did).

  vmrun.py demo  [--build-dir DIR] [--firmware bios|uefi] [--keep]
  vmrun.py case NAME [--build-dir DIR]     a CTest case (cases below)
  vmrun.py --list
"""

import argparse
import hashlib
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
E2E = os.path.join(TOP, "tests", "e2e")
SERVICE_DIR = os.path.join(TOP, "tests", "service")
sys.path.insert(0, E2E)
import cases as e2e_cases  # noqa: E402
import runner as e2e_runner  # noqa: E402

CLIENT = e2e_cases.CLIENT
DEPOT = e2e_cases.DEPOT
PCKEY = e2e_cases.PCKEY
SECRETS = e2e_cases.SECRETS
PRODUCT = {"type": "NetbootProduct", "id": "demo", "productVersion": "1.0", "packageVersion": "1",
           "name": "Demo installation", "setupScript": "setup.py", "licenseRequired": False,
           "description": "Partitions the disk and restores a file system image"}
# The demo product's setup script: one partition over the whole disk, the
# file system image from the depot restored into it.
SETUP_PY = """\
import os
import zorv

disk = zorv.Harddisk("/dev/vda")
logger.notice("Disk /dev/vda: %d bytes, %d partitions", disk.size, len(disk.getPartitions()))
disk.setBlockAlignment(True)
disk.createPartition("1m", "100%", "ext4")
image = os.path.join(globals().get("DEPOT_MOUNT", "/mnt/zorv"), "demo", "root.pcl")
logger.notice("Restoring %s to partition 1", image)
disk.restoreImage(1, image)
logger.notice("Demo image restored")
productOnClient.installationStatus = "installed"
productOnClient.actionResult = "successful"
rebootWanted = True
"""
# A product whose setup script runs the diagnostics collector with its copy
# to a USB stick, as a support person would on a machine that went wrong.
DEBUG_SETUP_PY = """\
import subprocess

result = subprocess.run(["zorvbootdebug", "--copy-to-usb"], capture_output=True, text=True)
logger.notice("zorvbootdebug ended with %d: %s", result.returncode, result.stderr.strip())
productOnClient.installationStatus = "installed"
productOnClient.actionResult = "successful"
rebootWanted = True
"""
DISK_MB = 64
# The USB stick: one FAT partition from 1 MiB on.
STICK_MB = 32
STICK_OFFSET = 1 << 20
FS_MB = 24
# Seconds from QEMU's start to the machine's end. About 80 s is usual under
# TCG; a depot read that stalls recovers after rclone's 5-minute idle timeout.
RUN_TIMEOUT = 600
# Seconds without any console line after which a machine is given up.
SILENT_TIMEOUT = 240
OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
IPXE_EFI = "/usr/lib/ipxe/ipxe.efi"
BOOT_URL = "http://192.0.2.1"
MACHINE_UUID = "5a0b3c1e-7d2f-4e6a-9b8c-0d1e2f3a4b5c"


class Monitor:
    """QEMU's human monitor on a unix socket: one command at a time, its
    output up to the next prompt."""

    PROMPT = b"(qemu) "

    def __init__(self, path, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(30)
        self.lock = threading.Lock()
        self._until_prompt()

    def _until_prompt(self):
        data = b""
        while not data.endswith(self.PROMPT):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("QEMU's monitor closed")
            data += chunk
        return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", data[:-len(self.PROMPT)].decode("utf-8", "replace"))

    def command(self, text):
        with self.lock:
            self.sock.sendall(text.encode() + b"\n")
            return self._until_prompt()

    def vga_text(self):
        """The VGA text screen (80x25 at 0xb8000) as 25 lines: each cell's
        character byte in code page 437, the attribute byte dropped."""
        out = self.command("xp /2000hx 0xb8000")
        cells = []
        for line in out.splitlines():
            m = re.match(r"^\s*[0-9a-f]+:((?:\s+0x[0-9a-f]{4})+)\s*$", line)
            if m:
                cells += [int(v, 16) & 0xFF for v in m.group(1).split()]
        if len(cells) < 2000:
            return None
        text = bytes(cells[:2000]).decode("cp437")
        return "\n".join(text[i:i + 80].rstrip() for i in range(0, 2000, 80))

    def close(self):
        self.sock.close()


def sh(*argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


# The SMB share of a CIFS depot: its user (the service names it in the
# client's config) and password (the service hands it out encrypted under
# the host key).
SMB_SHARE = "zorv_depot"
SMB_USER = "kovrant"
SMB_PASSWORD = e2e_cases.SHARE_PASSWORD


def scenario(depot_url="webdavs://192.0.2.1:4448"):
    """The stand-in service's data: the demo client, depot and product. An
    smb:// depot URL makes the depot a CIFS share."""
    cifs = depot_url.startswith("smb://")
    configs = {"clientconfig.depot.protocol.netboot": ["cifs" if cifs else "webdav"],
               "license-management.use": [False]}
    if cifs:
        configs["clientconfig.depot.user"] = [SMB_USER]
    service = e2e_cases._service(product=PRODUCT, properties={"askbeforeinst": [False]}, configs=configs)
    depot = {"type": "ZorvDepotserver", "id": DEPOT, "depotRemoteUrl" if cifs else "depotWebdavUrl": depot_url}
    service["rpc_table"]["host_getObjects"] = [
        [{"type": "ZorvDepotserver"}, [depot]],
        [{"id": CLIENT}, [{"type": "ZorvClient", "id": CLIENT, "zorvHostKey": PCKEY}]]]
    if cifs:
        service["rpc_results"]["user_getCredentials"] = {"password": e2e_cases.SHARE_PASSWORD_CRYPT}
    return service


class VmNetwork(e2e_runner.ServiceNetwork):
    """The service side of the end-to-end tests, on a bridge with the
    virtual machine's tap device instead of a veth pair."""

    def __init__(self, case, top):
        super().__init__(case, top)
        self.service_ns = f"zvm{os.getpid() % 100000}"
        self.client_ns = self.service_ns

    def start(self, tftp_root):
        top = self.top
        sh("ip", "netns", "add", self.service_ns)
        ns = ["ip", "-n", self.service_ns]
        sh(*ns, "link", "set", "lo", "up")
        sh(*ns, "link", "add", "br0", "type", "bridge")
        sh(*ns, "tuntap", "add", "dev", "tap0", "mode", "tap")
        sh(*ns, "link", "set", "tap0", "master", "br0")
        sh(*ns, "addr", "add", "192.0.2.1/24", "dev", "br0")
        sh(*ns, "addr", "add", "2001:db8::1/64", "dev", "br0", "nodad")
        sh(*ns, "link", "set", "tap0", "up")
        sh(*ns, "link", "set", "br0", "up")
        os.makedirs(f"{top}/svc", exist_ok=True)
        # iPXE (the NIC's ROM, or ipxe.efi chained by UEFI firmware) says
        # so in option 175 and gets the boot script; anything else gets ipxe.efi.
        self.spawn(self.svc("dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                            "--port=0", "--interface=br0", "--bind-interfaces", "--user=root",
                            "--group=root", "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,1h",
                            "--dhcp-range=2001:db8::,ra-only,64", "--enable-ra",
                            "--dhcp-option=option:router,192.0.2.1",
                            "--dhcp-option=option:domain-name,example.org",
                            "--dhcp-match=set:ipxe,175", "--dhcp-boot=tag:ipxe,boot.ipxe",
                            "--dhcp-boot=tag:!ipxe,ipxe.efi",
                            f"--dhcp-leasefile={top}/svc/dnsmasq.leases",
                            f"--pid-file={top}/svc/dnsmasq.pid", "--enable-tftp",
                            f"--tftp-root={tftp_root}", f"--log-facility={top}/svc/dnsmasq.log"))
        # iPXE fetches the kernel and the images over HTTP: TFTP's
        # lock-step blocks are slow on an emulated machine.
        web = self.spawn(self.svc(sys.executable, f"{E2E}/fileserver.py", tftp_root, "192.0.2.1", "80",
                                  "443", f"{top}/pki/server.pem", f"{top}/pki/server.key"),
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=open(f"{top}/svc/http.log", "w"))
        web.stdout.readline()
        if self.case.get("smb_depot"):
            self.start_smb_depot()
        elif self.case.get("depot") is not None:
            self.start_depot()
        standin = self.spawn(self.svc("/usr/bin/python3", f"{SERVICE_DIR}/standin.py",
                                      "--cert", f"{top}/pki/server.pem", "--key", f"{top}/pki/server.key",
                                      "--host", "192.0.2.1", "--port", "4447"),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        standin.stdout.readline()
        self.control("scenario", self.case["service"])
        time.sleep(0.3)  # dnsmasq binds its sockets


    def start_smb_depot(self):
        """The depot as an SMB share: smbd (a standalone server on
        192.0.2.1:445, every file of its own below svc/smb) sharing the
        case's depot files read-only for one user and password. Samba's
        users are Unix users: the share's user is mapped to root, which
        owns the files."""
        top = self.top
        self.write_depot()
        smb = f"{top}/svc/smb"
        for d in ("private", "lock", "state", "cache", "run", "ncalrpc"):
            os.makedirs(f"{smb}/{d}", exist_ok=True)
        with open(f"{smb}/users.map", "w") as f:
            f.write(f"root = {SMB_USER}\n")
        with open(f"{smb}/smb.conf", "w") as f:
            f.write(f"""[global]
server role = standalone server
workgroup = ZORV
interfaces = 192.0.2.1/24
bind interfaces only = yes
smb ports = 445
private dir = {smb}/private
lock directory = {smb}/lock
state directory = {smb}/state
cache directory = {smb}/cache
pid directory = {smb}/run
ncalrpc dir = {smb}/ncalrpc
passdb backend = tdbsam:{smb}/private/passdb.tdb
username map = {smb}/users.map
map to guest = never
log file = {smb}/log.%m
load printers = no
printcap name = /dev/null
disable spoolss = yes
[{SMB_SHARE}]
path = {top}/svc/depot
read only = yes
""")
        sh("smbpasswd", "-c", f"{smb}/smb.conf", "-s", "-a", "root",
           input=f"{SMB_PASSWORD}\n{SMB_PASSWORD}\n".encode(), stdout=subprocess.DEVNULL)
        # In a session of its own: smbd ends its whole process group when
        # it is stopped.
        self.spawn(self.svc("smbd", "--foreground", "--no-process-group", "-s", f"{smb}/smb.conf",
                            f"--log-basename={smb}"), stderr=open(f"{smb}/smbd.stderr", "w"),
                   start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            probe = subprocess.run(self.svc("bash", "-c", "echo >/dev/tcp/192.0.2.1/445"),
                                   stderr=subprocess.DEVNULL)
            if probe.returncode == 0:
                break
            time.sleep(0.2)
        else:
            raise RuntimeError(f"smbd does not listen on 192.0.2.1:445 (see {smb})")


def echo_removed(call):
    body = call.get("body")
    if not body or body.get("method") != "host_updateObjects":
        return call
    body = json.loads(json.dumps(body))
    for d in e2e_runner._dicts(body.get("params")):
        if d.get("id") == CLIENT and d.get("zorvHostKey") == PCKEY:
            d["zorvHostKey"] = "<the service's own value>"
    return dict(call, body=body)


def make_depot_image(top):
    """A small ext4 file system with a few files, and its partclone image.
    Returns (file system image path, its SHA-256)."""
    src = f"{top}/fs-content"
    os.makedirs(f"{src}/etc", exist_ok=True)
    with open(f"{src}/etc/hostname", "w") as f:
        f.write("pc7\n")
    with open(f"{src}/README", "w") as f:
        f.write("Restored by the zorv demo product.\n")
    with open(f"{src}/random.bin", "wb") as f:
        f.write(os.urandom(2 << 20))
    fs = f"{top}/fs.img"
    sh("mkfs.ext4", "-q", "-F", "-L", "zorvdemo", "-d", src, fs, f"{FS_MB}M", stdout=subprocess.DEVNULL)
    os.makedirs(f"{top}/svc/depot/demo", exist_ok=True)
    sh("partclone.ext4", "-q", "-c", "-s", fs, "-o", f"{top}/svc/depot/demo/root.pcl",
       "-L", f"{top}/partclone.log", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return fs, file_sha256(fs)


def make_stick(path):
    """A USB stick's image: an MBR with one FAT partition (type c) from
    1 MiB to the end, formatted with the label ZORVSTICK."""
    with open(path, "wb") as f:
        f.truncate(STICK_MB << 20)
    sh("sfdisk", "-q", path, input=f"start={STICK_OFFSET // 512}, type=c\n".encode(), stdout=subprocess.DEVNULL)
    sh("mkfs.vfat", "-n", "ZORVSTICK", f"--offset={STICK_OFFSET // 512}", path,
       str(((STICK_MB << 20) - STICK_OFFSET) // 1024), stdout=subprocess.DEVNULL)


def stick_files(path):
    """{name: content} of the files in the stick image's FAT root (mtools,
    nothing mounted)."""
    image = f"{path}@@{STICK_OFFSET}"
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    names = subprocess.run(["mdir", "-b", "-i", image, "::/"], capture_output=True, text=True,
                           env=env).stdout.split()
    files = {}
    for name in names:
        name = name.removeprefix("::/")
        files[name] = subprocess.run(["mtype", "-i", image, f"::/{name}"], capture_output=True,
                                     env=env, check=True).stdout
    return files


def file_sha256(path, offset=0, size=None):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(offset)
        left = size
        while left is None or left > 0:
            chunk = f.read(1 << 20 if left is None else min(1 << 20, left))
            if not chunk:
                break
            digest.update(chunk)
            if left is not None:
                left -= len(chunk)
    return digest.hexdigest()


class VmRun:
    def __init__(self, build_dir, firmware="bios", accel=None, depot_reachable=True, keep=False,
                 initrd=None, cmdline="", screenshots=False, depot="webdav", setup_script=SETUP_PY,
                 stick=False):
        self.build_dir = os.path.abspath(build_dir)
        self.image_dir = f"{self.build_dir}/boot-image"
        self.initrd = initrd or f"{self.image_dir}/initrd.gz"
        self.firmware = firmware
        self.accel = accel or os.environ.get("ACCEL", "tcg")
        self.depot_reachable = depot_reachable
        self.keep = keep
        os.makedirs(f"{self.build_dir}/vm-runs", exist_ok=True)
        self.top = tempfile.mkdtemp(prefix=f"{firmware}-", dir=f"{self.build_dir}/vm-runs")
        self.serial = []  # (seconds since QEMU's start, line)
        self.calls = []
        self.fs_sha = None
        self.qemu_start = None
        self.ended = None
        self.qemu_status = None
        self.extra_cmdline = cmdline
        # The VGA text screens seen (BIOS: QEMU shows the text buffer),
        # each with the time it first showed; PNG pictures of the screen.
        self.screens = []
        self.screenshots = screenshots
        self.pictures = []
        self.answered = 0
        self.depot = depot
        self.setup_script = setup_script
        self.stick = f"{self.top}/stick.img" if stick else None

    # -- preparation ---------------------------------------------------
    def prepare(self):
        top = self.top
        for d in ("tftp", "e2e", "svc"):
            os.makedirs(f"{top}/{d}", exist_ok=True)
        os.chmod(top, 0o755)
        sh(f"{SERVICE_DIR}/make_certs.sh", f"{top}/pki")
        # The run's CA reaches the machine in a second initramfs, which the
        # kernel unpacks over the first one.
        site = f"{top}/site"
        os.makedirs(f"{site}/etc/zorv-site/ca")
        shutil.copy(f"{top}/pki/ca.pem", f"{site}/etc/zorv-site/ca/test-ca.pem")
        with open(f"{top}/tftp/site.cpio", "wb") as out:
            names = "\n".join(["etc", "etc/zorv-site", "etc/zorv-site/ca", "etc/zorv-site/ca/test-ca.pem"])
            sh("cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet", cwd=site, input=names.encode(), stdout=out)
        shutil.copy(f"{self.image_dir}/vmlinuz", f"{top}/tftp/vmlinuz")
        shutil.copy(self.initrd, f"{top}/tftp/initrd.gz")
        shutil.copy(IPXE_EFI, f"{top}/tftp/ipxe.efi")
        cmdline = (f"console=ttyS0 quiet hn=pc7 dn=example.org service=https://192.0.2.1:4447 "
                   f"pckey={PCKEY} product=demo {self.extra_cmdline}").rstrip()
        if self.firmware == "uefi":
            # The EFI kernel takes its initramfs files from the command line.
            cmdline = f"initrd=initrd.gz initrd=site.cpio {cmdline}"
        with open(f"{top}/tftp/boot.ipxe", "w") as f:
            f.write(f"#!ipxe\nkernel {BOOT_URL}/vmlinuz {cmdline}\ninitrd {BOOT_URL}/initrd.gz\n"
                    f"initrd {BOOT_URL}/site.cpio\nboot\n")
        self.fs_image, self.fs_sha = make_depot_image(top)
        with open(f"{top}/disk.img", "wb") as f:
            f.truncate(DISK_MB << 20)
        if self.stick:
            make_stick(self.stick)
        if self.depot == "cifs":
            depot_url = f"smb://192.0.2.1/{SMB_SHARE}"
        else:
            depot_url = "webdavs://192.0.2.1:4448" if self.depot_reachable else "webdavs://192.0.2.1:4450"
        case = {"service": scenario(depot_url), "depot": {"demo/setup.py": self.setup_script},
                "depot_login": [CLIENT, PCKEY], "smb_depot": self.depot == "cifs"}
        self.net = VmNetwork(case, top)

    # -- the machine ---------------------------------------------------
    def qemu_argv(self):
        top = self.top
        argv = ["qemu-system-x86_64", "-machine", "q35", "-m", "1024", "-smp", "2",
                "-display", "none", "-monitor", f"unix:{top}/monitor.sock,server=on,wait=off",
                "-serial", "stdio", "-no-reboot",
                "-uuid", MACHINE_UUID,
                "-netdev", "tap,id=n0,ifname=tap0,script=no,downscript=no",
                "-device", "virtio-net-pci,netdev=n0,mac=52:54:00:00:02:0a,bootindex=1",
                "-drive", f"file={top}/disk.img,format=raw,if=virtio"]
        if self.stick:
            argv += ["-device", "qemu-xhci,id=xhci",
                     "-drive", f"if=none,id=stick,format=raw,file={self.stick}",
                     "-device", "usb-storage,bus=xhci.0,drive=stick"]
        if self.accel == "kvm":
            argv += ["-accel", "kvm", "-cpu", "host"]
        else:
            argv += ["-accel", "tcg,thread=multi"]
        if self.firmware == "uefi":
            shutil.copy(OVMF_VARS, f"{top}/ovmf-vars.fd")
            argv += ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={OVMF_CODE}",
                     "-drive", f"if=pflash,format=raw,unit=1,file={top}/ovmf-vars.fd"]
        return argv

    def boot(self, echo=False):
        """Runs the machine until it ends (reboot or power-off) or the
        time runs out. Serial lines are kept with their arrival times."""
        argv = self.net.svc(*self.qemu_argv())
        self.qemu_start = time.time()
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=open(f"{self.top}/qemu.stderr", "w"))

        def reader():
            pending = b""
            fd = proc.stdout.fileno()
            while True:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                pending += chunk
                *lines, pending = pending.split(b"\n")
                now = time.time() - self.qemu_start
                for raw in lines:
                    line = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", raw.decode("utf-8", "replace")).rstrip("\r")
                    self.serial.append((now, line))
                    if echo and line.startswith("zorv-boot:"):
                        print(f"  [{now:6.1f} s] {line}", flush=True)
            if pending:
                self.serial.append((time.time() - self.qemu_start, pending.decode("utf-8", "replace")))

        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        watcher = threading.Thread(target=self.watch_screen, args=(proc,), daemon=True)
        watcher.start()
        try:
            while proc.poll() is None:
                elapsed = time.time() - self.qemu_start
                if elapsed > RUN_TIMEOUT:
                    self.serial.append((elapsed, "vmrun: time out, machine stopped"))
                    break
                # A machine that said nothing for this long never will (the
                # guest reset or hangs before the kernel).
                if not self.serial and elapsed > SILENT_TIMEOUT:
                    break
                time.sleep(0.5)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.qemu_status = proc.returncode
        thread.join(timeout=5)
        watcher.join(timeout=10)
        self.ended = time.time() - self.qemu_start
        with open(f"{self.top}/serial.log", "w") as f:
            f.writelines(f"{t:8.2f} {line}\n" for t, line in self.serial)

    # Seconds between two looks at the screen.
    SCREEN_EVERY = 1.0

    def watch_screen(self, proc):
        """Looks at the machine's screen while it runs: keeps every new VGA
        text screen (BIOS), takes PNG pictures when asked to (on every new
        text screen, or every few seconds where there is no text screen),
        and answers the closing error dialog of a failed run with F12 (the
        key its help line names; Enter scrolls a text too long for the
        window), as the person at the PC would, once the dialog shows
        (without a text screen: after the splash showed the error)."""
        try:
            monitor = Monitor(f"{self.top}/monitor.sock")
        except OSError:
            return
        last_picture = -99
        pictured = None
        error_seen = None
        try:
            while proc.poll() is None:
                now = time.time() - self.qemu_start
                text = monitor.vga_text() if self.firmware == "bios" else None
                new = text is not None and (not self.screens or self.screens[-1][1] != text)
                if new:
                    self.screens.append((now, text))
                # A picture of each screen that lasts, at most one every few
                # seconds (the progress windows change all the time).
                if self.screenshots and now - last_picture >= 5 and (text is None or text != pictured):
                    last_picture, pictured = now, text
                    path = f"{self.top}/screens/{len(self.pictures) + 1:02d}-{now:05.1f}s.png"
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    monitor.command(f"screendump {path} -f png")
                    self.pictures.append(path)
                if text is not None:
                    dialog = "An error occurred" in text
                else:
                    if error_seen is None and self.marker("zorv-splash: ERROR:") is not None:
                        error_seen = now
                    dialog = error_seen is not None and now - error_seen > 5
                if dialog and self.answered < 5 and now - getattr(self, "_answered_at", -99) > 5:
                    time.sleep(1)  # the form reads its keys once it runs
                    monitor.command("sendkey f12")
                    self.answered += 1
                    self._answered_at = now
                time.sleep(self.SCREEN_EVERY)
        except (OSError, EOFError):
            pass  # the machine ended
        finally:
            monitor.close()

    def no_output_reason(self):
        """Why a machine gave nothing to judge, or None: the image's /init
        never reported on the console."""
        if self.marker("zorv-boot: init started") is not None:
            return None
        last = next((line for _, line in reversed(self.serial) if line.strip()), "(none)")
        return (f"no output from the machine after {self.ended:.0f} s; QEMU's exit status "
                f"{self.qemu_status}; the kernel log's last line: {last}")

    def run(self, echo=False):
        self.prepare()
        try:
            self.net.start(f"{self.top}/tftp")
            self.boot(echo)
            self.calls = self.net.control("calls") or []
            with open(f"{self.top}/e2e/service_calls.raw.json", "w") as f:
                json.dump(self.calls, f)
            # The service's own answer comes back in one place: the client's
            # host record, fetched and sent back with its new system UUID.
            # The key must appear nowhere else.
            with open(f"{self.top}/e2e/service_calls.json", "w") as f:
                json.dump([echo_removed(c) for c in self.calls], f)
        finally:
            self.net.stop()

    def cleanup(self):
        if self.keep:
            print(f"kept {self.top}")
        else:
            shutil.rmtree(self.top, ignore_errors=True)

    # -- what happened -------------------------------------------------
    def marker(self, text):
        """Seconds after QEMU's start at which a console line held text."""
        for t, line in self.serial:
            if text in line:
                return t
        return None

    def rpc_calls(self):
        return [c for c in self.calls if c.get("body")]

    def product_states(self):
        states = []
        for c in self.rpc_calls():
            if c["body"].get("method") != "productOnClient_updateObjects":
                continue
            for d in e2e_runner._dicts(c["body"].get("params")):
                if d.get("productId") == PRODUCT["id"]:
                    states.append({k: d.get(k) for k in ("installationStatus", "actionProgress",
                                                         "actionResult", "actionRequest")})
        return states

    def uploaded_log(self):
        text = ""
        for c in self.rpc_calls():
            if c["body"].get("method") == "log_write":
                params = c["body"].get("params") or []
                text += max((p for p in params if isinstance(p, str)), key=len, default="")
        return text

    def first_call_time(self):
        times = [c["time"] for c in self.calls if "time" in c]
        return min(times) - self.qemu_start if times else None

    def partition_table(self):
        return subprocess.run(["sfdisk", "-d", f"{self.top}/disk.img"], capture_output=True,
                              text=True).stdout

    def restored_fs_check(self):
        """None when partition 1 of the disk holds the depot's file
        system byte for byte and e2fsck finds it clean, else what differs."""
        table = self.partition_table()
        match = re.search(r"disk\.img1 : start=\s*(\d+), size=\s*(\d+), type=83", table)
        if not match:
            return f"no Linux partition 1 in the disk's table:\n{table}"
        start, sectors = int(match.group(1)), int(match.group(2))
        size = os.path.getsize(self.fs_image)
        if sectors * 512 < size:
            return f"partition 1 has {sectors} sectors, the file system {size} bytes"
        got = file_sha256(f"{self.top}/disk.img", start * 512, size)
        if got != self.fs_sha:
            return f"partition 1 holds {got}, the depot's file system is {self.fs_sha}"
        copy = f"{self.top}/restored.img"
        with open(f"{self.top}/disk.img", "rb") as src, open(copy, "wb") as dst:
            src.seek(start * 512)
            dst.write(src.read(size))
        fsck = subprocess.run(["e2fsck", "-fn", copy], capture_output=True, text=True)
        os.unlink(copy)
        if fsck.returncode != 0:
            return f"e2fsck of the restored file system: {fsck.returncode}\n{fsck.stdout}{fsck.stderr}"
        return None

    def summary(self):
        lines = ["Product states the service received:"]
        for s in self.product_states():
            lines.append("  " + ", ".join(f"{k}={v!r}" for k, v in s.items()))
        log = self.uploaded_log().rstrip("\n").splitlines()
        # Records of levels 1-5 (essential to notice); the debug and info
        # records around them are in the whole log.
        notable = [line for line in log if re.match(r"\[[1-5]\] ", line)]
        lines.append(f"Last notable lines of the uploaded log ({len(log)} lines in all):")
        lines += ["  " + line[:160] for line in notable[-12:]]
        lines.append("Partition table of the disk file (sfdisk -d):")
        lines += ["  " + line for line in self.partition_table().splitlines()]
        first = self.first_call_time()
        shutdown = self.marker("zorv-boot: shutdown")
        lines.append(f"Time: first service call {first:.1f} s, " if first is not None
                     else "Time: no service call, ")
        lines[-1] += (f"shutdown request {shutdown:.1f} s, " if shutdown is not None else "no shutdown request, ")
        lines[-1] += f"machine ended {self.ended:.1f} s after QEMU's start ({self.firmware}, {self.accel})"
        return "\n".join(lines)


# ---- CTest cases ----

FAILED_STATE = e2e_cases.FAILED_STATE
CASES = {
    "bios_restore_installed": {"firmware": "bios", "expect": {
        "rpc_order": [["configState_getClientToDepotserver", {}],
                      ["productOnDepot_getIdents", {"productId": "demo"}],
                      ["product_getObjects", {"id": "demo"}],
                      ["host_getObjects", {"type": "ZorvDepotserver", "id": DEPOT}],
                      ["productOnClient_updateObjects", {"actionProgress": "running", "actionResult": "none"}],
                      ["productOnClient_updateObjects", {"installationStatus": "installed",
                                                         "actionResult": "successful", "actionRequest": "none",
                                                         "actionProgress": None}],
                      ["log_write", {}]],
        "uploaded_log_has": ["Restoring /mnt/zorv/demo/root.pcl to partition 1", "Demo image restored",
                             "Script execution successful", "***secret***"],
        "never_sent": SECRETS}, "markers": ["zorv-boot: dhcp address 192.0.2.", "zorv-boot: shutdown -r now"],
        "disk": True,
        # Without "splash" on the kernel command line the text UI is shown
        # throughout: the first root-text line and the product's window.
        "screen_order": [r"^ zorv linux bootimage zorv-vm-", r"┌.*Demo installation"]},
    "uefi_restore_installed": {"firmware": "uefi", "expect": {
        "rpc_order": [["productOnClient_updateObjects", {"actionProgress": "running"}],
                      ["productOnClient_updateObjects", {"installationStatus": "installed",
                                                         "actionResult": "successful"}],
                      ["log_write", {}]],
        "uploaded_log_has": ["Demo image restored", "Script execution successful"],
        "never_sent": SECRETS}, "markers": ["zorv-boot: shutdown -r now"], "disk": True,
        # iPXE's EFI loader puts the kernel's file name first on its command
        # line, a word without "=".
        "log_has": ["Kernel commandline: {'vmlinuz': '', 'initrd': 'site.cpio', 'console': 'ttyS0'"]},
    # With "splash" the splash (terminal 1) is shown while the program
    # works; the failure switches to the text UI (terminal 2), whose error
    # dialog is answered, and the run ends.
    "bios_depot_unreachable_fails": {"firmware": "bios", "depot_reachable": False, "cmdline": "splash",
                                     "screen_order": [r"^zorv boot image zorv-vm-",
                                                      r"(?s)An error occurred.*192\.0\.2\.1:4450"],
                                     "expect": {
        "rpc_order": [["host_getObjects", {"type": "ZorvDepotserver", "id": DEPOT}],
                      FAILED_STATE, ["log_write", {}]],
        "rpc_lacks": ["configState_updateObjects"],
        "uploaded_log_has": ["webdavs://192.0.2.1:4450", "***secret***"],
        "never_sent": SECRETS},
        "markers": ["zorv-boot: run failed (exit code 1); zorvmain exited with status 0", "zorv-boot: powering off"],
        "disk": False},
    # The depot as a real SMB share (smbd beside the service): the guest's
    # kernel mounts it through mount.cifs with the user the service names
    # and the password it hands out encrypted, and the image is restored
    # from it.
    "bios_cifs_depot_installed": {"firmware": "bios", "depot": "cifs", "expect": {
        "rpc_order": [["host_getObjects", {"type": "ZorvDepotserver", "id": DEPOT}],
                      ["user_getCredentials", {"#0": SMB_USER, "#1": CLIENT}],
                      ["productOnClient_updateObjects", {"installationStatus": "installed",
                                                         "actionResult": "successful"}],
                      ["log_write", {}]],
        "uploaded_log_has": ["Depot mounted with CIFS options: ", "username=kovrant",
                             "Restoring /mnt/zorv/demo/root.pcl to partition 1", "Demo image restored",
                             "Script execution successful"],
        "never_sent": SECRETS + [SMB_PASSWORD]},
        "markers": ["zorv-boot: shutdown -r now"], "disk": True},
    # The diagnostics collector run by the setup script copies its zip to
    # a USB stick (FAT, on an xHCI controller), which it finds among the
    # block devices by their udev properties, mounts and unmounts.
    "bios_bootdebug_usb_stick": {"firmware": "bios", "setup_script": DEBUG_SETUP_PY, "stick": True, "expect": {
        "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed",
                                                         "actionResult": "successful"}],
                      ["log_write", {}]],
        "uploaded_log_has": ["zorvbootdebug ended with 0", "Zipped logs successfully copied to USB: /media/usb/"],
        "never_sent": SECRETS},
        "markers": ["zorv-boot: shutdown -r now"], "disk": False},
}


def stick_failures(vm):
    """The stick holds one zorvbootdebug zip whose report describes this
    machine: BIOS boot, its kernel command line, its network interface."""
    files = stick_files(vm.stick)
    zips = [n for n in files if re.fullmatch(r"zorvbootdebug_\d{8}_\d{6}\.zip", n, re.I)]
    if len(zips) != 1 or len(files) != 1:
        return [f"the stick holds {sorted(files)}, not one zorvbootdebug zip"]
    with zipfile.ZipFile(io.BytesIO(files[zips[0]])) as archive:
        names = archive.namelist()
        if "diagnostics.json" not in names:
            return [f"the zip lacks diagnostics.json: {names}"]
        bad = archive.testzip()
        if bad:
            return [f"the zip's member {bad} is damaged"]
        report = json.loads(archive.read("diagnostics.json"))
        # The stick leaves the machine: the host key must be in none of its files.
        leaked = [n for n in names if PCKEY.encode() in archive.read(n)]
    failures = [f"the host key stands in {leaked}"] if leaked else []
    system = report.get("system", {})
    if system.get("boot_mode") != "BIOS":
        failures.append(f"the report's boot mode is {system.get('boot_mode')!r}")
    if "product=demo" not in system.get("kernel_cmdline", ""):
        failures.append(f"the report's kernel command line is {system.get('kernel_cmdline')!r}")
    nics = [n for n in report.get("network", {}).get("interfaces", []) if n.get("mac") == "52:54:00:00:02:0a"]
    if not nics or nics[0].get("driver") != "virtio_net" or not any(
            ip.startswith("192.0.2.") for ip in nics[0].get("ips", [])):
        failures.append(f"the report's interfaces: {report.get('network')}")
    if "logs/dmesg-virtio_net.log" not in names:
        failures.append(f"the zip lacks the driver's kernel log: {names}")
    return failures


def screen_failures(case, vm):
    """The case's screens, in order (each pattern matched by a later screen
    than the one before), and no secret on any screen."""
    failures = []
    position = 0
    for pattern in case.get("screen_order", []):
        for i in range(position, len(vm.screens)):
            if re.search(pattern, vm.screens[i][1], re.M):
                position = i + 1
                break
        else:
            failures.append(f"no screen (after the ones matched before) matched {pattern!r} "
                            f"among {len(vm.screens)} screens")
    if any(PCKEY in text for _, text in vm.screens):
        failures.append("the host key was on the screen")
    return failures


def run_case(name, build_dir, keep=False):
    case = CASES[name]
    vm = VmRun(build_dir, firmware=case["firmware"], depot_reachable=case.get("depot_reachable", True),
               keep=keep, cmdline=case.get("cmdline", ""), depot=case.get("depot", "webdav"),
               setup_script=case.get("setup_script", SETUP_PY), stick=case.get("stick", False))
    failures = []
    try:
        vm.run()
        e2e_runner.check_service(case["expect"], vm.top, failures.append)
        log = vm.uploaded_log()
        for text in case.get("log_has", []):
            if text not in log:
                failures.append(f"the uploaded log lacks {text!r}")
        for text in case["markers"]:
            if vm.marker(text) is None:
                failures.append(f"no console line holds {text!r}")
        if case["disk"]:
            problem = vm.restored_fs_check()
            if problem:
                failures.append(problem)
        elif "disk.img1" in vm.partition_table():
            failures.append("the failed run changed the disk:\n" + vm.partition_table())
        if PCKEY in "\n".join(line for _, line in vm.serial):
            failures.append("the host key reached the console")
        failures += screen_failures(case, vm)
        if vm.stick:
            failures += stick_failures(vm)
        reason = vm.no_output_reason()
        if reason:
            failures.insert(0, reason)
        print(vm.summary())
        if failures:
            print(f"case {name} FAILED:")
            for f in failures:
                print("  " + f)
            print("---- console")
            print("\n".join(f"{t:7.1f} {line}" for t, line in vm.serial[-80:]))
            print("---- uploaded log\n" + vm.uploaded_log()[-6000:])
            for t, text in vm.screens[-6:]:
                print(f"---- screen at {t:.1f} s\n{text}")
            return 1
        print(f"case {name} passed")
        return 0
    finally:
        vm.cleanup()


# CTest's SKIP_RETURN_CODE for the image and every case.
SKIPPED = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--build-dir", default=os.path.join(TOP, "build"))
    parser.add_argument("--firmware", choices=["bios", "uefi"], default="bios")
    parser.add_argument("--keep", action="store_true", help="keep the run's directory")
    parser.add_argument("what", nargs="?", choices=["demo", "case"])
    parser.add_argument("name", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(CASES))
        return 0
    if os.geteuid() != 0:
        print("vmrun.py needs root (network namespace, tap device)")
        return 1

    # A termination (CTest's time-out, Ctrl-C, a hang anywhere) unwinds
    # through the clean-up of the machine, the servers and the namespace.
    def stop(number, frame):
        raise SystemExit(f"vmrun.py: stopped by signal {number}")

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGALRM):
        signal.signal(number, stop)
    signal.alarm(RUN_TIMEOUT + 180)
    # scripts/boot-image leaves this note when no kernel could be had
    # (Debian's archive out of reach and nothing cached): skip, as it did.
    unavailable = os.path.join(args.build_dir, "boot-image", "kernel-unavailable")
    if os.path.exists(unavailable):
        with open(unavailable) as f:
            print(f.read().strip())
        return SKIPPED
    if args.what == "case":
        return run_case(args.name, args.build_dir, args.keep)
    try:
        return run_demo(args)
    except KeyboardInterrupt:
        # The machine, the servers and the namespace went in the clean-up
        # on the way out.
        print("\nstopped; cleaned up", file=sys.stderr)
        return 130


def run_demo(args):
    vm = VmRun(args.build_dir, firmware=args.firmware, keep=args.keep, screenshots=True)
    try:
        print(f"Booting the demo PC ({args.firmware}, {vm.accel}) ...", flush=True)
        vm.run(echo=True)
        reason = vm.no_output_reason()
        if reason:
            print(f"Demo FAILED: {reason}")
            if vm.accel == "kvm":
                print("(ACCEL=kvm needs working virtualisation: /dev/kvm usable by QEMU, "
                      "nested virtualisation inside a virtual machine)")
            return 1
        print(vm.summary())
        print("Pictures of the PC's screen (PNG):" if vm.pictures else "No pictures of the PC's screen.")
        for path in vm.pictures:
            print(f"  {path}")
        print(f"The run's folder: {vm.top} (serial.log: the console; e2e/service_calls.json: "
              "the service's calls, the uploaded log among them)"
              + ("" if vm.keep else "; removed at the end, --keep keeps it"))
        problem = vm.restored_fs_check()
        states = vm.product_states()
        ok = problem is None and states and states[-1].get("installationStatus") == "installed"
        print("Restored file system: " + ("identical to the depot's image, e2fsck clean" if problem is None
                                          else problem))
        print("Demo " + ("succeeded" if ok else "FAILED"))
        return 0 if ok else 1
    finally:
        vm.cleanup()


if __name__ == "__main__":
    sys.exit(main())
