"""The depot-to-local synchroniser against a file depot and a WebDAV depot
served by rclone: new, changed, removed and linked entries, partial files
completed by ranges, and hostile content files or local links that must not
change anything outside the destination."""
import hashlib
import os
import shutil
import sys

import pytest

import zorv

SOURCE = os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(__file__) + "/../..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "service"))
import peers  # noqa: E402
from test_depot import Recorder  # noqa: E402

USER, PASSWORD = "depot", "depot-pw-91ab"


def quote(text):
    return "'" + text.replace("'", "\\'") + "'"


def write_product(depot, product, files, dirs=(), links=(), extra_lines=()):
    """A product directory with its content file: files {path: bytes}, dirs,
    links (path, target)."""
    root = depot / product
    root.mkdir(parents=True, exist_ok=True)
    lines = []
    for d in dirs:
        (root / d).mkdir(parents=True, exist_ok=True)
        lines.append(f"d {quote(d)} 0 ")
    for path, data in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_bytes(data)
        lines.append(f"f {quote(path)} {len(data)} {hashlib.md5(data).hexdigest()}")
    for path, target in links:
        lines.append(f"l {quote(path)} 0 {quote(target)}")
        # The depot lists the link's name as a file.
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_bytes(b"")
    lines.extend(extra_lines)
    (root / f"{product}.files").write_text("\n".join(lines) + "\n")


FILES = {
    "setup.py": b"print('setup')\n",
    "big.bin": os.urandom(700_001),
    "a/b/data.txt": b"data " * 1000,
    "it's here.txt": b"quoted",
    "x": b"link target",
    "a/x": b"inner target",
}
DIRS = ["a", "a/b", "empty"]
LINKS = [("a/b/l", "x"), ("a/b/m", "a/x")]


def check_product(local, product="prod"):
    root = local / product
    for path, data in FILES.items():
        assert (root / path).read_bytes() == data, path
    assert os.readlink(root / "a/b/l") == "../../x"
    assert os.readlink(root / "a/b/m") == "../x"
    assert (root / "empty").is_dir() and (root / f"{product}.files").is_file()


@pytest.fixture(scope="module")
def rclone(tmp_path_factory):
    pki = peers.make_pki()
    root = tmp_path_factory.mktemp("davdepot")
    server = peers.RcloneWebdav(pki, str(root), USER, PASSWORD)
    yield {"root": root, "server": server, "pki": pki}
    server.stop()
    shutil.rmtree(pki, ignore_errors=True)


def file_depot(path):
    return zorv.getRepository(f"file://{path}")


def dav_depot(rclone):
    url = "webdavs" + rclone["server"].address[len("https"):]
    return zorv.getRepository(url, username=USER, password=PASSWORD, caCertFile=f"{rclone['pki']}/ca.pem")


@pytest.mark.parametrize("kind", ["file", "webdav"])
def test_new_changed_removed_and_linked_entries(kind, tmp_path, request):
    if kind == "file":
        depot_root = tmp_path / "depot"
        repo = lambda: file_depot(depot_root)  # noqa: E731
    else:
        rclone = request.getfixturevalue("rclone")
        depot_root = rclone["root"]
        shutil.rmtree(depot_root / "prod", ignore_errors=True)
        repo = lambda: dav_depot(rclone)  # noqa: E731
    write_product(depot_root, "prod", FILES, DIRS, LINKS)
    local = tmp_path / "local"
    product_seen, overall_seen = Recorder(), Recorder()
    sync = zorv.DepotToLocalDirectorySychronizer(repo(), str(local), ["prod"])
    sync.synchronize(product_seen, overall_seen)
    check_product(local)
    total = sum(len(d) for d in FILES.values())
    assert f"Synchronizing product prod ({total / 1000:.2f}kByte)" in product_seen.messages
    assert "Downloading file 'setup.py'" in product_seen.messages
    assert product_seen.states[-1] == total and overall_seen.states[-1] == 1

    # Local changes: a matching file stays as it is, half a file is completed,
    # a damaged head is fetched again, a longer file and a directory where a
    # file belongs are replaced, strangers are deleted.
    root = local / "prod"
    inode = os.stat(root / "setup.py").st_ino
    (root / "big.bin").write_bytes(FILES["big.bin"][:300_000])
    (root / "a/b/data.txt").write_bytes(b"DAMAGE" + FILES["a/b/data.txt"][6:2000])
    (root / "it's here.txt").write_bytes(b"quoted and more")
    os.remove(root / "x")
    (root / "x").mkdir()
    (root / "x" / "inside").write_bytes(b"1")
    (root / "stranger").write_bytes(b"s")
    (root / "a" / "odd dir").mkdir()
    os.remove(root / "a/b/l")
    (root / "a/b/l").mkdir()  # a directory where a link belongs
    seen = Recorder()
    zorv.DepotToLocalDirectorySychronizer(repo(), str(local), "prod").synchronize(seen)
    check_product(local)
    assert os.stat(root / "setup.py").st_ino == inode
    assert not (root / "stranger").exists() and not (root / "a" / "odd dir").exists()
    assert not [n for d, _, fs in os.walk(root) for n in fs if "zorv_sync" in n]
    # Only what was missing counts: not the 15 bytes of setup.py again.
    assert seen.states[-1] < total

    # Removed on the depot: removed locally. (Over WebDAV the new content
    # file goes up by PUT, so that rclone's listing cache knows its size.)
    del_files = dict(FILES)
    del del_files["big.bin"]
    write_product(tmp_path / "next", "prod", del_files, DIRS, LINKS)
    if kind == "file":
        shutil.copyfile(tmp_path / "next" / "prod" / "prod.files", depot_root / "prod" / "prod.files")
    else:
        repo().upload(str(tmp_path / "next" / "prod" / "prod.files"), "prod/prod.files")
    zorv.DepotToLocalDirectorySychronizer(repo(), str(local), ["prod"]).synchronize()
    assert not (root / "big.bin").exists() and (root / "setup.py").exists()


