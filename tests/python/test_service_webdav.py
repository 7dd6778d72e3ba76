"""WebDAV transfer of the service client against a real WebDAV server
(rclone serve webdav with TLS and Basic authentication)."""
import filecmp
import os
import shutil
import sys

import pytest

import zorv

sys.path.insert(0, os.path.join(os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(__file__) + "/../.."), "tests", "service"))
import peers  # noqa: E402

USER, PASSWORD = "depot", "depot-secret-7f3a9c"


@pytest.fixture(scope="module")
def dav(tmp_path_factory):
    pki = peers.make_pki()
    base = tmp_path_factory.mktemp("dav")
    root = base / "root"
    tree = root / "drivers" / "net"
    (tree / "dir with blanks" / "ünïcödé").mkdir(parents=True)
    (tree / "100% done.txt").write_bytes(b"percent\n")
    (tree / "empty").write_bytes(b"")
    (tree / "dir with blanks" / "ünïcödé" / "€ file.bin").write_bytes(os.urandom(100000))
    (tree / "dir with blanks" / "a+b=c&d.txt").write_text("chars")
    # The client connects with a HEAD on /rpc first.
    (root / "rpc").write_bytes(b"")
    server = peers.RcloneWebdav(pki, str(root), USER, PASSWORD)
    yield server, root
    server.stop()
    shutil.rmtree(pki, ignore_errors=True)


@pytest.fixture
def client(dav, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    server, _ = dav
    c = zorv.ServiceClient(server.address, username=USER, password=PASSWORD, verify="accept_all")
    yield c
    c.stop()


def test_listing(client):
    entries = client.webdav_content("drivers/net")
    names = sorted((e.name, e.type, e.size) for e in entries)
    assert names == [("100% done.txt", "file", 8), ("dir with blanks", "dir", 0),
                     ("empty", "file", 0)]
    with_base = client.webdav_content("/drivers/net/", include_base_path=True)
    assert "/drivers/net" in [e.path for e in with_base]


def test_download_tree(client, dav, tmp_path):
    _, root = dav
    progress = []
    dest = tmp_path / "x"
    dest.mkdir()
    client.download("drivers/net", str(dest), progress_callback=lambda d, t: progress.append((d, t)))
    cmp = filecmp.dircmp(root / "drivers" / "net", dest / "net")
    assert not cmp.diff_files and not cmp.left_only and not cmp.right_only
    assert filecmp.cmp(root / "drivers/net/dir with blanks/ünïcödé/€ file.bin",
                       dest / "net/dir with blanks/ünïcödé/€ file.bin", shallow=False)
    assert (dest / "net" / "empty").read_bytes() == b""
    assert (100000, 100000) in progress
    flat = tmp_path / "flat"
    flat.mkdir()
    client.download("drivers/net", str(flat), preserve_source_dir=False)
    assert sorted(os.listdir(flat)) == ["100% done.txt", "dir with blanks", "empty"]
    single = tmp_path / "single"
    single.mkdir()
    client.download("drivers/net/100% done.txt", str(single), preserve_source_dir=False)
    assert (single / "100% done.txt").read_bytes() == b"percent\n"
    with pytest.raises(zorv.ZorvServiceError) as info:
        client.download("drivers/missing", str(flat))
    assert info.value.status_code == 404


def test_upload_and_delete(client, dav, tmp_path):
    _, root = dav
    src = tmp_path / "up load%.bin"
    src.write_bytes(b"x" * 70000)
    progress = []
    client.upload(str(src), "/drivers/up load%.bin", progress_callback=lambda d, t: progress.append((d, t)))
    assert (root / "drivers" / "up load%.bin").read_bytes() == b"x" * 70000
    assert progress[0] == (0, 70000) and progress[-1] == (70000, 70000)
    empty = tmp_path / "zero"
    empty.write_bytes(b"")
    zero_progress = []
    client.upload(str(empty), "/drivers/zero", progress_callback=lambda d, t: zero_progress.append((d, t)))
    assert (root / "drivers" / "zero").read_bytes() == b""
    assert zero_progress[0] == (0, 0)
    with pytest.raises(NotImplementedError, match="Directory upload not supported"):
        client.upload(str(tmp_path), "/drivers/dir")
    client.delete("/drivers/up load%.bin")
    client.delete("/drivers/zero")
    assert not (root / "drivers" / "up load%.bin").exists()
    with pytest.raises(zorv.ZorvServiceError) as info:
        client.delete("/drivers/nothing-here")
    assert info.value.status_code == 404


def test_wrong_password_is_refused(dav, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    server, _ = dav
    c = zorv.ServiceClient(server.address, username=USER, password="wrong-password", verify="accept_all")
    with pytest.raises(zorv.ZorvServiceAuthenticationError):
        c.webdav_content("drivers")
