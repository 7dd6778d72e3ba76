"""EFI boot variables against efibootmgr and efibootdump (Debian's efibootmgr,
pointed at a directory of variable files through EFIVARFS_PATH)."""
import os
import re
import shutil
import struct
import subprocess
import uuid

import pytest

import zorv
import zorv.efi

GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
PART = "0f3a1b2c-1111-2222-3333-444455556666"

pytestmark = pytest.mark.skipif(shutil.which("efibootmgr") is None, reason="efibootmgr missing")


def u16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def node(type_, sub, body=b""):
    return bytes([type_, sub]) + struct.pack("<H", 4 + len(body)) + body


def end():
    return node(0x7F, 0xFF)


def hd(partition, guid, start=0x800, size=0x32000):
    return node(4, 1, struct.pack("<IQQ", partition, start, size) + uuid.UUID(guid).bytes_le
                + b"\x02\x02")


def load_option(label, path_list, optional=b"", attributes=1):
    return (struct.pack("<IIH", 7, attributes, len(path_list)) + u16z(label) + path_list
            + optional)


def pxe_ipv4():
    return (node(2, 1, struct.pack("<II", 0x0A0341D0, 0)) + node(1, 1, bytes([0, 3]))
            + node(3, 11, bytes.fromhex("525400123456") + bytes(26) + b"\x01")
            + node(3, 12, bytes(23)) + end())


def firmware_volume():
    return (node(4, 7, uuid.UUID("7cb8bdc9-f8eb-4f34-aaea-3ee4af6516a1").bytes_le)
            + node(4, 6, uuid.UUID("7c04a583-9e3e-4f1c-ad65-e05268d0b4d1").bytes_le) + end())


def uri_entry():
    return (node(3, 11, bytes.fromhex("525400123456") + bytes(26) + b"\x01")
            + node(3, 24, b"http://192.0.2.1/boot.efi") + end())


@pytest.fixture
def efivars(tmp_path):
    d = tmp_path / "efivars"
    d.mkdir()
    old = zorv.EFIBootManager.efivars_path
    zorv.EFIBootManager.efivars_path = str(d)
    yield d
    zorv.EFIBootManager.efivars_path = old


def write(d, name, data):
    (d / f"{name}-{GLOBAL}").write_bytes(data)


