"""Harddisk and the hardware inventory from scripts, against stand-in tools."""
import json
import os
import stat

import pytest

import zorv

SOURCE = os.environ.get("ZORV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(SOURCE, "tests", "data")


def tool(directory, name, body):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\nD='%s'\necho \"$*\" >> \"$D/%s.argv\"\n%s\n" % (directory, name, body))
    os.chmod(path, stat.S_IRWXU)


@pytest.fixture(scope="module")
def stubs(tmp_path_factory):
    # One directory for the module: resolved tool paths are cached.
    d = str(tmp_path_factory.mktemp("stubs"))
    old = os.environ["PATH"]
    os.environ["PATH"] = d + ":" + old
    yield d
    os.environ["PATH"] = old


@pytest.fixture
def disk(stubs):
    # A "disk" whose partition nodes exist, so that nothing waits for them.
    dev = os.path.join(stubs, "disk")
    listing = (
        "Disk %s: 400 MiB, 419430400 bytes, 819200 sectors\n"
        "Units: sectors of 1 * 512 = 512 bytes\n"
        "Disklabel type: dos\nDisk identifier: 0x1234abcd\n\n"
        "Device     Boot Start   End Sectors Size Id Type\n"
        "%s1  *     2048 22527   20480  10M  7 HPFS/NTFS/exFAT\n"
        "%s2       22528 43007   20480  10M 83 Linux\n" % (dev, dev, dev)
    )
    for name, text in (("listing", listing), ("size", "409600\n"), ("geometry", "%s: 50 cylinders, 255 heads, 63 sectors/track\n" % dev)):
        with open(os.path.join(stubs, name), "w") as f:
            f.write(text)
    for name in os.listdir(stubs):
        if name.endswith(".argv") or name.endswith(".stdin"):
            os.unlink(os.path.join(stubs, name))
    for n in ("", "1", "2"):
        open(dev + n, "wb").write(b"\0" * 4096)
    tool(stubs, "sfdisk", """case "$*" in
  *" -s"*) cat "$D/size" ;;
  *" -l "*) cat "$D/listing" ;;
  "-g "*) cat "$D/geometry" ;;
  *) cat >> "$D/sfdisk.stdin" ;;
esac""")
    tool(stubs, "blkid", "exit 2")
    tool(stubs, "modprobe", "exit 1")
    tool(stubs, "partprobe", "exit 0")
    return zorv.Harddisk(dev)


class Recorder(zorv.SystemSpecificHook):
    def __init__(self):
        zorv.SystemSpecificHook.__init__(self)
        self.calls = []

    def pre_Harddisk_deletePartition(self, disk, partition):
        self.calls.append(("pre", disk, partition))
        return 2

    def post_Harddisk_deletePartition(self, disk, partition):
        self.calls.append(("post", disk.device, partition))

    def error_Harddisk_createPartition(self, disk, start, end, fs, type, boot, lba, exception):
        self.calls.append(("error", fs, type(exception).__name__ if False else exception.__class__.__name__))

    def post_auditHardware(self, config, hostId, result):
        self.calls.append(("audit", hostId, len(result)))
        return result[:1]


@pytest.fixture
def hook():
    h = Recorder()
    zorv.addSystemHook(h)
    yield h
    zorv.removeSystemHook(h)


def test_fields_and_records(disk):
    assert disk.size == 409600 * 1024
    assert (disk.bytesPerSector, disk.bytesPerCylinder, disk.totalSectors) == (512, 512, 819200)
    assert (disk.cylinders, disk.heads, disk.sectors) == (50, 255, 63)
    assert disk.label is None and disk.ldPreload is None and disk.rotational is True
    p1 = disk.getPartition(1)
    assert p1["device"] == disk.device + "1"
    assert (p1["type"], p1["fs"], p1["boot"]) == ("7", "ntfs", True)
    assert (p1["start"], p1["end"], p1["size"]) == (1048576, 11534336, 10485760)
    assert [p["number"] for p in disk.getPartitions()] == [1, 2]
    with pytest.raises(ValueError, match="^Partition 3 does not exist$"):
        disk.getPartition(3)
    with pytest.raises(ValueError, match="^Unknown disk label 'dos'$"):
        disk.setDiskLabelType("DOS")
    disk.setDiskLabelType("MSDOS")
    assert disk.label == "msdos"


