"""End-to-end cases of the program's other personalities and of setup
scripts as product authors write them (read by runner.py next to cases.py).

Besides the fields of cases.py a case here may have:

  loop_devices  [{"name": N, "size_mb": S, "stick": True}]: a loop device over
                an image file, made before the run (with one ext4 partition
                when "stick": this kernel has no FAT driver to mount); inside
                the case "/dev/loopK" and its partition nodes
                "/dev/loopKp1".."p4" exist, and "/zorv-e2e/loop-N" holds
                "loopK". After the run the stick's files are copied to
                "<case dir>/N-content". Such cases take turns with the other
                loop-device suites.
  check         name of a function here, called with (case, case directory)
                after the run; it returns the failures it found.
"""

import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from script_names import ALL_NAMES  # noqa: E402


# ---- loop devices ----

class LoopDevices:
    """The case's loop devices, outside the namespaces."""

    def __init__(self, case, top):
        self.top, self.devices = top, {}
        try:
            for spec in case["loop_devices"]:
                self.attach(spec)
        except BaseException:
            self.detach()
            raise
        with open(f"{top}/loops.json", "w") as f:
            json.dump({name: os.path.basename(loop) for name, (loop, _) in self.devices.items()}, f)

    def attach(self, spec):
        image = f"{self.top}/{spec['name']}.img"
        with open(image, "wb") as f:
            f.truncate(spec.get("size_mb", 64) << 20)
        if spec.get("stick"):
            subprocess.run(["sfdisk", "--quiet", image], input=b"label: dos\n,,83\n", check=True)
        loop = subprocess.run(["losetup", "--find", "--show", "--partscan", image],
                              capture_output=True, text=True, check=True).stdout.strip()
        self.devices[spec["name"]] = (loop, spec)
        if spec.get("stick"):
            # Without udev the partition shows once the table is read again.
            subprocess.run(["partprobe", loop], check=True, stderr=subprocess.DEVNULL)
            subprocess.run(["mkfs.ext4", "-q", "-L", "ZORVUSB", loop + "p1"], check=True)
        with open(f"{self.top}/e2e/loop-{spec['name']}", "w") as f:
            f.write(os.path.basename(loop))

    def finish(self):
        """Copies the sticks' files into the case directory."""
        for name, (loop, spec) in self.devices.items():
            if not spec.get("stick"):
                continue
            mnt = f"{self.top}/mnt-{name}"
            os.makedirs(mnt)
            subprocess.run(["mount", "-o", "ro", loop + "p1", mnt], check=True)
            try:
                shutil.copytree(mnt, f"{self.top}/{name}-content")
            finally:
                subprocess.run(["umount", mnt], check=True)

    def detach(self):
        for loop, _ in self.devices.values():
            subprocess.run(["losetup", "-d", loop])


def loop_nodes_inside(case, top, root):
    """Inside the namespaces: the loop devices' nodes in the case's own /dev,
    as links into a private devtmpfs (partitions a script makes appear there
    by themselves)."""
    with open(f"{top}/loops.json") as f:
        loops = json.load(f)
    devtmpfs = f"{root}/run/zorv-e2e-dev"
    os.makedirs(devtmpfs, exist_ok=True)
    subprocess.run(["mount", "-t", "devtmpfs", "devtmpfs", devtmpfs], check=True)
    for loop in loops.values():
        for node in [loop] + [f"{loop}p{n}" for n in range(1, 5)]:
            os.symlink(f"/run/zorv-e2e-dev/{node}", f"{root}/dev/{node}")


# ---- zorvbootdebug ----

UDEVADM_USB = """#!/bin/sh
# Only the case's loop device is a USB stick (udev does not run here).
echo "udevadm $*" >> /zorv-e2e/udevadm-calls
case "$3" in
  "--path=/sys/block/$(cat /zorv-e2e/loop-usb 2>/dev/null)") echo "DEVNAME=/dev/x"; echo "ID_BUS=usb" ;;
esac
exit 0
"""
SYSTEMCTL_ACTIVE = "#!/bin/sh\necho active\n"
SERVICES = ["systemd-networkd", "systemd-networkd-wait-online", "zorvpxeconfd", "zorv-tftpd-hpa", "zorv"]


