#!/usr/bin/env python3
"""Writes a tampered backup archive with Python's own tarfile:
make_tampered_backup.py <kind> <archive> where kind is "dotdot" (a member
that climbs out of the configuration directory), "link" (a link member and a
file behind it), "checksum" (a file whose digest does not match) or
"unlisted" (a file without a digest line)."""
import hashlib
import io
import sys
import tarfile

kind, path = sys.argv[1], sys.argv[2]


def add(tar, name, data=None, link=None, kind=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    if link is not None:
        info.type, info.linkname = tarfile.SYMTYPE, link
        tar.addfile(info)
    elif kind == tarfile.DIRTYPE:
        info.type, info.mode = tarfile.DIRTYPE, 0o755
        tar.addfile(info)
    else:
        info.size, info.mode = len(data), 0o644
        tar.addfile(info, io.BytesIO(data))


with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as tar:
    sums = []
    add(tar, "CONTENT/CONF", kind=tarfile.DIRTYPE)
    good = b"harmless\n"
    add(tar, "CONTENT/CONF/good.txt", good)
    sums.append((hashlib.sha1(good).hexdigest(), "CONTENT/CONF/good.txt"))
    evil = b"evil\n"
    if kind == "dotdot":
        add(tar, "CONTENT/CONF/../../evil.txt", evil)
        sums.append((hashlib.sha1(evil).hexdigest(), "CONTENT/CONF/../../evil.txt"))
    elif kind == "link":
        add(tar, "CONTENT/CONF/ln", link=sys.argv[3])
        add(tar, "CONTENT/CONF/ln/evil.txt", evil)
        sums.append((hashlib.sha1(evil).hexdigest(), "CONTENT/CONF/ln/evil.txt"))
    elif kind == "checksum":
        add(tar, "CONTENT/CONF/evil.txt", evil)
        sums.append((hashlib.sha1(b"something else").hexdigest(), "CONTENT/CONF/evil.txt"))
    elif kind == "unlisted":
        add(tar, "CONTENT/CONF/evil.txt", evil)
    text = "".join(f"{digest} {name}\n" for digest, name in sums).encode()
    add(tar, "CONTROL/checksums", text)
    add(tar, "CONTROL/sysinfo", b"hostname: h\ndistribution: Debian GNU/Linux: 12\nzorvVersion: 4.3.9.6\n")
