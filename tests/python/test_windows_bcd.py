"""The BCD editor: a store made from the built-in template, edited by ours and
read back through hivexregedit, hivexsh and libregf's regfexport; the
template's keys and values against the content table it was specified by."""
import base64
import gzip
import io
import pathlib
import re
import shutil
import struct
import subprocess
import uuid

import pytest

import zorv
import zorv.bcd

BOOTMGR = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}"
LOADER = "{3e8099ed-0999-11ec-9af5-2651b2ea4a87}"
RESUME = "{3e8099ec-0999-11ec-9af5-2651b2ea4a87}"
GLOBALS = "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}"

SZ, BINARY, DWORD, MULTI = 1, 3, 4, 7


def sz(text, nul=True):
    return (SZ, text.encode("utf-16-le") + (b"\0\0" if nul else b""))


def multi(*items):
    return (MULTI, b"".join(i.encode("utf-16-le") + b"\0\0" for i in items) + b"\0\0")


def qword(v):
    return (BINARY, struct.pack("<Q", v))


def byte(v):
    return (BINARY, bytes([v]))


def device(start=0, signature=0):
    d = bytearray(88)
    d[16] = 6
    d[32:40] = struct.pack("<Q", start)
    d[52] = 1
    d[56:60] = struct.pack("<I", signature)
    return (BINARY, bytes(d))


# The template's content, written out as a table.
TEMPLATE = {
    BOOTMGR: (0x10100002, {
        "11000001": device(), "12000004": sz("Windows Boot Manager"), "12000005": sz("de-DE"),
        "14000006": multi(GLOBALS), "23000003": sz(LOADER), "23000006": sz(RESUME),
        "24000001": multi(LOADER), "24000010": multi("{b2721d73-1db4-4c62-bf78-c548a880142d}"),
        "25000004": qword(30), "26000005": byte(1), "26000025": byte(1)}),
    LOADER: (0x10200003, {
        "11000001": device(), "21000001": device(),
        "12000002": sz("\\windows\\system32\\winload.exe"), "12000004": sz("Windows", False),
        "12000005": sz("en-US", False), "14000006": multi("{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}"),
        "17000077": (BINARY, bytes.fromhex("7500001500000000")), "22000002": sz("\\windows"),
        "23000003": sz(RESUME), "25000020": qword(0), "250000c2": qword(1)}),
    "{3e8099eb-0999-11ec-9af5-2651b2ea4a87}": (0x30000000, {
        "12000004": sz("Windows Recovery"), "31000003": device(0x1F500000, 0xE82386DD),
        "32000004": sz("\\Recovery\\WindowsRE\\boot.sdi")}),
    GLOBALS: (0x20100000, {"14000006": multi("{4636856e-540f-4170-a130-a84776f4c654}",
                                             "{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}",
                                             "{5189b25c-5558-4bf2-bca4-289b11bd29e2}")}),
    "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}": (0x20200003, {
        "14000006": multi(GLOBALS, "{7ff607e0-4395-11db-b0de-0800200c9a66}")}),
    "{7ff607e0-4395-11db-b0de-0800200c9a66}": (0x20200003, {
        "250000f3": qword(0), "250000f4": qword(1), "250000f5": qword(115200)}),
    "{4636856e-540f-4170-a130-a84776f4c654}": (0x20100000, {"15000011": qword(4)}),
    "{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}": (0x20100000, {"16000020": byte(0)}),
    "{5189b25c-5558-4bf2-bca4-289b11bd29e2}": (0x20100000, {}),
    "{1afa9c49-16ab-4a5c-901b-212802da9460}": (0x20200004, {"14000006": multi(GLOBALS)}),
}