def test_every_top_level_entry_is_a_product_and_a_failure_removes_the_content_file(tmp_path):
    depot = tmp_path / "depot"
    write_product(depot, "one", {"f": b"1"})
    write_product(depot, "two", {"g": b"2"})
    local = tmp_path / "local"
    sync = zorv.DepotToLocalDirectorySychronizer(file_depot(depot), str(local))
    sync.synchronize()
    assert (local / "one" / "f").read_bytes() == b"1" and (local / "two" / "g").read_bytes() == b"2"
    # A digest that the depot's file does not have.
    (depot / "two" / "two.files").write_text("f 'g' 1 00000000000000000000000000000000\n")
    (local / "two" / "g").write_bytes(b"x")
    with pytest.raises(RuntimeError, match=r"^Failed to download 'two/g': MD5sum mismatch \(local:"):
        sync.synchronize()
    assert not (local / "two" / "two.files").exists() and (local / "one" / "one.files").exists()
    with pytest.raises(zorv.RepositoryError):
        zorv.DepotToLocalDirectorySychronizer(file_depot(depot), str(local), ["missing"]).synchronize()


@pytest.mark.parametrize("hostile", [
    "f '../outside.txt' 4 00000000000000000000000000000000",
    "f '/abs.txt' 4 00000000000000000000000000000000",
    "d 'a/../..' 0 ",
    "l 'evil' 0 '/etc'",
    "l 'evil' 0 '../../outside'",
    "l '../evil' 0 'x'",
    "f './setup.py' 15 00000000000000000000000000000000",
])
def test_hostile_content_files_change_nothing(tmp_path, hostile):
    depot = tmp_path / "depot"
    write_product(depot, "prod", {"setup.py": b"print('setup')\n"}, extra_lines=[hostile])
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep").write_bytes(b"keep")
    local = tmp_path / "local"
    (local / "prod").mkdir(parents=True)
    (local / "prod" / "mine").write_bytes(b"mine")
    with pytest.raises(ValueError, match="^Refusing "):
        zorv.DepotToLocalDirectorySychronizer(file_depot(depot), str(local), ["prod"]).synchronize()
    assert (outside / "keep").read_bytes() == b"keep" and sorted(os.listdir(outside)) == ["keep"]
    assert (local / "prod" / "mine").read_bytes() == b"mine"
    assert not (tmp_path / "outside.txt").exists() and not (local / "evil").exists()


@pytest.mark.parametrize("link,target", [
    ("l", "x"),
    ("a/l", "x"),
    ("a/b/l", "x"),
    ("a/l", "a"),
    ("a/b/l", "a/b"),
    ("l", "a/x"),
    ("a/b/l", "a/x"),
    ("a/l", "c/x"),
    ("a/b/c/l", "a/x"),
    ("l", "a/b/y"),
    ("a/l", "a/b/y"),
    ("a/b/l", "a/b/y"),
    ("c/d/l", "a/b/y"),
    ("a/c/d/e/l", "a/b/y"),
])
def test_every_link_resolves_to_its_target(link, target, tmp_path):
    files = {"x": b"top", "a/x": b"one down", "c/x": b"beside", "a/b/y": b"two down"}
    dirs = ["a", "a/b", "c", "c/d", "a/b/c", "a/c", "a/c/d", "a/c/d/e"]
    write_product(tmp_path / "depot", "prod", files, dirs, [(link, target)])
    local = tmp_path / "local"
    zorv.DepotToLocalDirectorySychronizer(file_depot(tmp_path / "depot"), str(local), ["prod"]).synchronize()
    root = os.path.realpath(local / "prod")
    assert os.path.islink(os.path.join(root, link))
    resolved = os.path.realpath(os.path.join(root, link))
    assert resolved == os.path.join(root, target)
    assert not os.path.isabs(os.readlink(os.path.join(root, link)))


def test_local_links_are_never_followed(tmp_path):
    depot = tmp_path / "depot"
    write_product(depot, "prod", {"a/b/data.txt": b"data", "file": b"content"}, ["a", "a/b"],
                  [("a/b/l", "file")])
    outside = tmp_path / "outside"
    (outside / "b").mkdir(parents=True)
    (outside / "b" / "data.txt").write_bytes(b"precious")
    (outside / "file").write_bytes(b"precious too")
    local = tmp_path / "local"
    (local / "prod").mkdir(parents=True)
    os.symlink(outside, local / "prod" / "a")          # where a directory belongs
    os.symlink(outside / "file", local / "prod" / "file")  # where a file belongs
    zorv.DepotToLocalDirectorySychronizer(file_depot(depot), str(local), ["prod"]).synchronize()
    assert (outside / "b" / "data.txt").read_bytes() == b"precious"
    assert (outside / "file").read_bytes() == b"precious too"
    root = local / "prod"
    assert not os.path.islink(root / "a") and (root / "a/b/data.txt").read_bytes() == b"data"
    assert not os.path.islink(root / "file") and (root / "file").read_bytes() == b"content"
    assert os.readlink(root / "a/b/l") == "../../file"
    # The product directory itself planted as a link to elsewhere.
    shutil.rmtree(root)
    os.symlink(outside, root)
    zorv.DepotToLocalDirectorySychronizer(file_depot(depot), str(local), ["prod"]).synchronize()
    assert not os.path.islink(root) and sorted(os.listdir(outside)) == ["b", "file"]
    assert (outside / "b" / "data.txt").read_bytes() == b"precious"