def test_hooks_see_the_disk_object(disk, hook, stubs):
    disk.deletePartition(1)  # the pre_ hook turns it into 2
    assert hook.calls[0][0] == "pre" and hook.calls[0][1] is disk and hook.calls[0][2] == 1
    assert hook.calls[1] == ("post", disk.device, 2)
    with open(os.path.join(stubs, "sfdisk.stdin")) as f:
        script = f.read()
    assert script == "label: dos\nlabel-id: 0x1234abcd\n%s1 : start=2048, size=20480, type=7, bootable\n" % disk.device
    with pytest.raises(ValueError, match="^Filesystem 'btrfs' not supported!$"):
        disk.createPartition("1m", "2m", "btrfs")
    assert hook.calls[-1] == ("error", "btrfs", "ValueError")


def test_image_save_from_script(disk, stubs):
    tool(stubs, "partclone.ntfs", "cat '%s/disk/partclone-save.txt' >&2" % DATA)
    progress = zorv.ProgressSubject("p") if hasattr(zorv, "ProgressSubject") else None
    result = disk.saveImage(1, os.path.join(stubs, "img"), progress)
    assert result == {"TotalTime": "00:01:23", "AveRate": "1536.0", "AveUnit": "MB/min"}
    if progress is not None:
        assert progress.getState() == 100
    with pytest.raises(ValueError, match="^Unknown image type.$"):
        disk.restoreImage(2, "echo nothing |")


def test_inventory_from_script(stubs, hook):
    inv = os.path.join(DATA, "inventory")
    tool(stubs, "lshw", "cat '%s/desktop-lshw.xml'" % inv)
    tool(stubs, "lspci", "cat '%s/desktop-lspci.txt'" % inv)
    tool(stubs, "lsusb", "cat '%s/desktop-lsusb.txt'" % inv)
    tool(stubs, "dmidecode", "cat '%s/desktop-dmidecode.txt'" % inv)
    with open(os.path.join(inv, "hwaudit.json")) as f:
        config = json.load(f)
    result = zorv.hardwareInventory(config)
    assert result["BASE_BOARD"] == [{"product": "0GY6Y8", "serialNumber": "4ABCD12"}]
    values = {"COMPUTER_SYSTEM": [{"vendor": "Dell", "serialNumber": "ABCDEF"}]}
    same = zorv.hardwareExtendedInventory(config, values)
    assert same is values
    assert values["COMPUTER_SYSTEM"][0]["serialPrefix"] == "abcd"
    assert zorv.hardwareInventory([]) == {}
    records = zorv.auditHardware(config, "pc1.example.org")
    assert len(records) == 1  # the post_ hook kept the first
    assert isinstance(records[0], zorv.AuditHardwareOnHost)
    assert records[0].hostId == "pc1.example.org"
    assert hook.calls[-1][0:2] == ("audit", "pc1.example.org") and hook.calls[-1][2] > 5


def test_disk_space_usage_against_statvfs(tmp_path):
    usage = zorv.getDiskSpaceUsage(str(tmp_path))
    st = os.statvfs(str(tmp_path))
    assert usage["capacity"] == st.f_bsize * st.f_blocks
    # Other writers on the same file system move the figures between the calls.
    assert usage["used"] == pytest.approx(st.f_bsize * (st.f_blocks - st.f_bavail), rel=0.01)
    assert usage["used"] + usage["available"] == usage["capacity"]
    assert usage["usage"] == pytest.approx((st.f_blocks - st.f_bavail) / st.f_blocks, abs=0.01)
    with pytest.raises(OSError):
        zorv.getDiskSpaceUsage(str(tmp_path / "missing"))