def template_tree():
    """{key path: {value name: (type, bytes)}} of the whole template."""
    tree = {
        "": {},
        "Description": {"KeyName": sz("BCD00000000"), "System": (DWORD, struct.pack("<I", 1)),
                        "TreatAsSystem": (DWORD, struct.pack("<I", 1)),
                        "GuidCache": (BINARY, bytes(24))},
        "Objects": {},
    }
    for guid, (type_word, elements) in TEMPLATE.items():
        base = "Objects\\" + guid
        tree[base] = {}
        tree[base + "\\Description"] = {"Type": (DWORD, struct.pack("<I", type_word))}
        tree[base + "\\Elements"] = {}
        for eid, value in elements.items():
            tree[base + "\\Elements\\" + eid] = {"Element": value}
    return tree


def hivexregedit_tree(path):
    out = subprocess.run(["hivexregedit", "--export", str(path), "\\"], capture_output=True,
                         text=True, check=True, timeout=60).stdout
    text = re.sub(r"\\\n\s*", "", out)
    tree, key = {}, None
    for line in text.splitlines():
        m = re.match(r"^\[\\(.*)\]$", line)
        if m:
            key = m.group(1)
            tree[key] = {}
            continue
        m = re.match(r'^"(.*)"=(?:hex\((\w+)\):|(hex):|(dword):)(.*)$', line)
        if m:
            if m.group(4):
                tree[key][m.group(1)] = (DWORD, struct.pack("<I", int(m.group(5), 16)))
            else:
                t = int(m.group(2), 16) if m.group(2) else BINARY
                data = bytes.fromhex(m.group(5).replace(",", ""))
                tree[key][m.group(1)] = (t, data)
    return tree


REGF_TYPES = {"REG_SZ": SZ, "REG_BINARY": BINARY, "REG_DWORD_LITTLE_ENDIAN": DWORD,
              "REG_MULTI_SZ": MULTI}