def check_bootdebug_usb(case, top):
    failures = []
    archives = glob.glob(f"{top}/usb-content/zorvbootdebug_*.zip")
    if len(archives) != 1:
        return [f"archives on the stick: {archives!r}"]
    with zipfile.ZipFile(archives[0]) as z:
        if z.testzip() is not None:
            failures.append("damaged archive")
        names = sorted(z.namelist())
        want = ["diagnostics.json", "logs/"] + sorted(f"logs/journalctl-{s}.log" for s in SERVICES)
        if names != want:
            failures.append(f"archive entries {names!r}, wanted {want!r}")
        if any(i.compress_type != zipfile.ZIP_DEFLATED for i in z.infolist() if not i.is_dir()):
            failures.append("entries not deflated")
        text = z.read("diagnostics.json").decode("ascii")
    report = json.loads(text)
    if json.dumps(report, indent=2, ensure_ascii=True) != text:
        failures.append("report is not in the json module's indent-2 ASCII form")
    if list(report) != ["timestamp", "system", "services", "network"]:
        failures.append(f"report keys {list(report)!r}")
    system = report["system"]
    keys = ["hostname", "os", "architecture", "kernel", "boot_mode", "kernel_cmdline",
            "python_version", "uptime", "init_system", "memory_info", "cpu_info"]
    if list(system) != keys:
        failures.append(f"system keys {list(system)!r}")
    with open(f"{top}/cmdline") as f:
        cmdline = f.read().strip()
    uname = os.uname()
    expected = {"hostname": "client1", "architecture": uname.machine, "kernel": uname.release,
                "boot_mode": "BIOS", "kernel_cmdline": cmdline, "init_system": "python3",
                "cpu_info": {"total_cpus": os.cpu_count()}}
    for key, value in expected.items():
        if system[key] != value:
            failures.append(f"system {key} {system[key]!r}, wanted {value!r}")
    if not system["os"].startswith(f"Linux-{uname.release}-{uname.machine}-glibc-"):
        failures.append(f"system os {system['os']!r}")
    if not system["python_version"].startswith("3.") or not system["uptime"].startswith("up"):
        failures.append(f"python {system['python_version']!r}, uptime {system['uptime']!r}")
    memory = system["memory_info"]
    if memory["used_kb"] != memory["total_kb"] - memory["available_kb"]:
        failures.append(f"memory {memory!r}")
    if list(report["services"]) != SERVICES:
        failures.append(f"services {list(report['services'])!r}")
    for name, info in report["services"].items():
        if info != {"status": "running", "log_excerpt": ["Dec 18 01:02:03 client1 zorv[7]: started"]}:
            failures.append(f"service {name}: {info!r}")
    if report["network"] != {"interfaces": []}:  # a namespace without physical interfaces
        failures.append(f"network {report['network']!r}")
    return failures


