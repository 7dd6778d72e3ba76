"""Archives against the real tools: what GNU tar, cpio, pigz, bzip2 and zstd
write is listed and extracted by ours, and what ours writes is extracted by
them, byte for byte, with awkward names, links and empty directories. Hostile
archives (absolute names, "..", members below a link of the same archive, a
member list longer than one command line holds) are refused before anything
is written, with the member named."""
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import tarfile

import pytest
import zorv

LONG_DIR = "/".join(["d" * 60 + str(i) for i in range(8)])  # about 500 bytes of path

FORMATS = [("tar", None), ("tar", "gzip"), ("tar", "bzip2"), ("tar", "zstd"),
           ("cpio", None), ("cpio", "gzip"), ("cpio", "bzip2"), ("cpio", "zstd")]


def make_tree(root):
    os.makedirs(root)
    files = {
        "plain.txt": b"plain\n",
        "with blank/and another name.txt": b"blanks\n",
        "Grüße/äöü ß €.bin": bytes(range(256)) * 40,
        LONG_DIR + "/" + "f" * 200: b"long path\n",
        "exec.sh": b"#!/bin/sh\necho hi\n",
        "big.bin": os.urandom(3 * 1024 * 1024),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.chmod(os.path.join(root, "exec.sh"), 0o755)
    os.makedirs(os.path.join(root, "empty dir/empty inside"))
    os.symlink("plain.txt", os.path.join(root, "link to plain"))
    os.symlink("../plain.txt", os.path.join(root, "with blank/up link"))
    os.symlink("Grüße", os.path.join(root, "dir link"))
    return root


def entries(root):
    """Every path below root, relative, directories included (os.walk order)."""
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            out.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(out)


def snapshot(root):
    snap = {}
    for rel in entries(root):
        path = os.path.join(root, rel)
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            snap[rel] = ("l", os.readlink(path))
        elif stat.S_ISDIR(st.st_mode):
            snap[rel] = ("d",)
        else:
            with open(path, "rb") as f:
                snap[rel] = ("f", hashlib.sha256(f.read()).hexdigest(), st.st_mode & 0o777)
    return snap


def tool_extract(fmt, compression, archive, target):
    os.makedirs(target, exist_ok=True)
    if fmt == "tar":
        option = {None: [], "gzip": ["-z"], "bzip2": ["-j"], "zstd": ["--zstd"]}[compression]
        subprocess.run(["tar", *option, "-xf", archive, "-C", target], check=True)
    else:
        cat = {None: "cat", "gzip": "zcat", "bzip2": "bzcat", "zstd": "zstdcat"}[compression]
        data = subprocess.run([cat, archive], check=True, capture_output=True).stdout
        subprocess.run(["cpio", "-id", "--quiet"], input=data, cwd=target, check=True)


def tool_create(fmt, compression, source, archive):
    names = "".join(n + "\0" for n in entries(source)).encode()
    if fmt == "tar":
        data = subprocess.run(["tar", "--no-recursion", "--null", "-T", "-", "-cf", "-"],
                              input=names, cwd=source, check=True, capture_output=True).stdout
    else:
        data = subprocess.run(["cpio", "-o", "-0", "-H", "newc", "--quiet"], input=names,
                              cwd=source, check=True, capture_output=True).stdout
    compressor = {None: None, "gzip": ["pigz", "-c"], "bzip2": ["bzip2", "-c"],
                  "zstd": ["zstd", "-q", "-c"]}[compression]
    if compressor:
        data = subprocess.run(compressor, input=data, check=True, capture_output=True).stdout
    with open(archive, "wb") as f:
        f.write(data)


def suffix(fmt, compression):
    # zstd-compressed cpio archives carry no compression ending, as packages name them.
    zst = "" if fmt == "cpio" else ".zst"
    return "." + fmt + {None: "", "gzip": ".gz", "bzip2": ".bz2", "zstd": zst}[compression]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    return make_tree(str(tmp_path_factory.mktemp("src") / "tree"))


@pytest.mark.parametrize("fmt,compression", FORMATS)
def test_ours_written_theirs_read(tree, tmp_path, fmt, compression):
    archive = str(tmp_path / ("ours" + suffix(fmt, compression)))
    subject = zorv.ProgressSubject(id="p")
    cls = zorv.TarArchive if fmt == "tar" else zorv.CpioArchive
    cls(archive, compression=compression, progressSubject=subject).create(
        entries(tree), baseDir=tree)
    assert subject.getEnd() == len(entries(tree)) and subject.getState() == subject.getEnd()
    tool_extract(fmt, compression, archive, str(tmp_path / "out"))
    assert snapshot(str(tmp_path / "out")) == snapshot(tree)
    # The type of what we wrote is recognised, and the factory finds the class again.
    found = zorv.Archive(archive)
    assert type(found) is cls and found.compression == compression


@pytest.mark.parametrize("fmt,compression", FORMATS)
def test_theirs_written_ours_read(tree, tmp_path, fmt, compression):
    archive = str(tmp_path / ("theirs" + suffix(fmt, compression)))
    tool_create(fmt, compression, tree, archive)
    ours = zorv.Archive(archive, format=fmt)
    assert ours.compression == compression
    assert sorted(n.rstrip("/") for n in ours.content()) == entries(tree)
    subject = zorv.ProgressSubject(id="p")
    ours = zorv.Archive(archive, format=fmt, progressSubject=subject)
    ours.extract(str(tmp_path / "out"))
    assert snapshot(str(tmp_path / "out")) == snapshot(tree)
    assert subject.getEnd() == len(entries(tree))


@pytest.mark.parametrize("header", ["odc", "bin", "crc"])
def test_other_cpio_headers(tree, tmp_path, header):
    names = "".join(n + "\0" for n in entries(tree)).encode()
    data = subprocess.run(["cpio", "-o", "-0", "-H", header, "--quiet"], input=names, cwd=tree,
                          check=True, capture_output=True).stdout
    archive = tmp_path / "x.cpio.gz"
    archive.write_bytes(subprocess.run(["gzip", "-c"], input=data, capture_output=True,
                                       check=True).stdout)
    zorv.Archive(str(archive)).extract(str(tmp_path / "out"))
    assert snapshot(str(tmp_path / "out")) == snapshot(tree)


def test_file_types_and_factory(tmp_path):
    cases = {
        "a.zst": (b"\x28\xb5\x2f\xfd" + b"\0" * 10, ".zst"),
        "a.gz": (b"\x1f\x8b" + b"\0" * 10, ".gz"),
        "a.bz": (b"BZh91AY", ".bzip2"),
        "a.cpio": (b"070701" + b"0" * 100, ".cpio"),
        "noname": (b"\0" * 257 + b"ustar\x0000" + b"\0" * 250, ".tar"),
    }
    for name, (data, want) in cases.items():
        (tmp_path / name).write_bytes(data)
        assert zorv.getFileType(str(tmp_path / name)) == want, name
    (tmp_path / "junk").write_bytes(b"hello")
    with pytest.raises(NotImplementedError,
                       match=r"getFileType only accepts \.gz, \.bzip2, \.zst, \.cpio and \.tar"):
        zorv.getFileType(str(tmp_path / "junk"))
    # zstd-compressed file named "...cpio": CpioArchive with zstd.
    src = tmp_path / "s"
    src.mkdir()
    (src / "f").write_text("x")
    zorv.CpioArchive(str(tmp_path / "z.cpio"), compression="zstd").create(["f"], baseDir=str(src))
    a = zorv.Archive(str(tmp_path / "z.cpio"))
    assert type(a) is zorv.CpioArchive and a.compression == "zstd"
    # bzip2 tar archives are recognised by their ".tar.bz2" name.
    zorv.TarArchive(str(tmp_path / "b.tar.bz2"), compression="bzip2").create(["f"], baseDir=str(src))
    assert type(zorv.Archive(str(tmp_path / "b.tar.bz2"))) is zorv.TarArchive
    shutil.copy(tmp_path / "b.tar.bz2", tmp_path / "b.data")
    with pytest.raises(RuntimeError, match="Failed to guess archive type of"):
        zorv.Archive(str(tmp_path / "b.data"))
    with pytest.raises(RuntimeError, match="Failed to guess archive type of"):
        zorv.Archive(str(tmp_path / "missing"))
    with pytest.raises(ValueError, match="Unsupported format 'zip'"):
        zorv.Archive("x", format="zip")
    with pytest.raises(ValueError, match="Compression 'lzma' not supported"):
        zorv.TarArchive("x", compression="lzma")


@pytest.mark.parametrize("fmt", ["tar", "cpio"])
def test_pattern_selects_members(tmp_path, fmt):
    src = tmp_path / "s"
    src.mkdir()
    for name in ["ZORV.cpio.gz", "CLIENT_DATA.cpio.gz", "xZORVy"]:
        (src / name).write_text(name)
    archive = str(tmp_path / ("p." + fmt))
    zorv.Archive(archive, format=fmt).create(["ZORV.cpio.gz", "CLIENT_DATA.cpio.gz"],
                                             baseDir=str(src))
    subject = zorv.ProgressSubject(id="p")
    zorv.Archive(archive, progressSubject=subject).extract(str(tmp_path / "o"), ["ZORV*"])
    assert os.listdir(tmp_path / "o") == ["ZORV.cpio.gz"]
    assert subject.getEnd() == 1
    with pytest.raises(RuntimeError, match=r"Bad pattern '\(': "):
        zorv.Archive(archive).extract(str(tmp_path / "o"), ["("])


def test_create_errors(tmp_path):
    src = tmp_path / "s"
    src.mkdir()
    (src / "f").write_text("x")
    archive = tmp_path / "a.tar"
    with pytest.raises(RuntimeError) as e:
        zorv.TarArchive(str(archive)).create(["f", "nope"], baseDir=str(src))
    assert str(e.value) == f"Failed to create archive '{archive}': File 'nope' not found"
    assert archive.exists()  # left behind
    with pytest.raises(RuntimeError, match="Base dir '/nonexistent' not found"):
        zorv.TarArchive(str(tmp_path / "b.tar")).create(["f"], baseDir="/nonexistent")
    # The partial file is no archive, so a new object on it refuses it.
    with pytest.raises(NotImplementedError):
        zorv.TarArchive(str(archive))
    with pytest.raises(RuntimeError, match=r"Failed to get archive content '.*': Archive file not found"):
        zorv.TarArchive(str(tmp_path / "none.tar")).content()
    with pytest.raises(RuntimeError, match=r"Failed to extract archive '.*': Failed to get archive "
                                           r"content '.*': Archive file not found"):
        zorv.TarArchive(str(tmp_path / "none.tar")).extract(str(tmp_path / "t"))


def test_names_from_outside_never_become_options(tmp_path):
    """A member named like an option or holding a line feed stays one name."""
    src = tmp_path / "s"
    src.mkdir()
    for name in ["--checkpoint-action=exec=touch pwned", "-C", "line\nfeed"]:
        (src / name).write_text("x")
    for fmt in ["tar", "cpio"]:
        archive = str(tmp_path / ("o." + fmt))
        zorv.Archive(archive, format=fmt).create(os.listdir(src), baseDir=str(src))
        out = tmp_path / ("out" + fmt)
        tool_extract(fmt, None, archive, str(out))
        assert sorted(os.listdir(out)) == sorted(os.listdir(src))
    assert not (src / "pwned").exists() and not (tmp_path / "pwned").exists()


# ---- hostile archives ----

def cpio_newc(members):
    """A newc cpio archive from (name, mode, data) written member by member."""
    out = bytearray()
    for ino, (name, mode, data) in enumerate(members + [("TRAILER!!!", 0, b"")], 1):
        encoded = name.encode() + b"\0"
        header = b"070701" + b"".join(b"%08X" % v for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0))
        out += header + encoded
        out += b"\0" * (-len(out) % 4)
        out += data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def tar_with(path, members):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        for name, kind, value in members:
            info = tarfile.TarInfo(name)
            if kind == "l":
                info.type, info.linkname = tarfile.SYMTYPE, value
                t.addfile(info)
            else:
                info.size = len(value)
                import io
                t.addfile(info, io.BytesIO(value))


