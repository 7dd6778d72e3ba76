"""The storage model on loop devices: tables written by ours, read back with
sfdisk -J and blkid; file systems made and mounted. Runs as root; every loop
device and mount is removed again."""
import json
import os
import shutil
import subprocess

import pytest

import zorv
import zorv.storage

MiB = 1 << 20
EFI = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"
BASIC = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"
LINUX = "0fc63daf-8483-4772-8e79-3d69d8477de4"


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kw)


def sfdisk_json(dev):
    result = run("sfdisk", "-J", dev)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)["partitiontable"]


def blkid(dev):
    result = run("blkid", "-p", "-o", "export", dev)
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


@pytest.fixture
def loop(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs root")
    image = tmp_path / "disk.img"
    with open(image, "wb") as f:
        f.truncate(256 * MiB)
    result = run("losetup", "-f", "--show", "-P", str(image))
    if result.returncode != 0:
        pytest.skip("no loop device: " + result.stderr)
    dev = result.stdout.strip()
    mounts = []
    try:
        yield dev, mounts
    finally:
        for mp in reversed(mounts):
            run("umount", mp)
        run("partx", "-d", dev)
        run("losetup", "-d", dev)


def kernel_knows(fs_type):
    with open("/proc/filesystems") as f:
        return any(line.split()[-1] == fs_type for line in f if line.strip())


def refresh(dev):
    # The kernel of a container may not rescan a loop device by itself.
    run("partx", "-u", dev)


def test_gpt_table_partitions_file_systems_and_mounts(loop, tmp_path):
    dev, mounts = loop
    disk = zorv.StorageDevice(dev)
    assert disk.size == 256 * MiB and disk.partition_table is None
    table = disk.create_partition_table("GPT", id="4B6F0A1E-9C7D-4E2F-8A3B-1C2D3E4F5A6B")
    assert isinstance(table, zorv.storage.GPTPartitionTable)
    assert disk.partition_table is table and table.partitions == []
    assert table.id == table.str_id == "4b6f0a1e-9c7d-4e2f-8a3b-1c2d3e4f5a6b"
    efi = table.create_partition(type="uefi", size="64MiB", name="EFI")
    data = table.create_partition(type="ms_basic_data", size="80MB", name='Data "one", two')
    root = table.create_partition(type="linux", start="160MiB", name="root")
    assert [p.number for p in table.partitions] == [1, 2, 3]
    assert (efi.number, efi.type, efi.name, efi.size) == (1, EFI, "EFI", 64 * MiB)
    assert (data.size, data.name) == (76 * MiB, 'Data "one", two')
    assert root.start == 160 * MiB and root.partition_table is table

    theirs = sfdisk_json(dev)
    assert theirs["id"].lower() == table.id
    parts = theirs["partitions"]
    assert [p["type"].lower() for p in parts] == [EFI, BASIC, LINUX]
    assert [p["name"] for p in parts] == ["EFI", 'Data "one", two', "root"]
    assert [p["uuid"].lower() for p in parts] == [p.uuid for p in table.partitions]
    assert [p["start"] * 512 for p in parts] == [p.start for p in table.partitions]
    assert [p["node"] for p in parts] == [p.dev for p in table.partitions]

    refresh(dev)
    efi.create_filesystem("fat32", "BOOT")
    data.create_filesystem("ntfs", "Windows")
    root.create_filesystem("ext4", "linuxroot")
    for part, fs, label in ((efi, "vfat", "BOOT"), (data, "ntfs", "Windows"),
                            (root, "ext4", "linuxroot")):
        probed = blkid(part.dev)
        assert (probed.get("TYPE"), probed.get("LABEL")) == (fs, label), probed
        assert probed.get("PART_ENTRY_UUID") == part.uuid

    for part in (efi, data, root):
        if part is efi and not kernel_knows("vfat"):
            # This kernel cannot mount FAT; the file system is checked instead.
            assert run("fsck.vfat", "-n", part.dev).returncode == 0
            continue
        if part is data and not (kernel_knows("ntfs3") or os.path.exists("/dev/fuse")):
            assert run("ntfsfix", "-n", part.dev).returncode == 0
            continue
        mp = str(tmp_path / f"mnt{part.number}")
        mounts.append(mp)
        part.mount(mp)
        with open(part.abs_path("/hello.txt"), "w") as f:
            f.write("hello")
        part.umount()
        assert part.mount_point == mp
        assert not os.path.exists(os.path.join(mp, "hello.txt"))
    data.set_mount_point(str(tmp_path / "mnt2"))
    data.set_windows_drive("C")
    assert data.win_path(os.path.join(data.mount_point, "Windows/System32")) == r"c:\Windows\System32"

    # In-place changes and the table identifier: the partitions stay.
    data.set_name('x", type=swap')
    data.set_type("ms_recovery")
    data.set_uuid("01234567-89ab-cdef-0123-456789abcdef")
    table.set_id("11111111-2222-3333-4444-555555555555")
    theirs = sfdisk_json(dev)
    assert theirs["id"].lower() == "11111111-2222-3333-4444-555555555555"
    assert len(theirs["partitions"]) == 3
    assert theirs["partitions"][1]["name"] == 'x", type=swap'
    assert theirs["partitions"][1]["type"].lower() == "de94bba4-06d1-4d40-a16a-bfd50179d6ac"
    assert theirs["partitions"][1]["uuid"].lower() == "01234567-89ab-cdef-0123-456789abcdef"

    table.delete_partition(2)
    assert [p.number for p in table.get_partitions()] == [1, 3]
    assert len(sfdisk_json(dev)["partitions"]) == 2
    # Without a number the first free one is taken, as sfdisk itself does.
    assert table.create_partition(type="ms_reserved", size="1MiB").number == 2
    assert table.create_partition(type="linux", size="1MiB").number == 4
    with pytest.raises(ValueError, match="^Partition 5 does not exist$"):
        table.get_partition(5)
    reread = zorv.StorageDevice(dev).partition_table
    assert [(p.number, p.type, p.name) for p in reread.partitions] == \
        [(p.number, p.type, p.name) for p in table.partitions]


def test_mbr_table(loop):
    dev, _ = loop
    disk = zorv.StorageDevice(dev)
    table = disk.create_partition_table("MBR", id=0x12345678)
    assert isinstance(table, zorv.MBRPartitionTable) and table.str_id == "0x12345678"
    boot = table.create_partition(type="07", size="100MiB", bootable=True)
    rest = table.create_partition(type="linux")
    # Read back as sfdisk lists them.
    assert (boot.type, boot.bootable, rest.type, rest.bootable) == ("7", True, "83", False)
    theirs = sfdisk_json(dev)
    assert theirs["label"] == "dos" and int(theirs["id"], 16) == 0x12345678
    assert [(p["type"], p.get("bootable", False)) for p in theirs["partitions"]] == \
        [("7", True), ("83", False)]
    refresh(dev)
    boot.create_filesystem("ntfs", "Windows")
    rest.create_filesystem("vfat")
    assert blkid(boot.dev)["TYPE"] == "ntfs" and blkid(rest.dev)["TYPE"] == "vfat"
    table.set_id("0xcafe0001")
    assert int(sfdisk_json(dev)["id"], 16) == 0xCAFE0001
    assert len(sfdisk_json(dev)["partitions"]) == 2
    assert table.id == 0xCAFE0001
    with pytest.raises(ValueError, match=r"^Invalid type '83,start=0'$"):
        table.create_partition(type="83,start=0")
    disk.wipe_metadata()
    assert run("sfdisk", "-J", dev).returncode != 0
    with pytest.raises(RuntimeError, match=r"^Command \['sfdisk', '-J', '.*'\] failed"):
        disk.read_partition_table()


def test_grown_image_still_reads(tmp_path):
    image = str(tmp_path / "grow.img")
    with open(image, "wb") as f:
        f.truncate(64 * MiB)
    device = zorv.StorageDevice(image)
    assert device.size == 64 * MiB and device.partition_table is None
    table = device.create_partition_table()
    table.create_partition(type="linux", size="8MiB", name="one")
    with open(image, "r+b") as f:
        f.truncate(128 * MiB)
    warned = run("sfdisk", "-J", image)
    assert "PMBR size mismatch" in warned.stderr
    grown = zorv.StorageDevice(image)
    assert grown.size == 128 * MiB
    assert [p.name for p in grown.partition_table.partitions] == ["one"]
    assert grown.partition_table.partitions[0].dev == image + "1"


def test_script_forms_and_names():
    assert zorv.storage.get_disks is zorv.get_disks
    assert zorv.PARTITION_TYPE_ALIASES["uefi"] == {"mbr": "ef", "gpt": EFI}
    assert zorv.GPTPartitionTable.partition_type is zorv.GPTPartition
    assert zorv.MBRPartitionTable.label == "dos" and zorv.GPTPartitionTable.label == "gpt"
    disk = zorv.StorageDevice("/nonexistent/disk")
    assert repr(disk) == "StorageDevice(path=/nonexistent/disk, size=0, model='None', serial='None')"
    disk.size = 1000204886016
    gpt = zorv.GPTPartitionTable(disk)
    p = zorv.GPTPartition(gpt, 1, "uefi", size="100MiB", name="EFI",
                          uuid="4b6f0a1e-9c7d-4e2f-8a3b-1c2d3e4f5a6b")
    assert p.sfdisk_command() == (f"type={EFI},uuid=4b6f0a1e-9c7d-4e2f-8a3b-1c2d3e4f5a6b,"
                                  'name="EFI",size=100MiB\n')
    assert zorv.MBRPartition(zorv.MBRPartitionTable(disk), 1, "linux", size="50%").input_size == \
        "476934MiB"
    with pytest.raises(TypeError):
        gpt.create_partition("linux")  # the arguments are passed by name
    with pytest.raises(ValueError, match="^Invalid partition table type gpt, valid types are GPT and MBR$"):
        disk.create_partition_table("gpt")
    for disk in zorv.get_disks():
        assert isinstance(disk, zorv.StorageDevice) and disk.path.startswith("/dev/")