BOOTDEBUG_CASES = [
    {"name": "zorvbootdebug_report_copied_to_usb_stick", "argv0": "zorvbootdebug",
     "args": ["--copy-to-usb", "--log-level", "7"],
     "loop_devices": [{"name": "usb", "size_mb": 40, "stick": True}],
     "files": {"/zorv-e2e/stubs/udevadm": UDEVADM_USB, "/zorv-e2e/stubs/systemctl": SYSTEMCTL_ACTIVE},
     "tool_out": {"journalctl": "Dec 18 01:02:03 client1 zorv[7]: started\n"},
     "check": "check_bootdebug_usb",
     "expect": {"status": 0, "exitcode": None,
                "stderr_has": ["Initializing system inspection...", "Host: client1 (Linux-",
                               "All required services are running.",
                               "No network interfaces detected or network collection disabled.",
                               "System report saved in /var/tmp/zorv/zorvbootdebug",
                               "successfully mounted at /media/usb", "USB ready at /media/usb",
                               "Creating archive /var/tmp/zorv/zorvbootdebug/zorvbootdebug_",
                               "Zipped logs successfully copied to USB: /media/usb/zorvbootdebug_",
                               "Successfully unmounted USB at /media/usb",
                               "System inspection completed successfully."],
                "calls_has": ["journalctl\t-u\tzorv\t-b\t-p\t2..4\t--no-pager"]}},
    {"name": "zorvbootdebug_without_usb_stick", "argv0": "zorvbootdebug",
     "args": ["--copy-to-usb", "--services", "zorv,foo", "--excerpt-level", "1..5"],
     "files": {"/zorv-e2e/stubs/udevadm": UDEVADM_USB},
     "expect": {"status": 0, "exitcode": None,
                "stderr_has": ["Service collection failed: Invalid service(s): foo",
                               "No USB device found or no partition on USB",
                               "No USB device found. Please insert a USB stick.",
                               "USB path None not available; skipping copy.",
                               "System inspection completed successfully."]}},
    {"name": "zorvbootdebug_bad_excerpt_level", "argv0": "zorvbootdebug",
     "args": ["--excerpt-level", "5..3"],
     "expect": {"status": 1, "exitcode": None, "stderr_has": ["Traceback"]}},
]


# ---- the names of a real run ----

NAMES_PY = """import json, zorv
json.dump({"names": sorted(globals()), "missing": zorv._missing_script_names()},
          open("/tmp/names.json", "w"))
"""


def check_names(case, top):
    with open(f"{top}/tmp/names.json") as f:
        seen = json.load(f)
    names = set(seen["names"])
    absent = sorted(set(ALL_NAMES) - names)
    if absent != sorted(seen["missing"]):
        return [f"names absent from the run {absent!r}, the table of missing names says "
                f"{sorted(seen['missing'])!r}"]
    return []


FAILING_PY = """def install():
    raise ValueError("disk too small for " + productId)

install()
"""

PACKAGE_ERROR_PY = """import zorv
zorv.json_encode(object())
"""


def package_line(module, text):
    """(line number, stripped line) of the first line of a package module holding `text`."""
    with open(os.path.join(HERE, "..", "..", "src", "python", "zorv", module)) as f:
        for number, line in enumerate(f, 1):
            if text in line:
                return number, line.strip()
    raise LookupError(text)


_CODING_RAISE = package_line("_coding.py", 'raise TypeError(f"TypeError: can not serialize')

FLAG_PY = """import json
json.dump({"hardware": integrateWindowsHardwareDrivers is integrateWindowsHardwareDriversOverride,
           "additional": integrateAdditionalWindowsDrivers("/a", "/b", ["x"]),
           "legacy_kept": getOemPnpDriversPath is not None},
          open("/tmp/flag.json", "w"))
"""