def regfexport_tree(path):
    """The same from libregf, an independent reader."""
    if shutil.which("regfexport") is None:
        pytest.skip("regfexport missing")
    out = subprocess.run(["regfexport", str(path)], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    tree, key, value, hexdump = {}, None, None, None
    for line in out.splitlines():
        if line.startswith("Key path: "):
            key = line[len("Key path: "):].split("\\", 1)[1] if "\\" in line else ""
            tree[key] = {}
        elif line.startswith("Value: "):
            value = {"name": line.split(" ", 2)[2]}
        elif line.startswith("Type: "):
            value["type"] = REGF_TYPES[re.search(r"\((\w+)\)$", line).group(1)]
        elif line.startswith("Data size: "):
            value["size"] = int(line.split(": ")[1])
        elif line.startswith("Data: "):
            text = line[len("Data: "):]
            if value["type"] == SZ:
                data = text.encode("utf-16-le")
            else:
                data = struct.pack("<I", int(text))
            tree[key][value["name"]] = (value["type"], data, value["size"])
        elif line == "Data:":
            hexdump = bytearray()
        elif hexdump is not None and re.match(r"^[0-9a-f]{8}: ", line):
            hexdump += bytes.fromhex(line[10:58].replace(" ", ""))
            if len(hexdump) >= value["size"]:
                tree[key][value["name"]] = (value["type"], bytes(hexdump[:value["size"]]),
                                            value["size"])
                hexdump = None
    return tree


def same_as(regf, expected):
    """regfexport agrees on keys, value names, types and data. Two quirks of
    libregf 20201007 are allowed for: texts are shown up to their NUL (and a
    text stored without one is sized as if it had it), and values of one to
    three bytes, stored inline in the value cell (hivex writes them as Windows
    does, checked by the raw bytes in test_small_values_are_stored_inline),
    come out as zero."""
    assert set(regf) == set(expected)
    for key, values in expected.items():
        assert set(regf[key]) == set(values), key
        for name, (t, data) in values.items():
            rt, rdata, size = regf[key][name]
            assert rt == t, (key, name)
            if t == SZ:
                text = data.decode("utf-16-le").rstrip("\0")
                assert rdata.decode("utf-16-le") == text, (key, name)
            elif len(data) < 4:
                assert size == len(data), (key, name)
            else:
                assert (size, rdata) == (len(data), data), (key, name)


@pytest.fixture
def store(tmp_path):
    return tmp_path / "BCD"


def test_template_matches_its_content_table(store):
    bcd = zorv.BCD(store, create_from_template=True)
    assert bcd.filename == str(store)
    expected = template_tree()
    assert hivexregedit_tree(store) == expected
    same_as(regfexport_tree(store), expected)
    root = bcd.hive.root()
    assert bcd.hive.node_name(root) == "NewStoreRoot"
    assert zorv.bcd.BCD_TEMPLATE == zorv.BCD_TEMPLATE
    assert all(len(line) == 76 for line in zorv.BCD_TEMPLATE.splitlines()[:-1])


def test_template_is_a_full_sized_store(store, tmp_path):
    """A 4,096-byte base block and 32,768 bytes of bins, as stores made by
    Windows start out; hivexsh and reged read it."""
    zorv.BCD(store, create_from_template=True)
    hive = store.read_bytes()
    assert len(hive) == 36864
    assert hive[:4] == b"regf" and struct.unpack_from("<I", hive, 40)[0] == 32768
    pos, bins = 4096, 0
    while pos < len(hive):
        assert hive[pos:pos + 4] == b"hbin"
        assert struct.unpack_from("<I", hive, pos + 4)[0] == pos - 4096
        pos += struct.unpack_from("<I", hive, pos + 8)[0]
        bins += 1
    assert pos == len(hive) and bins >= 1
    # The packed form as carried in the program unpacks to the same bytes.
    assert gzip.decompress(base64.b64decode(zorv.BCD_TEMPLATE)) == hive
    commands = "cd Objects\\" + LOADER + "\\Elements\\12000004\nlsval\n"
    shell = subprocess.run(["hivexsh", str(store)], input=commands, capture_output=True, text=True,
                           check=True, timeout=60)
    assert shell.stdout.strip() == '"Element"="Windows"'
    if shutil.which("reged") is None:
        pytest.skip("reged missing")
    out = tmp_path / "export.reg"
    subprocess.run(["reged", "-x", str(store), "HKEY_LOCAL_MACHINE\\BCD00000000", "\\Description",
                    str(out)], capture_output=True, check=True, timeout=60)
    exported = out.read_text(encoding="utf-16" if out.read_bytes()[:2] == b"\xff\xfe" else "latin-1")
    assert '"KeyName"="BCD00000000"' in exported


def value_cells(hive, name):
    """(data length field, inline data) of every value cell called `name`."""
    out, pos = [], 4096
    while (pos := hive.find(b"vk", pos) + 2) > 1:
        length, size, data = struct.unpack_from("<HI4s", hive, pos)
        if hive[pos + 18:pos + 18 + length] == name.encode():
            out.append((size, data))
    return out


def test_small_values_are_stored_inline(store):
    bcd = zorv.BCD(store, create_from_template=True)
    bcd.update_boot_entry(entry="{default}", bootlog=True)
    small = [(size & 0x7FFFFFFF, data[:size & 0x7FFFFFFF])
             for size, data in value_cells(store.read_bytes(), "Element") if size & 0x80000000]
    # 26000005, 26000025 and the new 26000090 hold 01; 16000020 holds 00.
    assert sorted(small) == [(1, b"\0"), (1, b"\x01"), (1, b"\x01"), (1, b"\x01")]


def test_template_is_readable_by_system_and_administrators_only(store):
    zorv.BCD(store, create_from_template=True)
    hive = store.read_bytes()
    assert hive[:4] == b"regf"
    root = struct.unpack_from("<I", hive, 36)[0] + 4096
    assert hive[root + 4:root + 6] == b"nk"
    sk = struct.unpack_from("<I", hive, root + 48)[0] + 4096
    assert hive[sk + 4:sk + 6] == b"sk"
    size = struct.unpack_from("<I", hive, sk + 20)[0]
    sd = hive[sk + 24:sk + 24 + size]
    revision, control, owner, group, sacl, dacl = struct.unpack_from("<BxHIIII", sd)
    assert control & 0x8004 == 0x8004 and control & 0x1000  # self-relative, DACL, protected

    def sid(offset):
        count = sd[offset + 1]
        authority = int.from_bytes(sd[offset + 2:offset + 8], "big")
        subs = struct.unpack_from(f"<{count}I", sd, offset + 8)
        return "S-1-%d-%s" % (authority, "-".join(map(str, subs)))

    assert sid(owner) == "S-1-5-32-544"
    acl_size, ace_count = struct.unpack_from("<xxHH", sd, dacl)
    aces, at = [], dacl + 8
    for _ in range(ace_count):
        ace_type, flags, ace_size, mask = struct.unpack_from("<BBHI", sd, at)
        aces.append((ace_type, mask, sid(at + 8)))
        at += ace_size
    assert sorted(aces) == [(0, 0xF003F, "S-1-5-18"), (0, 0xF003F, "S-1-5-32-544")]
    assert sacl == 0


def test_edits_read_back_by_other_readers(store):
    bcd = zorv.BCD(store, create_from_template=True)
    assert [e["identifier"] for e in bcd.get_boot_entries()] == [LOADER, BOOTMGR]
    bcd.update_device_info(device_type="partition", disk_id=0x12345678,
                           partition_offset=1048576, entries=["{default}"])
    bcd.update_boot_entry(entry="Windows Boot Manager", description="Boot Manager",
                          locale="en-US", testsigning=True)
    bcd.update_boot_entry(path="\\EFI\\x.efi")  # every entry
    disk = "{5F3C2A10-0000-4000-8000-00000000ABCD}"
    bcd.update_device_info(disk_id=disk, partition_id="0f3a1b2c-1111-2222-3333-444455556666",
                           ramdisk_path="\\sources\\boot.wim", entries=["{bootmgr}"])

    expected = template_tree()
    loader_dev = bytearray(expected[f"Objects\\{LOADER}\\Elements\\11000001"]["Element"][1])
    loader_dev[32:48] = struct.pack("<Q", 1048576) + bytes(8)
    loader_dev[52] = 1
    loader_dev[56:72] = bytes.fromhex("78563412") + bytes(12)
    for eid in ("11000001", "21000001"):
        expected[f"Objects\\{LOADER}\\Elements\\{eid}"]["Element"] = (BINARY, bytes(loader_dev))
    header = b"\x01" * 16 + struct.pack("<13I", 0, 1, 160, 0, 3, 0, 0, 0, 0, 0, 1, 120, 5)
    mgr_dev = bytearray(header + expected[f"Objects\\{BOOTMGR}\\Elements\\11000001"]["Element"][1][16:])
    mgr_dev[52 + 32:52 + 48] = uuid.UUID("0f3a1b2c-1111-2222-3333-444455556666").bytes_le
    mgr_dev[52 + 52] = 0
    mgr_dev[52 + 56:52 + 72] = uuid.UUID(disk).bytes_le
    mgr_dev = bytes(mgr_dev[:140]) + "\\sources\\boot.wim".encode("utf-16-le") + b"\0\0"
    expected[f"Objects\\{BOOTMGR}\\Elements\\11000001"]["Element"] = (BINARY, mgr_dev)
    expected[f"Objects\\{BOOTMGR}\\Elements\\12000004"]["Element"] = sz("Boot Manager", False)
    expected[f"Objects\\{BOOTMGR}\\Elements\\12000005"]["Element"] = sz("en-US", False)
    expected[f"Objects\\{BOOTMGR}\\Elements\\16000049"] = {"Element": byte(1)}
    for obj in (BOOTMGR, LOADER):
        expected[f"Objects\\{obj}\\Elements\\12000002"] = {"Element": sz("\\EFI\\x.efi", False)}

    assert hivexregedit_tree(store) == expected
    same_as(regfexport_tree(store), expected)
    shell = subprocess.run(["hivexsh", str(store)], capture_output=True, text=True, timeout=60,
                           input=f"cd \\Objects\\{BOOTMGR}\\Elements\\12000004\nlsval\n").stdout
    assert '"Element"="Boot Manager"' in shell

    entry = zorv.BCD(store).get_boot_entry_by_id(BOOTMGR)
    assert entry["device"] == {
        "options_id": "01010101-0101-0101-0101-010101010101", "device_type_raw": 6,
        "device_type": "partition", "ramdisk_path": "\\sources\\boot.wim",
        "disk_id": "5f3c2a10-0000-4000-8000-00000000abcd",
        "partition_id": "0f3a1b2c-1111-2222-3333-444455556666"}
    assert entry["testsigning"] is True and entry["path"] == "\\EFI\\x.efi"

    bcd.delete_boot_entry("{default}")
    assert f"Objects\\{LOADER}" not in hivexregedit_tree(store)
    assert [e["identifier"] for e in bcd.get_boot_entries()] == [BOOTMGR]


def test_names_printing_and_errors(store, tmp_path):
    assert zorv.bcd.BCD is zorv.BCD
    assert zorv.DEVICE_TYPES[6] == "partition" and zorv.OBJECT_TYPES[1] == "application object"
    assert zorv.APPLICATION_TYPES[9] == "startup\tall"
    assert zorv.BCD_OBJECTS["9dea862c-5cdd-4e70-acc1-f32b344d4795"] == \
        ("GUID_WINDOWS_BOOTMGR", "{bootmgr}")
    assert zorv.BCD_OBJECTS["7254a080-1510-4e85-ac0f-e7fb3d444736"][1] is None
    assert zorv.OSLOADER_ELEMENTS[0x16000049] == \
        ("BCDE_LIBRARY_TYPE_ALLOW_PRERELEASE_SIGNATURES", "testsigning")
    assert "boot manager included" in zorv.BCD.update_boot_entry.__doc__
    assert "EVERY application object" in zorv.BCD.delete_boot_entry.__doc__
    with pytest.raises(FileNotFoundError, match="BCD not found: "):
        zorv.BCD(tmp_path / "missing")
    bcd = zorv.BCD(pathlib.Path(store), create_from_template=True)
    out = io.StringIO()
    bcd.print_boot_entries(out)
    assert out.getvalue().startswith(
        f"{LOADER}\nfriendly_name: \ndefault: yes\ndescription: Windows\nlocale: en-US\n"
        "device: 0x00000000:0\n")
    out = io.StringIO()
    bcd.print_tree(f"\\Objects\\{BOOTMGR}\\Elements\\25000004", out)
    assert out.getvalue() == (f"[\\\\Objects\\{BOOTMGR}\\Elements\\25000004]\n"
                              '"Element"=hex(3):1e,00,00,00,00,00,00,00\n\n')
    node = bcd.get_node_by_path(f"Objects\\{BOOTMGR}\\Description")
    assert bcd.get_value(bcd.hive.node_values(node)[0]) == 0x10100002
    assert bcd.decode_object_type(0x10200003)["application_type"] == "osloader"
    with pytest.raises(ValueError, match="^Node not found: nowhere$"):
        bcd.get_node_by_path("\\nowhere")
    with pytest.raises(KeyError):
        bcd.get_boot_entry_by_id("{default}")
    with pytest.raises(ValueError, match="^Invalid device type 'floppy'$"):
        bcd.update_device_info(device_type="floppy")
    assert [bcd.hive.node_name(n) for n in bcd.get_application_object_node_ids(["{bootmgr}"])] \
        == [BOOTMGR]
    bcd.delete_boot_entry()
    with pytest.raises(ValueError, match=f"^Node not found: \\{BOOTMGR[:-1]}"):
        bcd.get_boot_entries()