HOSTILE = [
    ("absolute", [("{outside}/pwned", "f", b"x")], "has an absolute name"),
    ("dotdot", [("ok", "f", b"x"), ("../outside/pwned", "f", b"x")], "has a '..' part"),
    ("link then file", [("a", "l", "{outside}"), ("a/pwned", "f", b"x")],
     "lies below the link 'a' of the same archive"),
    ("relative link", [("b", "l", "../outside"), ("b/sub/pwned", "f", b"x")],
     "lies below the link 'b' of the same archive"),
]


@pytest.mark.parametrize("listed", [False, True], ids=["stream", "listed"])
@pytest.mark.parametrize("fmt", ["tar", "cpio"])
@pytest.mark.parametrize("case,members,reason", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_members_are_refused(tmp_path, fmt, case, members, reason, listed):
    """Refused on the stream the tool reads, and (with a progress subject,
    which needs the listing first) already by the listing."""
    outside = tmp_path / "outside"
    outside.mkdir()
    members = [(n.format(outside=outside), k, v.format(outside=outside) if k == "l" else v)
               for n, k, v in members]
    archive = tmp_path / ("hostile." + fmt)
    if fmt == "tar":
        tar_with(str(archive), members)
    else:
        archive.write_bytes(cpio_newc([
            (n, (0o120777 if k == "l" else 0o100644), v.encode() if k == "l" else v)
            for n, k, v in members]))
    target = tmp_path / "target"
    subject = zorv.ProgressSubject(id="p") if listed else None
    with pytest.raises(RuntimeError) as e:
        zorv.Archive(str(archive), progressSubject=subject).extract(str(target))
    bad = members[-1][0]
    assert f"Member '{bad}' {reason}" in str(e.value)
    assert str(e.value).startswith(f"Failed to extract archive '{archive}': ")
    assert os.listdir(outside) == []
    assert os.listdir(target) == []


def test_tar_hard_link_through_an_archive_link_is_refused(tmp_path):
    """A hard link to "a/secret" where "a" links outside would share an outside inode."""
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret").write_text("secret")
    archive = tmp_path / "h.tar"
    with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as t:
        link = tarfile.TarInfo("a")
        link.type, link.linkname = tarfile.SYMTYPE, str(outside)
        t.addfile(link)
        hard = tarfile.TarInfo("h")
        hard.type, hard.linkname = tarfile.LNKTYPE, "a/secret"
        t.addfile(hard)
    with pytest.raises(RuntimeError,
                       match="Member 'h' links to 'a/secret', which lies below the link 'a'"):
        zorv.Archive(str(archive)).extract(str(tmp_path / "t"))
    assert os.stat(outside / "secret").st_nlink == 1


def test_cpio_writes_through_its_own_links_without_the_check(tmp_path):
    """Why the check exists: GNU cpio follows a link made by the same archive."""
    outside = tmp_path / "outside"
    outside.mkdir()
    data = cpio_newc([("a", 0o120777, str(outside).encode()), ("a/pwned", 0o100644, b"x")])
    target = tmp_path / "t"
    target.mkdir()
    subprocess.run(["cpio", "-id", "--quiet", "--no-absolute-filenames"], input=data, cwd=target)
    assert os.listdir(outside) == ["pwned"]


def test_exclusion_list_longer_than_a_command_line(tmp_path):
    """Selecting one member of 20000 excludes the others through a file."""
    archive = tmp_path / "many.tar"
    names = [f"{i:05d}-" + "n" * 200 for i in range(20000)]
    assert sum(len(n) + len("--exclude=") + 1 for n in names) > os.sysconf("SC_ARG_MAX")
    with tarfile.open(archive, "w") as t:
        for n in names:
            t.addfile(tarfile.TarInfo(n))
        info = tarfile.TarInfo("ZORV.cpio")
        info.size = 2
        import io
        t.addfile(info, io.BytesIO(b"ok"))
    subject = zorv.ProgressSubject(id="p")
    zorv.Archive(str(archive), progressSubject=subject).extract(str(tmp_path / "o"), ["ZORV*"])
    assert os.listdir(tmp_path / "o") == ["ZORV.cpio"]
    assert subject.getEnd() == 1


def test_cd_scope(tmp_path):
    start = os.getcwd()
    with pytest.raises(KeyError):
        with zorv.cd(str(tmp_path)):
            assert os.getcwd() == str(tmp_path)
            raise KeyError("inside")
    assert os.getcwd() == start
    with pytest.raises(OSError):
        with zorv.cd(str(tmp_path / "missing")):
            pass
    assert os.getcwd() == start


# ---- headers the tools read otherwise than a naive reader ----

def newc_member(ino, name, mode, data, magic=b"070701"):
    encoded = name.encode() + b"\0"
    out = magic + b"".join(b"%08X" % v for v in (
        ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0)) + encoded
    out += b"\0" * (-len(out) % 4) + data
    return out + b"\0" * (-len(out) % 4)


def odc_member(name, mode, data):
    encoded = name.encode() + b"\0"
    fields = (0, 1, mode, 0, 0, 1, 0)
    return (b"070707" + b"".join(b"%06o" % v for v in fields) + b"%011o" % 0 +
            b"%06o" % len(encoded) + b"%011o" % len(data) + encoded + data)


CPIO_TRAILER = newc_member(0, "TRAILER!!!", 0, b"")


def tar_header(name, kind=b"0", size=0, link=b"", magic=b"ustar\x0000"):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b"0000644\0"
    h[108:124] = b"0000000\0" * 2
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"00000000000\0"
    h[156:157] = kind
    h[157:157 + len(link)] = link
    h[257:265] = magic
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


def tar_block(data):
    return data + b"\0" * (-len(data) % 512)


def pax(records):
    out = b""
    for key, value in records:
        body = b" " + key + b"=" + value + b"\n"
        n = len(body) + 1
        while len(str(n).encode()) + len(body) != n:
            n += 1
        out += str(n).encode() + body
    return out


def tar_extension(kind, data):
    return tar_header(b"././@Ext", kind, len(data)) + tar_block(data)


def tar_file(name, data=b"x", extensions=b""):
    return extensions + tar_header(name, b"0", len(data)) + tar_block(data)


def tar_link(name, target, extensions=b""):
    return extensions + tar_header(name, b"2", 0, target)


TAR_END = b"\0" * 1024


def hidden_tar_cases(outside):
    """Archives in which "evil" (a link to outside) and then "evil/pwned"
    reach GNU tar under names only tar's own reading of the headers gives."""
    o = str(outside).encode()
    return {
        # A pax path wins over a GNU long name, whichever comes first.
        "pax before GNU name": tar_link(b"y", o, extensions=tar_extension(
            b"x", pax([(b"path", b"evil")])) + tar_extension(b"L", b"harmless\0")) +
        tar_file(b"evil/pwned"),
        # A global header names every later member.
        "global path": tar_extension(b"g", pax([(b"path", b"evil")])) + tar_link(b"a", o) +
        tar_file(b"b"),
        # The name of a sparse file wins over its path.
        "sparse name": tar_link(b"evil", o) + tar_file(
            b"x", extensions=tar_extension(b"x", pax([(b"GNU.sparse.name", b"evil/pwned"),
                                                      (b"path", b"harmless")]))),
        # Solaris extended headers are pax headers to GNU tar.
        "solaris header": tar_link(b"evil", o) + tar_file(
            b"x", extensions=tar_extension(b"X", pax([(b"path", b"evil/pwned")]))),
        # A name ends at its first NUL.
        "NUL in pax path": tar_link(b"x", o, extensions=tar_extension(
            b"x", pax([(b"path", b"evil\0tail")]))) + tar_file(b"evil/pwned"),
        # A symbolic link's "data" is read as the next header by tar.
        "data of a link": tar_header(b"l", b"2", 1024, b"target") + tar_link(b"evil", o) +
        tar_file(b"evil/pwned"),
        # So is a directory's.
        "data of a directory": tar_header(b"d", b"5", 1024) + tar_link(b"evil", o) +
        tar_file(b"evil/pwned"),
    }


TAR_REFUSALS = {
    "pax before GNU name": "Member 'evil/pwned' lies below the link 'evil' of the same archive",
    "global path": "Global pax header sets 'path' for later members",
    "sparse name": "Member 'evil/pwned' lies below the link 'evil' of the same archive",
    "solaris header": "Member 'evil/pwned' lies below the link 'evil' of the same archive",
    "NUL in pax path": "Member 'evil/pwned' lies below the link 'evil' of the same archive",
    "data of a link": "Member 'l' of a kind without data announces 1024 bytes",
    "data of a directory": "Member 'd' of a kind without data announces 1024 bytes",
}


def tar_extracts(data, tmp_path):
    """The names GNU tar extracts from the stream, as it reports them."""
    probe = tmp_path / "probe"
    probe.mkdir()
    done = subprocess.run(["tar", "-xvf", "-", "-C", str(probe)], input=data,
                          capture_output=True)
    shutil.rmtree(probe)
    return done.stdout.decode().splitlines()


@pytest.mark.parametrize("case", list(TAR_REFUSALS))
def test_tar_names_are_read_as_tar_reads_them(tmp_path, case):
    """In every case GNU tar extracts a link "evil" and "evil/pwned" below it
    (or names every member "evil"); ours refuses the stream (no listing)
    before anything is written."""
    outside = tmp_path / "outside"
    outside.mkdir()
    data = hidden_tar_cases(outside)[case] + TAR_END
    seen = tar_extracts(data, tmp_path)
    if case == "global path":
        assert seen == ["evil", "evil"]
    else:
        assert "evil" in seen and "evil/pwned" in seen, seen
    archive = tmp_path / "hostile.tar"
    archive.write_bytes(data)
    target = tmp_path / "target"
    with pytest.raises(RuntimeError) as e:
        zorv.Archive(str(archive), format="tar").extract(str(target))
    assert str(e.value) == f"Failed to extract archive '{archive}': {TAR_REFUSALS[case]}"
    assert os.listdir(outside) == [] and os.listdir(target) == []


@pytest.mark.parametrize("listed", [False, True], ids=["stream", "listed"])
def test_cpio_header_of_another_format_is_refused(tmp_path, listed):
    """GNU cpio takes its format from the first header and skips an odc
    header in a newc archive as junk, then extracts the newc members hidden
    in that member's data."""
    outside = tmp_path / "outside"
    outside.mkdir()
    hidden = (newc_member(2, "evil", 0o120777, str(outside).encode()) +
              newc_member(3, "evil/pwned", 0o100644, b"pwned"))
    data = newc_member(1, "ok", 0o100644, b"fine") + odc_member("junk", 0o100644, hidden)
    data += CPIO_TRAILER
    probe = tmp_path / "probe"
    probe.mkdir()
    subprocess.run(["cpio", "-id", "--quiet", "--no-absolute-filenames"], input=data, cwd=probe,
                   capture_output=True)
    assert os.listdir(outside) == ["pwned"]
    os.remove(outside / "pwned")

    archive = tmp_path / "hidden.cpio"
    archive.write_bytes(data)
    target = tmp_path / "target"
    subject = zorv.ProgressSubject(id="p") if listed else None
    with pytest.raises(RuntimeError) as e:
        zorv.Archive(str(archive), progressSubject=subject).extract(str(target))
    # cpio's own listing shows the hidden members; the stream check alone
    # refuses the foreign header.
    reason = ("Member 'evil/pwned' lies below the link 'evil' of the same archive" if listed
              else "Member header of the odc cpio format in a newc archive")
    assert str(e.value) == f"Failed to extract archive '{archive}': {reason}"
    assert os.listdir(outside) == [] and os.listdir(target) == []


@pytest.mark.parametrize("magic,first", [(b"070702", "newc"), (b"070701", "crc")])
def test_cpio_newc_and_crc_do_not_mix(tmp_path, magic, first):
    other = newc_member(2, "second", 0o100644, b"2", magic=magic)
    data = newc_member(1, "first", 0o100644, b"1",
                       magic=b"070701" if first == "newc" else b"070702") + other + CPIO_TRAILER
    archive = tmp_path / "mixed.cpio"
    archive.write_bytes(data)
    with pytest.raises(RuntimeError) as e:
        zorv.Archive(str(archive)).extract(str(tmp_path / "t"))
    second = "crc" if first == "newc" else "newc"
    assert str(e.value).endswith(f": Member header of the {second} cpio format in a {first} archive")


@pytest.mark.parametrize("mode", [0o40755, 0o10644], ids=["directory", "fifo"])
def test_cpio_kind_without_data_announcing_data(tmp_path, mode):
    """cpio reads the "data" of a directory or fifo as the next header."""
    outside = tmp_path / "outside"
    outside.mkdir()
    hidden = (newc_member(2, "evil", 0o120777, str(outside).encode()) +
              newc_member(3, "evil/pwned", 0o100644, b"pwned"))
    data = newc_member(1, "d", mode, hidden) + CPIO_TRAILER
    probe = tmp_path / "probe"
    probe.mkdir()
    subprocess.run(["cpio", "-id", "--quiet"], input=data, cwd=probe, capture_output=True)
    assert os.listdir(outside) == ["pwned"]
    os.remove(outside / "pwned")
    archive = tmp_path / "d.cpio"
    archive.write_bytes(data)
    with pytest.raises(RuntimeError) as e:
        zorv.Archive(str(archive)).extract(str(tmp_path / "t"))
    assert str(e.value).endswith(
        f": Member 'd' of a kind without data announces {len(hidden)} bytes")
    assert os.listdir(outside) == []


@pytest.mark.parametrize("fmt", ["tar", "cpio"])
def test_link_left_by_an_earlier_archive_is_not_written_through(tmp_path, fmt):
    """The second archive into the same target may not write below a link
    the first one left there."""
    outside = tmp_path / "outside"
    outside.mkdir()
    first, second = tmp_path / ("first." + fmt), tmp_path / ("second." + fmt)
    if fmt == "tar":
        tar_with(str(first), [("evil", "l", str(outside))])
        tar_with(str(second), [("ok", "f", b"x"), ("./evil//pwned", "f", b"x")])
    else:
        first.write_bytes(cpio_newc([("evil", 0o120777, str(outside).encode())]))
        second.write_bytes(cpio_newc([("ok", 0o100644, b"x"), ("./evil//pwned", 0o100644, b"x")]))
    target = tmp_path / "target"
    zorv.Archive(str(first)).extract(str(target))
    assert os.readlink(target / "evil") == str(outside)
    for subject in (None, zorv.ProgressSubject(id="p")):
        with pytest.raises(RuntimeError) as e:
            zorv.Archive(str(second), progressSubject=subject).extract(str(target))
        assert str(e.value) == (f"Failed to extract archive '{second}': Member './evil//pwned' "
                                "lies below the existing link 'evil' in the target")
    assert os.listdir(outside) == []