NAMES_CASES = [
    # The kernel's feature flag binds the new driver integration under the
    # legacy names before the setup script starts.
    {"name": "script_new_driver_integration_flag", "cmdline": "hn=client1 ff=new_driver_integration "
     "script=/zorv-e2e/flag.py", "files": {"/zorv-e2e/flag.py": FLAG_PY},
     "expect": {"status": 0, "exitcode": "0",
                "files_has": {"tmp/flag.json": '{"hardware": true, "additional": null, "legacy_kept": true}'},
                "log_has": ["New driver integration feature enabled"]}},
    # The script's own traceback, naming its file and lines, is in the log.
    {"name": "script_error_traceback_names_the_script", "cmdline": "hn=client1 script=/zorv-e2e/failing.py",
     "files": {"/zorv-e2e/failing.py": FAILING_PY},
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ["Traceback (most recent call last):",
                            'File "/zorv-e2e/failing.py", line 4, in <module>',
                            'File "/zorv-e2e/failing.py", line 2, in install',
                            "ValueError: disk too small for "],
                "log_order": True}},
    # An error raised inside one of the package's own modules names the
    # module's file and line, with the line's text, though zorvmain runs the
    # module's embedded copy.
    {"name": "script_error_traceback_names_the_package_module",
     "cmdline": "hn=client1 script=/zorv-e2e/package_error.py",
     "files": {"/zorv-e2e/package_error.py": PACKAGE_ERROR_PY},
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ['File "/zorv-e2e/package_error.py", line 2, in <module>',
                            f'File "zorv/_coding.py", line {_CODING_RAISE[0]}, in _plain',
                            _CODING_RAISE[1],
                            "TypeError: TypeError: can not serialize 'object' object"],
                "log_order": True}},
    {"name": "script_namespace_names_of_a_real_run", "cmdline": "hn=client1 script=/zorv-e2e/names.py",
     "files": {"/zorv-e2e/names.py": NAMES_PY}, "check": "check_names",
     "expect": {"status": 0, "exitcode": "0"}},
]


# ---- setup scripts as product authors write them ----
#
# Each runs end to end through the flow (service, WebDAV depot, script) and
# uses one part of the library through the names of the namespace.

from cases import CLIENT, PCKEY, WIN10, _netboot, _service  # noqa: E402

WINDOWS_SETUP_PY = r"""# Windows 10: partition the disk, restore the system partition from the
# depot, copy the drivers, fill the answer file, report back.
import os
import shutil

from zorv import PackageControlFile

logger.notice("Installing %s on %s", productId, clientId)
box = ui.createMessageBox(title=product["name"])
box.show()

# The service, by method name.
client = backend.host_getObjects(id=clientId)[0]
open("/tmp/host.txt", "w").write(client.id + "\n")

# Partitions and file systems.
disk = Harddisk("/dev/" + open("/zorv-e2e/loop-disk").read().strip())
disk.setBlockAlignment(True)
disk.createPartition("1m", "33m", "fat32")
disk.createPartition("33m", "100%", "ext4")
disk.createFilesystem(1, "fat32")
box.addText("Restoring the system partition\n")
disk.restoreImage(2, os.path.join(context.script_path, "images", "system.img"))
mkdir("/tmp/system")
disk.mountPartition(2, "/tmp/system")
shutil.copy("/tmp/system/data.txt", "/tmp/restored.txt")
disk.umountPartition(2)
disk.readPartitionTable()
partitions = [(p["number"], p["fs"]) for p in disk.getPartitions()]
open("/tmp/partitions.txt", "w").write(repr(partitions) + "\n")

# The driver tree from the depot, and the drivers this machine needs.
copy(os.path.join(context.script_path, "drivers"), "/tmp/drivers")
AuditHardware.setHardwareConfig(backend.auditHardware_getConfig())
devices = [AuditHardware(hardwareClass="PCI_DEVICE", vendorId="8086", deviceId="10D3",
                         name="Ethernet", vendor="Intel"),
           AuditHardware(hardwareClass="PCI_DEVICE", vendorId="1234", deviceId="5678",
                         name="Unknown", vendor="Other")]
integrated = integrateWindowsHardwareDrivers("/tmp/drivers", "/tmp/windows/drivers", devices)
open("/tmp/integrated.txt", "w").write(
    repr([(r["driverNumber"], os.path.basename(r["infFile"])) for r in integrated]) + "\n")

# The control file of the product, read and written back changed.
control = PackageControlFile(os.path.join(context.script_path, "control"))
control.parse()
installed = control.getProduct()
installed.setDescription("installed on " + clientId)
out = PackageControlFile("/tmp/control")
out.setProduct(installed)
out.generate()

# The answer file, from the parameter file the flow wrote.
shutil.copy(os.path.join(context.script_path, "unattend.txt"), "/tmp/unattend.txt")
pelkin = shutil.which("pelkin") or "/tmp/pelkin"
if not os.path.exists(pelkin):
    os.symlink("/zorv-e2e/build/zorvmain", pelkin)
execute([pelkin, "-f", context.pelkin_in, "/tmp/unattend.txt"])

productOnClient.setInstallationStatus("installed")
productOnClient.setActionResult("successful")
"""
CONTROL = """[Package]
version: 2
depends:

[Product]
type: netboot
id: win10
name: Windows 10
description: Windows 10 installation
advice:
version: 1.0
priority: 0
licenseRequired: True
productClasses:
setupScript: setup.py
uninstallScript:
updateScript:
alwaysScript:
onceScript:
customScript:
userLoginScript:
"""
UNATTEND = ("ComputerName={{ hostname }}\r\nDomain=#@dnsdomain*##\r\n"
            "ProductKey={{productkey}}   \r\nMissing={{ nothing }}\r\n")


