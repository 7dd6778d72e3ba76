"""Product packages: built by ours and by hand with tar, installed by ours
into a temporary depot directory and compared with the source; package
scripts with their environment, the interpreter rewrite, failures and the
time-out; owner and modes; hostile packages (a link to /etc, a link cycle,
".." members) that must not reach outside the product directory."""
import grp
import hashlib
import os
import pwd
import shutil
import stat
import pathlib
import subprocess
import tempfile
import time
import uuid

import pytest
import zorv

CONTROL = """[Package]
version: 2
depends:

[Product]
type: localboot
id: {id}
name: Demo
description: demo product
advice:
version: 1.5
priority: 0
licenseRequired: False
productClasses:
setupScript: {id}-setup.sh
uninstallScript:
updateScript:
alwaysScript:
onceScript:
customScript:
userLoginScript:
"""

PREINST = """#!/bin/sh
env | grep -E '^(PRODUCT_ID|PRODUCT_TYPE|PRODUCT_VERSION|PACKAGE_VERSION|CLIENT_DATA_DIR|EXTRA)=' \
  | sort > "$ZORV_TEST_OUT/preinst.env"
echo preinst ran
"""

POSTINST = ("#!/usr/bin/env python3\r\n"
            "import os, sys\r\n"
            "open(os.environ['ZORV_TEST_OUT'] + '/postinst.txt', 'w').write(sys.executable)\r\n"
            "print('postinst ran')\r\n")

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="installs as root")


@pytest.fixture(scope="module")
def accounts():
    """The file-admin group and the service user, made for the test when missing."""
    made = []
    group, user = zorv.FILE_ADMIN_GROUP, zorv.ZORVCONFD_USER
    try:
        grp.getgrnam(group)
    except KeyError:
        subprocess.run(["groupadd", "--system", group], check=True)
        made.append(["groupdel", group])
    try:
        pwd.getpwnam(user)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        user], check=True)
        made.insert(0, ["userdel", user])
    yield pwd.getpwnam(user).pw_uid, grp.getgrnam(group).gr_gid
    for command in made:
        subprocess.run(command, check=False)