def efibootmgr(d, *args):
    env = dict(os.environ, EFIVARFS_PATH=str(d) + "/")
    result = subprocess.run(["efibootmgr", *args], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


def parse_efibootmgr(text):
    """BootCurrent, BootOrder, BootNext and {num: (active, label, path)}."""
    out = {"entries": {}}
    for line in text.splitlines():
        m = re.match(r"Boot([0-9A-F]{4})(\*| ) (.*?)(?:\t(.*))?$", line)
        if m:
            out["entries"][int(m.group(1), 16)] = (m.group(2) == "*", m.group(3), m.group(4))
            continue
        m = re.match(r"(BootCurrent|BootNext): ([0-9A-F]{4})$", line)
        if m:
            out[m.group(1)] = int(m.group(2), 16)
        m = re.match(r"BootOrder: (.*)$", line)
        if m:
            out["BootOrder"] = [int(x, 16) for x in m.group(1).split(",") if x]
    return out


def path_nodes(text):
    """Device path text split into its nodes (a node's own text may hold '/')."""
    return re.findall(r"([A-Za-z0-9]+)\((?:[^()]|\([^()]*\))*\)", text or "")


NODE_NAMES = {(2, 1): "PciRoot", (1, 1): "Pci", (3, 11): "MAC", (3, 12): "IPv4",
              (3, 24): "Uri", (4, 7): "FvVol", (4, 6): "FvFile", (4, 1): "HD"}


def test_entries_written_by_hand_read_alike(efivars):
    write(efivars, "BootCurrent", struct.pack("<IH", 6, 2))
    write(efivars, "BootOrder", struct.pack("<IHHHH", 7, 2, 1, 3, 4))
    write(efivars, "Boot0001", load_option("UEFI PXEv4 (MAC:525400123456)", pxe_ipv4()))
    write(efivars, "Boot0002", load_option(
        "Windows Boot Manager",
        hd(2, PART) + node(4, 4, u16z(r"\EFI\Microsoft\Boot\bootmgfw.efi")) + end(),
        b"WINDOWS\0\x01\0\0\0"))
    write(efivars, "Boot0003", load_option("EFI Internal Shell", firmware_volume(),
                                            attributes=0))
    write(efivars, "Boot0004", load_option("UEFI HTTPv4", uri_entry()))
    theirs = parse_efibootmgr(efibootmgr(efivars, "-v"))
    manager = zorv.EFIBootManager()
    ours = manager.get_boot_entries()
    assert [e.bootnum for e in ours] == sorted(theirs["entries"]) == [1, 2, 3, 4]
    for entry in ours:
        active, label, path = theirs["entries"][entry.bootnum]
        assert entry.label == label
        assert bool(entry.attributes & 1) == active
        assert entry.guid == GLOBAL
        names = path_nodes(path)
        # A hard-drive node carries the file node behind it.
        listed = []
        for p in entry.file_path_list:
            if p.type != 127:
                listed.append(NODE_NAMES[(p.type, p.sub_type)])
            if p.loader is not None:
                listed.append("File")
        assert listed == [n.split("(")[0] for n in names], path
        dump = subprocess.run(["efibootdump", "-f", str(efivars / f"Boot{entry.bootnum:04X}-{GLOBAL}")],
                              capture_output=True, text=True, timeout=60).stdout
        assert label in dump
    disk = ours[1].file_path_list[0]
    assert (disk.device_type, disk.part_id, disk.loader) == (2, PART, r"\EFI\Microsoft\Boot\bootmgfw.efi")
    assert f"HD(2,GPT,{PART},0x800,0x32000)/File(\\EFI\\Microsoft\\Boot\\bootmgfw.efi)" in \
        theirs["entries"][2][2]
    assert ours[1].optional_data == b"WINDOWS\0\x01\0\0\0"
    assert manager.get_boot_order() == theirs["BootOrder"] == [2, 1, 3, 4]
    assert manager.get_boot_current() == theirs["BootCurrent"] == 2
    assert manager.get_boot_next() is None and "BootNext" not in theirs
    assert repr(ours[0]) == "<EFIBootEntry bootnum=1 label='UEFI PXEv4 (MAC:525400123456)'>"


def test_changes_by_either_side_are_seen_by_the_other(efivars, tmp_path):
    write(efivars, "BootCurrent", struct.pack("<IH", 6, 1))
    write(efivars, "BootOrder", struct.pack("<IH", 7, 1))
    write(efivars, "Boot0001", load_option("UEFI PXEv4", pxe_ipv4()))
    write(efivars, "Boot0002", load_option("EFI Internal Shell", firmware_volume()))
    # efibootmgr creates a disk entry from a real partition table.
    image = tmp_path / "disk.img"
    image.write_bytes(b"")
    os.truncate(image, 40 << 20)
    subprocess.run(["sfdisk", "-q", str(image)], input=f"label: gpt\nsize=10M,type=U,uuid={PART}\n",
                   text=True, check=True)
    loop = subprocess.run(["losetup", "-f", "--show", str(image)], capture_output=True, text=True)
    if loop.returncode != 0:
        pytest.skip("no loop device: " + loop.stderr)
    loop = loop.stdout.strip()
    try:
        efibootmgr(efivars, "-c", "-d", loop, "-p", "1", "-L", "Windows Boot Manager",
                   "-l", r"\EFI\Microsoft\Boot\bootmgfw.efi")
    finally:
        subprocess.run(["losetup", "-d", loop], check=True)
    manager = zorv.EFIBootManager()
    entries = {e.bootnum: e for e in manager.get_boot_entries()}
    created = [e for e in entries.values() if e.label == "Windows Boot Manager"]
    assert len(created) == 1
    hd_node = created[0].file_path_list[0]
    assert (hd_node.type, hd_node.sub_type, hd_node.device_type) == (4, 1, 1)
    assert hd_node.part_id == PART
    assert hd_node.loader == r"\EFI\Microsoft\Boot\bootmgfw.efi"
    new = created[0].bootnum
    assert manager.get_boot_order() == [new, 1]

    # efibootmgr writes, we read.
    efibootmgr(efivars, "-n", "2")
    assert manager.get_boot_next() == 2
    efibootmgr(efivars, "-o", f"2,1,{new:X}")
    assert manager.get_boot_order() == [2, 1, new]
    efibootmgr(efivars, "-N")
    assert manager.get_boot_next() is None
    efibootmgr(efivars, "-b", "2", "-A")
    assert {e.bootnum: e.attributes & 1 for e in manager.get_boot_entries()}[2] == 0

    # We write, efibootmgr reads.
    manager.set_boot_order(["Windows Boot Manager", 2, "UEFI PXEv4"])
    manager.set_boot_next(1)
    theirs = parse_efibootmgr(efibootmgr(efivars, "-v"))
    assert theirs["BootOrder"] == [new, 2, 1]
    assert theirs["BootNext"] == 1
    assert (efivars / f"BootNext-{GLOBAL}").read_bytes() == b"\x07\0\0\0\x01\0"
    manager.set_boot_next(None)
    assert "BootNext" not in parse_efibootmgr(efibootmgr(efivars))
    with pytest.raises(KeyError):
        manager.set_boot_order(["no such label"])
    assert parse_efibootmgr(efibootmgr(efivars))["BootOrder"] == [new, 2, 1]


def test_names_and_errors(efivars):
    assert zorv.efi.EFIBootManager is zorv.EFIBootManager
    assert zorv.efi.cleanup_efi_nvram is zorv.cleanup_efi_nvram
    assert zorv.EFIVariableAttribute.RUNTIME_ACCESS == 4
    assert zorv.DevicePathType.END_OF_HARDWARE_DEVICE_PATH.value == 127
    with pytest.raises(RuntimeError, match="^Failed to get BootCurrent and BootOrder var$"):
        zorv.EFIBootManager()
    (efivars / "dump-type0-1-1-1-C-cfc8fc79-be2e-4ddc-97f0-9f98bfe298a0").write_bytes(b"x")
    write(efivars, "bootorder", struct.pack("<I", 7))
    zorv.cleanup_efi_nvram()
    assert [p.name for p in efivars.iterdir()] == [f"bootorder-{GLOBAL}"]
    assert zorv.EFIBootManager().guid == GLOBAL
    with pytest.raises(ValueError, match="^Invalid filename: "):
        zorv.EFIBootEntry.from_file(efivars / f"bootorder-{GLOBAL}")
    zorv.EFIBootManager.efivars_path = str(efivars / "missing")
    with pytest.raises(RuntimeError, match="^EFI variables filesystem not found at .*missing$"):
        zorv.cleanup_efi_nvram()