def make_system_image(depot):
    """A partition image (partclone, ext4) with one file, in the depot."""
    raw = f"{depot}/system.raw"
    with open(raw, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", raw], check=True)
    with open(f"{depot}/data.txt", "w") as f:
        f.write("system image data\n")
    subprocess.run(["debugfs", "-w", "-R", f"write {depot}/data.txt data.txt", raw], check=True,
                   capture_output=True)
    os.makedirs(f"{depot}/win10/images", exist_ok=True)
    subprocess.run(["partclone.ext4", "-q", "-c", "-s", raw, "-o", f"{depot}/win10/images/system.img"],
                   check=True, capture_output=True)
    os.unlink(raw)
    os.unlink(f"{depot}/data.txt")


def check_windows_product(case, top):
    failures = []
    table = subprocess.run(["sfdisk", "--dump", f"{top}/disk.img"], capture_output=True, text=True).stdout
    if table.count("start=") != 2:
        failures.append(f"partition table {table!r}")
    with open(f"{top}/tmp/unattend.txt", "rb") as f:
        unattend = f.read()
    want = ("ComputerName=pc7\r\nDomain=example.org\r\n"
            f"ProductKey={LICENSE}\r\nMissing={{{{ nothing }}}}\r\n").encode()
    if unattend != want:
        failures.append(f"answer file {unattend!r}, wanted {want!r}")
    return failures


LICENSE = "TTTTT-22222-33333-44444-55555"
E1000_INF = ("[Version]\nSignature=$Windows NT$\nClass=Net\n[Manufacturer]\nIntel = Intel\n"
             "[Intel]\nE1000 = Install, PCI\\VEN_8086&DEV_10D3\n")
HARDWARE_CONFIG = [
    {"Class": {"Zorv": cls, "Type": "STRUCTURAL"},
     "Values": [{"Zorv": a, "Type": "varchar(100)", "Scope": "g"} for a in attrs]}
    for cls, attrs in [("PCI_DEVICE", ["vendorId", "deviceId", "name", "vendor"]),
                       ("COMPUTER_SYSTEM", ["vendor", "model", "name"])]]


def _with_hardware_config(scenario):
    """The service also answers auditHardware_getConfig."""
    scenario = dict(scenario, interface=scenario["interface"] + [
        {"name": "auditHardware_getConfig", "params": ["*language"], "args": ["self", "language"],
         "varargs": None, "keywords": None, "defaults": [None]}])
    scenario["rpc_results"] = dict(scenario["rpc_results"], auditHardware_getConfig=HARDWARE_CONFIG)
    return scenario
CORPUS_CASES = [
    _netboot("script_corpus_windows_product", f"pckey={PCKEY} product=win10",
             loop_devices=[{"name": "disk", "size_mb": 96}],
             depot={"win10/setup.py": WINDOWS_SETUP_PY, "win10/control": CONTROL,
                    "win10/unattend.txt": UNATTEND,
                    "win10/drivers/pciids/8086/10D3/e1000.inf": E1000_INF,
                    "win10/drivers/pciids/8086/2922/ahci.inf": "[Version]\nClass=SCSIAdapter\n"},
             depot_prepare="make_system_image",
             service=_with_hardware_config(
                 _service(properties={"askbeforeinst": [False], "productkey": [LICENSE]})),
             expect={"status": 0, "exitcode": "0",
                     "files_has": {"tmp/host.txt": CLIENT, "tmp/restored.txt": "system image data",
                                   "tmp/partitions.txt": "[(1, 'vfat'), (2, 'ext4')]",
                                   "tmp/drivers/pciids/8086/10D3/e1000.inf": "PCI\\VEN_8086&DEV_10D3",
                                   "tmp/drivers/pciids/8086/2922/ahci.inf": "SCSIAdapter",
                                   "tmp/integrated.txt": "[(1, 'e1000.inf')]",
                                   "tmp/windows/drivers/1/e1000.inf": "PCI\\VEN_8086&DEV_10D3",
                                   "tmp/control": "description: installed on pc7.example.org",
                                   "tmp/unattend.txt": "ComputerName=pc7"},
                     "rpc_order": [["productOnClient_updateObjects", {"actionProgress": "running"}],
                                   ["host_getObjects", {"id": CLIENT}],
                                   ["auditHardware_getConfig", {}],
                                   ["productOnClient_updateObjects", {"installationStatus": "installed",
                                                                      "actionResult": "successful"}],
                                   ["log_write", {}]],
                     "log_has": ["Installing win10 on pc7.example.org", "Script execution successful"],
                     "never_sent": [PCKEY, LICENSE], "log_lacks": [PCKEY, LICENSE]},
             check="check_windows_product"),
]

PACKAGE_PY = r"""# Office tools: build the tools package from its source on the depot and
# install it into the local depot directory of this machine.
import grp
import os
import pwd

from zorv import FILE_ADMIN_GROUP, ZORVCONFD_USER, ProductPackageFile, ProductPackageSource

# The accounts an installed package belongs to.
try:
    grp.getgrnam(FILE_ADMIN_GROUP)
except KeyError:
    execute(["groupadd", "--system", FILE_ADMIN_GROUP])
try:
    pwd.getpwnam(ZORVCONFD_USER)
except KeyError:
    execute(["useradd", "--system", "--no-create-home", ZORVCONFD_USER])

# The flow's own objects, by name.
open("/tmp/objects.txt", "w").write(" ".join(
    type(o).__name__ for o in (backend, adminBackend, depot, messagebus_listener, uihook)) + "\n")

mkdir("/tmp/packages")
source = ProductPackageSource(os.path.join(context.script_path, "tools"),
                              packageFileDestDir="/tmp/packages", tempDir="/tmp")
package = source.pack()
source.cleanup()
logger.notice("Built %s", os.path.basename(package))

mkdir("/tmp/local-depot")
installer = ProductPackageFile(package, tempDir="/tmp")
installer.install("/tmp/local-depot")
installer.cleanup()

productOnClient.setInstallationStatus("installed")
productOnClient.setActionResult("successful")
"""
TOOLS_CONTROL = CONTROL.replace("type: netboot", "type: localboot").replace("id: win10", "id: tools") \
    .replace("name: Windows 10", "name: Office tools").replace("setupScript: setup.py", "setupScript: setup.cmd")

CANCEL_PY = r"""# Disk wipe: nothing is destroyed before the user said so.
scriptMessageSubject.setMessage("Checking the disks of " + clientId)
name = ui.getValue(title="Computer name", default=hostname, text="Name of the wiped computer")
if not ui.yesno(text="Wipe every disk of %s now?" % name, title="Disk wipe",
                okLabel="Wipe", cancelLabel="Keep"):
    raise CanceledException("Disk wipe declined for %s" % name)
productOnClient.setInstallationStatus("installed")
"""

CORPUS_CASES += [
    _netboot("script_corpus_product_package", f"pckey={PCKEY} product=win10",
             depot={"win10/setup.py": PACKAGE_PY, "win10/tools/ZORV/control": TOOLS_CONTROL,
                    "win10/tools/CLIENT_DATA/setup.cmd": "@echo installing tools\r\n",
                    "win10/tools/CLIENT_DATA/bin/tool.ini": "[tool]\nmode=quiet\n"},
             expect={"status": 0, "exitcode": "0",
                     "files_has": {"tmp/objects.txt": "ServiceClient NoneType WebDAVRepository "
                                                       "BootimageMessagebusListener BootimageUIHook",
                                   "tmp/local-depot/tools/setup.cmd": "installing tools",
                                   "tmp/local-depot/tools/bin/tool.ini": "mode=quiet",
                                   "tmp/local-depot/tools/tools.files": "bin/tool.ini"},
                     "log_has": ["Built tools_1.0-2.zorv", "Script execution successful"],
                     "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed",
                                                                      "actionResult": "successful"}]]}),
    _netboot("script_corpus_canceled_in_a_dialog", f"pckey={PCKEY} product=win10",
             depot={"win10/setup.py": CANCEL_PY}, terminal=(80, 25),
             keys=[("Name of the wiped computer", ["F12"]),
                   ("Wipe every disk", ["Escape"]),
                   ("Disk wipe declined", ["F12"])],
             expect={"status": 0, "exitcode": "1",
                     "screen_has": ["Checking the disks of pc7.example.org", "Computer name",
                                    "Wipe every disk of pc7 now?", "Keep"],
                     "log_has": ["CanceledException", "Disk wipe declined for pc7"],
                     "rpc_order": [["productOnClient_updateObjects", {"actionProgress": "running"}],
                                   ["productOnClient_updateObjects", {"actionResult": "failed",
                                                                      "actionProgress": "canceled by user"}],
                                   ["log_write", {}]]}),
]