@pytest.fixture
def env(tmp_path, monkeypatch):
    """zorv-python on PATH (Debian's python3 under that name) and an output dir."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "zorv-python").symlink_to("/usr/bin/python3")
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    out = tmp_path / "out"
    out.mkdir()
    monkeypatch.setenv("ZORV_TEST_OUT", str(out))
    return out


def make_source(root, product_id, server_dir):
    zorv_dir = root / "ZORV"
    zorv_dir.mkdir(parents=True)
    (zorv_dir / "control").write_text(CONTROL.format(id=product_id))
    (zorv_dir / "preinst").write_text(PREINST)
    (zorv_dir / "postinst").write_bytes(POSTINST.encode())
    client = root / "CLIENT_DATA"
    (client / "sub dir/Grüße").mkdir(parents=True)
    (client / "empty").mkdir()
    (client / f"{product_id}-setup.sh").write_text("echo setup\n")
    (client / "sub dir/Grüße/€ file.txt").write_text("euro\n")
    long_dir = client / "/".join(["l" * 50] * 6)
    long_dir.mkdir(parents=True)
    (long_dir / ("n" * 150)).write_bytes(os.urandom(5000))
    (client / "readable.txt").write_text("r")
    os.chmod(client / "readable.txt", 0o604)
    (client / "tool.sh").write_text("#!/bin/sh\n")
    os.chmod(client / "tool.sh", 0o755)
    os.symlink("tool.sh", client / "tool link")
    # Never packed:
    (client / ".git").mkdir()
    (client / ".git/config").write_text("x")
    (client / "backup~").write_text("x")
    (client / "Thumbs.db").write_text("x")
    (client / ".DS_Store").write_text("x")
    server = root / "SERVER_DATA"
    (server / server_dir.lstrip("/")).mkdir(parents=True)
    (server / server_dir.lstrip("/") / "server.txt").write_text("server data\n")
    (server / "top level.txt").write_text("never installed\n")
    return root


def tree(root, skip=()):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if rel in skip or rel.split("/")[0] in skip:
                continue
            if os.path.islink(path):
                out[rel] = ("l", os.readlink(path))
            elif os.path.isdir(path):
                out[rel] = ("d",)
            else:
                out[rel] = ("f", open(path, "rb").read())
    return out


@pytest.mark.parametrize("fmt,compression", [("cpio", "gzip"), ("tar", "zstd"),
                                             ("cpio", "bzip2"), ("tar", None)])
def test_built_package_installs(tmp_path, env, accounts, fmt, compression):
    product_id = "demo" + uuid.uuid4().hex[:6]
    server_dir = f"/tmp/zorv-test-{uuid.uuid4().hex}"
    source = make_source(tmp_path / "src", product_id, server_dir)
    try:
        builder = zorv.ProductPackageSource(str(source), format=fmt, compression=compression,
                                            tempDir=str(tmp_path))
        subject = zorv.ProgressSubject(id="pack")
        package = builder.pack(progressSubject=subject)
        assert os.path.basename(package) == f"{product_id}_1.5-2.zorv"
        assert oct(os.stat(builder.tmpPackDir).st_mode & 0o777) == "0o700"
        builder.cleanup()
        # The outer archive holds the inner ones by their bare names.
        inner = sorted(zorv.Archive(package).content())
        ending = "." + fmt + {"gzip": ".gz", "bzip2": ".bz2", "zstd": "", None: ""}[compression]
        assert inner == sorted(d + ending for d in ["CLIENT_DATA", "SERVER_DATA", "ZORV"])

        depot = tmp_path / "depot"
        depot.mkdir()
        p = zorv.ProductPackageFile(package, tempDir=str(tmp_path))
        p.install(str(depot))
        assert not os.path.exists(p.tmpUnpackDir)
        product_dir = depot / product_id

        # Client data arrives unchanged, without what packing leaves out.
        want = tree(source / "CLIENT_DATA", skip={".git", "backup~", "Thumbs.db", ".DS_Store"})
        got = tree(product_dir, skip={product_id + ".files"})
        assert got == want
        # Server data below named directories only.
        assert open(server_dir + "/server.txt").read() == "server data\n"
        assert not os.path.exists("/top level.txt")

        # Owner and modes.
        uid, gid = accounts
        st = os.stat(product_dir)
        assert (st.st_uid, st.st_gid, oct(st.st_mode & 0o7777)) == (uid, gid, "0o2770")
        assert oct(os.stat(product_dir / "readable.txt").st_mode & 0o7777) == "0o660"
        assert oct(os.stat(product_dir / "tool.sh").st_mode & 0o7777) == "0o770"
        assert oct(os.stat(product_dir / "sub dir").st_mode & 0o7777) == "0o2770"
        assert os.stat(product_dir / "sub dir/Grüße/€ file.txt").st_gid == gid

        # The content file against md5sum(1).
        content = zorv.PackageContentFile(str(product_dir / (product_id + ".files"))).parse()
        name = "sub dir/Grüße/€ file.txt"
        md5 = subprocess.run(["md5sum", str(product_dir / name)], capture_output=True,
                             text=True, check=True).stdout.split()[0]
        assert content[name]["md5sum"] == md5
        assert content["empty"]["type"] == "d"

        # Package scripts: environment, the interpreter rewrite, line ends.
        lines = sorted((env / "preinst.env").read_text().splitlines())
        assert lines == sorted([
            f"CLIENT_DATA_DIR={product_dir}", "PACKAGE_VERSION=2", f"PRODUCT_ID={product_id}",
            "PRODUCT_TYPE=LocalbootProduct", "PRODUCT_VERSION=1.5"])
        assert (env / "postinst.txt").exists()
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)


def test_script_rewrite_and_output(tmp_path, env, accounts):
    product_id = "demo" + uuid.uuid4().hex[:6]
    source = make_source(tmp_path / "src", product_id, f"/tmp/zorv-unused-{uuid.uuid4().hex}")
    shutil.rmtree(source / "SERVER_DATA")
    package = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack()
    p = zorv.ProductPackageFile(package, tempDir=str(tmp_path))
    p.setClientDataDir(str(tmp_path / "depot"))
    assert p.getMetaData().getProduct().id == product_id
    assert p.runPreinst(env={"EXTRA": "given"}) == ["preinst ran"]
    assert "EXTRA=given" in (env / "preinst.env").read_text()
    assert p.runPostinst() == ["postinst ran"]
    script = open(os.path.join(p.tmpUnpackDir, "ZORV/postinst"), "rb").read()
    assert script.startswith(b"#!/usr/bin/env zorv-python\nimport os, sys\n")
    assert b"\r" not in script
    assert oct(os.stat(p.tmpUnpackDir).st_mode & 0o777) == "0o700"
    p.cleanup()
    assert not os.path.exists(p.tmpUnpackDir)


def test_hand_built_package_installs(tmp_path, env, accounts):
    """tar, gzip and a control file, nothing of ours."""
    product_id = "hand" + uuid.uuid4().hex[:6]
    work = tmp_path / "work"
    (work / "ZORV").mkdir(parents=True)
    (work / "ZORV/control").write_text(CONTROL.format(id=product_id))
    (work / "CLIENT_DATA/dir").mkdir(parents=True)
    (work / "CLIENT_DATA/dir/file with blank.txt").write_text("hand made\n")
    (work / "CLIENT_DATA/empty").mkdir()
    subprocess.run(["tar", "-czf", "../ZORV.tar.gz", "."], cwd=work / "ZORV", check=True)
    subprocess.run(["tar", "-czf", "../CLIENT_DATA.tar.gz", "."], cwd=work / "CLIENT_DATA",
                   check=True)
    package = tmp_path / f"{product_id}_1.5-2.zorv"
    subprocess.run(["tar", "-cf", str(package), "ZORV.tar.gz", "CLIENT_DATA.tar.gz"], cwd=work,
                   check=True)
    depot = tmp_path / "depot"
    depot.mkdir()
    zorv.ProductPackageFile(str(package), tempDir=str(tmp_path)).install(str(depot))
    assert tree(depot / product_id, skip={product_id + ".files"}) == tree(work / "CLIENT_DATA")


def test_unpack_source_with_new_product_id(tmp_path, env):
    product_id = "demo" + uuid.uuid4().hex[:6]
    source = make_source(tmp_path / "src", product_id, f"/tmp/zorv-unused-{uuid.uuid4().hex}")
    package = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack()
    dest = tmp_path / "unpacked"
    dest.mkdir()
    p = zorv.ProductPackageFile(package, tempDir=str(tmp_path))
    p.unpackSource(str(dest), newProductId="renamed")
    p.cleanup()
    assert sorted(os.listdir(dest)) == ["CLIENT_DATA", "SERVER_DATA", "ZORV"]
    assert os.path.exists(dest / "CLIENT_DATA/renamed-setup.sh")
    control = zorv.PackageControlFile(str(dest / "ZORV/control"))
    control.parse()
    assert control.getProduct().id == "renamed"
    assert control.getProduct().setupScript == "renamed-setup.sh"


@pytest.mark.parametrize("script,timeout,expect", [
    ("#!/bin/sh\necho boom\necho more >&2\nexit 3\n", 600, ["failed (3)", "boom", "more"]),
    ("#!/bin/sh\necho started\nsleep 30\n", 1, ["timed out", "started"]),
])
def test_failing_scripts_fail_the_step(tmp_path, env, script, timeout, expect):
    product_id = "demo" + uuid.uuid4().hex[:6]
    source = make_source(tmp_path / "src", product_id, "/tmp/unused")
    shutil.rmtree(source / "SERVER_DATA")
    (source / "ZORV/preinst").write_text(script)
    package = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack()
    p = zorv.ProductPackageFile(package, tempDir=str(tmp_path))
    p.setClientDataDir(str(tmp_path / "depot"))
    p.getMetaData()
    p.packageScriptTimeout = timeout
    start = time.monotonic()
    with pytest.raises(RuntimeError) as e:
        p.runPreinst()
    assert time.monotonic() - start < 20
    text = str(e.value)
    assert text.startswith(f"Failed to execute package script 'preinst' of package '{package}': ")
    for part in expect:
        assert part in text
    assert not os.path.exists(p.tmpUnpackDir)


def test_failing_preinst_stops_install(tmp_path, env, accounts):
    product_id = "demo" + uuid.uuid4().hex[:6]
    source = make_source(tmp_path / "src", product_id, "/tmp/unused")
    shutil.rmtree(source / "SERVER_DATA")
    (source / "ZORV/preinst").write_text("#!/bin/sh\necho no way\nexit 1\n")
    package = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack()
    with pytest.raises(RuntimeError, match="no way"):
        zorv.ProductPackageFile(package, tempDir=str(tmp_path)).install(str(tmp_path / "depot"))
    assert not os.path.exists(tmp_path / "depot" / product_id)


def stat_tree(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            out[path] = (st.st_uid, st.st_gid, st.st_mode)
    st = os.lstat(root)
    out[root] = (st.st_uid, st.st_gid, st.st_mode)
    return out


def test_link_out_of_the_product_dir_is_never_followed(tmp_path, env, accounts):
    """A package link to a directory outside: no chown, no chmod, no listing there."""
    outside = tmp_path / "outside"
    (outside / "secret dir").mkdir(parents=True)
    (outside / "secret dir/secret").write_text("secret")
    os.chmod(outside / "secret dir/secret", 0o600)
    before = stat_tree(str(outside))
    etc_before = stat_tree("/etc/ssl") if os.path.isdir("/etc/ssl") else {}
    product_id = "demo" + uuid.uuid4().hex[:6]
    source = make_source(tmp_path / "src", product_id, "/tmp/unused")
    shutil.rmtree(source / "SERVER_DATA")
    os.symlink(str(outside), source / "CLIENT_DATA/outside link")
    os.symlink("/etc/ssl", source / "CLIENT_DATA/etc link")
    os.symlink("../..", source / "CLIENT_DATA/sub dir/up link")
    package = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack()
    p = zorv.ProductPackageFile(package, tempDir=str(tmp_path))
    (tmp_path / "depot").mkdir()
    p.install(str(tmp_path / "depot"))
    assert stat_tree(str(outside)) == before
    if etc_before:
        assert stat_tree("/etc/ssl") == etc_before
    files = open(tmp_path / "depot" / product_id / (product_id + ".files")).read()
    assert "secret" not in files and "etc link" not in files and "certs" not in files


def test_link_cycle_ends_with_an_error(tmp_path, env, accounts):
    product_id = "demo" + uuid.uuid4().hex[:6]
    source = make_source(tmp_path / "src", product_id, "/tmp/unused")
    shutil.rmtree(source / "SERVER_DATA")
    os.symlink(".", source / "CLIENT_DATA/sub dir/loop")
    package = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack()
    (tmp_path / "depot").mkdir()
    with pytest.raises(RuntimeError) as e:
        zorv.ProductPackageFile(package, tempDir=str(tmp_path)).install(str(tmp_path / "depot"))
    assert "Failed to create package content file of package" in str(e.value)
    assert "Link cycle in client data at 'sub dir/loop'" in str(e.value)


@pytest.mark.parametrize("fmt", ["tar", "cpio"])
def test_hostile_inner_archive(tmp_path, env, accounts, fmt):
    """A client-data archive with a ".." member: refused, nothing written outside."""
    product_id = "evil" + uuid.uuid4().hex[:6]
    work = tmp_path / "work"
    (work / "ZORV").mkdir(parents=True)
    (work / "ZORV/control").write_text(CONTROL.format(id=product_id))
    (work / "data/inner").mkdir(parents=True)
    (work / "data/inner/evil.txt").write_text("evil\n")
    subprocess.run(["tar", "-czf", "../ZORV.tar.gz", "control"], cwd=work / "ZORV", check=True)
    member = "../../escaped.txt"
    if fmt == "tar":
        subprocess.run(["tar", "-czf", "../../CLIENT_DATA.tar.gz", "-P",
                        "--transform", f"s|evil.txt|{member}|", "evil.txt"],
                       cwd=work / "data/inner", check=True)
        inner = "CLIENT_DATA.tar.gz"
    else:
        (work / "escaped.txt").write_text("evil\n")
        subprocess.run(["sh", "-c", f"echo {member} | cpio -o -H newc --quiet | gzip > "
                        "../../CLIENT_DATA.cpio.gz"], cwd=work / "data/inner/", check=True)
        inner = "CLIENT_DATA.cpio.gz"
    package = tmp_path / f"{product_id}_1.5-2.zorv"
    subprocess.run(["tar", "-cf", str(package), "ZORV.tar.gz", inner], cwd=work, check=True)
    depot = tmp_path / "depot"
    depot.mkdir()
    with pytest.raises(RuntimeError) as e:
        zorv.ProductPackageFile(str(package), tempDir=str(tmp_path)).install(str(depot))
    assert f"Member '{member}' has a '..' part" in str(e.value)
    assert not (tmp_path / "escaped.txt").exists() and not (depot / "escaped.txt").exists()


@pytest.mark.parametrize("fmt", ["tar", "cpio"])
def test_custom_client_data_does_not_write_through_a_base_link(tmp_path, env, accounts, fmt):
    """The base client-data archive leaves a link to a directory outside; the
    custom one, extracted next into the same product directory, may not
    write below it."""
    product_id = "evil" + uuid.uuid4().hex[:6]
    outside = tmp_path / "outside"
    outside.mkdir()
    work = tmp_path / "work"
    (work / "ZORV").mkdir(parents=True)
    (work / "ZORV/control").write_text(CONTROL.format(id=product_id))
    subprocess.run(["tar", "-czf", "../ZORV.tar.gz", "control"], cwd=work / "ZORV", check=True)
    (work / "base").mkdir()
    os.symlink(str(outside), work / "base/evil")
    (work / "custom/evil").mkdir(parents=True)
    (work / "custom/evil/pwned").write_text("pwned\n")
    inner = []
    for part, name, member in (("base", "CLIENT_DATA", "evil"),
                               ("custom", "CLIENT_DATA.abc", "evil/pwned")):
        if fmt == "tar":
            subprocess.run(["tar", "-czf", f"../{name}.tar.gz", "--no-recursion", member],
                           cwd=work / part, check=True)
            inner.append(f"{name}.tar.gz")
        else:
            subprocess.run(["sh", "-c", f"echo {member} | cpio -o -H newc --quiet | gzip > "
                            f"../{name}.cpio.gz"], cwd=work / part, check=True)
            inner.append(f"{name}.cpio.gz")
    package = tmp_path / f"{product_id}_1.5-2~abc.zorv"
    subprocess.run(["tar", "-cf", str(package), "ZORV.tar.gz", *inner], cwd=work, check=True)
    depot = tmp_path / "depot"
    depot.mkdir()
    with pytest.raises(RuntimeError) as e:
        zorv.ProductPackageFile(str(package), tempDir=str(tmp_path)).install(str(depot))
    assert str(e.value).startswith(f"Failed to extract data from package '{package}': ")
    assert "Member 'evil/pwned' lies below the existing link 'evil' in the target" in str(e.value)
    assert os.listdir(outside) == []


def test_custom_variant_wins_and_empty_client_data(tmp_path, env, accounts):
    """Base and custom archives: the custom control file and files win even
    though "ZORV.abc.cpio.gz" sorts before "ZORV.cpio.gz". Custom-only keeps a
    base directory that has no custom variant. No client data: an empty
    product directory with mode 2770."""
    product_id = "demo" + uuid.uuid4().hex[:6]
    source = make_source(tmp_path / "src", product_id, "/tmp/unused")
    shutil.rmtree(source / "SERVER_DATA")
    (source / "ZORV.abc").mkdir()
    (source / "ZORV.abc/control").write_text(
        CONTROL.format(id=product_id).replace("name: Demo", "name: Custom"))
    (source / "CLIENT_DATA.abc").mkdir()
    (source / "CLIENT_DATA.abc/readable.txt").write_text("custom")
    builder = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path), customName="ABC")
    package = builder.pack()
    assert os.path.basename(package) == f"{product_id}_1.5-2~abc.zorv"
    assert zorv.Archive(package).content() == [
        "CLIENT_DATA.cpio.gz", "ZORV.cpio.gz", "CLIENT_DATA.abc.cpio.gz", "ZORV.abc.cpio.gz"]
    depot = tmp_path / "depot"
    depot.mkdir()
    p = zorv.ProductPackageFile(package, tempDir=str(tmp_path))
    p.install(str(depot))
    assert p.packageControlFile.getProduct().name == "Custom"
    assert (depot / product_id / "readable.txt").read_text() == "custom"
    assert (depot / product_id / "tool.sh").exists()

    only = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path), customName="abc",
                                     customOnly=True, packageFileDestDir=str(tmp_path))
    assert zorv.Archive(only.pack()).content() == ["CLIENT_DATA.abc.cpio.gz", "ZORV.abc.cpio.gz"]

    shutil.rmtree(source / "CLIENT_DATA")
    shutil.rmtree(source / "CLIENT_DATA.abc")
    os.mkdir(source / "CLIENT_DATA")
    empty = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack()
    assert zorv.Archive(empty).content() == ["ZORV.cpio.gz"]
    depot2 = tmp_path / "depot2"
    depot2.mkdir()
    zorv.ProductPackageFile(empty, tempDir=str(tmp_path)).install(str(depot2))
    assert os.listdir(depot2 / product_id) == [product_id + ".files"]
    assert oct(os.stat(depot2 / product_id).st_mode & 0o7777) == "0o2770"


@pytest.mark.skipif(shutil.which("setpriv") is None, reason="needs setpriv")
def test_install_by_another_user_keeps_the_owner(tmp_path, env, accounts):
    """Not root: the owner stays the installing user; group and modes are set."""
    uid, gid = 65534, accounts[1]
    product_id = "demo" + uuid.uuid4().hex[:6]
    source = make_source(tmp_path / "src", product_id, "/tmp/unused")
    shutil.rmtree(source / "SERVER_DATA")
    package = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack()
    # pytest's own directories are closed to other users: work in one of our own.
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        (work / "depot").mkdir()
        (work / "tmp").mkdir()
        shutil.copy(package, work / "p.zorv")
        (work / "lib").mkdir()
        shutil.copy(zorv.__file__, work / "lib")  # the build tree may be closed to the user
        (work / "lib" / "zorv-python").symlink_to("/usr/bin/python3")
        for path in [work, work / "depot", work / "tmp", work / "p.zorv", work / "lib"]:
            os.chown(path, uid, gid)
        script = ("import zorv, sys; zorv.ProductPackageFile(sys.argv[1], tempDir=sys.argv[2])"
                  ".install(sys.argv[3])")
        user_env = dict(os.environ, ZORV_TEST_OUT=str(work), PYTHONPATH=str(work / "lib"),
                        PATH=f"{work / 'lib'}:/usr/bin:/bin")
        done = subprocess.run(
            ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "/usr/bin/python3",
             "-c", script, str(work / "p.zorv"), str(work / "tmp"), str(work / "depot")],
            capture_output=True, text=True, env=user_env, timeout=120, cwd=str(work))
        assert done.returncode == 0, done.stderr
        product_dir = work / "depot" / product_id
        st = os.stat(product_dir)
        assert (st.st_uid, st.st_gid, oct(st.st_mode & 0o7777)) == (uid, gid, "0o2770")
        st = os.stat(product_dir / "readable.txt")
        assert (st.st_uid, st.st_gid, oct(st.st_mode & 0o7777)) == (uid, gid, "0o660")


def test_sources_of_two_gib_are_packed_as_tar(tmp_path):
    """2147483648 bytes in total switch cpio to tar; one byte less stays cpio
    (a sparse file: nothing is written to disk)."""
    source = tmp_path / "src"
    (source / "ZORV").mkdir(parents=True)
    (source / "ZORV/control").write_text(CONTROL.format(id="big"))
    (source / "CLIENT_DATA").mkdir()
    rest = os.path.getsize(source / "ZORV/control")
    for total, want in [(2147483648, ".tar"), (2147483647, ".cpio")]:
        with open(source / "CLIENT_DATA/big", "wb") as f:
            f.truncate(total - rest)
        dest = tmp_path / want.strip(".")
        dest.mkdir()
        package = zorv.ProductPackageSource(str(source), tempDir=str(tmp_path), format="cpio",
                                            compression="zstd",
                                            packageFileDestDir=str(dest)).pack()
        assert zorv.getFileType(package) == want
        assert zorv.Archive(package).content() == ["CLIENT_DATA" + want, "ZORV" + want]