# ---- the depot-to-local synchroniser ----

SYNC_PY = r"""# Driver cache: mirror this product's files from the depot to the local disk.
mkdir("/tmp/local-cache")
sync = DepotToLocalDirectorySychronizer(depot, "/tmp/local-cache", [productId])
sync.synchronize()
productOnClient.setInstallationStatus("installed")
productOnClient.setActionResult("successful")
"""


def make_content_file(depot):
    """The package content file of win10 (every file with size and MD5)."""
    lines = []
    for dirpath, dirnames, filenames in sorted(os.walk(f"{depot}/win10")):
        rel = os.path.relpath(dirpath, f"{depot}/win10")
        for name in sorted(dirnames):
            lines.append(f"d '{os.path.normpath(os.path.join(rel, name))}' 0 ")
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                digest = hashlib.md5(f.read()).hexdigest()
            lines.append(f"f '{os.path.normpath(os.path.join(rel, name))}' {os.path.getsize(path)} {digest}")
    with open(f"{depot}/win10/win10.files", "w") as f:
        f.write("\n".join(lines) + "\n")


SYNC_CASES = [
    _netboot("script_corpus_sync_depot_directory", f"pckey={PCKEY} product=win10",
             depot={"win10/setup.py": SYNC_PY, "win10/drivers/net/e1000.inf": "[Version]\n",
                    "win10/data/readme.txt": "read me\n"},
             depot_prepare="make_content_file",
             expect={"status": 0, "exitcode": "0",
                     "files_has": {"tmp/local-cache/win10/drivers/net/e1000.inf": "[Version]",
                                   "tmp/local-cache/win10/data/readme.txt": "read me"},
                     "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}]]}),
]

CASES = BOOTDEBUG_CASES + NAMES_CASES + CORPUS_CASES + SYNC_CASES
